// AI tasks and the quick actions built on them: each runs as a background job named by
// the page's task id, reports only through events, and can be stopped.
#include "ai/client.hpp"
#include "ai/endpoints.hpp"
#include "ai/errors.hpp"
#include "ai/prompts.hpp"
#include "ai/store.hpp"
#include "ai/url.hpp"
#include "app/ai_bindings.hpp"
#include "app/ai_tasks.hpp"
#include "app/config_dir.hpp"
#include "app/errors.hpp"

namespace tavik::app {

void emitAI(const App& app, const std::string& name, json::Ordered args) {
  Context ctx = app.rootCtx();
  if (!canEmit(ctx)) return;
  emitEventJSON(ctx, name, json::dump(args));
}

json::Ordered aiErrorPayload(const Error& err) {
  json::Ordered o = json::Ordered::object();
  const Error kept = ai::Classify(err);  // the classified detail lives inside it
  const ai::Error* classified = ai::asError(kept);
  o["code"] = classified ? classified->Code : std::string(ai::code::INTERNAL);
  o["message"] = classified ? classified->Message : std::string("unknown error");
  return o;
}

json::Ordered usagePayload(const ai::Usage& u) {
  if (u.zero()) return nullptr;
  json::Ordered o = json::Ordered::object();
  o["prompt_tokens"] = u.PromptTokens;
  o["completion_tokens"] = u.CompletionTokens;
  o["total_tokens"] = u.TotalTokens;
  return o;
}

Result<BackendPtr> resolveChatBackend(App& app, const std::string& taskID) {
  TRY_ASSIGN(std::string dir, configDir());
  // Read afresh for every task: a changed selection applies to the next one.
  TRY_ASSIGN(ai::Endpoints stored, ai::LoadEndpoints(dir));
  const ai::Selection& sel = stored.selected;
  if (sel.EndpointID == ai::kCloudEndpointID) {
    return newCloudChat(app, taskID, app.aiTasks().chats.take(taskID));
  }
  const ai::Endpoint* endpoint = nullptr;
  for (const auto& e : stored.endpoints) {
    if (e.ID == sel.EndpointID) {
      endpoint = &e;
      break;
    }
  }
  if (!endpoint) return fail(ai::makeError(ai::code::CONFIG, "the selected AI endpoint no longer exists"));
  TRY_ASSIGN(std::string key, ai::LoadAPIKey(endpoint->BaseURL));
  // As in the client: a service on this machine may run without a key.
  if (key.empty() && !ai::isLoopbackURL(endpoint->BaseURL)) return fail(ai::errNoAPIKey());
  TRY_ASSIGN(ai::Client client, ai::NewClient(ai::Config{endpoint->BaseURL, sel.Model, std::move(key), false}));
  return std::make_shared<const ai::Client>(std::move(client));
}

namespace {

ai::Usage operator+(const ai::Usage& a, const ai::Usage& b) {
  return {a.PromptTokens + b.PromptTokens, a.CompletionTokens + b.CompletionTokens, a.TotalTokens + b.TotalTokens};
}

// The outcome event's arguments, the chat's context view last when there is one.
json::Ordered withView(json::Ordered args, aiContextView* view) {
  if (view) args.push_back(view->encode());
  return args;
}

}  // namespace

void runResolvedStream(App& app, const Context& ctx, const std::string& taskID, const ai::chatBackend& backend,
                       const std::vector<ai::Message>& messages, ai::Usage priorUsage, std::string prefix,
                       int64_t firstSeq, aiContextView* view) {
  std::string text = std::move(prefix);
  int64_t seq = firstSeq;
  auto streamed = backend.ChatStream(ctx, messages, [&](std::string_view piece) {
    // Nothing reaches the page after a stop.
    if (ctx.done()) return;
    text.append(piece);
    emitAI(app, "ai:delta", json::Ordered::array({taskID, seq, std::string(piece)}));
    ++seq;
  });
  ai::Usage usage = priorUsage + (streamed ? *streamed : ai::Usage{});

  // A stop wins over whatever error the stop itself caused.
  if (ctx.done() || (!streamed && streamed.error().is(Context::canceledError()))) {
    if (view) view->closeActivities("cancelled");
    emitAI(app, "ai:cancelled", withView(json::Ordered::array({taskID, text, usagePayload(usage)}), view));
    return;
  }
  if (!streamed) {
    if (view) view->closeActivities("error");
    emitAI(app, "ai:error", withView(json::Ordered::array({taskID, aiErrorPayload(streamed.error())}), view));
    return;
  }
  if (view) view->closeActivities("done");
  emitAI(app, "ai:done", withView(json::Ordered::array({taskID, text, usagePayload(usage)}), view));
}

void streamTo(App& app, const std::string& taskID, std::vector<ai::Message> messages,
              std::shared_ptr<aiContextView> view) {
  auto backend = resolveChatBackend(app, taskID);
  if (!backend) {
    emitAI(app, "ai:error", json::Ordered::array({taskID, aiErrorPayload(backend.error())}));
    return;
  }
  AITasks& tasks = app.aiTasks();
  auto started = tasks.session.start(app.rootCtx(), taskID);
  bool running = tasks.jobs.spawn([&app, taskID, started, backend = *backend, messages = std::move(messages),
                                   view = std::move(view)] {
    runResolvedStream(app, started.ctx, taskID, *backend, messages, {}, "", 0, view.get());
    started.release();
  });
  if (!running) {  // the App is shutting down
    started.release();
    emitAI(app, "ai:error", json::Ordered::array({taskID, aiErrorPayload(appClosedError())}));
  }
}

void AIGenerateMap(App& app, std::string taskID, std::string topic) {
  streamTo(app, taskID, ai::BuildGenerateMapMessages(topic));
}

void AIExpandNode(App& app, std::string taskID, std::string node, std::string context) {
  streamTo(app, taskID, ai::BuildExpandMessages(node, context));
}

void AISummarize(App& app, std::string taskID, std::string content) {
  streamTo(app, taskID, ai::BuildSummarizeMessages(content));
}

void AIPolish(App& app, std::string taskID, std::string text) {
  streamTo(app, taskID, ai::BuildPolishMessages(text));
}

// The running stream sees its context cancelled and ends with "ai:cancelled".
void AIStop(App& app, std::string taskID) { app.aiTasks().session.stop(taskID); }

void registerAITaskBindings(App& app, host::Registry& reg) {
  host::declare(reg, "AIGenerateMap", app, &AIGenerateMap);
  host::declare(reg, "AIExpandNode", app, &AIExpandNode);
  host::declare(reg, "AISummarize", app, &AISummarize);
  host::declare(reg, "AIPolish", app, &AIPolish);
  host::declare(reg, "AIStop", app, &AIStop);
}

}  // namespace tavik::app
