/*
 * Reads typed fields out of lossless JSON objects for the settings code. The getters find their
 * field through findRawField, treat an absent or null one as success without touching the output,
 * and name the field when its type is wrong. Outputs are assigned only once decoding has
 * succeeded, so a caller's defaults survive an error.
 */
#include "settings/raw.hpp"

#include <charconv>
#include <string>

#include "core/text.hpp"

namespace tavik::settings::detail {

namespace {

const char* kindWord(const json::LosslessValue& v) {
  switch (v.kind()) {
    case json::LosslessValue::Kind::Null: return "null";
    case json::LosslessValue::Kind::Bool: return "bool";
    case json::LosslessValue::Kind::Number: return "number";
    case json::LosslessValue::Kind::String: return "string";
    case json::LosslessValue::Kind::Array: return "array";
    case json::LosslessValue::Kind::Object: return "object";
  }
  return "value";
}

// A number is shown with its literal, as in "cannot decode number 1.5 into panelWidth of type
// int".
Error typeError(const json::LosslessValue& v, std::string_view what, std::string_view want) {
  std::string shown = v.isNumber() ? "number " + v.text() : kindWord(v);
  return Error("json: cannot decode " + shown + " into " + std::string(what) + " of type " + std::string(want));
}

}  // namespace

// With keys "Theme" and "THEME", looking up "theme" gives the value of "THEME"; an exact "theme"
// would beat both wherever it stood. The pointer refers into `obj` and must not outlive it.
const json::LosslessValue* findRawField(const json::LosslessValue& obj, std::string_view name) {
  if (!obj.isObject()) return nullptr;
  if (const auto* exact = obj.find(name)) return exact;
  const json::LosslessValue* found = nullptr;
  for (const auto& m : obj.members()) {
    if (text::equalFold(m.key, name)) found = &m.value;  // the last one wins
  }
  return found;
}

Status decodeString(const json::LosslessValue& v, std::string_view what, std::string& out) {
  if (v.isNull()) return {};
  if (!v.isString()) return fail(typeError(v, what, "string"));
  out = v.text();
  return {};
}

Status getString(const json::LosslessValue& obj, std::string_view name, std::string& out) {
  const auto* f = findRawField(obj, name);
  return f ? decodeString(*f, name, out) : Status{};
}

Status getInteger(const json::LosslessValue& obj, std::string_view name, int64_t& out) {
  const auto* f = findRawField(obj, name);
  if (f == nullptr || f->isNull()) return {};
  if (!f->isNumber()) return fail(typeError(*f, name, "int"));
  const std::string& lit = f->text();
  int64_t n = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), n);
  // The whole literal must be consumed: "240" passes, while "2.5" stops at the point and "1e3" at
  // the "e". A value outside int64_t fails through `ec`.
  if (ec != std::errc() || end != lit.data() + lit.size()) return fail(typeError(*f, name, "int"));
  out = n;
  return {};
}

Status getStringList(const json::LosslessValue& obj, std::string_view name, std::vector<std::string>& out) {
  const auto* f = findRawField(obj, name);
  if (f == nullptr || f->isNull()) return {};
  if (!f->isArray()) return fail(typeError(*f, name, "[]string"));
  // Decoded into a separate list, so a bad element leaves `out` unchanged. A null element becomes
  // an empty string.
  std::vector<std::string> items(f->items().size());
  for (size_t i = 0; i < items.size(); ++i) TRY_STATUS(decodeString(f->items()[i], name, items[i]));
  out = std::move(items);
  return {};
}

json::LosslessValue rawInteger(int64_t n) {
  // A decimal integer always follows the number grammar.
  return std::move(*json::LosslessValue::number(std::to_string(n)));
}

}  // namespace tavik::settings::detail
