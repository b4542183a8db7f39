// The chat bindings. The history bindings take no lock: they work on their own vault
// handle, and the atomic write lets a concurrent load see the old or the new file.
#include "ai/chat_history.hpp"
#include "app/ai_bindings.hpp"

namespace tavik::app {

Result<std::string> LoadChatSessions(App& app) {
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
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

void registerChatBindings(App& app, host::Registry& reg) {
  host::declare(reg, "LoadChatSessions", app, &LoadChatSessions);
  host::declare(reg, "SaveChatSessions", app, &SaveChatSessions);
}

}  // namespace tavik::app
