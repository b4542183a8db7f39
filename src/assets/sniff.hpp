#pragma once
// Which attachment files the vault accepts, by extension, and proof that their bytes
// really are of the type the extension claims (magic numbers and container structure).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::assets {

// 100 MiB: the most one attachment may hold.
inline constexpr uint64_t MaxAssetBytes = 104857600;

// The extension of a file name: from the last '.' after the last '/' or '\', as written
// ("" when there is none).
std::string_view extOf(std::string_view name);

// "image", "audio" or "video" by the lower-cased extension; "" when unsupported.
std::string Kind(std::string_view name);
// The MIME type by the same rule; "application/octet-stream" when unsupported.
std::string ContentType(std::string_view name);
// Checks `data` against the extension of `name`: "unsupported file type: <extension>",
// "asset exceeds size limit", "asset content does not match file type".
Status Validate(std::string_view name, std::string_view data);

// The sniffed format ("png", "jpeg", ..., "mkv"), "" when none holds.
std::string detectFormat(std::string_view data);
// The MPEG audio rule: a frame header at the start or right after an ID3 tag.
bool validMP3(std::string_view data);
// The offset of the first MPEG frame after an ID3 tag at the start of `data`, from the
// tag's own header (10 bytes suffice); -1 when `data` holds no well-formed ID3 header.
int64_t id3FrameOffset(std::string_view data);
// ISO media brands: "mp4", "mov", "m4a" or "" (HEIF and AVIF give "").
std::string bmffFormat(std::string_view data);
// Matroska DocType: "webm", "mkv" or "".
std::string ebmlFormat(std::string_view data);

}  // namespace tavik::assets
