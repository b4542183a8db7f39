#pragma once
// AI tasks: the choice of backend from the stored selection, and the runner that turns a
// streamed reply into the events "ai:delta", "ai:done", "ai:cancelled" and "ai:error".
// Heavy (JSON): include from .cpp files only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.hpp"
#include "ai/chat_tools.hpp"
#include "app/app.hpp"
#include "core/json.hpp"

namespace tavik::app {

// What a chat task sends along with its outcome events. A chat context event view also
// tracks activities, which are closed with the outcome ("done", "cancelled", "error");
// a plain view keeps the default that leaves it unchanged.
class aiContextView {
 public:
  virtual ~aiContextView() = default;
  virtual json::Ordered encode() const = 0;
  virtual void closeActivities(std::string_view /*status*/) {}
};

// Sends one AI event (`args` a JSON array) through the App's host; dropped silently
// before start-up or without a host.
void emitAI(const App& app, const std::string& name, json::Ordered args);

// {code, message} of the classified error; {"INTERNAL", "unknown error"} when it has none.
json::Ordered aiErrorPayload(const Error& err);
// {prompt_tokens, completion_tokens, total_tokens}, or null when all three are 0.
json::Ordered usagePayload(const ai::Usage& u);

using BackendPtr = std::shared_ptr<const ai::chatBackend>;

// The backend of the stored selection: the selected endpoint's model service with its
// key, or the cloud backend for "__cloud__".
Result<BackendPtr> resolveChatBackend(App& app, const std::string& taskID);
// The cloud AI backend for one task (`jobID`) of the chat `chatID` (app_cloudai.cpp);
// without a signed-in account AUTH_EXPIRED "sign in to use the cloud AI quota".
Result<BackendPtr> newCloudChat(App& app, const std::string& jobID, const std::string& chatID);
// The chat's web-search tool through the signed-in account; empty without one.
ai::WebSearchFn newWebToolset(App& app, const std::string& jobID, const std::string& chatID);
// The account holds the web-search right.
bool webSearchAllowed(App& app);
// The right, and the open vault's AI settings load with their web-search switch on.
bool webSearchEnabled(App& app);

// Resolves the backend, registers the task and runs the stream in a background job.
// Returns at once; every outcome, a failed resolution included, is an event.
void streamTo(App& app, const std::string& taskID, std::vector<ai::Message> messages,
              std::shared_ptr<aiContextView> view = nullptr);

// Streams one reply of `backend` under `ctx` and emits its deltas and exactly one
// outcome event. `priorUsage`, `prefix` and `firstSeq` continue an earlier reply of the
// same task (usage added, text and numbering carried on).
void runResolvedStream(App& app, const Context& ctx, const std::string& taskID, const ai::chatBackend& backend,
                       const std::vector<ai::Message>& messages, ai::Usage priorUsage, std::string prefix,
                       int64_t firstSeq, aiContextView* view);

}  // namespace tavik::app
