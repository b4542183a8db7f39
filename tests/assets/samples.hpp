#pragma once
// Small media files made byte by byte: just the leading structure that the content
// sniffer looks at, followed by filler so they resemble real files.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavik::samples {

inline std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(static_cast<char>(x));
  return s;
}

inline std::string be32(uint32_t v) {
  return bytes({static_cast<int>(v >> 24 & 0xFF), static_cast<int>(v >> 16 & 0xFF), static_cast<int>(v >> 8 & 0xFF),
                static_cast<int>(v & 0xFF)});
}

inline std::string filler(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 + 3);
  return s;
}

inline std::string png() {
  return bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) + be32(13) + "IHDR" + be32(1) + be32(1) +
         bytes({8, 6, 0, 0, 0}) + filler(40);
}
inline std::string jpeg() { return bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF" + filler(40); }
inline std::string gif() { return "GIF89a" + bytes({1, 0, 1, 0, 0x80, 0, 0}) + filler(20); }
inline std::string webp() { return "RIFF" + bytes({40, 0, 0, 0}) + "WEBPVP8 " + filler(32); }
inline std::string bmp() { return "BM" + bytes({70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}) + filler(56); }
inline std::string wav() { return "RIFF" + bytes({36, 0, 0, 0}) + "WAVEfmt " + filler(28); }
inline std::string ogg() { return "OggS" + bytes({0, 2}) + filler(40); }
inline std::string flac() { return "fLaC" + bytes({0, 0, 0, 34}) + filler(34); }

// One MPEG-1 layer III frame header (128 kbit/s, 44.1 kHz) and some frame bytes.
inline std::string mp3Frame() { return bytes({0xFF, 0xFB, 0x90, 0x64}) + filler(200); }
// An ID3v2.3 tag of `tagSize` bytes (size written in the 7-bit form) before a frame.
inline std::string id3Tag(uint32_t tagSize, int flags = 0) {
  return "ID3" + bytes({3, 0, flags, static_cast<int>(tagSize >> 21 & 0x7F), static_cast<int>(tagSize >> 14 & 0x7F),
                        static_cast<int>(tagSize >> 7 & 0x7F), static_cast<int>(tagSize & 0x7F)}) +
         std::string(tagSize, '\0');
}
inline std::string mp3WithID3(uint32_t tagSize = 100) { return id3Tag(tagSize) + mp3Frame(); }

// An ISO media file: an ftyp box with the given brands, then an mdat box.
inline std::string isoMedia(std::string_view major, std::initializer_list<std::string_view> compatible) {
  std::string box = std::string(major) + be32(0x200);
  for (auto c : compatible) box += c;
  std::string ftyp = be32(static_cast<uint32_t>(8 + box.size())) + "ftyp" + box;
  return ftyp + be32(40) + "mdat" + filler(32);
}
inline std::string mp4() { return isoMedia("isom", {"isom", "iso2", "avc1", "mp41"}); }
inline std::string m4a() { return isoMedia("M4A ", {"M4A ", "mp42", "isom"}); }
inline std::string mov() { return isoMedia("qt  ", {"qt  "}); }

// A Matroska EBML header whose DocType is `docType` (its size written in one byte).
inline std::string ebml(std::string_view docType, int sizeByte = -1) {
  std::string body = bytes({0x42, 0x86, 0x81, 0x01, 0x42, 0xF7, 0x81, 0x01}) + bytes({0x42, 0x82}) +
                     bytes({sizeByte >= 0 ? sizeByte : 0x80 | static_cast<int>(docType.size())}) +
                     std::string(docType) + bytes({0x42, 0x87, 0x81, 0x04});
  return bytes({0x1A, 0x45, 0xDF, 0xA3}) + bytes({0x80 | static_cast<int>(body.size())}) + body +
         bytes({0x18, 0x53, 0x80, 0x67}) + filler(40);
}
inline std::string webm() { return ebml("webm"); }
inline std::string mkv() { return ebml("matroska"); }

}  // namespace tavik::samples
