/*
 * Runs the vault search against small vaults written for each case and compares the hits with what
 * the walk should yield. A test writes its maps, opens the vault and calls SearchRoot with a query
 * and a limit; where() then reduces the hits to path and uid, so one comparison checks order and
 * identity. The limit cuts the hits in walk order, and the sort by path comes after, which several
 * cases tell apart. Tests without a vault cover containsFold, the case table it relies on and the
 * JSON form of a hit. The last test goes through app::searchVault, which is declared by hand
 * below.
 */
#include "index/search.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "index/index_fixture.hpp"

namespace tavik::app {
// Defined in app/app_search.cpp.
Result<std::vector<index::Hit>> searchVault(App& app, const std::string& query);
}  // namespace tavik::app

namespace tavik::index {
namespace {

using namespace testing_support;

// Joins path and uid with "#" in the order of the hits, so a wrong order, a missing hit or an
// extra one fails the same comparison.
std::vector<std::string> where(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.Path + "#" + h.UID);
  return out;
}

class SearchTest : public IndexVaultTest {};

TEST_F(SearchTest, FindsPlainTextOfRichNodesCaseInsensitively) {
  // Two of the five nodes match. The tags of u1 drop out and leave "plan B", and the entities of
  // u4 are decoded. In u2 and u3 the word stands only inside script and style elements, whose
  // content is not part of the plain text.
  writeMap("m.tavi", N{"Root",
                       "r",
                       {
                           N{"<p><b>plan</b> B</p>", " u1 ", {}},
                           N{"<p>x<script>plan</script></p>", "u2", {}},
                           N{"<style>.plan{}</style>no", "u3", {}},
                           N{"Plan&nbsp;C&amp;D", "u4", {}},
                           N{"unrelated", "u5", {}},
                       }});
  auto root = open();
  // The blanks around the query must be dropped before matching: "plan B" has none in front of
  // "plan". The limit 0 means no limit.
  auto hits = SearchRoot(root.get(), "  Plan ", 0);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].Path, "m.tavi");
  EXPECT_EQ((*hits)[0].UID, " u1 ");     // as stored, not trimmed
  EXPECT_EQ((*hits)[0].Text, "plan B");  // stored letter case
  EXPECT_EQ((*hits)[0].Match, "keyword");
  EXPECT_EQ((*hits)[1].Text, "Plan C&D");

  // The query is matched against the plain text, not the markup.
  auto markup = SearchRoot(root.get(), "<b>", 0);
  ASSERT_TRUE(markup);
  EXPECT_TRUE(markup->empty());
  auto entity = SearchRoot(root.get(), "c&d", 0);
  ASSERT_TRUE(entity);
  EXPECT_EQ(where(*entity), (std::vector<std::string>{"m.tavi#u4"}));
}

TEST_F(SearchTest, UnicodeLowerCase) {
  // The first letter is U+0130. It lowers to a single "i" without a combining dot, otherwise
  // "istanbul" would not be found.
  writeMap("m.tavi", N{"İSTANBUL and ÄPFEL", "a", {N{"3 \u212A", "kelvin", {}}}});
  auto root = open();
  // "äpfel" and "ÄPFEL" must both match, so the query is lowered as well as the text.
  for (const char* q : {"istanbul", "äpfel", "ÄPFEL"}) {
    auto hits = SearchRoot(root.get(), q, 0);
    ASSERT_TRUE(hits);
    EXPECT_EQ(where(*hits), (std::vector<std::string>{"m.tavi#a"})) << q;
  }
  auto kelvin = SearchRoot(root.get(), "3 K", 0);  // the Kelvin sign lowers to "k"
  ASSERT_TRUE(kelvin);
  EXPECT_EQ(where(*kelvin), (std::vector<std::string>{"m.tavi#kelvin"}));
}

TEST_F(SearchTest, BlankQueryReadsNothing) {
  // With no handle at all, only a query that needs no walk can succeed.
  for (const char* q : {"", "   ", "\t\u3000\n"}) {
    // U+3000, the ideographic space, counts as blank just like tab and newline, so the third query
    // is empty too.
    auto hits = SearchRoot(nullptr, q, 0);
    ASSERT_TRUE(hits) << q;
    EXPECT_TRUE(hits->empty());
  }
  // A query with text needs the walk, so here the absent handle comes back as an error.
  auto walked = SearchRoot(nullptr, "x", 0);
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().message(), "vault root is not open");
}

