/*
 * Watches folders with inotify and turns the kernel's records into batches of paths and
 * operations. A folder opened with openDirNoLinks is registered through add, and wait then
 * delivers its events until close is called. Two maps, from watch descriptor to folder and from
 * path back to descriptor, are the state that mu_ guards. wait polls and reads without that mutex,
 * so folders can be added or removed while it blocks. The eventfd that close writes is not read
 * back, so it stays readable and no later wait can block.
 */
#include "platform/notifier.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavik::platform {

namespace {

// IN_ONLYDIR makes the kernel refuse a watch on anything but a folder. Each event bit here needs a
// matching branch in opsOf, or wait drops the event.
constexpr uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM |
                           IN_MOVE_SELF | IN_ATTRIB | IN_ONLYDIR;

// Beneath the base folder, and no link anywhere: a folder swapped for a link is never
// followed, whether it is the last element or one on the way.
constexpr unsigned long long kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;

// An empty path is the base folder and is shown as ".", so a failed open of it reads "open .: "
// and the reason.
Error sysErr(int err, std::string_view op, std::string_view path) {
  std::string m;
  m.append(op).append(" ").append(path.empty() ? std::string_view(".") : path).append(": ").append(errnoText(err));
  return Error::sys(err, std::move(m));
}

Result<Fd> openBeneath(int baseFd, std::string_view rel, unsigned long long flags, std::string_view op) {
  // c_str() would end at the NUL, and a shorter path than the one asked for would be opened.
  if (rel.find('\0') != std::string_view::npos) return fail(sysErr(EINVAL, op, rel));
  std::string p = rel.empty() ? std::string(".") : std::string(rel);
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.resolve = kResolve;
  // The bound keeps constant renaming in the tree from holding the caller forever; after 64 tries
  // the last errno is reported.
  for (int attempt = 0; attempt < 64; ++attempt) {
    long r = ::syscall(SYS_openat2, baseFd, p.c_str(), &how, sizeof how);
    if (r >= 0) return Fd(static_cast<int>(r));
    // EAGAIN: a concurrent rename disturbed the kernel's ".." checks; it asks for a retry.
    if (errno != EINTR && errno != EAGAIN) break;
  }
  return fail(sysErr(errno, op, rel));
}

// The two halves of a move map differently: IN_MOVED_FROM gives OpRename on the old path and
// IN_MOVED_TO gives OpCreate on the new one. A mask with none of these bits gives 0, which wait
// does not report.
uint32_t opsOf(uint32_t mask) {
  uint32_t ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= OpCreate;
  if (mask & IN_MODIFY) ops |= OpWrite;
  if (mask & (IN_DELETE | IN_DELETE_SELF)) ops |= OpRemove;
  if (mask & (IN_MOVED_FROM | IN_MOVE_SELF)) ops |= OpRename;
  if (mask & IN_ATTRIB) ops |= OpChmod;
  return ops;
}

// Strictly below: "a/b" is under "a", but "a" itself and "ab" are not, since the character after
// the prefix must be a slash. An empty `dir` is the base folder, which holds every non-empty path.
bool isUnder(const std::string& p, const std::string& dir) {
  if (dir.empty()) return !p.empty();
  return p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/';
}

}  // namespace

Result<Fd> openDirNoLinks(int baseFd, std::string_view rel) {
  return openBeneath(baseFd, rel, O_RDONLY | O_DIRECTORY, "open");
}

Result<struct stat> lstatNoLinks(int baseFd, std::string_view rel) {
  // O_PATH | O_NOFOLLOW with RESOLVE_NO_SYMLINKS hands back a link as the last element
  // itself instead of failing.
  TRY_ASSIGN(Fd f, openBeneath(baseFd, rel, O_PATH | O_NOFOLLOW, "lstat"));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return fail(sysErr(errno, "lstat", rel));
  return st;
}

