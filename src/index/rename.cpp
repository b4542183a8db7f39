/*
 * Moves a map or a folder on disk and then rewrites the links that led to it, undoing the move
 * when the rewrite fails. Both entry points clean the two paths, check source and target, plan the
 * link updates while the old layout is still on disk, move without replacing, and then apply the
 * plan. A map's history moves after the rewrite has succeeded, a folder's before it, so only the
 * folder rollback has to bring histories back. A history move that fails on the way forward is
 * logged and does not fail the rename. The state shared between calls is one hook behind a mutex,
 * run between move and rewrite.
 */
#include "index/rename.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "fileio/history.hpp"
#include "index/links.hpp"
#include "vault/paths.hpp"

namespace tavik::index {
namespace {

std::mutex hookMu;
std::function<void()> beforeLinkRewrite;

void runBeforeLinkRewrite() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMu);
    // Copied so that the hook runs after the lock is released: a hook that installs another
    // through ScopedBeforeLinkRewrite would otherwise block on this non-recursive mutex.
    hook = beforeLinkRewrite;
  }
  if (hook) hook();
}

// A move that must never replace what is at the target.
Status moveNoReplace(const vault::Root* root, std::string_view from, std::string_view to) {
  auto moved = root->renameNoReplace(from, to);
  // Uses the wording of ensureRenameTargetFree, for a target that appears between that check and
  // the move.
  if (!moved && isExist(moved.error())) return fail(Error::wrap("file already exists", moved.error()));
  return moved;
}

// A failed scan gives an empty value, not an error, because the rename already stands when this
// runs.
std::optional<vault::Node> scanTree(const vault::Root* root) {
  auto tree = vault::ScanTreeRoot(root);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

// The history move of a renamed map replaces whatever lies at the new path, and so would
// drop the snapshot that the rewrite of the map's own links to itself has just taken
// there. Take it again when it is gone.
void keepRewriteSnapshot(const vault::Root* root, std::string_view mapPath, const std::string& original) {
  auto entries = fileio::ListHistoryRoot(root, mapPath);
  // A list or an entry that cannot be read counts as no match, so doubt costs a second snapshot,
  // not the only one.
  if (entries) {
    for (const auto& e : *entries) {
      auto content = fileio::ReadHistoryRoot(root, mapPath, e.ID);
      if (content && *content == original) return;
    }
  }
  if (auto snap = fileio::snapshotHistory(root, mapPath, original, /*throttle=*/false); !snap) {
    logLine("history snapshot failed for " + std::string(mapPath) + ": " + snap.error().message());
  }
}

Error joined(Error first, const Status& second) {
  if (second) return first;
  return *join({std::move(first), second.error()});
}

}  // namespace

Result<std::string> dirName(std::string_view p) {
  TRY_ASSIGN(std::string clean, vault::RootName(p));
  if (clean == ".") return fail("directory path is empty");
  // Tests every element, not just the first: "a/.b/c" is refused as well as ".b".
  for (auto e : path::split(clean)) {
    if (e.front() == '.') return fail("directory path cannot contain hidden directories");
  }
  return clean;
}

Result<std::pair<std::string, std::string>> mapRenamePaths(std::string_view from, std::string_view to) {
  // "plan" becomes "plan.tavi" and "plan.md" becomes "plan.md.tavi", while "Plan.TAVI" stays as it
  // is.
  std::string target(to);
  // A name typed without the extension, or with another one, gets it.
  if (!vault::isMapExt(path::slashed(target))) target += vault::MapExt;
  TRY_ASSIGN(std::string o, vault::MapName(from));
  TRY_ASSIGN(std::string n, vault::MapName(target));
  return std::pair{std::move(o), std::move(n)};
}

Result<std::pair<std::string, std::string>> dirRenamePaths(std::string_view from, std::string_view to) {
  TRY_ASSIGN(std::string o, dirName(from));
  TRY_ASSIGN(std::string n, dirName(to));
  return std::pair{std::move(o), std::move(n)};
}

Status ensureRenameTargetFree(const vault::Root* root, std::string_view to) {
  // lstat does not follow a final link, so even a dangling one counts as taken.
  auto st = root->lstat(to);
  if (st) return fail("file already exists");
  // Only a not-found error proves the path free; any other look-up error is passed on.
  if (isNotFound(st.error())) return {};
  return fail(std::move(st).error());
}

Status checkRenameTarget(const vault::Root* root, std::string_view from, std::string_view to) {
  TRY_ASSIGN(struct stat st, root->lstat(from));
  if (!S_ISREG(st.st_mode)) return fail("source path is not a regular map file");
  // Renaming a map to its own path ends here, since the source itself occupies the target. Parents
  // are created only after this check, so a refusal leaves no new folders.
  TRY_STATUS(ensureRenameTargetFree(root, to));
  const std::string parent = path::dir(to);
  if (parent != ".") TRY_STATUS(root->mkdirAll(parent, 0755));
  return {};
}

Status rollbackRename(const vault::Root* root, std::string_view from, std::string_view to) {
  // Takes the paths in the order of the forward rename: `from` is the original place, which must
  // still be empty, and `to` is where the map is now.
  auto st = root->lstat(from);
  if (st) return fail("rename rollback failed: original path already exists");
  if (!isNotFound(st.error())) {
    return fail(Error::wrapPrefix("failed to check original path before rename rollback", st.error()));
  }
  if (auto back = root->renameNoReplace(to, from); !back) {
    return fail(Error::wrapPrefix("rename rollback failed", back.error()));
  }
  return {};
}

