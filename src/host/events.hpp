#pragma once
// The event hub: fans every emitted event out to each connected listener (one per
// event stream of a page) in emission order.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/context.hpp"

namespace tavik::host {

struct Event {
  std::string name;
  std::string payload;  // JSON array text
};

class EventHub : public Events {
 public:
  // A listener that falls this far behind is dropped (its stream ends and the page
  // reconnects) instead of letting its queue grow without bound.
  static constexpr size_t MaxQueued = 10000;

  class Subscription {
   public:
    // Waits up to `timeout` for the next event. nullopt on time-out; `closed()` tells
    // whether the stream should end.
    std::optional<Event> next(std::chrono::milliseconds timeout);
    bool closed() const;

   private:
    friend class EventHub;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Event> queue_;
    bool closed_ = false;
  };

  void emit(const std::string& name, std::string payload) override;
  std::shared_ptr<Subscription> subscribe();
  void unsubscribe(const std::shared_ptr<Subscription>& sub);
  size_t listenerCount() const;
  // Ends every stream and refuses new listeners; used when the host stops.
  void close();

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Subscription>> subs_;
  bool closed_ = false;
};

}  // namespace tavik::host
