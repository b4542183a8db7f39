/*
 * Builds a zip archive on the caller's descriptor from data held in memory. open() must succeed
 * before add(), which writes one complete entry per call, and close() ends the archive. Failures
 * reported by libarchive carry its message, when it has one, after a "zip:" prefix.
 */
#include "zip/writer.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <ctime>

#include "zip/utf8_locale.hpp"

namespace tavik::zip {
namespace {

Error archiveError(struct archive* a, std::string_view what) {
  const char* m = archive_error_string(a);
  return Error("zip: " + std::string(what) + (m ? std::string(": ") + m : std::string()));
}

}  // namespace

ZipWriter::ZipWriter(int fd) : a_(archive_write_new()), fd_(fd) {}

ZipWriter::~ZipWriter() {
  if (a_) archive_write_free(a_);
}

Status ZipWriter::open() {
  if (!a_) return fail("zip: cannot allocate a writer");
  if (archive_write_set_format_zip(a_) != ARCHIVE_OK || archive_write_zip_set_compression_deflate(a_) != ARCHIVE_OK ||
      archive_write_open_fd(a_, fd_) != ARCHIVE_OK) {
    return fail(archiveError(a_, "cannot start the package"));
  }
  return {};
}

Status ZipWriter::add(const std::string& name, std::string_view data) {
  Utf8Locale utf8;
  struct archive_entry* e = archive_entry_new();
  if (!e) return fail("zip: cannot allocate an entry");
  archive_entry_set_pathname_utf8(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(e, ::time(nullptr), 0);
  int rc = archive_write_header(a_, e);
  // Freed before the result is looked at, so both outcomes release it; the error text belongs to
  // a_, not to the entry.
  archive_entry_free(e);
  if (rc != ARCHIVE_OK) return fail(archiveError(a_, "cannot add " + name));
  size_t done = 0;
  while (done < data.size()) {
    // One call may take only part of the data. Zero counts as a failure, since the loop would
    // otherwise never end; empty data skips the loop.
    la_ssize_t n = archive_write_data(a_, data.data() + done, data.size() - done);
    if (n <= 0) return fail(archiveError(a_, "cannot write " + name));
    done += static_cast<size_t>(n);
  }
  return {};
}

Status ZipWriter::close() {
  int rc = archive_write_close(a_);
  if (rc != ARCHIVE_OK) return fail(archiveError(a_, "cannot finish the package"));
  return {};
}

}  // namespace tavik::zip
