/*
 * Passes cancellation down a tree of shared states. Each derived context holds its parent
 * strongly, for value lookups, while a parent knows its children only weakly, so there is no
 * ownership cycle. cancelWith records the first error, wakes waiters, runs callbacks and then goes
 * on to the children. A deadline still ahead is watched by one thread per context, which ends in
 * the same cancelWith.
 */
#include "core/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tavik {

struct Context::State {
  std::mutex mu;
  // The _any variant is needed because the timer's wait also takes a stop token.
  std::condition_variable_any cv;
  // False only for the background state. It lives as long as the process, so child() does not add
  // to its list of children.
  bool cancellable = true;
  std::optional<Error> err;
  std::optional<Deadline> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Starts at 1 because onCancel returns 0 when it has already run the callback.
  uint64_t nextId = 1;
  std::vector<std::weak_ptr<State>> children;
  std::shared_ptr<State> parentForValues;
  std::string key;
  std::shared_ptr<void> value;
  // Last member: destroyed (stopped and joined) before everything it uses.
  std::jthread timer;

  // The first caller wins: err is tested and set under one lock, and later calls return at once.
  // Callbacks and children are moved out and handled after unlocking, so a callback may use this
  // context without blocking on mu. Callbacks run in order of registration, on the cancelling
  // thread.
  void cancelWith(const Error& e) {
    std::map<uint64_t, std::function<void()>> fns;
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = e;
      fns.swap(callbacks);
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& [id, fn] : fns) fn();
    for (auto& w : kids) {
      if (auto k = w.lock()) k->cancelWith(e);
    }
  }
};

namespace {

std::shared_ptr<Context::State> child(const std::shared_ptr<Context::State>& parent) {
  auto s = std::make_shared<Context::State>();
  s->parentForValues = parent;
  std::optional<Error> parentErr;
  {
    // The error check and the registration share one lock. Otherwise a cancellation between them
    // would miss the new child.
    std::lock_guard lock(parent->mu);
    s->deadline = parent->deadline;
    if (parent->err) {
      parentErr = parent->err;
    } else if (parent->cancellable) {
      parent->children.push_back(s);
    }
  }
  if (parentErr) s->cancelWith(*parentErr);
  return s;
}

}  // namespace

const Error& Context::canceledError() {
  static const Error e("context canceled");
  return e;
}

const Error& Context::deadlineExceededError() {
  static const Error e("context deadline exceeded");
  return e;
}

Context Context::background() {
  static const auto bg = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(bg);
}

Context Context::withCancel(const Context& parent) { return Context(child(parent.s_)); }

Context Context::withDeadline(const Context& parent, Deadline deadline) {
  auto s = child(parent.s_);
  {
    std::lock_guard lock(s->mu);
    // A child cannot outlast its parent: with 5 s left on the parent, asking for 10 s still gives
    // 5 s. The timer then uses the same result.
    if (!s->deadline || deadline < *s->deadline) s->deadline = deadline;
    deadline = *s->deadline;
  }
  if (std::chrono::steady_clock::now() >= deadline) {
    s->cancelWith(deadlineExceededError());
    return Context(s);
  }
  State* raw = s.get();  // the timer never owns the state: its destructor joins the timer
  s->timer = std::jthread([raw, deadline](std::stop_token stop) {
    std::unique_lock lock(raw->mu);
    // The wait returns true if the context was cancelled by other means. False with a stop request
    // means the state is being destroyed; otherwise the deadline has passed.
    bool ended = raw->cv.wait_until(lock, stop, deadline, [raw] { return raw->err.has_value(); });
    if (ended || stop.stop_requested()) return;
    // cancelWith locks mu itself, so it must be free here.
    lock.unlock();
    raw->cancelWith(deadlineExceededError());
  });
  return Context(s);
}

Context Context::withTimeout(const Context& parent, Duration timeout) {
  return withDeadline(parent, std::chrono::steady_clock::now() + timeout);
}

Context Context::withValue(const Context& parent, std::string key, std::shared_ptr<void> value) {
  auto s = child(parent.s_);
  s->key = std::move(key);
  s->value = std::move(value);
  return Context(s);
}

void Context::cancel() const {
  if (s_->cancellable) s_->cancelWith(canceledError());
}

bool Context::done() const {
  std::lock_guard lock(s_->mu);
  return s_->err.has_value();
}

std::optional<Error> Context::err() const {
  std::lock_guard lock(s_->mu);
  return s_->err;
}

bool Context::waitFor(Duration d) const {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, d, [this] { return s_->err.has_value(); });
}

std::optional<Context::Deadline> Context::deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

uint64_t Context::onCancel(std::function<void()> fn) const {
  {
    std::lock_guard lock(s_->mu);
    if (!s_->err) {
      uint64_t id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  // Runs on the caller's thread after the lock is released, so fn may use the context.
  fn();
  return 0;
}

void Context::removeOnCancel(uint64_t id) const {
  std::lock_guard lock(s_->mu);
  // Does nothing for 0 or an id already taken by a cancellation; that callback may still be
  // running.
  s_->callbacks.erase(id);
}

std::shared_ptr<void> Context::value(const std::string& key) const {
  // Needs no lock, since these fields are set before the context is handed out. The nearest match
  // wins, and a null value does not hide one further up.
  for (const State* s = s_.get(); s; s = s->parentForValues.get()) {
    if (s->value && s->key == key) return s->value;
  }
  return nullptr;
}

}  // namespace tavik
