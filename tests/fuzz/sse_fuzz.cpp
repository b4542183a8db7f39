// Whatever a model service streams, the reader never crashes: the input is split at
// points taken from its first byte and fed piece by piece, as the network would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/sse.hpp"
#include "core/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    tavik::setLogSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 97;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  tavik::Context ctx = tavik::Context::withCancel(tavik::Context::background());
  std::string text;
  tavik::ai::StreamReader reader(ctx, [ctx] { ctx.cancel(); }, [&](std::string_view t) { text += t; });
  for (size_t i = 0; i < body.size(); i += step) {
    if (!reader.feed(body.substr(i, step))) break;
  }
  auto r = reader.finish(std::nullopt);
  (void)r;
  ctx.cancel();
  return 0;
}
