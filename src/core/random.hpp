#pragma once
// Identifiers from the operating system's cryptographic source. When the source
// fails, the operation fails: an identifier is never empty.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavik::random {

Result<std::vector<uint8_t>> bytes(size_t n);
// `n` characters from the base-32 alphabet A-Z 2-7.
Result<std::string> base32(size_t n);
// Version-4 UUID: 32 lower-case hex digits in groups 8-4-4-4-12.
Result<std::string> uuidV4();
// Lower-case hexadecimal of `n` random bytes.
Result<std::string> hex(size_t n);

// Tests replace the source to exercise the failure paths; an empty function restores it.
void setSourceForTesting(std::function<bool(uint8_t*, size_t)> source);

}  // namespace tavik::random