Result<std::unique_ptr<Notifier>> Notifier::create(int baseFd) {
  int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (in < 0) return fail(Error::sys(errno, "inotify_init1: " + errnoText(errno)));
  // Wrapped before eventfd is tried, so that a failure there does not leak the inotify descriptor.
  Fd inotifyFd(in);
  int ev = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (ev < 0) return fail(Error::sys(errno, "eventfd: " + errnoText(errno)));
  return std::unique_ptr<Notifier>(new Notifier(std::move(inotifyFd), Fd(ev), baseFd));
}

Notifier::Notifier(Fd inotifyFd, Fd wakeFd, int baseFd)
    : inotify_(std::move(inotifyFd)), wake_(std::move(wakeFd)), baseFd_(baseFd) {}

Notifier::~Notifier() = default;

Status Notifier::add(int dirFd, const std::string& path) {
  std::lock_guard lock(mu_);
  if (closed_) return fail(Error::sys(EBADF, "notifier is closed"));
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return fail(sysErr(errno, "fstat", path));
  if (!S_ISDIR(st.st_mode)) return fail(sysErr(ENOTDIR, "watch", path));
  // The magic link resolves to the open folder itself, not to a path looked up anew.
  const std::string magic = "/proc/self/fd/" + std::to_string(dirFd);
  // For a folder that is already watched the kernel returns the existing descriptor, so one folder
  // never has two watches.
  int wd = ::inotify_add_watch(inotify_.get(), magic.c_str(), kMask);
  if (wd < 0) return fail(sysErr(errno, "inotify_add_watch", path));
  const bool known = watches_.count(wd) != 0;
  struct stat target;
  // Confirms that the descriptor still names the folder examined above. On a mismatch only a watch
  // created by this call is taken back; an existing one belongs to an earlier registration.
  if (::stat(magic.c_str(), &target) != 0 || target.st_dev != st.st_dev || target.st_ino != st.st_ino) {
    if (!known) (void)::inotify_rm_watch(inotify_.get(), wd);
    return fail(sysErr(ESTALE, "watch", path));
  }
  if (known) {
    // The same folder under a new name (moved, then registered again).
    Watch& w = watches_[wd];
    auto old = byPath_.find(w.path);
    // The old name is released only if it still maps to this watch. If "a" became "b" and a new
    // folder was since registered as "a", that newer entry must stay.
    if (old != byPath_.end() && old->second == wd && w.path != path) byPath_.erase(old);
    w.path = path;
  } else {
    watches_[wd] = Watch{path, st.st_dev, st.st_ino};
  }
  byPath_[path] = wd;
  return {};
}

// Removes a watch from both maps; the caller holds mu_. An unknown descriptor is ignored, because
// the IN_IGNORED that follows an explicit removal arrives after the entry is gone.
void Notifier::eraseLocked(int wd) {
  auto it = watches_.find(wd);
  if (it == watches_.end()) return;
  auto p = byPath_.find(it->second.path);
  if (p != byPath_.end() && p->second == wd) byPath_.erase(p);
  watches_.erase(it);
}

Status Notifier::remove(const std::string& path) {
  std::lock_guard lock(mu_);
  if (closed_) return fail(Error::sys(EBADF, "notifier is closed"));
  auto it = byPath_.find(path);
  if (it == byPath_.end()) return {};
  // Copied out first, since eraseLocked invalidates the iterator.
  int wd = it->second;
  eraseLocked(wd);
  // EINVAL: the kernel already dropped the watch because the folder went away.
  if (::inotify_rm_watch(inotify_.get(), wd) != 0 && errno != EINVAL)
    return fail(sysErr(errno, "inotify_rm_watch", path));
  return {};
}

std::vector<std::string> Notifier::watched() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(watches_.size());
  for (const auto& [wd, w] : watches_) out.push_back(w.path);
  return out;
}

