#include "vault/root.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "core/file_io.hpp"
#include "core/path.hpp"

namespace tavik::vault {

mode_t DirEntry::kind() const {
  switch (type) {
    case DT_DIR: return S_IFDIR;
    case DT_REG: return S_IFREG;
    case DT_LNK: return S_IFLNK;
    case DT_FIFO: return S_IFIFO;
    case DT_SOCK: return S_IFSOCK;
    case DT_CHR: return S_IFCHR;
    case DT_BLK: return S_IFBLK;
    default: return 0;
  }
}

bool isBrokenLink(const Error& e) {
  return e.hasErrno(ENOENT) || e.hasErrno(ENOTDIR) || e.hasErrno(ELOOP) || e.hasErrno(EXDEV);
}
namespace {

// RESOLVE_BENEATH refuses absolute paths, ".." above the start and links leading out;
// magic links (/proc/self/fd/N) could otherwise hand out any open file.
constexpr unsigned long long kResolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// A NUL byte would cut the C string short, so the call would act on another name.
std::string shown(std::string_view name) {
  std::string s;
  for (char c : name) {
    if (c == '\0') {
      s += "\\x00";
    } else {
      s += c;
    }
  }
  return s;
}

Error sysErr(int err, std::string_view op, std::string_view name) {
  std::string m;
  m.append(op).append(" ").append(shown(name)).append(": ").append(errnoText(err));
  return Error::sys(err, std::move(m));
}

Error sysErr2(int err, std::string_view op, std::string_view a, std::string_view b) {
  std::string m;
  m.append(op).append(" ").append(shown(a)).append(" ").append(shown(b)).append(": ").append(errnoText(err));
  return Error::sys(err, std::move(m));
}

// A failed confined resolution: EXDEV is how openat2 reports an escape.
Error resolveErr(int err, std::string_view op, std::string_view name) {
  if (err == EXDEV) {
    std::string m;
    m.append(op).append(" ").append(shown(name)).append(": path escapes from parent");
    return Error::sys(err, std::move(m));
  }
  return sysErr(err, op, name);
}

Status checkName(std::string_view op, std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    std::string m;
    m.append(op).append(" ").append(shown(name)).append(": name contains a NUL byte");
    return fail(Error::sys(EINVAL, std::move(m)));
  }
  return {};
}

// openat2 confined to `dirFd`. EAGAIN means a concurrent rename disturbed the ".."
// checks; trying again is what the kernel asks for.
int openBeneath(int dirFd, const std::string& p, unsigned long long flags, unsigned long long mode = 0) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = mode;
  how.resolve = kResolve;
  for (int attempt = 0; attempt < 64; ++attempt) {
    long r = ::syscall(SYS_openat2, dirFd, p.c_str(), &how, sizeof how);
    if (r >= 0) return static_cast<int>(r);
    if (errno != EINTR && errno != EAGAIN) return -1;
  }
  return -1;
}

struct Split {
  std::string parent;
  std::string last;
};

Split splitLast(std::string_view name) {
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  auto i = name.rfind('/');
  if (i == std::string_view::npos) return {".", std::string(name)};
  return {i == 0 ? std::string("/") : std::string(name.substr(0, i)), std::string(name.substr(i + 1))};
}

bool badLast(std::string_view last) { return last.empty() || last == "." || last == ".."; }

struct Parent {
  Fd fd;
  std::string last;
};

// The parent folder of `name`, resolved confined, and the last element that the
// caller acts on with an *at call that does not follow it.
Result<Parent> openParent(int rootFd, std::string_view op, std::string_view name) {
  TRY_STATUS(checkName(op, name));
  Split s = splitLast(name);
  if (badLast(s.last)) {
    std::string m;
    m.append(op).append(" ").append(shown(name)).append(": invalid path");
    return fail(Error::sys(EINVAL, std::move(m)));
  }
  int fd = openBeneath(rootFd, s.parent, O_PATH | O_DIRECTORY);
  if (fd < 0) return fail(resolveErr(errno, op, name));
  return Parent{Fd(fd), std::move(s.last)};
}

