#pragma once
// The vault watcher: every non-hidden folder of the vault is watched; raw notifications
// become "the tree changed" and "this map changed", gathered for 300 ms after the last
// one (a trailing debounce) and then handed to a callback as the page's events
// "vault:tree-changed" (no payload) and "vault:file-changed" (the map's vault-relative
// path, forward slashes).
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "platform/notifier.hpp"
#include "vault/root.hpp"

namespace tavik::watcher {

inline constexpr std::chrono::milliseconds kDebounce{300};

inline constexpr const char* TreeChangedEvent = "vault:tree-changed";
inline constexpr const char* FileChangedEvent = "vault:file-changed";

// Receives each debounced event: its name and payload values. Called on the watcher's
// timer thread, without any lock of the watcher held; it must not call Close.
using Emit = std::function<void(const std::string& event, std::vector<std::string> payload)>;

// The error a folder registration fails with when a folder on its path is no longer
// the folder that was opened (swapped for a link or another folder meanwhile).
const Error& directoryIdentityChanged();

// True for a vault-relative path the watcher never reports: one under the state folder
// ".tavik" or with any hidden element.
bool isIgnoredPath(std::string_view rel);

class Watcher {
 public:
  // Watches the vault folder `root` (an absolute path) and starts the background tasks.
  // Fails when the vault itself cannot be registered; a sub-folder that cannot be is
  // skipped.
  static Result<std::unique_ptr<Watcher>> Start(const std::string& root, Emit emit);
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Stops delivering and closes the notifier; returns once the background tasks have
  // ended (an event batch already taken for delivery is still delivered first).
  Status Close();

  // Vault-relative paths of the folders being watched ("" for the top), for tests.
  std::vector<std::string> watchedFolders() const;

 private:
  Watcher() = default;

  Status addDirsUnder(const std::string& rel, int parentFd, std::string_view name);
  bool sameDirectory(const std::string& rel, const struct stat& st) const;
  Status removeChangedWatch(const std::string& rel, Error cause);
  void loop();
  void handle(const platform::NotifyEvent& ev);
  void queue(const char* kind, const std::string& path);
  void timerLoop();

  vault::RootPtr root_;
  std::unique_ptr<platform::Notifier> fsw_;
  Emit emit_;

  std::mutex mu_;  // guards pending_, deadline_, closed_
  std::condition_variable cv_;
  std::map<std::string, std::string> pending_;  // kind + "|" + path -> kind
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool closed_ = false;

  std::thread loopThread_;
  std::thread timerThread_;
};

}  // namespace tavik::watcher
