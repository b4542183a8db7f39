// Streaming overhead: from a frame leaving a model service to its "ai:delta" event
// reaching the page over the loopback transport. A fake service on 127.0.0.1 streams
// frames at a steady rate, each carrying its send time; the client reads them with
// ChatStream, every piece is emitted as "ai:delta" through the event hub of the
// loopback server, and a reader of GET /api/events (as the page's is) takes the time of
// arrival. Both ends share one clock, so the difference is the whole overhead.
//
//   build-bench/bench/stream_bench [frames=2000] [rate=200]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/client.hpp"
#include "core/json.hpp"
#include "host/events.hpp"
#include "host/http/server.hpp"
#include "host/router.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void report(const char* what, const std::vector<double>& ms) {
  std::printf("%-34s n=%zu  p50 %.3f ms  p95 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, ms.size(),
              percentile(ms, 0.5), percentile(ms, 0.95), percentile(ms, 0.99), percentile(ms, 1.0));
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 200;
  tavik::ai::initHTTP();

  // The model service: one stream of `frames` frames, paced at `rate` per second.
  httplib::Server service;
  service.Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      const auto period = std::chrono::nanoseconds(1'000'000'000 / rate);
      auto next = Clock::now();
      for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(next);
        next += period;
        std::string frame = R"(data: {"choices":[{"delta":{"content":")" + std::to_string(nowNs()) + "\"}}]}\n\n";
        if (!sink.write(frame.data(), frame.size())) return false;
      }
      std::string done = "data: [DONE]\n\n";
      sink.write(done.data(), done.size());
      sink.done();
      return true;
    });
  });
  int servicePort = service.bind_to_any_port("127.0.0.1");
  std::thread serviceThread([&] { service.listen_after_bind(); });

  // The loopback server of the page, with its event hub.
  auto hub = std::make_shared<tavik::host::EventHub>();
  tavik::host::Registry bindings;
  const std::string token(64, 'a');
  tavik::host::http::Server server({&bindings, nullptr, hub, tavik::host::notFound404, token, 0, 0, 4});
  if (!server.bind()) {
    std::fprintf(stderr, "cannot bind the loopback server\n");
    return 1;
  }
  server.start();

  // The page's side: the event stream, read as it arrives.
  std::mutex mu;
  std::vector<double> endToEnd;
  std::atomic<bool> streamDone{false};
  std::thread page([&] {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(60);
    std::string pending;
    c.Get("/api/events", {{"Authorization", "Bearer " + token}}, [&](const char* data, size_t n) {
      const int64_t arrived = nowNs();
      pending.append(data, n);
      for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
        std::string line = pending.substr(0, nl);
        if (!line.starts_with("data: ")) continue;
        auto v = tavik::json::parse(line.substr(6));
        if (!v || !v->is_array() || v->size() != 3) continue;
        if ((*v)[2] == "end") {
          streamDone = true;
          return false;
        }
        int64_t sent = std::stoll((*v)[2].get<std::string>());
        std::lock_guard lock(mu);
        endToEnd.push_back((arrived - sent) / 1e6);
      }
      return true;
    });
  });
  while (hub->listenerCount() == 0) std::this_thread::sleep_for(5ms);

  // The backend's side: the client and the event it emits for each piece.
  auto client = tavik::ai::NewClient({"http://127.0.0.1:" + std::to_string(servicePort) + "/v1", "m", "", false});
  std::vector<double> clientLeg;
  int64_t seq = 0;
  auto usage = client->ChatStream(tavik::Context::background(), {{"user", "hi", {}, {}, {}}}, [&](std::string_view text) {
    clientLeg.push_back((nowNs() - std::stoll(std::string(text))) / 1e6);
    tavik::json::Value payload = tavik::json::Value::array({"task-1", seq++, std::string(text)});
    hub->emit("ai:delta", tavik::json::dump(payload));
  });
  hub->emit("ai:delta", R"(["task-1",-1,"end"])");
  if (!usage) std::fprintf(stderr, "stream failed: %s\n", usage.error().message().c_str());
  page.join();
  server.stop();
  service.stop();
  serviceThread.join();

  std::printf("%d frames at %d per second\n", frames, rate);
  report("frame sent -> onDelta", clientLeg);
  report("frame sent -> ai:delta at the page", endToEnd);
  std::printf("goal: p95 of the second line under 20 ms\n");
  return streamDone ? 0 : 1;
}
