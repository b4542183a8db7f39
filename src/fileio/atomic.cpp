/*
 * Writes files so that the target name appears only through a final publishing step. The replacing
 * writers create a temporary file beside the target, copy the old permission bits to it, write,
 * flush and close it, and rename it over the target with retries. The creating writer stages its
 * file the same way but publishes it with a hard link, or by exclusive creation where links are
 * unsupported. Failures after the temporary file exists also try to remove it. The only shared
 * state is the set of test hooks, guarded by a mutex.
 */
#include "fileio/atomic.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/fd.hpp"
#include "core/file_io.hpp"
#include "core/path.hpp"
#include "core/random.hpp"
#include "fileio/names.hpp"

namespace tavik::fileio {
namespace {

constexpr std::string_view kTempPrefix = ".tavik-tmp-";
// Through a handle a name clash draws a new name, at most this many tries in all.
constexpr int kRootCreateAttempts = 3;
// Decimal names are shorter, so the plain-path writer allows more draws.
constexpr int kPathCreateAttempts = 100;
constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirMode = 0755;

// Guards installedHooks, which is swapped by ScopedHooks and read through currentHooks.
std::mutex hooksMu;
testing::Hooks installedHooks;

// Returns a copy, so the lock is released before a hook runs. A hook can therefore call back into
// this code without deadlocking on the non-recursive mutex.
testing::Hooks currentHooks() {
  std::lock_guard lock(hooksMu);
  return installedHooks;
}

Error sysErr(int err, std::string_view op, std::string_view name) {
  std::string m;
  m.append(op).append(" ").append(name).append(": ").append(errnoText(err));
  return Error::sys(err, std::move(m));
}

Error sysErr2(int err, std::string_view op, std::string_view a, std::string_view b) {
  std::string m;
  m.append(op).append(" ").append(a).append(" ").append(b).append(": ").append(errnoText(err));
  return Error::sys(err, std::move(m));
}

Result<std::string> tempRootName() {
  auto r = random::base32(26);  // 130 bits
  if (!r) return fail(Error::wrapPrefix("create temporary file", r.error()));
  return std::string(kTempPrefix) + *r;
}

// Packs eight random bytes, first byte highest, into one number of at most 20 digits; bytes ending
// in 1, 2 after six zeros give 258.
Result<std::string> tempDecimalName() {
  auto b = random::bytes(8);
  if (!b) return fail(Error::wrapPrefix("create temporary file", b.error()));
  uint64_t v = 0;
  for (uint8_t c : *b) v = (v << 8) | c;
  return std::string(kTempPrefix) + std::to_string(v);
}

struct Created {
  std::string name;
  Fd fd;
};

// Creates a new temporary file in `dir`, write-only and exclusive, 0600.
Result<Created> createTempIn(const vault::Root& dir) {
  // Holds the last name clash. The loop leaves without returning only after a clash, so the value
  // is set when it is dereferenced below.
  std::optional<Error> clash;
  for (int i = 0; i < kRootCreateAttempts; ++i) {
    TRY_ASSIGN(std::string n, tempRootName());
    auto f = dir.openFile(n, O_WRONLY | O_CREAT | O_EXCL, kFileMode);
    if (f) return Created{std::move(n), std::move(*f)};
    if (!isExist(f.error())) return fail(f.error());
    clash = f.error();
  }
  return fail(std::move(*clash));
}

// The two errors stay separate because callers differ: staging joins both, while the replacing
// writers report the write error first.
struct Written {
  std::optional<Error> write;  // writing or flushing
  std::optional<Error> close;
  bool ok() const { return !write && !close; }
};

// Writes all of `data`, flushes it to the disk and closes `f` (always).
Written writeSyncClose(Fd& f, std::string_view data, std::string_view name) {
  Written w;
  if (auto written = writeAll(f.get(), data); !written) w.write = sysErr(written.error(), "write", name);
  // The flush must come before publishing, or a power cut could leave the new name pointing at
  // content that never reached the disk. It is skipped after a failed write, but the close below
  // still runs.
  if (!w.write && ::fsync(f.get()) != 0) w.write = sysErr(errno, "sync", name);
  if (f.close() != 0) w.close = sysErr(errno, "close", name);
  return w;
}

Status renameIn(const vault::Root& dir, std::string_view from, std::string_view to) {
  auto h = currentHooks();
  if (h.renameAt) return h.renameAt(dir, from, to);
  return dir.rename(from, to);
}

Status linkIn(const vault::Root& dir, std::string_view existing, std::string_view newName) {
  auto h = currentHooks();
  if (h.linkAt) return h.linkAt(dir, existing, newName);
  return dir.link(existing, newName);
}

Status renamePath(const std::string& from, const std::string& to) {
  auto h = currentHooks();
  if (h.renamePath) return h.renamePath(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(sysErr2(errno, "rename", from, to));
  return {};
}

bool linkIsUnsupported(const Error& e) {
  auto h = currentHooks();
  return h.linkUnsupported ? h.linkUnsupported(e) : linkUnsupported(e);
}

}  // namespace

// Splits a cleaned name into an open folder handle and a bare file name: "a/b.txt" opens "a" and
// returns "b.txt". Later steps use that one handle, so the temporary file and the target share a
// folder. A name at the top gives ".", which needs no creating.
Result<PublishParent> openPublishParent(const vault::Root* root, std::string_view name) {
  if (!root) return fail("root is not open");
  TRY_ASSIGN(std::string clean, cleanRootName(name));
  const std::string dir = path::dir(clean);
  if (dir != ".") TRY_STATUS(root->mkdirAll(dir, kDirMode));
  TRY_ASSIGN(vault::RootPtr handle, root->openRoot(dir));
  return PublishParent{std::move(handle), path::base(clean)};
}

// On success the caller owns the named file and must publish or remove it. On failure a removal
// error is added to the write and close errors rather than hiding them.
Result<std::string> stageTemporaryFile(const vault::Root& dir, std::string_view data) {
  TRY_ASSIGN(Created tmp, createTempIn(dir));
  Written w = writeSyncClose(tmp.fd, data, tmp.name);
  if (w.ok()) return std::move(tmp.name);
  std::vector<Error> errs;
  if (w.write) errs.push_back(*w.write);
  if (w.close) errs.push_back(*w.close);
  if (auto rm = dir.remove(tmp.name); !rm) errs.push_back(rm.error());
  return fail(*join(std::move(errs)));
}

// O_EXCL takes over from the hard link the promise not to replace an existing target. Once
// creation succeeds the file is ours, so a failed write may remove it.
Status writeExclusive(const vault::Root& dir, std::string_view target, std::string_view data) {
  // A failed creation made nothing, so there is nothing to remove (and an existing
  // target must never be touched).
  TRY_ASSIGN(Fd f, dir.openFile(target, O_WRONLY | O_CREAT | O_EXCL, kFileMode));
  Written w = writeSyncClose(f, data, target);
  if (w.ok()) return {};
  std::vector<Error> errs;
  if (w.write) errs.push_back(*w.write);
  if (w.close) errs.push_back(*w.close);
  if (auto rm = dir.remove(target); !rm) errs.push_back(rm.error());
  return fail(*join(std::move(errs)));
}

// Takes over `temp`: success and failure paths alike try to remove it, so the caller has nothing
// to clean up. `data` is needed again only for the fallback, which writes the target directly
// instead of linking it.
Status publishTemporaryFile(const vault::Root& dir, const std::string& temp, const std::string& target,
                            std::string_view data) {
  // A hard link never replaces an existing file, so an existing target fails here.
  auto linked = linkIn(dir, temp, target);
  // Only errors that mean links are unsupported lead to the fallback; others, such as an existing
  // target, are returned.
  if (!linked && linkIsUnsupported(linked.error())) {
    auto wrote = writeExclusive(dir, target, data);
    if (!wrote) {
      std::vector<Error> errs{wrote.error()};
      if (auto rm = dir.remove(temp); !rm) errs.push_back(rm.error());
      return fail(*join(std::move(errs)));
    }
  } else if (!linked) {
    std::vector<Error> errs{linked.error()};
    if (auto rm = dir.remove(temp); !rm) errs.push_back(rm.error());
    return fail(*join(std::move(errs)));
  }
  // The target is complete either way; a temporary file left behind is hidden and
  // harmless, so its removal cannot fail the write.
  (void)dir.remove(temp);
  return {};
}

// Makes at most four calls, with waits totalling 350 ms, and returns the last result. An error
// that is not retryable ends the loop at once. The hooks are read once, so one set applies to all
// attempts.
Status retryRename(const std::function<Status()>& rename) {
  auto h = currentHooks();
  auto wait = std::chrono::milliseconds(50);
  Status r = rename();
  for (int retries = 0; !r && retries < 3; ++retries) {
    bool again = h.renameRetryable ? h.renameRetryable(r.error()) : platformRenameRetryable(r.error());
    if (!again) break;
    if (h.sleep) {
      h.sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
    r = rename();
    wait *= 2;
  }
  return r;
}

bool platformRenameRetryable(const Error& e) { return e.hasErrno(EBUSY) || e.hasErrno(ETXTBSY); }

// link reports EPERM on Linux when the file system has no hard links. ENOTSUP and EOPNOTSUPP are
// the same number there but may differ on other systems.
bool linkUnsupported(const Error& e) {
  return e.hasErrno(EPERM) || e.hasErrno(EOPNOTSUPP) || e.hasErrno(ENOTSUP) || e.hasErrno(EXDEV);
}

Status WriteFileAtomicRoot(const vault::Root* root, std::string_view name, std::string_view data) {
  TRY_ASSIGN(PublishParent pp, openPublishParent(root, name));
  const vault::Root& dir = *pp.dir;

  // A replaced file keeps its permission bits (a shared 0644 map stays readable).
  std::optional<mode_t> keepMode;
  // lstat does not follow a symbolic link, so a link or a missing target leaves keepMode empty and
  // the new file stays 0600. The mask drops the file type bits.
  if (auto st = dir.lstat(pp.target); st && S_ISREG(st->st_mode)) keepMode = st->st_mode & 07777;

  // The mode is set on the open descriptor, which stays writable even when the kept bits are
  // read-only, such as 0444. Doing it before the rename means the target never appears with the
  // wrong bits.
  TRY_ASSIGN(Created tmp, createTempIn(dir));
  if (keepMode) {
    // Best effort: a file system that cannot hold the bits (FAT) must not stop a save.
    (void)::fchmod(tmp.fd.get(), *keepMode);
  }
  Written w = writeSyncClose(tmp.fd, data, tmp.name);
  if (!w.ok()) {
    (void)dir.remove(tmp.name);
    return fail(w.write ? *w.write : *w.close);
  }
  // Until this succeeds the old target is untouched, so giving up only requires removing the
  // temporary file.
  auto renamed = retryRename([&] { return renameIn(dir, tmp.name, pp.target); });
  if (!renamed) {
    (void)dir.remove(tmp.name);
    return renamed;
  }
  return {};
}

// No cleanup is needed here: staging removes its file when it fails, and publishing handles it
// afterwards.
Status WriteFileAtomicNewRoot(const vault::Root* root, std::string_view name, std::string_view data) {
  TRY_ASSIGN(PublishParent pp, openPublishParent(root, name));
  TRY_ASSIGN(std::string temp, stageTemporaryFile(*pp.dir, data));
  return publishTemporaryFile(*pp.dir, temp, pp.target, data);
}

Status WriteFileAtomic(std::string_view pathIn, std::string_view data) {
  // A NUL byte would cut the path short in the C calls below, so a different file would be
  // written.
  if (pathIn.empty() || pathIn.find('\0') != std::string_view::npos) return fail("invalid file path");
  const std::string target(pathIn);
  const std::string dir = path::dir(target);
  TRY_STATUS(mkdirAll(dir, kDirMode));

  std::string temp;
  Fd f;
  // Only a name clash draws again, and a clash on the last try returns the error, so `f` is valid
  // after the loop.
  for (int i = 0; i < kPathCreateAttempts && !f.valid(); ++i) {
    TRY_ASSIGN(std::string n, tempDecimalName());
    // The temporary file goes in the target's folder because rename cannot cross file systems.
    temp = path::join(dir, n);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      f = Fd(fd);
    } else if (errno != EEXIST || i + 1 == kPathCreateAttempts) {
      return fail(sysErr(errno, "open", temp));
    }
  }

  struct stat st;
  // As in the handle version, only a regular file passes on its bits. A symbolic link at the
  // target is itself replaced by the rename, not followed.
  if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(f.get(), st.st_mode & 07777);

  Written w = writeSyncClose(f, data, temp);
  if (!w.ok()) {
    ::unlink(temp.c_str());
    return fail(w.write ? *w.write : *w.close);
  }
  auto renamed = retryRename([&] { return renamePath(temp, target); });
  if (!renamed) {
    ::unlink(temp.c_str());
    return renamed;
  }
  return {};
}

Status SyncDirRoot(const vault::Root* root, std::string_view name) {
  if (!root) return fail("root is not open");
  TRY_ASSIGN(std::string clean, cleanRootName(name));
  // A folder can only be opened for reading, which is enough for fsync. O_DIRECTORY makes the open
  // fail when the name is something else.
  TRY_ASSIGN(Fd f, root->openFile(clean, O_RDONLY | O_DIRECTORY));
  // Some file systems refuse to flush a folder; that does not make the call fail.
  (void)::fsync(f.get());
  if (f.close() != 0) return fail(sysErr(errno, "close", clean));
  return {};
}

namespace testing {

// Replaces the whole set, so members left empty return to the real operations even inside another
// scope. Nested scopes must end in reverse order for the right set to be restored.
ScopedHooks::ScopedHooks(Hooks hooks) {
  std::lock_guard lock(hooksMu);
  saved_ = std::exchange(installedHooks, std::move(hooks));
}

ScopedHooks::~ScopedHooks() {
  std::lock_guard lock(hooksMu);
  installedHooks = std::move(saved_);
}

}  // namespace testing

}  // namespace tavik::fileio