Status checkDirRenameTarget(const vault::Root* root, std::string_view from, std::string_view to) {
  TRY_ASSIGN(struct stat st, root->lstat(from));
  if (!S_ISDIR(st.st_mode)) return fail("source path is not a directory");
  // For `from` "a", the target "a/b" is refused but "ab" is not, as its character at index 1 is no
  // slash. The size test keeps that index in range. This must precede mkdirAll, which could
  // otherwise create folders inside the source.
  if (to == from || (to.size() > from.size() && to.starts_with(from) && to[from.size()] == '/')) {
    return fail("cannot move a directory into itself");
  }
  TRY_STATUS(ensureRenameTargetFree(root, to));
  const std::string parent = path::dir(to);
  if (parent != ".") TRY_STATUS(root->mkdirAll(parent, 0755));
  return {};
}

Status rollbackDirRename(const vault::Root* root, std::string_view from, std::string_view to) {
  auto st = root->lstat(from);
  if (st) return fail("directory rename rollback failed: original path already exists");
  if (!isNotFound(st.error())) {
    return fail(Error::wrapPrefix("failed to check original path before directory rename rollback", st.error()));
  }
  if (auto back = root->renameNoReplace(to, from); !back) {
    return fail(Error::wrapPrefix("directory rename rollback failed", back.error()));
  }
  // Runs only once the folder is back; if that move failed, the histories stay at the new path
  // with it. An error here leaves the folder restored.
  if (auto history = fileio::RenameHistoryTreeRoot(root, to, from); !history) {
    return fail(Error::wrapPrefix(
        "history rollback failed for directory " + std::string(to) + " -> " + std::string(from), history.error()));
  }
  return {};
}

Result<RenameResult> RenameMapRoot(const vault::Root* root, std::string_view from, std::string_view to) {
  TRY_ASSIGN(auto paths, mapRenamePaths(from, to));
  const auto& [o, n] = paths;
  if (!root) return fail("vault root is not open");
  TRY_STATUS(checkRenameTarget(root, o, n));
  TRY_ASSIGN(LinkUpdatePlan plan, PrepareLinkUpdatesRoot(root, o, n));
  // Planning walks the whole vault: the target may have appeared meanwhile.
  TRY_STATUS(ensureRenameTargetFree(root, n));
  // Refuses by itself a target created after the check just above.
  TRY_STATUS(moveNoReplace(root, o, n));

  runBeforeLinkRewrite();
  auto count = plan.ApplyRoot(root);
  if (!count) {
    // The plan has undone its own rewrites; put the map back.
    return fail(joined(std::move(count).error(), rollbackRename(root, o, n)));
  }
  // The history follows only a rename that stands, so a rollback never moves it.
  if (auto history = fileio::RenameHistoryRoot(root, o, n); !history) {
    logLine("history rename failed for " + o + " -> " + n + ": " + history.error().message());
  }
  // Must come after RenameHistoryRoot, which could remove a snapshot retaken earlier. Only the
  // update written at the new path matters, as the other maps' histories have not moved.
  for (const auto& u : plan.updates) {
    if (u.applyName == n) keepRewriteSnapshot(root, n, u.original);
  }
  return RenameResult{scanTree(root), *count, n};
}

Result<RenameResult> RenameDirRoot(const vault::Root* root, std::string_view from, std::string_view to) {
  TRY_ASSIGN(auto paths, dirRenamePaths(from, to));
  const auto& [o, n] = paths;
  if (!root) return fail("vault root is not open");
  TRY_STATUS(checkDirRenameTarget(root, o, n));
  TRY_ASSIGN(LinkUpdatePlan plan, PrepareDirLinkUpdatesRoot(root, o, n));
  // A target that appeared during planning is refused here, before any history or link is touched.
  TRY_STATUS(moveNoReplace(root, o, n));
  // The histories move with the folder, before the rewrite snapshots the moved maps.
  if (auto history = fileio::RenameHistoryTreeRoot(root, o, n); !history) {
    logLine("history rename failed for directory " + o + " -> " + n + ": " + history.error().message());
  }

  runBeforeLinkRewrite();
  auto count = plan.ApplyRoot(root);
  // The rollback runs while the arguments of joined are evaluated, so the returned error already
  // covers its outcome.
  if (!count) return fail(joined(std::move(count).error(), rollbackDirRename(root, o, n)));
  return RenameResult{scanTree(root), *count, n};
}

namespace testing {

ScopedBeforeLinkRewrite::ScopedBeforeLinkRewrite(std::function<void()> hook) {
  std::lock_guard lock(hookMu);
  // Keeps the previous hook so that scopes can nest; they must end in reverse order to restore the
  // right one.
  saved_ = std::exchange(beforeLinkRewrite, std::move(hook));
}

ScopedBeforeLinkRewrite::~ScopedBeforeLinkRewrite() {
  std::lock_guard lock(hookMu);
  // A rename that has already copied the hook may still run it after this, so whatever the hook
  // captures must outlive that rename.
  beforeLinkRewrite = std::move(saved_);
}

}  // namespace testing

void to_json(nlohmann::ordered_json& j, const RenameResult& r) {
  // An ordered object keeps insertion order, so the order of these assignments is the key order of
  // the output.
  json::Ordered o = json::Ordered::object();
  o["tree"] = r.Tree ? json::Ordered(*r.Tree) : json::Ordered(nullptr);
  o["updatedLinks"] = r.UpdatedLinks;
  o["path"] = r.Path;
  j = std::move(o);
}

}  // namespace tavik::index
