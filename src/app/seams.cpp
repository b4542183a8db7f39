/*
 * Binds each step to the package that carries it out, so the opening and closing code calls
 * through one struct. Several entries are thin adapters that turn a reference into a pointer or
 * drop a result. The secret store is made once here and shared with the feature check.
 */
#include "app/seams.hpp"

#include "app/app.hpp"
#include "app/config_dir.hpp"
#include "cloud/config.hpp"
#include "cloud/restore.hpp"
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
  s.recoverRestore = [](const vault::Root& root) -> Status { return cloud::RecoverVault(&root); };
  s.isPendingRestoreError = [](const Error& err) { return cloud::isBlockedRestore(err); };
  s.pruneExpiredTrash = [](const vault::Root& root) { fileio::pruneExpiredTrash(&root); };
  s.cancelAITasks = [](App& app) { app.aiTasks().session.cancelAll(); };
  s.startWatcher = startWatcherLocked;
  s.stopMeeting = [](App& app) { app.stopMeetingSession(); };
  s.openDefaultSpace = [](App& app) -> Status { return app.openDefaultSpace(); };
  s.openSpace = [](App& app, std::string_view name) -> Status {
    // The value of a successful open is dropped; only success or the error goes on.
    auto opened = app.OpenSpace(std::string(name));
    if (!opened) return fail(std::move(opened).error());
    return {};
  };
  s.secrets = defaultSecretStore();
  // The closure holds its own shared pointer, so replacing the secrets member later does not
  // change the store it reads. Any failure on the way counts as not having the feature.
  s.accountHasFeature = [secrets = s.secrets](std::string_view name) {
    auto dir = dataDir();
    if (!dir || !secrets) return false;
    auto c = cloud::LoadConfig(*dir, *secrets);
    if (!c || !c->LoggedIn()) return false;
    for (const auto& f : c->Features) {
      if (f == name) return true;
    }
    return false;
  };
  return s;
}

}  // namespace tavik::app
