#include "watcher/watcher.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/log.hpp"
#include "core/path.hpp"
#include "vault/paths.hpp"

namespace tavik::watcher {

namespace {

constexpr const char* kTree = "tree";
constexpr const char* kChanged = "changed";

std::string joinRel(const std::string& dir, std::string_view name) {
  return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

// Sub-folder names of an open folder (links and hidden names left out).
Result<std::vector<std::string>> subFolders(int dirFd, const std::string& rel) {
  int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return fail(Error::sys(errno, "readdir " + rel + ": " + errnoText(errno)));
  DIR* d = ::fdopendir(dupFd);
  if (!d) {
    int e = errno;
    ::close(dupFd);
    return fail(Error::sys(e, "readdir " + rel + ": " + errnoText(e)));
  }
  std::vector<std::string> out;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) break;
    std::string_view n = ent->d_name;
    if (n.empty() || n.front() == '.') continue;  // ".", "..", ".tavik" and every hidden folder
    bool dir = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      dir = ::fstatat(dirFd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (dir) out.emplace_back(n);
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return fail(Error::sys(e, "readdir " + rel + ": " + errnoText(e)));
  return out;
}

Error identityError(const std::string& rel) {
  return Error::wrap(directoryIdentityChanged().message() + ": " + (rel.empty() ? std::string(".") : rel),
                     directoryIdentityChanged());
}

}  // namespace

const Error& directoryIdentityChanged() {
  static const Error e("directory identity changed");
  return e;
}

bool isIgnoredPath(std::string_view rel) {
  // Judged on the vault-relative path, so a vault that itself lives below a folder
  // named ".tavik..." (or any hidden folder) is still watched.
  for (std::string_view elem : path::split(rel)) {
    if (elem.front() == '.') return true;  // ".tavik" and every other hidden name
  }
  return false;
}

Result<std::unique_ptr<Watcher>> Watcher::Start(const std::string& root, Emit emit) {
  TRY_ASSIGN(vault::RootPtr handle, vault::Root::open(root));
  TRY_ASSIGN(auto fsw, platform::Notifier::create(handle->fd()));
  std::unique_ptr<Watcher> w(new Watcher());
  w->root_ = std::move(handle);
  w->fsw_ = std::move(fsw);
  w->emit_ = std::move(emit);
  TRY_STATUS(w->addDirsUnder("", -1, {}));
  if (w->fsw_->closed()) return fail(identityError(""));
  w->loopThread_ = std::thread([p = w.get()] { p->loop(); });
  w->timerThread_ = std::thread([p = w.get()] { p->timerLoop(); });
  return w;
}

Watcher::~Watcher() { (void)Close(); }

bool Watcher::sameDirectory(const std::string& rel, const struct stat& st) const {
  auto now = platform::lstatNoLinks(root_->fd(), rel);
  return now && S_ISDIR(now->st_mode) && now->st_dev == st.st_dev && now->st_ino == st.st_ino;
}

Status Watcher::removeChangedWatch(const std::string& rel, Error cause) {
  std::vector<Error> errs{std::move(cause)};
  auto removed = fsw_->remove(rel);
  if (!removed) {
    // A watch that cannot be removed may be on the wrong folder: watch nothing at all.
    errs.push_back(removed.error());
    auto closed = fsw_->close();
    if (!closed) errs.push_back(closed.error());
  }
  return fail(*join(std::move(errs)));
}

// Registers `rel` and every non-hidden folder below it. Sub-folders are opened through
// their parent's descriptor without following links, then their path is checked to
// still name the opened folder (no link anywhere on it), before and after the watch is
// added; a folder that changed identity takes its parent's registration with it.
Status Watcher::addDirsUnder(const std::string& rel, int parentFd, std::string_view name) {
  Fd dir;
  if (parentFd < 0) {
    TRY_ASSIGN(dir, platform::openDirNoLinks(root_->fd(), rel));
  } else {
    std::string n(name);
    int f = ::openat(parentFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (f < 0) return fail(Error::sys(errno, "open " + rel + ": " + errnoText(errno)));
    dir = Fd(f);
  }
  struct stat st;
  if (::fstat(dir.get(), &st) != 0) return fail(Error::sys(errno, "fstat " + rel + ": " + errnoText(errno)));
  if (!sameDirectory(rel, st)) return fail(identityError(rel));

  TRY_ASSIGN(auto subs, subFolders(dir.get(), rel));
  TRY_STATUS(fsw_->add(dir.get(), rel));
  if (!sameDirectory(rel, st)) return removeChangedWatch(rel, identityError(rel));

  for (const auto& sub : subs) {
    auto added = addDirsUnder(joinRel(rel, sub), dir.get(), sub);
    if (!added && added.error().is(directoryIdentityChanged())) return removeChangedWatch(rel, added.error());
    if (fsw_->closed()) return fail(identityError(rel));
    // Any other failure leaves that one sub-folder unwatched.
  }
  if (!sameDirectory(rel, st)) return removeChangedWatch(rel, identityError(rel));
  return {};
}

void Watcher::loop() {
  for (;;) {
    platform::NotifyBatch batch = fsw_->wait();
    if (batch.closed) return;
    for (const auto& ev : batch.events) handle(ev);
    // Notifier errors (a queue overflow) reach no one; the next change is seen again.
  }
}

void Watcher::handle(const platform::NotifyEvent& ev) {
  if (isIgnoredPath(ev.path)) return;
  if (ev.ops & platform::OpCreate) {
    auto st = platform::lstatNoLinks(root_->fd(), ev.path);
    if (st && S_ISDIR(st->st_mode)) {
      // A new (or moved-in) folder: watch it and what it already holds.
      (void)addDirsUnder(ev.path, -1, {});
      queue(kTree, "");
      return;
    }
  }
  if (ev.path.empty() || !vault::isMapExt(ev.path)) return;
  if (ev.ops & (platform::OpCreate | platform::OpRemove | platform::OpRename)) {
    queue(kChanged, ev.path);
    queue(kTree, "");
  } else if (ev.ops & platform::OpWrite) {
    queue(kChanged, ev.path);
  }
  // Attribute changes alone say nothing the page shows.
}

void Watcher::queue(const char* kind, const std::string& path) {
  std::lock_guard lock(mu_);
  if (closed_) return;
  pending_[std::string(kind) + "|" + path] = kind;
  deadline_ = std::chrono::steady_clock::now() + kDebounce;
  cv_.notify_one();
}

void Watcher::timerLoop() {
  std::unique_lock lock(mu_);
  while (!closed_) {
    if (!deadline_) {
      cv_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < *deadline_) {
      cv_.wait_until(lock, *deadline_);  // a new event moves the deadline and wakes us
      continue;
    }
    deadline_.reset();
    std::map<std::string, std::string> batch;
    batch.swap(pending_);
    lock.unlock();
    for (const auto& [key, kind] : batch) {
      try {
        if (kind == kTree) {
          emit_(TreeChangedEvent, {});
        } else {
          emit_(FileChangedEvent, {key.substr(kind.size() + 1)});
        }
      } catch (const std::exception& e) {
        logLine(std::string("watcher: event delivery failed: ") + e.what());
      } catch (...) {
        logLine("watcher: event delivery failed");
      }
    }
    lock.lock();
  }
}

Status Watcher::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    deadline_.reset();
    cv_.notify_all();
  }
  Status st;
  if (fsw_) st = fsw_->close();
  for (std::thread* t : {&loopThread_, &timerThread_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();  // only the destructor of a watcher released from its own thread
    } else {
      t->join();
    }
  }
  return st;
}

std::vector<std::string> Watcher::watchedFolders() const { return fsw_ ? fsw_->watched() : std::vector<std::string>{}; }

}  // namespace tavik::watcher