// Looks up each affected path again and compares device and inode with those stored by add. After
// "a" moves to "b", both "a" and "a/x" fail the check and lose their watches; they must be added
// again under their new names. A folder that is already back in place keeps its watch.
void Notifier::dropMovedLocked(const std::string& path) {
  std::vector<int> gone;
  for (const auto& [wd, w] : watches_) {
    if (w.path != path && !isUnder(w.path, path)) continue;
    auto st = lstatNoLinks(baseFd_, w.path);
    if (!st || !S_ISDIR(st->st_mode) || st->st_dev != w.dev || st->st_ino != w.ino) gone.push_back(wd);
  }
  // Erased in a second pass, as erasing inside the loop above would invalidate its iterator.
  for (int wd : gone) {
    eraseLocked(wd);
    (void)::inotify_rm_watch(inotify_.get(), wd);
  }
}

NotifyBatch Notifier::wait() {
  // Aligned because the records are read in place through an inotify_event pointer.
  alignas(struct inotify_event) char buf[64 * 1024];
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return NotifyBatch{{}, {}, true};
    }
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      NotifyBatch b;
      b.errors.push_back(Error::sys(errno, "poll: " + errnoText(errno)));
      return b;
    }
    // Closing takes precedence over events that are ready at the same moment; those are not
    // delivered.
    if (fds[1].revents) return NotifyBatch{{}, {}, true};
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(inotify_.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      NotifyBatch b;
      b.errors.push_back(Error::sys(errno, "read inotify: " + errnoText(errno)));
      return b;
    }

    NotifyBatch batch;
    std::lock_guard lock(mu_);
    // close may have run between the poll and taking the lock.
    if (closed_) return NotifyBatch{{}, {}, true};
    for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      // `len` counts the NUL padding after the name as well, so it is the right step to the next
      // record, while the name itself ends at the first NUL.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      // An overflow record carries descriptor -1 and would be lost in the lookup below, so it is
      // handled first. Events were dropped by the kernel, so a caller has to rescan to be up to
      // date.
      if (ev->mask & IN_Q_OVERFLOW) {
        batch.errors.push_back(Error::sys(EOVERFLOW, "inotify event queue overflowed"));
        continue;
      }
      if (ev->mask & IN_IGNORED) {  // the watch is gone (folder removed, or removed by us)
        eraseLocked(ev->wd);
        continue;
      }
      auto w = watches_.find(ev->wd);
      // Events queued before a watch was dropped can still arrive; without an entry they have no
      // path.
      if (w == watches_.end()) continue;
      // A copy, because dropMovedLocked may erase the entry that `w` points to.
      const std::string watchPath = w->second.path;
      std::string p = watchPath;
      // With a name the event concerns an entry: watch "notes" and name "a.md" give "notes/a.md",
      // and watch "" gives "a.md". Without one it concerns the watched folder itself.
      if (ev->len > 0) {
        std::string_view name(ev->name, ::strnlen(ev->name, ev->len));
        p = p.empty() ? std::string(name) : p + "/" + std::string(name);
      }
      uint32_t ops = opsOf(ev->mask);
      if (ops) batch.events.push_back(NotifyEvent{p, ops});
      // A watched folder that moved keeps its watch only while its path still names it.
      if (ev->mask & IN_MOVE_SELF) dropMovedLocked(watchPath);
    }
    // A read that held only ignored records goes back to polling, so an open notifier never
    // returns an empty batch.
    if (!batch.events.empty() || !batch.errors.empty()) return batch;
  }
}

Status Notifier::close() {
  std::lock_guard lock(mu_);
  if (closed_) return {};
  closed_ = true;
  uint64_t one = 1;
  // EAGAIN means the counter is full, so the eventfd is already readable and the wakeup is
  // assured.
  if (::write(wake_.get(), &one, sizeof one) < 0 && errno != EAGAIN) {
    return fail(Error::sys(errno, "wake notifier: " + errnoText(errno)));
  }
  return {};
}

bool Notifier::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace tavik::platform
