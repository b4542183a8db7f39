/*
 * Runs the exchange in which the model reads maps and proposes changes through tools.
 * runChatToolLoop sends the messages, executes the requested calls through the session, appends
 * their answers and asks again, until a turn has no calls, a limit is reached, the session stops
 * it or an error or cancellation occurs. retryChatProposal is a separate single round that offers
 * just the proposal tool. Both record progress in the same ChatToolStats, whose Revision grows
 * with every activity change, and chatToolEventView turns that state and the session into JSON.
 */
#include "ai/chat_loop.hpp"

#include <algorithm>

#include "ai/chat_proposal.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace tavik::ai {

namespace {

constexpr std::string_view kMixedProposal = "propose_changes must be the only tool call in a turn";
constexpr std::string_view kRetryPrompt =
    "If the previous request asks to create, add, expand, reorganize, or otherwise change the map, call "
    "propose_changes now. Use the root uid as parent when no existing node fits. If the request is read-only, answer "
    "normally without calling any tool.";

ChatActivityView activity(std::string id, std::string kind, std::string status) {
  ChatActivityView a;
  a.ID = std::move(id);
  a.Kind = std::move(kind);
  a.Status = std::move(status);
  return a;
}

void addUsage(Usage& sum, const Usage& u) {
  sum.PromptTokens += u.PromptTokens;
  sum.CompletionTokens += u.CompletionTokens;
  sum.TotalTokens += u.TotalTokens;
}

void publishTo(const ChatPublish& publish, std::string_view tool, const ChatToolStats& stats) {
  if (publish) publish(tool, stats);
}

// Publishes even when no activity changed, so the receiver gets a last event with an empty tool
// name.
void finishLoop(ChatToolStats& stats, const ChatPublish& publish, std::string_view status) {
  finishActivities(stats, status);
  publishTo(publish, "", stats);
}

Message toolMessage(const ToolCall& call, std::string content) {
  Message m;
  m.Role = "tool";
  m.Content = std::move(content);
  m.ToolCallID = call.ID;
  return m;
}

Result<Completion> completeChatToolRound(const Context& ctx, const chatBackend& backend,
                                         const std::vector<Message>& messages, ChatToolStats& stats,
                                         const ChatPublish& publish, const std::vector<Tool>& tools) {
  // Remembers the position instead of a reference, because growing the vector may move its
  // elements.
  const size_t at = stats.Activities.size();
  ChatActivityView started = activity("thinking-" + std::to_string(stats.Round), "thinking", "running");
  started.Round = stats.Round;
  stats.Activities.push_back(std::move(started));
  ++stats.Revision;
  publishTo(publish, "", stats);
  // Must come before Complete, as backends that report the count send it with that request.
  backend.setToolErrors(stats.ToolErrors);
  auto done = backend.Complete(ctx, messages, tools);
  ChatActivityView& thinking = stats.Activities[at];
  if (!done) {
    // A failed request counts as cancelled when the context has ended, so a user's stop is not
    // shown as a request failure.
    if (ctx.done()) {
      thinking.Status = "cancelled";
    } else {
      thinking.Status = "error";
      thinking.Error = "request-failed";
    }
    ++stats.Revision;
    publishTo(publish, "", stats);
    return done;
  }
  thinking.Status = "done";
  ++stats.Revision;
  publishTo(publish, "", stats);
  // Tokens are added only for completed requests; a failed one leaves the sum as it was.
  addUsage(stats.Usage, done->Usage);
  return done;
}

// A string argument of the call for the activity line, cut to `limit` characters.
std::string activityArgument(const json::Value& args, const char* key, size_t limit) {
  if (!args.is_object()) return "";
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return "";
  return std::string(text::prefixRunes(it->get_ref<const std::string&>(), limit));
}

// Runs one call (or answers it with `fixedAnswer`) and tracks it as an activity.
ChatToolSession::Answer recordChatToolCall(const Context& ctx, ChatToolStats& stats, ChatToolSession& session,
                                           const ChatPublish& publish, const ToolCall& call,
                                           const std::string* fixedAnswer) {
  // Calls answered with `fixedAnswer` count too, so they use up the call limit. Counting first
  // makes the first id "tool-1".
  ++stats.Calls;
  const auto args = json::parse(call.Function.Arguments);
  // Arguments that do not parse become null here and leave the query and path blank. The session
  // still gets the raw text and answers for itself.
  const json::Value decoded = args ? *args : json::Value();
  ChatActivityView started = activity("tool-" + std::to_string(stats.Calls), "tool", "running");
  started.Tool = call.Function.Name;
  started.Round = stats.Round;
  started.Call = stats.Calls;
  started.Query = activityArgument(decoded, "query", 96);
  started.Path = activityArgument(decoded, "path", 160);
  stats.Activities.push_back(std::move(started));
  const size_t at = stats.Activities.size() - 1;
  ++stats.Revision;
  publishTo(publish, call.Function.Name, stats);

  ChatToolSession::Answer answer =
      fixedAnswer ? ChatToolSession::Answer{*fixedAnswer, false}
                  : session.execute(ctx, call.ID, call.Type, call.Function.Name, call.Function.Arguments);

  ChatActivityView& a = stats.Activities[at];
  auto fail = [&](std::string text) {
    a.Status = "error";
    a.Error = std::move(text);
  };
  const auto result = json::parse(answer.Result);
  // The outcome is read from the answer's JSON: anything but an object is a failure, and so is an
  // object with an "error" member, even if that member is blank or not a string.
  if (!result || !result->is_object()) {
    fail("tool-failed");
  } else if (result->contains("error")) {
    const auto& e = (*result)["error"];
    std::string text = e.is_string() ? std::string(text::trimSpace(e.get_ref<const std::string&>())) : "";
    fail(text.empty() ? "tool-failed" : std::string(text::prefixRunes(text, 200)));
  } else {
    a.Status = "done";
    const std::string& name = call.Function.Name;
    // For these tools the count is the length of the named array. A missing key leaves the count
    // unset and the call done, while a key that holds something else turns it into a failure.
    const char* key = name == "read_map" ? "nodes" : name == "list_maps" ? "maps" : name == "search_nodes" ? "hits" : nullptr;
    if (key && result->contains(key)) {
      if ((*result)[key].is_array()) {
        a.Count = static_cast<int64_t>((*result)[key].size());
      } else {
        fail("tool-failed");
      }
    } else if (name == "propose_changes") {
      a.Count = session.proposal() ? static_cast<int64_t>(session.proposal()->Operations.size()) : 0;
    }
  }
  // The next completeChatToolRound hands this total to the backend.
  if (a.Status == "error") ++stats.ToolErrors;
  ++stats.Revision;
  publishTo(publish, call.Function.Name, stats);
  return answer;
}

// Stop ends the loop without an error; cancellation travels as an error instead.
enum class CallsOutcome { Continue, Stop };

Result<CallsOutcome> runChatToolCalls(const Context& ctx, ChatToolStats& stats, ChatToolSession& session,
                                      const ChatPublish& publish, std::vector<Message>& messages,
                                      const std::vector<ToolCall>& calls) {
  const bool mixed = calls.size() > 1 && std::any_of(calls.begin(), calls.end(), [](const ToolCall& c) {
                       return c.Function.Name == "propose_changes";
                     });
  if (mixed) {
    // Checked for the whole turn before any call is recorded: with 3 calls left, a mixed turn of 4
    // stops here and none of them shows up as an activity.
    if (stats.Calls + static_cast<int>(calls.size()) > kMaxChatToolCalls) {
      finishLoop(stats, publish, "done");
      return CallsOutcome::Stop;
    }
    const std::string answer = json::dump(json::Ordered{{"error", kMixedProposal}});
    // No call of a mixed turn is executed, not even the read-only ones. Each gets the error under
    // its own call id, so the model can repeat them properly in the next round.
    for (const auto& call : calls) {
      auto a = recordChatToolCall(ctx, stats, session, publish, call, &answer);
      messages.push_back(toolMessage(call, a.Result));
    }
    if (stats.Calls >= kMaxChatToolCalls) {
      finishLoop(stats, publish, "done");
      return CallsOutcome::Stop;
    }
    return CallsOutcome::Continue;
  }
  for (const auto& call : calls) {
    // Checked before each call, so a turn whose last call exactly reaches the limit still returns
    // Continue, and the model gets a round to answer from the results.
    if (stats.Calls >= kMaxChatToolCalls) {
      finishLoop(stats, publish, "done");
      return CallsOutcome::Stop;
    }
    auto a = recordChatToolCall(ctx, stats, session, publish, call, nullptr);
    messages.push_back(toolMessage(call, a.Result));
    if (ctx.done()) {
      finishLoop(stats, publish, "cancelled");
      return fail(Context::canceledError());
    }
    // The activity was already settled and published by recordChatToolCall, so finishLoop is not
    // needed.
    if (a.Stop) return CallsOutcome::Stop;
  }
  return CallsOutcome::Continue;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ChatActivityView& a) {
  json::Ordered o = json::Ordered::object();
  o["id"] = a.ID;
  o["kind"] = a.Kind;
  o["status"] = a.Status;
  if (!a.Tool.empty()) o["tool"] = a.Tool;
  // Zero means unset for round and call, but the count is optional: a search with 0 hits writes
  // "count": 0, while a call without a count omits the key.
  if (a.Round) o["round"] = a.Round;
  if (a.Call) o["call"] = a.Call;
  if (!a.Query.empty()) o["query"] = a.Query;
  if (!a.Path.empty()) o["path"] = a.Path;
  if (a.Count) o["count"] = *a.Count;
  if (!a.Error.empty()) o["error"] = a.Error;
  j = std::move(o);
}

// Moves everything still running to `status`, with one revision step however many there are. If
// nothing was running, a status other than "done" must still be visible, so a "terminal" activity
// is added unless some activity already carries that status. Calling it again with the same status
// therefore adds nothing.
void finishActivities(ChatToolStats& stats, std::string_view status) {
  bool changed = false;
  for (auto& a : stats.Activities) {
    if (a.Status != "running") continue;
    a.Status = std::string(status);
    if (status == "error") a.Error = "request-failed";
    changed = true;
  }
  if (changed) {
    ++stats.Revision;
    return;
  }
  if (status == "done") return;
  for (const auto& a : stats.Activities) {
    if (a.Status == status) return;
  }
  ChatActivityView terminal = activity("terminal", "thinking", std::string(status));
  if (status == "error") terminal.Error = "request-failed";
  stats.Activities.push_back(std::move(terminal));
  ++stats.Revision;
}

// Takes the messages by value, so the caller's list stays as it was and can serve as
// `initialMessages` for retryChatProposal. A return without error does not mean the model
// answered: limits and a session stop return the same way, and only a turn without tool calls sets
// Answered.
Status runChatToolLoop(const Context& ctx, const chatBackend& backend, std::vector<Message> messages,
                       ChatToolSession& session, ChatToolStats& stats, const ChatPublish& publish,
                       const ChatOnText& onText) {
  const std::vector<Tool> tools = chatTools(session.hasWebSearch());
  for (int round = 1;; ++round) {
    if (round > kMaxChatRounds) {
      finishLoop(stats, publish, "done");
      return {};
    }
    stats.Round = round;
    TRY_ASSIGN(Completion done, completeChatToolRound(ctx, backend, messages, stats, publish, tools));
    // The model's turn has to precede the tool messages that refer to its call ids.
    messages.push_back(done.Message);
    // Text that accompanies tool calls is delivered too, and delivery comes before the
    // cancellation check, so text already received is not lost on a stop.
    if (!done.Message.Content.empty() && onText) onText(done.Message.Content);
    if (ctx.done()) {
      finishLoop(stats, publish, "cancelled");
      return fail(Context::canceledError());
    }
    if (done.Message.ToolCalls.empty()) {
      stats.Answered = true;
      return {};
    }
    TRY_ASSIGN(CallsOutcome outcome, runChatToolCalls(ctx, stats, session, publish, messages, done.Message.ToolCalls));
    if (outcome == CallsOutcome::Stop) return {};
  }
}

void retryChatProposal(const Context& ctx, const chatBackend& backend, ChatToolSession& session, ChatToolStats& stats,
                       const ChatPublish& publish, const std::vector<Message>& initialMessages) {
  // Continues the numbering of the loop, which keeps the "thinking-<round>" id distinct from
  // earlier ones.
  ++stats.Round;
  // Starts from the initial messages, so the model sees nothing of the loop's tool calls or their
  // results.
  std::vector<Message> messages = initialMessages;
  Message ask;
  ask.Role = "user";
  ask.Content = std::string(kRetryPrompt);
  messages.push_back(std::move(ask));
  auto done = completeChatToolRound(ctx, backend, messages, stats, publish, {proposalTool()});
  // Failures are not returned; the caller can tell success from session.proposal().
  if (!done || ctx.done()) return;
  for (const auto& call : done->Message.ToolCalls) {
    if (call.Function.Name != "propose_changes") continue;
    if (stats.Calls >= kMaxChatToolCalls) return;
    recordChatToolCall(ctx, stats, session, publish, call, nullptr);
    // A call that yields no proposal lets the next one try. The answers are dropped because no
    // further request follows.
    if (session.proposal()) return;
  }
}

std::vector<ChatSourceView> chatViewCandidates(const ChatToolSession& session) {
  const auto& sources = session.sources();
  std::vector<ChatSourceView> out;
  for (const auto& c : session.candidates()) {
    // A candidate that is also a source, by path and uid together, is shown as that source with
    // its label and text. The order of the candidates is kept.
    auto same = std::find_if(sources.begin(), sources.end(),
                             [&](const ChatSourceView& s) { return s.Path == c.Path && s.UID == c.UID; });
    out.push_back(same != sources.end() ? *same : c);
  }
  return out;
}

nlohmann::ordered_json chatToolEventView(const ChatToolSession& session, const ChatToolStats& stats,
                                         std::string_view tool) {
  json::Ordered o = json::Ordered::object();
  o["sources"] = session.sources();
  o["candidates"] = chatViewCandidates(session);
  // Empty or zero values are left out, whereas sources and candidates are written even when empty.
  if (!tool.empty()) o["tool"] = tool;
  if (stats.Round) o["round"] = stats.Round;
  if (stats.Calls) o["calls"] = stats.Calls;
  if (stats.Revision) o["activityRevision"] = stats.Revision;
  if (!stats.Activities.empty()) o["activities"] = stats.Activities;
  o["mutationMode"] = "structured";
  if (session.proposal()) o["proposal"] = *session.proposal();
  return o;
}

}  // namespace tavik::ai
