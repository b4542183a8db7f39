#pragma once
// Map history: before a map is overwritten with different content, its old content is
// kept as a snapshot under .tavik/history/, in a tree that mirrors the vault's folders.
// The map notes/Plan.tavi keeps its snapshots in .tavik/history/notes/Plan, named by
// the snapshot time in milliseconds ("<ms>.tavi", "<ms>-<n>.tavi" on a clash).
//
// A map Plan.tavi and a folder Plan next to it share the path .tavik/history/Plan: the
// map's snapshots are the files lying directly in it, the histories of the maps inside
// the folder are its sub-folders. Map operations therefore act on the files only, and
// folder operations on the sub-folders only; a history folder is removed only when it
// has become empty.
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::fileio {

// At most this many snapshots are kept per map.
inline constexpr size_t kMaxHistorySnapshots = 30;
// A throttled snapshot is skipped when the newest one is younger than this.
inline constexpr int64_t kHistoryThrottleMillis = 180'000;

struct HistoryEntry {
  std::string ID;    // the snapshot's file name
  int64_t Time = 0;  // milliseconds since 1970 UTC, from the name
  int64_t Size = 0;  // bytes
};

void to_json(nlohmann::ordered_json& j, const HistoryEntry& e);

// Keeps `content` (the map's content before an overwrite) as a snapshot of `mapPath`.
// With `throttle`, nothing is taken when the newest snapshot is less than 3 minutes old.
// Keeps at most 30 snapshots, removing the oldest.
Status snapshotHistory(const vault::Root* root, std::string_view mapPath, std::string_view content, bool throttle);

// The map's snapshots, newest first; a map without history gives an empty list.
Result<std::vector<HistoryEntry>> ListHistoryRoot(const vault::Root* root, std::string_view mapPath);

// The content of one snapshot. Error: "history snapshot ID is invalid" for an id that is
// not a snapshot name (paths included); the not-found error for a missing snapshot.
Result<std::string> ReadHistoryRoot(const vault::Root* root, std::string_view mapPath, std::string_view id);

// Moves the snapshots of a renamed or moved map to its new path, replacing snapshots an
// earlier map left there.
Status RenameHistoryRoot(const vault::Root* root, std::string_view oldMapPath, std::string_view newMapPath);
// Removes the map's snapshots.
Status RemoveHistoryRoot(const vault::Root* root, std::string_view mapPath);

// Moves the histories of the maps below a renamed folder (the sub-folders of its mirror).
Status RenameHistoryTreeRoot(const vault::Root* root, std::string_view oldDir, std::string_view newDir);
// Removes the histories of the maps below a deleted folder.
Status RemoveHistoryTreeRoot(const vault::Root* root, std::string_view dir);

// Moves the map's snapshots to "history" inside a trash record folder (a vault-relative
// path such as ".tavik/trash/<id>"), and back again on restore (replacing snapshots an
// earlier map left at `mapPath`).
Status moveHistoryIntoTrash(const vault::Root* root, std::string_view mapPath, std::string_view recordDir);
Status restoreHistoryFromTrash(const vault::Root* root, std::string_view recordDir, std::string_view mapPath);

// Internals, exposed for the tests.

// ".tavik/history/" + the map path without its extension. cleanMapName's errors.
Result<std::string> historyDirFor(std::string_view mapPath);
// ".tavik/history/" + the folder path. cleanRootName's errors, and "directory path cannot
// contain hidden directories".
Result<std::string> historyMirrorFor(std::string_view dir);
// Names of the sub-folders of a history folder; a missing folder has none.
Result<std::vector<std::string>> historySubdirs(const vault::Root& root, std::string_view dir);
// The snapshots in a history folder, in directory order; a missing folder has none.
// Names whose numbers do not fit 64 bits are not snapshots.
Result<std::vector<HistoryEntry>> readHistoryDir(const vault::Root& root, std::string_view dir);
// "<ms>.tavi" for counter 0, else "<ms>-<counter>.tavi".
std::string historyName(int64_t millis, int counter);
// The time and counter of a snapshot name (0 when it has no counter); false when the
// name is not a snapshot name or a number does not fit.
bool splitHistoryID(std::string_view id, int64_t* time, int64_t* counter);
// True when `a` is newer than `b`: larger time, then larger counter.
bool historyNewer(const HistoryEntry& a, const HistoryEntry& b);
// Removes the oldest snapshots beyond 30 (removal failures are ignored).
Status pruneHistory(const vault::Root& root, std::string_view dir);

namespace testing {

// Replaces the snapshot clock (milliseconds since 1970 UTC) for its lifetime.
class ScopedHistoryClock {
 public:
  explicit ScopedHistoryClock(std::function<int64_t()> clock);
  ~ScopedHistoryClock();
  ScopedHistoryClock(const ScopedHistoryClock&) = delete;
  ScopedHistoryClock& operator=(const ScopedHistoryClock&) = delete;

 private:
  std::function<int64_t()> saved_;
};

}  // namespace testing

}  // namespace tavik::fileio
