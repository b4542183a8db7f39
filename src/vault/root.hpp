#pragma once
// The vault root handle: a directory descriptor through which every vault file
// operation goes. Look-ups and opens resolve with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS), so absolute paths, ".." escapes and links leading outside
// fail; mutations open the parent folder the same way and act on the last element
// with an *at call that does not follow it.
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fd.hpp"

namespace tavik::vault {

struct DirEntry {
  std::string name;
  unsigned char type;  // DT_* from readdir (DT_UNKNOWN possible)

  // The S_IF* kind of the entry, 0 when readdir did not say (ask the file system).
  mode_t kind() const;
};

// A link that is dangling, loops, or leads out of the vault: it names nothing the vault
// can show, which says nothing about the other entries, so walks skip it.
bool isBrokenLink(const Error& e);

class Root {
 public:
  // OpenRoot: "vault root is empty" for an empty path.
  static Result<std::unique_ptr<Root>> open(std::string_view path);

  ~Root();
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  // The path this handle was opened with (for a sub-handle: parent's name joined).
  const std::string& name() const { return name_; }

  // Opens a file. `flags` is O_RDONLY, or O_WRONLY|O_CREAT|O_EXCL (with `mode`), or
  // O_RDONLY|O_DIRECTORY for flushing a folder; O_CLOEXEC is always added.
  Result<Fd> openFile(std::string_view name, int flags, mode_t mode = 0600) const;
  // Reads a whole regular file (O_NONBLOCK + fstat check: a FIFO cannot hang us).
  Result<std::string> readFile(std::string_view name) const;
  // Look-up following links (confined) / not following the last element.
  Result<struct stat> stat(std::string_view name) const;
  Result<struct stat> lstat(std::string_view name) const;
  // Entries of a folder, without "." and "..", in directory order.
  Result<std::vector<DirEntry>> readDir(std::string_view name) const;

  Status mkdir(std::string_view name, mode_t mode = 0755) const;
  Status mkdirAll(std::string_view name, mode_t mode = 0755) const;
  // Removes a file or an empty folder (the last element is never followed).
  Status remove(std::string_view name) const;
  // Removes a tree; a missing path is not an error.
  Status removeAll(std::string_view name) const;
  // Renames; an existing target file is replaced.
  Status rename(std::string_view from, std::string_view to) const;
  // Renames; an existing target (file or folder) makes it fail with EEXIST.
  Status renameNoReplace(std::string_view from, std::string_view to) const;
  Status link(std::string_view existing, std::string_view newName) const;
  // A handle on a sub-folder; "." gives an independent clone of this handle.
  Result<std::unique_ptr<Root>> openRoot(std::string_view name) const;

  // Closes the descriptor; later calls fail with "root is closed".
  Status close();
  bool isOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  Root(Fd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  Fd fd_;
  std::string name_;
};

using RootPtr = std::unique_ptr<Root>;

}  // namespace tavik::vault
