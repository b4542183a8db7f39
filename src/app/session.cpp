// The open vault: choosing, opening, switching and closing it, the clones through which
// every vault binding works, and the reading bindings of the tree and of maps.
#include <unistd.h>

#include <cerrno>

#include "app/codecs.hpp"
#include "app/config_dir.hpp"
#include "app/errors.hpp"
#include "core/path.hpp"
#include "vault/paths.hpp"

namespace tavik::app {

namespace {

// A relative path is joined to the working directory: "notes" in /home/u becomes /home/u/notes.
// getcwd reports ERANGE when the buffer is too short, and only then is it doubled (4096, 8192,
// ...) and tried again.
Result<std::string> absolutePath(std::string_view p) {
  if (path::isAbs(p)) return path::clean(p);
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return fail(Error::sys(errno, "getwd: " + errnoText(errno)));
    cwd.resize(cwd.size() * 2);
  }
  // Cuts the buffer at the terminating NUL, so that the padding does not end up inside the joined
  // path.
  cwd.resize(std::char_traits<char>::length(cwd.c_str()));
  return path::join(cwd, p);
}

}  // namespace

// Opens a handle of the caller's own while the shared lock keeps swapVaultRoot and closeVaultRoot
// from moving vaultHandle_ away.
Result<vault::RootPtr> App::cloneVaultRoot() const {
  std::shared_lock lock(lifecycleMu);
  if (closed_ || !vaultHandle_) return fail(noVaultOpenError());
  return vaultHandle_->openRoot(".");
}

// Opening the first vault or reopening the current path is not a switch.
bool App::switchesVault(std::string_view p) const {
  std::shared_lock lock(lifecycleMu);
  return vaultHandle_ != nullptr && vaultRoot_ != p;
}

