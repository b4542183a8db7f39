/*
 * Keeps spaces as folders directly under one root and lists, creates, renames and deletes them by
 * name. The operations that take a space name turn it into a path through Path, which runs
 * ValidateName first. Create and Rename compare the new name with a fresh List without regard to
 * case, then rely on a system call that refuses an existing target, since another process may act
 * in between. Delete moves the folder into a trash folder under the root.
 */
#include "space/space.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "core/file_io.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace tavik::space {

namespace {

long long systemSeconds() { return static_cast<long long>(::time(nullptr)); }
// Shared by the whole process and not locked, so swap it only while no deletion is running.
long long (*stampClock)() = systemSeconds;

// A rename that never replaces what is already at `to`: Linux allows "work" and "Work"
// side by side, and a plain rename would silently replace an empty folder.
Status renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // errno is saved at once, because building the message below may overwrite it.
    int err = errno;
    return fail(Error::sys(err, "rename " + from + " " + to + ": " + errnoText(err)));
  }
  return {};
}

// Local time as YYYYMMDD-hhmmss.
std::string localStamp() {
  time_t t = static_cast<time_t>(stampClock());
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as "200001".
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

Status requireDir(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return fail(Error::sysPath(errno, "stat", p));
  if (!S_ISDIR(st.st_mode)) return fail("space path is not a directory");
  return {};
}

}  // namespace

// The empty check comes first because front() and back() below need at least one character.
Status ValidateName(std::string_view name) {
  if (name.empty()) return fail("space name is empty");
  if (text::runeCount(name) > kMaxNameLength) {
    return fail("space name is longer than " + std::to_string(kMaxNameLength) + " characters");
  }
  if (name.find_first_of("/\\:*?\"<>|") != std::string_view::npos) {
    return fail("space name cannot contain / \\ : * ? \" < > |");
  }
  // As unsigned char, the bytes of non-ASCII UTF-8 characters are 128 or more; with a signed char
  // they would be negative and count as below 32.
  for (unsigned char c : name) {
    if (c < 32 || c == 127) return fail("space name cannot contain control characters");
  }
  // This also rules out "." and "..", which would lead out of the space's own folder.
  if (name.front() == '.') return fail("space name cannot start with a dot");
  if (name.front() == ' ' || name.back() == ' ' || name.back() == '.') {
    return fail("space name cannot start or end with a space, or end with a dot");
  }
  // The shared device-name rule (also the superscript COM/LPT forms and CONIN$/CONOUT$).
  if (path::isReservedName(name)) return fail(text::quote(name) + " is a reserved device name");
  return {};
}

// A blank variable counts as unset, but a relative one is an error and does not fall back. The
// variable names the root itself: "/data" gives "/data", while a config folder "/c" gives
// "/c/tavik/spaces". No folder is created here.
Result<Store> Store::Open(std::string_view userConfigDir) {
  if (const char* env = std::getenv("TAVIK_DATA_DIR")) {
    std::string_view dir = text::trimSpace(env);
    if (!dir.empty()) {
      if (!path::isAbs(dir)) return fail("TAVIK_DATA_DIR must be an absolute path");
      return Store(path::clean(dir));
    }
  }
  if (userConfigDir.empty() || !path::isAbs(userConfigDir)) return fail("invalid user config directory");
  return Store(path::join({path::clean(userConfigDir), "tavik", "spaces"}));
}

Result<std::string> Store::Path(std::string_view name) const {
  TRY_STATUS(ValidateName(name));
  return path::join(root_, name);
}

Result<std::vector<std::string>> Store::List() const {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root_.c_str()), ::closedir);
  if (!dir) {
    // The root is first made by Create, so a missing one means there are no spaces yet.
    if (errno == ENOENT) return std::vector<std::string>{};
    return fail(Error::sysPath(errno, "open", root_));
  }
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    struct dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail(Error::sysPath(errno, "readdirent", root_));
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some file systems do not report entry types, so the entry is looked up. Links are not
    // followed, which matches the d_type case: a link to a folder is not listed.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    if (isDir && ValidateName(name)) names.emplace_back(name);
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // The lower-case key sorts first and the original name breaks ties, so "work", "alpha", "Work"
  // come out as "alpha", "Work", "work".
  for (auto& n : names) keyed.emplace_back(text::toLower(n), std::move(n));
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [_, n] : keyed) names.push_back(std::move(n));
  return names;
}

