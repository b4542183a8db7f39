// A scripted OpenAI-compatible model service on 127.0.0.1: each test says what the
// next replies are (status, body, or a stream written piece by piece with pauses), and
// reads back what the client sent. Pauses end early when the service stops, so no
// test waits longer than its own script.
#pragma once

#include <httplib.h>

#include "support/httplib_thread.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik::testing {

using namespace std::chrono_literals;

struct Step {
  std::chrono::milliseconds delay{0};  // pause before the bytes
  std::string bytes;
};

struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::chrono::milliseconds headerDelay{0};
  std::string body;          // a whole body, unless steps are given
  std::vector<Step> steps;   // a streamed body
  std::chrono::milliseconds holdOpen{0};  // after the steps, keep the reply open this long
  std::vector<std::pair<std::string, std::string>> headers;
};

struct Captured {
  std::string method;
  std::string path;
  std::string authorization;  // "" when the header was absent
  bool hasAuthorization = false;
  std::string accept;
  std::string body;
};

inline std::string sseData(const std::string& payload) { return "data: " + payload + "\n\n"; }
inline std::string deltaFrame(const std::string& text) {
  return sseData(R"({"choices":[{"delta":{"content":")" + text + R"("}}]})");
}
inline std::string finishFrame(const std::string& reason) {
  return sseData(R"({"choices":[{"delta":{},"finish_reason":")" + reason + R"("}]})");
}
inline std::string usageFrame(int p, int c, int t) {
  return sseData(R"({"choices":[],"usage":{"prompt_tokens":)" + std::to_string(p) + R"(,"completion_tokens":)" +
                 std::to_string(c) + R"(,"total_tokens":)" + std::to_string(t) + "}}");
}
inline Reply streamReply(std::vector<Step> steps) {
  Reply r;
  r.contentType = "text/event-stream";
  r.steps = std::move(steps);
  return r;
}
inline Reply jsonReply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class FakeModelService {
 public:
  using Script = std::function<Reply(const Captured&)>;

  FakeModelService() {
    srv_.Post(R"(/.*/chat/completions)", [this](const httplib::Request& req, httplib::Response& res) {
      answer(chat, req, res);
    });
    srv_.Get(R"(/.*/models)", [this](const httplib::Request& req, httplib::Response& res) {
      answer(models, req, res);
    });
    srv_.Get("/elsewhere", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("{}", "application/json");
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = tavik::testing::listenInBackground(srv_);
  }
  ~FakeModelService() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    srv_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  std::vector<Captured> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // Blocks until `n` requests arrived or `limit` passed; true when they did.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

  Script chat = [](const Captured&) { return streamReply({{0ms, deltaFrame("ok")}, {0ms, "data: [DONE]\n\n"}}); };
  Script models = [](const Captured&) { return jsonReply(200, R"({"data":[{"id":"m1"}]})"); };

 private:
  // Waits `d` or until the service stops; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    std::unique_lock lock(mu_);
    return !cv_.wait_for(lock, d, [&] { return stopping_; });
  }

  Captured record(const httplib::Request& req) {
    Captured c;
    c.method = req.method;
    c.path = req.path;
    c.hasAuthorization = req.has_header("Authorization");
    c.authorization = req.get_header_value("Authorization");
    c.accept = req.get_header_value("Accept");
    c.body = req.body;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(c);
    }
    cv_.notify_all();
    return c;
  }

  void answer(const Script& script, const httplib::Request& req, httplib::Response& res) {
    Reply r = script(record(req));
    if (!pause(r.headerDelay)) return;
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (r.steps.empty()) {
      res.set_content(r.body, r.contentType);
      return;
    }
    res.set_chunked_content_provider(r.contentType, [this, r](size_t, httplib::DataSink& sink) {
      for (const auto& s : r.steps) {
        if (!pause(s.delay)) return false;
        if (!sink.write(s.bytes.data(), s.bytes.size())) return false;
      }
      if (!pause(r.holdOpen)) return false;
      sink.done();
      return true;
    });
  }

  httplib::Server srv_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<Captured> requests_;
};

}  // namespace tavik::testing
