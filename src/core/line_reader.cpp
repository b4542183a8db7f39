/*
 * Splits a byte stream into lines, pulling blocks through a read callback into one string buffer.
 * next() serves buffered lines first and reads only when no line feed is left. Bytes past the
 * returned line stay buffered for the following call.
 */
#include "core/file_io.hpp"
#include "core/line_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavik {

LineReader::LineReader(ReadFn read, size_t maxLine) : read_(std::move(read)), max_(maxLine) {
  buf_.reserve(std::min(kInitialBuffer, max_));
}

LineReader LineReader::fromFd(int fd, size_t maxLine) {
  return LineReader(
      [fd](char* p, size_t n) -> long { return static_cast<long>(readSome(fd, p, n)); },
      maxLine);
}

Result<std::optional<std::string>> LineReader::next() {
  auto take = [this](size_t end, size_t skip) {
    size_t len = end - start_;
    if (len > 0 && buf_[end - 1] == '\r') --len;
    std::string line = buf_.substr(start_, len);
    start_ = end + skip;
    scanned_ = 0;
    return line;
  };
  for (;;) {
    // scanned_ counts from start_, so it stays right when the erase below moves the data, and a
    // long line is not searched again after each read.
    auto nl = buf_.find('\n', start_ + scanned_);
    if (nl != std::string::npos) return std::optional<std::string>(take(nl, 1));
    scanned_ = buf_.size() - start_;
    if (eof_) {
      if (start_ >= buf_.size()) return std::optional<std::string>();
      return std::optional<std::string>(take(buf_.size(), 0));
    }
    // Keep the unread part at the front before growing.
    if (start_ > 0) {
      buf_.erase(0, start_);
      start_ = 0;
    }
    // A line and its line feed must fit in max_ bytes together; this also keeps room above zero,
    // so a read of 0 can only mean the end.
    if (buf_.size() >= max_) return fail("token too long");
    size_t room = std::min(max_ - buf_.size(), std::max(kInitialBuffer, buf_.size()));
    size_t old = buf_.size();
    buf_.resize(old + room);
    long n = read_(buf_.data() + old, room);
    if (n < 0) {
      // errno is saved first because the resize could change it.
      int e = errno;
      buf_.resize(old);
      return fail(Error::sys(e, "read: " + errnoText(e)));
    }
    buf_.resize(old + static_cast<size_t>(n));
    if (n == 0) eof_ = true;
  }
}

}  // namespace tavik
