// AIChat against the scripted model service: the tool loop with its activities, events
// and limits, the proposal it ends with, and the selected-node route.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "ai/chat_maps.hpp"
#include "ai/fake_service.hpp"
#include "ai/store.hpp"
#include "ai/url.hpp"
#include "app/ai_bindings.hpp"
#include "app/ai_tasks.hpp"
#include "app/app.hpp"
#include "app/fake_host.hpp"
#include "core/json.hpp"
#include "platform/secret_store.hpp"

namespace tavik::app {
namespace {

namespace fs = std::filesystem;
using namespace tavik::testing;
using namespace std::chrono_literals;

// One tool call as the model would ask for it. `arguments` holds JSON as text, because the
// completion format carries a function's arguments as a string, so a test can put malformed or
// unexpected arguments in it.
struct Call {
  std::string id;
  std::string name;
  std::string arguments;
};

// A non-streamed completion asking for `calls`, or answering `content` when there are none.
Reply completion(const std::vector<Call>& calls, const std::string& content = "") {
  // The text is sent even beside tool calls, since a model may say something while it asks for a
  // tool. The first round of the proposal test relies on that.
  json::Value message{{"role", "assistant"}, {"content", content}};
  if (!calls.empty()) {
    json::Value list = json::Value::array();
    for (const auto& c : calls) {
      list.push_back({{"id", c.id}, {"type", "function"}, {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
    }
    message["tool_calls"] = list;
  }
  // Each scripted completion reports the same usage, 10 + 2 = 12 tokens, so a total shows how many
  // rounds were added up: four rounds give 48. finish_reason follows from whether there are calls.
  json::Value body{{"choices", json::Value::array({{{"message", message}, {"finish_reason", calls.empty() ? "stop" : "tool_calls"}}})},
                   {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 2}, {"total_tokens", 12}}}};
  return jsonReply(200, json::dump(body));
}

// Builds the answer phase's reply: one server-sent frame per piece with the text in
// choices[0].delta.content, then a usage frame, then the [DONE] marker that ends the stream. Each
// piece is expected to come out as its own ai:delta event.
Reply streamed(const std::vector<std::string>& pieces) {
  std::vector<Step> steps;
  for (const auto& p : pieces) {
    steps.push_back({0ms, sseData(json::dump(json::Value{{"choices", json::Value::array({{{"delta", {{"content", p}}}}})}}))});
  }
  steps.push_back({0ms, usageFrame(5, 5, 10)});
  steps.push_back({0ms, "data: [DONE]\n\n"});
  return streamReply(steps);
}

// An event sent to the page, with its payload parsed. args[0] is the task ID, so the event's own
// values start at args[1].
struct Event {
  std::string name;
  json::Value args;
};

// Runs a real App on a temporary vault and config folder, with the fake model service as its
// endpoint. A test sets the replies with script(), starts AIChat, blocks in waitForOutcome() and
// then reads events() and toolMessages(). Reading earlier would race with the task still running.
class ChatLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/tavik-chat-loop-XXXXXX";
    dir_ = mkdtemp(tmpl);
    fs::create_directories(dir_ / "config");
    // The old value is kept as an optional so that TearDown can tell a variable that was unset
    // from one that was set. The redirect must come before startupWithVault, or the app would
    // start on the user's own config folder.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) oldConfig_ = old;
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    auto write = [&](const std::string& path, const MapNode& root) {
      testsupport::writeFile(dir_ / "vault" / path, mapJSON(root));
    };
    // Uids are fixed because the scripts name them. "lunch" occurs once in each of the two maps,
    // so a vault-wide search finds 2 nodes, and this map has 4 nodes counting its root with the
    // empty text.
    write("trip.tavi", MapNode{"root", "", {{"day1", "Day 1", {{"meal", "Lunch: soup"}, {"walk", "Walk"}}}}});
    write("notes/other.tavi", MapNode{"oroot", "Other", {{"o1", "Lunch ideas"}}});
    host_ = attachHost(app_, false);
    ASSERT_TRUE(app_.startupWithVault(host_->ctx, (dir_ / "vault").string()).has_value());
    const std::string base = fake_.base();
    // Kept for TearDown, which deletes this account's entry from the secret store. Removing the
    // temporary folder would not do that.
    account_ = ai::keyAccount(*ai::NormalizeBaseURL(base));
    ASSERT_TRUE(SaveAIEndpoint(app_, "", "Test", base, "sk-chat-loop", {"m1"}).has_value());
    // Takes the last endpoint in the list as the one just saved, to get the ID that the save above
    // was not given.
    ASSERT_TRUE(SelectAIModel(app_, GetAIModels(app_)->Endpoints.back().ID, "m1").has_value());
  }
  void TearDown() override {
    // The app is shut down first, while its vault folder and the redirected config variable are
    // still in place.
    app_.shutdown(host_->ctx);
    (void)platform::secretDelete(ai::kKeyService, account_);
    if (oldConfig_) {
      ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    fs::remove_all(dir_);
  }

  // Answers the n-th completion request (0-based) with script(n); streamed requests
  // (the answer phase) with `answer`.
  void script(std::function<Reply(size_t n)> rounds, std::vector<std::string> answer = {"fine"}) {
    // The handler outlives this call, so it copies `rounds` and `answer`. Capturing them by
    // reference would leave it with dangling references when the first request arrives.
    fake_.chat = [this, rounds, answer](const Captured& c) {
      // Matches the raw body text, so it depends on the request being written as compact JSON
      // without a space after the colon. Streamed requests return here and leave completions_
      // untouched.
      if (c.body.find("\"stream\":true") != std::string::npos) return streamed(answer);
      // The counter is read before it is raised, so the first non-streamed request gets n = 0.
      return rounds(completions_++);
    };
  }

  // Returns a copy of one task's ai: events in the order they were sent. The host's lock is held
  // while copying because the task may still be adding events.
  std::vector<Event> events(const std::string& taskID) {
    std::lock_guard lock(host_->mu);
    std::vector<Event> out;
    for (const auto& [name, payload] : host_->events) {
      auto args = json::parse(payload);
      // The checks run left to right: a payload that does not parse, is not an array or is empty
      // is skipped before its first element is looked at.
      if (name.rfind("ai:", 0) != 0 || !args || !args->is_array() || args->empty() || (*args)[0] != taskID) continue;
      out.push_back({name, std::move(*args)});
    }
    return out;
  }
  // Waits for one of the three events that can end a task. A true result means the task has ended,
  // not that it succeeded, so tests check the name of the last event afterwards.
  bool waitForOutcome(const std::string& taskID) {
    return host_->waitForEvents([&](const auto& all) {
             for (const auto& [name, payload] : all) {
               // The ID is searched together with its quotes, so waiting for "t1" is not satisfied
               // by an event of a task called "t10".
               if ((name == "ai:done" || name == "ai:error" || name == "ai:cancelled") &&
                   payload.find("\"" + taskID + "\"") != std::string::npos) {
                 return true;
               }
             }
             return false;
           });
  }
  // The tool messages the model received in the request for round `n` (1-based).
  std::vector<json::Value> toolMessages(size_t n) {
    // Each request repeats the conversation so far, so the result also holds the tool messages of
    // earlier rounds, oldest first. Note the different base: script() counts rounds from 0, this
    // from 1.
    std::vector<json::Value> out;
    size_t seen = 0;
    for (const auto& r : fake_.requests()) {
      if (r.body.find("\"stream\":true") != std::string::npos) continue;
      // The counter must go up for each non-streamed request, matching or not, or later rounds
      // would never be reached.
      if (++seen != n) continue;
      const json::Value body = json::parse(r.body).value();
      for (const auto& m : body["messages"]) {
        if (m["role"] == "tool") out.push_back(m);
      }
    }
    return out;
  }

  fs::path dir_;
  std::optional<std::string> oldConfig_;
  std::string account_;
  FakeModelService fake_;
  // Atomic because the service's handler raises it while the test body reads and resets it.
  std::atomic<size_t> completions_{0};
  // Declared after fake_, so it is destroyed before the service it sends requests to.
  App app_;
  std::shared_ptr<FakeHost> host_;
};

// The tool activities of the last context event before the outcome, as "tool:status:count".
std::vector<std::string> toolActivities(const json::Value& view) {
  // Takes the view object that ai:done carries in args[3]. Activities of another kind, such as the
  // thinking and answering ones, are skipped; count and error are appended if present, giving for
  // example "list_maps:done:2".
  std::vector<std::string> out;
  for (const auto& a : view["activities"]) {
    if (a["kind"] != "tool") continue;
    out.push_back(a["tool"].get<std::string>() + ":" + a["status"].get<std::string>() +
                  (a.contains("count") ? ":" + std::to_string(a["count"].get<int>()) : "") +
                  (a.contains("error") ? ":" + a["error"].get<std::string>() : ""));
  }
  return out;
}

// Four rounds: list the maps, a batch with one good and two bad calls, read one map, propose. The
// accepted proposal ends the loop without a streamed answer, and a fifth request would bring
// "unexpected round" into the text.
TEST_F(ChatLoopTest, ScriptedConversationEndsWithTheProposal) {
  script([](size_t n) {
    switch (n) {
      case 0: return completion({{"c1", "list_maps", "{}"}}, "Let me look.");
      case 1:
        // The two bad calls sit beside a good one to show that a failing call gets its own error
        // answer and does not stop the others or end the conversation.
        return completion({{"c2", "search_nodes", R"({"query":"lunch"})"},
                           {"c3", "read_map", R"({"path":"../secret.tavi"})"},
                           {"c4", "search_nodes", R"({"query":"x","limit":3})"}});
      case 2: return completion({{"c5", "read_map", R"({"path":"trip.tavi"})"}});
      case 3:
        // The uids meal, walk and day1 were returned by the read_map call of the round before. A
        // proposal naming a uid the model has not been shown is refused.
        return completion({{"c6", "propose_changes",
                            R"({"summary":"Add dinner","path":"trip.tavi","operations":[)"
                            R"({"op":"rename","uid":"meal","text":"Lunch: noodles"},)"
                            R"({"op":"rename","uid":"walk","text":"Long walk"},)"
                            R"({"op":"add","parent":"day1","text":"Dinner"}]})"}});
      default: return completion({}, "unexpected round");
    }
  });
  // After the task ID, chat ID and question come the history, the scope, the current map's path
  // and the selected uids. With nothing selected the request takes the tool loop.
  auto view = AIChat(app_, "t1", "chat-1", "Please add dinner", {}, "vault", "", {});
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(view->MutationMode, "structured");
  EXPECT_EQ(view->Scope, "vault");
  ASSERT_TRUE(waitForOutcome("t1"));

  // What the model was told after each round.
  auto r2 = toolMessages(2);
  ASSERT_EQ(r2.size(), 1u);
  EXPECT_EQ(r2[0]["tool_call_id"], "c1");
  EXPECT_EQ(r2[0]["content"], R"({"maps":["notes/other.tavi","trip.tavi"]})");
  auto r3 = toolMessages(3);
  // Four messages: the one from round 1 is repeated at index 0, and the three of the batch follow
  // in call order.
  ASSERT_EQ(r3.size(), 4u);
  EXPECT_NE(r3[1]["content"].get<std::string>().find("Lunch: soup"), std::string::npos);
  EXPECT_EQ(r3[2]["content"], R"({"error":"path escapes the vault"})");
  EXPECT_EQ(r3[3]["content"], R"({"error":"invalid arguments: json: unknown field \"limit\""})");

