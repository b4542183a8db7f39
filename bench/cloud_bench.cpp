// tavik-cloud throughput and relay delay, run by hand (bench/README.md).
//
//   cloud_bench [archive-MB=200] [seconds=10]
//
// 1. A `archive-MB` archive uploaded to and downloaded from tavik-cloud with curl, against
//    curl fetching the same file from a static file server (python3 -m http.server).
// 2. Eight members in one room, each sending 50 messages a second for `seconds`; the
//    delay from send to receipt at every other member, 50th/95th/99th percentile.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// Starts tavik-cloud and a Python file server as child processes on ports the system picks, reads
// their addresses from the first line each prints, and times curl against both. Afterwards the
// members join a room over websockets, all driven by one io_context on the main thread, so they
// share the list of delays without a lock. Every chat message carries its send time relative to a
// common epoch, and a receiver subtracts that from its own reading of the same clock. The order in
// main matters: the token from registration is needed by the uploads, the room and the handshakes.
extern char** environ;
namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Owns a child process and the read end of its output pipe. The destructor asks the process to
// stop and then waits for it, so that no zombie remains. The test on pid matters because kill(-1)
// would signal every process the user may signal. Pass it by reference, since the destructor of a
// copy would stop the process too.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (out) fclose(out);
  }
};

// Starts argv with standard output on a pipe.
void spawn(Child& c, std::vector<std::string> args) {
  int p[2];
  if (pipe(p) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) std::abort();
  // The parent must drop its copy of the write end. Otherwise the pipe would never report end of
  // file, and firstLine would block forever on a child that died before printing.
  close(p[1]);
  c.out = fdopen(p[0], "r");
}

// Blocks until the child prints a line, which makes it the wait for the server's start as well.
// Gives an empty string when the output ends without one.
std::string firstLine(FILE* f) {
  char buf[256];
  return fgets(buf, sizeof buf, f) ? std::string(buf, strcspn(buf, "\n")) : "";
}

std::string sh(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

// Wall time of the whole command, the start of the shell and of curl included. A failing command
// is reported, but its time is still returned.
double seconds(const std::string& cmd) {
  auto t0 = Clock::now();
  if (system(cmd.c_str()) != 0) std::cerr << "failed: " << cmd << "\n";
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- relay ----

struct Member : std::enable_shared_from_this<Member> {
  websocket::stream<tcp::socket> ws;
  net::steady_timer timer;
  beast::flat_buffer buf;
  // Messages waiting to be sent. The front one is being written while `writing` is set, and must
  // stay in place until then; push_back on a deque leaves references to its elements valid.
  std::deque<std::string> out;
  bool writing = false;
  int sent = 0, toSend = 0;
  std::vector<double>* delays;
  Clock::time_point epoch;
  Member(net::io_context& ioc, std::vector<double>* d, Clock::time_point e) : ws(ioc), timer(ioc), delays(d), epoch(e) {}

  // Each completed read starts the next, and the captured shared_ptr keeps the member alive
  // meanwhile. An error ends the chain. Text that isn't JSON parses to a discarded value, which is
  // no object, and is skipped.
  void read() {
    ws.async_read(buf, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;
      auto m = nlohmann::json::parse(beast::buffers_to_string(self->buf.data()), nullptr, false);
      // Without this the next message would be appended to the old one in the buffer.
      self->buf.consume(self->buf.size());
      if (m.is_object() && m.value("type", "") == "chat") {
        double sentAt = m["payload"]["t"];
        double now = std::chrono::duration<double, std::milli>(Clock::now() - self->epoch).count();
        self->delays->push_back(now - sentAt);
      }
      self->read();
    });
  }
  // Sends one message at `next` and books the following one 20 ms after that planned time, not
  // after the actual one, so late timers don't add up and the rate stays at 50 a second.
  void tick(Clock::time_point next) {
    if (sent >= toSend) return;
    timer.expires_at(next);
    timer.async_wait([self = shared_from_this(), next](beast::error_code ec) {
      if (ec) return;
      // Taken before queueing, so time spent behind earlier messages in `out` counts as delay.
      double t = std::chrono::duration<double, std::milli>(Clock::now() - self->epoch).count();
      self->queue(nlohmann::json{{"type", "chat"}, {"payload", {{"text", std::string(100, 'x')}, {"t", t}}}}.dump());
      self->sent++;
      self->tick(next + std::chrono::milliseconds(20));
    });
  }
  void queue(std::string s) {
    out.push_back(std::move(s));
    if (!writing) write();
  }
  // Sends the queue one message at a time, as a websocket stream allows only one async_write in
  // flight. The handler removes the sent message and calls this again until the queue is empty,
  // which clears `writing` and lets queue start anew.
  void write() {
    if (out.empty()) {
      writing = false;
      return;
    }
    writing = true;
    ws.async_write(net::buffer(out.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->out.pop_front();
      if (!ec) self->write();
    });
  }
};

}  // namespace

