#include "index/prefilter.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "index/index_fixture.hpp"
#include "index/links.hpp"
#include "index/plain_text.hpp"
#include "index/search.hpp"
#include "index/walk.hpp"

namespace tavik::index {
namespace {

using namespace testing_support;

// Every character as a \u escape (surrogate pairs beyond the BMP): the same string to
// any JSON reader, but none of its characters spelled literally.
std::string quoteAllEscaped(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  auto unit = [&](unsigned u) {
    std::snprintf(buf, sizeof buf, "\\u%04x", u);
    out += buf;
  };
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = text::decodeRune(s, i, &w);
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

// The search's own answer for one node text: its plain text, lower-cased, holds the query.
bool truth(std::string_view text, std::string_view lowerQuery) {
  std::string plain = plainText(text);
  return !plain.empty() && containsFold(plain, lowerQuery);
}

// The map files that carry `text` in one node, written in different JSON spellings.
std::vector<std::string> mapsWith(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& quoted : {json::quoteString(text, false), json::quoteString(text, true), quoteAllEscaped(text)}) {
    out.push_back(R"({"root":{"data":{"text":"root","uid":"r"},"children":[{"data":{"text":)" + quoted +
                  R"(,"uid":"n"},"children":[]}]}})");
  }
  return out;
}

struct Case {
  std::string text;
  std::string query;  // as typed; lower-cased like the search does
  bool match;         // what the search finds (checked against the real pipeline)
  bool skipped;       // the probe rules the text out (only possible without a match)
};

const std::vector<Case> kCases = {
    {"Zephyr wind", "zephyr", true, false},
    {"<p>ZEP<b>hyr</b></p>", "zephyr", true, false},  // markup between the letters
    {"<p>zeph</p><p>yr</p>", "ZEPHYR", true, false},
    {"<p>zep<!-- c -->hyr</p>", "zephyr", true, false},
    {"<p>zep&#104;yr</p>", "zephyr", true, false},   // decimal reference
    {"<p>zep&#x68;yr</p>", "zephyr", true, false},   // hex reference
    {"<p>&#90;EPHYR</p>", "zephyr", true, false},    // the first letter from a reference
    {"<p>zep&shy;hyr</p>", "zephyr", false, true},   // a soft hyphen between: no match
    {"<p>zep&hyr</p>", "zephyr", false, true},       // not a reference: '&' stays
    {"<p>zeph yr &amp; more</p>", "zephyr", false, true},
    {"<p>plan &amp; review</p>", "zephyr", false, true},
    {"<p>a<script>zephyr</script></p>", "zephyr", false, false},  // dropped, but spelled
    {"<p>a &amp; b</p>", "A & B", true, false},
    {"<p>x&nbsp;y</p>", "x y", true, false},
    {"<p>x\u00a0y</p>", "X Y", true, false},  // a literal no-break space
    {"<p>x&ensp;y</p>", "x y", false, true},  // another space character: no match
    {"<p>&lt;3 you</p>", "<3", true, false},
    {"<p>1 &lt; 2</p>", "1 < 2", true, false},
    {"<p>1 &gt; 2</p>", "1 < 2", false, true},
    {"<p>\u0130stanbul</p>", "istanbul", true, false},  // U+0130 lowers to "i"
    {"<p>\u0130STANBUL</p>", "\u0130stanbul", true, false},
    {"<p>&#304;stanbul</p>", "ISTANBUL", true, false},
    {"<p>3 \u212A</p>", "3 k", true, false},  // the Kelvin sign lowers to "k"
    {"<p>\u212Aelvin</p>", "kelvin", true, false},
    {"<p>&Kopf;elvin</p>", "kelvin", false, true},  // a double-struck K is no letter k
    {"<p>\u6570<i>\u5b66</i></p>", "\u6570\u5b66", true, false},
    {"<p>\u6570&#23398;</p>", "\u6570\u5b66", true, false},
    {"<p>\u6570 \u5b66</p>", "\u6570\u5b66", false, true},
    {"<p>a\r\nb</p>", "a\nb", true, false},  // CRLF becomes one line feed
    {"<p>a\rb</p>", "a\nb", true, false},
    {"<p>a&#13;b</p>", "a\rb", true, false},  // a reference's CR stays a CR
    {"<p>fj&fjlig;ord</p>", "fjfjord", true, false},  // a reference worth two letters
    {"<p>back\\slash</p>", "k\\s", true, false},
    {"<p>quote \"it\"</p>", "e \"i", true, false},
    {"<p>tab\there</p>", "b\th", true, false},
    {"<p>zephyrs</p>", "zephyr", true, false},
    {"zephy", "zephyr", false, true},         // the text ends first
    {"<p>zephy</p>", "zephyr", false, false},  // cut off by markup: decoded to make sure
    {"<xmp>&amp;</xmp>", "&amp;", true, false},  // raw text keeps references as written
    // The '<' that could be the query's next character starts a tag instead.
    {",<<p><<<<", "<<<<<", true, false},
    {"a<<b>>c", "a<>c", true, false},
    {"<p>A&amp;B</p>", "&amp;", false, false},  // '&' spelled literally
};

TEST(QueryProbe, NeverRulesOutAMatchInATextOrAMap) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "text " << json::quoteString(c.text) << " query " << json::quoteString(c.query));
    const std::string lq = text::toLower(text::trimSpace(c.query));
    ASSERT_EQ(truth(c.text, lq), c.match) << "the table disagrees with the search";
    auto probe = QueryProbe::make(lq);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->mayContain(c.text, false), !c.skipped);
    for (const auto& map : mapsWith(c.text)) {
      auto nodes = decodeMapNodes(map);
      ASSERT_TRUE(nodes) << map;
      ASSERT_EQ(truth((*nodes)[1].Text, lq), c.match) << map;
      if (c.match) {
        EXPECT_TRUE(probe->mayContain(map, true)) << map;
      }
    }
    // Literally spelled, a text the probe rules out leaves the whole map out too.
    if (c.skipped) {
      EXPECT_FALSE(probe->mayContain(mapsWith(c.text)[0], true)) << mapsWith(c.text)[0];
    }
  }
}

