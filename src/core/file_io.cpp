/*
 * Turns single POSIX calls, which may be interrupted or move fewer bytes than asked, into whole
 * transfers. readAll builds on readSome, while preadExactly and writeAll carry their own retry
 * loops and advance by what each call moved. mkdirAll works from the top of the path down, so each
 * parent exists before its child is made.
 */
#include "core/file_io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavik {

ssize_t readSome(int fd, void* buf, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd, buf, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

std::expected<std::string, int> readAll(int fd, size_t limit, size_t sizeHint) {
  std::string out;
  // Capping the hint by the limit avoids reserving more than may be read.
  if (sizeHint > 0) out.reserve(std::min(sizeHint, limit));
  char buf[65536];
  while (out.size() < limit) {
    // With a limit of 70000, a full first read of 65536 leaves a next request of 4464, so the
    // result never passes the limit.
    ssize_t n = readSome(fd, buf, std::min(sizeof buf, limit - out.size()));
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<size_t, int> preadExactly(int fd, void* buf, size_t n, uint64_t off) {
  char* p = static_cast<char*>(buf);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, static_cast<off_t>(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

std::expected<void, int> writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status mkdirAll(const std::string& dir, mode_t mode) {
  if (dir == "." || dir == "/") return {};
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t end = dir.find('/', pos);
    if (end == std::string::npos) end = dir.size();
    std::string_view elem = std::string_view(dir).substr(pos, end - pos);
    pos = end + 1;
    if (elem.empty() || elem == ".") continue;
    // For "/a/b" the leading slash gives an empty element that is skipped, then the prefixes are
    // "/a" and "/a/b".
    std::string prefix = dir.substr(0, end);
    if (::mkdir(prefix.c_str(), mode) == 0) continue;
    // Saved at once, because the stat call below may overwrite errno.
    int e = errno;
    struct stat st;
    if (e == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return fail(Error::sysPath(ENOTDIR, "mkdir", prefix));
    }
    return fail(Error::sysPath(e, "mkdir", prefix));
  }
  return {};
}

}  // namespace tavik
