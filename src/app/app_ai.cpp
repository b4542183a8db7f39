// The vault's AI settings: base URL, model and web-search switch in .tavik/ai.json, the
// key in the credential store, and the connection test. The key never leaves the
// backend: the page only learns whether one is stored.
#include "ai/client.hpp"
#include "ai/store.hpp"
#include "app/ai_bindings.hpp"

namespace tavik::host {

template <>
struct Codec<ai::AIConfigView> {
  static json::Ordered encode(const ai::AIConfigView& v) {
    json::Ordered o = json::Ordered::object();
    o["baseURL"] = v.BaseURL;
    o["model"] = v.Model;
    o["hasKey"] = v.HasKey;
    o["webSearch"] = v.WebSearch;
    return o;
  }
};

}  // namespace tavik::host

namespace tavik::app {

namespace {

Result<ai::Config> loadVaultAIConfig(const App& app) {
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
  auto cfg = ai::LoadConfigRoot(root.get());
  (void)root->close();
  return cfg;
}

}  // namespace

Result<ai::AIConfigView> GetAIConfig(App& app) {
  TRY_ASSIGN(ai::Config cfg, loadVaultAIConfig(app));
  return ai::AIConfigView{cfg.BaseURL, cfg.Model, !cfg.APIKey.empty(), cfg.WebSearch};
}

// apiKey "" keeps the stored key, "-" removes it, anything else replaces it.
Status SaveAIConfig(App& app, std::string baseURL, std::string model, std::string apiKey, bool webSearch) {
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
  // A damaged settings file makes saving fail with its own error.
  if (auto current = ai::LoadConfigRoot(root.get()); !current) {
    (void)root->close();
    return fail(current.error());
  }
  ai::Config cfg{std::move(baseURL), std::move(model), "", webSearch};
  auto saved = ai::SaveConfigWithAPIKeyRoot(root.get(), cfg, !apiKey.empty(), apiKey == "-" ? "" : apiKey);
  (void)root->close();
  return saved;
}

Status TestAIConnection(App& app) {
  TRY_ASSIGN(ai::Config cfg, loadVaultAIConfig(app));
  auto client = ai::NewClient(cfg);
  if (!client) return fail(ai::Classify(client.error()));
  return client->TestConnection(app.rootCtx());
}

void registerAIBindings(App& app, host::Registry& reg) {
  host::declare(reg, "GetAIConfig", app, &GetAIConfig);
  host::declare(reg, "SaveAIConfig", app, &SaveAIConfig);
  host::declare(reg, "TestAIConnection", app, &TestAIConnection);
}

}  // namespace tavik::app