TEST(QueryProbe, EscapesInTheMapThatMakeAMatch) {
  struct C {
    std::string raw;  // the text as it stands in the file, between the quotes
    bool match;
    bool skipped;
  } cases[] = {
      {R"(zep\u0068yr)", true, false},       // an escaped letter
      {R"(zep\u0026#104;yr)", true, false},  // an escaped '&' starting a reference
      {R"(zep&\u0023104;yr)", true, false},  // an escaped '#' inside one
      {R"(zep&#10\u0034;yr)", true, false},  // an escaped digit inside one
      {R"(zep\u003cb>hyr)", true, false},    // an escaped '<' starting markup
      {R"(zep<\/b>hyr)", true, false},       // an escaped '/' inside markup
      {R"(\u005aephyr)", true, false},       // the first letter escaped
      {R"(\ud83d\ude00 zephyr)", true, false},
      {R"(zep\"hyr)", false, false},         // cut off by an escape: decoded to make sure
      {R"(zep\u00adhyr)", false, false},
      {R"(\\u005aephyr)", false, true},      // an escaped backslash, then literal text
      {R"(\u00e9 \ud83d\ude00 zeph yr)", false, true},
      {R"(\u0026amp; zeph yr)", false, false},  // an escaped '&' is always decoded
      {R"(zeph\tyr)", false, false},
  };
  auto probe = QueryProbe::make("zephyr");
  ASSERT_TRUE(probe);
  for (const auto& c : cases) {
    const std::string map = R"({"root":{"data":{"text":")" + c.raw + R"(","uid":"n"}}})";
    auto nodes = decodeMapNodes(map);
    ASSERT_TRUE(nodes) << map;
    ASSERT_EQ(truth((*nodes)[0].Text, "zephyr"), c.match) << map;
    EXPECT_EQ(probe->mayContain(map, true), !c.skipped) << map;
  }
}

