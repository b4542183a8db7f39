// The chat bindings: the history of the chat panel, and AIChat, which gathers the local
// context of a question and answers it on one of two routes: one streamed answer with
// the selected nodes editable, or the tool loop over the vault.
#include "ai/chat_context.hpp"
#include "ai/chat_history.hpp"
#include "ai/chat_loop.hpp"
#include "ai/chat_proposal.hpp"
#include "ai/chat_prompts.hpp"
#include "ai/chat_tools.hpp"
#include "app/ai_bindings.hpp"
#include "app/ai_tasks.hpp"
#include "app/errors.hpp"
#include "core/text.hpp"

namespace tavik::host {

// Answers chat questions about the vault and loads and saves the chat panel's history. AIChat
// gathers sources, picks a route and returns the opening view at once; the answer follows as
// events from a background job. The selected-node route hands one prompt to streamTo. The tool
// route runs a loop over a ChatToolSession, then either closes the chat from the loop's outcome or
// streams a separate answer. On that route the text and the delta counter pass from the loop to
// the answer, so the page sees one continuous stream.
template <>
struct Codec<ai::ChatMessage> {
  static Status decode(const json::Ordered& v, std::string_view what, ai::ChatMessage& out) {
    // A null message is accepted and leaves `out` as the caller passed it.
    if (v.is_null()) return {};
    if (!v.is_object()) return fail("json: cannot decode " + std::string(detailTypeWord(v)) + " into " +
                                    std::string(what) + " of type ChatMessage");
    TRY_STATUS(json::getField(v, "role", out.Role));
    return json::getField(v, "content", out.Content);
  }
};

}  // namespace tavik::host

namespace tavik::app {

Result<std::string> LoadChatSessions(App& app) {
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
  // The result is kept in a variable so that the cloned handle is closed on success and failure
  // alike.
  auto loaded = ai::LoadChatSessionsRoot(root.get());
  (void)root->close();
  return loaded;
}

Status SaveChatSessions(App& app, std::string text) {
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
  auto saved = ai::SaveChatSessionsRoot(root.get(), text);
  (void)root->close();
  return saved;
}

namespace {

// The view of the selected-node route: passed through unchanged to the closing event.
class plainChatView : public aiContextView {
 public:
  explicit plainChatView(ai::ChatContextView v) : view_(std::move(v)) {}
  json::Ordered encode() const override { return json::Ordered(view_); }

 private:
  ai::ChatContextView view_;
};

// The view of the tool route once its loop ended: the closing event closes its
// activities.
class toolChatView : public aiContextView {
 public:
  // `base` is a snapshot taken when the loop ended, while `stats` goes on changing during the
  // answer phase.
  toolChatView(json::Ordered base, ai::ChatToolStats stats) : base_(std::move(base)), stats_(std::move(stats)) {}
  json::Ordered encode() const override {
    // Works on a copy, since one chat encodes its view several times. The live counters then
    // replace those of the snapshot: with activityRevision 4 in `base` and 5 in `stats_`, the page
    // gets 5.
    json::Ordered o = base_;
    o["round"] = stats_.Round;
    o["calls"] = stats_.Calls;
    o["activityRevision"] = stats_.Revision;
    o["activities"] = stats_.Activities;
    return reorder(std::move(o));
  }
  // Changes only `stats_`, so it must run before encode() for the final status to appear in the
  // event.
  void closeActivities(std::string_view status) override { ai::finishActivities(stats_, status); }
  ai::ChatToolStats& stats() { return stats_; }