// Names in an open folder (a dup'd descriptor is handed to the DIR stream so `dirFd`
// stays usable for *at calls).
Result<std::vector<DirEntry>> listFd(int dirFd, std::string_view shownName) {
  int dupFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (dupFd < 0) return fail(sysErr(errno, "readdir", shownName));
  DIR* d = ::fdopendir(dupFd);
  if (!d) {
    int e = errno;
    ::close(dupFd);
    return fail(sysErr(e, "readdir", shownName));
  }
  // A descriptor duplicated from one already read shares its offset.
  ::rewinddir(d);
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (!ent) break;
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    out.push_back(DirEntry{std::string(n), ent->d_type});
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return fail(sysErr(e, "readdir", shownName));
  return out;
}

void keepFirst(std::optional<Error>& first, Error e) {
  if (!first) first = std::move(e);
}

// Removes `last` inside the already-open folder `dirFd` and everything below it.
// Folders are entered through descriptors opened with O_NOFOLLOW, never by path, so a
// folder replaced by a link meanwhile cannot lead the removal anywhere else: the link
// itself is what gets removed.
void removeTree(int dirFd, const std::string& last, const std::string& shownPath, std::optional<Error>& first) {
  struct stat st;
  if (::fstatat(dirFd, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) keepFirst(first, sysErr(errno, "remove", shownPath));
    return;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dirFd, last.c_str(), 0) == 0 || errno == ENOENT) return;
    if (errno != EISDIR) {
      keepFirst(first, sysErr(errno, "remove", shownPath));
      return;
    }
    // It became a folder since the look-up: treat it as one.
  }
  int sub = ::openat(dirFd, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    int e = errno;
    if (e == ENOENT) return;
    if (e == ENOTDIR || e == ELOOP) {
      // Swapped for a file or a link since the look-up: remove that entry itself.
      if (::unlinkat(dirFd, last.c_str(), 0) == 0 || errno == ENOENT) return;
      e = errno;
    }
    keepFirst(first, sysErr(e, "remove", shownPath));
    return;
  }
  Fd subFd(sub);
  auto entries = listFd(subFd.get(), shownPath);
  if (!entries) {
    keepFirst(first, entries.error());
    return;
  }
  for (const auto& ent : *entries) removeTree(subFd.get(), ent.name, shownPath + "/" + ent.name, first);
  subFd.reset();
  if (::unlinkat(dirFd, last.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    keepFirst(first, sysErr(errno, "remove", shownPath));
  }
}

std::unexpected<Error> closedErr() { return fail(Error::sys(EBADF, "root is closed")); }

}  // namespace

Result<std::unique_ptr<Root>> Root::open(std::string_view p) {
  if (p.empty()) return fail("vault root is empty");
  TRY_STATUS(checkName("open", p));
  std::string s(p);
  int fd = ::open(s.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysErr(errno, "open", p));
  return std::unique_ptr<Root>(new Root(Fd(fd), std::move(s)));
}

Root::~Root() = default;

