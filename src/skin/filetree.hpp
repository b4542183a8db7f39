#pragma once
// A read-only tree of package files addressed by slash-separated relative paths, so the
// same rules check a skin folder and a zip archive without extracting it.
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::skin {

enum class FileKind { File, Dir };

class FileTree {
 public:
  virtual ~FileTree() = default;
  // What `path` names; a missing path fails with the not-found error (isNotFound).
  virtual Result<FileKind> lookup(std::string_view path) const = 0;
  // The whole content of a file; a missing path fails with the not-found error.
  virtual Result<std::string> readFile(std::string_view path) const = 0;
};

// A folder on disk, read through a confined handle: links cannot lead out of it.
class FolderTree final : public FileTree {
 public:
  static Result<std::unique_ptr<FolderTree>> open(std::string_view dir);
  explicit FolderTree(vault::RootPtr root) : root_(std::move(root)) {}

  Result<FileKind> lookup(std::string_view path) const override;
  Result<std::string> readFile(std::string_view path) const override;

 private:
  vault::RootPtr root_;
};

// The files of a zip archive. Entry names are checked with archiveName; folders exist
// where an entry says so or where a file lies beneath them. A file's data must have
// exactly its declared size.
class ZipTree final : public FileTree {
 public:
  // `fd` (a regular file) stays owned by the caller and must outlive the tree.
  static Result<std::unique_ptr<ZipTree>> open(int fd);

  Result<FileKind> lookup(std::string_view path) const override;
  Result<std::string> readFile(std::string_view path) const override;

 private:
  explicit ZipTree(int fd) : fd_(fd) {}
  int fd_;
  std::set<std::string, std::less<>> files_;
  std::set<std::string, std::less<>> dirs_;
};

}  // namespace tavik::skin
