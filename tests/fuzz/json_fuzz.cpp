// Parsing outside JSON must never crash, and what we write must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto v = tavik::json::parse(in);
  if (v) {
    std::string once = tavik::json::dump(*v);
    auto again = tavik::json::parse(once);
    if (!again || tavik::json::dump(*again) != once) std::abort();
    if (!tavik::text::validUtf8(once)) std::abort();
  }

  // Any byte string quotes into valid JSON that reads back as its valid-UTF-8 form.
  std::string q = tavik::json::quoteString(in);
  auto s = tavik::json::parse(q);
  if (!s || !s->is_string() || s->get<std::string>() != tavik::text::toValidUtf8(in)) std::abort();
  return 0;
}
