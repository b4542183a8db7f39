/*
 * Lets one process per folder act as the running instance and gives the others a way to talk to
 * it. claim() takes a file lock; the winner listens on a Unix socket beside it and answers from a
 * background thread, while a loser gets an empty Claim and can use send(). Each connection carries
 * one request line and one reply line. The lock is held for the Listener's whole life and decides
 * who may replace or remove the socket.
 */
#include "host/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/log.hpp"

namespace tavik::host::instance {

namespace {

// Bounds the memory one peer can take. It is tested after each read, so the buffer may pass it by
// up to one 4096-byte chunk.
constexpr size_t kMaxLine = 64 * 1024;
// How long one connection may take to send its line or read the reply.
constexpr int kIoTimeoutMs = 5000;

// Sole owner of a descriptor, with -1 for none, so every early return in claim() and send() closes
// what it opened. release() passes ownership on.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.release()) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

Result<sockaddr_un> socketAddress(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Uses >= to leave room for the terminating zero: with Linux's 108-byte field, 107 characters
  // fit and 108 do not.
  if (path.size() >= sizeof(addr.sun_path)) return fail("socket path is too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// The peer of a connected Unix socket runs as this user.
bool peerIsUs(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // When the credentials cannot be read, the peer counts as a stranger.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // Recomputed on every pass, so interrupted polls do not lengthen the wait. Less than a
    // millisecond left counts as expired.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    // This includes hang-up and error conditions; the caller's next recv or send reports them.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// Reads up to the first newline or the end of the stream.
Result<std::string> readLine(int fd, int timeoutMs) {
  // One deadline covers the whole line, so a peer sending a byte at a time cannot stretch it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string out;
  char buf[4096];
  for (;;) {
    if (!waitFor(fd, POLLIN, deadline)) return fail("no answer in time");
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(Error::sys(errno, std::string("read: ") + std::strerror(errno)));
    }
    // A last line without a newline is still accepted when the peer closes its side; only a close
    // with no data is an error.
    if (n == 0) {
      if (out.empty()) return fail("closed without an answer");
      return out;
    }
    out.append(buf, static_cast<size_t>(n));
    // Anything after the first newline is discarded, so a connection cannot carry a second
    // message.
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
    if (out.size() > kMaxLine) return fail("line too long");
  }
}

Status writeAll(int fd, std::string data, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t off = 0;
  while (off < data.size()) {
    if (!waitFor(fd, POLLOUT, deadline)) return fail("write timed out");
    // MSG_NOSIGNAL turns a peer that has gone into an EPIPE error instead of a SIGPIPE that would
    // end the process. A short send is resumed from `off`.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(Error::sys(errno, std::string("write: ") + std::strerror(errno)));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// The folder holds the lock and the socket: only its owner may use it.
Status ensurePrivateDir(const std::string& dir) {
  // An existing folder is fine, but it must pass the same checks below as a new one.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::sysPath(errno, "mkdir", dir));
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the folder's place fails the next test.
  if (::lstat(dir.c_str(), &st) != 0) return fail(Error::sysPath(errno, "lstat", dir));
  if (!S_ISDIR(st.st_mode)) return fail(dir + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail(dir + " belongs to another user");
  // Any group or other bit is refused: 0700 passes, 0750 does not.
  if ((st.st_mode & 077) != 0) return fail(dir + " may be used by other users (mode " +
                                           std::to_string(st.st_mode & 0777) + ")");
  return {};
}

}  // namespace

// There is no fallback folder: an unset or relative path is an error.
Result<std::string> defaultDir() {
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (!rt || rt[0] != '/') return fail("XDG_RUNTIME_DIR is not set");
  return std::string(rt) + "/tavik";
}

struct Listener::Thread {
  std::thread t;
};

// Has three outcomes: a Claim with a Listener when this process is first, an empty Claim when
// another holds the lock, and an error for everything else.
Result<Claim> claim(const std::string& dir, Handler handler) {
  TRY_STATUS(ensurePrivateDir(dir));
  std::string lockPath = dir + "/desktop.lock";
  // The kernel drops the lock when its descriptor closes, even after a crash, so a leftover file
  // blocks nobody. O_CLOEXEC keeps started programs from holding it on. The file is never deleted,
  // since a recreated one could be locked separately.
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return fail(Error::sysPath(errno, "open", lockPath));
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Claim{};
    return fail(Error::sysPath(errno, "lock", lockPath));
  }
  // The lock is ours, so a socket left here belongs to an instance that is gone.
  std::string sockPath = dir + "/desktop.sock";
  TRY_ASSIGN(sockaddr_un addr, socketAddress(sockPath));
  // bind refuses a path that already exists, so the old socket has to go first.
  if (::unlink(sockPath.c_str()) != 0 && errno != ENOENT) return fail(Error::sysPath(errno, "unlink", sockPath));
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd < 0) return fail(Error::sys(errno, std::string("socket: ") + std::strerror(errno)));
  if (::bind(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    return fail(Error::sysPath(errno, "bind", sockPath));
  }
  // Done before listen(), while no connection can succeed yet.
  if (::chmod(sockPath.c_str(), 0600) != 0) return fail(Error::sysPath(errno, "chmod", sockPath));
  if (::listen(sock.fd, 8) != 0) return fail(Error::sys(errno, std::string("listen: ") + std::strerror(errno)));
  Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (stop.fd < 0) return fail(Error::sys(errno, std::string("eventfd: ") + std::strerror(errno)));

  std::unique_ptr<Listener> l(new Listener());
  // From here the Listener owns the descriptors and its destructor closes them.
  l->lockFd_ = lock.release();
  l->listenFd_ = sock.release();
  l->stopFd_ = stop.release();
  l->socketPath_ = sockPath;
  l->handler_ = std::move(handler);
  l->thread_ = std::make_unique<Listener::Thread>();
  Listener* raw = l.get();
  // Started last, once every field that loop() reads is set. The raw pointer stays valid because
  // the destructor joins the thread.
  l->thread_->t = std::thread([raw] { raw->loop(); });
  return Claim{std::move(l)};
}

// Serves one connection at a time, so a slow peer or handler keeps the others waiting in the
// listen queue.
void Listener::loop() {
  for (;;) {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      logLine(std::string("instance: poll failed: ") + std::strerror(errno));
      return;
    }
    // Looked at before the socket, so pending connections do not delay stopping. The event is
    // never read and therefore stays signalled.
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    Fd conn(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (conn.fd < 0) continue;
    // The folder is private already; the credentials check keeps it so even if the
    // socket were reached some other way.
    if (!peerIsUs(conn.fd)) {
      logLine("instance: refused a connection from another user");
      continue;
    }
    auto line = readLine(conn.fd, kIoTimeoutMs);
    if (!line) continue;
    // Runs on this thread. The client reads only up to the first newline, so a reply must be a
    // single line.
    std::string reply = handler_(*line);
    (void)writeAll(conn.fd, reply + "\n", kIoTimeoutMs);
  }
}

// Waits for a connection in progress to finish. It must not run inside the handler, where the
// thread would be joining itself.
Listener::~Listener() {
  if (thread_ && thread_->t.joinable()) {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof(one));
    thread_->t.join();
  }
  // Removed while the lock is still held, so a new first instance never loses its socket.
  ::unlink(socketPath_.c_str());
  ::close(listenFd_);
  ::close(stopFd_);
  ::close(lockFd_);
}

// `waitMs` limits only the attempts to connect; sending and reading then have their own timeouts.
// With 0 there is a single attempt.
Result<std::string> send(const std::string& dir, const std::string& request, int waitMs) {
  std::string sockPath = dir + "/desktop.sock";
  TRY_ASSIGN(sockaddr_un addr, socketAddress(sockPath));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  int delayMs = 20;
  for (;;) {
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return fail(Error::sys(errno, std::string("socket: ") + std::strerror(errno)));
    if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
      // Checked before anything is written, so the request never reaches another user's process.
      if (!peerIsUs(sock.fd)) return fail("the tavik socket " + sockPath + " belongs to another user");
      int flags = ::fcntl(sock.fd, F_GETFL);
      ::fcntl(sock.fd, F_SETFL, flags | O_NONBLOCK);
      TRY_STATUS(writeAll(sock.fd, request + "\n", kIoTimeoutMs));
      ::shutdown(sock.fd, SHUT_WR);
      return readLine(sock.fd, kIoTimeoutMs);
    }
    int err = errno;
    // Not listening yet (or any more): the first instance may still be starting.
    if (err != ENOENT && err != ECONNREFUSED) return fail(Error::sysPath(err, "connect", sockPath));
    // Gives up when the next pause would pass the deadline. Pauses double from 20 ms up to 500:
    // with `waitMs` 100 it sleeps 20 and 40, then stops because 80 more would be too long.
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs) > deadline) {
      return fail("the running tavik does not answer at " + sockPath);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    delayMs = std::min(delayMs * 2, 500);
  }
}

}  // namespace tavik::host::instance
