#pragma once
// A cancellation context for long work: cancel, deadline, callbacks run on
// cancellation, and values (the host puts its event facility under "events").
// Copies share state; cancelling a context cancels every context derived from it.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace tavik {

class Context {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Deadline = std::chrono::steady_clock::time_point;

  // A context that is never cancelled and carries nothing.
  static Context background();
  static Context withCancel(const Context& parent);
  static Context withDeadline(const Context& parent, Deadline deadline);
  static Context withTimeout(const Context& parent, Duration timeout);
  static Context withValue(const Context& parent, std::string key, std::shared_ptr<void> value);

  // Cancels this context and its descendants ("context canceled"); idempotent.
  void cancel() const;
  bool done() const;
  // nullopt while running; then "context canceled" or "context deadline exceeded".
  std::optional<Error> err() const;
  // Sleeps until cancelled or `d` passed; true when cancelled.
  bool waitFor(Duration d) const;
  std::optional<Deadline> deadline() const;

  // Runs `fn` once when the context is cancelled (at once if it already is).
  // Returns an id for removeOnCancel.
  uint64_t onCancel(std::function<void()> fn) const;
  void removeOnCancel(uint64_t id) const;

  std::shared_ptr<void> value(const std::string& key) const;

  // The two errors a context ends with, compared by identity.
  static const Error& canceledError();
  static const Error& deadlineExceededError();

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace tavik
