// Black-box tests of `tavik serve`: the real executable, driven over HTTP on 127.0.0.1
// in the bridge's wire form.
#include <fcntl.h>
#include <sys/syscall.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/json.hpp"
#include "../support/serve_process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tavik {
namespace {

using testing::ServeProcess;

namespace fs = std::filesystem;
using testsupport::writeFile;
using namespace std::chrono_literals;

class ServeTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-serve"};

  void SetUp() override {
    dir_ = tmp_.path();
    vault_ = dir_ / "vault";
    other_ = dir_ / "other";
    writeFile(vault_ / "first.tavi", "{\"root\":{\"data\":{\"text\":\"first\"}}}");
    writeFile(vault_ / "deep" / "second.tavi", "second");
    writeFile(other_ / "third.tavi", "third");
    fs::create_directories(dir_ / "config");
  }
  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"serve"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc_ = std::make_unique<ServeProcess>(args, dir_ / "config");
    url_ = proc_->firstLine();
    auto at = url_.find("/?token=");
    ASSERT_TRUE(url_.starts_with("http://127.0.0.1:") && at != std::string::npos) << url_;
    port_ = std::stoi(url_.substr(17, at - 17));
    token_ = url_.substr(at + 8);
    ASSERT_EQ(token_.size(), 64u);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    return c;
  }
  httplib::Headers auth() { return {{"Authorization", "Bearer " + token_}}; }

  // Calls a binding; returns the HTTP status and the parsed body.
  std::pair<int, json::Value> call(const std::string& name, const std::string& args) {
    auto c = client();
    auto r = c.Post(("/api/call/" + name).c_str(), auth(), args, "application/json");
    if (!r) return {0, nullptr};
    auto body = json::parse(r->body);
    return {r->status, body ? *body : json::Value(r->body)};
  }

  fs::path dir_, vault_, other_;
  std::unique_ptr<ServeProcess> proc_;
  std::string url_, token_;
  int port_ = 0;
};

