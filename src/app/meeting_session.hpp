#pragma once
// The meeting relay's state: at most one signalling connection per App, its send
// queue, the cancellation of its two tasks, and the generation counter that tells
// stale work (an older open, a task of a replaced connection) that it lost.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/meeting.hpp"
#include "core/context.hpp"

namespace tavik::app {

// Messages waiting for the write task; it never blocks the sender.
class MeetingQueue {
 public:
  static constexpr size_t kCapacity = 64;
  // False when kCapacity messages are waiting already.
  bool tryPush(std::string msg);
  // The next message, or nullopt once the queue is shut.
  std::optional<std::string> pop();
  void shut();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
  bool shut_ = false;
};

struct MeetingSession {
  MeetingSession() = default;
  MeetingSession(const MeetingSession&) = delete;
  MeetingSession& operator=(const MeetingSession&) = delete;
  // Stops the session and waits for every task.
  ~MeetingSession();

  std::mutex mu;  // guards every field below
  std::shared_ptr<cloud::MeetingConn> conn;
  std::shared_ptr<MeetingQueue> send;
  std::optional<Context> cancel;
  uint64_t generation = 0;
  // The task threads, each with the generation it was started for.
  std::vector<std::pair<uint64_t, std::thread>> tasks;

  // Stops what runs and starts a new cancellation: its context and generation.
  std::pair<Context, uint64_t> begin();
  void stop();
  void stopLocked();
  // Stops only when no newer begin or stop happened since `gen`.
  void cancelPending(uint64_t gen);
  // Waits for the tasks of earlier generations. Never from a task, never under mu.
  void joinStale();
};

}  // namespace tavik::app
