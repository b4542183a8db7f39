// The framing check of a snapshot archive, run over the whole downloaded file before
// anything is unpacked: a cut-off download (a gzip member without its trailer, a tar
// stream without its end blocks) would otherwise read as a smaller, valid snapshot
// and the restore would delete every local file the missing part holds.
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cloud/restore.hpp"

namespace tavik::cloud {

namespace {

// Walks tar header blocks over the decompressed stream without keeping the data.
class TarWalker {
 public:
  Status feed(const unsigned char* p, size_t n) {
    while (n > 0) {
      if (ended_) return {};  // anything after the end marker is padding
      if (skip_ > 0) {
        size_t k = static_cast<size_t>(std::min<int64_t>(skip_, static_cast<int64_t>(n)));
        skip_ -= static_cast<int64_t>(k);
        p += k;
        n -= k;
        continue;
      }
      size_t k = std::min(n, sizeof block_ - fill_);
      std::memcpy(block_ + fill_, p, k);
      fill_ += k;
      p += k;
      n -= k;
      if (fill_ == sizeof block_) {
        fill_ = 0;
        TRY_STATUS(header());
      }
    }
    return {};
  }
  // True when the stream ended cleanly with the end-of-archive blocks.
  bool complete() const { return ended_ && fill_ == 0; }

 private:
  static bool zero(const unsigned char* b) {
    for (size_t i = 0; i < 512; ++i) {
      if (b[i]) return false;
    }
    return true;
  }
  // The size field: octal text, or base-256 with the high bit set.
  static bool parseSize(const unsigned char* f, int64_t& out) {
    if (f[0] & 0x80) {
      if (f[0] != 0x80) return false;  // negative or absurd
      int64_t v = 0;
      for (int i = 1; i < 12; ++i) {
        if (v > (INT64_MAX >> 8)) return false;
        v = (v << 8) | f[i];
      }
      out = v;
      return true;
    }
    int64_t v = 0;
    int i = 0;
    while (i < 12 && (f[i] == ' ' || f[i] == 0) && v == 0 && i < 11) ++i;
    for (; i < 12 && f[i] >= '0' && f[i] <= '7'; ++i) {
      if (v > (INT64_MAX >> 3)) return false;
      v = (v << 3) | (f[i] - '0');
    }
    out = v;
    return true;
  }
  Status header() {
    if (pendingZero_) {
      pendingZero_ = false;
      if (zero(block_)) {
        ended_ = true;
        return {};
      }
      return fail("snapshot archive is damaged: a lone zero block inside the tar stream");
    }
    if (zero(block_)) {
      pendingZero_ = true;
      return {};
    }
    int64_t size = 0;
    if (!parseSize(block_ + 124, size)) return fail("snapshot archive is damaged: invalid tar entry size");
    const char type = static_cast<char>(block_[156]);
    // Extension headers ('x', 'g', GNU 'L'/'K') describe the next entry; every other
    // header is an entry of its own, counted and (for file data) sized.
    const bool extension = type == 'x' || type == 'g' || type == 'L' || type == 'K';
    if (!extension) {
      if (++entries_ > static_cast<int64_t>(kMaxSteps)) {
        return fail("this vault has too many files to restore in one transaction (" + std::to_string(entries_) +
                    " entries)");
      }
      if (type == '0' || type == '\0' || type == '7') {
        total_ += size;
        if (total_ > kUnpackLimit) return fail("snapshot exceeds the unpack size limit");
      }
    } else if (size > kMaxJournalBytes) {
      return fail("snapshot archive is damaged: an oversized extension header");
    }
    skip_ = (size + 511) / 512 * 512;
    return {};
  }

  unsigned char block_[512];
  size_t fill_ = 0;
  int64_t skip_ = 0;
  int64_t entries_ = 0;
  int64_t total_ = 0;
  bool pendingZero_ = false;
  bool ended_ = false;
};

Error truncated(std::string_view why) {
  return Error("snapshot archive is truncated or damaged: " + std::string(why));
}

}  // namespace

Status checkSnapshotFraming(int fd) {
  z_stream z{};
  // 16 + MAX_WBITS: gzip wrapper only; zlib checks each member's CRC-32 and length.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return fail("gzip: cannot initialise the decompressor");
  struct Guard {
    z_stream* z;
    ~Guard() { inflateEnd(z); }
  } guard{&z};

  static thread_local std::string in(1 << 16, '\0');
  static thread_local std::string out(1 << 18, '\0');
  TarWalker walker;
  int64_t produced = 0;
  bool memberOpen = false;  // inside a gzip member whose trailer has not been read
  bool anyMember = false;
  for (;;) {
    ssize_t n = ::read(fd, in.data(), in.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::sys(errno, "read snapshot: " + errnoText(errno)));
    }
    if (n == 0) break;
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0) {
      if (!memberOpen && anyMember) {
        // Another member follows (concatenated gzip); padding zeros are not one.
        inflateReset(&z);
      }
      memberOpen = true;
      anyMember = true;
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      size_t got = out.size() - z.avail_out;
      produced += static_cast<int64_t>(got);
      if (produced > kTarStreamLimit) return fail("snapshot exceeds the unpack size limit");
      TRY_STATUS(walker.feed(reinterpret_cast<const unsigned char*>(out.data()), got));
      if (rc == Z_STREAM_END) {
        memberOpen = false;
        continue;
      }
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
      if (rc != Z_OK) {
        if (!anyMember || produced == 0) return fail(std::string("gzip: invalid header"));
        return fail(truncated(z.msg ? z.msg : "invalid compressed data"));
      }
    }
  }
  if (!anyMember) return fail(truncated("the file is empty"));
  if (memberOpen) return fail(truncated("the gzip stream ends before its trailer"));
  if (!walker.complete()) return fail(truncated("the tar stream ends before its end-of-archive blocks"));
  return {};
}

}  // namespace tavik::cloud
