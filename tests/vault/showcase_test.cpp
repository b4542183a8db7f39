/*
 * Checks the example maps at two levels. A small fake tree pins down loading, sort order,
 * rendering, asset collection and the listing for each locale, and the maps carried in the
 * executable are then checked for content. loadShowcases is handed the fake tree directly, while
 * the functions that look an example up by id take no tree, so their tests first install the fake
 * one with a scoped object. The last test installs nothing and therefore reads the real set,
 * walking each map recursively to count nodes and collect identifiers.
 */
#include "vault/showcase.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/showcase_tree.hpp"
#include "vault/document.hpp"
#include "vault/templates.hpp"

namespace tavik::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

const EmbeddedTree& kTree = testsupport::fakeShowcaseTree();

// Keeps the list order, so one comparison shows both which files were kept and how they were
// sorted.
std::vector<std::string> ids(const std::vector<Showcase>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.ID);
  return out;
}

TEST(LoadShowcases, KeepsGoodFilesAtTheTopSortedByOrder) {
  // Equal orders keep the listing order (a before b).
  EXPECT_EQ(ids(loadShowcases(kTree)), (std::vector<std::string>{"showcase-c", "showcase-a", "showcase-b"}));
}

TEST(RenderShowcase, SortedKeysIdentifiersKept) {
  testing::ScopedShowcaseTree fake(kTree);
  auto doc = renderShowcase("showcase-a");
  ASSERT_TRUE(doc) << doc.error().message();
  // The comparison is byte for byte: keys in alphabetical order, two-space indents, angle brackets
  // escaped, and a newline after the last brace. The uid "fixed-a" must come through as stored;
  // rendering an example issues no new identifiers, unlike rendering a built-in template.
  EXPECT_EQ(*doc, R"({
  "root": {
    "children": [],
    "data": {
      "text": "\u003cp\u003eA\u003c/p\u003e",
      "uid": "fixed-a"
    }
  },
  "version": 1
}
)");
  // "lesson" is the id of a built-in template, so this also shows that the example lookup does not
  // fall back on the built-in ones.
  auto missing = renderShowcase("lesson");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "example template not found: lesson");
}

