#pragma once
// The transactional restore of a cloud snapshot into a vault, its journal and the
// recovery of an interrupted restore. Every path is vault-relative with "/" and is
// reached through the vault root handle.
//
// A restore: the downloaded archive is staged under .tavik/sync-incoming/, checked
// whole (framing, names, types, sizes, maps) and unpacked into a staging folder;
// the local files it overwrites or deletes are copied to .tavik/sync-backup/<stamp>/;
// the planned changes go to the journal .tavik/sync-restore.json; then the changes
// are applied. Any failure or crash before the journal is removed is rolled back
// from the backup folder, now or at the next opening of the vault.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/state.hpp"
#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::cloud {

// Total bytes of all entries of one snapshot, counted after decompression.
inline constexpr int64_t kUnpackLimit = 536870912;
// Bytes of the decompressed tar stream (entries, headers, padding): a gzip bomb stops here.
inline constexpr int64_t kTarStreamLimit = 1LL << 30;
// Bytes of a downloaded archive.
inline constexpr int64_t kDownloadLimit = 1LL << 30;
// Steps of one transaction; entries of one snapshot.
inline constexpr size_t kMaxSteps = 100000;
inline constexpr int64_t kMaxJournalBytes = 33554432;
inline constexpr int kKeptBackups = 3;

inline constexpr std::string_view kJournalName = ".tavik/sync-restore.json";
inline constexpr std::string_view kIncomingDir = ".tavik/sync-incoming";
inline constexpr std::string_view kBackupDir = ".tavik/sync-backup";

// One planned change of a restore (a step of the journal).
struct CommitStep {
  std::string Name;
  bool Replaced = false;
  bool Deleted = false;
  std::string CreatedDir;
  std::string BeforeHash;
  std::string AfterHash;
};

struct UnpackResult {
  std::vector<std::string> Written;
  std::vector<std::string> Deleted;
  std::vector<std::string> BackedUp;
  std::string BackupDir;
};

// Bytes done and the total (0 when unknown) of a long step.
using Progress = std::function<void(int64_t done, int64_t total)>;

// --- The blocked-restore error ---
// The fixed error "the pending sync restore cannot be rolled back automatically".
const Error& pendingRestoreError();
// Wraps the fixed error and `cause`; `stamp` empty when it is not known.
Error blockedRestoreError(Error cause, std::string_view stamp);
bool isBlockedRestore(const Error& e);

// --- Path safety and helpers ---
Status validateSnapshotTargetsExcept(const vault::Root& root, const std::vector<std::string>& targets,
                                     const std::set<std::string>& except);
Status validateRestoreDirectory(const vault::Root& root, std::string_view dir);
Status validateInternalRestorePaths(const vault::Root& root, std::string_view stamp);
void removeRestoreTree(const vault::Root& root, std::string_view dir);
// Removes `dir` when empty; an error when that failed (or the folder is unsafe).
Status removeValidatedDir(const vault::Root& root, std::string_view dir);
std::string contentHash(std::string_view bytes);
struct FileHash {
  std::string hash;  // lower-case hex; empty when !exists
  bool exists = false;
};
Result<FileHash> regularFileHash(const vault::Root& root, std::string_view path);
// The rule for snapshot entry names; the cleaned name.
Result<std::string> entryName(std::string_view raw);

// --- Download staging ---
// Creates a new staging file .tavik/sync-incoming/<ms>.tar.gz and lets `fill` write
// the download into it through `write`. A failed fill deletes the file.
using ChunkWriter = std::function<Status(std::string_view chunk)>;
Result<std::string> StageDownload(const vault::Root* root, const std::function<Status(const ChunkWriter&)>& fill);
void RemoveStaged(const vault::Root* root, std::string_view staged);

// Checks the framing of a gzip-compressed tar stream read from `fd` (from its current
// offset) before anything is unpacked: complete gzip members with valid trailers, tar
// end-of-archive blocks present, at most kMaxSteps entries, entry sizes within
// kUnpackLimit, the decompressed stream within kTarStreamLimit.
Status checkSnapshotFraming(int fd);

// The whole transaction, reading the archive from `fd` (a seekable file). `state` is
// recorded as the vault's new state inside the transaction when given.
Result<UnpackResult> unpackVault(const vault::Root* root, int fd, const std::optional<State>& state,
                                 const Progress& progress = {});

// --- Journal and recovery ---
Result<std::string> newRecoveryStamp(const vault::Root& root);
Status writeRecoveryJournal(const vault::Root& root, int version, std::string_view stamp,
                            const std::vector<CommitStep>& steps);
Status removeRecoveryJournal(const vault::Root& root);
Status RecoverVault(const vault::Root* root);
Status AbandonRestore(const vault::Root* root);

namespace testing {
// Called at each named point of a restore and of a recovery ("staged", "journaled",
// "applied 3", ...). An error returned here is injected as a failure at that point; a
// test may also end the process there to stand for a crash. Empty: no hook.
void setRestoreHook(std::function<Status(std::string_view point)> hook);
}  // namespace testing

// Internal: runs the hook (no-op without one).
Status restorePoint(std::string_view point);

}  // namespace tavik::cloud
