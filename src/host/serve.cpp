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

// Signals caught by a thread that does not block them: threads that libraries start
// before main (the JavaScript engine linked for the desktop window starts one) keep
// SIGINT and SIGTERM unblocked, and without a handler such a signal would end the
// process at once instead of going through the close protocol.
std::atomic<int> caughtSignals{0};

void onSignal(int) { caughtSignals.fetch_add(1, std::memory_order_relaxed); }

// Blocks SIGINT and SIGTERM in this thread (and so in every thread started after it),
// catches them in any other thread, and restores the previous state when it goes.
class SignalBlock {
 public:
  SignalBlock() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &oldInt_);
    sigaction(SIGTERM, &sa, &oldTerm_);
  }
  ~SignalBlock() {
    // Signals that arrived too late to matter must not kill us once unblocked.
    timespec zero{0, 0};
    while (sigtimedwait(&set_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  // Waits up to `wait` for a signal, whichever thread it reached; true when one came.
  bool wait(timespec wait) const {
    int sig = sigtimedwait(&set_, nullptr, &wait);
    if (sig == SIGINT || sig == SIGTERM) return true;
    int caught = caughtSignals.load(std::memory_order_relaxed);
    while (caught > 0) {
      if (caughtSignals.compare_exchange_weak(caught, caught - 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }

 private:
  sigset_t set_{};
  sigset_t old_{};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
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
    if (signals.wait(timespec{0, 200 * 1000 * 1000})) {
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
