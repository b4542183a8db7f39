// Base URL rules, request URLs, and which requests go through a proxy: a small
// CONNECT proxy on 127.0.0.1 counts what reaches it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "ai/client.hpp"
#include "ai/fake_service.hpp"
#include "ai/http.hpp"
#include "ai/url.hpp"

namespace tavik::ai {
namespace {

using namespace tavik::testing;
using namespace std::chrono_literals;

TEST(NormalizeBaseURLTest, Table) {
  struct Case {
    const char* in;
    const char* want;  // the normal form, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"http://localhost:8080/v1/", "http://localhost:8080/v1", true},
      {"HTTPS://API.Example.COM:443/v1//", "https://api.example.com/v1", true},
      {"https://api.example.com", "https://api.example.com", true},
      {"https://api.example.com/", "https://api.example.com", true},
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1", true},
      {"http://127.0.0.1:80/v1", "http://127.0.0.1/v1", true},
      {"http://127.1.2.3:8000/v1", "http://127.1.2.3:8000/v1", true},
      {"https://[::1]:443/v1", "https://[::1]/v1", true},
      {"http://[::1]:1234/", "http://[::1]:1234", true},
      {"https://example.com:8443/api/", "https://example.com:8443/api", true},
      {"http://192.168.1.20:8000/v1", "remote model service must use HTTPS", false},
      {"http://api.example.com/v1", "remote model service must use HTTPS", false},
      {"https://user:pass@api.example.com/v1", "model service URL cannot contain user info, query parameters, or fragments", false},
      {"https://api.example.com/v1?x=1", "model service URL cannot contain user info, query parameters, or fragments", false},
      {"https://api.example.com/v1?", "model service URL cannot contain user info, query parameters, or fragments", false},
      {"https://api.example.com/v1#top", "model service URL cannot contain user info, query parameters, or fragments", false},
      {"ftp://api.example.com/v1", "model service URL must use HTTP or HTTPS", false},
      {"api.example.com/v1", "invalid model service URL", false},
      {"", "invalid model service URL", false},
      {"https://", "invalid model service URL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = NormalizeBaseURL(c.in);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(NormalizeBaseURL(*got).value_or("?"), *got);  // the normal form is stable
    } else {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message(), c.want);
    }
  }
}

TEST(RequestURLTest, Table) {
  struct Case {
    const char* base;
    const char* chat;
    const char* models;
  };
  const Case cases[] = {
      {"https://api.example.com/v1", "https://api.example.com/v1/chat/completions", "https://api.example.com/v1/models"},
      {"https://api.example.com/v1///", "https://api.example.com/v1/chat/completions", "https://api.example.com/v1/models"},
      {"https://api.example.com/api", "https://api.example.com/api/v1/chat/completions", "https://api.example.com/api/v1/models"},
      {"https://api.example.com", "https://api.example.com/v1/chat/completions", "https://api.example.com/v1/models"},
      {"https://api.example.com/openai/v1", "https://api.example.com/openai/v1/chat/completions",
       "https://api.example.com/openai/v1/models"},
      {"https://api.example.com/v10", "https://api.example.com/v10/v1/chat/completions",
       "https://api.example.com/v10/v1/models"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(chatURL(c.base), c.chat);
    EXPECT_EQ(modelsURL(c.base), c.models);
  }
}

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const std::string& k, const std::string& v) {
    save(k);
    ::setenv(k.c_str(), v.c_str(), 1);
  }
  void unset(const std::string& k) {
    save(k);
    ::unsetenv(k.c_str());
  }
  ~EnvGuard() {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  void save(const std::string& k) {
    if (saved_.count(k)) return;
    const char* v = std::getenv(k.c_str());
    saved_[k] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

const char* kProxyVars[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy",
                            "ALL_PROXY", "all_proxy"};

void clearProxyEnv(EnvGuard& env) {
  for (const char* v : kProxyVars) env.unset(v);
}

TEST(ProxyForTest, EnvironmentTable) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* url;
    const char* want;
  };
  const Case cases[] = {
      {"upper case https", {{"HTTPS_PROXY", "http://p:1"}}, "https://api.example.com/v1", "http://p:1"},
      {"lower case https", {{"https_proxy", "http://p:2"}}, "https://api.example.com/v1", "http://p:2"},
      {"http proxy not used for https", {{"HTTP_PROXY", "http://p:3"}}, "https://api.example.com/v1", ""},
      {"no_proxy exact", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "api.example.com"}}, "https://api.example.com/v1", ""},
      {"no_proxy domain", {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".example.com"}}, "https://api.example.com/v1", ""},
      {"no_proxy parent", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.com, example.com"}}, "https://api.example.com", ""},
      {"no_proxy other", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "notexample.com"}}, "https://api.example.com", "http://p:1"},
      {"no_proxy suffix is not a domain", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "ample.com"}}, "https://api.example.com", "http://p:1"},
      {"no_proxy star", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://api.example.com", ""},
      {"no_proxy cidr", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.2.3.4/v1", ""},
      {"no_proxy port mismatch", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "api.example.com:8443"}}, "https://api.example.com/v1", "http://p:1"},
      {"no_proxy port match", {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "api.example.com:443"}}, "https://api.example.com/v1", ""},
      {"loopback never", {{"HTTPS_PROXY", "http://p:1"}, {"HTTP_PROXY", "http://p:1"}}, "http://127.0.0.1:9/v1", ""},
      {"localhost never", {{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://p:1"}}, "http://localhost:9/v1", ""},
      {"ipv6 loopback never", {{"HTTPS_PROXY", "http://p:1"}}, "https://[::1]/v1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvGuard env;
    clearProxyEnv(env);
    for (const auto& [k, v] : c.env) env.set(k, v);
    EXPECT_EQ(proxyFor(c.url), c.want);
  }
}

// Answers every request with 502 after recording its first line.
class CountingProxy {
 public:
  CountingProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~CountingProxy() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[1024];
      for (int rounds = 0; rounds < 100 && head.find("\r\n\r\n") == std::string::npos && head.size() < 8192; ++rounds) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lock(mu_);
        seen_.push_back(head.substr(0, head.find("\r\n")));
      }
      const char reply[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(c, reply, sizeof reply - 1);
      ::close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(ProxyTest, RemoteHostsGoThroughTheProxyInBothLetterCases) {
  CountingProxy proxy;
  for (const char* var : {"HTTPS_PROXY", "https_proxy"}) {
    SCOPED_TRACE(var);
    EnvGuard env;
    clearProxyEnv(env);
    env.set(var, proxy.url());
    auto r = FetchModels(Context::background(), "https://models.example.test/v1", "k");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "NETWORK: cannot reach the AI service");
  }
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& line : seen) EXPECT_EQ(line, "CONNECT models.example.test:443 HTTP/1.1");
}

TEST(ProxyTest, LoopbackIsNeverProxied) {
  CountingProxy proxy;
  FakeModelService fake;
  EnvGuard env;
  for (const char* v : kProxyVars) env.set(v, proxy.url());
  env.unset("NO_PROXY");
  env.unset("no_proxy");
  auto ids = FetchModels(Context::background(), fake.base(), "");
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  auto c = NewClient(Config{"http://localhost:" + std::to_string(fake.port()) + "/v1", "m", "", false});
  ASSERT_TRUE(c.has_value());
  EXPECT_TRUE(c->TestConnection(Context::background()).has_value());
  EXPECT_TRUE(proxy.seen().empty());
  EXPECT_EQ(fake.requests().size(), 2u);
}

}  // namespace
}  // namespace tavik::ai
