#include "index/prefilter.hpp"

#include <array>
#include <atomic>
#include <iterator>
#include <utility>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"
#include "index/plain_text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tavik::index {

namespace {

// Kana, CJK ideographs and Hangul syllables: no character lowers to one of them but
// itself (a test checks this against the case table).
bool caseless(char32_t r) { return (r >= 0x3040 && r < 0xA000) || (r >= 0xAC00 && r < 0xD7A4); }

// The references rich text is made of, with the character each stands for.
constexpr std::pair<std::string_view, char32_t> kCommonReferences[] = {
    {"amp;", '&'}, {"nbsp;", 0xA0}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}};

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool startsAt(std::string_view s, size_t at, std::string_view what) {
  return s.size() - at >= what.size() && s.compare(at, what.size(), what) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the four hex digits at s[at], or -1.
int32_t hex4(std::string_view s, size_t at) {
  if (s.size() - at < 4 || at > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = hexDigit(s[at + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The bytes a scan stops at: up to four exact ones, and one ASCII letter in either case.
struct ByteSet {
  std::array<unsigned char, 4> exact;
  unsigned char letter = 0;  // lower case; 0 for none
  bool has(unsigned char c) const {
    return c == exact[0] || c == exact[1] || c == exact[2] || c == exact[3] || (letter && (c | 0x20) == letter);
  }
};

// Calls `at(i)` for each index of `s` whose byte is in `set`, in increasing order, until
// it returns true (then true).
template <typename F>
bool forEachByte(std::string_view s, const ByteSet& set, F&& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
#if defined(__SSE2__)
  const __m128i e0 = _mm_set1_epi8(static_cast<char>(set.exact[0]));
  const __m128i e1 = _mm_set1_epi8(static_cast<char>(set.exact[1]));
  const __m128i e2 = _mm_set1_epi8(static_cast<char>(set.exact[2]));
  const __m128i e3 = _mm_set1_epi8(static_cast<char>(set.exact[3]));
  // Without a letter, 0 never equals a byte with 0x20 set.
  const __m128i lf = _mm_set1_epi8(static_cast<char>(set.letter));
  const __m128i bit = _mm_set1_epi8(0x20);
  auto mask = [&](__m128i v) {
    __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, e0), _mm_cmpeq_epi8(v, e1));
    m = _mm_or_si128(m, _mm_or_si128(_mm_cmpeq_epi8(v, e2), _mm_cmpeq_epi8(v, e3)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(_mm_or_si128(v, bit), lf));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
  };
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (unsigned m = mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))); m; m &= m - 1) {
      if (at(i + static_cast<size_t>(__builtin_ctz(m)))) return true;
    }
  }
  if (i < n && n >= 16) {
    // The last block ends at the end: it overlaps bytes already looked at, masked off.
    const size_t from = n - 16;
    unsigned m = mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from))) & ~((1u << (i - from)) - 1);
    for (; m; m &= m - 1) {
      if (at(from + static_cast<size_t>(__builtin_ctz(m)))) return true;
    }
  } else if (i < n) {
    // A short text through a copy, so nothing past the end is read; the rest of the
    // block is masked off.
    alignas(16) unsigned char tail[16] = {};
    std::memcpy(tail, p + i, n - i);
    unsigned m = mask(_mm_load_si128(reinterpret_cast<const __m128i*>(tail))) & ((1u << (n - i)) - 1);
    for (; m; m &= m - 1) {
      if (at(i + static_cast<size_t>(__builtin_ctz(m)))) return true;
    }
  }
  return false;
