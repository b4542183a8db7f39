#include "vault/tree.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "vault/paths.hpp"

namespace tavik::vault {

namespace {

void sortByName(std::vector<Node>& nodes) {
  // std::string's ordering is char_traits<char>::compare, i.e. memcmp order.
  std::sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) { return a.Name < b.Name; });
}

// A map or folder that the path rules refuse, or read as another path, could be shown
// but never opened (or would act on the other path): skipped, with one log line.
bool listable(const std::string& p, bool isDir) {
  auto ok = checkListedPath(p, isDir);
  if (!ok) logLine("vault tree: skipping " + p + ": " + ok.error().message());
  return static_cast<bool>(ok);
}

}  // namespace

Result<std::vector<Node>> scanDirRoot(const Root& root, std::string_view dir) {
  TRY_ASSIGN(auto entries, root.readDir(dir.empty() ? std::string_view(".") : dir));

  std::vector<Node> folders;
  std::vector<Node> maps;
  for (auto& ent : entries) {
    // Hides .tavik, temporary files and every other hidden entry.
    if (ent.name.empty() || ent.name.front() == '.') continue;
    std::string p = dir.empty() ? ent.name : std::string(dir) + "/" + ent.name;

    mode_t kind = ent.kind();
    if (kind == 0) {
      TRY_ASSIGN(struct stat st, root.lstat(p));
      kind = st.st_mode & S_IFMT;
    }
    if (kind != S_IFDIR && kind != S_IFREG) {
      // A link or a special file: judge it by what it leads to, through the confined handle.
      auto st = root.stat(p);
      if (!st) {
        if (kind == S_IFLNK && isBrokenLink(st.error())) {
          logLine("vault tree: skipping link " + p + ": " + st.error().message());
          continue;
        }
        return fail(std::move(st).error());
      }
      // Linked folders are not listed: entering them could list a map twice or loop.
      if (S_ISDIR(st->st_mode)) continue;
      kind = st->st_mode & S_IFMT;
    }

    if (kind == S_IFDIR) {
      // The top-level attachment folder; "Assets" or "sub/assets" are ordinary folders.
      if (dir.empty() && ent.name == "assets") continue;
      if (!listable(p, true)) continue;
      TRY_ASSIGN(auto children, scanDirRoot(root, p));
      folders.push_back(Node{ent.name, std::move(p), true, std::move(children)});
    } else if (kind == S_IFREG && isMapExt(ent.name) && listable(p, false)) {
      maps.push_back(Node{ent.name, std::move(p), false, {}});
    }
  }

  sortByName(folders);
  sortByName(maps);
  folders.insert(folders.end(), std::make_move_iterator(maps.begin()), std::make_move_iterator(maps.end()));
  return folders;
}

Result<Node> ScanTreeRoot(const Root* root) {
  if (!root || !root->isOpen()) return fail("vault root is not open");
  TRY_ASSIGN(auto children, scanDirRoot(*root, ""));
  return Node{path::base(root->name()), "", true, std::move(children)};
}

Status Open(std::string_view p) {
  if (p.find('\0') != std::string_view::npos) {
    Error cause("path contains a NUL byte");
    return fail(Error::wrapPrefix("failed to open directory", cause));
  }
  std::string ps(p);
  struct stat st {};
  if (::stat(ps.c_str(), &st) != 0) {
    return fail(Error::wrapPrefix("failed to open directory", Error::sysPath(errno, "stat", ps)));
  }
  if (!S_ISDIR(st.st_mode)) return fail("path is not a directory");

  TRY_ASSIGN(RootPtr root, Root::open(ps));
  auto made = root->mkdir(".tavik", 0755);
  if (!made && !isExist(made.error())) return fail(std::move(made).error());
  return root->close();
}

void to_json(nlohmann::ordered_json& j, const Node& n) {
  json::Ordered o = json::Ordered::object();
  o["name"] = n.Name;
  o["path"] = n.Path;
  o["isDir"] = n.IsDir;
  if (!n.Children.empty()) o["children"] = n.Children;
  j = std::move(o);
}

}  // namespace tavik::vault