Status Store::checkNameFree(std::string_view name, std::string_view except) const {
  TRY_ASSIGN(std::vector<std::string> names, List());
  for (const auto& n : names) {
    if (!text::equalFold(n, name)) continue;
    // Lets a rename change only the case, such as "work" to "Work". If both folders exist, this
    // check passes and renameNoReplace refuses the move.
    if (!except.empty() && text::equalFold(n, except)) continue;
    return fail("space " + text::quote(name) + " already exists");
  }
  return {};
}

Result<std::string> Store::Create(std::string_view name) const {
  TRY_ASSIGN(std::string p, Path(name));
  TRY_STATUS(mkdirAll(root_, 0700));
  TRY_STATUS(checkNameFree(name, ""));
  // mkdir fails on an existing entry, so it also catches a plain file, which List leaves out, or a
  // folder created since the check.
  if (::mkdir(p.c_str(), 0700) != 0) return fail(Error::sysPath(errno, "mkdir", p));
  return p;
}

Result<std::string> Store::Rename(std::string_view oldName, std::string_view newName) const {
  TRY_ASSIGN(std::string from, Path(oldName));
  TRY_ASSIGN(std::string to, Path(newName));
  // Without this, renaming a space to its own name would fail, because the target already exists.
  if (from == to) return to;
  TRY_STATUS(requireDir(from));
  TRY_STATUS(checkNameFree(newName, oldName));
  TRY_STATUS(renameNoReplace(from, to));
  return to;
}

Status Store::Delete(std::string_view name) const {
  TRY_ASSIGN(std::string p, Path(name));
  TRY_STATUS(requireDir(p));
  std::string trash = path::join(root_, kTrashDir);
  TRY_STATUS(mkdirAll(trash, 0700));
  const std::string stamp = localStamp();
  const std::string base = std::string(name) + "-" + stamp;
  // The first try is "<name>-<stamp>", later ones add "-2", "-3" and so on, so spaces of the same
  // name deleted within one second each keep their own folder.
  for (int n = 1;; ++n) {
    std::string target = path::join(trash, n == 1 ? base : base + "-" + std::to_string(n));
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return fail(Error::sysPath(errno, "lstat", target));
    auto moved = renameNoReplace(p, target);
    // Another deletion took the name between the look-up and the move: try the next.
    if (!moved && moved.error().hasErrno(EEXIST)) continue;
    return moved;
  }
}

// When spaces exist, the first in List order is returned, which need not be the default one.
Result<std::string> Store::EnsureDefault() const {
  TRY_ASSIGN(std::vector<std::string> names, List());
  if (!names.empty()) return names.front();
  TRY_STATUS(Create(kDefaultSpace));
  return std::string(kDefaultSpace);
}

// Compares path text only and does not ask whether the folder exists. With the root "/data",
// "/data/work" is contained, but "/data" itself and "/data/work/a" are not.
bool Store::Contains(std::string_view p) const {
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  std::string abs;
  if (path::isAbs(p)) {
    abs = path::clean(p);
  } else {
    std::unique_ptr<char, void (*)(void*)> cwd(::getcwd(nullptr, 0), std::free);
    if (!cwd) return false;
    abs = path::join(cwd.get(), p);
  }
  return path::dir(abs) == root_;
}

namespace testing {
// saved_ takes the old clock before the body replaces it, so nested scopes must end in reverse
// order.
ScopedStampClock::ScopedStampClock(long long (*clock)()) : saved_(stampClock) { stampClock = clock; }
ScopedStampClock::~ScopedStampClock() { stampClock = saved_; }
}  // namespace testing

}  // namespace tavik::space
