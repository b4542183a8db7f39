/*
 * Streams a vault as a gzip-compressed tar in two passes. PackVault first lets walk collect the
 * paths and sizes of the visible regular files, then opens each path again and copies its bytes
 * through libarchive, whose output reaches the caller's sink by way of writeCallback. The vault
 * may change between the passes, so a file is checked again once it is open, and its header
 * carries the size found then. A sink failure is kept in Writer, because the callback can hand
 * libarchive only a failure code.
 */
#include "cloud/pack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace tavik::cloud {

namespace {

// Opens `name` beneath the vault without following any link on the way.
Result<Fd> openNoLinks(const vault::Root& root, const std::string& name, int flags) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC | O_NOFOLLOW);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long r = ::syscall(SYS_openat2, root.fd(), name.c_str(), &how, sizeof how);
    if (r >= 0) return Fd(static_cast<int>(r));
    // EAGAIN is retried like EINTR: the kernel returns it when a rename during the lookup kept it
    // from proving that the path stays beneath the root.
    if (errno != EINTR && errno != EAGAIN) return fail(Error::sysPath(errno, "open", name));
  }
}

struct FileItem {
  std::string path;
  int64_t size;
};

Status walk(const vault::Root& root, const std::string& dir, std::vector<FileItem>& out) {
  TRY_ASSIGN(Fd d, openNoLinks(root, dir, O_RDONLY | O_DIRECTORY));
  DIR* stream = ::fdopendir(d.release());
  if (!stream) return fail(Error::sysPath(errno, "open", dir));
  std::vector<std::pair<std::string, unsigned char>> names;
  for (;;) {
    // readdir returns null both at the end and on failure, so only an errno cleared beforehand
    // tells the two apart.
    errno = 0;
    dirent* ent = ::readdir(stream);
    if (!ent) break;
    std::string_view n = ent->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(std::string(n), ent->d_type);
  }
  int e = errno;
  int dfd = ::dirfd(stream);
  if (e != 0) {
    ::closedir(stream);
    return fail(Error::sysPath(e, "readdir", dir));
  }
  // Sorting by name makes the archive order independent of the order in which the file system
  // lists entries.
  std::sort(names.begin(), names.end());
  Status result;
  for (const auto& [name, type] : names) {
    if (name.front() == '.') continue;
    struct stat st;
    // A link is reported as a link here, matches neither branch below and is left out.
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      result = fail(Error::sysPath(errno, "lstat", dir == "." ? name : dir + "/" + name));
      break;
    }
    std::string p = dir == "." ? name : dir + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      result = walk(root, p, out);
      if (!result) break;
    } else if (S_ISREG(st.st_mode)) {
      out.push_back({std::move(p), st.st_size});
    }
  }
  ::closedir(stream);
  return result;
}

struct Writer {
  const std::function<Status(std::string_view)>* sink;
  std::optional<Error> err;
};

la_ssize_t writeCallback(struct archive*, void* ctx, const void* buf, size_t n) {
  auto* w = static_cast<Writer*>(ctx);
  auto st = (*w->sink)(std::string_view(static_cast<const char*>(buf), n));
  if (!st) {
    w->err = st.error();
    return -1;
  }
  return static_cast<la_ssize_t>(n);
}

}  // namespace

Status PackVault(const vault::Root& root, const std::function<Status(std::string_view chunk)>& write,
                 const Progress& progress) {
  std::vector<FileItem> files;
  TRY_STATUS(walk(root, ".", files));
  int64_t total = 0;
  for (const auto& f : files) total += f.size;

  // Declared before the guard so that it outlives it: freeing an unclosed archive can still flush
  // through writeCallback.
  Writer w{&write, std::nullopt};
  struct archive* a = archive_write_new();
  struct Free {
    struct archive* a;
    ~Free() { archive_write_free(a); }
  } guard{a};
  auto archiveError = [&](std::string_view what) -> Error {
    if (w.err) return *w.err;
    const char* m = archive_error_string(a);
    return Error(std::string(what) + ": " + (m ? m : "archive error"));
  };
  if (archive_write_set_format_pax_restricted(a) != ARCHIVE_OK || archive_write_add_filter_gzip(a) != ARCHIVE_OK ||
      archive_write_set_bytes_in_last_block(a, 1) != ARCHIVE_OK ||
      archive_write_open(a, &w, nullptr, writeCallback, nullptr) != ARCHIVE_OK) {
    return fail(archiveError("open snapshot archive"));
  }

  Status walked;
  // Counts bytes really read, while total comes from the walk, so the two can differ at the end if
  // files changed in between.
  int64_t done = 0;
  std::string buf(1 << 16, '\0');
  struct archive_entry* entry = archive_entry_new();
  for (const auto& f : files) {
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO with no writer; the
    // type check below then skips it.
    auto opened = openNoLinks(root, f.path, O_RDONLY | O_NONBLOCK);
    if (!opened) {
      walked = fail(opened.error());
      break;
    }
    struct stat st;
    if (::fstat(opened->get(), &st) != 0) {
      walked = fail(Error::sysPath(errno, "stat", f.path));
      break;
    }
    if (!S_ISREG(st.st_mode)) continue;  // replaced by something else since the walk
    archive_entry_clear(entry);
    archive_entry_set_pathname_utf8(entry, f.path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, st.st_size);
    if (archive_write_header(a, entry) != ARCHIVE_OK) {
      walked = fail(archiveError("write header " + f.path));
      break;
    }
    // Exactly the size in the header is copied. Bytes appended later are ignored, and an early end
    // of file is an error because the entry would be short. With full reads, 150000 bytes arrive
    // as 65536, 65536 and 18928.
    int64_t left = st.st_size;
    while (left > 0 && walked) {
      ssize_t n = ::read(opened->get(), buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())));
      if (n < 0) {
        if (errno == EINTR) continue;
        walked = fail(Error::sysPath(errno, "read", f.path));
        break;
      }
      if (n == 0) {
        walked = fail("read " + f.path + ": file shrank while it was packed");
        break;
      }
      if (archive_write_data(a, buf.data(), static_cast<size_t>(n)) < 0) {
        walked = fail(archiveError("write " + f.path));
        break;
      }
      left -= n;
      done += n;
      if (progress) progress(done, total);
    }
    if (!walked) break;
  }
  // Failures in the loop break instead of returning so that they pass through here and free the
  // entry.
  archive_entry_free(entry);
  // The trailers are written on every way out; the walk's error comes first.
  int closed = archive_write_close(a);
  if (!walked) return walked;
  if (closed != ARCHIVE_OK) return fail(archiveError("close snapshot archive"));
  return {};
}

}  // namespace tavik::cloud
