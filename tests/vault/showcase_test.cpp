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
#include "vault/document.hpp"
#include "vault/templates.hpp"

namespace tavik::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// A stand-in for the carried templates/ folder (entries sorted by path, as generated).
const EmbeddedFile kFiles[] = {
    {"assets/0123456789abcdef.png", "PNG-A"},
    {"assets/fedcba9876543210.ogg", "OGG-B"},
    {"broken.json", R"({"id":"broken","map":)"},
    {"no-id.json", R"({"id":"","order":0,"map":{"root":{"data":{}}}})"},
    {"null-map.json", R"({"id":"null-map","order":0,"map":null})"},
    {"showcase-a.json", R"({"id":"showcase-a","name":"A","desc":"first of two","order":20,
      "map":{"version":1,"root":{"data":{"text":"<p>A</p>","uid":"fixed-a"},"children":[]}}})"},
    {"showcase-b.json", R"({"ID":"showcase-b","name":"B","desc":"d","order":20,"map":{
      "version":1,"theme":{"template":"default","config":{}},"layout":"mindMap",
      "root":{"data":{"uid":"b0","text":"<p>B & c</p>","image":"assets/0123456789abcdef.png"},"children":[
        {"data":{"uid":"b1","media":{"type":"audio","path":"assets/fedcba9876543210.ogg","name":"s"}},"children":[
          {"data":{"uid":"b2","image":"assets/0123456789abcdef.png"},"children":[]}]},
        {"data":{"uid":"b3","image":"https://example.org/x.png","media":{"type":"video","path":"https://v"}},"children":[]},
        {"data":{"uid":"b4","image":"Assets/0000000000000000.png","note":"credits"},"children":[]}]}}})"},
    {"showcase-c.json", R"({"id":"showcase-c","name":"C","desc":"","order":3,
      "map":{"root":{"data":{"image":"assets/aaaaaaaaaaaaaaaa.gif"},"children":[]}}})"},
    {"showcase-d.JSON", R"({"id":"showcase-d","order":1,"map":{"root":{"data":{}}}})"},
    {"side.json", "\x89PNG\r\n\x1a\n\x00\x00"sv},
    {"sub/showcase-e.json", R"({"id":"showcase-e","order":1,"map":{"root":{"data":{}}}})"},
    {"wrong-type.json", R"({"id":"wrong-type","order":"1","map":{"root":{"data":{}}}})"},
};
const EmbeddedTree kTree{std::span<const EmbeddedFile>(kFiles)};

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
  auto missing = renderShowcase("lesson");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "example template not found: lesson");
}

TEST(ShowcaseAssets, DistinctSortedAssetPathsOnly) {
  testing::ScopedShowcaseTree fake(kTree);
  auto assets = ShowcaseAssets("showcase-b");
  ASSERT_TRUE(assets) << assets.error().message();
  EXPECT_EQ(*assets, (std::vector<std::string>{"assets/0123456789abcdef.png", "assets/fedcba9876543210.ogg"}));
  auto none = ShowcaseAssets("showcase-a");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto unknown = ShowcaseAssets("nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "example template not found: nope");
}

TEST(ListTemplates, BuiltInsThenShowcases) {
  testing::ScopedShowcaseTree fake(kTree);
  auto all = listTemplates();
  ASSERT_EQ(all.size(), 18u + 3u);
  EXPECT_EQ(all[17].ID, "swot");
  json::Ordered tail = std::vector<Template>(all.begin() + 18, all.end());
  EXPECT_EQ(json::dump(tail), R"([{"id":"showcase-c","name":"C","desc":"","showcase":true},)"
                              R"({"id":"showcase-a","name":"A","desc":"first of two","showcase":true},)"
                              R"({"id":"showcase-b","name":"B","desc":"d","showcase":true}])");
}

class ShowcaseVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-showcase-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto r = Root::open(dir_);
    ASSERT_TRUE(r) << r.error().message();
    root_ = std::move(*r);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const std::string& rel) {
    std::ifstream in(dir_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << data;
  }

  testing::ScopedShowcaseTree fake_{kTree};
  std::string dir_;
  RootPtr root_;
};

