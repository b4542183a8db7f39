/*
 * Carries the App from start-up to shutdown. The start-up calls store the host context and open a
 * vault or space, unless shutdown has already set closed_. A close takes two steps: beforeClose
 * emits an event and returns true until ConfirmClose has approved it. lifecycleMu guards the
 * shared fields and is released before slow calls or calls to the host.
 */
#include "app/app.hpp"

#include "app/config_dir.hpp"
#include "app/errors.hpp"
#include "app/events.hpp"
#include "app/meeting_session.hpp"

namespace tavik::app {

App::App(Seams seams) : seams_(std::move(seams)), meeting_(std::make_unique<MeetingSession>()) {}

App::~App() {
  // A host always calls shutdown; this keeps a forgotten watcher or AI job from
  // outliving us.
  aiTasks_.shutdown();
  std::unique_ptr<VaultWatcher> w;
  {
    std::unique_lock lock(lifecycleMu);
    w = std::move(watcher_);
  }
  if (w) w->close();
}

bool canEmit(const Context& ctx) { return host::eventsOf(ctx) != nullptr; }
bool canEmit(const std::optional<Context>& ctx) { return ctx && canEmit(*ctx); }

void emitEventJSON(const Context& ctx, const std::string& name, std::string payload) {
  auto events = host::eventsOf(ctx);
  if (events) events->emit(name, std::move(payload));
}

Context App::rootCtx() const {
  std::shared_lock lock(lifecycleMu);
  return ctx_ ? *ctx_ : Context::background();
}

bool App::closed() const {
  std::shared_lock lock(lifecycleMu);
  return closed_;
}

void App::storeContext(const Context& ctx, bool* wasClosed) {
  // Test and store share one lock, so a shutdown cannot slip in between and have its App given a
  // new context.
  std::unique_lock lock(lifecycleMu);
  *wasClosed = closed_;
  if (!closed_) ctx_ = ctx;
}

void App::startup(const Context& ctx) {
  bool wasClosed = false;
  storeContext(ctx, &wasClosed);
  if (wasClosed) return;
  if (!canEmit(ctx)) return;  // nothing else happens without a host context

  auto dir = dataDir();
  if (!dir) {
    openStartupVault("");
    return;
  }
  // Failing to load the recent vault is no error here: start-up goes on with an empty path.
  auto recent = seams_.loadRecentVault(*dir);
  openStartupVault(recent ? *recent : std::string());
}

Status App::startupWithVault(const Context& ctx, std::string_view vaultPath) {
  bool wasClosed = false;
  storeContext(ctx, &wasClosed);
  if (wasClosed) return fail(appClosedError());
  auto opened = openVault(vaultPath);
  if (!opened) return fail(std::move(opened).error());
  return {};
}

Status App::startupWithSpace(const Context& ctx, std::string_view space) {
  bool wasClosed = false;
  storeContext(ctx, &wasClosed);
  if (wasClosed) return fail(appClosedError());
  return seams_.openSpace(*this, space);
}

bool App::beforeClose(const Context& ctx) {
  {
    std::shared_lock lock(lifecycleMu);
    if (closed_ || closeApproved_) return false;
  }
  emitEvent(ctx, "app:before-close");
  return true;
}

void App::ConfirmClose() {
  std::optional<Context> ctx;
  {
    std::unique_lock lock(lifecycleMu);
    if (closed_ || closeApproved_) return;
    // Set before quit(), so that a beforeClose it leads to returns false. A second call returns
    // above, and quit is requested at most once.
    closeApproved_ = true;
    ctx = ctx_;
  }
  if (!ctx) return;
  if (auto services = host::servicesOf(*ctx)) services->quit();
}

void App::shutdown(const Context&) {
  // Held for the whole shutdown and taken before lifecycleMu; code that needs both must keep this
  // order or risk a deadlock.
  std::lock_guard change(vaultChangeMu);
  std::unique_ptr<VaultWatcher> watcher;
  vault::RootPtr handle;
  {
    std::unique_lock lock(lifecycleMu);
    if (closed_) return;
    closed_ = true;
    watcher = std::move(watcher_);
    handle = std::move(vaultHandle_);
    // Counts only when a vault was open, so a generation number remembered from before no longer
    // matches.
    if (handle) ++vaultGeneration_;
    vaultRoot_.clear();
  }
  seams_.stopMeeting(*this);
  // AI streams end as cancelled and their jobs are waited for: none outlives the App.
  aiTasks_.shutdown();
  if (watcher) watcher->close();
  // The handle closes last, once the AI jobs and the watcher have ended, and a failure is ignored.
  if (handle) (void)handle->close();
}

uint64_t App::vaultGeneration() const {
  std::shared_lock lock(lifecycleMu);
  return vaultGeneration_;
}

std::string App::blockedRestore() const {
  std::shared_lock lock(lifecycleMu);
  return blockedRestore_;
}

}  // namespace tavik::app
