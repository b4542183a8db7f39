#pragma once
// Reads line-oriented input (MCP requests, server-sent events): a 64 KiB buffer that
// grows to a maximum; a longer line ends the reading with "token too long". One carriage
// return before the line feed is dropped; a last line without a line feed still counts.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace tavik {

class LineReader {
 public:
  // `read` fills up to n bytes and returns how many (0 at the end, -1 with errno set).
  using ReadFn = std::function<long(char* buf, size_t n)>;

  LineReader(ReadFn read, size_t maxLine);
  // A reader on a file descriptor (EINTR is retried).
  static LineReader fromFd(int fd, size_t maxLine);

  // The next line without its terminator; nullopt at the end of the input.
  Result<std::optional<std::string>> next();

  static constexpr size_t kInitialBuffer = 64 * 1024;

 private:
  ReadFn read_;
  size_t max_;
  std::string buf_;
  size_t start_ = 0;    // first unread byte of buf_
  size_t scanned_ = 0;  // bytes from start_ already searched for a line feed
  bool eof_ = false;
};

}  // namespace tavik