TEST_F(ShowcaseVaultTest, CreatedTwiceSecondFailsAndAssetsAreLeftAlone) {
  ASSERT_TRUE(CreateMapRootWithDefaults(root_.get(), "示例/B.tavi", "showcase-b", "en-US", "x", "y", nullptr));
  EXPECT_EQ(read("示例/B.tavi"), *renderShowcase("showcase-b"));  // the other arguments are ignored
  EXPECT_EQ(read("assets/0123456789abcdef.png"), "PNG-A");
  EXPECT_EQ(read("assets/fedcba9876543210.ogg"), "OGG-B");

  write("assets/0123456789abcdef.png", "edited by the user");
  fs::remove(dir_ + "/assets/fedcba9876543210.ogg");
  auto again = CreateMapRootWithDefaults(root_.get(), "示例/B.tavi", "showcase-b", "", "", "", nullptr);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isExist(again.error())) << again.error().message();
  EXPECT_EQ(read("assets/0123456789abcdef.png"), "edited by the user");
}

TEST_F(ShowcaseVaultTest, ExistingAssetFileIsKept) {
  write("assets/fedcba9876543210.ogg", "mine");
  ASSERT_TRUE(ReleaseShowcaseAssets(root_.get(), "showcase-b"));
  EXPECT_EQ(read("assets/fedcba9876543210.ogg"), "mine");
  EXPECT_EQ(read("assets/0123456789abcdef.png"), "PNG-A");
}

TEST_F(ShowcaseVaultTest, NothingToCopyMakesNoAssetsFolder) {
  ASSERT_TRUE(ReleaseShowcaseAssets(root_.get(), "showcase-a"));
  EXPECT_FALSE(fs::exists(dir_ + "/assets"));
}

TEST_F(ShowcaseVaultTest, Failures) {
  auto noRoot = ReleaseShowcaseAssets(nullptr, "showcase-b");
  ASSERT_FALSE(noRoot);
  EXPECT_EQ(noRoot.error().message(), "vault root is not open");

  auto unknown = ReleaseShowcaseAssets(root_.get(), "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "example template not found: nope");

  // The map is not written when its assets cannot be.
  auto missing = CreateMapRootWithDefaults(root_.get(), "C.tavi", "showcase-c", "", "", "", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "built-in asset missing for showcase-c: assets/aaaaaaaaaaaaaaaa.gif");
  EXPECT_FALSE(fs::exists(dir_ + "/C.tavi"));

  // "assets" taken by a file: the copy fails instead of writing elsewhere.
  fs::remove_all(dir_ + "/assets");
  write("assets", "not a folder");
  EXPECT_FALSE(ReleaseShowcaseAssets(root_.get(), "showcase-b"));
}

// The example maps that ship in the executable.
int countNodes(const json::Value& node, std::set<std::string>& uids, bool& uidsOk) {
  const auto& data = node["data"];
  if (!data.contains("uid") || !data["uid"].is_string() || !uids.insert(data["uid"].get<std::string>()).second) {
    uidsOk = false;
  }
  int n = 1;
  if (node.contains("children")) {
    for (const auto& c : node["children"]) n += countNodes(c, uids, uidsOk);
  }
  return n;
}

TEST(ShippedShowcases, FourCompleteExampleMaps) {
  struct Want {
    const char* id;
    const char* name;
    int64_t order;
  } want[] = {
      {"showcase-app-design", "App 产品设计", 11},
      {"showcase-markov-chain", "马尔可夫链", 12},
      {"showcase-llm", "大语言模型原理", 13},
      {"showcase-math", "数学知识体系", 14},
  };
  const auto& list = showcases();
  ASSERT_EQ(list.size(), std::size(want)) << "example maps carried: " << list.size();
  static const RE2 assetName(R"(assets/[0-9a-f]{16}\.(png|jpg|gif|ogg))");
  for (size_t i = 0; i < list.size(); ++i) {
    const Showcase& s = list[i];
    SCOPED_TRACE(s.ID);
    EXPECT_EQ(s.ID, want[i].id);
    EXPECT_EQ(s.Name, want[i].name);
    EXPECT_EQ(s.Order, want[i].order);
    EXPECT_FALSE(s.Desc.empty());

    EXPECT_TRUE(ValidateMapJSON(s.Document));
    auto doc = json::parse(s.Document);
    ASSERT_TRUE(doc);
    std::set<std::string> uids;
    bool uidsOk = true;
    const int nodes = countNodes((*doc)["root"], uids, uidsOk);
    EXPECT_GE(nodes, 140);
    EXPECT_LE(nodes, 150);
    EXPECT_TRUE(uidsOk) << "every node needs its own identifier";

    auto assets = ShowcaseAssets(s.ID);
    ASSERT_TRUE(assets);
    EXPECT_FALSE(assets->empty());
    for (const auto& a : *assets) {
      EXPECT_TRUE(RE2::FullMatch(a, assetName)) << a;
      EXPECT_TRUE(tavik_templates().find(a).has_value()) << a << " is not carried";
    }
  }
}

}  // namespace
}  // namespace tavik::vault