TEST_F(ServeTest, BindingsOverTheWire) {
  start({"--vault", vault_.string()});

  auto [s1, root] = call("GetVaultRoot", "[]");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(root, (json::Value{{"result", vault_.string()}}));

  auto [s2, tree] = call("GetTree", "[]");
  EXPECT_EQ(s2, 200);
  auto children = tree["result"]["children"];
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0]["path"], "deep");
  EXPECT_EQ(children[0]["children"][0]["path"], "deep/second.tavi");
  EXPECT_EQ(children[1], (json::Value{{"name", "first.tavi"}, {"path", "first.tavi"}, {"isDir", false}}));

  EXPECT_EQ(call("ReadMap", R"(["deep\\second.tavi"])").second, (json::Value{{"result", "second"}}));
  // A coded failure carries its code beside the message; an uncoded one has none.
  EXPECT_EQ(call("ReadMap", R"(["deep/none.tavi"])").second,
            (json::Value{{"error", "map not found: deep/none.tavi"}, {"code", "MAP_NOT_FOUND"}}));
  EXPECT_EQ(call("ReadMap", "[]").second, (json::Value{{"error", "ReadMap: expected 1 argument, got 0"}}));

  auto [s3, opened] = call("OpenVault", json::dump(json::Value::array({other_.string()})));
  EXPECT_EQ(s3, 200);
  EXPECT_EQ(opened["result"]["children"][0]["path"], "third.tavi");
  EXPECT_TRUE(fs::is_directory(other_ / ".tavik"));
  EXPECT_EQ(call("ReadMap", R"(["third.tavi"])").second, (json::Value{{"result", "third"}}));

  auto [s4, caps] = call("GetCapabilities", "[]");
  EXPECT_EQ(caps["result"]["desktopWindow"], false);
  EXPECT_EQ(caps["result"]["localFileDialogs"], false);
  EXPECT_EQ(caps["result"]["vaultSwitching"], true);
  EXPECT_EQ(call("SelectVaultDir", "[]").second, (json::Value{{"error", "native dialogs are not available"}}));

  // Transport problems are HTTP statuses.
  EXPECT_EQ(call("NoSuchBinding", "[]").first, 404);
  EXPECT_EQ(call("GetTree", "{}").first, 400);
  EXPECT_EQ(call("GetTree", "[").first, 400);
  auto c = client();
  EXPECT_EQ(c.Post("/api/call/GetTree", auth(), "[]", "text/plain")->status, 400);
  EXPECT_EQ(c.Get("/api/call/GetTree", auth())->status, 405);
  // Host services exist only in the desktop window.
  EXPECT_EQ(c.Post("/api/host/ClipboardGetText", auth(), "[]", "application/json")->status, 404);

  // The asset prefixes answer ahead of the page's files, on the decoded path.
  for (const char* p : {"/skins/a.css", "/%73kins/a.css", "/vault-asset/assets/x.png"}) {
    auto r = c.Get(p, auth());
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->status, 404) << p;
    EXPECT_EQ(r->body, "404 page not found\n") << p;
  }
  auto page = c.Get("/", auth());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<title>tavik</title>"), std::string::npos);
  auto etag = page->get_header_value("ETag");
  auto headers = auth();
  headers.emplace("If-None-Match", etag);
  EXPECT_EQ(c.Get("/", headers)->status, 304);

  // Page files and binding results go out uncompressed whatever the client accepts.
  auto raw = client();
  raw.set_decompress(false);
  auto compressible = auth();
  compressible.emplace("Accept-Encoding", "gzip, deflate, br, zstd");
  auto plainPage = raw.Get("/", compressible);
  ASSERT_TRUE(plainPage);
  EXPECT_EQ(plainPage->status, 200);
  EXPECT_FALSE(plainPage->has_header("Content-Encoding"));
  EXPECT_EQ(plainPage->body, page->body);
  auto plainCall = raw.Post("/api/call/GetVaultRoot", compressible, "[]", "application/json");
  ASSERT_TRUE(plainCall);
  EXPECT_FALSE(plainCall->has_header("Content-Encoding"));
  EXPECT_EQ(plainCall->body.front(), '{');
}

TEST_F(ServeTest, RefusesStrangers) {
  start();
  auto c = client();
  // Start-up opened the default space of the empty configuration.
  EXPECT_EQ(call("GetTree", "[]").second,
            (json::Value{{"result", {{"isDir", true}, {"name", "default"}, {"path", ""}}}}));

  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::string bad(64, '0');
  const Case cases[] = {
      {"no token", "/", {}, 403},
      {"no token, call", "/api/events", {}, 403},
      {"wrong bearer", "/", {{"Authorization", "Bearer " + bad}}, 403},
      {"wrong token query", "/?token=" + bad, {}, 403},
      {"foreign host", "/", {{"Authorization", "Bearer " + token_}, {"Host", "evil.example:" + std::to_string(port_)}},
       403},
      {"foreign origin", "/", {{"Authorization", "Bearer " + token_}, {"Origin", "http://evil.example"}}, 403},
      {"own origin", "/", {{"Authorization", "Bearer " + token_}, {"Origin", "http://127.0.0.1:" + std::to_string(port_)}},
       200},
      {"right bearer", "/", {{"Authorization", "Bearer " + token_}}, 200},
  };
  for (const auto& cs : cases) {
    auto r = c.Get(cs.path.c_str(), cs.headers);
    ASSERT_TRUE(r) << cs.name;
    EXPECT_EQ(r->status, cs.status) << cs.name;
  }
  auto post = c.Post("/api/call/GetTree", {{"Origin", "http://evil.example"}, {"Authorization", "Bearer " + token_}},
                     "[]", "application/json");
  EXPECT_EQ(post->status, 403);
  EXPECT_EQ(c.Post("/api/call/GetTree", "[]", "application/json")->status, 403);

  // The first navigation trades the token for a cookie and a clean address.
  auto first = c.Get(("/?token=" + token_).c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  std::string setCookie = first->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(setCookie.find("SameSite=Strict"), std::string::npos);
  std::string cookie = setCookie.substr(0, setCookie.find(';'));
  auto withCookie = c.Post("/api/call/GetVaultRoot", {{"Cookie", cookie}}, "[]", "application/json");
  EXPECT_EQ(withCookie->status, 200);
  EXPECT_EQ(withCookie->body, R"({"result":")" + (dir_ / "config" / "tavik" / "spaces" / "default").string() + "\"}");

  proc_->signal(SIGTERM);
  EXPECT_EQ(proc_->waitExit(15s), 0);  // no page listens: stops at once
  std::string err = proc_->stderrText();
  EXPECT_EQ(err.find(token_), std::string::npos) << err;
}

