// Map history bindings: listing a map's snapshots and restoring one.
#include <nlohmann/json.hpp>

#include "app/codecs.hpp"
#include "fileio/history.hpp"
#include "vault/paths.hpp"

namespace tavik::app {

// Listing takes no lock: a snapshot being written is published atomically.
Result<std::vector<fileio::HistoryEntry>> App::ListMapHistory(std::string p) {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  TRY_ASSIGN(std::string name, vault::MapName(p));
  return fileio::ListHistoryRoot(root.get(), name);
}

// The current content, when it differs, becomes a forced snapshot first, so a restore
// can itself be undone from the history.
Status App::RestoreMapHistory(std::string p, std::string id) {
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  TRY_ASSIGN(std::string name, vault::MapName(p));
  TRY_ASSIGN(std::string content, fileio::ReadHistoryRoot(root.get(), name, id));
  return writeMapLocked(root.get(), name, content, nullptr);
}

void registerHistoryBindings(App& app, host::Registry& reg) {
  host::declare(reg, "ListMapHistory", app, &App::ListMapHistory);
  host::declare(reg, "RestoreMapHistory", app, &App::RestoreMapHistory);
}

}  // namespace tavik::app
