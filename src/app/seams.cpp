#include "app/seams.hpp"

#include "app/app.hpp"
#include "core/path.hpp"
#include "fileio/trash.hpp"
#include "settings/recent.hpp"

namespace tavik::app {

Seams defaultSeams() {
  Seams s;
  // The record lives in the data directory; the store is addressed by the folder above it.
  s.loadRecentVault = [](const std::string& dataDir) -> Result<std::string> {
    return settings::LoadRecentVault(path::dir(dataDir));
  };
  s.saveRecentVault = [](const std::string& dataDir, const std::string& vaultPath) -> Status {
    return settings::SaveRecentVault(path::dir(dataDir), vaultPath);
  };
  // Without cloud restore there is never an interrupted restore to finish.
  s.recoverRestore = [](const vault::Root&) -> Status { return {}; };
  s.isPendingRestoreError = [](const Error&) { return false; };
  s.pruneExpiredTrash = [](const vault::Root& root) { fileio::pruneExpiredTrash(&root); };
  s.cancelAITasks = [] {};
  s.startWatcher = startWatcherLocked;
  s.stopMeeting = [] {};
  s.openDefaultSpace = [](App& app) -> Status { return app.openDefaultSpace(); };
  s.openSpace = [](App& app, std::string_view name) -> Status {
    auto opened = app.OpenSpace(std::string(name));
    if (!opened) return fail(std::move(opened).error());
    return {};
  };
  s.accountHasFeature = [](std::string_view) { return false; };
  return s;
}

}  // namespace tavik::app
