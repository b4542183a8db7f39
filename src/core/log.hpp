#pragma once
// The diagnostic log: one line on standard error per non-fatal failure, prefixed with
// the local date and time "YYYY/MM/DD hh:mm:ss ". No levels, no files.
#include <functional>
#include <string>
#include <string_view>

namespace tavik {

void logLine(std::string_view message);

// Tests capture the log by installing a sink; an empty sink restores standard error.
void setLogSink(std::function<void(const std::string& line)> sink);

}  // namespace tavik
