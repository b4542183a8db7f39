// Cloud AI against a scripted OpenAI-compatible upstream and a scripted SearXNG, both on
// 127.0.0.1 in this process.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cloudsvc/cloud_fixture.hpp"
#include "support/httplib_thread.hpp"

namespace tavik::cloudtest {
namespace {

// The scripted upstream. A streamed reply sends its first frame, then holds the second
// until the test has seen the first at the client: a buffering relay cannot pass.
class Upstream {
 public:
  // The handlers run on server threads while the test reads from its own, so what they record is
  // kept under mu_. The port is bound before the background thread listens, so base() is valid
  // once the constructor returns.
  Upstream() {
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        // With exceptions turned off, a body that is not JSON is recorded as a discarded value
        // instead of throwing.
        requests_.push_back(json::parse(req.body, nullptr, false));
        auth_ = req.get_header_value("Authorization");
      }
      auto body = json::parse(req.body, nullptr, false);
      // A missing stream field counts as false and gets the complete JSON reply.
      if (!body.value("stream", false)) {
        res.set_content(json{{"choices", {{{"message", {{"role", "assistant"}, {"content", "summary of [1]"}}}}}}}.dump(),
                        "application/json");
        return;
      }
      // The size argument is ignored because a single call writes both frames and then ends the
      // stream with done().
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        std::string first = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n";
        sink.write(first.data(), first.size());
        {
          std::unique_lock lock(mu_);
          // wait_for returns the predicate's value, so heldSecond_ becomes true when 20 seconds
          // pass without sawFirst(). The wait gives up mu_ meanwhile, which lets sawFirst() take
          // it. The second frame is sent either way, so a buffering relay fails a check instead of
          // hanging.
          heldSecond_ = !cv_.wait_for(lock, std::chrono::seconds(20), [&] { return firstSeen_; });
        }
        std::string rest = "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\ndata: [DONE]\n\n";
        sink.write(rest.data(), rest.size());
        sink.done();
        return true;
      });
    });
    server_.Get("/searx/search", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        searchQuery_ = req.get_param_value("q");
      }
      // The third result has no url; the search test expects it to be left out of the citations.
      res.set_content(json{{"results",
                            {{{"title", "First"}, {"url", "https://one.example/"}, {"content", "one"}},
                             {{"title", "Second"}, {"url", "https://two.example/"}, {"content", "two"}},
                             {{"noUrl", true}}}}}
                          .dump(),
                      "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = tavik::testing::listenInBackground(server_);
  }
  // stop() makes the listening thread return. It must be joined before the members go, since the
  // handlers use them and destroying a joinable std::thread ends the process.
  ~Upstream() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Releases the second frame. Safe to call repeatedly, and the flag stays set, so a later stream
  // from this object would not wait. Setting it under the lock means the waiting handler cannot
  // miss it.
  void sawFirst() {
    std::lock_guard lock(mu_);
    firstSeen_ = true;
    cv_.notify_all();
  }
  // True means the hold ran into its timeout, which is the failure case.
  bool heldSecond() {
    std::lock_guard lock(mu_);
    return heldSecond_;
  }
  // Returns a copy, so the caller can index it without holding the lock while handlers add more.
  std::vector<json> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The Authorization header of the latest chat request, or an empty string if it had none.
  std::string auth() {
    std::lock_guard lock(mu_);
    return auth_;
  }
  std::string searchQuery() {
    std::lock_guard lock(mu_);
    return searchQuery_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool firstSeen_ = false, heldSecond_ = false;
  std::vector<json> requests_;
  std::string auth_, searchQuery_;
};

