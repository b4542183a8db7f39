/*
 * Looks bindings up by name and turns a call's text body into parsed arguments, an invocation and
 * a CallOutcome. Calls and look-ups read the map without a lock, so no add may run at the same
 * time.
 */
#include "host/registry.hpp"

#include <exception>
#include <stdexcept>

#include "core/json.hpp"
#include "host/codec.hpp"

namespace tavik::host {

void Registry::add(std::string name, Invoker invoke) {
  auto [it, inserted] = bindings_.emplace(std::move(name), std::move(invoke));
  // The message reads the stored key because emplace may have moved name away even when it inserts
  // nothing.
  if (!inserted) throw std::logic_error("binding declared twice: " + it->first);
}

bool Registry::has(std::string_view name) const { return bindings_.find(name) != bindings_.end(); }

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : bindings_) out.push_back(name);
  return out;
}

CallOutcome Registry::call(std::string_view name, std::string_view body) const {
  auto it = bindings_.find(name);
  if (it == bindings_.end()) return {CallOutcome::Kind::UnknownBinding, "unknown binding " + std::string(name)};

  auto parsed = json::parseOrdered(body);
  if (!parsed) return {CallOutcome::Kind::BadRequest, "body is not valid JSON: " + parsed.error().message()};
  if (!parsed->is_array()) return {CallOutcome::Kind::BadRequest, "body must be a JSON array of arguments"};

  try {
    // Args is built inside the try too, so an exception thrown there also ends as Failed, with an
    // empty code.
    auto r = it->second(Args(*parsed));
    if (!r) return {CallOutcome::Kind::Failed, r.error().message(), r.error().ErrorCode()};
    return {CallOutcome::Kind::Result, std::move(*r)};
  } catch (const std::exception& e) {
    return {CallOutcome::Kind::Failed, std::string("internal error: ") + e.what()};
  } catch (...) {
    return {CallOutcome::Kind::Failed, "internal error: unknown exception"};
  }
}

}  // namespace tavik::host