TEST_F(SearchTest, LimitKeepsWalkOrderThenSortsByPath) {
  // Walk order and path order differ for these two. The walk compares the names "a" and "a.tavi"
  // and enters the folder first; as whole paths "a.tavi" comes before "a/b.tavi", since "." (0x2E)
  // is less than "/" (0x2F).
  writeMap("a.tavi", N{"match top", "t", {}});
  writeMap("a/b.tavi", N{"match nested", "n", {}});
  auto root = open();

  auto one = SearchRoot(root.get(), "match", 1);  // the folder a is walked before a.tavi
  ASSERT_TRUE(one);
  EXPECT_EQ(where(*one), (std::vector<std::string>{"a/b.tavi#n"}));

  // Zero and a negative limit both return everything, now in path order.
  for (int unlimited : {0, -1}) {
    auto all = SearchRoot(root.get(), "match", unlimited);
    ASSERT_TRUE(all);
    EXPECT_EQ(where(*all), (std::vector<std::string>{"a.tavi#t", "a/b.tavi#n"})) << unlimited;
  }
}

TEST_F(SearchTest, HitsOfOneMapStayInPreOrderAndLimitCountsAcrossMaps) {
  // Hit 3 is a child of hit 2, and hit 4 is a sibling of hit 2, so pre-order gives 1, 2, 3, 4.
  // Writing z before y shows that the order of creation plays no part.
  writeMap("z.tavi", N{"hit 1", "1", {N{"hit 2", "2", {N{"hit 3", "3", {}}}}, N{"hit 4", "4", {}}}});
  writeMap("y.tavi", N{"hit y", "y", {}});
  auto root = open();
  auto all = SearchRoot(root.get(), "hit", 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(where(*all), (std::vector<std::string>{"y.tavi#y", "z.tavi#1", "z.tavi#2", "z.tavi#3", "z.tavi#4"}));
  auto three = SearchRoot(root.get(), "hit", 3);  // y.tavi first in walk order, then two of z
  ASSERT_TRUE(three);
  EXPECT_EQ(where(*three), (std::vector<std::string>{"y.tavi#y", "z.tavi#1", "z.tavi#2"}));
}

TEST_F(SearchTest, SkipsHiddenUndecodableAndEmptyTexts) {
  // The extension is recognised in upper case as well.
  writeMap("Upper.TAVI", N{"needle upper", "u", {}});
  // Folders whose name starts with a dot are not entered. They leave no log line either: the two
  // lines expected below belong to broken.tavi and typed.tavi.
  writeMap(".tavik/history/m.tavi", N{"needle history", "h", {}});
  writeMap(".other/m.tavi", N{"needle hidden", "o", {}});
  write("broken.tavi", "{\"root\": {\"data\": {\"text\": \"needle\"");
  // The root is fine and would match, but the child's numeric text makes the whole map
  // undecodable, so its good part gives no hit either.
  write("typed.tavi", R"({"root":{"data":{"text":"needle","uid":"t"},"children":[{"data":{"text":5}}]}})");
  // The root's markup holds no text and gives no hit, yet its child is still searched.
  writeMap("empty.tavi", N{"<p><br></p>", "e", {N{"needle ok", "k", {}}}});
  // Numbers beyond 64 bits are still JSON: the map is searched like any other.
  write("huge.tavi",
        R"({"root":{"data":{"text":"needle huge","uid":"h","imageSize":{"width":1e400,"height":12345678901234567890123}}}})");
  auto root = open();
  auto hits = SearchRoot(root.get(), "needle", 0);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(where(*hits), (std::vector<std::string>{"Upper.TAVI#u", "empty.tavi#k", "huge.tavi#h"}));
  // Each map that does not decode is named once in the log.
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("index: skipping broken.tavi: invalid JSON"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("index: skipping typed.tavi: json: cannot decode"), std::string::npos) << lines[1];
}

TEST_F(SearchTest, BrokenLinkOrRefusedNameDoesNotFailTheSearch) {
  writeMap("good.tavi", N{"needle", "g", {}});
  link("dangling.tavi", "gone.tavi");
  // The target outside the vault gets a matching map below, so an extra hit would show that the
  // link had been followed.
  link("out.tavi", top_ / "outside" / "m.tavi");
  writeMap("outside-target.tavi", N{"x", "x", {}});
  std::filesystem::copy_file(vault_ / "good.tavi", top_ / "outside" / "m.tavi");
  writeMap("x:y.tavi", N{"needle", "colon", {}});
  auto root = open();
  auto hits = SearchRoot(root.get(), "needle", 0);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(where(*hits), (std::vector<std::string>{"good.tavi#g"}));
  // One line each for dangling.tavi, out.tavi and x:y.tavi.
  EXPECT_EQ(logLines().size(), 3u);
}

TEST_F(SearchTest, FailedWalkGivesItsErrorAndNoHits) {
  writeMap("a.tavi", N{"needle", "a", {}});
  // A folder below PATH_MAX depth cannot be opened by path: the walk fails after a.tavi.
  int fd = ::open(vault_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // 25 nested names of 200 bytes, each with a slash, come to 5025 bytes, more than the 4096 of
  // PATH_MAX on Linux, while a single name stays within the usual 255. "z" sorts after a.tavi, so
  // the map is read first.
  const std::string name(200, 'z');
  for (int i = 0; i < 25; ++i) {
    // Each level is made relative to the descriptor of the one above, because the full path would
    // become too long to pass to mkdir.
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  auto root = open();
  auto hits = SearchRoot(root.get(), "needle", 0);
  // a.tavi did match, but hits found before the failure are not returned: the error takes their
  // place.
  EXPECT_FALSE(hits);
  // rm gets the first level, whose path is still short, and descends from there.
  std::string cmd = "rm -rf " + (vault_ / name).string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(SearchTest, ManyMapsGiveTheSequentialWalksResult) {
  // Enough maps for several threads; every map holds two hits.
  std::vector<std::string> expected;
  for (int i = 0; i < 120; ++i) {
    char name[32];
    // Spreads the maps over seven folders: map 9 becomes f2/m009.tavi. The three-digit number
    // makes byte order agree with numeric order.
    std::snprintf(name, sizeof name, "f%d/m%03d.tavi", i % 7, i);
    writeMap(name, N{"hit a", "a", {N{"miss", "m", {}}, N{"HIT b", "b", {}}}});
  }
  // Walk order: folder by folder, maps in byte order inside each.
  for (int f = 0; f < 7; ++f) {
    // Folder f holds the maps f, f + 7, f + 14 and so on, the inverse of i % 7 above.
    for (int i = f; i < 120; i += 7) {
      char name[32];
      std::snprintf(name, sizeof name, "f%d/m%03d.tavi", f, i);
      expected.push_back(std::string(name) + "#a");
      expected.push_back(std::string(name) + "#b");
    }
  }
  auto root = open();
  // There are 240 hits in all. The limits 1, 3, 57 and 239 are odd and cut a map between its two
  // hits, 240 is met exactly and 1000 is never reached.
  for (int limit : {0, 1, 2, 3, 57, 239, 240, 1000}) {
    auto hits = SearchRoot(root.get(), "hit", limit);
    ASSERT_TRUE(hits) << hits.error().message();
    std::vector<std::string> want(
        expected.begin(), expected.begin() + (limit > 0 ? std::min<size_t>(limit, expected.size()) : expected.size()));
    // The cut comes before the sort. Comparing only the part before "#" with a stable sort keeps
    // the hits of one map in pre-order.
    std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return a.substr(0, a.find('#')) < b.substr(0, b.find('#'));
    });
    EXPECT_EQ(where(*hits), want) << "limit " << limit;
  }
}

TEST_F(SearchTest, LimitReachedBeforeAFailingFolderIsASuccess) {
  // Two matches in one map meet the limit of 2 before the walk gets to the folder z...
  writeMap("a.tavi", N{"needle 1", "1", {N{"needle 2", "2", {}}}});
  int fd = ::open(vault_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string name(200, 'z');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  auto root = open();
  auto limited = SearchRoot(root.get(), "needle", 2);  // the walk stops before the deep folder
  ASSERT_TRUE(limited) << limited.error().message();
  EXPECT_EQ(where(*limited), (std::vector<std::string>{"a.tavi#1", "a.tavi#2"}));
  // With a limit of 3 the two hits are not enough, so the walk goes on into the deep folder and
  // its error replaces them.
  auto all = SearchRoot(root.get(), "needle", 3);
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().hasErrno(ENAMETOOLONG)) << all.error().message();
  std::string cmd = "rm -rf " + (vault_ / name).string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST(ContainsFold, MatchesTheLowerCasedText) {
  struct C {
    std::string text, query;
    bool want;
  };
  // The literals with \xff are split because a hex escape takes in all hex digits that follow, so
  // "\xffb" would be read as one escape. The last rows fix the edges: an empty query is contained
  // in a text, and a query longer than the text is not.
  for (const auto& c : std::vector<C>{
           {"Zephyr wind", "zephyr", true},
           {"ZEPHYR", "zephyr", true},
           {"zephy r", "zephyr", false},
           {"\u0130stanbul", "istanbul", true},  // U+0130 lowers to "i"
           {"3 \u212A", "3 k", true},            // the Kelvin sign lowers to "k"
           {"\u212Aelvin", "kelvin", true},
           {"\u00c4pfel", "\u00e4pfel", true},
           {"apfel", "\u00e4pfel", false},
           {"\u6570\u5b66 Math", "\u5b66 math", true},
           {"\u6570\u5b66", "\u5b66\u6570", false},
           {"a\xff"
            "b",
            "a\ufffdb", true},  // an invalid byte reads as U+FFFD
           {"a\xff"
            "b",
            "ab", false},
           {"", "x", false},
           {"abc", "", true},
           {"ab", "abc", false},
       }) {
    EXPECT_EQ(containsFold(c.text, c.query), c.want) << c.text << " / " << c.query;
  }
}

TEST(ContainsFold, ShortcutsAgreeWithTheCaseTable) {
  // The search compares ASCII queries byte by byte unless the text holds one of the two
  // characters beyond ASCII that lower to ASCII, and copies kana, CJK and Hangul
  // unchanged: both rest on these facts of the case table.
  for (char32_t r = 0x80; r <= 0x10FFFF; ++r) {
    // Surrogates are not characters of their own, so they are left out.
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    char32_t l = text::toLowerRune(r);
    if (r == 0x130 || r == 0x212A) continue;
    // If another character lowered into ASCII, a byte comparison with an ASCII query would miss it
    // without notice.
    ASSERT_GE(l, 0x80u) << std::hex << static_cast<uint32_t>(r);
    if ((r >= 0x3040 && r < 0xA000) || (r >= 0xAC00 && r < 0xD7A4)) {
      ASSERT_EQ(l, r) << std::hex << static_cast<uint32_t>(r);
    }
  }
  EXPECT_EQ(text::toLowerRune(0x130), U'i');
  EXPECT_EQ(text::toLowerRune(0x212A), U'k');
}

TEST(HitJSON, FieldsInDeclarationOrderWithHtmlEscapes) {
  Hit h{"a/b.tavi", " u ", "x < y & z", "keyword"};
  // The dumped string is compared, not a parsed value, since parsing would hide both the key order
  // and the escapes.
  EXPECT_EQ(json::dump(json::Ordered(h)), R"({"path":"a/b.tavi","uid":" u ","text":"x \u003c y \u0026 z","match":"keyword"})");
}

// --- The binding ---

TEST_F(SearchTest, SearchVaultSearchesTheOpenVaultWithLimit200) {
  app::App app;
  auto none = app::searchVault(app, "x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no vault is open");

  N root{"root", "r", {}};
  // Each child matches and carries its position as uid; the root's text does not match. The 200
  // hits kept must therefore be the uids 0 to 199.
  for (int i = 0; i < 250; ++i) root.children.push_back(N{"needle " + std::to_string(i), std::to_string(i), {}});
  writeMap("big.tavi", root);
  ASSERT_TRUE(app.OpenVault(vault_.string()));
  auto hits = app::searchVault(app, "NEEDLE");
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 200u);
  EXPECT_EQ(hits->front().UID, "0");
  EXPECT_EQ(hits->back().UID, "199");
  app.shutdown(app.rootCtx());
}

}  // namespace
}  // namespace tavik::index
