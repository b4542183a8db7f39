// Maps that other programs wrote go through the lossless value when links are rewritten:
// reading never crashes, and what is written reads back as the same value (numbers,
// member order and duplicates kept), in every output form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json_lossless.hpp"
#include "core/text.hpp"

using tavik::json::LosslessDumpOptions;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto v = tavik::json::parseLossless(in);
  if (!v) return 0;
  for (const LosslessDumpOptions& o : {LosslessDumpOptions{}, LosslessDumpOptions{2, false, false, true},
                                        LosslessDumpOptions{-1, true, true, false}}) {
    const std::string once = tavik::json::dumpLossless(*v, o);
    if (!tavik::text::validUtf8(once)) std::abort();
    auto again = tavik::json::parseLossless(once);
    if (!again) std::abort();
    if (!o.sortKeys && !(*again == *v)) std::abort();
    // Writing is stable: the value read back writes the same text.
    if (tavik::json::dumpLossless(*again, o) != once) std::abort();
  }
  return 0;
}
