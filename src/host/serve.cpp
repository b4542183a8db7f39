// The browser-facing host. It stops on the page's ConfirmClose or on SIGINT/SIGTERM:
// the first signal asks the page to save (the close protocol) when a page listens, and
// stops at once when none does or when the page does not confirm in time; a second
// signal stops at once.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/context.hpp"
#include "host/events.hpp"
#include "host/host.hpp"
#include "host/http/auth.hpp"
#include "host/http/server.hpp"

namespace tavik::host {

namespace {

struct StopFlag {
  std::atomic<bool> requested{false};
};

class ServeServices : public HostServices {
 public:
  ServeServices(std::function<bool()> beforeClose, std::shared_ptr<StopFlag> stop)
      : beforeClose_(std::move(beforeClose)), stop_(std::move(stop)) {}

  void quit() override {
    if (!beforeClose_()) stop_->requested = true;
  }
  Result<std::string> dialog(DialogKind, const DialogOptions&) override {
    return fail("native dialogs are not available");
  }
  bool desktopWindow() const override { return false; }
  bool nativeDialogs() const override { return false; }

 private:
  std::function<bool()> beforeClose_;
  std::shared_ptr<StopFlag> stop_;
};

// Blocks SIGINT and SIGTERM in this thread (and so in every thread started after it)
// and restores the previous mask when it goes.
class SignalBlock {
 public:
  SignalBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SignalBlock() {
    // Signals that arrived too late to matter must not kill us once unblocked.
    timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  const sigset_t& set() const { return set_; }

 private:
  sigset_t set_{};
  sigset_t old_{};
};

}  // namespace

Status runServe(Options& o, const ServeConfig& sc) {
  SignalBlock signals;  // before the server starts its threads

  TRY_ASSIGN(std::string token, http::newToken());
  auto hub = std::make_shared<EventHub>();
  auto stop = std::make_shared<StopFlag>();
  // The context is created before the services that need it; they reach it through this.
  auto ctxHolder = std::make_shared<Context>(Context::background());
  auto services = std::make_shared<ServeServices>(
      [&o, weak = std::weak_ptr<Context>(ctxHolder)] {
        // Weak: the context holds these services, which must not hold it back.
        auto c = weak.lock();
        return c && o.hooks.beforeClose ? o.hooks.beforeClose(*c) : false;
      },
      stop);
  *ctxHolder = withHost(Context::withCancel(Context::background()), hub, services);
  const Context ctx = *ctxHolder;

  http::ServerConfig cfg;
  cfg.bindings = o.bindings;
  cfg.events = hub;
  FileHandler files = pageFiles(*o.files);
  cfg.files = o.middleware ? o.middleware(files) : files;
  cfg.token = token;
  cfg.port = sc.port;
  http::Server server(std::move(cfg));
  TRY_STATUS(server.bind());

  if (o.hooks.startup) {
    auto started = o.hooks.startup(ctx);
    if (!started) {
      server.stop();
      if (o.hooks.shutdown) o.hooks.shutdown(ctx);
      return started;
    }
  }
  server.start();
  if (sc.announce) sc.announce(server.startURL() + "\n");

  int received = 0;
  std::optional<std::chrono::steady_clock::time_point> graceEnds;
  while (!stop->requested.load()) {
    timespec wait{0, 200 * 1000 * 1000};
    int sig = sigtimedwait(&signals.set(), nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM) {
      if (++received > 1) break;
      bool kept = o.hooks.beforeClose && o.hooks.beforeClose(ctx);
      if (!kept || hub->listenerCount() == 0) break;  // nobody is there to save anything
      graceEnds = std::chrono::steady_clock::now() + std::chrono::seconds(sc.closeGraceSeconds);
    }
    if (graceEnds && std::chrono::steady_clock::now() >= *graceEnds) break;
  }

  server.stop();
  ctx.cancel();
  if (o.hooks.shutdown) o.hooks.shutdown(ctx);
  return {};
}

}  // namespace tavik::host
