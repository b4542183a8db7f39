/*
 * Keeps archives as files named by random keys, with uploads collected in an "incoming" folder
 * under the same root. create() hands out a writer that owns a temporary file; its commit() syncs
 * the data, renames the file into the root and syncs that folder, while a writer dropped before
 * the rename deletes its file. open() and remove() accept well-formed keys only. sweep() clears
 * leftovers and must run while no upload is under way, since it empties "incoming".
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "cloudsvc/blobs.hpp"
#include "core/random.hpp"

namespace tavik::cloudsvc {

namespace fs = std::filesystem;

namespace {

// Syncing a file does not cover its folder entry; without this a crash could undo a finished
// rename.
Status syncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(Error::sysPath(errno, "open", dir.string()));
  int rc = ::fsync(fd);
  // close() may overwrite errno, so the fsync error is saved first.
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(Error::sysPath(err, "fsync", dir.string()));
  return {};
}

// Matches random::hex(16), 16 bytes as 32 digits. The check keeps "/" and ".." out of the paths
// built from keys, and "incoming" cannot pass as a key.
bool validKey(const std::string& key) {
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

class FileBlobWriter final : public BlobWriter {
 public:
  FileBlobWriter(fs::path root, fs::path temp, int fd) : root_(std::move(root)), temp_(std::move(temp)), fd_(fd) {}
  ~FileBlobWriter() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
  }
  Status write(std::string_view data) override {
    while (!data.empty()) {
      // The kernel may take fewer bytes than offered: if 60 of 100 are taken, the loop goes on
      // with the remaining 40.
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(Error::sysPath(errno, "write", temp_.string()));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Result<std::string> commit() override {
    if (::fsync(fd_) != 0) return fail(Error::sysPath(errno, "fsync", temp_.string()));
    ::close(fd_);
    // Keeps the destructor from closing this number again, when it may already belong to another
    // open file.
    fd_ = -1;
    TRY_ASSIGN(auto key, random::hex(16));
    auto target = root_ / key;
    if (::rename(temp_.c_str(), target.c_str()) != 0) return fail(Error::sysPath(errno, "rename", target.string()));
    // Set before the folder sync: once renamed, the temporary name is gone and the destructor has
    // nothing to unlink, even if the sync fails.
    committed_ = true;
    TRY_STATUS(syncDir(root_));
    return key;
  }

 private:
  fs::path root_, temp_;
  int fd_;
  bool committed_ = false;
};

class FileBlobs final : public BlobStore {
 public:
  explicit FileBlobs(fs::path root) : root_(std::move(root)) {}

  Result<std::unique_ptr<BlobWriter>> create() override {
    TRY_ASSIGN(auto name, random::hex(16));
    auto temp = root_ / "incoming" / (name + ".part");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error::sysPath(errno, "create", temp.string()));
    return std::unique_ptr<BlobWriter>(std::make_unique<FileBlobWriter>(root_, temp, fd));
  }
  Result<int> open(const std::string& key) override {
    if (!validKey(key)) return fail("invalid blob key");
    auto p = root_ / key;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::sysPath(errno, "open", p.string()));
    return fd;
  }
  Status remove(const std::string& key) override {
    if (!validKey(key)) return fail("invalid blob key");
    auto p = root_ / key;
    // An archive that is already gone counts as removed, so a removal can be repeated.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(Error::sysPath(errno, "remove", p.string()));
    return {};
  }
  Status sweep(const std::vector<std::string>& keep) override {
    // An empty list removes every archive with a well-formed key, so a failed lookup of the keys
    // must not be passed on as an empty one.
    std::set<std::string> k(keep.begin(), keep.end());
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root_ / "incoming", ec)) fs::remove(e.path(), ec);
    for (auto& e : fs::directory_iterator(root_, ec)) {
      auto name = e.path().filename().string();
      if (e.is_regular_file() && validKey(name) && !k.count(name)) fs::remove(e.path(), ec);
    }
    return {};
  }

 private:
  fs::path root_;
};

}  // namespace

Result<std::unique_ptr<BlobStore>> openFileBlobs(const fs::path& dir) {
  auto root = dir / "blobs";
  std::error_code ec;
  fs::create_directories(root / "incoming", ec);
  if (ec) return fail("create " + (root / "incoming").string() + ": " + ec.message());
  ::chmod(root.c_str(), 0700);
  return std::unique_ptr<BlobStore>(std::make_unique<FileBlobs>(root));
}

}  // namespace tavik::cloudsvc
