#pragma once
// Stored times: RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, no
// fraction when it is zero, UTC written "Z".
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::timefmt {

using Clock = std::chrono::system_clock;
using TimePoint = std::chrono::time_point<Clock, std::chrono::nanoseconds>;

std::string formatRFC3339Nano(TimePoint t);
// Accepts an optional fraction (1-9 digits) and "Z" or "±hh:mm".
Result<TimePoint> parseRFC3339(std::string_view s);
TimePoint now();
int64_t unixNano(TimePoint t);
int64_t unixMilli(TimePoint t);
TimePoint fromUnixNano(int64_t ns);

// Division rounding toward negative infinity (b > 0).
int64_t floorDiv(int64_t a, int64_t b);

// A moment as whole seconds and nanoseconds, so that times of any year compare
// correctly (nanoseconds alone reach only the years 1678 to 2262).
struct Instant {
  int64_t sec = 0;
  int64_t nsec = 0;
  auto operator<=>(const Instant&) const = default;
};
Instant instantFromUnixNano(int64_t ns);
// parseRFC3339 for a four-digit year of any value; nullopt when invalid.
std::optional<Instant> parseInstant(std::string_view s);
// RFC 3339 in the local time zone, the fraction as in stored times ("Z" for a zero
// offset).
std::string formatLocal(Instant at);

}  // namespace tavik::timefmt
