// The trash bindings: listing deleted maps, restoring one, emptying the trash.
#include "app/codecs.hpp"
#include "fileio/trash.hpp"

namespace tavik::app {

// Listing takes no lock: a record caught half made has no map yet and is skipped.
Result<std::vector<fileio::TrashEntry>> App::ListTrash() {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return fileio::ListTrashRoot(root.get());
}

Result<std::string> App::RestoreTrash(std::string id) {
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return fileio::RestoreTrashRoot(root.get(), id);
}

Status App::EmptyTrash() {
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return fileio::EmptyTrashRoot(root.get());
}

void registerTrashBindings(App& app, host::Registry& reg) {
  host::declare(reg, "ListTrash", app, &App::ListTrash);
  host::declare(reg, "RestoreTrash", app, &App::RestoreTrash);
  host::declare(reg, "EmptyTrash", app, &App::EmptyTrash);
}

}  // namespace tavik::app
