/*
 * Covers three small utilities: time formatting and parsing, random identifiers, and digests with
 * base64. Times are checked in two forms, 64-bit nanoseconds with a limited range and a
 * seconds-plus-nanoseconds instant that also holds years far outside it. The local-time and
 * failing-source tests change process-wide settings (TZ and the random source) and put them back
 * before they end, so later tests in the same process are not affected.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>
#include <optional>
#include <set>
#include <string>

#include "core/hash.hpp"
#include "core/random.hpp"
#include "core/timefmt.hpp"

namespace tavik {
namespace {

using timefmt::formatRFC3339Nano;
using timefmt::fromUnixNano;
using timefmt::parseRFC3339;

TEST(TimeFormat, FractionTrimmedAndUtc) {
  struct Case {
    int64_t ns;
    const char* want;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1767323045100000000, "2026-01-02T03:04:05.1Z"},
      {1767323045000000001, "2026-01-02T03:04:05.000000001Z"},
      {1767323045123456789, "2026-01-02T03:04:05.123456789Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {951782400000000000, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatRFC3339Nano(fromUnixNano(c.ns)), c.want);
    auto back = parseRFC3339(c.want);
    ASSERT_TRUE(back) << c.want;
    // Parsing the expected text has to return the original count exactly, including -1, which lies
    // one nanosecond before the epoch.
    EXPECT_EQ(timefmt::unixNano(*back), c.ns) << c.want;
  }
}

TEST(TimeParse, OffsetsAndRejections) {
  auto withOffset = parseRFC3339("2026-01-02T11:04:05.5+08:00");
  ASSERT_TRUE(withOffset);
  EXPECT_EQ(formatRFC3339Nano(*withOffset), "2026-01-02T03:04:05.5Z");
  // INT64_MAX nanoseconds falls exactly here; the last entry of the rejected list below is one
  // nanosecond later.
  auto edge = parseRFC3339("2262-04-11T23:47:16.854775807Z");
  ASSERT_TRUE(edge);
  EXPECT_EQ(timefmt::unixNano(*edge), INT64_MAX);
  // A negative offset is added to reach UTC: 23:00 plus 5:30 is 04:30 on the next day.
  auto negative = parseRFC3339("2026-01-01T23:00:00-05:30");
  ASSERT_TRUE(negative);
  EXPECT_EQ(formatRFC3339Nano(*negative), "2026-01-02T04:30:00Z");
  for (const char* bad : {"", "2026-01-02", "2026-01-02T03:04:05", "2026-13-02T03:04:05Z", "2026-02-30T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-01-02T03:04:05.Z", "2026-01-02T03:04:05.1234567890Z",
                          "2026-01-02T03:04:05Zx", "2026-01-02T03:04:05+0800",
                          // outside what 64-bit nanoseconds can hold
                          "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z"}) {
    EXPECT_FALSE(parseRFC3339(bad)) << bad;
  }
}

TEST(TimeInstant, AnyFourDigitYearComparesInOrder) {
  using timefmt::Instant;
  struct Case {
    const char* in;
    // The nanosecond part counts forward from the second, so half a second before the epoch is
    // {-1, 500'000'000} and not a negative fraction.
    std::optional<Instant> want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", Instant{0, 0}},
      {"1969-12-31T23:59:59.5Z", Instant{-1, 500'000'000}},
      {"2000-01-01T01:00:00+01:00", Instant{946684800, 0}},
      // Outside the range of 64-bit nanoseconds: moved by whole 400-year cycles.
      {"2400-01-01T00:00:00Z", Instant{13569465600, 0}},
      {"0001-01-01T00:00:00Z", Instant{-62135596800, 0}},
      {"9999-12-31T23:59:59.999999999Z", Instant{253402300799, 999'999'999}},
      {"", std::nullopt},
      {"19x0-01-01T00:00:00Z", std::nullopt},
      {"2000-02-30T00:00:00Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(timefmt::parseInstant(c.in), c.want) << c.in;
  // The two years are five 400-year cycles apart and share the same calendar, so they would
  // compare equal if the shift by cycles were not undone.
  EXPECT_LT(*timefmt::parseInstant("0400-01-01T00:00:00Z"), *timefmt::parseInstant("2400-01-01T00:00:00Z"));
  EXPECT_EQ(timefmt::instantFromUnixNano(-1), (Instant{-1, 999'999'999}));
  // Plain C++ division would round towards zero and give -3.
  EXPECT_EQ(timefmt::floorDiv(-7, 2), -4);
  EXPECT_EQ(timefmt::floorDiv(7, 2), 3);
}

TEST(TimeInstant, LocalFormUsesTheZoneOffset) {
  const char* saved = ::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer that getenv
  // returned. Afterwards the pointer is just a flag for whether TZ was set.
  std::string old = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(timefmt::formatLocal({0, 120'000'000}), "1970-01-01T00:00:00.12Z");
  ::setenv("TZ", "<+0530>-5:30", 1);
  ::tzset();
  // POSIX zone strings count the offset west of UTC, so -5:30 means five and a half hours east.
  EXPECT_EQ(timefmt::formatLocal({0, 0}), "1970-01-01T05:30:00+05:30");
  // An empty TZ is not the same as an unset one, so a variable that was absent is removed again.
  if (saved) {
    ::setenv("TZ", old.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(Random, IdentifierShapes) {
  auto b32 = random::base32(26).value();
  EXPECT_EQ(b32.size(), 26u);
  EXPECT_EQ(b32.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);

  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto u = random::uuidV4().value();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[8], '-');
    EXPECT_EQ(u[13], '-');
    // Position 14 holds the version digit, and position 19 holds the variant, whose two fixed bits
    // leave 8, 9, a or b.
    EXPECT_EQ(u[14], '4') << u;
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    EXPECT_EQ(u.find_first_not_of("0123456789abcdef-"), std::string::npos);
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Random, FailingSourceFailsInsteadOfEmptyIdentifier) {
  random::setSourceForTesting([](uint8_t*, size_t) { return false; });
  auto u = random::uuidV4();
  auto b = random::base32(26);
  // The regular source returns before any check runs; the last line confirms that identifiers work
  // again.
  random::setSourceForTesting({});
  EXPECT_FALSE(u);
  EXPECT_FALSE(b);
  EXPECT_TRUE(random::uuidV4());
}

TEST(Hash, KnownDigestsAndBase64) {
  EXPECT_EQ(hash::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hash::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  struct Case {
    // The explicit length keeps the leading NUL, which would otherwise end the string at once.
    std::string raw, enc;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff", 2), "AP8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(hash::base64Encode(c.raw), c.enc);
    std::string out;
    ASSERT_TRUE(hash::base64Decode(c.enc, &out)) << c.enc;
    EXPECT_EQ(out, c.raw);
  }
  std::string out;
  // Short padding, too much padding, padding in the middle, a foreign character and leading
  // padding must each fail.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9*", "=Zm9"}) EXPECT_FALSE(hash::base64Decode(bad, &out)) << bad;
}

}  // namespace
}  // namespace tavik
