/*
 * Writes time-stamped diagnostic lines to standard error or to an installed sink. The whole line
 * is built before the one mutex is taken, and that mutex guards both the sink and the output, so
 * lines from several threads do not mix.
 */
#include "core/log.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tavik {

namespace {
// A function-local static is built on first use, so logging works even during the start-up of
// other static objects.
std::mutex& logMu() {
  static std::mutex mu;
  return mu;
}
std::function<void(const std::string&)>& logSink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}
}  // namespace

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp);
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard lock(logMu());
  if (logSink()) {
    // The sink runs with the mutex held, so it must not call logLine or setLogSink, which would
    // lock it again.
    logSink()(line);
    return;
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void setLogSink(std::function<void(const std::string& line)> sink) {
  std::lock_guard lock(logMu());
  logSink() = std::move(sink);
}

}  // namespace tavik
