// The space bindings: listing, opening, creating, renaming and deleting the named vaults
// of the spaces folder. Renaming or deleting the open space closes it first and reopens
// it when the change fails.
#include "app/codecs.hpp"
#include "app/config_dir.hpp"
#include "core/path.hpp"
#include "space/space.hpp"

namespace tavik::app {

namespace {

// Read afresh on every call: the store keeps nothing in memory.
Result<space::Store> spaceStore() {
  // A failed configDir() becomes an empty path here and its error is dropped, so Open decides what
  // a missing configuration folder means.
  auto dir = configDir();
  return space::Store::Open(dir ? *dir : std::string());
}

}  // namespace

// An open vault outside the spaces folder gets an extra entry at the end with both flags set. With
// spaces "a" and "b" and an open vault elsewhere that is also called "b", neither listed space is
// marked current and a second "b" follows.
Result<std::vector<SpaceView>> App::ListSpaces() {
  TRY_ASSIGN(space::Store store, spaceStore());
  TRY_ASSIGN(std::vector<std::string> names, store.List());
  const std::string root = GetVaultRoot();
  const bool external = !root.empty() && !store.Contains(root);
  const std::string current = root.empty() ? std::string() : path::base(root);
  std::vector<SpaceView> out;
  out.reserve(names.size() + 1);
  for (auto& n : names) {
    SpaceView v;
    // The bare folder name is enough for the match because external vaults are already ruled out.
    // The comparison must come before n is moved from.
    v.Current = !external && !root.empty() && n == current;
    v.Name = std::move(n);
    out.push_back(std::move(v));
  }
  if (external) out.push_back(SpaceView{current, true, true});
  return out;
}

std::string App::CurrentSpace() {
  const std::string root = GetVaultRoot();
  return root.empty() ? std::string() : path::base(root);
}

Result<vault::Node> App::OpenSpace(std::string name) {
  TRY_ASSIGN(space::Store store, spaceStore());
  TRY_ASSIGN(std::string dir, store.Path(name));
  return openVault(dir);
}

Status App::CreateSpace(std::string name) {
  TRY_ASSIGN(space::Store store, spaceStore());
  TRY_STATUS(store.Create(name));
  return {};
}

Status App::RenameSpace(std::string oldName, std::string newName) {
  TRY_ASSIGN(space::Store store, spaceStore());
  TRY_ASSIGN(std::string oldDir, store.Path(oldName));
  const bool wasOpen = GetVaultRoot() == oldDir;
  if (wasOpen) closeVaultRoot();
  auto renamed = store.Rename(oldName, newName);
  if (!renamed) {
    // The result of reopening is dropped so that the caller gets the reason the rename failed.
    if (wasOpen) (void)openVault(oldDir);
    return fail(std::move(renamed).error());
  }
  // The vault is reopened under the path Rename returned, since oldDir is gone. If this fails, the
  // call reports an error although the rename stands.
  if (wasOpen) TRY_STATUS(openVault(*renamed));
  return {};
}

// Returns the list read afresh after the deletion, including a default space that EnsureDefault
// may have had to create.
Result<std::vector<SpaceView>> App::DeleteSpace(std::string name) {
  TRY_ASSIGN(space::Store store, spaceStore());
  TRY_ASSIGN(std::string dir, store.Path(name));
  const bool wasOpen = GetVaultRoot() == dir;
  if (wasOpen) closeVaultRoot();
  auto deleted = store.Delete(name);
  if (!deleted) {
    if (wasOpen) (void)openVault(dir);
    return fail(std::move(deleted).error());
  }
  // At least one space always exists; a deleted open space stays closed.
  TRY_STATUS(store.EnsureDefault());
  return ListSpaces();
}

Status App::openDefaultSpace() {
  TRY_ASSIGN(space::Store store, spaceStore());
  TRY_ASSIGN(std::string name, store.EnsureDefault());
  TRY_STATUS(OpenSpace(name));
  return {};
}

void registerSpaceBindings(App& app, host::Registry& reg) {
  host::declare(reg, "ListSpaces", app, &App::ListSpaces);
  host::declare(reg, "CurrentSpace", app, &App::CurrentSpace);
  host::declare(reg, "OpenSpace", app, &App::OpenSpace);
  host::declare(reg, "CreateSpace", app, &App::CreateSpace);
  host::declare(reg, "RenameSpace", app, &App::RenameSpace);
  host::declare(reg, "DeleteSpace", app, &App::DeleteSpace);
}

}  // namespace tavik::app
