// Node text from any map: plainText never crashes and gives valid UTF-8 without outer
// white space, and the search's byte prefilter never rules out a text, or a map holding
// it, whose plain text contains the query. Input: query, a 0 byte, then the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"
#include "index/plain_text.hpp"
#include "index/prefilter.hpp"
#include "index/search.hpp"

namespace {

// Every character as a \u escape (surrogate pairs beyond the BMP).
std::string quoteAllEscaped(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  auto unit = [&](unsigned u) {
    std::snprintf(buf, sizeof buf, "\\u%04x", u);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    size_t w;
    const char32_t r = tavik::text::decodeRune(s, i, &w);
    if (r >= 0x10000) {
      unit(0xD800 + ((r - 0x10000) >> 10));
      unit(0xDC00 + ((r - 0x10000) & 0x3FF));
    } else {
      unit(r);
    }
    i += w;
  }
  return out + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t cut = in.find('\0');
  std::string_view query = cut == std::string_view::npos ? std::string_view() : in.substr(0, cut);
  const std::string textBytes(cut == std::string_view::npos ? in : in.substr(cut + 1));
  // Node texts come out of a JSON reader, which has replaced invalid bytes.
  const std::string t = tavik::text::toValidUtf8(textBytes);

  const std::string plain = tavik::index::plainText(t);
  if (!tavik::text::validUtf8(plain)) std::abort();
  if (tavik::index::trimWhiteSpace(plain).size() != plain.size()) std::abort();

  const std::string lq = tavik::text::toLower(tavik::text::trimSpace(query));
  auto probe = tavik::index::QueryProbe::make(lq);
  if (!probe) return 0;
  if (plain.empty() || !tavik::index::containsFold(plain, lq)) return 0;
  if (!probe->mayContain(t, false)) std::abort();
  for (const std::string& quoted : {tavik::json::quoteString(t, false), tavik::json::quoteString(t, true),
                                    quoteAllEscaped(t)}) {
    const std::string map = R"({"root":{"data":{"text":)" + quoted + "}}}";
    if (!probe->mayContain(map, true)) std::abort();
  }
  return 0;
}