TEST(QueryProbe, OnlyForQueriesWhoseCaseFormsItKnows) {
  struct C {
    std::string lowerQuery;
    bool probed;
  } cases[] = {
      {"zephyr", true},           {"a & b", true},       {"\u6570\u5b66", true}, {"\u3072\u3089", true},
      {"\ud55c\uae00", true},     {"\u00e4pfel", false}, {"\u03b1", false},     {"\u0434\u0430", false},
      {"a\ufffdb", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(QueryProbe::make(c.lowerQuery).has_value(), c.probed) << c.lowerQuery;
}

TEST(QueryProbe, NothingElseLowersToKanaCjkOrHangul) {
  // A kana, CJK or Hangul query character is looked for as itself only.
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    const char32_t l = text::toLowerRune(r);
    if ((l >= 0x3040 && l < 0xA000) || (l >= 0xAC00 && l < 0xD7A4)) {
      ASSERT_EQ(l, r) << std::hex << static_cast<uint32_t>(r);
    }
  }
}

// The scan works in blocks (16 or 32 bytes, a shorter last one, or a last one that
// overlaps the one before): a spelling of the query, or a reference that makes one, is
// found at every offset of texts of every length, and filler alone is ruled out. Both
// the portable scan and the AVX2 one (where the processor has it) are checked.
TEST(QueryProbe, FindsTheQueryAtEveryOffset) {
  auto probe = QueryProbe::make("zephyr");
  ASSERT_TRUE(probe);
  struct Restore {
    bool was = detail::useAvx2Scan(true);
    ~Restore() { detail::useAvx2Scan(was); }
  } restore;
  for (bool avx2 : {false, true}) {
    detail::useAvx2Scan(avx2);
    SCOPED_TRACE(avx2 ? "avx2" : "portable");
    for (size_t len = 0; len <= 100; ++len) {
      const std::string filler(len, 'x');
      EXPECT_FALSE(probe->mayContain(filler, false)) << len;
      EXPECT_FALSE(probe->mayContain(filler, true)) << len;
      for (std::string_view word : {"ZEPHYR", "zephyr", "&#90;ephyr", "\\u005aephyr"}) {
        for (size_t at = 0; at <= len; ++at) {
          std::string t = filler;
          t.insert(at, word);
          if (word.starts_with('\\')) {
            ASSERT_TRUE(probe->mayContain(t, true)) << t;  // a JSON escape
          } else {
            ASSERT_TRUE(probe->mayContain(t, false)) << t;
            ASSERT_TRUE(probe->mayContain(t, true)) << t;
          }
        }
      }
      // The first letter last, with the rest cut off by the end of the text.
      if (len > 0) {
        std::string t = filler;
        t.back() = 'z';
        EXPECT_FALSE(probe->mayContain(t, false)) << t;
      }
    }
  }
}

TEST(ContainsBytes, AgreesWithFind) {
  struct C {
    std::string hay, needle;
  } cases[] = {
      {"", ""},          {"", "a"},       {"a", "a"},        {"ab", "abc"},      {"xxabc", "abc"},
      {"abcxx", "abc"},  {"abxbc", "abc"}, {"aaaaab", "aab"}, {std::string(40, 'a') + "b", "ab"},
      {std::string(15, 'x') + "needle" + std::string(20, 'x'), "needle"},  // across a 16-byte block
      {std::string(31, 'x') + "map-0.tavi", "map-0.tavi"},                 // at the very end
      {std::string(31, 'x') + "map-0.tav", "map-0.tavi"},
      {"map-10.tavi map-00.tavi", "map-0.tavi"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsBytes(c.hay, c.needle), c.hay.find(c.needle) != std::string::npos) << c.hay << " / " << c.needle;
  }
  // Random haystacks over a small alphabet, so that near misses are common.
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    std::string hay(rng() % 70, ' '), needle(1 + rng() % 5, ' ');
    for (auto& c : hay) c = "ab\\u"[rng() % 4];
    for (auto& c : needle) c = "ab\\u"[rng() % 4];
    ASSERT_EQ(containsBytes(hay, needle), hay.find(needle) != std::string::npos) << hay << " / " << needle;
  }
}

