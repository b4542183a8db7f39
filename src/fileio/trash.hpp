#pragma once
// The trash: deleting a map moves it into a record folder .tavik/trash/<id>/ with its
// history and a small metadata file, so it can be listed, restored (never over an
// existing map) or purged. Records older than 30 days go when a vault is opened.
// Single files named "<13 or 19 digits>[-_]<name>.tavi" directly in the trash are
// records of an older form; they are still listed and restored.
#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/timefmt.hpp"
#include "vault/root.hpp"

namespace tavik::fileio {

// How long a record stays in the trash.
inline constexpr std::chrono::hours kTrashRetention{720};

struct TrashEntry {
  std::string ID;            // record folder name, or the legacy file name
  std::string OriginalPath;  // forward slashes
  std::string DeletedAt;     // RFC 3339; UTC for records, local time for legacy ones
  bool Legacy = false;
};

void to_json(nlohmann::ordered_json& j, const TrashEntry& e);

// Moves the map into a new trash record. Errors: cleanMapName's, "file to delete does
// not exist: <cause>", "path to delete is not a regular file", "failed to create a unique
// trash record", and file-system failures. Every failure before the final rename leaves
// the map where it was and no record behind.
Result<TrashEntry> MoveToTrashRoot(const vault::Root* root, std::string_view mapPath);

// The valid records, newest deletion first. Damaged records are logged and skipped;
// folders without a map (half made or half restored) are skipped silently.
Result<std::vector<TrashEntry>> ListTrashRoot(const vault::Root* root);

// Restores a record to its original path, or to "<name> (restored n).tavi" next to it
// when that path is taken; returns the restored path with forward slashes.
Result<std::string> RestoreTrashRoot(const vault::Root* root, std::string_view id);

// Removes the whole trash, histories of deleted maps included.
Status EmptyTrashRoot(const vault::Root* root);

// Removes the records deleted before `cutoff`, and record folders without a map whose
// modification time lies before it. `status` holds the first removal failure, `count`
// the records removed until then.
struct TrashPruneResult {
  int count = 0;
  Status status;
};
TrashPruneResult PruneTrashRoot(const vault::Root* root, timefmt::TimePoint cutoff);

// Run when a vault is opened: prunes records older than 30 days. Never fails; a failure
// and the number removed are written to the diagnostic log.
void pruneExpiredTrash(const vault::Root* root);

// Internals, exposed for the tests.

// The entry of a legacy record file name, or nullopt when the name is not one.
std::optional<TrashEntry> legacyTrashEntry(std::string_view name);
// Reads and checks the record folder .tavik/trash/<id>.
Result<TrashEntry> readTrashRecord(const vault::Root& root, std::string_view id);

namespace testing {

// Makes a step of MoveToTrashRoot fail, so the clean-up after it can be tested: `fault`
// is asked before "meta" (writing meta.json), "history" (moving the history) and
// "rename" (moving the map); an error it returns is that step's failure.
class ScopedTrashFault {
 public:
  explicit ScopedTrashFault(std::function<std::optional<Error>(std::string_view step)> fault);
  ~ScopedTrashFault();
  ScopedTrashFault(const ScopedTrashFault&) = delete;
  ScopedTrashFault& operator=(const ScopedTrashFault&) = delete;

 private:
  std::function<std::optional<Error>(std::string_view)> saved_;
};

}  // namespace testing

}  // namespace tavik::fileio
