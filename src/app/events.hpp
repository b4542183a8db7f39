#pragma once
// Emitting events with typed payload values. Heavy (JSON): include from .cpp files.
#include <string>

#include "app/app.hpp"
#include "core/json.hpp"
#include "host/codec.hpp"

namespace tavik::app {

// Sends `name` with `values` (each serialised to JSON) to the page through the host.
// Does not check canEmit (see app.hpp).
template <class... Ts>
void emitEvent(const Context& ctx, const std::string& name, const Ts&... values) {
  json::Ordered payload = json::Ordered::array();
  (payload.push_back(host::Codec<Ts>::encode(values)), ...);
  emitEventJSON(ctx, name, json::dump(payload));
}

}  // namespace tavik::app