  auto ev = events("t1");
  ASSERT_FALSE(ev.empty());
  // The loop's text streamed first, as delta 0.
  auto firstDelta = std::find_if(ev.begin(), ev.end(), [](const Event& e) { return e.name == "ai:delta"; });
  ASSERT_NE(firstDelta, ev.end());
  EXPECT_EQ(firstDelta->args[1], 0);
  EXPECT_EQ(firstDelta->args[2], "Let me look.");
  // Every context event raises the revision.
  int64_t revision = 0;
  for (const auto& e : ev) {
    if (e.name != "ai:context") continue;
    // An equal revision passes, so what fails here is a step backwards. A missing field reads as
    // 0.
    EXPECT_GE(e.args[1].value("activityRevision", 0), revision);
    revision = e.args[1].value("activityRevision", 0);
  }
  const Event& done = ev.back();
  ASSERT_EQ(done.name, "ai:done");
  // The final text joins what the model said during the loop and the proposal's summary with a
  // blank line.
  EXPECT_EQ(done.args[1], "Let me look.\n\nAdd dinner");
  // Usage is summed over the rounds: 4 × 12 = 48.
  EXPECT_EQ(done.args[2]["total_tokens"], 48);
  const json::Value& final = done.args[3];
  EXPECT_EQ(final["mutationMode"], "structured");
  EXPECT_EQ(final["round"], 4);
  // Refused calls count as well: 1 + 3 + 1 + 1 = 6.
  EXPECT_EQ(final["calls"], 6);
  // The count depends on the tool: 2 maps listed, 2 nodes found, 4 nodes read, 3 operations
  // proposed. A failed call shows its error in place of a count.
  EXPECT_EQ(toolActivities(final),
            (std::vector<std::string>{"list_maps:done:2", "search_nodes:done:2", "read_map:error:path escapes the vault",
                                      R"(search_nodes:error:invalid arguments: json: unknown field "limit")",
                                      "read_map:done:4", "propose_changes:done:3"}));
  ASSERT_TRUE(final.contains("proposal"));
  // expectedText is the text the target had when it was read: the node itself for a rename, the
  // parent for an add. That is why the added "Dinner" carries "Day 1".
  EXPECT_EQ(final["proposal"]["operations"][0]["expectedText"], "Lunch: soup");
  EXPECT_EQ(final["proposal"]["operations"][1]["expectedText"], "Walk");
  EXPECT_EQ(final["proposal"]["operations"][2]["parent"], "day1");
  EXPECT_EQ(final["proposal"]["operations"][2]["expectedText"], "Day 1");
  // Nothing was written: the proposal is for the page to apply.
  EXPECT_NE(testsupport::readFile(dir_ / "vault" / "trip.tavi").find("Lunch: soup"), std::string::npos);
}

TEST_F(ChatLoopTest, CallLimitEndsTheLoopAndTheAnswerStreams) {
  script(
      [](size_t n) {
        // Five calls a round do not divide 24 evenly, so the limit falls inside a batch: four
        // rounds make 20 calls, and the fifth may run 4 of its 5.
        std::vector<Call> calls;
        for (int i = 0; i < 5; ++i) {
          calls.push_back({"c" + std::to_string(n) + "-" + std::to_string(i), "list_maps", "{}"});
        }
        return completion(calls);
      },
      {"All ", "read."});
  ASSERT_TRUE(AIChat(app_, "t2", "", "What maps are there?", {}, "vault", "", {}).has_value());
  ASSERT_TRUE(waitForOutcome("t2"));
  auto ev = events("t2");
  const Event& done = ev.back();
  ASSERT_EQ(done.name, "ai:done");
  EXPECT_EQ(done.args[1], "All read.");
  const json::Value& final = done.args[3];
  EXPECT_EQ(final["calls"], 24);  // the 25th call never ran
  EXPECT_EQ(final["round"], 5);
  // The streamed answer has an activity of its own, placed after the tool activities.
  EXPECT_EQ(final["activities"].back()["id"], "answering");
  EXPECT_EQ(final["activities"].back()["status"], "done");
  EXPECT_EQ(toolActivities(final).size(), 24u);
  std::vector<int64_t> seqs;
  for (const auto& e : ev) {
    if (e.name == "ai:delta") seqs.push_back(e.args[1].get<int64_t>());
  }
  // The scripted rounds carried no text, so the numbering starts with the answer: "All " is delta
  // 0 and "read." is delta 1.
  EXPECT_EQ(seqs, (std::vector<int64_t>{0, 1}));
}

TEST_F(ChatLoopTest, RoundLimitEndsTheLoop) {
  // One call a round keeps the total at 8, well below the 24-call limit, so it is the round limit
  // that ends this loop.
  script([](size_t n) { return completion({{"c" + std::to_string(n), "search_nodes", R"({"query":"lunch"})"}}); },
         {"Two maps mention lunch."});
  ASSERT_TRUE(AIChat(app_, "t5", "", "Where is lunch?", {}, "vault", "", {}).has_value());
  ASSERT_TRUE(waitForOutcome("t5"));
  // Copied, because events() returns a temporary vector and a reference into it would dangle after
  // this statement.
  const Event done = events("t5").back();
  ASSERT_EQ(done.name, "ai:done");
  EXPECT_EQ(done.args[1], "Two maps mention lunch.");
  EXPECT_EQ(done.args[3]["round"], 8);
  EXPECT_EQ(done.args[3]["calls"], 8);
  // The model is not asked for a ninth round; the answer came from a streamed request, which is
  // not counted here.
  EXPECT_EQ(completions_.load(), 8u);
}

// A change request that ends without a proposal gets one more round offering only
// propose_changes; a read-only question does not.
TEST_F(ChatLoopTest, ChangeRequestWithoutProposalIsAskedOnce) {
  script([](size_t n) {
    // finish_context ends the reading phase at once, so the next non-streamed request can only be
    // the extra proposal round.
    if (n == 0) return completion({{"f", "finish_context", "{}"}});
    return completion({{"p", "propose_changes",
                        R"({"summary":"Outline added","path":"trip.tavi","operations":[{"op":"add","parent":"root","text":"Day 2"}]})"}});
  });
  ASSERT_TRUE(AIChat(app_, "t6", "", "Make an OUTLINE of day two", {}, "vault", "", {}).has_value());
  ASSERT_TRUE(waitForOutcome("t6"));
  auto requests = fake_.requests();
  // requests() also records streamed requests, so two in all means that no answer was streamed
  // after the proposal.
  ASSERT_EQ(requests.size(), 2u);
  const json::Value retry = json::parse(requests[1].body).value();
  ASSERT_EQ(retry["tools"].size(), 1u);
  EXPECT_EQ(retry["tools"][0]["function"]["name"], "propose_changes");
  EXPECT_TRUE(retry["messages"].back()["content"].get<std::string>().starts_with(
      "If the previous request asks to create, add, expand, reorganize"));
  const Event done = events("t6").back();
  ASSERT_EQ(done.name, "ai:done");
  EXPECT_EQ(done.args[1], "Outline added");
  // No read tool ran in this chat, yet the map's root is accepted as a parent.
  EXPECT_EQ(done.args[3]["proposal"]["operations"][0]["parent"], "root");

  // Restarts the script at finish_context for the second chat. The service's request log still
  // holds the first chat's requests, so the check below uses this counter.
  completions_ = 0;
  ASSERT_TRUE(AIChat(app_, "t7", "", "What is on day one?", {}, "vault", "", {}).has_value());
  ASSERT_TRUE(waitForOutcome("t7"));
  EXPECT_EQ(events("t7").back().name, "ai:done");
  EXPECT_EQ(completions_.load(), 1u);  // finish_context, then the streamed answer only
}

TEST_F(ChatLoopTest, StopDuringARoundCancels) {
  // Set directly instead of through script(), because the reply needs a delay that keeps the round
  // open until the stop arrives.
  fake_.chat = [](const Captured&) {
    Reply r = completion({}, "late");
    r.headerDelay = 20s;  // ends early when the service stops
    return r;
  };
  ASSERT_TRUE(AIChat(app_, "t8", "", "What is here?", {}, "vault", "", {}).has_value());
  // Makes sure the request is in flight; a stop sent earlier would test cancelling before the
  // round began.
  ASSERT_TRUE(fake_.waitForRequests(1));
  AIStop(app_, "t8");
  ASSERT_TRUE(waitForOutcome("t8"));
  const Event end = events("t8").back();
  ASSERT_EQ(end.name, "ai:cancelled");
  const json::Value& activities = end.args[3]["activities"];
  ASSERT_EQ(activities.size(), 1u);  // no terminal marker: the thinking one says it
  EXPECT_EQ(activities[0]["id"], "thinking-1");
  EXPECT_EQ(activities[0]["status"], "cancelled");
}

TEST_F(ChatLoopTest, MixedProposalBatchIsRefusedAndAFailedRoundIsAnError) {
  // The batch mixes a read with a proposal. Neither call is carried out and both get the same
  // refusal, so each tool call ID still has its answer in the next request.
  script([](size_t n) {
    if (n == 0) {
      return completion({{"a", "read_map", R"({"path":"trip.tavi"})"},
                         {"b", "propose_changes", R"({"summary":"s","path":"trip.tavi","operations":[]})"}});
    }
    return jsonReply(500, R"({"error":{"message":"boom"}})");
  });
  ASSERT_TRUE(AIChat(app_, "t3", "", "What is in the trip?", {}, "vault", "", {}).has_value());
  ASSERT_TRUE(waitForOutcome("t3"));
  auto r2 = toolMessages(2);
  ASSERT_EQ(r2.size(), 2u);
  for (const auto& m : r2) EXPECT_EQ(m["content"], R"({"error":"propose_changes must be the only tool call in a turn"})");
  auto ev = events("t3");
  ASSERT_EQ(ev.back().name, "ai:error");
  EXPECT_EQ(ev.back().args[1]["code"], "UPSTREAM");
  // In ai:error the view is args[2], right after the error object. In ai:done and ai:cancelled it
  // is args[3].
  const json::Value& final = ev.back().args[2];
  EXPECT_TRUE(final["candidates"].empty());  // nothing was read
  const json::Value& last = final["activities"].back();
  // The second round is the one that failed, so its thinking activity carries the error.
  EXPECT_EQ(last["id"], "thinking-2");
  EXPECT_EQ(last["status"], "error");
  EXPECT_EQ(last["error"], "request-failed");
}

TEST_F(ChatLoopTest, SelectedNodesStreamOneAnswerWithTheirOperationBlock) {
  const std::string answer = "Done.\n<tavik:ops>\n{\"op\":\"rename\",\"path\":\"trip.tavi\",\"uid\":\"meal\",\"text\":\"Noodles\"}\n</tavik:ops>";
  // The non-streamed reply is a tripwire: with nodes selected the tool loop is skipped, and a
  // single streamed request is expected.
  script([](size_t) { return completion({}, "unexpected"); }, {answer});
  auto view = AIChat(app_, "t4", "", "rename lunch", {{"user", "hi"}, {"assistant", "hello"}}, "current", "trip.tavi",
                     {"meal", "walk"});
  ASSERT_TRUE(view.has_value()) << view.error().message();
  EXPECT_EQ(view->MutationMode, "legacy_selected");
  // The selected nodes are already in the view AIChat returns, before the model has answered.
  ASSERT_EQ(view->Candidates.size(), 2u);
  EXPECT_EQ(view->Candidates[0].UID, "meal");
  EXPECT_EQ(view->Sources[0].UID, "meal");
  ASSERT_TRUE(waitForOutcome("t4"));
  auto ev = events("t4");
  ASSERT_EQ(ev.back().name, "ai:done");
  // The operation block stays in the final text exactly as the model wrote it.
  EXPECT_EQ(ev.back().args[1], answer);
  EXPECT_EQ(ev.back().args[3]["mutationMode"], "legacy_selected");
  auto req = fake_.requests();
  ASSERT_EQ(req.size(), 1u);
  auto sent = json::parse(req[0].body).value()["messages"];
  // Four messages: the system prompt, two from the history and the question.
  ASSERT_EQ(sent.size(), 4u);
  // The node texts come from the map file, since the caller passed only uids. Each target is one
  // JSON object on its own line.
  EXPECT_NE(sent[0]["content"].get<std::string>().find(
                "<editable-targets>\n{\"path\":\"trip.tavi\",\"uid\":\"meal\",\"text\":\"Lunch: soup\"}\n"),
            std::string::npos);
  EXPECT_EQ(sent[3]["content"], "<selected-context></selected-context>\n<user-request>rename lunch</user-request>");
}

// These mistakes are reported by AIChat's return value, so the caller need not wait for an event,
// and the last check shows that the model service was not contacted.
TEST_F(ChatLoopTest, BindingErrorsComeBackAtOnce) {
  EXPECT_EQ(AIChat(app_, "e1", "", "q", {}, "current", "../x.tavi", {}).error().message(), "path escapes the vault");
  EXPECT_EQ(AIChat(app_, "e2", "", " ", {}, "vault", "", {}).error().message(), "question cannot be empty");
  EXPECT_EQ(AIChat(app_, "e3", "", "q", {{"system", "x"}}, "vault", "", {}).error().message(),
            "conversation history may contain only user or assistant roles");
  // Written raw because MapNode output always has a uid field, and this root must lack one.
  testsupport::writeFile(dir_ / "vault" / "noroot.tavi", R"({"root":{"data":{"text":"x"},"children":[]}})");
  EXPECT_EQ(AIChat(app_, "e4", "", "q", {}, "current", "noroot.tavi", {}).error().message(),
            "current map root UID is missing");
  EXPECT_TRUE(fake_.requests().empty());
}

}  // namespace
}  // namespace tavik::app
