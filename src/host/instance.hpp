#pragma once
// One desktop window per user. The first `tavik` claims a lock in an owner-only folder
// under $XDG_RUNTIME_DIR and listens on a Unix socket beside it; a later `tavik` finds
// the lock taken and hands its request (one line of text) to the running one through the
// socket instead of opening a second window. Both sides check that the peer runs as the
// same user (SO_PEERCRED).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace tavik::host::instance {

// The folder for the lock and the socket: $XDG_RUNTIME_DIR/tavik. An error when the
// variable is unset or not an absolute path.
Result<std::string> defaultDir();

// Answers one request line with one reply line; runs on the listener's own thread.
using Handler = std::function<std::string(const std::string& request)>;

class Listener;

// What claiming the folder gave: the listener of the first instance, or nothing when
// another instance holds the lock.
struct Claim {
  std::unique_ptr<Listener> listener;
  bool primary() const { return listener != nullptr; }
};

// Creates `dir` (mode 0700) if needed and refuses it unless it is a folder owned by this
// user that nobody else may enter. Then tries to take the lock; the first instance binds
// the socket and answers each request with `handler` until the listener is destroyed.
Result<Claim> claim(const std::string& dir, Handler handler);

// Sends one request line to the instance listening in `dir` and returns its reply.
// Waits up to `waitMs` for a listener to appear (the first instance may be starting).
Result<std::string> send(const std::string& dir, const std::string& request, int waitMs = 10000);

class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  const std::string& socketPath() const { return socketPath_; }

 private:
  friend Result<Claim> claim(const std::string& dir, Handler handler);
  Listener() = default;
  void loop();

  int lockFd_ = -1;
  int listenFd_ = -1;
  int stopFd_ = -1;  // eventfd: ends the loop
  std::string socketPath_;
  Handler handler_;
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace tavik::host::instance
