// A tavik-cloud process on 127.0.0.1 with a throw-away data folder, and small HTTP
// helpers for talking to it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "support/serve_process.hpp"

namespace tavik::cloudtest {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Owns one folder from construction to destruction. Pass it by reference, since the destructor
// deletes whatever path the object holds.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tavik-cloud-test-XXXXXX";
    char* made = ::mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "";
  }
  ~TempDir() {
    // The error_code overload reports a failed removal through ec instead of throwing, which would
    // end the test program from inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// One running service. `config` is written as the configuration file.
class Cloud {
 public:
  // An empty dataDir means a folder inside tmp_, which goes away with this object. A folder passed
  // by the caller is used in place and is not deleted here.
  explicit Cloud(const json& config = json::object(), const fs::path& dataDir = {}) {
    data_ = dataDir.empty() ? tmp_.path() / "data" : dataDir;
    start(config);
  }
  // Also restarts the service on the same data folder after kill(). Call kill() first, because the
  // new ServeProcess is built before the old one is released. Port 0 lets the system pick a free
  // port, so read port() and base() again after each start.
  void start(const json& config) {
    auto cfgPath = tmp_.path() / "config.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the process is started.
    std::ofstream(cfgPath) << config.dump();
    proc_ = std::make_unique<testing::ServeProcess>(
        std::vector<std::string>{"serve", "--data", data_.string(), "--listen", "127.0.0.1:0", "--config",
                                 cfgPath.string()},
        tmp_.path(), /*captureStderr=*/false);
    base_ = proc_->firstLine();
    ASSERT_TRUE(base_.starts_with("http://127.0.0.1:")) << base_;
  }
  // Kills the process at once (no clean shutdown).
  void kill() {
    proc_->signal(SIGKILL);
    proc_->waitExit(std::chrono::seconds(20));
  }
  testing::ServeProcess& process() { return *proc_; }
  const std::string& base() const { return base_; }
  const fs::path& data() const { return data_; }
  std::string hostPort() const { return base_.substr(7); }
  int port() const { return std::stoi(base_.substr(base_.rfind(':') + 1)); }

  httplib::Client client() const {
    httplib::Client c(base_);
    c.set_read_timeout(60);
    c.set_write_timeout(60);
    return c;
  }

  struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    // Text that is not JSON gives a discarded value instead of an exception, and code() then
    // returns an empty string.
    json parsed() const { return json::parse(body, nullptr, false); }
    std::string code() const {
      auto j = parsed();
      if (!j.is_object() || !j.contains("error")) return "";
      return j["error"].value("code", "");
    }
  };
  // Status 0 stands for a request that got no HTTP answer; the body then holds the transport
  // error.
  static Reply reply(const httplib::Result& r) {
    if (!r) return Reply{0, "transport: " + httplib::to_string(r.error()), {}};
    return Reply{r->status, r->body, r->headers};
  }
  static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  Reply post(const std::string& path, const json& body, const std::string& token = "") const {
    auto c = client();
    return reply(c.Post(path, token.empty() ? httplib::Headers{} : bearer(token), body.dump(), "application/json"));
  }
  Reply get(const std::string& path, const std::string& token) const {
    auto c = client();
    return reply(c.Get(path, bearer(token)));
  }
  Reply put(const std::string& path, const std::string& token, const std::string& body, const std::string& ifMatch) const {
    auto c = client();
    auto h = bearer(token);
    h.emplace("If-Match", ifMatch);
    return reply(c.Put(path, h, body, "application/octet-stream"));
  }
  Reply del(const std::string& path, const std::string& token, const json& body) const {
    auto c = client();
    return reply(c.Delete(path, bearer(token), body.dump(), "application/json"));
  }

  // Registers an e-mail account; returns {token, user}.
  json registerEmail(const std::string& email, const std::string& password = "correct horse") const {
    auto r = post("/auth/register",
                  json{{"age", "adult14"}, {"email", email}, {"password", password}, {"terms_version", "2026-10-07"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.parsed();
  }

 private:
  // Declared first so that it is destroyed last, after proc_ has let go of the process working in
  // this folder.
  TempDir tmp_;
  fs::path data_;
  std::unique_ptr<testing::ServeProcess> proc_;
  std::string base_;
};

}  // namespace tavik::cloudtest
