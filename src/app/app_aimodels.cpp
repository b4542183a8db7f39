// The model-service endpoints shared by all vaults, their keys and the selected model.
#include "ai/client.hpp"
#include "ai/endpoints.hpp"
#include "ai/store.hpp"
#include "app/ai_bindings.hpp"
#include "app/config_dir.hpp"

namespace tavik::host {

// Lists, edits and selects the AI endpoints kept in the config folder, with each key looked up
// separately by the endpoint's base URL. The handlers take the folder from configDir and go to
// storage on every call, so no list is held in memory here. Saving or deleting an endpoint ends
// with an event that carries no data; the current state comes from GetAIModels, whose view the
// codec turns into JSON.
template <>
struct Codec<ai::AIModelsView> {
  static json::Ordered encode(const ai::AIModelsView& v) {
    // Created as an array so that an empty list encodes as [] and not as null.
    json::Ordered endpoints = json::Ordered::array();
    for (const auto& e : v.Endpoints) {
      json::Ordered o = json::Ordered::object();
      o["id"] = e.ID;
      o["name"] = e.Name;
      o["baseURL"] = e.BaseURL;
      o["models"] = e.Models;
      o["hasKey"] = e.HasKey;
      endpoints.push_back(std::move(o));
    }
    json::Ordered selected = json::Ordered::object();
    selected["endpointId"] = v.Selected.EndpointID;
    selected["model"] = v.Selected.Model;
    json::Ordered o = json::Ordered::object();
    o["endpoints"] = std::move(endpoints);
    o["cloud"] = Codec<ai::AICloudView>::encode(v.Cloud);
    o["selected"] = std::move(selected);
    return o;
  }
};

}  // namespace tavik::host

namespace tavik::app {

namespace {

void emitEndpointsChanged(const App& app) {
  Context ctx = app.rootCtx();
  // The payload "[]" means no arguments: the event says that the list changed, not how.
  // emitEventJSON does not test for a host context, hence the check.
  if (canEmit(ctx)) emitEventJSON(ctx, "ai:endpoints", "[]");
}

}  // namespace

Result<ai::AIModelsView> GetAIModels(App& app) {
  TRY_ASSIGN(std::string dir, configDir());
  TRY_ASSIGN(ai::Endpoints stored, ai::LoadEndpoints(dir));
  ai::AIModelsView view;
  for (const auto& e : stored.endpoints) {
    auto key = ai::LoadAPIKey(e.BaseURL);  // a store failure shows as no key
    view.Endpoints.push_back({e.ID, e.Name, e.BaseURL, e.Models, key && !key->empty()});
  }
  // Only whether it can be used: the quota costs a request and comes from GetCloudQuota.
  view.Cloud.Available = cloudAIAvailable(app);
  view.Selected = stored.selected;
  return view;
}

// apiKey "" keeps the stored key, "-" removes it, anything else replaces it. The key
// belongs to the endpoint's saved base URL.
Status SaveAIEndpoint(App& app, std::string id, std::string name, std::string baseURL, std::string apiKey,
                           std::vector<std::string> models) {
  TRY_ASSIGN(std::string dir, configDir());
  // The endpoint is stored before its key because the key is filed under saved.BaseURL, the
  // address this call returns, rather than under the argument.
  TRY_ASSIGN(ai::Endpoint saved, ai::UpsertEndpoint(dir, id, name, baseURL, models));
  // "-" must be tested first: it is also non-empty, so the other branch would store it as a key.
  if (apiKey == "-") {
    TRY_STATUS(ai::SaveAPIKey(saved.BaseURL, ""));
  } else if (!apiKey.empty()) {
    TRY_STATUS(ai::SaveAPIKey(saved.BaseURL, apiKey));
  }
  emitEndpointsChanged(app);
  return {};
}

Status DeleteAIEndpoint(App& app, std::string id) {
  TRY_ASSIGN(std::string dir, configDir());
  TRY_STATUS(ai::DeleteEndpoint(dir, id));
  emitEndpointsChanged(app);
  return {};
}

// Emits no event. resolveChatBackend loads the selection for each task, so a new choice applies
// from the next one.
Status SelectAIModel(App& app, std::string endpointID, std::string model) {
  TRY_ASSIGN(std::string dir, configDir());
  return ai::SelectModel(dir, endpointID, model);
}

Result<std::vector<std::string>> FetchEndpointModels(App& app, std::string id) {
  TRY_ASSIGN(std::string dir, configDir());
  auto found = ai::FindEndpoint(dir, id);
  // Two levels: a failed result means the lookup itself failed, an empty optional that no endpoint
  // has this id.
  if (!found) return fail(ai::Classify(found.error()));
  if (!*found) return fail(ai::makeError(ai::code::CONFIG, "the selected AI endpoint no longer exists"));
  auto key = ai::LoadAPIKey((*found)->BaseURL);
  // Unlike in GetAIModels, a key store failure ends the call here, while an empty key is passed on
  // to the request.
  if (!key) return fail(ai::Classify(key.error()));
  return ai::FetchModels(app.rootCtx(), (*found)->BaseURL, *key);
}

void registerAIModelBindings(App& app, host::Registry& reg) {
  host::declare(reg, "GetAIModels", app, &GetAIModels);
  host::declare(reg, "SaveAIEndpoint", app, &SaveAIEndpoint);
  host::declare(reg, "DeleteAIEndpoint", app, &DeleteAIEndpoint);
  host::declare(reg, "SelectAIModel", app, &SelectAIModel);
  host::declare(reg, "FetchEndpointModels", app, &FetchEndpointModels);
}

}  // namespace tavik::app
