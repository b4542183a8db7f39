#pragma once
// The AI settings bindings: free functions over the App, declared with host::declare
// like every other binding family. Heavy: include from binding .cpp files only.
#include <string>
#include <vector>

#include "ai/chat_prompts.hpp"
#include "ai/chat_views.hpp"
#include "ai/views.hpp"
#include "app/codecs.hpp"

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

}  // namespace tavik::app
