#include "fileio/history.hpp"

#include <dirent.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "core/json.hpp"
#include "core/path.hpp"
#include "core/timefmt.hpp"
#include "fileio/atomic.hpp"
#include "fileio/names.hpp"

namespace tavik::fileio {
namespace {

constexpr std::string_view kHistoryTop = ".tavik/history";
constexpr int kMaxNameCounter = 30;

std::mutex clockMu;
std::function<int64_t()> testClock;

int64_t nowMillis() {
  {
    std::lock_guard lock(clockMu);
    if (testClock) return testClock();
  }
  return timefmt::unixMilli(timefmt::now());
}

const RE2& snapshotPattern() {
  static const RE2 re(R"(\d+(-\d+)?\.tavi)");
  return re;
}

bool isSnapshotName(std::string_view name) { return RE2::FullMatch(name, snapshotPattern()); }

std::unexpected<Error> notOpen() { return fail("root is not open"); }

std::string join(std::string_view a, std::string_view b) { return std::string(a) + "/" + std::string(b); }

// True when `inner` lies strictly below `outer`.
bool below(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

// What a history folder holds: files (a map's snapshots, or the leftovers of writing
// them) and sub-folders (the histories of the maps inside a same-named vault folder).
struct Contents {
  std::vector<std::string> files;
  std::vector<std::string> dirs;
};

// nullopt when the folder does not exist.
Result<std::optional<Contents>> readContents(const vault::Root& root, std::string_view dir) {
  auto entries = root.readDir(dir);
  if (!entries) {
    if (isNotFound(entries.error())) return std::optional<Contents>{};
    return fail(entries.error());
  }
  Contents c;
  for (const auto& e : *entries) {
    bool isDir = e.type == DT_DIR;
    if (e.type == DT_UNKNOWN) {
      auto st = root.lstat(join(dir, e.name));
      if (!st) {
        if (isNotFound(st.error())) continue;
        return fail(st.error());
      }
      isDir = S_ISDIR(st->st_mode);
    }
    (isDir ? c.dirs : c.files).push_back(e.name);
  }
  return std::optional<Contents>(std::move(c));
}

// Removes the map's files from a history folder, leaving any sub-folders, and then the
// folder itself if it has become empty. A missing folder is fine.
Status removeMapFiles(const vault::Root& root, std::string_view dir) {
  TRY_ASSIGN(std::optional<Contents> c, readContents(root, dir));
  if (!c) return {};
  std::optional<Error> first;
  for (const auto& f : c->files) {
    if (auto r = root.remove(join(dir, f)); !r && !isNotFound(r.error()) && !first) first = r.error();
  }
  if (first) return fail(std::move(*first));
  if (c->dirs.empty()) (void)root.remove(dir);
  return {};
}

// Moves the map's files from history folder `from` to `to` (whose own files the caller
// has already cleared). When `to` is free and `from` holds nothing else, the folder moves
// in one rename; `carrySubdirs` allows that even when `from` has sub-folders (a trash
// record's history going back to a free place). Otherwise the files move one by one and
// the sub-folders stay; if one fails, those already moved are put back as far as
// possible. `from` is removed when it ends up empty.
Status moveMapFiles(const vault::Root& root, const std::string& from, const std::string& to, bool carrySubdirs) {
  TRY_ASSIGN(std::optional<Contents> c, readContents(root, from));
  if (!c) return {};
  if (c->files.empty() && !(carrySubdirs && !c->dirs.empty())) {
    if (c->dirs.empty()) (void)root.remove(from);
    return {};
  }
  if ((c->dirs.empty() || carrySubdirs) && !below(to, from)) {
    auto st = root.lstat(to);
    if (!st && !isNotFound(st.error())) return fail(st.error());
    if (!st) {
      const std::string parent = path::dir(to);
      if (parent != ".") TRY_STATUS(root.mkdirAll(parent, 0755));
      return root.rename(from, to);
    }
  }
  TRY_STATUS(root.mkdirAll(to, 0755));
  std::vector<std::string> moved;
  for (const auto& f : c->files) {
    auto r = root.rename(join(from, f), join(to, f));
    if (!r) {
      for (const auto& m : moved) (void)root.rename(join(to, m), join(from, m));
      return r;
    }
    moved.push_back(f);
  }
  (void)root.remove(from);
  return {};
}

// Parses a non-negative decimal number made only of digits; false when it does not fit.
bool parseDigits(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto res = std::from_chars(s.data(), s.data() + s.size(), *out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

int64_t counterOf(const HistoryEntry& e) {
  int64_t t = 0, n = 0;
  return splitHistoryID(e.ID, &t, &n) ? n : 0;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const HistoryEntry& e) {
  j = nlohmann::ordered_json::object();
  j["id"] = e.ID;
  j["time"] = e.Time;
  j["size"] = e.Size;
}

Result<std::string> historyDirFor(std::string_view mapPath) {
  TRY_ASSIGN(std::string clean, cleanMapName(mapPath));
  const size_t extLen = path::ext(clean).size();
  return join(kHistoryTop, std::string_view(clean).substr(0, clean.size() - extLen));
}

Result<std::string> historyMirrorFor(std::string_view dir) {
  TRY_ASSIGN(std::string clean, cleanRootName(dir));
  for (auto e : path::split(clean)) {
    if (e.front() == '.') return fail("directory path cannot contain hidden directories");
  }
  return join(kHistoryTop, clean);
}

Result<std::vector<std::string>> historySubdirs(const vault::Root& root, std::string_view dir) {
  TRY_ASSIGN(std::optional<Contents> c, readContents(root, dir));
  if (!c) return std::vector<std::string>{};
  return std::move(c->dirs);
}

std::string historyName(int64_t millis, int counter) {
  if (counter == 0) return std::to_string(millis) + ".tavi";
  return std::to_string(millis) + "-" + std::to_string(counter) + ".tavi";
}

bool splitHistoryID(std::string_view id, int64_t* time, int64_t* counter) {
  if (!isSnapshotName(id)) return false;
  id.remove_suffix(std::string_view(".tavi").size());
  const size_t dash = id.find('-');
  *counter = 0;
  if (!parseDigits(id.substr(0, dash), time)) return false;
  if (dash != std::string_view::npos && !parseDigits(id.substr(dash + 1), counter)) return false;
  return true;
}

bool historyNewer(const HistoryEntry& a, const HistoryEntry& b) {
  if (a.Time != b.Time) return a.Time > b.Time;
  return counterOf(a) > counterOf(b);
}

Result<std::vector<HistoryEntry>> readHistoryDir(const vault::Root& root, std::string_view dir) {
  auto entries = root.readDir(dir);
  if (!entries) {
    if (isNotFound(entries.error())) return std::vector<HistoryEntry>{};
    return fail(entries.error());
  }
  std::vector<HistoryEntry> out;
  for (const auto& e : *entries) {
    int64_t time = 0, counter = 0;
    // A name with more digits than a 64-bit time holds was not written by us: ignore it.
    if (!splitHistoryID(e.name, &time, &counter)) continue;
    if (e.type != DT_REG && e.type != DT_UNKNOWN) continue;
    TRY_ASSIGN(struct stat st, root.lstat(join(dir, e.name)));
    if (!S_ISREG(st.st_mode)) continue;
    out.push_back(HistoryEntry{e.name, time, static_cast<int64_t>(st.st_size)});
  }
  return out;
}

Status pruneHistory(const vault::Root& root, std::string_view dir) {
  TRY_ASSIGN(std::vector<HistoryEntry> entries, readHistoryDir(root, dir));
  if (entries.size() <= kMaxHistorySnapshots) return {};
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return historyNewer(b, a); });
  const size_t excess = entries.size() - kMaxHistorySnapshots;
  for (size_t i = 0; i < excess; ++i) (void)root.remove(join(dir, entries[i].ID));
  return {};
}

Status snapshotHistory(const vault::Root* root, std::string_view mapPath, std::string_view content, bool throttle) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string dir, historyDirFor(mapPath));
  const int64_t now = nowMillis();
  TRY_ASSIGN(std::vector<HistoryEntry> entries, readHistoryDir(*root, dir));
  if (throttle && !entries.empty()) {
    const auto newest = std::min_element(entries.begin(), entries.end(), historyNewer);
    // A clock that went backwards (or a snapshot from the future) does not throttle.
    const int64_t age = now - newest->Time;
    if (newest->Time <= now && age < kHistoryThrottleMillis) return {};
  }
  for (int counter = 0; counter <= kMaxNameCounter; ++counter) {
    auto wrote = WriteFileAtomicNewRoot(root, join(dir, historyName(now, counter)), content);
    if (wrote) return pruneHistory(*root, dir);
    if (!isExist(wrote.error())) return wrote;
  }
  return fail("failed to allocate a history snapshot name");
}

Result<std::vector<HistoryEntry>> ListHistoryRoot(const vault::Root* root, std::string_view mapPath) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string dir, historyDirFor(mapPath));
  TRY_ASSIGN(std::vector<HistoryEntry> entries, readHistoryDir(*root, dir));
  std::sort(entries.begin(), entries.end(), historyNewer);
  return entries;
}

