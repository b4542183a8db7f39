#pragma once
// Reading a streamed reply (server-sent events) as its bytes arrive: lines of at most
// 1 MiB, text pieces handed on in order, the last non-zero usage kept, error frames
// classified, and an idle watchdog that cancels the request when no data line arrives
// for the idle time (comment keep-alives do not count).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ai/types.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace tavik::ai {

// A one-shot timer that calls `cancel` unless beaten in time or stopped.
class idleWatchdog {
 public:
  idleWatchdog(std::chrono::milliseconds idle, std::function<void()> cancel);
  ~idleWatchdog();
  idleWatchdog(const idleWatchdog&) = delete;
  idleWatchdog& operator=(const idleWatchdog&) = delete;
  void beat();
  void stop();
  bool expired() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// State of one streamed reply and its line reader.
class StreamReader {
 public:
  using OnDelta = std::function<void(std::string_view text)>;
  // `cancel` cancels `ctx` (the watchdog calls it); `secret` is kept out of the log.
  StreamReader(Context ctx, std::function<void()> cancel, OnDelta onDelta, std::string secret = {});
  ~StreamReader();

  // Starts the idle watchdog (when the reply's headers have arrived).
  void start();
  bool started() const { return watchdog_ != nullptr; }
  // Takes the next bytes of the body; false when reading should stop (a terminal
  // "[DONE]", an error frame, an over-long line, or the context ended).
  bool feed(std::string_view bytes);
  // The body ended, with `readError` when reading it failed. The result of the call.
  Result<Usage> finish(std::optional<tavik::Error> readError);

 private:
  bool line(std::string_view raw);
  // The line's effect; an error ends the read, false (no error) a stop request.
  Result<bool> consume(std::string_view line);

  Context ctx_;
  std::function<void()> cancel_;
  OnDelta onDelta_;
  std::string secret_;
  std::unique_ptr<idleWatchdog> watchdog_;
  std::string pending_;
  std::optional<tavik::Error> failure_;  // from consume, or the line limit
  bool lineTooLong_ = false;
  bool stopped_ = false;
  // sseStream
  Usage usage_;
  bool done_ = false;
  bool errorEvent_ = false;
};

// The longest line of a stream.
inline constexpr size_t kMaxStreamLine = 1 << 20;

// Reads a whole body given as a function that pushes its bytes into the sink (false
// from the sink stops it) and returns the read failure, if any.
using BodyReader = std::function<Status(const std::function<bool(std::string_view)>& sink)>;
Result<Usage> ReadChatStream(const Context& ctx, std::function<void()> cancel, const BodyReader& body,
                             const StreamReader::OnDelta& onDelta, std::string secret = {});

}  // namespace tavik::ai
