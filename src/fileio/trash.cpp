/*
 * Moves deleted maps into record folders under .tavik/trash, and lists, restores and purges them.
 * On deletion map.tavi enters its record last, and on restore it leaves first, so a folder without
 * it is unfinished and listing passes over it. Record folders and legacy files both become a
 * Listed, whose instant drives sorting and expiry while its entry goes to callers. Records live on
 * disk; the state shared in memory is the test fault hook and its mutex.
 */
#include "fileio/trash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/fd.hpp"
#include "core/file_io.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/random.hpp"
#include "fileio/atomic.hpp"
#include "fileio/history.hpp"
#include "fileio/names.hpp"
#include "vault/paths.hpp"

namespace tavik::fileio {
namespace {

constexpr std::string_view kTrashDir = ".tavik/trash";
// Only a name clash uses up an attempt; other mkdir failures are returned at once.
constexpr int kRecordAttempts = 3;
constexpr off_t kMaxMetaSize = 65536;

std::mutex faultMu;
std::function<std::optional<Error>(std::string_view)> fault;

// The hook runs with faultMu held and the mutex is not recursive, so a hook must not create or
// destroy a ScopedTrashFault itself.
std::optional<Error> injected(std::string_view step) {
  std::lock_guard lock(faultMu);
  return fault ? fault(step) : std::nullopt;
}

std::unexpected<Error> notOpen() { return fail("root is not open"); }

std::string recordPath(std::string_view id) { return std::string(kTrashDir) + "/" + std::string(id); }
std::string join(std::string_view a, std::string_view b) { return std::string(a) + "/" + std::string(b); }

// A signed decimal 64-bit integer (an optional sign, then digits only).
bool parseInt64(std::string_view s, int64_t* out) {
  // from_chars accepts a leading minus but not a plus, so the plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || (s.front() == '-' && s.size() == 1)) return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), *out);
  // Overflow shows in ec, trailing characters in ptr: "12a" stops at the "a" and fails. *out may
  // have been written even when the result is false.
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Keeps the parsed moment beside the entry, so sorting and pruning need not parse the DeletedAt
// text again.
struct Listed {
  TrashEntry entry;
  timefmt::Instant at;
};

// Thirteen characters before the separator count milliseconds, nineteen count nanoseconds.
// "1700000000123-Plan.tavi" gives 1700000000 seconds plus 123000000 nanoseconds and the original
// path Plan.tavi. Only the name is examined, so whether it belongs to a regular file is left to
// the caller.
std::optional<Listed> legacyListed(std::string_view name) {
  if (!vault::isMapExt(name)) return std::nullopt;
  const size_t sep = name.find_first_of("-_");
  if ((sep != 13 && sep != 19) || sep + 1 >= name.size()) return std::nullopt;
  int64_t stamp = 0;
  if (!parseInt64(name.substr(0, sep), &stamp)) return std::nullopt;
  auto original = cleanMapName(name.substr(sep + 1));
  // cleanMapName reads backslashes as separators, so a single file name can still come out as a
  // path with folders. Such a name is no legacy record.
  if (!original || original->find('/') != std::string::npos) return std::nullopt;
  timefmt::Instant at;
  if (sep == 13) {
    const int64_t s = timefmt::floorDiv(stamp, 1000);
    at = {s, (stamp - s * 1000) * 1'000'000};
  } else {
    at = timefmt::instantFromUnixNano(stamp);
  }
  return Listed{TrashEntry{std::string(name), *original, timefmt::formatLocal(at), true}, at};
}

Result<std::string> readMeta(const vault::Root& root, const std::string& name) {
  TRY_ASSIGN(Fd f, root.openFile(name, O_RDONLY));
  struct stat st;
  // These checks look at the open descriptor, not at the path, so they hold for the very file that
  // is read below.
  if (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxMetaSize) {
    return fail("trash metadata is invalid");
  }
  // One byte more than allowed, so a file that grew meanwhile shows up as damaged.
  auto data = readAll(f.get(), static_cast<size_t>(kMaxMetaSize) + 1);
  if (!data) return fail(Error::sysPath(data.error(), "read", name));
  return std::move(*data);
}

// The id is joined into the path as it stands and must be a plain folder name: openTrashRecord
// cleans it first, listTrash takes it from readDir. The stored original path is validated again
// because a restore will write to it.
Result<Listed> readRecord(const vault::Root& root, std::string_view id) {
  const std::string dir = recordPath(id);
  auto mapSt = root.lstat(join(dir, "map.tavi"));
  if (!mapSt || !S_ISREG(mapSt->st_mode)) return fail("trash map is not a regular file");

  TRY_ASSIGN(std::string data, readMeta(root, join(dir, "meta.json")));
  // Only the first JSON value is parsed, so text after it gets its own error: {"version":1} x is
  // refused for the x. When end is npos, substr passes on the whole text and the trailing check is
  // skipped.
  const size_t end = json::firstValueEnd(data);
  TRY_ASSIGN(json::Ordered meta, json::parseOrdered(std::string_view(data).substr(0, end)));
  if (end != std::string_view::npos) {
    for (size_t i = end; i < data.size(); ++i) {
      if (!json::isWhiteSpace(data[i])) return fail("trash metadata contains extra fields");
    }
  }
  if (!meta.is_object() && !meta.is_null()) return fail("json: cannot decode a non-object into trash metadata");
  // A version or path still at these presets fails the checks below, so neither can be missing
  // unnoticed.
  int64_t version = 0;
  std::string original, deletedAt;
  TRY_STATUS(json::getField(meta, "version", version));
  TRY_STATUS(json::getField(meta, "originalPath", original));
  TRY_STATUS(json::getField(meta, "deletedAt", deletedAt));
  auto clean = cleanMapName(original);
  if (version != 1 || !clean) return fail("trash metadata fields are invalid");
  auto at = timefmt::parseInstant(deletedAt);
  if (!at) return fail("trash deletion time is invalid");
  return Listed{TrashEntry{std::string(id), *clean, deletedAt, false}, *at};
}

// Some file systems report DT_UNKNOWN for directory entries, and only then is the extra lstat
// needed. An entry whose lstat fails counts as no directory.
bool isDirEntry(const vault::Root& root, const std::string& p, unsigned char type) {
  if (type != DT_UNKNOWN) return type == DT_DIR;
  auto st = root.lstat(p);
  return st && S_ISDIR(st->st_mode);
}

// Serves both listing and pruning. A missing trash folder is an empty trash, not an error.
Result<std::vector<Listed>> listTrash(const vault::Root& root) {
  auto entries = root.readDir(kTrashDir);
  if (!entries) {
    if (isNotFound(entries.error())) return std::vector<Listed>{};
    return fail(entries.error());
  }
  std::vector<Listed> out;
  for (const auto& e : *entries) {
    const std::string p = recordPath(e.name);
    if (isDirEntry(root, p, e.type)) {
      // A record being made or half restored has no map yet (or any more).
      if (auto m = root.lstat(join(p, "map.tavi")); !m && isNotFound(m.error())) continue;
      // A map look-up that failed for a reason other than not-found also arrives here; readRecord
      // then reports it, and the record is logged instead of vanishing silently.
      auto rec = readRecord(root, e.name);
      if (!rec) {
        logLine("skipped invalid trash record " + e.name + ": " + rec.error().message());
        continue;
      }
      out.push_back(std::move(*rec));
    } else if (auto legacy = legacyListed(e.name)) {
      out.push_back(std::move(*legacy));
    }
  }
  // By the moment itself, not by the text: legacy records carry local offsets.
  std::sort(out.begin(), out.end(), [](const Listed& a, const Listed& b) {
    if (a.at != b.at) return a.at > b.at;
    // Records of the same moment are ordered by name, so the result does not depend on the
    // directory order.
    return a.entry.ID > b.entry.ID;
  });
  return out;
}

// Creates the record folder; its name holds the deletion time and random text.
Result<std::string> createRecordDir(const vault::Root& root, timefmt::TimePoint now) {
  for (int i = 0; i < kRecordAttempts; ++i) {
    auto rnd = random::base32(26);
    if (!rnd) return fail(Error::wrapPrefix("create trash record", rnd.error()));
    std::string id = std::to_string(timefmt::unixNano(now)) + "-" + *rnd;
    // mkdir both tests and claims the name, so two deletions at the same moment cannot end up
    // sharing a record.
    auto made = root.mkdir(recordPath(id), 0700);
    if (made) return id;
    if (!isExist(made.error())) return fail(made.error());
  }
  return fail("failed to create a unique trash record");
}

// The result of join is dereferenced unchecked, so the list must hold at least one error; callers
// put the first failure in front.
std::unexpected<Error> joined(std::vector<Error> errs) { return fail(*join(std::move(errs))); }

struct Source {
  std::string file;       // the map to restore
  std::string recordDir;  // empty for a legacy record
  TrashEntry entry;
};

Result<Source> openTrashRecord(const vault::Root& root, std::string_view id) {
  auto clean = cleanRootName(id);
  // The ID becomes part of a path. Refusing a slash or a leading dot after cleaning means it can
  // name only an entry lying directly in the trash.
  if (!clean || clean->find('/') != std::string::npos || clean->front() == '.') {
    return fail("trash record ID is invalid");
  }
  const std::string p = recordPath(*clean);
  // The kind of entry decides the form: a folder is a record, and anything else must be a regular
  // file with a legacy name. A symbolic link is neither and is refused.
  TRY_ASSIGN(struct stat st, root.lstat(p));
  if (S_ISDIR(st.st_mode)) {
    TRY_ASSIGN(Listed rec, readRecord(root, *clean));
    return Source{join(p, "map.tavi"), p, std::move(rec.entry)};
  }
  auto legacy = legacyListed(*clean);
  if (!legacy || !S_ISREG(st.st_mode)) return fail("legacy trash record is invalid");
  return Source{p, "", std::move(legacy->entry)};
}

// For notes/Plan.tavi, n = 0 gives the path itself and n = 2 gives "notes/Plan (restored 2).tavi".
// At the vault top the folder is ".", which is left off.
std::string restoredCandidate(const std::string& clean, int n) {
  if (n == 0) return clean;
  const std::string dir = path::dir(clean);
  const std::string name = path::base(clean);
  const std::string_view ext = path::ext(name);
  std::string file = name.substr(0, name.size() - ext.size()) + " (restored " + std::to_string(n) + ")" +
                     std::string(ext);
  return dir == "." ? file : dir + "/" + file;
}

// Copies `source` to the original path, or to the first free "(restored n)" name next
// to it; never replaces an existing file.
Result<std::string> copyToAvailableName(const vault::Root& root, const std::string& source,
                                        std::string_view originalPath) {
  TRY_ASSIGN(std::string clean, cleanMapName(originalPath));
  // The folder the map came from may have been removed since the deletion.
  if (const std::string dir = path::dir(clean); dir != ".") TRY_STATUS(root.mkdirAll(dir, 0755));

  auto in = root.openFile(source, O_RDONLY);
  struct stat st;
  // The source is checked before a target is created, so a failure here leaves no partial map
  // behind.
  if (!in || ::fstat(in->get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("trash map is not a regular file");

  std::string target;
  Fd out;
  for (int n = 0;; ++n) {
    target = restoredCandidate(clean, n);
    // O_EXCL makes the test and the creation one step: a file that appears at this name meanwhile
    // leads to the next number instead of being overwritten. The new file asks for the source's
    // permission bits.
    auto f = root.openFile(target, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
    if (f) {
      out = std::move(*f);
      break;
    }
    if (!isExist(f.error())) return fail(f.error());
  }

  // Failures are collected instead of returned, because the target must still be closed and
  // removed.
  std::optional<Error> failure;
  char buf[65536];
  for (;;) {
    ssize_t n = readSome(in->get(), buf, sizeof buf);
    if (n < 0) {
      failure = Error::sysPath(errno, "read", source);
      break;
    }
    if (n == 0) break;
    if (auto w = writeAll(out.get(), std::string_view(buf, static_cast<size_t>(n))); !w) {
      failure = Error::sysPath(w.error(), "write", target);
      break;
    }
  }
  // The caller deletes the trashed map once this function succeeds, so the copy has to be on disk
  // by then.
  if (!failure && ::fsync(out.get()) != 0) failure = Error::sysPath(errno, "sync", target);
  // The close runs after a failure too, but its own error counts only when nothing failed before
  // it.
  if (out.close() != 0 && !failure) failure = Error::sysPath(errno, "close", target);
  if (failure) {
    std::vector<Error> errs{*failure};
    // Removing the partial copy frees the name for the next attempt. If that fails as well, both
    // errors are reported.
    if (auto rm = root.remove(target); !rm) errs.push_back(rm.error());
    return joined(std::move(errs));
  }
  return target;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TrashEntry& e) {
  j = nlohmann::ordered_json::object();
  j["id"] = e.ID;
  j["originalPath"] = e.OriginalPath;
  j["deletedAt"] = e.DeletedAt;
  j["legacy"] = e.Legacy;
}

std::optional<TrashEntry> legacyTrashEntry(std::string_view name) {
  auto l = legacyListed(name);
  if (!l) return std::nullopt;
  return std::move(l->entry);
}

Result<TrashEntry> readTrashRecord(const vault::Root& root, std::string_view id) {
  TRY_ASSIGN(Listed rec, readRecord(root, id));
  return std::move(rec.entry);
}

// The steps run in a fixed order: record folder, meta.json, history, and last the rename of the
// map, which completes the deletion. Earlier failures are undone through discard, except that a
// record still holding snapshots is kept.
Result<TrashEntry> MoveToTrashRoot(const vault::Root* root, std::string_view mapPath) {
  if (!root) return notOpen();
  // checkTrashSource
  TRY_ASSIGN(std::string clean, cleanMapName(mapPath));
  auto st = root->lstat(clean);
  if (!st) return fail(Error::wrap("file to delete does not exist: " + st.error().message(), st.error()));
  // A link is seen as a link here, so a map path that is a symbolic link is refused.
  if (!S_ISREG(st->st_mode)) return fail("path to delete is not a regular file");
  TRY_STATUS(root->mkdirAll(kTrashDir, 0755));

  // createTrashRecord
  const timefmt::TimePoint now = timefmt::now();
  // The same `now` goes into the ID and into deletedAt, so both name one moment.
  TrashEntry entry{"", clean, timefmt::formatRFC3339Nano(now), false};
  TRY_ASSIGN(entry.ID, createRecordDir(*root, now));
  const std::string dir = recordPath(entry.ID);
  // Deletes the record with everything in it, so it may run only while no snapshots lie there.
  auto discard = [&](Error cause) {
    std::vector<Error> errs{std::move(cause)};
    if (auto rm = root->removeAll(dir); !rm) errs.push_back(rm.error());
    return joined(std::move(errs));
  };
  json::Ordered meta = json::Ordered::object();
  meta["version"] = 1;
  meta["originalPath"] = entry.OriginalPath;
  meta["deletedAt"] = entry.DeletedAt;
  Status wrote = [&]() -> Status {
    if (auto e = injected("meta")) return fail(*e);
    return WriteFileAtomicRoot(root, join(dir, "meta.json"), json::dump(meta));
  }();
  if (!wrote) return discard(wrote.error());

  // The history goes first: should it fail, the map has not moved yet.
  Status history = [&]() -> Status {
    if (auto e = injected("history")) return fail(*e);
    return moveHistoryIntoTrash(root, clean, dir);
  }();
  if (!history) {
    // A failed move puts back what it had moved; should anything be left in the record,
    // the record stays rather than take snapshots with it.
    const std::string saved = join(dir, "history");
    (void)root->remove(saved);
    // Only a clear not-found proves that no history is left. A look-up that fails in another way
    // keeps the record too.
    if (auto left = root->lstat(saved); left || !isNotFound(left.error())) {
      return joined({history.error(), Error("map history left in trash record " + entry.ID)});
    }
    return discard(history.error());
  }

  Status moved = [&]() -> Status {
    if (auto e = injected("rename")) return fail(*e);
    return root->rename(clean, join(dir, "map.tavi"));
  }();
  if (moved) return entry;
  // The map is still in its old place, so its snapshots must return to it before discard deletes
  // the record.
  if (auto back = restoreHistoryFromTrash(root, dir, clean); !back) {
    // The record keeps the history it could not give back; the error says so.
    return joined({moved.error(), back.error()});
  }
  return discard(moved.error());
}

Result<std::vector<TrashEntry>> ListTrashRoot(const vault::Root* root) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::vector<Listed> listed, listTrash(*root));
  std::vector<TrashEntry> out;
  out.reserve(listed.size());
  for (auto& l : listed) out.push_back(std::move(l.entry));
  return out;
}

// Copies the map first and removes the trashed one afterwards, so an interruption leaves two
// copies, not none. A plain rename would replace a map that already stands at the original path.
Result<std::string> RestoreTrashRoot(const vault::Root* root, std::string_view id) {
  if (!root) return notOpen();
  TRY_ASSIGN(Source src, openTrashRecord(*root, id));
  TRY_ASSIGN(std::string restored, copyToAvailableName(*root, src.file, src.entry.OriginalPath));
  if (auto rm = root->remove(src.file); !rm) {
    std::vector<Error> errs{rm.error()};
    // The trashed map could not be removed, so the copy is taken back; otherwise the map would be
    // in the vault and in the trash at once.
    if (auto undo = root->remove(restored); !undo) errs.push_back(undo.error());
    return joined(std::move(errs));
  }
  // For a legacy record recordDir is empty, and the file just removed was the whole record.
  // Otherwise the history goes to `restored`, so it follows a map that got a numbered name.
  if (!src.recordDir.empty()) {
    // The map is back; what remains is tidying. A record folder left without its map
    // is an orphan that pruning removes later.
    (void)restoreHistoryFromTrash(root, src.recordDir, restored);
    (void)root->remove(join(src.recordDir, "meta.json"));
    (void)root->remove(src.recordDir);
  }
  return restored;
}

Status EmptyTrashRoot(const vault::Root* root) {
  if (!root) return notOpen();
  // The folder itself goes as well: the next deletion creates it again, and until then listing
  // finds an empty trash.
  return root->removeAll(kTrashDir);
}

// Works in two passes: first the readable records, by their deletion time, then a fresh look at
// the folder for records without a map, which the first pass does not see.
TrashPruneResult PruneTrashRoot(const vault::Root* root, timefmt::TimePoint cutoffTime) {
  if (!root) return {0, notOpen()};
  const timefmt::Instant cutoff = timefmt::instantFromUnixNano(timefmt::unixNano(cutoffTime));
  auto listed = listTrash(*root);
  if (!listed) return {0, fail(listed.error())};
  int count = 0;
  for (const auto& l : *listed) {
    // The comparison is strict, so a record deleted exactly at the cutoff stays.
    if (!(l.at < cutoff)) continue;
    if (auto rm = root->removeAll(recordPath(l.entry.ID)); !rm) return {count, rm};
    ++count;
  }

  // pruneOrphanRecords: folders that lost their map age by their own modification time.
  auto entries = root->readDir(kTrashDir);
  if (!entries) {
    if (isNotFound(entries.error())) return {count, {}};
    return {count, fail(entries.error())};
  }
  for (const auto& e : *entries) {
    const std::string p = recordPath(e.name);
    if (!isDirEntry(*root, p, e.type)) continue;
    auto m = root->lstat(join(p, "map.tavi"));
    // The folder is passed over unless its map is clearly missing, since after another look-up
    // error it may still hold one.
    if (m || !isNotFound(m.error())) continue;
    auto st = root->lstat(p);
    if (!st) continue;
    const timefmt::Instant modified{st->st_mtim.tv_sec, st->st_mtim.tv_nsec};
    // With a cutoff in the past, this also spares a folder that a running deletion has just made
    // and not yet filled.
    if (!(modified < cutoff)) continue;
    if (auto rm = root->removeAll(p); !rm) return {count, rm};
    ++count;
  }
  return {count, {}};
}

void pruneExpiredTrash(const vault::Root* root) {
  const auto cutoff = timefmt::now() - std::chrono::duration_cast<std::chrono::nanoseconds>(kTrashRetention);
  TrashPruneResult r = PruneTrashRoot(root, cutoff);
  // Both lines can appear for one run, because a failure partway still reports the records removed
  // before it.
  if (!r.status) logLine("trash cleanup failed: " + r.status.error().message());
  if (r.count > 0) logLine("removed " + std::to_string(r.count) + " expired trash records");
}

namespace testing {

ScopedTrashFault::ScopedTrashFault(std::function<std::optional<Error>(std::string_view step)> f) {
  std::lock_guard lock(faultMu);
  saved_ = std::exchange(fault, std::move(f));
}

// Puts back the hook found at construction, so nested scopes must end in the reverse order of
// their creation.
ScopedTrashFault::~ScopedTrashFault() {
  std::lock_guard lock(faultMu);
  fault = std::move(saved_);
}

}  // namespace testing

}  // namespace tavik::fileio
