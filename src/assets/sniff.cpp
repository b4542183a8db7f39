/*
 * Decides by extension whether a file is accepted and by its bytes which format it has, then
 * compares the two. Kind and ContentType look the extension up in one table, while Validate turns
 * it into a format name and demands the same name from detectFormat. detectFormat tries fixed
 * signatures in order and hands MP3, ISO media and Matroska data to functions that read a little
 * of the structure. The helpers at and be32 do not check bounds, so their callers test the length
 * first.
 */
#include "assets/sniff.hpp"

#include <array>


namespace tavik::assets {

namespace {

struct TypeRow {
  std::string_view ext, kind, format, mime;
};

constexpr std::array<TypeRow, 15> kTypes{{
    {".png", "image", "png", "image/png"},
    {".jpg", "image", "jpeg", "image/jpeg"},
    {".jpeg", "image", "jpeg", "image/jpeg"},
    {".gif", "image", "gif", "image/gif"},
    {".webp", "image", "webp", "image/webp"},
    {".bmp", "image", "bmp", "image/bmp"},
    {".mp3", "audio", "mp3", "audio/mpeg"},
    {".wav", "audio", "wav", "audio/wav"},
    {".ogg", "audio", "ogg", "audio/ogg"},
    {".m4a", "audio", "m4a", "audio/mp4"},
    {".flac", "audio", "flac", "audio/flac"},
    {".mp4", "video", "mp4", "video/mp4"},
    {".webm", "video", "webm", "video/webm"},
    {".mov", "video", "mov", "video/quicktime"},
    {".mkv", "video", "mkv", "video/x-matroska"},
}};

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

const TypeRow* rowOf(std::string_view name) {
  std::string ext = lowerASCII(extOf(name));
  for (const auto& r : kTypes) {
    if (r.ext == ext) return &r;
  }
  return nullptr;
}

uint8_t at(std::string_view d, size_t i) { return static_cast<uint8_t>(d[i]); }

bool hasAt(std::string_view d, size_t off, std::string_view magic) {
  return d.size() >= off + magic.size() && d.substr(off, magic.size()) == magic;
}

uint32_t be32(std::string_view d, size_t i) {
  return uint32_t{at(d, i)} << 24 | uint32_t{at(d, i + 1)} << 16 | uint32_t{at(d, i + 2)} << 8 | at(d, i + 3);
}

// Beyond the sync bits this refuses the reserved version, the reserved layer, bitrate indexes 0
// and 15 and the reserved sampling rate, which keeps random 0xFF bytes from passing. FF FB 90
// passes: 0xFB has valid version and layer bits, and 0x90 gives bitrate index 9 and rate index 0.
bool frameHeaderAt(std::string_view d, size_t p) {
  if (d.size() < p + 4) return false;
  uint8_t b1 = at(d, p + 1), b2 = at(d, p + 2);
  return at(d, p) == 0xFF && b1 >= 0xE0 && (b1 & 0x18) != 0x08 && (b1 & 0x06) != 0 && b2 >= 0x10 && b2 <= 0xEF &&
         ((b2 >> 2) & 3) != 3;
}

// Brands are four bytes long, so the trailing spaces are part of the comparison.
std::string_view brandFormat(std::string_view brand) {
  static constexpr std::array<std::string_view, 8> mp4{"isom", "iso2", "mp41", "mp42", "mp4v", "avc1", "dash", "M4V "};
  for (auto b : mp4) {
    if (brand == b) return "mp4";
  }
  if (brand == "qt  ") return "mov";
  if (brand == "M4A " || brand == "M4B ") return "m4a";
  return {};
}

// An EBML variable-length size at `p`: its value, or -1 when malformed.
int64_t ebmlSize(std::string_view d, size_t p, size_t* len) {
  if (p >= d.size()) return -1;
  uint8_t first = at(d, p);
  // A zero first byte has no length marker, and the loop below would never find one.
  if (first == 0) return -1;
  // The position of the highest set bit gives the length, and the bits below it start the value:
  // 0x84 is one byte with value 4, and 0x40 0x05 is two bytes with value 5.
  size_t n = 1;
  while (!(first & (0x80 >> (n - 1)))) ++n;
  if (d.size() - p < n) return -1;
  uint64_t v = first & (0xFF >> n);
  for (size_t i = 1; i < n; ++i) v = v << 8 | at(d, p + i);
  *len = n;
  // Eight bytes can hold at most 56 value bits, well inside int64.
  return static_cast<int64_t>(v);
}

}  // namespace

std::string_view extOf(std::string_view name) {
  auto sep = name.find_last_of("/\\");
  // Folders are cut off first, so "a.b/c" has no extension.
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  auto dot = last.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : last.substr(dot);
}

std::string Kind(std::string_view name) {
  const TypeRow* r = rowOf(name);
  return r ? std::string(r->kind) : std::string();
}

std::string ContentType(std::string_view name) {
  const TypeRow* r = rowOf(name);
  return r ? std::string(r->mime) : std::string("application/octet-stream");
}

Status Validate(std::string_view name, std::string_view data) {
  std::string_view ext = extOf(name);
  // Refuses a name without a dot and one that ends in a dot, whose extension is just ".".
  if (ext.size() <= 1) return fail("unsupported file type: " + std::string(ext));
  std::string lower = lowerASCII(ext);
  // The format name is the extension without its dot, except that both JPEG spellings map to
  // "jpeg": "a.JPG" expects "jpeg".
  std::string expected = lower == ".jpg" || lower == ".jpeg" ? std::string("jpeg") : lower.substr(1);
  if (data.size() > MaxAssetBytes) return fail("asset exceeds size limit");
  if (detectFormat(data) != expected) return fail("asset content does not match file type");
  return {};
}

int64_t id3FrameOffset(std::string_view d) {
  if (d.size() < 10 || !d.starts_with("ID3")) return -1;
  // Each size byte carries seven bits; a set high bit means the header is malformed.
  for (size_t i = 6; i < 10; ++i) {
    if (at(d, i) >= 0x80) return -1;
  }
  // Size bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the first frame is expected at 267, or at
  // 277 with a footer.
  int64_t size = int64_t{at(d, 6)} << 21 | int64_t{at(d, 7)} << 14 | int64_t{at(d, 8)} << 7 | at(d, 9);
  // The size leaves out the 10-byte header and, when flag 0x10 is set, the 10-byte footer.
  return size + ((at(d, 5) & 0x10) ? 20 : 10);
}

bool validMP3(std::string_view d) {
  if (d.starts_with("ID3")) {
    int64_t off = id3FrameOffset(d);
    if (off < 0) return false;
    return frameHeaderAt(d, static_cast<size_t>(off));
  }
  return frameHeaderAt(d, 0);
}

std::string bmffFormat(std::string_view d) {
  if (d.size() < 16 || !hasAt(d, 4, "ftyp")) return {};
  uint64_t size = be32(d, 0);
  // Also refuses the special box sizes 0 (to the end of the file) and 1 (a 64-bit size follows).
  if (size <= 15 || size > d.size()) return {};
  static constexpr std::array<std::string_view, 9> stills{"mif1", "msf1", "avif", "avis", "heim",
                                                         "heis", "heix", "heic", "hevc"};
  // Still-image brands are looked for in the whole box before any video brand is accepted, since
  // such files may list both kinds.
  for (size_t off = 8; off + 4 <= size; off += 4) {
    std::string_view group = d.substr(off, 4);
    for (auto s : stills) {
      if (group == s) return {};
    }
  }
  // The major brand at 8 decides first; the compatible brands start at 16, after the minor
  // version.
  if (auto f = brandFormat(d.substr(8, 4)); !f.empty()) return std::string(f);
  for (size_t off = 16; off + 4 <= size; off += 4) {
    if (auto f = brandFormat(d.substr(off, 4)); !f.empty()) return std::string(f);
  }
  return {};
}

std::string ebmlFormat(std::string_view d) {
  // Looks byte by byte after the four signature bytes for the DocType ID 42 82. The bytes 42 82 84
  // followed by "webm" give a size of 4 and the format "webm". The first match settles the answer,
  // even when it is malformed.
  for (size_t p = 4; p + 3 <= d.size(); ++p) {
    if (at(d, p) != 0x42 || at(d, p + 1) != 0x82) continue;
    size_t len = 0;
    int64_t n = ebmlSize(d, p + 2, &len);
    if (n < 0 || n > 32) return {};
    size_t start = p + 2 + len;
    if (d.size() - start < static_cast<size_t>(n)) return {};
    std::string doc = lowerASCII(d.substr(start, static_cast<size_t>(n)));
    if (doc == "webm") return "webm";
    if (doc == "matroska") return "mkv";
    return {};
  }
  return {};
}

std::string detectFormat(std::string_view d) {
  if (hasAt(d, 0, "\x89PNG\r\n\x1a\n")) return "png";
  if (hasAt(d, 0, "\xFF\xD8\xFF")) return "jpeg";
  if (hasAt(d, 0, "GIF87a") || hasAt(d, 0, "GIF89a")) return "gif";
  // RIFF is shared by WebP and WAVE; the tag at offset 8 tells them apart.
  if (d.size() >= 12 && hasAt(d, 0, "RIFF") && hasAt(d, 8, "WEBP")) return "webp";
  if (hasAt(d, 0, "BM")) return "bmp";
  if (validMP3(d)) return "mp3";
  if (d.size() >= 12 && hasAt(d, 0, "RIFF") && hasAt(d, 8, "WAVE")) return "wav";
  if (hasAt(d, 0, "OggS")) return "ogg";
  if (hasAt(d, 0, "fLaC")) return "flac";
  if (d.size() >= 16 && hasAt(d, 4, "ftyp")) return bmffFormat(d);
  if (hasAt(d, 0, "\x1A\x45\xDF\xA3")) return ebmlFormat(d);
  return {};
}

}  // namespace tavik::assets