Result<std::string> ReadHistoryRoot(const vault::Root* root, std::string_view mapPath, std::string_view id) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string dir, historyDirFor(mapPath));
  if (!isSnapshotName(id)) return fail("history snapshot ID is invalid");
  return root->readFile(join(dir, id));
}

Status RenameHistoryRoot(const vault::Root* root, std::string_view oldMapPath, std::string_view newMapPath) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string from, historyDirFor(oldMapPath));
  TRY_ASSIGN(std::string to, historyDirFor(newMapPath));
  if (from == to) return {};
  if (auto st = root->lstat(from); !st) {
    if (isNotFound(st.error())) return {};
    return fail(st.error());
  }
  // Snapshots left at the new path by an earlier map are replaced.
  TRY_STATUS(removeMapFiles(*root, to));
  return moveMapFiles(*root, from, to, /*carrySubdirs=*/false);
}

Status RemoveHistoryRoot(const vault::Root* root, std::string_view mapPath) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string dir, historyDirFor(mapPath));
  return removeMapFiles(*root, dir);
}

Status RenameHistoryTreeRoot(const vault::Root* root, std::string_view oldDir, std::string_view newDir) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string from, historyMirrorFor(oldDir));
  TRY_ASSIGN(std::string to, historyMirrorFor(newDir));
  if (from == to) return {};
  TRY_ASSIGN(std::vector<std::string> subs, historySubdirs(*root, from));
  if (subs.empty()) return {};
  TRY_STATUS(root->mkdirAll(to, 0755));
  for (const auto& s : subs) {
    TRY_STATUS(root->removeAll(join(to, s)));
    TRY_STATUS(root->rename(join(from, s), join(to, s)));
  }
  // Snapshot files of a map named like the folder stay, and keep the mirror alive.
  (void)root->remove(from);
  return {};
}

