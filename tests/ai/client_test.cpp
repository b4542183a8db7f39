// The model-service client against a scripted fake service on 127.0.0.1: streams,
// completions, error classification, the model list and the connection test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ai/client.hpp"
#include "ai/errors.hpp"
#include "ai/http.hpp"
#include "ai/sse.hpp"
#include "ai/wire.hpp"
#include "ai/fake_service.hpp"
#include "core/json.hpp"
#include "core/log.hpp"

namespace tavik::ai {
namespace {

using namespace tavik::testing;
using namespace std::chrono_literals;

// Short limits so that the watchdog and header cases take about a second.
class ClientTest : public ::testing::Test {
 protected:
  // The delays in the tests are chosen around these limits: a gap under 1000 ms between data
  // frames must pass, and headers later than 2000 ms must fail. Changing a limit means checking
  // those delays again. The log sink takes the lock so that it may be called from a thread other
  // than the test's.
  void SetUp() override {
    Timeouts t;
    t.streamIdleTimeout = 1000ms;
    t.responseHeaderTimeout = 2000ms;
    t.completeTimeout = 5000ms;
    setTimeoutsForTesting(t);
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(logMu);
      log += line;
    });
  }
  // Time limits and log sink are process-wide. The sink captures this fixture, so it must be
  // detached before the fixture is destroyed, and the default limits must return for later tests.
  void TearDown() override {
    setTimeoutsForTesting(Timeouts{});
    setLogSink({});
  }
  // Talks to the fake service with model "m1". An empty key builds a client without one, which
  // MissingKey relies on.
  Client client(std::string key = "sk-test-123") {
    auto c = NewClient(Config{fake.base(), "m1", key, false});
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  // Returns a copy made under the lock, so the caller can search it while logging goes on.
  std::string logText() {
    std::lock_guard lock(logMu);
    return log;
  }

  FakeModelService fake;
  std::mutex logMu;
  std::string log;
};

// Runs the error through Classify first, so raw and already classified errors are compared by the
// same code. Returns a copy of the code, or "" when no classified error is found.
std::string codeOf(const tavik::Error& e) {
  // The classified error must outlive the pointer into it.
  const tavik::Error classified = Classify(e);
  const auto* ai = asError(classified);
  return ai ? ai->Code : "";
}

// One scripted reply and its expected outcome. wantText is checked for failures too, because text
// delivered before an error stays delivered.
struct StreamCase {
  const char* name;
  Reply reply;
  std::string wantText;
  std::string wantCode;     // "" for success
  std::string wantMessage = {};  // part of the error text, when set
  Usage wantUsage = {};
};

TEST_F(ClientTest, StreamedRepliesAsATable) {
  const std::string bigLine = "data: " + std::string((1 << 20) + 16, 'x') + "\n\n";
  // Six steps of 250 ms last 1500 ms in total, longer than the idle limit of 1000 ms, while each
  // gap stays below it. The case passes only if arriving data restarts the idle clock.
  std::vector<Step> drip;
  for (int i = 0; i < 5; ++i) drip.push_back({250ms, deltaFrame(std::to_string(i))});
  drip.push_back({250ms, "data: [DONE]\n\n"});
  // Comments arrive each 150 ms for 3000 ms, so the connection is never quiet for long. The
  // expected time-out shows that comment lines do not restart the idle clock.
  std::vector<Step> keepAlive;
  for (int i = 0; i < 20; ++i) keepAlive.push_back({150ms, ": keep-alive\n\n"});
  Reply delayed = streamReply({{0ms, deltaFrame("late")}, {0ms, "data: [DONE]\n\n"}});
  // 200 ms is well inside the header limit of 2000 ms; the 4000 ms used for tooLate is beyond it.
  delayed.headerDelay = 200ms;
  Reply tooLate = delayed;
  tooLate.headerDelay = 4000ms;
  Reply silence = streamReply({{0ms, ": opened\n\n"}});
  // Keeps the connection open past the idle limit. If the service closed it at once, the outcome
  // would be an incomplete reply and not a time-out.
  silence.holdOpen = 5000ms;

  // A stream succeeds once it has seen [DONE] or a finish reason; ending without either is
  // TRUNCATED, even when text arrived. Usage sent after the finish reason is still read, and an
  // all-zero usage does not replace an earlier one. A blank line ends an event, so the data after
  // "event: error" and a blank line is an ordinary frame without choices, which adds nothing.
  std::vector<StreamCase> cases = {
      {"done", streamReply({{0ms, deltaFrame("Hel")}, {10ms, deltaFrame("lo")}, {0ms, "data: [DONE]\n\n"}}), "Hello",
       ""},
      {"finish reason only", streamReply({{0ms, deltaFrame("a")}, {0ms, finishFrame("stop")}}), "a", ""},
      {"finish then usage", streamReply({{0ms, deltaFrame("a")}, {0ms, finishFrame("stop")}, {0ms, usageFrame(3, 4, 7)}}),
       "a", "", "", Usage{3, 4, 7}},
      {"truncated", streamReply({{0ms, deltaFrame("par")}, {0ms, deltaFrame("tial")}}), "partial", "TRUNCATED",
       "the reply is incomplete"},
      {"zero usage keeps the earlier one",
       streamReply({{0ms, usageFrame(1, 2, 3)}, {0ms, usageFrame(0, 0, 0)}, {0ms, "data: [DONE]\n\n"}}), "", "", "",
       Usage{1, 2, 3}},
      {"no space after the colon and CRLF",
       streamReply({{0ms, "data:{\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n\r\n"}, {0ms, "data:[DONE]\r\n"}}),
       "x", ""},
      {"undecodable frame skipped", streamReply({{0ms, "data: {not json\n\n"}, {0ms, deltaFrame("y")}, {0ms, "data: [DONE]"}}),
       "y", ""},
      {"error frame", streamReply({{0ms, deltaFrame("a")}, {0ms, "event: error\ndata: {\"error\":{\"code\":\"daily_limit_reached\",\"message\":\"m\"}}\n\n"}}),
       "a", "QUOTA_EXCEEDED"},
      {"error frame bad token", streamReply({{0ms, "event: error\ndata: {\"error\":{\"code\":\"bad_token\",\"message\":\"m\"}}\n\n"}}),
       "", "AUTH_EXPIRED"},
      {"error frame other", streamReply({{0ms, "event: error\ndata: oops\n\n"}}), "", "UPSTREAM"},
      {"error event ended by a blank line",
       streamReply({{0ms, "event: error\n\ndata: {\"error\":{\"code\":\"daily_limit_reached\",\"message\":\"m\"}}\n\n"},
                    {0ms, "data: [DONE]\n\n"}}),
       "", ""},
      {"line over 1 MiB", streamReply({{0ms, deltaFrame("a")}, {0ms, bigLine}}), "a", "INTERNAL", "token too long"},
      {"slow drip stays alive", streamReply(drip), "01234", ""},
      {"comment keep-alives hit the idle watchdog", streamReply(keepAlive), "", "TIMEOUT"},
      {"silence after the headers", silence, "", "TIMEOUT"},
      {"headers late but in time", delayed, "late", ""},
      {"headers too late", tooLate, "", "TIMEOUT"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The handler keeps its own copy of the reply, so it does not depend on the loop variable.
    fake.chat = [r = c.reply](const Captured&) { return r; };
    std::string got;
    auto usage = client().ChatStream(Context::background(), {Message{"user", "hi", {}, {}, {}}},
                                     [&](std::string_view t) { got += t; });
    // Checked before the outcome, because the failing cases also promise the text received up to
    // the error.
    EXPECT_EQ(got, c.wantText);
    if (c.wantCode.empty()) {
      // ASSERT leaves the whole test and so skips the remaining cases; it is needed because the
      // next line reads a value that exists only on success.
      ASSERT_TRUE(usage.has_value()) << usage.error().message();
      EXPECT_EQ(*usage, c.wantUsage);
    } else {
      ASSERT_FALSE(usage.has_value());
      EXPECT_EQ(codeOf(usage.error()), c.wantCode) << usage.error().message();
      if (!c.wantMessage.empty()) {
        EXPECT_NE(Classify(usage.error()).message().find(c.wantMessage), std::string::npos);
      }
    }
  }
}

// Passing no text callback is allowed. The body is compared as exact text, so key order counts,
// and the empty fields of the message must be left out.
TEST_F(ClientTest, StreamRequestShape) {
  auto usage = client().ChatStream(Context::background(), {Message{"user", "hi", {}, {}, {}}}, nullptr);
  ASSERT_TRUE(usage.has_value());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_EQ(reqs[0].authorization, "Bearer sk-test-123");
  EXPECT_EQ(reqs[0].accept, "text/event-stream");
  EXPECT_EQ(reqs[0].body,
            R"({"model":"m1","messages":[{"role":"user","content":"hi"}],"stream":true,"stream_options":{"include_usage":true}})");
}

TEST_F(ClientTest, StoppingWhileConnectingReturnsNothing) {
  Reply slow = streamReply({{0ms, deltaFrame("never")}, {0ms, "data: [DONE]\n\n"}});
  // Shorter than the header limit of 2000 ms, so the stream is ended by the cancel and not by a
  // time-out.
  slow.headerDelay = 1500ms;
  fake.chat = [slow](const Captured&) { return slow; };
  Context ctx = Context::withCancel(Context::background());
  std::thread stopper([&] {
    // Waits until the service has the request, which places the cancel between sending the request
    // and receiving the headers.
    if (fake.waitForRequests(1)) ctx.cancel();
  });
  std::string got;
  auto usage = client().ChatStream(ctx, {Message{"user", "hi", {}, {}, {}}}, [&](std::string_view t) { got += t; });
  // The join comes before the first ASSERT: returning from the test with a joinable thread would
  // terminate the process.
  stopper.join();
  // Stopping by the user counts as success with zero usage, not as an error.
  ASSERT_TRUE(usage.has_value()) << usage.error().message();
  EXPECT_TRUE(usage->zero());
  EXPECT_EQ(got, "");
}

TEST_F(ClientTest, StoppingMidStreamKeepsTheTextSoFar) {
  std::vector<Step> steps{{0ms, deltaFrame("first")}};
  // Ten more pieces are on their way when the first one is handled, so a client that kept reading
  // after the cancel would add "more" to the text.
  for (int i = 0; i < 10; ++i) steps.push_back({200ms, deltaFrame("more")});
  fake.chat = [steps](const Captured&) { return streamReply(steps); };
  Context ctx = Context::withCancel(Context::background());
  std::string got;
  // Cancels from inside the callback, while the client is still handling the stream. No further
  // piece may be delivered after that call.
  auto usage = client().ChatStream(ctx, {Message{"user", "hi", {}, {}, {}}}, [&](std::string_view t) {
    got += t;
    ctx.cancel();  // the user stops after the first piece
  });
  ASSERT_TRUE(usage.has_value()) << usage.error().message();
  EXPECT_EQ(got, "first");
}

TEST_F(ClientTest, CallerDeadlineIsATimeout) {
  Reply silence = streamReply({{0ms, deltaFrame("a")}});
  // The stream stays open far longer than the deadline. The deadline of 300 ms is also shorter
  // than the idle limit, so it is the one that ends the call.
  silence.holdOpen = 5000ms;
  fake.chat = [silence](const Captured&) { return silence; };
  Context ctx = Context::withTimeout(Context::background(), 300ms);
  auto usage = client().ChatStream(ctx, {Message{"user", "hi", {}, {}, {}}}, nullptr);
  ASSERT_FALSE(usage.has_value());
  EXPECT_EQ(codeOf(usage.error()), "TIMEOUT");
  // A deadline is an error, unlike a cancel. The original cause stays reachable behind the code,
  // so callers can still tell a deadline by identity.
  EXPECT_TRUE(usage.error().is(Context::deadlineExceededError()));
}

TEST_F(ClientTest, ReadChatStreamFromPushedBytes) {
  // The reader shared with the cloud backend, fed in awkward pieces.
  std::string body = deltaFrame("α") + deltaFrame("β") + usageFrame(1, 1, 2) + "data: [DONE]\n\n";
  Context ctx = Context::withCancel(Context::background());
  std::string got;
  // ReadChatStream takes the context, a function that stops the transfer, a source that pushes
  // bytes, and the text callback. The source must stop as soon as the sink returns false. Its own
  // status reports transport failures, so it returns success here.
  auto usage = ReadChatStream(
      ctx, [ctx] { ctx.cancel(); },
      [&](const std::function<bool(std::string_view)>& sink) -> Status {
        // Three bytes at a time cut through lines and frames, and can cut through the two-byte
        // Greek letters. The reader has to put them together again before it decodes. The last
        // piece may be shorter, since substr stops at the end.
        for (size_t i = 0; i < body.size(); i += 3) {
          if (!sink(std::string_view(body).substr(i, 3))) break;
        }
        return {};
      },
      [&](std::string_view t) { got += t; });
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(got, "αβ");
  EXPECT_EQ(*usage, (Usage{1, 1, 2}));
}

TEST_F(ClientTest, CompleteSendsToolsAndReturnsToolCalls) {
  fake.chat = [](const Captured&) {
    // The second choice must be ignored. The arguments are a JSON string that itself holds JSON,
    // so decoding removes one layer of escapes and leaves the inner text as it is.
    return jsonReply(200, R"({"choices":[{"message":{"role":"assistant","content":"","reasoning_content":"think",
      "tool_calls":[{"id":"c1","type":"function","function":{"name":"read_map","arguments":"{\"path\":\"a.tavi\"}"}}]},
      "finish_reason":"tool_calls"},{"message":{"role":"assistant","content":"ignored"}}],
      "usage":{"prompt_tokens":5,"completion_tokens":6,"total_tokens":11}})");
  };
  Tool tool;
  // The parameters are given as JSON text but must appear in the request as an object, not as a
  // quoted string; the body comparison below checks this. The type "function" comes from the
  // default of Tool.
  tool.Function = {"read_map", "Reads a map", R"({"type":"object"})"};
  auto got = client().Complete(Context::background(), {Message{"user", "hi", {}, {}, {}}}, {tool});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(got->FinishReason, "tool_calls");
  EXPECT_EQ(got->Message.ReasoningContent, "think");
  ASSERT_EQ(got->Message.ToolCalls.size(), 1u);
  EXPECT_EQ(got->Message.ToolCalls[0].Function.Arguments, R"({"path":"a.tavi"})");
  EXPECT_EQ(got->Usage, (Usage{5, 6, 11}));
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body,
            R"({"model":"m1","messages":[{"role":"user","content":"hi"}],"tools":[{"type":"function","function":{"name":"read_map","description":"Reads a map","parameters":{"type":"object"}}}],"stream":false})");

  // The assistant message goes back unchanged in the next request.
  std::vector<Message> next{Message{"user", "hi", {}, {}, {}}, got->Message, Message{"tool", "{}", {}, "c1", {}}};
  // A reply with nothing but the content is enough: role, finish reason and usage may be absent.
  fake.chat = [](const Captured&) { return jsonReply(200, R"({"choices":[{"message":{"content":"done"}}]})"); };
  ASSERT_TRUE(client().Complete(Context::background(), next, {}).has_value());
  // The service matches a tool result to its call by ID, so "c1" has to appear in both messages.
  // The escaped arguments and the reasoning text must go back as they came.
  EXPECT_NE(fake.requests().back().body.find(
                R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"read_map","arguments":"{\"path\":\"a.tavi\"}"}}],"reasoning_content":"think"},{"role":"tool","content":"{}","tool_call_id":"c1"})"),
            std::string::npos)
      << fake.requests().back().body;
}

