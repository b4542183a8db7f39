#include "host/http/static_responder.hpp"

#include <gtest/gtest.h>

namespace tavik::host::http {
namespace {

std::string header(const FileResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return {};
}

std::string bodyOf(const FileResponse& r) {
  if (!r.stream) return r.body;
  std::string out(r.stream->size(), '\0');
  uint64_t at = 0;
  while (at < out.size()) {
    int64_t n = r.stream->readAt(at, out.data() + at, out.size() - at);
    if (n <= 0) break;
    at += static_cast<uint64_t>(n);
  }
  return out;
}

FileResponse serve(std::vector<std::pair<std::string, std::string>> headers, std::string method = "GET") {
  StaticContent c;
  c.bytes = "0123456789";
  c.name = "digits.txt";
  c.modTime = 1700000000;
  FileRequest req{std::move(method), "/x", std::move(headers)};
  FileResponse res;
  ServeContent(req, std::move(c), res);
  return res;
}

TEST(HTTPDateTest, ThreeForms) {
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994"}) {
    time_t t = 0;
    EXPECT_TRUE(parseHTTPDate(s, &t)) << s;
    EXPECT_EQ(t, 784111777) << s;
  }
  time_t t;
  for (const char* s : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Foo 1994 08:49:37 GMT",
                        "Sun, 6 Nov 1994 08:49:37 GMT"}) {
    EXPECT_FALSE(parseHTTPDate(s, &t)) << s;
  }
}

TEST(RangeParseTest, Table) {
  struct Case {
    const char* header;
    RangeOutcome outcome;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
  } cases[] = {
      {"bytes=0-4", RangeOutcome::Ranges, {{0, 5}}},
      {"bytes=5-", RangeOutcome::Ranges, {{5, 5}}},
      {"bytes=-3", RangeOutcome::Ranges, {{7, 3}}},
      {"bytes=-30", RangeOutcome::Ranges, {{0, 10}}},
      {"bytes=8-100", RangeOutcome::Ranges, {{8, 2}}},
      {"bytes= 0-1 , 3-4", RangeOutcome::Ranges, {{0, 2}, {3, 2}}},
      {"bytes=0-1,20-30", RangeOutcome::Ranges, {{0, 2}}},
      {"bytes=10-", RangeOutcome::NoOverlap, {}},
      {"bytes=-0", RangeOutcome::NoOverlap, {}},
      {"bytes=5-4", RangeOutcome::Malformed, {}},
      {"bytes=a-b", RangeOutcome::Malformed, {}},
      {"bytes=1", RangeOutcome::Malformed, {}},
      {"bytes=--1", RangeOutcome::Malformed, {}},
      {"items=0-1", RangeOutcome::Ignore, {}},
      {"bytes=", RangeOutcome::Ignore, {}},
      {"bytes=0-9,0-9", RangeOutcome::Ignore, {}},  // more than the file: sent once, whole
  };
  for (const auto& c : cases) {
    std::vector<ByteRange> got;
    EXPECT_EQ(parseRanges(c.header, 10, &got), c.outcome) << c.header;
    std::vector<std::pair<uint64_t, uint64_t>> flat;
    for (auto r : got) flat.emplace_back(r.start, r.length);
    EXPECT_EQ(flat, c.ranges) << c.header;
  }
}

TEST(ServeContentTest, WholeAndPartial) {
  auto whole = serve({});
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(bodyOf(whole), "0123456789");
  EXPECT_EQ(whole.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(header(whole, "Content-Length"), "10");
  EXPECT_EQ(header(whole, "Last-Modified"), httpDate(1700000000));
  EXPECT_TRUE(whole.rangesApplied);

  auto part = serve({{"Range", "bytes=2-4"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(bodyOf(part), "234");
  EXPECT_EQ(header(part, "Content-Range"), "bytes 2-4/10");
  EXPECT_EQ(header(part, "Content-Length"), "3");

  auto head = serve({{"Range", "bytes=2-4"}}, "HEAD");
  EXPECT_EQ(head.status, 206);
  EXPECT_EQ(header(head, "Content-Length"), "3");

  auto bad = serve({{"Range", "bytes=4-2"}});
  EXPECT_EQ(bad.status, 416);
  EXPECT_EQ(header(bad, "Content-Range"), "bytes */10");
  EXPECT_EQ(bad.contentType, "text/plain; charset=utf-8");

  EXPECT_EQ(serve({}, "POST").status, 405);
}

TEST(ServeContentTest, ConditionsAtOneSecond) {
  const std::string same = httpDate(1700000000), before = httpDate(1699999999), after = httpDate(1700000001);
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  } cases[] = {
      {{{"If-Modified-Since", same}}, 304},
      {{{"If-Modified-Since", after}}, 304},
      {{{"If-Modified-Since", before}}, 200},
      {{{"If-Modified-Since", "not a date"}}, 200},
      {{{"If-Unmodified-Since", same}}, 200},
      {{{"If-Unmodified-Since", before}}, 412},
      {{{"If-Match", "\"abc\""}}, 412},
      {{{"If-Match", "*"}, {"If-Unmodified-Since", before}}, 200},
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"abc\""}, {"If-Modified-Since", same}}, 200},
      {{{"Range", "bytes=0-0"}, {"If-Range", same}}, 206},
      {{{"Range", "bytes=0-0"}, {"If-Range", after}}, 200},
      {{{"Range", "bytes=0-0"}, {"If-Range", "\"etag\""}}, 200},
  };
  for (const auto& c : cases) {
    auto r = serve(c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers[0].first << ": " << c.headers[0].second;
    if (r.status == 304) {
      EXPECT_EQ(bodyOf(r), "");
      EXPECT_EQ(header(r, "Content-Length"), "");
      EXPECT_EQ(header(r, "Last-Modified"), same);
    }
  }
}

}  // namespace
}  // namespace tavik::host::http
