/*
 * Copies each emitted event into a separate queue per listener, from which next() takes them. The
 * hub's lock guards the listener list, and a listener's lock guards its queue and closed flag;
 * where both are held, the hub's is taken first. After close(), new subscribers are handed back
 * already closed.
 */
#include "host/events.hpp"

#include <algorithm>

namespace tavik::host {

std::optional<Event> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  // Closing wins over queued events: whatever is still waiting is not delivered.
  if (queue_.empty() || closed_) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

bool EventHub::Subscription::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void EventHub::emit(const std::string& name, std::string payload) {
  // The hub lock is held while queueing to every listener, so all listeners see the
  // events of concurrent emitters in one order.
  std::lock_guard lock(mu_);
  for (auto it = subs_.begin(); it != subs_.end();) {
    auto& s = **it;
    bool drop = false;
    {
      std::lock_guard sl(s.mu_);
      if (s.queue_.size() >= MaxQueued) {
        s.closed_ = true;
        drop = true;
      } else {
        s.queue_.push_back(Event{name, payload});
      }
    }
    // Must come before the erase, which may release the last reference to the listener.
    s.cv_.notify_one();
    it = drop ? subs_.erase(it) : it + 1;
  }
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() {
  auto s = std::make_shared<Subscription>();
  std::lock_guard lock(mu_);
  if (closed_) {
    s->closed_ = true;
    return s;
  }
  subs_.push_back(s);
  return s;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& sub) {
  std::lock_guard lock(mu_);
  subs_.erase(std::remove(subs_.begin(), subs_.end(), sub), subs_.end());
}

size_t EventHub::listenerCount() const {
  std::lock_guard lock(mu_);
  return subs_.size();
}

void EventHub::close() {
  std::vector<std::shared_ptr<Subscription>> subs;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Taking the list out lets the listeners be closed without holding the hub's lock.
    subs.swap(subs_);
  }
  for (auto& s : subs) {
    {
      std::lock_guard sl(s->mu_);
      s->closed_ = true;
    }
    s->cv_.notify_all();
  }
}

}  // namespace tavik::host
