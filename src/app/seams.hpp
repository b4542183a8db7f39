#pragma once
// The places where the vault session and the lifecycle call into packages that are
// built separately: each member is one step of opening, closing or describing the
// application. defaultSeams() holds what exists today; tests replace members to watch
// the order of the steps.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::cloud {
class SecretStore;
}

namespace tavik::app {

class App;

// A running watcher of the open vault, as the session sees it.
class VaultWatcher {
 public:
  virtual ~VaultWatcher() = default;
  virtual void close() = 0;
};

struct Seams {
  // The recent vault stored in the data directory: an absolute path or "".
  // Joins here: the recent-vault record (settings package).
  std::function<Result<std::string>(const std::string& dataDir)> loadRecentVault;
  std::function<Status(const std::string& dataDir, const std::string& vaultPath)> saveRecentVault;

  // Completes or rolls back an interrupted cloud restore on a vault being opened.
  // Joins here: restore journal recovery (syncclient package).
  std::function<Status(const vault::Root& root)> recoverRestore;
  // True for the error "the pending sync restore cannot be rolled back automatically".
  // Joins here: the same recovery.
  std::function<bool(const Error& err)> isPendingRestoreError;

  // Removes trash records older than 30 days. Joins here: the trash (fileio package).
  std::function<void(const vault::Root& root)> pruneExpiredTrash;

  // Cancels every running AI task (their streams end as cancelled).
  // Joins here: the AI task table.
  std::function<void()> cancelAITasks;

  // Starts the watcher of a newly opened vault; nullptr when it cannot start.
  // Joins here: the vault watcher.
  std::function<std::unique_ptr<VaultWatcher>(const Context& hostCtx, const std::string& vaultPath)>
      startWatcher;

  // Stops the meeting session at shutdown. Joins here: meetings.
  std::function<void()> stopMeeting;

  // Ensures the default space exists and opens it (the caller ignores failures).
  // Joins here: spaces.
  std::function<Status(App& app)> openDefaultSpace;

  // Opens the named space for `tavik serve --space NAME`. Joins here: spaces.
  std::function<Status(App& app, std::string_view name)> openSpace;

  // The credential store holding the cloud account's token.
  // Joins here: the platform's secret store.
  std::shared_ptr<cloud::SecretStore> secrets;

  // True when the signed-in account has the right `name`; false when signed out.
  // Joins here: the stored cloud account.
  std::function<bool(std::string_view name)> accountHasFeature;
};

Seams defaultSeams();

// The credential store of this platform (app_sync.cpp).
std::shared_ptr<cloud::SecretStore> defaultSecretStore();

// Starts the watcher of an opened vault; its events go out on `hostCtx` (app_watcher.cpp).
std::unique_ptr<VaultWatcher> startWatcherLocked(const Context& hostCtx, const std::string& vaultPath);

}  // namespace tavik::app