TEST(ShowcaseAssets, DistinctSortedAssetPathsOnly) {
  testing::ScopedShowcaseTree fake(kTree);
  auto assets = ShowcaseAssets("showcase-b");
  ASSERT_TRUE(assets) << assets.error().message();
  EXPECT_EQ(*assets, (std::vector<std::string>{"assets/0123456789abcdef.png", "assets/fedcba9876543210.ogg"}));
  // An example that uses no assets is a success with an empty list; only an unknown id is an
  // error.
  auto none = ShowcaseAssets("showcase-a");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto unknown = ShowcaseAssets("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "example template not found: nope");
}

TEST(ListTemplates, BuiltInsThenTheExamplesOfThePagesLanguage) {
  testing::ScopedShowcaseTree fake(kTree);
  struct Case {
    const char* locale;
    const char* tail;
  } cases[] = {
      {"en-US", R"([{"id":"showcase-c","name":"C","desc":"","showcase":true,"lang":"en-US"}])"},
      {"zh-CN", R"([{"id":"showcase-a","name":"A","desc":"first of two","showcase":true,"lang":"zh-CN"},)"
                R"({"id":"showcase-b","name":"B","desc":"d","showcase":true,"lang":"zh-CN"}])"},
      // Any other locale (and none) reads the Chinese set, as the template trees do.
      {"", R"([{"id":"showcase-a","name":"A","desc":"first of two","showcase":true,"lang":"zh-CN"},)"
           R"({"id":"showcase-b","name":"B","desc":"d","showcase":true,"lang":"zh-CN"}])"},
      {"en-GB", R"([{"id":"showcase-a","name":"A","desc":"first of two","showcase":true,"lang":"zh-CN"},)"
                R"({"id":"showcase-b","name":"B","desc":"d","showcase":true,"lang":"zh-CN"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    auto all = listTemplates(c.locale);
    // Must stop the test when it fails: index 17 and begin() + 18 below are valid only with at
    // least 18 entries.
    ASSERT_GE(all.size(), 18u);
    EXPECT_EQ(all[17].ID, "swot");
    // The conversion to JSON writes "lang" for an example, a key that the record of a built-in
    // template does not have.
    json::Ordered tail = std::vector<Template>(all.begin() + 18, all.end());
    EXPECT_EQ(json::dump(tail), c.tail);
  }
}

// The example maps that ship in the executable.
int countNodes(const json::Value& node, std::set<std::string>& uids, bool& uidsOk) {
  const auto& data = node["data"];
  // A missing, non-string or repeated uid clears the flag; insert().second is false for a value
  // already in the set. The type is tested before get(), which would throw on a non-string.
  // Nothing here sets the flag back to true, so the caller must start with it true.
  if (!data.contains("uid") || !data["uid"].is_string() || !uids.insert(data["uid"].get<std::string>()).second) {
    uidsOk = false;
  }
  // The node counts itself, then adds its subtrees: a root with two leaves gives 3. A leaf may
  // leave out "children".
  int n = 1;
  if (node.contains("children")) {
    for (const auto& c : node["children"]) n += countNodes(c, uids, uidsOk);
  }
  return n;
}

TEST(ShippedShowcases, CompleteExampleMapsInBothLanguages) {
  // The Chinese maps are the larger originals; the English ones are their own,
  // shorter maps on the same subjects, reusing the same pictures and sounds.
  struct Want {
    const char* id;
    const char* name;
    int64_t order;
    const char* lang;
    int minNodes, maxNodes;
  } want[] = {
      {"showcase-app-design", "App 产品设计", 11, "zh-CN", 140, 150},
      {"showcase-markov-chain", "马尔可夫链", 12, "zh-CN", 140, 150},
      {"showcase-llm", "大语言模型原理", 13, "zh-CN", 140, 150},
      {"showcase-math", "数学知识体系", 14, "zh-CN", 140, 150},
      {"showcase-en-app-design", "Designing a Mobile App", 21, "en-US", 80, 150},
      {"showcase-en-markov-chain", "Markov Chains", 22, "en-US", 80, 150},
      {"showcase-en-llm", "How Large Language Models Work", 23, "en-US", 80, 150},
      {"showcase-en-math", "A Map of School Mathematics", 24, "en-US", 80, 150},
  };
  const auto& list = showcases();
  // The loop indexes want by the position in list, so a longer list would read past the end of the
  // table. Matching by position also fixes the order of the examples.
  ASSERT_EQ(list.size(), std::size(want)) << "example maps carried: " << list.size();
  static const RE2 assetName(R"(assets/[0-9a-f]{16}\.(png|jpg|gif|ogg))");
  for (size_t i = 0; i < list.size(); ++i) {
    const Showcase& s = list[i];
    SCOPED_TRACE(s.ID);
    EXPECT_EQ(s.ID, want[i].id);
    EXPECT_EQ(s.Name, want[i].name);
    EXPECT_EQ(s.Order, want[i].order);
    EXPECT_EQ(s.Lang, want[i].lang);
    EXPECT_FALSE(s.Desc.empty());

    EXPECT_TRUE(ValidateMapJSON(s.Document));
    auto doc = json::parse(s.Document);
    ASSERT_TRUE(doc);
    // A fresh set for each map: identifiers must be unique within a map, not across maps.
    std::set<std::string> uids;
    bool uidsOk = true;
    const int nodes = countNodes((*doc)["root"], uids, uidsOk);
    EXPECT_GE(nodes, want[i].minNodes);
    EXPECT_LE(nodes, want[i].maxNodes);
    EXPECT_TRUE(uidsOk) << "every node needs its own identifier";

    auto assets = ShowcaseAssets(s.ID);
    ASSERT_TRUE(assets);
    EXPECT_FALSE(assets->empty());
    for (const auto& a : *assets) {
      // FullMatch anchors both ends, so a longer path that merely contains a valid asset name is
      // refused.
      EXPECT_TRUE(RE2::FullMatch(a, assetName)) << a;
      EXPECT_TRUE(tavik_templates().find(a).has_value()) << a << " is not carried";
    }
  }
}

}  // namespace
}  // namespace tavik::vault
