#pragma once
// The system-call loops every package needs: reads and writes retried when a signal
// interrupts them, and a folder chain made on the ordinary file system. Failures are
// errno values, so each caller words its own message.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik {

// One read(2), retried while interrupted: the bytes read, 0 at the end, -1 with errno.
ssize_t readSome(int fd, void* buf, size_t n);

// Reads from the current position to the end of the file, or until `limit` bytes are
// read, whichever comes first; `sizeHint` (e.g. the file's size) is reserved up front.
std::expected<std::string, int> readAll(int fd, size_t limit = std::numeric_limits<size_t>::max(),
                                        size_t sizeHint = 0);

// Reads `n` bytes at offset `off` into `buf`: the count, which is short only at the end
// of the file.
std::expected<size_t, int> preadExactly(int fd, void* buf, size_t n, uint64_t off);

// Writes all of `data`.
std::expected<void, int> writeAll(int fd, std::string_view data);

// Creates `dir` and its missing parents with `mode`; an existing folder is fine, an
// existing file in the chain fails with ENOTDIR. Errors: "mkdir <path>: <reason>".
Status mkdirAll(const std::string& dir, mode_t mode);

}  // namespace tavik
