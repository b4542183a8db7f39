/*
 * Turns the raw bytes of a streamed reply into text pieces and one final result. Bytes pass from
 * feed, which cuts them into lines, through line, which checks the context and beats the watchdog,
 * to consume, which interprets the line and calls onDelta. The watchdog runs on its own thread and
 * shares only its State, under a mutex. Call start, then feed until it returns false or the body
 * ends, then finish once; finish weighs the recorded flags to choose between usage and an error.
 */
#include "ai/sse.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ai/errors.hpp"
#include "ai/http.hpp"
#include "ai/wire.hpp"
#include "core/text.hpp"

namespace tavik::ai {

struct idleWatchdog::State {
  std::mutex mu;
  std::condition_variable cv;
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds idle;
  bool fired = false;
  bool stopped = false;
  std::thread timer;
};

idleWatchdog::idleWatchdog(std::chrono::milliseconds idle, std::function<void()> cancel)
    : s_(std::make_shared<State>()) {
  s_->idle = idle;
  s_->deadline = std::chrono::steady_clock::now() + idle;
  s_->timer = std::thread([s = s_, cancel = std::move(cancel)] {
    std::unique_lock lock(s->mu);
    while (!s->stopped) {
      // beat moves the deadline without waking this thread, so the clock is checked again after a
      // wait. With an idle time of 120 s and a beat at 100 s, the wake at 120 s finds the deadline
      // at 220 s and waits on.
      if (s->cv.wait_until(lock, s->deadline) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= s->deadline && !s->stopped) {
        s->fired = true;
        break;
      }
    }
    // `fired` is set before cancel runs, so a read ended by that cancel already sees expired() as
    // true. The lock is released first because cancel may lead back into beat, stop or expired.
    bool fire = s->fired;
    lock.unlock();
    if (fire) cancel();
  });
}

idleWatchdog::~idleWatchdog() { stop(); }

void idleWatchdog::beat() {
  std::lock_guard lock(s_->mu);
  if (s_->stopped || s_->fired) return;
  s_->deadline = std::chrono::steady_clock::now() + s_->idle;
}

void idleWatchdog::stop() {
  {
    std::lock_guard lock(s_->mu);
    s_->stopped = true;
  }
  s_->cv.notify_all();
  // Repeated calls are harmless, as a joined thread is no longer joinable. The timer thread must
  // not join itself, which could happen when cancel leads here.
  if (s_->timer.joinable() && s_->timer.get_id() != std::this_thread::get_id()) s_->timer.join();
}

bool idleWatchdog::expired() const {
  std::lock_guard lock(s_->mu);
  return s_->fired;
}

StreamReader::StreamReader(Context ctx, std::function<void()> cancel, OnDelta onDelta, std::string secret)
    : ctx_(std::move(ctx)), cancel_(std::move(cancel)), onDelta_(std::move(onDelta)), secret_(std::move(secret)) {}

StreamReader::~StreamReader() {
  if (watchdog_) watchdog_->stop();
}

void StreamReader::start() {
  if (!watchdog_) watchdog_ = std::make_unique<idleWatchdog>(timeouts().streamIdleTimeout, cancel_);
}

bool StreamReader::feed(std::string_view bytes) {
  if (stopped_) return false;
  // What is left from earlier calls holds no line feed, so only the new bytes are searched. With
  // "da" pending and "ta: x\n" arriving, the search starts at 2, finds 7, and the line is still
  // taken from 0.
  size_t scanFrom = pending_.size();
  pending_.append(bytes);
  size_t begin = 0;
  for (size_t nl = pending_.find('\n', scanFrom); nl != std::string::npos; nl = pending_.find('\n', begin)) {
    std::string_view raw(pending_.data() + begin, nl - begin);
    begin = nl + 1;
    if (raw.size() > kMaxStreamLine) {
      lineTooLong_ = true;
      stopped_ = true;
      return false;
    }
    if (!line(raw)) {
      stopped_ = true;
      return false;
    }
  }
  pending_.erase(0, begin);
  // The unfinished tail has the same limit as a whole line, or a body without line feeds would
  // grow the buffer without end. Exactly 1,048,576 bytes still pass.
  if (pending_.size() > kMaxStreamLine) {
    lineTooLong_ = true;
    stopped_ = true;
    return false;
  }
  return true;
}

bool StreamReader::line(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string_view l = text::trimSpace(raw);
  if (ctx_.done()) return false;
  // The beat comes before consume, so the time spent in onDelta counts towards the idle time.
  if (l.starts_with("data:") && watchdog_) watchdog_->beat();
  auto r = consume(l);
  if (!r) {
    failure_ = std::move(r).error();
    return false;
  }
  return *r;
}

Result<bool> StreamReader::consume(std::string_view l) {
  if (l.empty()) {
    errorEvent_ = false;
    return true;
  }
  if (l.starts_with(":")) return true;
  if (l.starts_with("event:")) {
    // The mark lasts until an empty line or another event line, so a data line after "event:
    // error" is read as an error frame.
    errorEvent_ = text::trimSpace(l.substr(6)) == "error";
    return true;
  }
  if (!l.starts_with("data:")) return true;
  std::string_view payload = text::trimSpace(l.substr(5));
  if (errorEvent_) return fail(streamFrameError(payload, secret_));
  if (payload == "[DONE]") {
    done_ = true;
    return false;
  }
  auto chunk = decodeStreamChunk(payload);
  if (!chunk) return true;  // a frame that does not decode is skipped
  if (chunk->usage && !chunk->usage->zero()) usage_ = *chunk->usage;
  for (const auto& c : chunk->choices) {
    // Unlike "[DONE]", a finish reason does not stop the reading, so a usage frame that follows it
    // is still taken.
    if (!c.finishReason.empty()) done_ = true;
    if (!c.content.empty() && onDelta_) onDelta_(c.content);
  }
  return true;
}

Result<Usage> StreamReader::finish(std::optional<tavik::Error> readError) {
  // A last line without a line feed still counts.
  if (!stopped_ && !pending_.empty() && !readError) {
    std::string last = std::move(pending_);
    pending_.clear();
    if (!line(last)) stopped_ = true;
  }
  const bool fired = watchdog_ && watchdog_->expired();
  if (watchdog_) watchdog_->stop();

  // A frame error comes first. Once the context is done, a read error is taken as its consequence
  // and dropped; a body that ends without "[DONE]" or a finish reason is incomplete.
  auto readResult = [&]() -> Result<Usage> {
    if (failure_) return fail(*failure_);
    if (lineTooLong_ && !ctx_.done()) return fail("failed to read model response: token too long");
    if (readError && !ctx_.done()) return fail(tavik::Error::wrapPrefix("failed to read model response", *readError));
    if (ctx_.done() || done_) return usage_;
    return fail(tavik::Error::wrap(errStreamIncomplete().message() + "; the reply is incomplete", errStreamIncomplete()));
  }();
  if (!readResult) return readResult;
  // When the watchdog fires, the cancelled context hides the read error above and this line
  // reports the timeout. Silence after a finished reply is no failure.
  if (fired && !done_) {
    return fail(makeError(code::TIMEOUT, "the AI service did not respond in time", Context::deadlineExceededError()));
  }
  // A passed deadline is an error even for a finished reply; a plain cancel returns the usage
  // gathered so far without one.
  if (auto err = ctx_.err(); err && err->is(Context::deadlineExceededError())) {
    return fail(makeError(code::TIMEOUT, "the AI service did not respond in time", *err));
  }
  return usage_;
}

Result<Usage> ReadChatStream(const Context& ctx, std::function<void()> cancel, const BodyReader& body,
                             const StreamReader::OnDelta& onDelta, std::string secret) {
  StreamReader reader(ctx, std::move(cancel), onDelta, std::move(secret));
  // The idle time runs from before the body is first asked for bytes, so a silent start counts as
  // well.
  reader.start();
  Status st = body([&](std::string_view bytes) { return reader.feed(bytes); });
  return reader.finish(st ? std::nullopt : std::optional<tavik::Error>(st.error()));
}

}  // namespace tavik::ai
