#pragma once
// The steps of opening, closing or describing the application that the session and the
// lifecycle take through other packages, one member each. defaultSeams() wires them to
// those packages; tests replace members to watch the order of the steps.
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
  // The recent vault stored in the data directory: an absolute path or "" (settings).
  std::function<Result<std::string>(const std::string& dataDir)> loadRecentVault;
  std::function<Status(const std::string& dataDir, const std::string& vaultPath)> saveRecentVault;

  // Completes or rolls back an interrupted cloud restore on a vault being opened.
  std::function<Status(const vault::Root& root)> recoverRestore;
  // True for the error "the pending sync restore cannot be rolled back automatically".
  std::function<bool(const Error& err)> isPendingRestoreError;

  // Removes trash records older than 30 days (fileio).
  std::function<void(const vault::Root& root)> pruneExpiredTrash;

  // Cancels every running AI task (their streams end as cancelled).
  std::function<void(App& app)> cancelAITasks;

  // Starts the watcher of a newly opened vault; nullptr when it cannot start.
  std::function<std::unique_ptr<VaultWatcher>(const Context& hostCtx, const std::string& vaultPath)>
      startWatcher;

  // Stops the meeting session (shutdown, account changes).
  std::function<void(App& app)> stopMeeting;

  // Ensures the default space exists and opens it (the caller ignores failures).
  std::function<Status(App& app)> openDefaultSpace;

  // Opens the named space for `tavik serve --space NAME`.
  std::function<Status(App& app, std::string_view name)> openSpace;

  // The credential store holding the cloud account's token.
  // Joins here: the platform's secret store.
  std::shared_ptr<cloud::SecretStore> secrets;

  // True when the signed-in account has the right `name`; false when signed out.
  std::function<bool(std::string_view name)> accountHasFeature;
};

Seams defaultSeams();

// The credential store of this platform (app_sync.cpp).
std::shared_ptr<cloud::SecretStore> defaultSecretStore();

// Starts the watcher of an opened vault; its events go out on `hostCtx` (app_watcher.cpp).
std::unique_ptr<VaultWatcher> startWatcherLocked(const Context& hostCtx, const std::string& vaultPath);

}  // namespace tavik::app
