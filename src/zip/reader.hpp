#pragma once
// Reading zip archives (skins, share packages). Entry names and attributes come from our own read of the
// zip central directory, because libarchive rewrites every backslash in a zip entry
// name to a slash and the package rules must see the names as stored. Entry data is
// decompressed by libarchive.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

struct archive;
struct archive_entry;

namespace tavik::zip {

// One central-directory record.
struct ZipEntry {
  std::string name;      // raw bytes as stored
  bool isDir = false;    // trailing slash, or a folder by its Unix or DOS attributes
  bool regular = true;   // false for links, devices, FIFOs, sockets
  uint64_t size = 0;     // declared uncompressed size
};

// Reads the central directory of the zip file open at `fd` (by offset, the file
// position does not matter), stopping after `limit` records. Errors are "zip: ..."
// ("zip: not a valid zip file" for anything malformed).
Result<std::vector<ZipEntry>> readCentralDirectory(int fd, size_t limit);

// Sequential reading of a zip file's entries and their decompressed data.
class ZipReader {
 public:
  // `fd` stays owned by the caller and must outlive the reader.
  static Result<std::unique_ptr<ZipReader>> open(int fd);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Moves to the next entry; false after the last one.
  Result<bool> next();
  // The current entry, as libarchive presents it.
  const std::string& name() const { return name_; }
  bool isDir() const { return isDir_; }
  bool isRegular() const { return isRegular_; }
  int64_t size() const { return size_; }
  // Reads up to `n` bytes of the current entry's data; 0 at its end. The reader's
  // checksum and length errors surface here.
  Result<size_t> read(char* buf, size_t n);

 private:
  explicit ZipReader(struct archive* a) : a_(a) {}
  struct archive* a_;
  std::string name_;
  bool isDir_ = false;
  bool isRegular_ = false;
  int64_t size_ = 0;
};

}  // namespace tavik::zip
