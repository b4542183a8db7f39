#include "vault/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "core/path.hpp"

namespace tavik::vault {

namespace {

constexpr int kMaxLinkDepth = 256;

bool hasNul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

// Cleaned absolute form of `p`, relative paths taken from the working directory.
Result<std::string> absolute(std::string_view p) {
  if (path::isAbs(p)) return path::clean(p);
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return fail(Error::sys(errno, "getcwd failed"));
  return path::join(buf, p);
}

Result<std::string> readLink(const std::string& p, off_t sizeHint) {
  size_t size = sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 256;
  for (;;) {
    std::string buf(size, '\0');
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return fail(Error::sysPath(errno, "readlink", p));
    // A full buffer may mean a truncated target (the link changed meanwhile): grow.
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    size *= 2;
  }
}

// True when `target` is `base` or lies below it (both cleaned and absolute).
bool within(const std::string& base, const std::string& target) {
  if (target == base || base == "/") return true;
  return target.size() > base.size() && target.starts_with(base) && target[base.size()] == '/';
}

}  // namespace

bool isMapExt(std::string_view p) {
  std::string_view e = path::ext(p);
  if (e.size() != MapExt.size()) return false;
  for (size_t i = 0; i < e.size(); ++i) {
    char c = e[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != MapExt[i]) return false;
  }
  return true;
}

Result<std::string> RootName(std::string_view in) {
  if (in.empty()) return fail("path is empty");
  // Checked before anything reaches a system call, where the byte would cut the path.
  if (hasNul(in)) return fail("path contains a NUL byte");
  std::string p = path::slashed(in);
  if (path::hasWindowsVolume(p)) return fail("absolute paths are not allowed");

  std::string cleaned = path::clean(p);
  if (cleaned == ".." || cleaned.starts_with("../")) return fail("path escapes the vault");
  const auto elems = path::split(cleaned);
  for (auto e : elems) {
    if (e.find(':') != std::string_view::npos) return fail("Windows alternate data streams are not allowed");
  }
  for (auto e : elems) {
    if (path::isReservedName(e)) return fail("Windows reserved device names are not allowed");
  }
  return cleaned;
}

Result<std::string> MapName(std::string_view in) {
  TRY_ASSIGN(std::string cleaned, RootName(in));
  if (!isMapExt(cleaned)) return fail("map file must end with " + std::string(MapExt));
  // Keeps .tavik and every other hidden folder out of reach of map operations.
  for (auto e : path::split(cleaned)) {
    if (e.front() == '.') return fail("map path cannot contain hidden directories");
  }
  return cleaned;
}

Status checkListedPath(std::string_view p, bool isDir) {
  auto checked = isDir ? RootName(p) : MapName(p);
  if (!checked) return fail(std::move(checked).error());
  if (*checked != p) return fail("the name reads as the path " + *checked);
  return {};
}

Result<std::string> resolveLinkPath(std::string_view in, int depth) {
  if (depth >= kMaxLinkDepth) return fail("link depth exceeded");
  if (hasNul(in)) return fail("path contains a NUL byte");
  TRY_ASSIGN(std::string abs, absolute(in));

  const auto elems = path::split(abs);
  std::string prefix = "/";
  for (size_t i = 0; i < elems.size(); ++i) {
    std::string candidate = path::join(prefix, elems[i]);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT) return fail(Error::sysPath(err, "lstat", candidate));
      // The rest does not exist yet: it cannot hold links, keep it as written.
      std::string out = candidate;
      for (size_t k = i + 1; k < elems.size(); ++k) out = path::join(out, elems[k]);
      return out;
    }
    if (S_ISLNK(st.st_mode)) {
      TRY_ASSIGN(std::string target, readLink(candidate, st.st_size));
      std::string next = path::isAbs(target) ? path::clean(target) : path::join(prefix, target);
      for (size_t k = i + 1; k < elems.size(); ++k) next = path::join(next, elems[k]);
      return resolveLinkPath(next, depth + 1);
    }
    prefix = std::move(candidate);
  }
  return prefix;
}

Result<std::string> ResolvePath(std::string_view vaultRoot, std::string_view p) {
  if (vaultRoot.empty()) return fail("vault root is empty");
  if (hasNul(vaultRoot)) return fail("path contains a NUL byte");
  TRY_ASSIGN(std::string cleaned, RootName(p));

  TRY_ASSIGN(std::string absRoot, absolute(vaultRoot));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(absRoot.c_str(), nullptr), &std::free);
  if (!real) {
    return fail(Error::wrapPrefix("failed to resolve vault path", Error::sysPath(errno, "realpath", absRoot)));
  }
  auto realRoot = resolveLinkPath(real.get());
  if (!realRoot) return fail(Error::wrapPrefix("failed to resolve vault path", std::move(realRoot).error()));

  // Resolve through the root as given, so the links in the vault path itself are followed
  // the same way as those inside the vault.
  TRY_ASSIGN(std::string target, resolveLinkPath(path::join(absRoot, cleaned)));
  if (!within(*realRoot, target)) return fail("path escapes the vault");
  return target;
}

}  // namespace tavik::vault