int main(int argc, char** argv) {
  int mb = argc > 1 ? std::atoi(argv[1]) : 200;
  int secs = argc > 2 ? std::atoi(argv[2]) : 10;
  auto dir = fs::temp_directory_path() / ("tavik-cloud-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "static");
  std::ofstream(dir / "config.json") << R"({"storageQuotaBytes": 4294967296, "loginFailuresPerAddress": 1000})";
  Child cloud;
  spawn(cloud, {TAVIK_CLOUD_BINARY, "serve", "--data", (dir / "data").string(), "--listen", "127.0.0.1:0", "--config",
                (dir / "config.json").string()});
  std::string base = firstLine(cloud.out);
  if (base.empty()) return std::cerr << "tavik-cloud did not start\n", 1;

  // An archive of incompressible bytes.
  auto archive = dir / "static" / "archive.tar.gz";
  sh("head -c " + std::to_string(mb) + "M /dev/urandom > " + archive.string());
  Child stat;
  spawn(stat, {"python3", "-u", "-c",
               "import http.server,functools,sys\n"
               "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
               "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h)\n"
               "print(s.server_address[1],flush=True)\n"
               "s.serve_forever()\n",
               (dir / "static").string()});
  std::string staticPort = firstLine(stat.out);

  auto reg = nlohmann::json::parse(sh("curl -s -X POST -H 'Content-Type: application/json' -d "
                                      "'{\"age\":\"adult14\",\"email\":\"bench@example.org\",\"password\":\"bench password\"}' " +
                                      base + "/auth/register"));
  std::string token = reg["token"];
  std::string auth = " -H 'Authorization: Bearer " + token + "' ";

  const int rounds = 3;
  std::vector<double> ref, up, down;
  for (int i = 0; i < rounds; ++i) {
    // The three transfers take turns within a round, so a change in the machine's load touches all
    // of them rather than one.
    ref.push_back(seconds("curl -s -o /dev/null http://127.0.0.1:" + staticPort + "/archive.tar.gz"));
    up.push_back(seconds("curl -s -o /dev/null -T " + archive.string() + auth + "-H 'If-Match: " + std::to_string(i) +
                         "' " + base + "/vaults/bench"));
    down.push_back(seconds("curl -s -o /dev/null" + auth + base + "/vaults/bench"));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  double r = median(ref), u = median(up), d = median(down);
  std::printf("archive %d MB, medians of %d rounds\n", mb, rounds);
  std::printf("  static server download  %7.3f s  %7.1f MB/s\n", r, mb / r);
  // The ratio compares speeds, not times: 1 s for the static server and 2 s here print 0.50, and
  // above 1 means faster than the reference.
  std::printf("  tavik-cloud upload      %7.3f s  %7.1f MB/s  (%.2f x the static download)\n", u, mb / u, r / u);
  std::printf("  tavik-cloud download    %7.3f s  %7.1f MB/s  (%.2f x the static download)\n", d, mb / d, r / d);

  // Relay
  std::string room = nlohmann::json::parse(sh("curl -s -X POST" + auth + base + "/meet/rooms"))["id"];
  net::io_context ioc;
  std::vector<double> delays;
  auto epoch = Clock::now();
  std::vector<std::shared_ptr<Member>> members;
  auto hostPort = base.substr(7);
  auto colon = hostPort.rfind(':');
  for (int i = 0; i < 8; ++i) {
    auto m = std::make_shared<Member>(ioc, &delays, epoch);
    tcp::resolver res(ioc);
    net::connect(m->ws.next_layer(), res.resolve(hostPort.substr(0, colon), hostPort.substr(colon + 1)));
    // Must be set before the handshake, because it adds the token to the upgrade request.
    m->ws.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
    m->ws.handshake(hostPort, "/meet/rooms/" + room + "/ws");
    m->toSend = secs * 50;
    members.push_back(m);
  }
  // A start slightly in the future lets every member begin reading before the first message goes
  // out.
  auto start = Clock::now() + std::chrono::milliseconds(200);
  for (int i = 0; i < 8; ++i) {
    members[i]->read();
    // Offsets run from 0 to 17.5 ms in steps of 2.5 ms, which spaces eight senders evenly over the
    // 20 ms period.
    members[i]->tick(start + std::chrono::microseconds(2500 * i));  // spread the senders
  }
  // Pending reads would keep the loop alive for good, hence the time limit. The 3 extra seconds
  // cover the delayed start and messages still on their way.
  ioc.run_for(std::chrono::seconds(secs + 3));
  std::sort(delays.begin(), delays.end());
  auto pct = [&](double p) { return delays.empty() ? 0.0 : delays[static_cast<size_t>(p * (delays.size() - 1))]; };
  // Each message should reach the seven other members: 10 s give 10 * 50 * 8 * 7 = 28000
  // deliveries.
  std::printf("relay: 8 members x 50 messages/s for %d s: %zu deliveries of %d expected\n", secs, delays.size(),
              secs * 50 * 8 * 7);
  std::printf("  delay p50 %.2f ms  p95 %.2f ms  p99 %.2f ms  max %.2f ms\n", pct(0.5), pct(0.95), pct(0.99),
              delays.empty() ? 0.0 : delays.back());
  fs::remove_all(dir);
  return 0;
}
