#pragma once
// The AI settings bindings: free functions over the App, declared with host::declare
// like every other binding family. Heavy: include from binding .cpp files only.
#include <string>
#include <vector>

#include "ai/chat_prompts.hpp"
#include "ai/chat_views.hpp"
#include "ai/views.hpp"
#include "app/codecs.hpp"

namespace tavik::host {

template <>
struct Codec<ai::AICloudView> {
  static json::Ordered encode(const ai::AICloudView& c) {
    json::Ordered o = json::Ordered::object();
    o["available"] = c.Available;
    o["period"] = c.Period;
    o["limitPeriod"] = c.LimitPeriod;
    o["usedPercent"] = c.UsedPercent;
    o["reservedPercent"] = c.ReservedPercent;
    o["exhausted"] = c.Exhausted;
    o["unlimited"] = c.Unlimited;
    o["resetAt"] = c.ResetAt;
    o["retryAt"] = c.RetryAt;
    o["tierId"] = c.TierID ? json::Ordered(*c.TierID) : json::Ordered(nullptr);
    o["tierName"] = c.TierName;
    o["pro"] = c.Pro;
    o["paymentTest"] = c.PaymentTest;
    o["model"] = c.Model;
    o["calls"] = c.Calls;
    return o;
  }
};

}  // namespace tavik::host

namespace tavik::app {

// The vault's AI settings (app_ai.cpp).
Result<ai::AIConfigView> GetAIConfig(App& app);
Status SaveAIConfig(App& app, std::string baseURL, std::string model, std::string apiKey, bool webSearch);
Status TestAIConnection(App& app);
// Endpoints, keys and the selected model (app_aimodels.cpp).
Result<ai::AIModelsView> GetAIModels(App& app);
Status SaveAIEndpoint(App& app, std::string id, std::string name, std::string baseURL, std::string apiKey,
                      std::vector<std::string> models);
Status DeleteAIEndpoint(App& app, std::string id);
Status SelectAIModel(App& app, std::string endpointID, std::string model);
Result<std::vector<std::string>> FetchEndpointModels(App& app, std::string id);
// The cloud AI (app_cloudai.cpp): whether a signed-in account can use it, and its quota
// ({available: false} and no error when nobody is signed in).
bool cloudAIAvailable(App& app);
Result<ai::AICloudView> GetCloudQuota(App& app);

// The chat panel's history (app_chat.cpp).
Result<std::string> LoadChatSessions(App& app);
Status SaveChatSessions(App& app, std::string text);
// Gathers the question's local context and starts the answer as a task; the answer
// arrives as "ai:*" events of `taskID`.
Result<ai::ChatContextView> AIChat(App& app, std::string taskID, std::string chatID, std::string question,
                                   std::vector<ai::ChatMessage> history, std::string scope, std::string currentPath,
                                   std::vector<std::string> uids);
// Quick actions on nodes and whole-map generation (app_aitasks.cpp): each returns at
// once and reports only through "ai:*" events of its task id.
void AIGenerateMap(App& app, std::string taskID, std::string topic);
void AIExpandNode(App& app, std::string taskID, std::string node, std::string context);
void AISummarize(App& app, std::string taskID, std::string content);
void AIPolish(App& app, std::string taskID, std::string text);
void AIStop(App& app, std::string taskID);

void registerAIBindings(App& app, host::Registry& reg);
void registerChatBindings(App& app, host::Registry& reg);
void registerAITaskBindings(App& app, host::Registry& reg);
void registerAIModelBindings(App& app, host::Registry& reg);
void registerCloudAIBindings(App& app, host::Registry& reg);

}  // namespace tavik::app