Status RemoveHistoryTreeRoot(const vault::Root* root, std::string_view dir) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string mirror, historyMirrorFor(dir));
  TRY_ASSIGN(std::vector<std::string> subs, historySubdirs(*root, mirror));
  std::optional<Error> first;
  for (const auto& s : subs) {
    if (auto r = root->removeAll(join(mirror, s)); !r && !first) first = r.error();
  }
  if (first) return fail(std::move(*first));
  (void)root->remove(mirror);
  return {};
}

Status moveHistoryIntoTrash(const vault::Root* root, std::string_view mapPath, std::string_view recordDir) {
  if (!root) return notOpen();
  TRY_ASSIGN(std::string dir, historyDirFor(mapPath));
  if (auto st = root->lstat(dir); !st) {
    if (isNotFound(st.error())) return {};
    return fail(st.error());
  }
  return moveMapFiles(*root, dir, join(recordDir, "history"), /*carrySubdirs=*/false);
}

Status restoreHistoryFromTrash(const vault::Root* root, std::string_view recordDir, std::string_view mapPath) {
  if (!root) return notOpen();
  const std::string saved = join(recordDir, "history");
  if (auto st = root->lstat(saved); !st) {
    if (isNotFound(st.error())) return {};
    return fail(st.error());
  }
  TRY_ASSIGN(std::string dir, historyDirFor(mapPath));
  TRY_STATUS(removeMapFiles(*root, dir));
  return moveMapFiles(*root, saved, dir, /*carrySubdirs=*/true);
}

namespace testing {

ScopedHistoryClock::ScopedHistoryClock(std::function<int64_t()> clock) {
  std::lock_guard lock(clockMu);
  saved_ = std::exchange(testClock, std::move(clock));
}

ScopedHistoryClock::~ScopedHistoryClock() {
  std::lock_guard lock(clockMu);
  testClock = std::move(saved_);
}

}  // namespace testing

}  // namespace tavik::fileio
