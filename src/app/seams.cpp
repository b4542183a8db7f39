#include "app/seams.hpp"

#include "fileio/trash.hpp"

namespace tavik::app {

Seams defaultSeams() {
  Seams s;
  // No recent-vault record exists yet: start-up goes straight to the default space.
  s.loadRecentVault = [](const std::string&) -> Result<std::string> { return std::string(); };
  s.saveRecentVault = [](const std::string&, const std::string&) -> Status { return {}; };
  // Without cloud restore there is never an interrupted restore to finish.
  s.recoverRestore = [](const vault::Root&) -> Status { return {}; };
  s.isPendingRestoreError = [](const Error&) { return false; };
  s.pruneExpiredTrash = [](const vault::Root& root) { fileio::pruneExpiredTrash(&root); };
  s.cancelAITasks = [] {};
  s.startWatcher = [](const Context&, const std::string&) -> std::unique_ptr<VaultWatcher> { return nullptr; };
  s.stopMeeting = [] {};
  s.openDefaultSpace = [](App&) -> Status { return fail("spaces are not available yet"); };
  s.openSpace = [](App&, std::string_view) -> Status { return fail("spaces are not available yet"); };
  s.accountHasFeature = [](std::string_view) { return false; };
  return s;
}

}  // namespace tavik::app