// wantMessage is the complete text after classification, with the code in front.
struct StatusCase {
  const char* name;
  Reply reply;
  std::string wantCode;
  std::string wantMessage;
};

TEST_F(ClientTest, ErrorStatusesAsATable) {
  Reply redirect = jsonReply(302, "");
  redirect.headers = {{"Location", "/elsewhere"}};
  // For 401 and 403 the status decides, whatever the body says. A 500 is an upstream error unless
  // its body has a quota code, which then takes precedence. Bodies that are not JSON must not
  // disturb this. A 200 still fails when its body cannot be read or has no choices.
  std::vector<StatusCase> cases = {
      {"401", jsonReply(401, R"({"error":{"code":"invalid_api_key","message":"bad"}})"), "CONFIG",
       "CONFIG: the AI service rejected the API key"},
      {"403", jsonReply(403, "forbidden"), "CONFIG", "CONFIG: the AI service rejected the API key"},
      {"429", jsonReply(429, "slow down"), "QUOTA_EXCEEDED", "QUOTA_EXCEEDED: AI quota has been used up"},
      {"500 insufficient_quota", jsonReply(500, R"({"error":{"code":"insufficient_quota","message":"pay"}})"),
       "QUOTA_EXCEEDED", "QUOTA_EXCEEDED: AI quota has been used up"},
      {"500 not JSON", jsonReply(500, "<html>boom</html>"), "UPSTREAM", "UPSTREAM: the AI service returned an error"},
      {"302 not followed", redirect, "UPSTREAM", "UPSTREAM: the AI service returned an error"},
      {"200 malformed", jsonReply(200, "{"), "UPSTREAM", "UPSTREAM: the AI service returned a malformed response"},
      {"200 no choices", jsonReply(200, R"({"choices":[]})"), "UPSTREAM", "UPSTREAM: the AI service returned no choices"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.chat = [r = c.reply](const Captured&) { return r; };
    auto got = client().Complete(Context::background(), {Message{"user", "hi", {}, {}, {}}}, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(codeOf(got.error()), c.wantCode);
    EXPECT_EQ(Classify(got.error()).message(), c.wantMessage);
    // Reads the code without Classify, which shows that the client returns errors that already
    // have their code.
    EXPECT_EQ(got.error().ErrorCode(), c.wantCode);
    // The same status on a stream classifies the same way.
    auto streamed = client().ChatStream(Context::background(), {Message{"user", "hi", {}, {}, {}}}, nullptr);
    // The 200 cases are about the body of a completion, which is not an event stream, so the same
    // expectation does not apply to ChatStream.
    if (std::string(c.name).starts_with("200")) continue;
    ASSERT_FALSE(streamed.has_value());
    EXPECT_EQ(codeOf(streamed.error()), c.wantCode);
  }
  // Neither kind of request may have followed the Location header.
  for (const auto& r : fake.requests()) EXPECT_NE(r.path, "/elsewhere");
}

// The first argument decides what a rejection means: for "proxy", 401 and 403 ask for a new
// sign-in, while for "endpoint" they point to the configured key. A spend limit counts as used-up
// quota even with status 500 and an empty message.
TEST(HTTPErrorTest, CloudRejectionMeansSignInExpired) {
  EXPECT_EQ(asError(HTTPError("proxy", 403, ""))->Code, "AUTH_EXPIRED");
  EXPECT_EQ(asError(HTTPError("proxy", 401, ""))->Code, "AUTH_EXPIRED");
  EXPECT_EQ(asError(HTTPError("endpoint", 403, ""))->Code, "CONFIG");
  EXPECT_EQ(asError(HTTPError("proxy", 500, R"({"error":{"code":"SPEND_LIMIT_HIT","message":""}})"))->Code,
            "QUOTA_EXCEEDED");
}

TEST_F(ClientTest, TransportFailures) {
  // A port nobody listens on: bind one, then close it.
  int freePort = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero initialisation leaves the port at 0, which asks the system to pick a free one.
    // getsockname then reads the port that was chosen.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    freePort = ntohs(a.sin_port);
    ::close(fd);  // bound, never listening, now closed: connections are refused
  }
  // Building the client does not connect, so it succeeds even with nobody listening; the failure
  // appears at the first request.
  auto refused = NewClient(Config{"http://127.0.0.1:" + std::to_string(freePort) + "/v1", "m", "k", false});
  ASSERT_TRUE(refused.has_value());
  auto r1 = refused->Complete(Context::background(), {Message{"user", "hi", {}, {}, {}}}, {});
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(Classify(r1.error()).message(), "NETWORK: cannot reach the AI service");

  // TLS to a service that speaks plain HTTP: the handshake fails.
  auto tls = NewClient(Config{"https://127.0.0.1:" + std::to_string(fake.port()) + "/v1", "m", "k", false});
  ASSERT_TRUE(tls.has_value());
  auto r2 = tls->ChatStream(Context::background(), {Message{"user", "hi", {}, {}, {}}}, nullptr);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(codeOf(r2.error()), "NETWORK");
  // The transport error stays reachable behind the NETWORK code, so callers can still look at the
  // cause.
  EXPECT_NE(r2.error().as<TransportError>(), nullptr);
}

TEST(ClassifyTest, FirstMatchWins) {
  struct Case {
    const char* name;
    tavik::Error err;
    std::string want;
  };
  // An error that already has a code keeps it, and the prefix "outer" disappears from the text. A
  // transport error becomes TIMEOUT when its last argument is true and NETWORK otherwise. Unknown
  // errors become INTERNAL with their own text: 250 characters are cut to 200 plus "...", and an
  // empty text is replaced by a fixed one.
  std::vector<Case> cases = {
      {"classified stays", tavik::Error::wrapPrefix("outer", makeError(code::QUOTA_EXCEEDED, "AI quota has been used up")),
       "QUOTA_EXCEEDED: AI quota has been used up"},
      {"no key", tavik::Error::wrapPrefix("x", errNoAPIKey()), "CONFIG: API key is not configured"},
      {"incomplete", tavik::Error::wrap("model stream ended without a terminal frame; the reply is incomplete",
                                 errStreamIncomplete()),
       "TRUNCATED: the reply is incomplete"},
      {"deadline", Context::deadlineExceededError(), "TIMEOUT: the AI service did not respond in time"},
      {"transport time-out", transportError("POST x: timed out", 28, true),
       "TIMEOUT: the AI service did not respond in time"},
      {"name look-up", transportError("POST x: could not resolve host", 6, false), "NETWORK: cannot reach the AI service"},
      {"other", tavik::Error("boom"), "INTERNAL: boom"},
      {"long other", tavik::Error(std::string(250, 'e')), "INTERNAL: " + std::string(200, 'e') + "..."},
      {"empty", tavik::Error(""), "INTERNAL: internal error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Classify(c.err).message(), c.want);
  }
  // A classified error keeps its cause reachable.
  auto wrapped = Classify(Context::deadlineExceededError());
  EXPECT_TRUE(wrapped.is(Context::deadlineExceededError()));
}

TEST_F(ClientTest, KeyNeverReachesTheLog) {
  const std::string key = "sk-SECRET-abcdef";
  // The service echoes the key back in its error body and in an error frame.
  fake.chat = [key](const Captured& c) {
    // Streams and completions use the same handler, so the request body tells them apart: the
    // stream gets an error frame, the completion a 401.
    if (c.body.find("\"stream\":true") != std::string::npos) {
      return streamReply({{0ms, "event: error\ndata: {\"error\":{\"code\":\"x\",\"message\":\"" + key + "\"}}\n\n"}});
    }
    return jsonReply(401, R"({"error":{"code":"invalid","message":"key )" + key + R"( is wrong"}})");
  };
  // Both calls must fail, because the log lines checked below are written while handling the
  // errors.
  EXPECT_FALSE(client(key).Complete(Context::background(), {Message{"user", "hi", {}, {}, {}}}, {}).has_value());
  EXPECT_FALSE(client(key).ChatStream(Context::background(), {Message{"user", "hi", {}, {}, {}}}, nullptr).has_value());
  std::string log = logText();
  // These lines must exist first. Otherwise the final check would also pass when nothing had been
  // logged.
  EXPECT_NE(log.find("ai: endpoint responded status=401 code=\"invalid\" body="), std::string::npos) << log;
  EXPECT_NE(log.find("ai: stream error frame code=\"x\""), std::string::npos) << log;
  // The mask shows that the echoed text was logged with the key replaced, and not simply left out.
  EXPECT_NE(log.find("***"), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos) << log;
}

TEST(LogBodyTest, CutsAtByteLimitWithoutBrokenCharacters) {
  // Exactly 512 bytes is still within the limit, so the text comes back whole and without dots.
  EXPECT_EQ(logBody(std::string(512, 'a')), std::string(512, 'a'));
  // 511 bytes then a two-byte character across the cut: the half is dropped.
  std::string body = std::string(511, 'a') + "é" + "tail";
  // The accented letter takes bytes 512 and 513. A cut after 512 would keep its first half, so the
  // result falls back to 511 bytes and the dots.
  EXPECT_EQ(logBody(body), std::string(511, 'a') + "...");
  // Each occurrence of the key is masked, not just the first.
  EXPECT_EQ(logBody("key=K1 and K1", "K1"), "key=*** and ***");
}

TEST_F(ClientTest, MissingKey) {
  // The local machine needs none: no Authorization header is sent.
  auto local = client("");
  ASSERT_TRUE(local.ChatStream(Context::background(), {Message{"user", "hi", {}, {}, {}}}, nullptr).has_value());
  auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].hasAuthorization);
  // Anywhere else the request is not even sent.
  auto remote = NewClient(Config{"https://models.example.test/v1", "m", "", false});
  ASSERT_TRUE(remote.has_value());
  // The message list is empty as well, so the missing key is what gets reported.
  auto r = remote->Complete(Context::background(), {}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(Classify(r.error()).message(), "CONFIG: API key is not configured");
  auto s = remote->ChatStream(Context::background(), {}, nullptr);
  ASSERT_FALSE(s.has_value());
  // Compares the error itself rather than its text, which works before any classification.
  EXPECT_TRUE(s.error().is(errNoAPIKey()));
}

TEST_F(ClientTest, TestConnection) {
  EXPECT_TRUE(client().TestConnection(Context::background()).has_value());
  // The connection test sends an ordinary chat request with one short user message, so it uses the
  // same route and key as a real chat.
  EXPECT_NE(fake.requests().at(0).body.find(R"("messages":[{"role":"user","content":"hi"}])"), std::string::npos);

  // The stream ends properly but has no text. ChatStream accepts that, whereas the connection test
  // reports it as a failure.
  fake.chat = [](const Captured&) { return streamReply({{0ms, finishFrame("stop")}}); };
  auto empty = client().TestConnection(Context::background());
  ASSERT_FALSE(empty.has_value());
  // The message is read without Classify, so TestConnection must return errors with their code
  // already in front.
  EXPECT_EQ(empty.error().message(), "UPSTREAM: the AI service returned no content");

  fake.chat = [](const Captured&) { return jsonReply(401, ""); };
  auto rejected = client().TestConnection(Context::background());
  ASSERT_FALSE(rejected.has_value());
  EXPECT_EQ(rejected.error().message(), "CONFIG: the AI service rejected the API key");

  // Receiving some text is not enough: without a terminal frame the test still fails.
  fake.chat = [](const Captured&) { return streamReply({{0ms, deltaFrame("cut")}}); };
  auto truncated = client().TestConnection(Context::background());
  ASSERT_FALSE(truncated.has_value());
  EXPECT_EQ(truncated.error().message(), "TRUNCATED: the reply is incomplete");
}

TEST_F(ClientTest, FetchModels) {
  fake.models = [](const Captured&) {
    // The entry with an empty ID is dropped, and the others keep the order of the service, "b"
    // before "a". Additional fields are ignored.
    return jsonReply(200, R"({"object":"list","data":[{"id":"b"},{"id":""},{"id":"a","owned_by":"x"}]})");
  };
  // The slash added to the base address must not end up doubled in the request path, which is
  // checked below.
  auto ids = FetchModels(Context::background(), fake.base() + "/", "");
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(*ids, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(fake.requests().back().path, "/v1/models");
  // An empty key sends no Authorization header at all, rather than an empty one.
  EXPECT_FALSE(fake.requests().back().hasAuthorization);

  ASSERT_TRUE(FetchModels(Context::background(), fake.base(), "k2").has_value());
  EXPECT_EQ(fake.requests().back().authorization, "Bearer k2");

  // Valid JSON with an object where the list belongs counts as malformed, not as an empty list.
  fake.models = [](const Captured&) { return jsonReply(200, R"({"data":{"id":"x"}})"); };
  auto bad = FetchModels(Context::background(), fake.base(), "");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "UPSTREAM: the AI service returned a malformed model list");

  // Plain HTTP is accepted for the fake service on the local machine, but an address in a private
  // network counts as remote and is refused.
  auto badURL = FetchModels(Context::background(), "http://10.1.2.3/v1", "");
  ASSERT_FALSE(badURL.has_value());
  EXPECT_EQ(badURL.error().message(), "CONFIG: remote model service must use HTTPS");
}

}  // namespace
}  // namespace tavik::ai
