// The walk over a vault's maps and the reading of their files.
#include "index/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/file_io.hpp"
#include "core/log.hpp"
#include "vault/paths.hpp"

namespace tavik::index {

namespace {

// Lists the maps of one folder after another, in walk order, handing each to `onMap`
// (which may read it and steer the walk) with the entries that cannot be maps already
// skipped and logged.
struct Lister {
  const vault::Root& root;
  const std::function<Result<WalkStep>(MapEntry&&)>& onMap;
  bool stopped = false;

  Status dir(const std::string& d) {
    TRY_ASSIGN(auto entries, root.readDir(d.empty() ? std::string_view(".") : std::string_view(d)));
    std::sort(entries.begin(), entries.end(),
              [](const vault::DirEntry& a, const vault::DirEntry& b) { return a.name < b.name; });
    for (const auto& ent : entries) {
      // Hidden folders (".tavik" among them) are skipped whole; hidden files ignored.
      if (ent.name.empty() || ent.name.front() == '.') continue;
      std::string p = d.empty() ? ent.name : d + "/" + ent.name;
      mode_t kind = ent.kind();
      if (kind == 0) {
        TRY_ASSIGN(struct stat st, root.lstat(p));
        kind = st.st_mode & S_IFMT;
      }
      if (kind == S_IFDIR) {
        // A folder that the path rules refuse holds no map they accept: one line for all.
        if (auto ok = vault::checkListedPath(p, true); !ok) {
          logLine("index: skipping " + p + ": " + ok.error().message());
          continue;
        }
        TRY_STATUS(dir(p));
        if (stopped) return {};
        continue;
      }
      // Only maps matter; a link or special file named otherwise is never looked up.
      if (!vault::isMapExt(ent.name)) continue;
      if (kind != S_IFREG) {
        // Judge a link or special file by what it leads to, through the confined handle.
        auto st = root.stat(p);
        if (!st) {
          if (vault::isBrokenLink(st.error())) {
            logLine("index: skipping " + p + ": " + st.error().message());
            continue;
          }
          return fail(std::move(st).error());
        }
        // Linked folders are never entered: they could visit a map twice or loop.
        if (!S_ISREG(st->st_mode)) continue;
      }
      // "x:y.tavi" is refused; "a\b.tavi" is one Linux name that reads as b.tavi in a.
      if (auto ok = vault::checkListedPath(p, false); !ok) {
        logLine("index: skipping " + p + ": " + ok.error().message());
        continue;
      }
      TRY_ASSIGN(WalkStep step, onMap(MapEntry{std::move(p), kind != S_IFREG}));
      if (step == WalkStep::Stop) {
        stopped = true;
        return {};
      }
      if (step == WalkStep::SkipDir) return {};
    }
    return {};
  }
};

}  // namespace

Result<std::optional<std::string_view>> MapReader::read(const vault::Root& root, const MapEntry& entry) {
  auto content = readFile(root, entry.path);
  if (content) return std::optional<std::string_view>(*content);
  // Gone since it was listed, or a link that broke meanwhile: like a dangling link.
  if (content.error().hasErrno(ENOENT) || (entry.viaLink && vault::isBrokenLink(content.error()))) {
    logLine("index: skipping " + entry.path + ": " + content.error().message());
    return std::optional<std::string_view>();
  }
  return fail(std::move(content).error());
}

Result<std::string_view> MapReader::readFile(const vault::Root& root, const std::string& p) {
  TRY_ASSIGN(Fd f, root.openFile(p, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return fail(Error::sys(errno, "read " + p + ": " + errnoText(errno)));
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + p + ": not a regular file"));
  size_t len = 0;
  reserve(static_cast<size_t>(std::max<off_t>(st.st_size, 0)) + 1);
  for (;;) {
    if (len == cap_) reserve(cap_ * 2);
    ssize_t n = readSome(f.get(), data_.get() + len, cap_ - len);
    if (n < 0) return fail(Error::sys(errno, "read " + p + ": " + errnoText(errno)));
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  return std::string_view(data_.get(), len);
}

// `cap_` bytes are usable; kContentPadding more are always allocated behind them.
void MapReader::reserve(size_t want) {
  if (want <= cap_) return;
  size_t cap = std::max(want, cap_ + cap_ / 2);
  auto next = std::make_unique_for_overwrite<char[]>(cap + kContentPadding);
  if (cap_ > 0) std::memcpy(next.get(), data_.get(), cap_);
  data_ = std::move(next);
  cap_ = cap;
}

Status WalkMapsRoot(const vault::Root* root, const MapVisitor& visit) {
  if (!root || !root->isOpen()) return fail("vault root is not open");
  MapReader reader;
  std::function<Result<WalkStep>(MapEntry &&)> onMap = [&](MapEntry&& e) -> Result<WalkStep> {
    TRY_ASSIGN(auto content, reader.read(*root, e));
    if (!content) return WalkStep::Continue;
    return visit(e.path, *content);
  };
  Lister l{*root, onMap};
  return l.dir("");
}

Result<MapList> ListMapsRoot(const vault::Root* root) {
  if (!root || !root->isOpen()) return fail("vault root is not open");
  MapList out;
  std::function<Result<WalkStep>(MapEntry &&)> onMap = [&](MapEntry&& e) -> Result<WalkStep> {
    out.maps.push_back(std::move(e));
    return WalkStep::Continue;
  };
  Lister l{*root, onMap};
  auto st = l.dir("");
  if (!st) out.error = std::move(st).error();
  return out;
}

}  // namespace tavik::index
