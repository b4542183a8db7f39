#include "index/search.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "index/plain_text.hpp"
#include "index/prefilter.hpp"
#include "index/walk.hpp"

namespace tavik::index {

namespace {

// Kana, CJK ideographs and Hangul syllables have no lower-case mapping; most non-ASCII
// node text is in these blocks, so they skip the case table.
bool caseless(char32_t r) { return (r >= 0x3040 && r < 0xA000) || (r >= 0xAC00 && r < 0xD7A4); }

// Unicode lower case of `s` into `out` (reused between calls), exactly as text::toLower:
// simple per-character mapping, invalid bytes as U+FFFD.
void lowerInto(std::string& out, std::string_view s) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    size_t w;
    char32_t r = text::decodeRune(s, i, &w);
    if (caseless(r)) {
      out.append(s.substr(i, w));
    } else {
      text::appendRune(out, text::toLowerRune(r));
    }
    i += w;
  }
}

// Case-insensitive search of an ASCII query (lower case) in bytes where no character
// but an ASCII one lowers to ASCII: bytes of other characters (all >= 0x80) never equal
// a query byte, so comparing byte by byte gives the answer of the lowered text.
bool containsAsciiFold(std::string_view t, std::string_view lowerQuery) {
  const size_t n = lowerQuery.size();
  if (n > t.size()) return false;
  const char lo = lowerQuery[0];
  const char up = (lo >= 'a' && lo <= 'z') ? static_cast<char>(lo - 32) : lo;
  const char* p = t.data();
  const char* last = t.data() + (t.size() - n);  // the last position a match can start
  while (p <= last) {
    const size_t span = static_cast<size_t>(last - p) + 1;
    const char* a = static_cast<const char*>(std::memchr(p, lo, span));
    const char* b =
        up == lo ? nullptr : static_cast<const char*>(std::memchr(p, up, a ? static_cast<size_t>(a - p) : span));
    const char* c = b ? b : a;
    if (!c) return false;
    size_t k = 1;
    for (; k < n; ++k) {
      char d = c[k];
      if (d >= 'A' && d <= 'Z') d = static_cast<char>(d + 32);
      if (d != lowerQuery[k]) break;
    }
    if (k == n) return true;
    p = c + 1;
  }
  return false;
}

// U+0130 and U+212A are the only characters beyond ASCII whose lower case is ASCII
// ("i" and "k"); a test checks this against the case table.
bool hasCharLoweringToAscii(std::string_view t) {
  for (const char *p = t.data(), *end = t.data() + t.size();;) {
    // Both start with a lead byte at or above 0xC4; most text has none of them.
    const char* c4 = static_cast<const char*>(std::memchr(p, '\xC4', static_cast<size_t>(end - p)));
    const char* e2 = static_cast<const char*>(std::memchr(p, '\xE2', static_cast<size_t>((c4 ? c4 : end) - p)));
    const char* c = e2 ? e2 : c4;
    if (!c) return false;
    std::string_view rest(c, static_cast<size_t>(end - c));
    if (rest.starts_with("\xC4\xB0") || rest.starts_with("\xE2\x84\xAA")) return true;
    p = c + 1;
  }
}

// What one pass over a text tells: markup characters, bytes beyond ASCII, and lead
// bytes of the two characters that lower to ASCII.
enum : unsigned char { kMarkup = 1, kHigh = 2, kMaybeAsciiLowering = 4 };

constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> t{};
  t['<'] = t['&'] = kMarkup;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  t[0xC4] = t[0xE2] = kHigh | kMaybeAsciiLowering;
  return t;
}();

unsigned char classify(std::string_view t) {
  unsigned char flags = 0;
  for (char c : t) flags |= kByteClass[static_cast<unsigned char>(c)];
  return flags;
}

// containsFold for a text already classified (`flags` from classify).
bool containsClassified(std::string_view t, unsigned char flags, std::string_view lowerQuery, bool asciiQuery) {
  if (lowerQuery.empty()) return true;
  if (asciiQuery) {
    if (!(flags & kMaybeAsciiLowering) || !hasCharLoweringToAscii(t)) return containsAsciiFold(t, lowerQuery);
  } else if (!(flags & kHigh)) {
    return false;  // ASCII lowers to ASCII, which never holds another character
  }
  thread_local std::string lowered;
  lowerInto(lowered, t);
  return ::memmem(lowered.data(), lowered.size(), lowerQuery.data(), lowerQuery.size()) != nullptr;
}

