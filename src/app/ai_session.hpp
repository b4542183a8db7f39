#pragma once
// The running AI tasks of one App, named by the task ids the page chooses, and the
// background jobs they run in. Light: App holds these by value.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/context.hpp"

namespace tavik::app {

// One registered task: its context, cancelled to stop it. `serial` tells a task apart
// from a newer one registered under the same id.
struct aiTask {
  uint64_t serial = 0;
  Context ctx = Context::background();
};

// The task registry. Contexts are cancelled only after the mutex is released: a
// cancellation runs callbacks that may come back here.
class aiSession {
 public:
  // Registers a new task under `taskID`, cancelling any task it replaces. `release`
  // unregisters it (unless a newer task took the id) and cancels its context; call it
  // once when the task's job ends.
  struct Started {
    Context ctx;
    std::function<void()> release;
  };
  Started start(const Context& parent, const std::string& taskID);
  // Cancels the task registered under `taskID`; an unknown id does nothing.
  void stop(const std::string& taskID);
  // Cancels every registered task and empties the registry.
  void cancelAll();

 private:
  void release(const std::string& taskID, uint64_t serial, const Context& ctx);

  std::mutex mu_;
  std::unordered_map<std::string, aiTask> tasks_;
  uint64_t nextSerial_ = 1;
};

// Task id to chat conversation id, for the cloud backend.
class chatBindings {
 public:
  // Ignores an empty task id or chat id.
  void bind(const std::string& taskID, const std::string& chatID);
  // The chat id, "" when none.
  std::string peek(const std::string& taskID);
  // The chat id ("" when none), forgetting it.
  std::string take(const std::string& taskID);

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::string> ids_;
};

// Background jobs, each on its own thread. close() refuses new jobs and waits for the
// running ones, so that no job outlives its owner; finished threads are joined as new
// jobs start.
class Jobs {
 public:
  Jobs() = default;
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;
  ~Jobs() { close(); }

  // False (and `fn` not run) after close().
  bool spawn(std::function<void()> fn);
  void close();

 private:
  struct Job {
    std::thread thread;
    bool finished = false;
  };
  std::mutex mu_;
  bool closed_ = false;
  std::list<Job> jobs_;
};

// What the AI tasks of one App share.
struct AITasks {
  aiSession session;
  chatBindings chats;
  Jobs jobs;
};

}  // namespace tavik::app