#else
  for (size_t i = 0; i < n; ++i) {
    if (set.has(p[i]) && at(i)) return true;
  }
  return false;
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
#define TAVIK_PREFILTER_AVX2 1
// forEachByte 32 bytes at a time, for processors with AVX2 (checked at run time):
// the scan of a map's bytes is a good part of a search. Only this function is compiled
// for AVX2; what it calls is inlined into it or stays portable.
template <typename F>
__attribute__((target("avx2"))) bool forEachByteAvx2(std::string_view s, const ByteSet& set, F&& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  const __m256i e0 = _mm256_set1_epi8(static_cast<char>(set.exact[0]));
  const __m256i e1 = _mm256_set1_epi8(static_cast<char>(set.exact[1]));
  const __m256i e2 = _mm256_set1_epi8(static_cast<char>(set.exact[2]));
  const __m256i e3 = _mm256_set1_epi8(static_cast<char>(set.exact[3]));
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(set.letter));
  const __m256i bit = _mm256_set1_epi8(0x20);
  auto mask = [&](__m256i v) __attribute__((target("avx2"))) {
    __m256i m = _mm256_or_si256(_mm256_cmpeq_epi8(v, e0), _mm256_cmpeq_epi8(v, e1));
    m = _mm256_or_si256(m, _mm256_or_si256(_mm256_cmpeq_epi8(v, e2), _mm256_cmpeq_epi8(v, e3)));
    m = _mm256_or_si256(m, _mm256_cmpeq_epi8(_mm256_or_si256(v, bit), lf));
    return static_cast<uint32_t>(_mm256_movemask_epi8(m));
  };
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (uint32_t m = mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i))); m; m &= m - 1) {
      if (at(i + static_cast<size_t>(__builtin_ctz(m)))) return true;
    }
  }
  if (i < n && n >= 32) {
    const size_t from = n - 32;
    uint32_t m = mask(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + from))) & ~((1u << (i - from)) - 1);
    for (; m; m &= m - 1) {
      if (at(from + static_cast<size_t>(__builtin_ctz(m)))) return true;
    }
  } else if (i < n) {
    alignas(32) unsigned char tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    uint32_t m = mask(_mm256_load_si256(reinterpret_cast<const __m256i*>(tail))) & ((1u << (n - i)) - 1);
    for (; m; m &= m - 1) {
      if (at(i + static_cast<size_t>(__builtin_ctz(m)))) return true;
    }
  }
  return false;
}

bool haveAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
std::atomic<bool> useAvx2{haveAvx2()};
#endif

}  // namespace

bool detail::useAvx2Scan(bool on) {
#ifdef TAVIK_PREFILTER_AVX2
  const bool was = useAvx2.load();
  useAvx2 = on && haveAvx2();
  return was;
#else
  (void)on;
  return false;
#endif
}

bool containsBytes(std::string_view h, std::string_view n) {
  const size_t k = n.size();
  if (k == 0) return true;
  if (k > h.size()) return false;
  if (k == 1) return std::memchr(h.data(), n[0], h.size()) != nullptr;
  const char* p = h.data();
  const size_t starts = h.size() - k + 1;  // positions where a match can start
  size_t i = 0;
#if defined(__SSE2__)
  // Candidates where both the first and the last byte of the needle are in place.
  const __m128i first = _mm_set1_epi8(n[0]);
  const __m128i last = _mm_set1_epi8(n[k - 1]);
  for (; i + 16 <= starts; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k - 1));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; mask; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (std::memcmp(p + at + 1, n.data() + 1, k - 2) == 0) return true;
    }
  }
#endif
  for (; i < starts; ++i) {
    if (p[i] == n[0] && p[i + k - 1] == n[k - 1] && std::memcmp(p + i, n.data(), k) == 0) return true;
  }
  return false;
}

std::optional<QueryProbe> QueryProbe::make(std::string_view lowerQuery) {
  QueryProbe p;
  for (size_t i = 0; i < lowerQuery.size();) {
    size_t w;
    char32_t r = text::decodeRune(lowerQuery, i, &w);
    if (r == text::kReplacement || (r >= 0x80 && !caseless(r))) return std::nullopt;
    p.query_ += r;
    p.utf8_.emplace_back(lowerQuery.substr(i, w));
    i += w;
  }
  if (p.query_.empty()) return std::nullopt;
  for (size_t k = 0; k < std::size(kCommonReferences); ++k) {
    p.commonInQuery_[k] = p.inQuery(kCommonReferences[k].second);
  }
  const char32_t first = p.query_[0];
  if (first < 0x80) {
    const auto c = static_cast<char>(first);
    p.lead_ += c;
    if (c >= 'a' && c <= 'z') p.lead_ += static_cast<char>(c - 32);
    if (c == 'i') p.lead_ += '\xC4';  // U+0130
    if (c == 'k') p.lead_ += '\xE2';  // U+212A
    if (c == ' ') p.lead_ += '\xC2';  // U+00A0 becomes a space
    if (c == '\n') p.lead_ += '\r';   // CR and CRLF become a line feed
  } else {
    p.lead_ += p.utf8_[0][0];
  }
  return p;
}

bool QueryProbe::inQuery(char32_t c) const {
  auto has = [&](char32_t x) { return query_.find(x) != std::u32string::npos; };
  const char32_t lower = c < 0x80 ? ((c >= 'A' && c <= 'Z') ? c + 32 : c) : text::toLowerRune(c);
  if (has(lower)) return true;
  if (c == 0xA0 && has(U' ')) return true;
  if (c == '\r' && has(U'\n')) return true;
  return false;
}

