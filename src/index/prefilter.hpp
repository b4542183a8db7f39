#pragma once
// A quick test on raw bytes that rules out a search match without decoding anything:
// most maps, and most rich node texts, cannot hold the query, and proving that is much
// cheaper than parsing the JSON and tokenising the HTML.
//
// The test never rules out a real match. A character of a node's plain text comes
// either from a literal character of the bytes, or from a JSON escape or an HTML
// character reference. So a match needs one of:
//  - an escape or reference whose value holds a character of the query (or that could
//    start a reference: an escaped '&'), or
//  - the query's characters spelled literally (under the search's lower-case rule),
//    either whole or as a prefix followed by '<' (markup that the plain text drops,
//    even where that '<' could itself be the next character) or by a '\' (an escape
//    that could produce markup).
// Anything that matches neither is provably no match; anything else is decoded.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::index {

// True when `needle` occurs in `haystack` byte for byte (a vectorised memmem: the C
// library's is byte-serial for needles longer than two bytes).
bool containsBytes(std::string_view haystack, std::string_view needle);

namespace detail {
// Whether the probe's scans may use AVX2 where the processor has it (the default), so
// that tests can check the portable scan on such a processor too; returns the setting
// before. Not for use while a search runs.
bool useAvx2Scan(bool on);
}  // namespace detail

class QueryProbe {
 public:
  // A probe for the lower-cased, trimmed query, or nothing for queries whose characters'
  // upper-case forms it does not know (anything beyond ASCII other than kana, CJK and
  // Hangul, which have no case); those are always decoded.
  static std::optional<QueryProbe> make(std::string_view lowerQuery);

  // False only when `bytes` provably gives no text containing the query: `json` for a
  // whole map file (JSON escapes live), otherwise for one node text as stored.
  bool mayContain(std::string_view bytes, bool json) const;

 private:
  QueryProbe() = default;
  // True when a character that `c` can stand for in plain text lowers to a query character.
  bool inQuery(char32_t c) const;
  // Whether the query is spelled literally from bytes[at], or that spelling runs into
  // markup (or an escape) that could cut it.
  bool literalMayMatch(std::string_view bytes, size_t at, bool json) const;
  bool escapeMayMatch(std::string_view bytes, size_t at, size_t* next) const;
  bool referenceMayMatch(std::string_view bytes, size_t amp, bool json) const;

  std::u32string query_;
  std::vector<std::string> utf8_;  // each query character's bytes
  std::string lead_;  // bytes that can start a literal spelling of the first character
  std::array<bool, 5> commonInQuery_{};  // whether &amp; &nbsp; &lt; &gt; &quot; give a query character
};

}  // namespace tavik::index
