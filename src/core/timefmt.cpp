/*
 * Converts between nanosecond time points, RFC 3339 text and second-plus-nanosecond instants.
 * Formatting splits a count into days, seconds of the day and a fraction, rounding down so that
 * times before 1970 come out right; parsing checks the fields, then runs the same calendar
 * arithmetic in reverse. Instants reuse the 64-bit parser by moving far years into its range and
 * back. The code keeps no state of its own, though local formatting depends on the process's time
 * zone.
 */
#include "core/timefmt.hpp"

#include <cstdio>
#include <ctime>

namespace tavik::timefmt {

namespace {

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year, so a leap day is the last
  // day of its year. For 2024-02-29: y 2023, era 5, yoe 23, doy 365, doe 8765, giving 730485 +
  // 8765 - 719468 = 19782.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: finds the 400-year era of 146097 days, then the year in it, then the
// month counted from March.
void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out of doe first, so that dividing by 365 cannot run into the next year
  // too early.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

constexpr int64_t kNanosPerSecond = 1'000'000'000;

}  // namespace

// C++ division truncates toward zero, so one is subtracted when a remainder exists and the signs
// differ: -1 / 1000 gives -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string formatRFC3339Nano(TimePoint t) {
  int64_t ns = t.time_since_epoch().count();
  // Rounding down keeps frac and sod non-negative. For -1 ns: secs -1, frac 999999999, days -1,
  // sod 86399, which prints as 1969-12-31T23:59:59.999999999Z.
  int64_t secs = floorDiv(ns, 1'000'000'000);
  int64_t frac = ns - secs * 1'000'000'000;
  int64_t days = floorDiv(secs, 86400);
  int64_t sod = secs - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, &y, &m, &d);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(y), m, d,
                static_cast<long long>(sod / 3600), static_cast<long long>(sod / 60 % 60),
                static_cast<long long>(sod % 60));
  std::string out(buf);
  // A nonzero fraction has a nonzero digit, so the trimming loop stops before the point: 500000000
  // becomes ".5".
  if (frac != 0) {
    char f[16];
    std::snprintf(f, sizeof f, ".%09lld", static_cast<long long>(frac));
    std::string fs(f);
    while (fs.back() == '0') fs.pop_back();
    out += fs;
  }
  out += 'Z';
  return out;
}

Result<TimePoint> parseRFC3339(std::string_view s) {
  auto bad = [&]() { return fail("invalid time " + std::string(s)); };
  auto digits = [&](size_t pos, size_t n, int64_t* out) {
    if (pos + n > s.size()) return false;
    int64_t v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
  };
  int64_t y, mo, d, h, mi, se;
  // The length test must come before the fixed positions are indexed; digits checks its own
  // bounds.
  if (!digits(0, 4, &y) || s.size() < 19 || s[4] != '-' || !digits(5, 2, &mo) || s[7] != '-' ||
      !digits(8, 2, &d) || (s[10] != 'T' && s[10] != 't') || !digits(11, 2, &h) || s[13] != ':' ||
      !digits(14, 2, &mi) || s[16] != ':' || !digits(17, 2, &se)) {
    return bad();
  }
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month range is tested before it indexes mdays. February allows 29 in the table, so common
  // years are refused separately. A leap second (:60) is invalid.
  if (mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 || mi > 59 ||
      se > 59) {
    return bad();
  }
  size_t pos = 19;
  int64_t frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    size_t n = pos - start;
    if (n == 0 || n > 9) return bad();
    int64_t v;
    digits(start, n, &v);
    // Scales the fraction to nanoseconds: ".5" is v 5 with n 1, and eight steps make 500000000.
    for (size_t k = n; k < 9; ++k) v *= 10;
    frac = v;
  }
  int64_t offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int64_t oh, om;
    if (!digits(pos + 1, 2, &oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(pos + 4, 2, &om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    // The offset is how far local time is ahead of UTC, so it is subtracted below: 12:00+02:00
    // becomes 10:00 UTC.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  int64_t secs = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
                 mi * 60 + se - offset;
  // Nanoseconds in 64 bits reach only the years 1678 to 2262.
  int64_t ns;
  if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, frac, &ns)) {
    return fail("time out of range " + std::string(s));
  }
  return TimePoint(std::chrono::nanoseconds(ns));
}

TimePoint now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(Clock::now()); }
int64_t unixNano(TimePoint t) { return t.time_since_epoch().count(); }
int64_t unixMilli(TimePoint t) { return floorDiv(t.time_since_epoch().count(), 1'000'000); }
TimePoint fromUnixNano(int64_t ns) { return TimePoint(std::chrono::nanoseconds(ns)); }

// nsec stays within 0 to 999999999 even before 1970, which the member-by-member comparison of
// Instant relies on.
Instant instantFromUnixNano(int64_t ns) {
  int64_t s = floorDiv(ns, kNanosPerSecond);
  return {s, ns - s * kNanosPerSecond};
}

// parseRFC3339 counts nanoseconds in 64 bits, so a year outside 1700-2099 is first moved
// into that range by whole 400-year cycles (which repeat the calendar exactly) and the
// difference is added back afterwards.
std::optional<Instant> parseInstant(std::string_view s) {
  if (s.size() < 4) return std::nullopt;
  int year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    year = year * 10 + (s[i] - '0');
  }
  std::string shifted(s);
  int64_t cycles = 0;
  if (year < 1700 || year > 2099) {
    // Year 9999 gives 20 cycles and is parsed as 1999; year 1600 gives -1 and is parsed as 2000.
    // Leap years therefore match, and the parser still does all validation.
    cycles = floorDiv(year - 1700, 400);
    const int moved = static_cast<int>(year - cycles * 400);
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04d", moved);
    shifted.replace(0, 4, buf, 4);
  }
  auto t = parseRFC3339(shifted);
  if (!t) return std::nullopt;
  Instant at = instantFromUnixNano(unixNano(*t));
  at.sec += cycles * 146097 * 86400;
  return at;
}

std::string formatLocal(Instant at) {
  std::time_t t = static_cast<std::time_t>(at.sec);
  std::tm lt{};
  if (!localtime_r(&t, &lt)) return formatRFC3339Nano(fromUnixNano(at.sec * kNanosPerSecond));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                lt.tm_hour, lt.tm_min, lt.tm_sec);
  std::string out(buf);
  if (at.nsec != 0) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(at.nsec));
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  const long off = lt.tm_gmtoff;
  if (off == 0) {
    out += 'Z';
  } else {
    // The sign is written separately, so hours and minutes must come from the absolute value:
    // -12600 becomes "-03:30".
    const long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    out += buf;
  }
  return out;
}

}  // namespace tavik::timefmt