Result<Fd> Root::openFile(std::string_view name, int flags, mode_t mode) const {
  if (!isOpen()) return closedErr();
  if (flags & O_CREAT) {
    TRY_ASSIGN(Parent p, openParent(fd(), "open", name));
    int f;
    do {
      f = ::openat(p.fd.get(), p.last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (f < 0 && errno == EINTR);
    if (f < 0) return fail(sysErr(errno, "open", name));
    return Fd(f);
  }
  TRY_STATUS(checkName("open", name));
  // Opening a FIFO for reading blocks until a writer comes; O_NONBLOCK keeps the open
  // itself from hanging, and is taken off again unless the caller asked for it.
  const bool reading = (flags & O_ACCMODE) == O_RDONLY && !(flags & O_PATH);
  const int extra = reading ? O_NONBLOCK : 0;
  int f = openBeneath(fd(), std::string(name), static_cast<unsigned>(flags | extra));
  if (f < 0) return fail(resolveErr(errno, "open", name));
  Fd out(f);
  if (extra && !(flags & O_NONBLOCK)) {
    int fl = ::fcntl(f, F_GETFL);
    if (fl < 0 || ::fcntl(f, F_SETFL, fl & ~O_NONBLOCK) < 0) return fail(sysErr(errno, "open", name));
  }
  return out;
}

Result<std::string> Root::readFile(std::string_view name) const {
  TRY_ASSIGN(Fd f, openFile(name, O_RDONLY | O_NONBLOCK));
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return fail(sysErr(errno, "read", name));
  if (!S_ISREG(st.st_mode)) return fail(Error("read " + shown(name) + ": not a regular file"));
  auto out = readAll(f.get(), std::numeric_limits<size_t>::max(), static_cast<size_t>(std::max<off_t>(st.st_size, 0)));
  if (!out) return fail(sysErr(out.error(), "read", name));
  return std::move(*out);
}

Result<struct stat> Root::stat(std::string_view name) const {
  if (!isOpen()) return closedErr();
  TRY_STATUS(checkName("stat", name));
  int f = openBeneath(fd(), std::string(name), O_PATH);
  if (f < 0) return fail(resolveErr(errno, "stat", name));
  Fd owned(f);
  struct stat st;
  if (::fstat(f, &st) != 0) return fail(sysErr(errno, "stat", name));
  return st;
}

Result<struct stat> Root::lstat(std::string_view name) const {
  if (!isOpen()) return closedErr();
  TRY_STATUS(checkName("lstat", name));
  Split s = splitLast(name);
  struct stat st;
  if (badLast(s.last)) {
    // "." and ".." are never links; resolve them confined like any look-up.
    int f = openBeneath(fd(), std::string(name), O_PATH | O_NOFOLLOW);
    if (f < 0) return fail(resolveErr(errno, "lstat", name));
    Fd owned(f);
    if (::fstat(f, &st) != 0) return fail(sysErr(errno, "lstat", name));
    return st;
  }
  TRY_ASSIGN(Parent p, openParent(fd(), "lstat", name));
  if (::fstatat(p.fd.get(), p.last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(sysErr(errno, "lstat", name));
  }
  return st;
}

Result<std::vector<DirEntry>> Root::readDir(std::string_view name) const {
  if (!isOpen()) return closedErr();
  TRY_STATUS(checkName("open", name));
  int f = openBeneath(fd(), std::string(name), O_RDONLY | O_DIRECTORY);
  if (f < 0) return fail(resolveErr(errno, "open", name));
  Fd owned(f);
  return listFd(f, name);
}

Status Root::mkdir(std::string_view name, mode_t mode) const {
  if (!isOpen()) return closedErr();
  TRY_ASSIGN(Parent p, openParent(fd(), "mkdir", name));
  if (::mkdirat(p.fd.get(), p.last.c_str(), mode) != 0) return fail(sysErr(errno, "mkdir", name));
  return {};
}

Status Root::mkdirAll(std::string_view name, mode_t mode) const {
  if (!isOpen()) return closedErr();
  TRY_STATUS(checkName("mkdir", name));
  // Rooted paths are never beneath the handle (the kernel would say the same for any
  // element, but "/" alone has none to look up).
  if (!name.empty() && name.front() == '/') return fail(resolveErr(EXDEV, "mkdir", name));
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  // Each prefix is looked up (following links, confined) and created when missing, so
  // a link to a folder inside the vault is used and a link leading out fails.
  size_t pos = 0;
  while (pos <= name.size()) {
    size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    std::string_view elem = name.substr(pos, end - pos);
    pos = end + 1;
    if (elem.empty() || elem == ".") continue;
    std::string prefix(name.substr(0, end));
    auto st = stat(prefix);
    if (st) {
      if (!S_ISDIR(st->st_mode)) return fail(sysErr(ENOTDIR, "mkdir", prefix));
      continue;
    }
    if (!isNotFound(st.error())) return fail(st.error());
    auto made = mkdir(prefix, mode);
    if (!made) {
      // Someone else may have created it meanwhile; only a folder will do.
      if (!isExist(made.error())) return made;
      auto again = stat(prefix);
      if (!again) return fail(again.error());
      if (!S_ISDIR(again->st_mode)) return fail(sysErr(ENOTDIR, "mkdir", prefix));
    }
  }
  return {};
}

Status Root::remove(std::string_view name) const {
  if (!isOpen()) return closedErr();
  TRY_ASSIGN(Parent p, openParent(fd(), "remove", name));
  if (::unlinkat(p.fd.get(), p.last.c_str(), 0) == 0) return {};
  int e1 = errno;
  if (e1 != EISDIR && e1 != EPERM) return fail(sysErr(e1, "remove", name));
  if (::unlinkat(p.fd.get(), p.last.c_str(), AT_REMOVEDIR) == 0) return {};
  int e2 = errno;
  // Not a folder after all: the first error is the one that explains the failure.
  return fail(sysErr(e2 == ENOTDIR ? e1 : e2, "remove", name));
}

Status Root::removeAll(std::string_view name) const {
  if (!isOpen()) return closedErr();
  auto p = openParent(fd(), "remove", name);
  if (!p) {
    if (isNotFound(p.error())) return {};
    return fail(p.error());
  }
  std::optional<Error> first;
  removeTree(p->fd.get(), p->last, std::string(name), first);
  if (first) return fail(std::move(*first));
  return {};
}

Status Root::rename(std::string_view from, std::string_view to) const {
  if (!isOpen()) return closedErr();
  TRY_ASSIGN(Parent a, openParent(fd(), "rename", from));
  TRY_ASSIGN(Parent b, openParent(fd(), "rename", to));
  if (::renameat(a.fd.get(), a.last.c_str(), b.fd.get(), b.last.c_str()) != 0) {
    return fail(sysErr2(errno, "rename", from, to));
  }
  return {};
}

Status Root::renameNoReplace(std::string_view from, std::string_view to) const {
  if (!isOpen()) return closedErr();
  TRY_ASSIGN(Parent a, openParent(fd(), "rename", from));
  TRY_ASSIGN(Parent b, openParent(fd(), "rename", to));
  if (::renameat2(a.fd.get(), a.last.c_str(), b.fd.get(), b.last.c_str(), RENAME_NOREPLACE) != 0) {
    return fail(sysErr2(errno, "rename", from, to));
  }
  return {};
}

Status Root::link(std::string_view existing, std::string_view newName) const {
  if (!isOpen()) return closedErr();
  TRY_ASSIGN(Parent a, openParent(fd(), "link", existing));
  TRY_ASSIGN(Parent b, openParent(fd(), "link", newName));
  // Flags 0: a link as `existing` is linked itself, its target is never followed.
  if (::linkat(a.fd.get(), a.last.c_str(), b.fd.get(), b.last.c_str(), 0) != 0) {
    return fail(sysErr2(errno, "link", existing, newName));
  }
  return {};
}

Result<std::unique_ptr<Root>> Root::openRoot(std::string_view name) const {
  if (!isOpen()) return closedErr();
  TRY_STATUS(checkName("open", name));
  int f = openBeneath(fd(), std::string(name), O_PATH | O_DIRECTORY);
  if (f < 0) return fail(resolveErr(errno, "open", name));
  const std::string sub = path::clean(name);
  std::string joined = sub == "." ? name_ : path::join(name_, sub);
  return std::unique_ptr<Root>(new Root(Fd(f), std::move(joined)));
}

Status Root::close() {
  if (!fd_.valid()) return {};
  if (fd_.close() != 0) return fail(sysErr(errno, "close", name_));
  return {};
}

}  // namespace tavik::vault