std::optional<vault::Node> App::scanTreeAfterMutation(const vault::Root* handle) {
  auto tree = vault::ScanTreeRoot(handle);
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

// An existing .tavik folder is fine. The restore is settled here, before the caller scans the
// tree, so the scan sees the files as the recovery left them.
Result<vault::RootPtr> App::prepareVaultRoot(const std::string& p) {
  TRY_ASSIGN(vault::RootPtr handle, vault::Root::open(p));
  auto made = handle->mkdir(".tavik", 0755);
  if (!made && !isExist(made.error())) return fail(std::move(made).error());
  TRY_STATUS(seams_.recoverRestore(*handle));
  return handle;
}

// Works in two locked steps with the old watcher's close between them. The caller holds
// vaultChangeMu, which keeps another change of vault out of that gap.
Result<std::optional<Context>> App::swapVaultRoot(const std::string& p, vault::RootPtr handle) {
  std::unique_ptr<VaultWatcher> oldWatcher;
  std::optional<Context> ctx;
  {
    std::unique_lock lock(lifecycleMu);
    if (closed_) {
      lock.unlock();
      if (handle) (void)handle->close();
      return fail(appClosedError());
    }
    oldWatcher = std::move(watcher_);
    ctx = ctx_;
  }
  // The watcher's close waits for its thread; never under the lock its events may need.
  if (oldWatcher) oldWatcher->close();

  vault::RootPtr oldHandle;
  {
    std::unique_lock lock(lifecycleMu);
    // Path, handle and generation change under one exclusive lock, so a reader never sees the path
    // of one vault with the handle of another.
    oldHandle = std::move(vaultHandle_);
    vaultRoot_ = p;
    vaultHandle_ = std::move(handle);
    ++vaultGeneration_;
    // closed_ is tested again because the lock was released while the old watcher stopped.
    if (!closed_ && canEmit(ctx_) && !p.empty()) watcher_ = seams_.startWatcher(*ctx_, p);
  }
  if (oldHandle) (void)oldHandle->close();
  return ctx;
}

// Waits on vaultChangeMu for a running swap to end, then moves the members out under the lock and
// closes them outside it. A second call finds nothing to close and leaves the generation alone.
void App::closeVaultRoot() {
  std::lock_guard change(vaultChangeMu);
  std::unique_ptr<VaultWatcher> watcher;
  vault::RootPtr handle;
  {
    std::unique_lock lock(lifecycleMu);
    watcher = std::move(watcher_);
    handle = std::move(vaultHandle_);
    if (handle) ++vaultGeneration_;
    vaultRoot_.clear();
  }
  if (watcher) watcher->close();
  if (handle) (void)handle->close();
}

// Checks, prepares and scans the new vault before touching the open one, so a path that fails
// leaves the current vault in place. Locks are taken in the order mapWriteMu, vaultChangeMu,
// lifecycleMu.
Result<vault::Node> App::openVault(std::string_view raw) {
  if (raw.empty()) return fail("directory path is empty");
  if (closed()) return fail(appClosedError());
  if (raw.find('\0') != std::string_view::npos) return fail("path contains a NUL byte");
  TRY_ASSIGN(std::string p, absolutePath(raw));

  std::lock_guard write(mapWriteMu);

  vault::Node tree;
  vault::RootPtr handle;
  {
    auto prepared = prepareVaultRoot(p);
    Result<vault::Node> scanned = fail(noVaultOpenError());
    if (prepared) {
      scanned = vault::ScanTreeRoot(prepared->get());
    } else {
      scanned = fail(prepared.error());
    }
    if (!scanned) {
      if (seams_.isPendingRestoreError(scanned.error())) {
        std::unique_lock lock(lifecycleMu);
        blockedRestore_ = p;
      }
      return fail(std::move(scanned).error());  // the prepared handle closes on the way out
    }
    handle = std::move(*prepared);
    tree = std::move(*scanned);
  }
  {
    std::unique_lock lock(lifecycleMu);
    blockedRestore_.clear();
  }
  seams_.pruneExpiredTrash(*handle);

  // Held from the switch test through the swap, so that the answer of switchesVault still holds
  // when the roots change.
  std::lock_guard change(vaultChangeMu);
  // Tasks are cancelled while the old vault is still current; reopening the same path lets them
  // run on.
  if (switchesVault(p)) seams_.cancelAITasks(*this);
  TRY_ASSIGN(std::optional<Context> ctx, swapVaultRoot(p, std::move(handle)));
  // The recent vault is recorded only when the context can emit, and a failure to record it does
  // not fail the opening.
  if (canEmit(ctx)) {
    if (auto dir = dataDir()) (void)seams_.saveRecentVault(*dir, p);
  }
  return tree;
}

void App::openStartupVault(std::string_view p) {
  if (!p.empty()) {
    auto opened = openVault(p);
    if (opened) return;
    const Error& err = opened.error();
    // A closed application or a blocked restore must not fall through to the default space; other
    // failures do, as does an empty path.
    if (err.is(appClosedError()) || seams_.isPendingRestoreError(err)) return;
  }
  (void)seams_.openDefaultSpace(*this);
}

std::string App::GetVaultRoot() {
  std::shared_lock lock(lifecycleMu);
  return vaultRoot_;
}

Result<std::string> App::SelectVaultDir() {
  host::DialogOptions o;
  o.title = "Select a folder as the vault";
  return openDirectoryDialog(o);
}

Result<vault::Node> App::OpenVault(std::string p) { return openVault(p); }

Result<vault::Node> App::GetTree() {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return vault::ScanTreeRoot(root.get());
}

Result<std::string> App::ReadMap(std::string p) {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  TRY_ASSIGN(std::string name, vault::MapName(p));
  auto content = root->readFile(name);
  if (!content) {
    // A missing file is reported by its slashed map name; other read errors pass through
    // unchanged.
    if (isNotFound(content.error())) return fail(mapNotFoundError(path::slashed(name)));
    return fail(std::move(content).error());
  }
  return std::move(*content);
}

void registerSessionBindings(App& app, host::Registry& reg) {
  host::declare(reg, "GetVaultRoot", app, &App::GetVaultRoot);
  host::declare(reg, "SelectVaultDir", app, &App::SelectVaultDir);
  host::declare(reg, "OpenVault", app, &App::OpenVault);
  host::declare(reg, "GetTree", app, &App::GetTree);
  host::declare(reg, "ReadMap", app, &App::ReadMap);
}

}  // namespace tavik::app
