// The vault watcher of the open vault: its debounced events go to the page through the
// host's event channel.
#include <memory>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/seams.hpp"
#include "core/json.hpp"
#include "watcher/watcher.hpp"

namespace tavik::app {

namespace {

class RunningWatcher : public VaultWatcher {
 public:
  explicit RunningWatcher(std::unique_ptr<watcher::Watcher> w) : w_(std::move(w)) {}
  // Waits for the watcher's threads: callers never hold a lock its events need.
  void close() override {
    if (w_) (void)w_->Close();
  }

 private:
  std::unique_ptr<watcher::Watcher> w_;
};

}  // namespace

// Starts the watcher of `vaultPath` (the Seams::startWatcher step of opening a vault).
// No watcher runs without an event channel or a vault folder, or when the vault cannot
// be registered; nothing is reported then.
std::unique_ptr<VaultWatcher> startWatcherLocked(const Context& hostCtx, const std::string& vaultPath) {
  if (vaultPath.empty() || !canEmit(hostCtx)) return nullptr;
  auto w =
      watcher::Watcher::Start(vaultPath, [ctx = hostCtx](const std::string& event, std::vector<std::string> payload) {
        json::Ordered values = json::Ordered::array();
        for (auto& v : payload) values.push_back(std::move(v));
        emitEventJSON(ctx, event, json::dump(values));
      });
  if (!w) return nullptr;
  return std::make_unique<RunningWatcher>(std::move(*w));
}

}  // namespace tavik::app
