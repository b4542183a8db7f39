// Path safety for the restore and its recovery: no step may cross a link, land on a
// folder or a device, or reach outside the vault; and the blocked-restore error.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "cloud/restore.hpp"
#include "core/hash.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "vault/paths.hpp"

namespace tavik::cloud {

namespace {

std::mutex hookMu;
// Returns a reference to the shared slot, so callers must hold hookMu while they use it.
std::function<Status(std::string_view)>& hookSlot() {
  static std::function<Status(std::string_view)> h;
  return h;
}

// ENOTDIR counts as missing as well: when "a" is a plain file, nothing can exist at "a/b".
bool missing(const Error& e) { return e.hasErrno(ENOENT) || e.hasErrno(ENOTDIR); }

}  // namespace

namespace testing {
void setRestoreHook(std::function<Status(std::string_view point)> hook) {
  std::lock_guard lock(hookMu);
  hookSlot() = std::move(hook);
}
}  // namespace testing

// The hook is copied under the lock and called without it, so a hook may itself call
// setRestoreHook without a deadlock.
Status restorePoint(std::string_view point) {
  std::function<Status(std::string_view)> h;
  {
    std::lock_guard lock(hookMu);
    h = hookSlot();
  }
  if (!h) return {};
  return h(point);
}

// One shared object, so that isBlockedRestore can match this error inside a wrapped one.
const Error& pendingRestoreError() {
  static const Error e("the pending sync restore cannot be rolled back automatically");
  return e;
}

// Without a stamp the message shows the literal "<stamp>" in the backup path.
Error blockedRestoreError(Error cause, std::string_view stamp) {
  const std::string backup = std::string(kBackupDir) + "/" + (stamp.empty() ? "<stamp>" : std::string(stamp));
  std::string msg = pendingRestoreError().message() + ": " + cause.message() + "; recover the files you need by hand from " +
                    backup + "/ inside this vault, then delete " + std::string(kJournalName) +
                    " to unlock this vault, or abandon the pending restore from the cloud backup panel";
  Error fixed = pendingRestoreError();
  // The message above has to be built first, as cause is moved from here. Joining both keeps the
  // fixed error recognisable to isBlockedRestore and the cause reachable.
  auto joined = join({fixed, std::move(cause)});
  return Error::wrap(std::move(msg), std::move(*joined));
}

bool isBlockedRestore(const Error& e) { return e.is(pendingRestoreError()); }

// Walks each target down from the vault root: for "a/b/c" it looks at "a", "a/b" and "a/b/c".
// Parents must be folders and the last part a regular file. The first missing part ends the check
// of that target with success, as nothing can exist below it.
Status validateSnapshotTargetsExcept(const vault::Root& root, const std::vector<std::string>& targets,
                                     const std::set<std::string>& except) {
  for (const auto& target : targets) {
    auto parts = path::split(target);
    std::string prefix;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (i) prefix += '/';
      prefix.append(parts[i]);
      // lstat reports a link itself instead of what it points to; the link test below depends on
      // that.
      auto st = root.lstat(prefix);
      if (!st) {
        if (missing(st.error())) break;
        return fail(st.error());
      }
      const mode_t m = st->st_mode;
      if (S_ISLNK(m)) {
        return fail("snapshot target " + text::quote(target) + " crosses symbolic link " + text::quote(prefix));
      }
      const bool last = i + 1 == parts.size();
      if (!last) {
        if (S_ISDIR(m)) continue;
        // This parent is a file the caller plans to delete, so whatever lies below it does not
        // exist yet and needs no check.
        if (except.count(prefix)) break;
        return fail("snapshot target " + text::quote(target) + " has non-directory parent " + text::quote(prefix));
      }
      if (S_ISDIR(m)) return fail("snapshot target " + text::quote(target) + " conflicts with an existing directory");
      if (!S_ISREG(m)) return fail("snapshot target " + text::quote(target) + " is not a regular file");
    }
  }
  return {};
}

// "payload" is only a made-up child that turns dir into a parent, which must then be a folder or
// missing. Passing dir itself would fail for every existing folder, since a target may not be one.
Status validateRestoreDirectory(const vault::Root& root, std::string_view dir) {
  return validateSnapshotTargetsExcept(root, {std::string(dir) + "/payload"}, {});
}

