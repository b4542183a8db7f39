/*
 * Lists a zip file's records by parsing the central directory itself and, separately, streams
 * entries through libarchive. The listing starts at the end of the file: the end record, or its
 * zip64 form, gives the directory's position, and the records are walked from there with
 * positioned reads. The streaming half rewinds the descriptor to 0 when it is opened and keeps the
 * current entry's fields until the next header is read. A reader must be opened and then advanced
 * to an entry before data is read.
 */
#include "zip/reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "core/file_io.hpp"
#include "zip/utf8_locale.hpp"

namespace tavik::zip {
namespace {

constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kEnd64LocatorSig = 0x07064b50;
constexpr uint32_t kEnd64Sig = 0x06064b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr size_t kEndLen = 22;
constexpr size_t kEnd64LocatorLen = 20;
constexpr size_t kEnd64Len = 56;
constexpr size_t kCentralLen = 46;
constexpr size_t kMaxComment = 65535;

Error invalidZip() { return Error("zip: not a valid zip file"); }

// Bytes pass through uint8_t because a plain char may be signed and would spread its sign over the
// high half: 0xff 0x00 must give 0x00ff, not 0xffff. The caller must have checked that both bytes
// exist.
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(le16(b, at)) | static_cast<uint32_t>(le16(b, at + 2)) << 16;
}
uint64_t le64(std::string_view b, size_t at) {
  return static_cast<uint64_t>(le32(b, at)) | static_cast<uint64_t>(le32(b, at + 4)) << 32;
}

// Exactly `n` bytes at `off`; a short file is a malformed archive.
Result<std::string> readAt(int fd, uint64_t off, size_t n) {
  // Offsets come from the file itself; one past what off_t holds is simply wrong.
  if (off > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - n) return fail(invalidZip());
  std::string buf(n, '\0');
  auto got = preadExactly(fd, buf.data(), n, off);
  if (!got) return fail(Error::sys(got.error(), "zip: read: " + errnoText(got.error())));
  if (*got < n) return fail(invalidZip());
  return buf;
}

// Where the central directory lies. findDirectory() returns it only when offset plus size stays
// inside the file; the record count is passed on unchecked.
struct Directory {
  uint64_t records = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

Result<Directory> findDirectory(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(Error::sys(errno, "zip: stat: " + errnoText(errno)));
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  if (fileSize < kEndLen) return fail(invalidZip());
  // A comment may follow the end record, so the record can start at most 22 + 65535 = 65557 bytes
  // before the end of the file.
  const uint64_t tailLen = std::min<uint64_t>(fileSize, kEndLen + kMaxComment);
  const uint64_t tailStart = fileSize - tailLen;
  TRY_ASSIGN(std::string tail, readAt(fd, tailStart, static_cast<size_t>(tailLen)));
  // The end record is the last signature whose comment length fits the file.
  size_t at = std::string::npos;
  // Starts at the last position with room for 22 bytes and counts down to 0. The decrement sits in
  // the condition because i is unsigned: a 22-byte tail begins with i = 1 and tests only position
  // 0.
  for (size_t i = tail.size() - kEndLen + 1; i-- > 0;) {
    if (le32(tail, i) != kEndSig) continue;
    if (i + kEndLen + le16(tail, i + 20) > tail.size()) continue;
    at = i;
    break;
  }
  if (at == std::string::npos) return fail(invalidZip());
  const uint64_t endPos = tailStart + at;
  Directory d;
  d.records = le16(tail, at + 10);
  d.size = le32(tail, at + 12);
  d.offset = le32(tail, at + 16);
  // An all-ones field means the real value stands in the zip64 end record. The locator fills the
  // 20 bytes before the end record and holds that record's offset at byte 8. With no locator the
  // values are taken as they are.
  if (d.records == 0xffff || d.size == 0xffffffff || d.offset == 0xffffffff) {
    if (endPos >= kEnd64LocatorLen) {
      TRY_ASSIGN(std::string loc, readAt(fd, endPos - kEnd64LocatorLen, kEnd64LocatorLen));
      if (le32(loc, 0) == kEnd64LocatorSig) {
        TRY_ASSIGN(std::string rec, readAt(fd, le64(loc, 8), kEnd64Len));
        if (le32(rec, 0) != kEnd64Sig) return fail(invalidZip());
        d.records = le64(rec, 32);
        d.size = le64(rec, 40);
        d.offset = le64(rec, 48);
      }
    }
  }
  // Subtracting avoids the wraparound that offset + size could suffer with 64-bit values from the
  // file.
  if (d.offset > fileSize || d.size > fileSize - d.offset) return fail(invalidZip());
  return d;
}

// The 64-bit uncompressed size from the zip64 extra field.
Result<uint64_t> zip64Size(std::string_view extra) {
  // Each field is a 2-byte tag, a 2-byte length and the data. Under tag 1 the uncompressed size
  // comes first, because this is called only when the record's 32-bit size is all ones.
  size_t i = 0;
  while (i + 4 <= extra.size()) {
    uint16_t tag = le16(extra, i);
    uint16_t len = le16(extra, i + 2);
    if (i + 4 + len > extra.size()) break;
    if (tag == 0x0001 && len >= 8) return le64(extra, i + 4);
    i += 4 + len;
  }
  return fail(invalidZip());
}

constexpr uint8_t kCreatorFAT = 0, kCreatorUnix = 3, kCreatorNTFS = 11, kCreatorVFAT = 14, kCreatorMacOSX = 19;

// The high byte of madeBy decides how the attributes are read. For creator 3, external 0x41ed0000
// gives mode 0x41ed and type 0x4000, a folder; 0xa1ff0000 gives a link, so regular becomes false.
// A type of 0 stays regular. Folders keep regular true, so callers must test isDir as well.
void classify(ZipEntry& e, uint16_t madeBy, uint32_t external) {
  const uint8_t creator = static_cast<uint8_t>(madeBy >> 8);
  if (creator == kCreatorUnix || creator == kCreatorMacOSX) {
    const uint32_t type = (external >> 16) & S_IFMT;
    if (type == S_IFDIR) {
      e.isDir = true;
    } else if (type != 0 && type != S_IFREG) {
      e.regular = false;
    }
  } else if (creator == kCreatorFAT || creator == kCreatorNTFS || creator == kCreatorVFAT) {
    if (external & 0x10) e.isDir = true;
  }
  // Applies whatever the creator, so a name such as "a/" is a folder even when its attributes do
  // not say so.
  if (!e.name.empty() && e.name.back() == '/') e.isDir = true;
}

}  // namespace

Result<std::vector<ZipEntry>> readCentralDirectory(int fd, size_t limit) {
  TRY_ASSIGN(Directory d, findDirectory(fd));
  std::vector<ZipEntry> out;
  uint64_t pos = d.offset;
  const uint64_t end = d.offset + d.size;
  // Records are read as long as the directory has bytes, so an end record that
  // understates the count cannot hide entries from the checks.
  while (pos < end && out.size() < limit) {
    if (end - pos < kCentralLen) return fail(invalidZip());
    TRY_ASSIGN(std::string h, readAt(fd, pos, kCentralLen));
    if (le32(h, 0) != kCentralSig) return fail(invalidZip());
    const uint16_t nameLen = le16(h, 28), extraLen = le16(h, 30), commentLen = le16(h, 32);
    // The comment counts towards the length so that pos lands on the next record, but its bytes
    // are not read.
    const uint64_t recLen = kCentralLen + uint64_t{nameLen} + extraLen + commentLen;
    if (end - pos < recLen) return fail(invalidZip());
    TRY_ASSIGN(std::string var, readAt(fd, pos + kCentralLen, size_t{nameLen} + extraLen));
    ZipEntry e;
    e.name = var.substr(0, nameLen);
    uint64_t size = le32(h, 24);
    if (size == 0xffffffff) {
      TRY_ASSIGN(size, zip64Size(std::string_view(var).substr(nameLen)));
    }
    e.size = size;
    classify(e, le16(h, 4), le32(h, 38));
    out.push_back(std::move(e));
    pos += recLen;
  }
  // The end record counts in 16 bits unless it is a zip64 one.
  if (out.size() < limit && (out.size() & 0xffff) != (d.records & 0xffff)) return fail(invalidZip());
  return out;
}

Result<std::unique_ptr<ZipReader>> ZipReader::open(int fd) {
  Utf8Locale utf8;
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail(Error::sys(errno, "zip: seek: " + errnoText(errno)));
  struct archive* a = archive_read_new();
  if (!a) return fail(Error::sys(ENOMEM, "zip: cannot allocate a reader"));
  // Takes ownership at once, so the failure return below frees the archive too; the error text is
  // copied into the Error before that happens.
  std::unique_ptr<ZipReader> r(new ZipReader(a));
  // Only zip, read through its central directory (the source is a regular file).
  if (archive_read_support_format_zip_seekable(a) != ARCHIVE_OK ||
      archive_read_open_fd(a, fd, 65536) != ARCHIVE_OK) {
    const char* m = archive_error_string(a);
    return fail(Error(std::string("zip: ") + (m ? m : "cannot read archive")));
  }
  return r;
}

ZipReader::~ZipReader() {
  if (a_) archive_read_free(a_);
}

Result<bool> ZipReader::next() {
  Utf8Locale utf8;
  struct archive_entry* e = nullptr;
  int rc = archive_read_next_header(a_, &e);
  if (rc == ARCHIVE_EOF) return false;
  // A warning here is about name conversion; the names are checked by our rules.
  if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
    const char* m = archive_error_string(a_);
    return fail(Error(std::string("zip: ") + (m ? m : "cannot read entry")));
  }
  const char* p = archive_entry_pathname_utf8(e);
  if (!p) p = archive_entry_pathname(e);
  if (!p) return fail(Error("zip: an entry name cannot be read"));
  // Copied because the entry belongs to the archive and is reused by the next header call.
  name_ = p;
  const auto type = archive_entry_filetype(e);
  isDir_ = type == AE_IFDIR;
  isRegular_ = type == AE_IFREG && archive_entry_hardlink(e) == nullptr && archive_entry_symlink(e) == nullptr;
  // -1 marks a size the archive has not declared, as distinct from the 0 of an empty entry.
  size_ = archive_entry_size_is_set(e) ? archive_entry_size(e) : -1;
  return true;
}

Result<size_t> ZipReader::read(char* buf, size_t n) {
  Utf8Locale utf8;
  la_ssize_t r = archive_read_data(a_, buf, n);
  if (r < 0) {
    const char* m = archive_error_string(a_);
    return fail(Error(std::string("zip: ") + (m ? m : "cannot read entry data")));
  }
  return static_cast<size_t>(r);
}

}  // namespace tavik::zip
