/*
 * Tracks running AI tasks, the chat each belongs to and the threads they run on, each class under
 * its own mutex. Contexts and finished threads are moved out of the containers under the lock,
 * then cancelled or joined after it is released.
 */
#include "app/ai_session.hpp"

#include <optional>
#include <vector>

namespace tavik::app {

aiSession::Started aiSession::start(const Context& parent, const std::string& taskID) {
  Context ctx = Context::withCancel(parent);
  std::optional<aiTask> replaced;
  uint64_t serial = 0;
  {
    std::lock_guard lock(mu_);
    serial = nextSerial_++;
    auto [it, inserted] = tasks_.try_emplace(taskID);
    if (!inserted) replaced = std::move(it->second);
    it->second = aiTask{serial, ctx};
  }
  if (replaced) replaced->ctx.cancel();
  // The closure captures this, so the session must outlive every release function it hands out.
  return {ctx, [this, taskID, serial, ctx] { release(taskID, serial, ctx); }};
}

void aiSession::release(const std::string& taskID, uint64_t serial, const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(taskID);
    // If task 1 was replaced by task 2 under the same id, the late release of 1 finds serial 2 and
    // leaves that entry alone.
    if (it != tasks_.end() && it->second.serial == serial) tasks_.erase(it);
  }
  ctx.cancel();
}

void aiSession::stop(const std::string& taskID) {
  std::optional<aiTask> taken;
  {
    std::lock_guard lock(mu_);
    auto it = tasks_.find(taskID);
    if (it == tasks_.end()) return;
    taken = std::move(it->second);
    tasks_.erase(it);
  }
  taken->ctx.cancel();
}

void aiSession::cancelAll() {
  std::unordered_map<std::string, aiTask> taken;
  {
    std::lock_guard lock(mu_);
    taken.swap(tasks_);
  }
  for (auto& [id, task] : taken) task.ctx.cancel();
}

void chatBindings::bind(const std::string& taskID, const std::string& chatID) {
  if (taskID.empty() || chatID.empty()) return;
  std::lock_guard lock(mu_);
  ids_[taskID] = chatID;
}

std::string chatBindings::peek(const std::string& taskID) {
  std::lock_guard lock(mu_);
  auto it = ids_.find(taskID);
  return it == ids_.end() ? std::string() : it->second;
}

std::string chatBindings::take(const std::string& taskID) {
  std::lock_guard lock(mu_);
  auto it = ids_.find(taskID);
  if (it == ids_.end()) return {};
  std::string id = std::move(it->second);
  ids_.erase(it);
  return id;
}

bool Jobs::spawn(std::function<void()> fn) {
  std::list<Job> done;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
      // Taken before the splice, which moves the node into done, where its successor is no longer
      // one of jobs_.
      auto next = std::next(it);
      if (it->finished) done.splice(done.end(), jobs_, it);
      it = next;
    }
    auto job = jobs_.emplace(jobs_.end());
    // The thread marks itself finished under the lock, so it cannot do so before its
    // handle is stored here.
    job->thread = std::thread([this, job, fn = std::move(fn)] {
      fn();
      std::lock_guard lock(mu_);
      job->finished = true;
    });
  }
  for (auto& j : done) j.thread.join();
  return true;
}

void Jobs::close() {
  std::list<Job> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Splicing keeps the nodes in place, so a running thread's iterator still reaches its Job. The
    // joins must wait for the unlock, since each thread needs mu_ to mark itself finished.
    all.splice(all.end(), jobs_);
  }
  for (auto& j : all) {
    if (j.thread.joinable()) j.thread.join();
  }
}

}  // namespace tavik::app
