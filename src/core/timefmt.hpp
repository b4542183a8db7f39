#pragma once
// Stored times: RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, no
// fraction when it is zero, UTC written "Z".
#include <chrono>
#include <cstdint>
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

}  // namespace tavik::timefmt