// The two folders are checked as parents, the journal as a target: it must be missing or a regular
// file.
Status validateInternalRestorePaths(const vault::Root& root, std::string_view stamp) {
  const std::string s(stamp);
  return validateSnapshotTargetsExcept(root,
                                       {std::string(kIncomingDir) + "/" + s + "/payload",
                                        std::string(kBackupDir) + "/" + s + "/payload", std::string(kJournalName)},
                                       {});
}

// When the path does not pass the check, nothing is deleted and no error is reported, so a
// recursive removal never starts behind a link.
void removeRestoreTree(const vault::Root& root, std::string_view dir) {
  if (!validateRestoreDirectory(root, dir)) return;
  (void)root.removeAll(dir);
}

Status removeValidatedDir(const vault::Root& root, std::string_view dir) {
  TRY_STATUS(validateRestoreDirectory(root, dir));
  auto st = root.lstat(dir);
  // A folder that is already gone counts as removed.
  if (!st) return missing(st.error()) ? Status{} : fail(st.error());
  if (!S_ISDIR(st->st_mode)) return fail("remove " + std::string(dir) + ": not a directory");
  return root.remove(dir);
}

std::string contentHash(std::string_view bytes) { return hash::sha256Hex(bytes); }

// A missing file is a result, not an error: exists is false and the hash empty. An empty file has
// exists set and a real hash, so the two cases stay distinct.
Result<FileHash> regularFileHash(const vault::Root& root, std::string_view p) {
  auto st = root.lstat(p);
  if (!st) {
    if (missing(st.error())) return FileHash{};
    return fail(st.error());
  }
  if (!S_ISREG(st->st_mode)) return fail("recovery path " + text::quote(p) + " is not a regular file");
  // The path may change after the lstat: O_NOFOLLOW refuses a link put there since, and O_NONBLOCK
  // keeps the open from hanging on a pipe. The fstat below then judges the file really opened.
  TRY_ASSIGN(Fd f, root.openFile(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
  struct stat fst;
  if (::fstat(f.get(), &fst) != 0) return fail(Error::sysPath(errno, "stat", p));
  if (!S_ISREG(fst.st_mode)) return fail("recovery path " + text::quote(p) + " is not a regular file");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // Reused between calls to avoid a fresh 64 KiB allocation; each thread has its own, so no lock
  // is needed.
  static thread_local std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(f.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before the context is freed, which could change errno.
      int e = errno;
      EVP_MD_CTX_free(ctx);
      return fail(Error::sysPath(e, "read", p));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(n));
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return FileHash{hash::toHex(md, len), true};
}

// Errors quote the raw name, while the tests after the backslash check work mostly on the cleaned
// one, which is also what the caller gets.
Result<std::string> entryName(std::string_view raw) {
  const std::string shown = text::quote(raw);
  if (raw.find('\\') != std::string_view::npos) return fail("snapshot entry " + shown + " contains a backslash");
  std::string cleaned = path::clean(raw);
  if (raw.empty() || cleaned == "." || cleaned.front() == '/' || path::hasWindowsVolume(cleaned) ||
      raw.find('\0') != std::string_view::npos) {
    return fail("snapshot entry " + shown + " has an invalid path");
  }
  // Cleaning moves any climb to the front, so testing the start is enough: "a/../../b" becomes
  // "../b" and is refused.
  if (cleaned == ".." || cleaned.starts_with("../")) return fail("snapshot entry " + shown + " escapes the vault");
  // The hidden-segment rule below would refuse these names too; testing them first gives the more
  // precise message.
  if (cleaned == ".tavik" || cleaned.starts_with(".tavik/")) {
    return fail("snapshot entry " + shown + " targets the local state directory");
  }
  for (auto part : path::split(cleaned)) {
    // Applies at any depth and mirrors walkVisible, which skips dot names: a hidden file written
    // by one restore would never be found for deletion by a later one.
    if (part.front() == '.') return fail("snapshot entry " + shown + " contains a hidden path segment");
  }
  // The vault's own path rules (colons, reserved device names): a name the vault
  // would refuse could never be opened, renamed or backed up again.
  auto rooted = vault::RootName(cleaned);
  // A name the vault would alter is refused, not adjusted, so the name in the snapshot and the
  // name on disk stay the same.
  if (!rooted || *rooted != cleaned) {
    return fail("snapshot entry " + shown + " has an invalid path" + (rooted ? "" : ": " + rooted.error().message()));
  }
  return cleaned;
}

}  // namespace tavik::cloud