// The hits of one map: its nodes in pre-order whose plain text contains the query; at
// most `cap` of them when cap > 0. False when the map does not decode.
bool searchMap(std::string_view p, std::string_view content, std::string_view lowerQuery,
               const std::optional<QueryProbe>& probe, size_t cap, std::vector<Hit>& out) {
  // Most maps of a vault cannot hold the query at all, which their bytes show faster
  // than decoding them would.
  if (probe && !probe->mayContain(content, /*json=*/true)) return true;
  auto map = decodeMapNodes(content, {.borrow = true}, /*padded=*/true);
  if (!map) {
    logLine("index: skipping " + std::string(p) + ": " + map.error().message());
    return false;
  }
  const bool asciiQuery = !(classify(lowerQuery) & kHigh);
  std::string rich;
  for (const MapNode& n : map->nodes()) {
    // The same quick look rules out most texts of a map that holds the query somewhere.
    if (probe && !probe->mayContain(n.Text, /*json=*/false)) continue;
    unsigned char flags = classify(n.Text);
    // Most texts hold neither '<' nor '&': those are only trimmed, without a copy.
    std::string_view plain;
    if (!(flags & kMarkup)) {
      plain = trimWhiteSpace(n.Text);
    } else {
      rich = plainText(n.Text);
      plain = rich;
      flags = classify(plain);
    }
    if (plain.empty() || !containsClassified(plain, flags, lowerQuery, asciiQuery)) continue;
    out.push_back(Hit{std::string(p), std::string(n.UID), std::string(plain), "keyword"});
    if (cap && out.size() >= cap) break;
  }
  return true;
}

// What one map gave.
struct MapResult {
  std::vector<Hit> hits;
  std::optional<Error> error;
  bool done = false;
};

}  // namespace

bool containsFold(std::string_view t, std::string_view lowerQuery) {
  return containsClassified(t, classify(t), lowerQuery, !(classify(lowerQuery) & kHigh));
}

// The maps are listed in walk order first, then read, decoded and searched by a few
// threads taking them in that order; the hits are put together in walk order, so the
// result is the sequential walk's: the first `limit` hits in walk order, or the first
// failure met before the limit was reached.
Result<std::vector<Hit>> SearchRoot(const vault::Root* root, std::string_view query, int limit) {
  return detail::searchRoot(root, query, limit, /*prefilter=*/true);
}

Result<std::vector<Hit>> detail::searchRoot(const vault::Root* root, std::string_view query, int limit,
                                            bool prefilter) {
  std::vector<Hit> hits;
  std::string_view q = text::trimSpace(query);
  if (q.empty()) return hits;
  const std::string lq = text::toLower(q);
  const size_t cap = limit > 0 ? static_cast<size_t>(limit) : 0;
  const std::optional<QueryProbe> probe = prefilter ? QueryProbe::make(lq) : std::nullopt;

  TRY_ASSIGN(MapList list, ListMapsRoot(root));
  const size_t n = list.maps.size();
  std::vector<MapResult> results(n);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mu;  // guards `done` marks and the prefix below
  size_t prefix = 0, prefixHits = 0;

  auto work = [&] {
    MapReader reader;
    for (;;) {
      if (stop.load(std::memory_order_relaxed)) return;
      const size_t i = next.fetch_add(1);
      if (i >= n) return;
      MapResult& r = results[i];
      try {
        auto content = reader.read(*root, list.maps[i]);
        if (!content) {
          r.error = std::move(content).error();
        } else if (*content) {
          (void)searchMap(list.maps[i].path, **content, lq, probe, cap, r.hits);  // undecodable maps are skipped
        }
      } catch (const std::exception& e) {
        r.error = Error(std::string("search: ") + e.what());
      }
      std::lock_guard lock(mu);
      r.done = true;
      // Once the maps up to here are complete and hold enough hits, or one of them
      // failed, nothing after them can change the result.
      while (prefix < n && results[prefix].done) {
        if (results[prefix].error) stop = true;
        prefixHits += results[prefix].hits.size();
        ++prefix;
      }
      if (cap && prefixHits >= cap) stop = true;
    }
  };
  const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 4, (n + 15) / 16});
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the others share the work
    }
  }
  work();
  for (auto& t : helpers) t.join();

  for (size_t i = 0; i < n; ++i) {
    if (results[i].error) return fail(std::move(*results[i].error));
    for (auto& h : results[i].hits) {
      hits.push_back(std::move(h));
      if (cap && hits.size() >= cap) break;
    }
    if (cap && hits.size() >= cap) break;
  }
  if (list.error && !(cap && hits.size() >= cap)) return fail(std::move(*list.error));
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.Path < b.Path; });
  return hits;
}

void to_json(nlohmann::ordered_json& j, const Hit& h) {
  json::Ordered o = json::Ordered::object();
  o["path"] = h.Path;
  o["uid"] = h.UID;
  o["text"] = h.Text;
  o["match"] = h.Match;
  j = std::move(o);
}

}  // namespace tavik::index
