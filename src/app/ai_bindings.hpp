#pragma once
// The AI settings bindings. They are free functions over the App rather than members,
// so that the AI binding families stay in their own files; declareCall gives them the
// argument decoding and result encoding of every other binding. Heavy: include from
// binding .cpp files only.
#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "ai/views.hpp"
#include "app/codecs.hpp"

namespace tavik::app {

// Declares `name` as a call of `fn(app, arguments...)`.
template <class Ret, class... Params>
void declareCall(host::Registry& reg, std::string name, App& app, Ret (*fn)(App&, Params...)) {
  reg.add(name, [&app, fn, label = name](const host::Args& args) -> Result<std::string> {
    constexpr size_t n = sizeof...(Params);
    if (args.size() != n) {
      return fail(label + ": expected " + std::to_string(n) + (n == 1 ? " argument" : " arguments") + ", got " +
                  std::to_string(args.size()));
    }
    std::tuple<std::decay_t<Params>...> values;
    auto decoded = host::detail::decodeAll(args, values, std::index_sequence_for<Params...>{});
    if (!decoded) return fail(Error::wrapPrefix(label, std::move(decoded).error()));
    return host::detail::encodeResult(std::apply([&](auto&... v) { return fn(app, std::move(v)...); }, values));
  });
}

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

void registerAIBindings(App& app, host::Registry& reg);
void registerAIModelBindings(App& app, host::Registry& reg);

}  // namespace tavik::app