TEST(CloudAI, StreamsFrameByFrameCountsCallsAndRefusesOverTheDailyLimit) {
  // Declared before the Cloud so that it is destroyed after it and can still answer while the
  // service shuts down.
  Upstream up;
  ::setenv("TAVIK_TEST_AI_KEY", "sk-upstream", 1);
  Cloud cloud(json{{"aiBaseURL", up.base() + "/v1"},
                   {"aiModel", "tiny-model"},
                   {"aiKeyEnv", "TAVIK_TEST_AI_KEY"},
                   {"aiCallsPerDay", 2}});
  std::string token = cloud.registerEmail("ai@example.org")["token"];

  // Streamed: the first frame reaches the client while the upstream holds the second.
  auto c = cloud.client();
  // Built by hand so that content_receiver sees the bytes as they arrive.
  httplib::Request req;
  req.method = "POST";
  req.path = "/ai/chat";
  req.headers = Cloud::bearer(token);
  req.headers.emplace("Accept", "text/event-stream");
  req.headers.emplace("Content-Type", "application/json");
  // There is no stream field here, yet the upstream must receive stream set to true, as checked
  // below. chatId and jobId must not be passed on.
  req.body = json{{"chatId", "c1"}, {"jobId", "j1"}, {"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"toolErrors", 0}}
                 .dump();
  std::string received;
  int status = 0;
  req.response_handler = [&](const httplib::Response& r) {
    // Returning true lets the transfer go on; false would cancel it.
    status = r.status;
    return true;
  };
  req.content_receiver = [&](const char* d, size_t n, uint64_t, uint64_t) {
    received.append(d, n);
    // Searches what has arrived so far rather than the latest piece, because a frame may be split
    // between calls.
    if (received.find("Hel") != std::string::npos) up.sawFirst();
    return true;
  };
  httplib::Response res;
  httplib::Error err;
  ASSERT_TRUE(c.send(req, res, err)) << httplib::to_string(err);
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(up.heldSecond()) << "the first frame did not arrive before the second was sent";
  // The relay must pass the frames on byte for byte, including the blank lines and the final
  // [DONE].
  EXPECT_EQ(received,
            "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"lo\"}}]}\n\ndata: [DONE]\n\n");
  auto sent = up.requests().at(0);
  EXPECT_EQ(sent["model"], "tiny-model");
  EXPECT_EQ(sent["stream"], true);
  EXPECT_FALSE(sent.contains("jobId"));
  EXPECT_FALSE(sent.contains("chatId"));
  // The upstream sees the service's own key and not the user's session token.
  EXPECT_EQ(up.auth(), "Bearer sk-upstream");

  // With tools, not streamed.
  auto tools = cloud.post("/ai/chat",
                          json{{"messages", {{{"role", "user"}, {"content", "hi"}}}},
                               {"stream", false},
                               {"tools", {{{"type", "function"}, {"function", {{"name", "f"}}}}}}},
                          token);
  ASSERT_EQ(tools.status, 200) << tools.body;
  EXPECT_EQ(tools.parsed()["choices"][0]["message"]["content"], "summary of [1]");
  // The tool definitions reach the upstream unchanged. This is the second call and uses up the
  // daily limit of 2.
  EXPECT_EQ(up.requests().at(1)["tools"][0]["function"]["name"], "f");

  auto quota = cloud.get("/ai/quota", token);
  ASSERT_EQ(quota.status, 200);
  auto q = quota.parsed();
  // A streamed and a plain call count one each: 2 of 2 gives 100 percent.
  EXPECT_EQ(q["calls"], 2);
  EXPECT_EQ(q["exhausted"], true);
  EXPECT_EQ(q["usedPercent"], 100);
  EXPECT_EQ(q["model"], "tiny-model");
  EXPECT_GT(q["resetAt"].get<int64_t>(), time(nullptr));
  // With the limit used up, the next call can succeed no earlier than the reset.
  EXPECT_EQ(q["retryAt"], q["resetAt"]);

  auto over = cloud.post("/ai/chat", json{{"messages", {{{"role", "user"}, {"content", "again"}}}}}, token);
  EXPECT_EQ(over.status, 429);
  EXPECT_EQ(over.code(), "QUOTA_EXCEEDED");
  EXPECT_EQ(up.requests().size(), 2u);  // the refused call never reached the upstream

  // A bad token, and a body that is not a chat.
  EXPECT_EQ(cloud.post("/ai/chat", json{{"messages", json::array()}}, std::string(64, '0')).status, 401);
  // The limit is already exhausted here, so BAD_REQUEST rather than QUOTA_EXCEEDED shows that the
  // body is checked before the quota.
  EXPECT_EQ(cloud.post("/ai/chat", json{{"messages", json::array()}}, token).code(), "BAD_REQUEST");
}

TEST(CloudAI, SearchSummarisesTheTopResults) {
  Upstream up;
  // The search base ends in /searx and the scripted server answers /searx/search, so the service
  // has to append the last part itself.
  Cloud cloud(json{{"aiBaseURL", up.base() + "/v1"}, {"searxngURL", up.base() + "/searx"}, {"aiKeyEnv", ""}});
  std::string token = cloud.registerEmail("search@example.org")["token"];
  auto r = cloud.post("/ai/search", json{{"lang", "zh"}, {"maxRounds", 1}, {"query", "rust & c++"}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  auto j = r.parsed();
  // The text comes from the upstream's plain JSON reply, so the service asks for the summary
  // without streaming.
  EXPECT_EQ(j["summary"], "summary of [1]");
  // Citations keep the order of the results and carry title and url, not the content.
  EXPECT_EQ(j["citations"], (json::array({{{"title", "First"}, {"url", "https://one.example/"}},
                                          {{"title", "Second"}, {"url", "https://two.example/"}}})));
  // Shows that the query was escaped: a raw & would have cut it to "rust " and a raw + would have
  // been read as a space.
  EXPECT_EQ(up.searchQuery(), "rust & c++");
  EXPECT_EQ(up.auth(), "");  // no key configured: none sent
  // The result addresses are in the second message sent to the model, which gives it something to
  // cite.
  EXPECT_NE(up.requests().at(0)["messages"][1]["content"].get<std::string>().find("https://two.example/"),
            std::string::npos);
}

// The upstream key in a file: only a file nobody else can read is used, at start-up and
// at every call.
TEST(CloudAI, UpstreamKeyFileMustBePrivate) {
  Upstream up;
  TempDir dir;
  auto keyFile = dir.path() / "ai-key";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // service reads it. The trailing newline must not end up in the header, as checked below.
  std::ofstream(keyFile) << "sk-from-file\n";
  auto configFile = dir.path() / "config.json";
  std::ofstream(configFile) << json{{"aiBaseURL", up.base() + "/v1"}, {"aiKeyEnv", ""}, {"aiKeyFile", keyFile.string()}}
                                   .dump();
  // Starts the program directly, because in most of these cases start-up is expected to fail. Port
  // 0 lets the system choose a free one.
  auto serve = [&] {
    return std::make_unique<testing::ServeProcess>(
        std::vector<std::string>{"serve", "--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0",
                                 "--config", configFile.string()},
        dir.path());
  };

  // 0644 lets group and others read, 0640 the group, 0604 the others; each must stop the start-up.
  // 0700 gives access to the owner alone and must pass.
  for (auto mode : {fs::perms(0644), fs::perms(0640), fs::perms(0604), fs::perms(0700)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(keyFile, mode);
    auto proc = serve();
    if (mode == fs::perms(0700)) {
      // Owner-only: the execute bit gives nobody else anything.
      EXPECT_TRUE(proc->firstLine().starts_with("http://"));
      continue;
    }
    // No address line was printed, so the service refused before announcing that it was listening.
    EXPECT_EQ(proc->firstLine(), "");
    EXPECT_NE(proc->waitExit(std::chrono::seconds(20)), 0);
    auto err = proc->stderrText();
    EXPECT_NE(err.find("make it mode 0600"), std::string::npos) << err;
  }

  // The loop left the file at 0700; from here on it has the mode that the error message asks for.
  fs::permissions(keyFile, fs::perms(0600));
  Cloud cloud(json{{"aiBaseURL", up.base() + "/v1"}, {"aiKeyEnv", ""}, {"aiKeyFile", keyFile.string()}});
  std::string token = cloud.registerEmail("keyfile@example.org")["token"];
  auto chat = json{{"messages", {{{"role", "user"}, {"content", "hi"}}}}, {"stream", false}};
  auto ok = cloud.post("/ai/chat", chat, token);
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(up.auth(), "Bearer sk-from-file");

  // Loosened while running: the key is no longer sent anywhere.
  fs::permissions(keyFile, fs::perms(0644));
  auto refused = cloud.post("/ai/chat", chat, token);
  // The permissions are checked again for this call, so a key that was fine at start-up is refused
  // now.
  EXPECT_EQ(refused.status, 500) << refused.body;
  // Still the one request from before the change, so the refused call never reached the upstream.
  EXPECT_EQ(up.requests().size(), 1u);
}

TEST(CloudAI, UnconfiguredServicesSaySo) {
  // Neither an AI address nor a search address is set. The rest of the service must still start
  // and take registrations.
  Cloud cloud;
  std::string token = cloud.registerEmail("none@example.org")["token"];
  auto search = cloud.post("/ai/search", json{{"query", "x"}}, token);
  EXPECT_EQ(search.status, 503);
  EXPECT_EQ(search.code(), "SEARCH_NOT_CONFIGURED");
  auto chat = cloud.post("/ai/chat", json{{"messages", {{{"role", "user"}, {"content", "hi"}}}}}, token);
  EXPECT_EQ(chat.status, 503);
  EXPECT_EQ(chat.code(), "AI_NOT_CONFIGURED");
  auto quota = cloud.get("/ai/quota", token).parsed();
  // The refused search and chat above are not counted as calls.
  EXPECT_EQ(quota["calls"], 0);
  EXPECT_EQ(quota["exhausted"], false);
}

}  // namespace
}  // namespace tavik::cloudtest
