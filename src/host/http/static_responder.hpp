#pragma once
// Serving one static file: byte ranges (single and multipart), conditional requests by
// modification time at one-second granularity, HEAD, Last-Modified and Content-Length.
// Independent of any route, so that every file route answers the same way.
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "core/fd.hpp"
#include "host/router.hpp"

namespace tavik::host::http {

struct StaticContent {
  // An opened regular file of `size` bytes, or null when the content is `bytes`.
  std::shared_ptr<const Fd> file;
  uint64_t size = 0;
  std::string bytes;
  // The content type of the whole; "" takes the type of `name`'s extension.
  std::string contentType;
  std::string name;
  // Seconds since the epoch; 0 when unknown (no Last-Modified, no date conditions).
  time_t modTime = 0;
};

// Answers `req` with `content` in `res`, keeping the headers already in `res` (the
// route's own). Error answers are plain text.
void ServeContent(const FileRequest& req, StaticContent content, FileResponse& res);

// The parts a responder needs, exposed for the tests.

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string httpDate(time_t t);
// Accepts the three date forms of HTTP; false when `s` is none of them.
bool parseHTTPDate(std::string_view s, time_t* out);

struct ByteRange {
  uint64_t start = 0, length = 0;
};
enum class RangeOutcome { Ranges, Ignore, Malformed, NoOverlap };
// Parses a Range header against a content of `size` bytes.
RangeOutcome parseRanges(std::string_view header, uint64_t size, std::vector<ByteRange>* out);

}  // namespace tavik::host::http