class BacklinkPrefilterTest : public IndexVaultTest {};

// Backlinks look only at maps whose bytes spell the target's name (or hold a \u escape):
// every spelling of a link that reaches the target must still be found.
TEST_F(BacklinkPrefilterTest, EveryLinkSpellingIsFound) {
  auto linkMap = [](const std::string& rawLink) {
    return R"({"root":{"data":{"text":"<p>from</p>","uid":"u","hyperlink":")" + rawLink + R"("},"children":[]}})";
  };
  write("t/target.tavi", linkMap("elsewhere.tavi"));
  write("a-plain.tavi", linkMap("t/target.tavi"));
  write("b-escaped-letter.tavi", linkMap(R"(t/targ\u0065t.tavi)"));
  write("c-escaped-slash.tavi", linkMap(R"(t\/target.tavi)"));
  write("d-backslash.tavi", linkMap(R"(t\\target.tavi)"));
  write("t/e-relative.tavi", linkMap("./target.tavi"));
  write("f-spaces.tavi", linkMap("  t/target.tavi"));
  write("g-other-case.tavi", linkMap("t/Target.tavi"));       // letter case matters
  write("h-mention.tavi", R"({"root":{"data":{"text":"t/target.tavi","uid":"u"}}})");  // text, not a link
  write("i-unrelated.tavi", linkMap("t/other.tavi"));
  auto root = open();
  auto links = BacklinksRoot(root.get(), "t/target.tavi");
  ASSERT_TRUE(links) << links.error().message();
  std::vector<std::string> from;
  for (const auto& b : *links) from.push_back(b.FromPath);
  EXPECT_EQ(from, (std::vector<std::string>{"a-plain.tavi", "b-escaped-letter.tavi", "c-escaped-slash.tavi",
                                            "d-backslash.tavi", "f-spaces.tavi", "t/e-relative.tavi"}));
}

// The same search with and without the prefilter, over maps written to trip it.
class PrefilterSearchTest : public IndexVaultTest {};

TEST_F(PrefilterSearchTest, SameHitsAsDecodingEveryMap) {
  std::vector<std::string> texts;
  for (const auto& c : kCases) texts.push_back(c.text);
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto maps = mapsWith(texts[i]);
    for (size_t k = 0; k < maps.size(); ++k) write("m" + std::to_string(i) + "/" + std::to_string(k) + ".tavi", maps[k]);
  }
  write("broken.tavi", R"({"root":{"data":{"text":"zephyr"}})");  // not JSON: skipped either way
  write("typed.tavi", R"({"root":{"data":{"text":5,"uid":"zephyr"}}})");
  auto root = open();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    auto with = detail::searchRoot(root.get(), c.query, 0, true);
    auto without = detail::searchRoot(root.get(), c.query, 0, false);
    ASSERT_TRUE(with && without);
    ASSERT_EQ(with->size(), without->size());
    for (size_t i = 0; i < with->size(); ++i) {
      EXPECT_EQ((*with)[i].Path, (*without)[i].Path);
      EXPECT_EQ((*with)[i].UID, (*without)[i].UID);
      EXPECT_EQ((*with)[i].Text, (*without)[i].Text);
    }
    if (c.match) {
      EXPECT_FALSE(with->empty());
    }
  }
}

}  // namespace
}  // namespace tavik::index
