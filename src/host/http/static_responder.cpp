/*
 * Turns an opened file or an in-memory string into a complete HTTP answer. ServeContent() checks
 * the method, then the preconditions, then the Range header, and each stage can end the answer
 * before the next runs. What survives becomes a StreamBody, a list of literal bytes and file spans
 * whose total gives Content-Length. The date functions and parseRanges() are pure parsers that
 * report failure by return value; nothing is shared between requests.
 */
#include "host/http/static_responder.hpp"

#include <charconv>
#include <cstring>

#include "core/random.hpp"

namespace tavik::host::http {

namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// More ranges than this in one request are answered with the whole file: a client
// gains nothing from them, and each one costs a multipart header.
constexpr size_t kMaxRanges = 100;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts plain digits only, so signs and inner spaces fail. A value above 2^64-1 fails too,
// through from_chars' error code, which makes parseRanges() report an oversized number as
// Malformed.
bool parseUint(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Reads a fixed-width decimal field.
bool digits(std::string_view s, size_t at, size_t n, int* out) {
  // Checked before any indexing, so callers may pass an offset near the end of a short string.
  if (at + n > s.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

int monthIndex(std::string_view m) {
  for (int i = 0; i < 12; ++i) {
    if (m == kMonths[i]) return i;
  }
  return -1;
}

// Takes a zero-based month, so the -1 of monthIndex() for an unknown name is rejected here. Fields
// come from digits() and cannot be negative, hence the missing lower bounds on the time. `out` is
// written only on success.
bool build(int year, int mon, int day, int h, int mi, int sec, time_t* out) {
  // Second 60 admits a leap second; timegm carries it over, so 23:59:60 becomes 00:00:00 of the
  // next day.
  if (mon < 0 || day < 1 || day > 31 || h > 23 || mi > 59 || sec > 60) return false;
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon;
  tm.tm_mday = day;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  *out = ::timegm(&tm);
  return true;
}

// "HH:MM:SS" at `at`.
bool clock(std::string_view s, size_t at, int* h, int* m, int* sec) {
  // The length test must come first: it keeps the two colon lookups inside the string.
  return at + 8 <= s.size() && s[at + 2] == ':' && s[at + 5] == ':' && digits(s, at, 2, h) &&
         digits(s, at + 3, 2, m) && digits(s, at + 6, 2, sec);
}

// Resets the stream as well, so that the text is the only body left. Headers set earlier, such as
// Allow or Content-Range, stay.
void plainError(FileResponse& res, int status, std::string_view text) {
  res.status = status;
  res.contentType = "text/plain; charset=utf-8";
  res.body = std::string(text) + "\n";
  res.stream.reset();
}

// Replaces the first header of that name instead of adding a second. Names compare
// case-sensitively, so callers must use one spelling throughout.
void setHeader(FileResponse& res, std::string_view name, std::string value) {
  for (auto& [k, v] : res.headers) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  res.headers.emplace_back(std::string(name), std::move(value));
}

void dropHeader(FileResponse& res, std::string_view name) {
  std::erase_if(res.headers, [&](const auto& h) { return h.first == name; });
}

// Tells the two forms of If-Range apart: a date starts with a weekday, and even "Wed" does not
// match "W/".
bool isETag(std::string_view v) { return v.starts_with("\"") || v.starts_with("W/"); }

// For a file only the offset and length are recorded and nothing is read here; in-memory content
// is copied. `start` must not exceed the content size, or substr throws; parseRanges() guarantees
// that.
StreamBody::Piece span(const StaticContent& c, uint64_t start, uint64_t length) {
  StreamBody::Piece p;
  if (c.file) {
    p.fromFile = true;
    p.offset = start;
    p.length = length;
  } else {
    p.bytes = c.bytes.substr(static_cast<size_t>(start), static_cast<size_t>(length));
  }
  return p;
}

StreamBody::Piece literal(std::string s) {
  StreamBody::Piece p;
  p.bytes = std::move(s);
  return p;
}

// The header's end is inclusive, so the length must be at least 1: start 0 and length 500 of 1234
// bytes give "bytes 0-499/1234".
std::string contentRange(const ByteRange& r, uint64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

}  // namespace

std::string httpDate(time_t t) {
  struct tm tm {};
  ::gmtime_r(&t, &tm);
  char buf[40];
  // Built from fixed English tables rather than strftime, whose names follow the locale. A
  // four-digit year gives 29 characters, which fit the buffer with the terminator.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// Picks the form by length and separator positions, then reads fields at fixed offsets. A string
// with the shape of one of the first two forms is not tried as another. The weekday must be a
// known name but is not compared with the date.
bool parseHTTPDate(std::string_view s, time_t* out) {
  int day, year, h, m, sec;
  // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() == 29 && s[3] == ',' && s[4] == ' ' && s[7] == ' ' && s[11] == ' ' && s[16] == ' ' &&
      s.substr(25) == " GMT") {
    bool dayName = false;
    for (auto d : kDays) dayName = dayName || s.substr(0, 3) == d;
    if (dayName && digits(s, 5, 2, &day) && digits(s, 12, 4, &year) && clock(s, 17, &h, &m, &sec)) {
      return build(year, monthIndex(s.substr(8, 3)), day, h, m, sec, out);
    }
    return false;
  }
  // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
  if (auto comma = s.find(", "); comma != std::string_view::npos && comma >= 6) {
    bool dayName = false;
    for (auto d : kLongDays) dayName = dayName || s.substr(0, comma) == d;
    std::string_view rest = s.substr(comma + 2);
    if (dayName && rest.size() == 22 && rest[2] == '-' && rest[6] == '-' && rest[9] == ' ' &&
        rest.substr(18) == " GMT" && digits(rest, 0, 2, &day) && digits(rest, 7, 2, &year) &&
        clock(rest, 10, &h, &m, &sec)) {
      // Two-digit years: the nearer century (a date never lies 50 years ahead).
      year += year < 70 ? 2000 : 1900;
      return build(year, monthIndex(rest.substr(3, 3)), day, h, m, sec, out);
    }
    return false;
  }
  // asctime: "Sun Nov  6 08:49:37 1994"
  if (s.size() == 24 && s[3] == ' ' && s[7] == ' ' && s[10] == ' ' && s[19] == ' ') {
    bool dayName = false;
    for (auto d : kDays) dayName = dayName || s.substr(0, 3) == d;
    int d1 = 0;
    // A one-digit day is padded with a space: "Nov  6" reads one digit at offset 9, "Nov 16" reads
    // two at offset 8.
    bool dayOk = s[8] == ' ' ? digits(s, 9, 1, &d1) : digits(s, 8, 2, &d1);
    if (dayName && dayOk && clock(s, 11, &h, &m, &sec) && digits(s, 20, 4, &year)) {
      return build(year, monthIndex(s.substr(4, 3)), d1, h, m, sec, out);
    }
  }
  return false;
}

// Produces ranges clipped to the content, in the order asked for. `out` is meaningful only with
// the result Ranges; after Malformed it may still hold the items read before the bad one.
RangeOutcome parseRanges(std::string_view header, uint64_t size, std::vector<ByteRange>* out) {
  out->clear();
  header = trim(header);
  // Another unit is not ours to understand; the whole file answers it.
  if (!header.starts_with("bytes=")) return RangeOutcome::Ignore;
  std::string_view set = header.substr(6);
  bool noOverlap = false;
  size_t count = 0;
  while (!set.empty()) {
    auto comma = set.find(',');
    std::string_view item = trim(set.substr(0, comma));
    set = comma == std::string_view::npos ? std::string_view() : set.substr(comma + 1);
    // Empty list items are skipped and not counted, so "bytes=0-1,,5-6" is two ranges.
    if (item.empty()) continue;
    if (++count > kMaxRanges) return RangeOutcome::Ignore;
    auto dash = item.find('-');
    if (dash == std::string_view::npos) return RangeOutcome::Malformed;
    std::string_view first = trim(item.substr(0, dash)), last = trim(item.substr(dash + 1));
    ByteRange r;
    // A suffix range counts from the end: with size 1000, "-300" gives start 700 and length 300,
    // and "-5000" is cut to the whole content.
    if (first.empty()) {
      uint64_t n;
      if (!parseUint(last, &n)) return RangeOutcome::Malformed;
      if (n == 0 || size == 0) {
        noOverlap = true;
        continue;
      }
      if (n > size) n = size;
      r.start = size - n;
      r.length = n;
    } else {
      uint64_t start;
      if (!parseUint(first, &start)) return RangeOutcome::Malformed;
      // The default end serves an open range such as "500-". For empty content the 0 only avoids
      // wrapping below zero; the `start >= size` test then rejects every start.
      uint64_t end = size == 0 ? 0 : size - 1;
      if (!last.empty()) {
        if (!parseUint(last, &end) || end < start) return RangeOutcome::Malformed;
      }
      if (start >= size) {
        noOverlap = true;
        continue;
      }
      // With size 1000, "900-2000" ends at 999 and has length 100.
      if (end >= size) end = size - 1;
      r.start = start;
      r.length = end - start + 1;
    }
    out->push_back(r);
  }
  // One usable range is enough, and the missed ones are dropped. NoOverlap needs at least one
  // well-formed range outside the content; a list with no items at all is ignored.
  if (out->empty()) return noOverlap ? RangeOutcome::NoOverlap : RangeOutcome::Ignore;
  // Ranges that add up to more than the file (overlaps) get the file once instead.
  uint64_t sum = 0;
  for (const auto& r : *out) sum += r.length;
  // With size 1000, "0-599,400-999" adds up to 1200, so the whole content is sent.
  if (sum > size) {
    out->clear();
    return RangeOutcome::Ignore;
  }
  return RangeOutcome::Ranges;
}

void ServeContent(const FileRequest& req, StaticContent c, FileResponse& res) {
  res.rangesApplied = true;
  // The type travels with the body: one per answer (a multipart one differs).
  dropHeader(res, "Content-Type");
  if (req.method != "GET" && req.method != "HEAD") {
    setHeader(res, "Allow", "GET, HEAD");
    plainError(res, 405, "method not allowed");
    return;
  }
  // `c.size` counts only for a file; in-memory content is measured directly.
  const uint64_t size = c.file ? c.size : c.bytes.size();
  std::string type = c.contentType.empty() ? contentTypeFor(c.name) : c.contentType;
  if (c.modTime > 0) setHeader(res, "Last-Modified", httpDate(c.modTime));

  // Preconditions. Without entity tags only "*" can match one; dates compare whole
  // seconds, the precision of the header.
  time_t when = 0;
  std::string ifMatch = std::string(trim(req.header("If-Match")));
  // If-Match takes precedence: when it is present, even as "*", If-Unmodified-Since is not looked
  // at.
  if (!ifMatch.empty()) {
    if (ifMatch != "*") {
      plainError(res, 412, "precondition failed");
      return;
    }
  } else if (std::string ius = req.header("If-Unmodified-Since"); !ius.empty() && c.modTime > 0 &&
                                                                 parseHTTPDate(trim(ius), &when)) {
    if (c.modTime > when) {
      plainError(res, 412, "precondition failed");
      return;
    }
  }
  bool notModified = false;
  std::string ifNoneMatch = std::string(trim(req.header("If-None-Match")));
  // Likewise, an If-None-Match with a tag hides If-Modified-Since, so such a request gets the
  // content and not a 304.
  if (!ifNoneMatch.empty()) {
    notModified = ifNoneMatch == "*";
  } else if (std::string ims = req.header("If-Modified-Since"); !ims.empty() && c.modTime > 0 &&
                                                                parseHTTPDate(trim(ims), &when)) {
    notModified = c.modTime <= when;
  }
  // Must precede the Range handling, so that an unchanged file answers 304 even when a range was
  // asked for. Last-Modified is kept.
  if (notModified) {
    res.status = 304;
    res.body.clear();
    res.stream.reset();
    res.contentType.clear();
    dropHeader(res, "Content-Type");
    dropHeader(res, "Content-Length");
    return;
  }

  std::string rangeHeader = req.header("Range");
  if (!rangeHeader.empty()) {
    std::string ifRange = std::string(trim(req.header("If-Range")));
    if (!ifRange.empty()) {
      // The range holds only for the very version the client has.
      bool same = !isETag(ifRange) && c.modTime > 0 && parseHTTPDate(ifRange, &when) && when == c.modTime;
      // Clearing the header falls back to the whole content with status 200, so a client never
      // joins a part of a new version to its old one.
      if (!same) rangeHeader.clear();
    }
  }

  auto body = std::make_shared<StreamBody>();
  // File pieces carry only offsets, so the stream has to bring along the file they refer to.
  body->file = c.file;
  std::vector<ByteRange> ranges;
  RangeOutcome outcome = rangeHeader.empty() ? RangeOutcome::Ignore : parseRanges(rangeHeader, size, &ranges);
  setHeader(res, "Accept-Ranges", "bytes");
  switch (outcome) {
    case RangeOutcome::Malformed:
    case RangeOutcome::NoOverlap:
      setHeader(res, "Content-Range", "bytes */" + std::to_string(size));
      plainError(res, 416, "requested range not satisfiable");
      return;
    case RangeOutcome::Ignore:
      res.status = 200;
      // Empty content gets no piece at all.
      if (size > 0) body->pieces.push_back(span(c, 0, size));
      res.contentType = type;
      break;
    case RangeOutcome::Ranges:
      res.status = 206;
      // A single range is sent bare, with its position in the answer's own headers; only several
      // ranges need the multipart wrapping.
      if (ranges.size() == 1) {
        setHeader(res, "Content-Range", contentRange(ranges[0], size));
        body->pieces.push_back(span(c, ranges[0].start, ranges[0].length));
        res.contentType = type;
        break;
      }
      // The boundary must not occur in the content, hence the random one; the fixed word is used
      // only when no random bytes can be had.
      std::string boundary = "tavik";
      auto rnd = random::hex(16);
      if (rnd) boundary = *rnd;
      for (size_t i = 0; i < ranges.size(); ++i) {
        // The line break before each later delimiter ends the previous part and is not content.
        // Two ranges make five pieces: header, span, header, span, closing delimiter.
        body->pieces.push_back(literal(std::string(i ? "\r\n" : "") + "--" + boundary + "\r\nContent-Type: " + type +
                                       "\r\nContent-Range: " + contentRange(ranges[i], size) + "\r\n\r\n"));
        body->pieces.push_back(span(c, ranges[i].start, ranges[i].length));
      }
      body->pieces.push_back(literal("\r\n--" + boundary + "--\r\n"));
      res.contentType = "multipart/byteranges; boundary=" + boundary;
      break;
  }
  // Computed after all pieces are in place, as multipart headers count too, and before `body` is
  // moved away.
  setHeader(res, "Content-Length", std::to_string(body->size()));
  res.body.clear();
  // HEAD gets the same headers; the server sends no body for it.
  res.stream = std::move(body);
}

}  // namespace tavik::host::http
