#pragma once
// Content identity: lower-case hexadecimal digests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::hash {

std::string sha256Hex(std::string_view data);
std::string sha1Hex(std::string_view data);
std::string toHex(const uint8_t* p, size_t n);
std::string base64Encode(std::string_view data);
// Standard alphabet with padding; nullopt-like empty result with ok=false on bad input.
bool base64Decode(std::string_view in, std::string* out);

}  // namespace tavik::hash