 private:
  // Keys in the order of the record: sources, candidates, round, calls,
  // activityRevision, activities, mutationMode, proposal.
  static json::Ordered reorder(json::Ordered o) {
    json::Ordered out = json::Ordered::object();
    // Only keys named here are copied; a field added to the view but not to this list would be
    // dropped from the events.
    for (const char* key : {"sources", "candidates", "tool", "round", "calls", "activityRevision", "activities",
                            "mutationMode", "proposal"}) {
      if (o.contains(key)) out[key] = std::move(o[key]);
    }
    return out;
  }
  json::Ordered base_;
  ai::ChatToolStats stats_;
};

struct chatToolStreamRequest {
  std::string taskID;
  std::string question;
  // Used again by the answer phase, which builds its own prompt from the question and the history
  // instead of reusing toolMessages.
  std::vector<ai::ChatMessage> history;
  std::string scope;
  std::string currentPath;
  std::vector<ai::ChatSourceView> seeds;
  std::vector<ai::Message> toolMessages;
  ai::WebSearchFn web;  // empty unless web search is on and an account is signed in
};

void answerFromChatTools(App& app, const Context& ctx, const ai::chatBackend& backend,
                         const chatToolStreamRequest& req, const ai::ChatToolSession& session, std::string text,
                         int64_t counter, toolChatView& view) {
  // Must be a reference: view.encode() reads the same object, so changes to a copy would not reach
  // the page.
  auto& stats = view.stats();
  ai::ChatActivityView answering;
  answering.ID = "answering";
  answering.Kind = "answering";
  answering.Status = "running";
  stats.Activities.push_back(std::move(answering));
  ++stats.Revision;
  emitAI(app, "ai:context", json::Ordered::array({req.taskID, view.encode()}));

  // The sources are everything the session collected; the targets are its candidates, passed
  // separately to the prompt builder.
  std::vector<ai::RAGSource> sources, targets;
  for (const auto& s : session.sources()) sources.push_back(ai::toRAGSource(s));
  for (const auto& c : ai::chatViewCandidates(session)) targets.push_back(ai::toRAGSource(c));
  auto messages =
      ai::BuildRAGMessagesForTargets(req.question, req.history, sources, webSearchEnabled(app), targets);
  if (!messages) {
    // The "answering" activity added above is still running and has to be closed before the view
    // is encoded.
    view.closeActivities("error");
    emitAI(app, "ai:error", json::Ordered::array({req.taskID, aiErrorPayload(messages.error()), view.encode()}));
    return;
  }
  // Continues the loop's stream. If the loop sent pieces 0 to 2, `counter` is 3, the next delta
  // carries 3, and the final text starts with those three pieces. The loop's token usage is added
  // to that of this request.
  runResolvedStream(app, ctx, req.taskID, backend, *messages, stats.Usage, std::move(text), counter, &view);
}

// The end of a tool-route chat; false when the loop left it to the answer phase.
bool finishChatToolStream(App& app, const Context& ctx, const chatToolStreamRequest& req, const Status& loop,
                          const std::string& answerText, const ai::ChatToolSession& session, toolChatView& view) {
  const json::Ordered usage = usagePayload(view.stats().Usage);
  // Tested first because a stop can also surface as a loop error, and the page should then get
  // "ai:cancelled" rather than "ai:error".
  if (ctx.done() || (!loop && loop.error().is(Context::canceledError()))) {
    view.closeActivities("cancelled");
    emitAI(app, "ai:cancelled", json::Ordered::array({req.taskID, answerText, usage, view.encode()}));
    return true;
  }
  if (!loop) {
    view.closeActivities("error");
    emitAI(app, "ai:error", json::Ordered::array({req.taskID, aiErrorPayload(loop.error()), view.encode()}));
    return true;
  }
  // A proposal takes precedence over a plain answer. With the text " Done. " and the summary "Adds
  // two nodes", the answer is "Done.", a blank line, then the summary; with blank text it is the
  // summary alone.
  if (session.proposal()) {
    const std::string trimmed(text::trimSpace(answerText));
    const std::string answer =
        trimmed.empty() ? session.proposal()->Summary : trimmed + "\n\n" + session.proposal()->Summary;
    emitAI(app, "ai:context", json::Ordered::array({req.taskID, view.encode()}));
    emitAI(app, "ai:done", json::Ordered::array({req.taskID, answer, usage, view.encode()}));
    return true;
  }
  // Both conditions are needed: an answer of only white space falls through to the answer phase.
  if (view.stats().Answered && !text::trimSpace(answerText).empty()) {
    view.closeActivities("done");
    emitAI(app, "ai:context", json::Ordered::array({req.taskID, view.encode()}));
    emitAI(app, "ai:done", json::Ordered::array({req.taskID, answerText, usage, view.encode()}));
    return true;
  }
  // No event has been sent at this point, so the caller must go on to answerFromChatTools or the
  // task would never end for the page.
  return false;
}

void runChatToolStream(App& app, const Context& ctx, const ai::chatBackend& backend, const chatToolStreamRequest& req) {
  auto root = app.cloneVaultRoot();
  if (!root) {
    emitAI(app, "ai:error", json::Ordered::array({req.taskID, aiErrorPayload(root.error())}));
    return;
  }
  // The session takes over the cloned handle, which is why no root->close() follows.
  ai::ChatToolSession session(std::move(*root), req.scope, req.currentPath, req.seeds, req.web);
  std::string text;
  int64_t counter = 0;
  auto onText = [&](std::string_view piece) {
    if (ctx.done()) return;
    text.append(piece);
    emitAI(app, "ai:delta", json::Ordered::array({req.taskID, counter, std::string(piece)}));
    ++counter;
  };
  auto publish = [&](std::string_view tool, const ai::ChatToolStats& stats) {
    emitAI(app, "ai:context", json::Ordered::array({req.taskID, ai::chatToolEventView(session, stats, tool)}));
  };
  ai::ChatToolStats stats;
  Status loop = ai::runChatToolLoop(ctx, backend, req.toolMessages, session, stats, publish, onText);
  // Asks again for a proposal only when the loop succeeded without one, nobody stopped it and the
  // question calls for a map change. onText is not passed, so the retry adds nothing to `text`.
  if (loop && !ctx.done() && !session.proposal() && ai::wantsMapChange(req.question)) {
    ai::retryChatProposal(ctx, backend, session, stats, publish, req.toolMessages);
  }
  // Must come before `stats` is moved into the view below.
  json::Ordered base = ai::chatToolEventView(session, stats, "");
  // The session object stays in use after this: the steps below still read its proposal, sources
  // and candidates.
  session.close();
  toolChatView view(std::move(base), std::move(stats));
  if (finishChatToolStream(app, ctx, req, loop, text, session, view)) return;
  answerFromChatTools(app, ctx, backend, req, session, std::move(text), counter, view);
}

void streamChatWithTools(App& app, chatToolStreamRequest req) {
  // Read before the cloud backend takes the binding.
  const std::string chatID = app.aiTasks().chats.peek(req.taskID);
  auto backend = resolveChatBackend(app, req.taskID);
  if (!backend) {
    emitAI(app, "ai:error", json::Ordered::array({req.taskID, aiErrorPayload(backend.error())}));
    return;
  }
  // Set before `req` moves into the job; otherwise `web` stays empty.
  if (webSearchEnabled(app)) req.web = newWebToolset(app, req.taskID, chatID);
  AITasks& tasks = app.aiTasks();
  auto started = tasks.session.start(app.rootCtx(), req.taskID);
  // A separate copy, because `req` has been moved from by the time the failure branch needs the
  // id.
  const std::string taskID = req.taskID;
  // The job captures `app` by reference, so it must finish before the App is destroyed. Whoever
  // ends the task releases `started`: the job when it ran, the branch below when it could not be
  // spawned.
  bool running = tasks.jobs.spawn([&app, started, backend = *backend, req = std::move(req)] {
    runChatToolStream(app, started.ctx, *backend, req);
    started.release();
  });
  if (!running) {
    started.release();
    emitAI(app, "ai:error", json::Ordered::array({taskID, aiErrorPayload(appClosedError())}));
  }
}

}  // namespace

Result<ai::ChatContextView> AIChat(App& app, std::string taskID, std::string chatID, std::string question,
                                   std::vector<ai::ChatMessage> history, std::string scope, std::string currentPath,
                                   std::vector<std::string> uids) {
  // Anything but exactly "current" searches the whole vault, including "" and "Current".
  scope = scope == "current" ? "current" : "vault";
  ai::ChatSources gathered;
  {
    TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
    auto got = ai::chatSources(root.get(), scope, currentPath, question, uids);
    (void)root->close();
    if (!got) return fail(std::move(got).error());
    gathered = std::move(*got);
  }
  // Stays empty for the vault scope, where no single map has a root to compare with.
  std::string rootUID;
  if (scope == "current") {
    TRY_ASSIGN(std::string content, app.ReadMap(currentPath));
    TRY_ASSIGN(rootUID, ai::mapRootUID(content));
  }
  ai::ChatContextView view;
  view.Sources = gathered.Sources;
  for (const auto& s : gathered.Sources) {
    // Candidates are the gathered sources that the user selected, in source order; a selected uid
    // without a source is left out.
    if (std::find(uids.begin(), uids.end(), s.UID) != uids.end()) view.Candidates.push_back(s);
  }
  view.Scope = scope;
  view.Warning = gathered.Warning;
  view.MutationMode = "legacy_selected";
  // Must precede both routes: streamChatWithTools peeks at this binding, and resolving the cloud
  // backend takes it.
  app.aiTasks().chats.bind(taskID, chatID);

  // Direct editing needs the current map and one to kMaxChatSources selected nodes, none of them
  // the root. With root r, the selection {a, b} qualifies; {} and {a, r} go to the tool loop.
  const bool selectedRoute = scope == "current" && !uids.empty() && uids.size() <= ai::kMaxChatSources &&
                             std::find(uids.begin(), uids.end(), rootUID) == uids.end();
  if (!selectedRoute) {
    auto seeds = ai::discoverySeeds(view.Sources, currentPath, rootUID, uids);
    // Remains empty for the vault scope, so the prompt then carries no map outline.
    ai::MapOutline outline;
    if (scope == "current") {
      TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
      outline = ai::currentMapOutline(root.get(), currentPath);
      (void)root->close();
    }
    TRY_ASSIGN(std::vector<ai::Message> messages,
               ai::BuildChatToolMessages(question, history, scope, currentPath, outline.RootUID, outline.Text));
    // Copied here because `seeds` is moved into the request below.
    view.Candidates = seeds;
    view.MutationMode = "structured";
    streamChatWithTools(app, chatToolStreamRequest{taskID, question, history, scope, currentPath, std::move(seeds),
                                                   std::move(messages), {}});
    return view;
  }
  std::vector<ai::RAGSource> sources, targets;
  for (const auto& s : view.Sources) sources.push_back(ai::toRAGSource(s));
  for (const auto& c : view.Candidates) targets.push_back(ai::toRAGSource(c));
  TRY_ASSIGN(std::vector<ai::Message> messages,
             ai::BuildRAGMessagesForTargets(question, history, sources, webSearchEnabled(app), targets));
  // The job gets its own copy of the view, independent of the one returned to the page.
  streamTo(app, taskID, std::move(messages), std::make_shared<plainChatView>(view));
  return view;
}

void registerChatBindings(App& app, host::Registry& reg) {
  host::declare(reg, "LoadChatSessions", app, &LoadChatSessions);
  host::declare(reg, "SaveChatSessions", app, &SaveChatSessions);
  host::declare(reg, "AIChat", app, &AIChat);
}

}  // namespace tavik::app
