#pragma once
// Writing zip archives: deflated regular entries with UTF-8 names, streamed to a file
// descriptor (libarchive).
#include <string>
#include <string_view>

#include "core/error.hpp"

struct archive;

namespace tavik::zip {

class ZipWriter {
 public:
  // `fd` stays owned by the caller and must outlive the writer.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts the archive. Errors are "zip: ...".
  Status open();
  // Adds a regular file (0644, modified now) named `name`.
  Status add(const std::string& name, std::string_view data);
  // Writes the central directory; the archive is complete once this succeeds.
  Status close();

 private:
  struct archive* a_;
  int fd_;
};

}  // namespace tavik::zip