bool QueryProbe::literalMayMatch(std::string_view s, size_t at, bool json) const {
  size_t p = at;
  for (size_t i = 0; i < query_.size(); ++i) {
    if (p >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[p]);
    // Markup (or an escape that could be markup) may start here and vanish from the
    // plain text, joining what came before to what follows it: decode to be sure. This
    // holds even where the '<' itself could also be the query's next character.
    if (i > 0 && (b == '<' || (json && b == '\\'))) return true;
    const char32_t c = query_[i];
    if (c < 0x80) {
      const unsigned char lb = (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
      if (lb == c) {
        ++p;
      } else if (c == 'i' && startsAt(s, p, "\xC4\xB0")) {
        p += 2;
      } else if (c == 'k' && startsAt(s, p, "\xE2\x84\xAA")) {
        p += 3;
      } else if (c == ' ' && startsAt(s, p, "\xC2\xA0")) {
        p += 2;
      } else if (c == '\n' && b == '\r') {
        p += startsAt(s, p, "\r\n") ? 2 : 1;
      } else {
        return false;
      }
    } else {
      const std::string& u = utf8_[i];
      if (!startsAt(s, p, u)) return false;
      p += u.size();
    }
  }
  return true;
}

bool QueryProbe::escapeMayMatch(std::string_view s, size_t at, size_t* next) const {
  if (at + 1 >= s.size()) {
    *next = s.size();
    return false;
  }
  *next = at + 2;
  char32_t d;
  switch (s[at + 1]) {
    case '"': d = '"'; break;
    case '\\': d = '\\'; break;
    case '/': d = '/'; break;
    case 'b': d = '\b'; break;
    case 'f': d = '\f'; break;
    case 'n': d = '\n'; break;
    case 'r': d = '\r'; break;
    case 't': d = '\t'; break;
    case 'u': {
      int32_t u = hex4(s, at + 2);
      if (u < 0) return true;  // not JSON: let the decoder say so
      *next = at + 6;
      if (u >= 0xD800 && u < 0xDC00 && startsAt(s, at + 6, "\\u")) {
        int32_t lo = hex4(s, at + 8);
        if (lo >= 0xDC00 && lo < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          *next = at + 12;
        }
      }
      d = static_cast<char32_t>(u);
      // An escaped '&' can start a character reference with what follows.
      if (d == '&') return true;
      break;
    }
    default: return true;
  }
  return inQuery(d);
}

bool QueryProbe::referenceMayMatch(std::string_view s, size_t amp, bool json) const {
  for (size_t k = 0; k < std::size(kCommonReferences); ++k) {
    if (startsAt(s, amp + 1, kCommonReferences[k].first)) return commonInQuery_[k];
  }
  size_t j = amp + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) ++j;
  }
  while (j < s.size() && isAsciiAlnum(static_cast<unsigned char>(s[j]))) ++j;
  // An escape could continue the name or the number.
  if (json && j < s.size() && s[j] == '\\') return true;
  // The decoder reads the alphanumeric run and one ';' after it: nothing beyond.
  std::string value;
  decodeReference(value, s.substr(amp, std::min(s.size(), j + 1) - amp), 0);
  for (size_t i = 0; i < value.size();) {
    size_t w;
    char32_t r = text::decodeRune(value, i, &w);
    if (inQuery(r)) return true;
    i += w;
  }
  return false;
}

bool QueryProbe::mayContain(std::string_view s, bool json) const {
  ByteSet set;
  set.exact.fill('&');
  size_t t = 1;
  if (json) set.exact[t++] = '\\';
  for (char c : lead_) {
    const auto b = static_cast<unsigned char>(c);
    if ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') {
      set.letter = static_cast<unsigned char>(b | 0x20);  // both cases of the first letter
    } else {
      set.exact[t++] = b;
    }
  }
  size_t resume = 0;  // bytes before this belong to an escape already read
  auto at = [&](size_t at) {
    if (at < resume) return false;
    const char b = s[at];
    if (json && b == '\\') {
      return escapeMayMatch(s, at, &resume);
    }
    if (b == '&' && referenceMayMatch(s, at, json)) return true;
    return lead_.find(b) != std::string::npos && literalMayMatch(s, at, json);
  };
#ifdef TAVIK_PREFILTER_AVX2
  if (useAvx2.load(std::memory_order_relaxed)) return forEachByteAvx2(s, set, at);
#endif
  return forEachByte(s, set, at);
}

}  // namespace tavik::index