// A thread of the process that does not block SIGTERM (libraries start some before main),
// other than the main thread, which waits for the signals; 0 when there is none.
pid_t threadTakingSigterm(pid_t pid) {
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    pid_t tid = std::stoi(task.path().filename().string());
    if (tid == pid) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (!line.starts_with("SigBlk:")) continue;
      unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      if (!(blocked & (1ULL << (SIGTERM - 1)))) return tid;
    }
  }
  return 0;
}

TEST_F(ServeTest, ASignalReachingAnyThreadStopsCleanly) {
  start({"--vault", vault_.string()});
  EXPECT_EQ(call("GetVaultRoot", "[]").first, 200);
  // The kernel may hand a process's signal to any thread that does not block it; aim it
  // at such a thread when there is one, which is where it used to end the process.
  pid_t tid = threadTakingSigterm(proc_->pid());
  if (tid != 0) {
    ASSERT_EQ(syscall(SYS_tgkill, proc_->pid(), tid, SIGTERM), 0);
  } else {
    proc_->signal(SIGTERM);
  }
  EXPECT_EQ(proc_->waitExit(15s), 0);  // no page listens: stops at once, and cleanly
}

TEST_F(ServeTest, EventStreamCarriesTheCloseProtocol) {
  start({"--vault", vault_.string()});
  std::mutex mu;
  std::string received;
  std::atomic<bool> connected{false};
  std::thread listener([&] {
    auto c = client();
    c.set_read_timeout(20);
    c.Get("/api/events", auth(), [&](const char* data, size_t n) {
      std::lock_guard lock(mu);
      received.append(data, n);
      if (received.find(": connected") != std::string::npos) connected = true;
      return received.find("\n\nevent: app:before-close") == std::string::npos ||
             received.find("data: []\n\n", received.find("event: app:before-close")) == std::string::npos;
    });
  });
  for (int i = 0; i < 200 && !connected; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(connected.load());

  // A signal asks the listening page first; the page's confirmation ends the process.
  proc_->signal(SIGTERM);
  listener.join();
  {
    std::lock_guard lock(mu);
    EXPECT_NE(received.find("event: app:before-close\ndata: []\n\n"), std::string::npos) << received;
  }
  EXPECT_EQ(proc_->waitExit(300ms), -1);  // still running, waiting for the page
  EXPECT_EQ(call("ConfirmClose", "[]").second, (json::Value{{"result", nullptr}}));
  EXPECT_EQ(proc_->waitExit(15s), 0);
}

TEST_F(ServeTest, BadStartsExitWithStatus) {
  // A vault that cannot be opened: "Error: ..." and status 1, before any address line.
  ServeProcess p({"serve", "--vault", (dir_ / "missing").string()}, dir_ / "config");
  EXPECT_EQ(p.firstLine(5s), "");
  EXPECT_EQ(p.waitExit(10s), 1);
  EXPECT_TRUE(p.stderrText().starts_with("Error: ")) << p.stderrText();

  ServeProcess q({"serve", "--port", "http"}, dir_ / "config");
  EXPECT_EQ(q.waitExit(10s), 2);
  ServeProcess r({"serve", "--vault", "a", "--space", "b"}, dir_ / "config");
  EXPECT_EQ(r.waitExit(10s), 2);
}

}  // namespace
}  // namespace tavik
