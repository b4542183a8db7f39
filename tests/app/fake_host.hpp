#pragma once
// A host for tests: records the events the application emits and behaves like a real
// host when asked to quit (before-close first, then shutdown when it answers false).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "host/context.hpp"

namespace tavik::testing {

struct FakeHost : host::Events, host::HostServices, std::enable_shared_from_this<FakeHost> {
  app::App* app = nullptr;
  Context ctx = Context::background();
  bool desktop = true;
  std::mutex mu;
  std::condition_variable emitted;
  std::vector<std::pair<std::string, std::string>> events;
  int quits = 0;
  int shutdowns = 0;
  std::vector<std::pair<host::DialogKind, host::DialogOptions>> dialogs;
  Result<std::string> dialogAnswer = std::string();

  void emit(const std::string& name, std::string payload) override {
    {
      std::lock_guard lock(mu);
      events.emplace_back(name, std::move(payload));
    }
    emitted.notify_all();
  }
  // Waits until `done` holds for the events so far, at most `limit`; true when it did.
  bool waitForEvents(const std::function<bool(const std::vector<std::pair<std::string, std::string>>&)>& done,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu);
    return emitted.wait_for(lock, limit, [&] { return done(events); });
  }
  void quit() override {
    {
      std::lock_guard lock(mu);
      ++quits;
    }
    if (!app->beforeClose(ctx)) {
      ++shutdowns;
      app->shutdown(ctx);
    }
  }
  Result<std::string> dialog(host::DialogKind kind, const host::DialogOptions& o) override {
    std::lock_guard lock(mu);
    dialogs.emplace_back(kind, o);
    return dialogAnswer;
  }
  bool desktopWindow() const override { return desktop; }
  bool nativeDialogs() const override { return desktop; }

  std::vector<std::pair<std::string, std::string>> takeEvents() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
};

// A host attached to `app`, with its context ready for startup.
inline std::shared_ptr<FakeHost> attachHost(app::App& app, bool desktop = true) {
  auto h = std::make_shared<FakeHost>();
  h->app = &app;
  h->desktop = desktop;
  // Non-owning pointers: the host owns its context, which must not own it back.
  std::shared_ptr<FakeHost> weak(std::shared_ptr<void>(), h.get());
  h->ctx = host::withHost(Context::background(), weak, weak);
  return h;
}

}  // namespace tavik::testing
