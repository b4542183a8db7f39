// Renaming a map or a folder: links in other maps follow the move, history moves with
// it, and a failed link rewrite puts everything back.
#include "app/codecs.hpp"
#include "index/rename.hpp"

namespace tavik::app {

// The paths are checked before the lock, so a bad name is reported even without a vault.
Result<index::RenameResult> App::RenameMap(std::string from, std::string to) {
  TRY_ASSIGN(auto paths, index::mapRenamePaths(from, to));
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return index::RenameMapRoot(root.get(), paths.first, paths.second);
}

Result<index::RenameResult> App::RenameDir(std::string from, std::string to) {
  TRY_ASSIGN(auto paths, index::dirRenamePaths(from, to));
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return index::RenameDirRoot(root.get(), paths.first, paths.second);
}

void registerRenameBindings(App& app, host::Registry& reg) {
  host::declare(reg, "RenameMap", app, &App::RenameMap);
  host::declare(reg, "RenameDir", app, &App::RenameDir);
}

}  // namespace tavik::app
