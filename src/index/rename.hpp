#pragma once
// Renaming (moving) a map or a folder inside the vault, keeping the vault consistent
// around the move: links in other maps follow the moved file, the map history follows
// its map, and a failure after the file-system rename puts everything back. The App
// bindings hold mapWriteMu around these calls; the functions themselves take no lock.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"
#include "vault/root.hpp"
#include "vault/tree.hpp"

namespace tavik::index {

struct RenameResult {
  std::optional<vault::Node> Tree;  // the tree after the move; empty when that scan failed
  int UpdatedLinks = 0;             // map files rewritten, not links
  std::string Path;                 // the new vault-relative path, forward slashes
};

// {"tree", "updatedLinks", "path"} in this order; the tree null when absent.
void to_json(nlohmann::ordered_json& j, const RenameResult& r);

// The checked source and target of a map rename: `to` gets ".tavi" appended unless its
// last element already ends so (any letter case); then MapName on `from`, then on `to`.
Result<std::pair<std::string, std::string>> mapRenamePaths(std::string_view from, std::string_view to);
// The checked folders of a folder rename (dirName on `from`, then on `to`).
Result<std::pair<std::string, std::string>> dirRenamePaths(std::string_view from, std::string_view to);

// Moves the map `from` to `to` (missing parent folders are created and stay), rewrites
// the links to it, then moves its history. Errors: the path rules' messages, the
// source's look-up error unchanged, "source path is not a regular map file", "file
// already exists", the planning and walking errors, and on a failed rewrite the link
// errors joined with those of rolling the rename back.
Result<RenameResult> RenameMapRoot(const vault::Root* root, std::string_view from, std::string_view to);

// Moves the folder `from` to `to`, then its maps' histories, then rewrites the links
// into it. Errors as RenameMapRoot, with "source path is not a directory" and "cannot
// move a directory into itself"; a failed rewrite moves folder and histories back.
Result<RenameResult> RenameDirRoot(const vault::Root* root, std::string_view from, std::string_view to);

// Internals, exposed for the tests.

// A RootName path that is not the vault top ("directory path is empty") and has no
// element beginning with a dot ("directory path cannot contain hidden directories").
Result<std::string> dirName(std::string_view path);
// "file already exists" when something (a link included) is at `to`.
Status ensureRenameTargetFree(const vault::Root* root, std::string_view to);
Status checkRenameTarget(const vault::Root* root, std::string_view from, std::string_view to);
Status rollbackRename(const vault::Root* root, std::string_view from, std::string_view to);
Status checkDirRenameTarget(const vault::Root* root, std::string_view from, std::string_view to);
Status rollbackDirRename(const vault::Root* root, std::string_view from, std::string_view to);

namespace testing {

// Runs `hook` in every rename between the file-system move and the link rewrite (the
// point where another program may change a linking map) for its lifetime.
class ScopedBeforeLinkRewrite {
 public:
  explicit ScopedBeforeLinkRewrite(std::function<void()> hook);
  ~ScopedBeforeLinkRewrite();
  ScopedBeforeLinkRewrite(const ScopedBeforeLinkRewrite&) = delete;
  ScopedBeforeLinkRewrite& operator=(const ScopedBeforeLinkRewrite&) = delete;

 private:
  std::function<void()> saved_;
};

}  // namespace testing

}  // namespace tavik::index
