/*
 * Pins down the built-in templates and the map documents rendered from them. Two recursive helpers
 * read a rendered document: one flattens it into indented label lines that can be compared with a
 * readable list, the other checks the fields of each node and gathers identifiers in a set owned
 * by the test. The tests go from the fixed list and its JSON records, through sample outlines and
 * the fallback for unknown ids, to a sweep over all templates in both locales, and end with
 * identifiers, layout and theme.
 */
#include "vault/templates.hpp"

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
#include "core/random.hpp"
#include "vault/showcase.hpp"

namespace tavik::vault {
namespace {

namespace fs = std::filesystem;

// One line per node, depth first: two spaces per level, then the label without its
// paragraph element.
void outline(const json::Ordered& node, int depth, std::vector<std::string>& out) {
  std::string text = node["data"]["text"];
  EXPECT_TRUE(text.starts_with("<p>") && text.ends_with("</p>")) << text;
  // "<p>" takes 3 characters and "</p>" takes 4, so the label is size - 7 long: "<p>Goal</p>" has
  // 11 characters and leaves 4.
  out.push_back(std::string(static_cast<size_t>(depth * 2), ' ') + text.substr(3, text.size() - 7));
  for (const auto& c : node["children"]) outline(c, depth + 1, out);
}

// A document that does not parse is recorded as a failure and gives an empty list, so the failed
// result is not dereferenced.
std::vector<std::string> outlineOf(const std::string& doc) {
  auto parsed = json::parseOrdered(doc);
  EXPECT_TRUE(parsed);
  std::vector<std::string> out;
  if (parsed) outline((*parsed)["root"], 0, out);
  return out;
}

// json::Ordered keeps keys in document order, so comparing this list checks the order they were
// written in and not just their presence.
std::vector<std::string> keys(const json::Ordered& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

// Every node: data keys in order, both flags true, a version-4 identifier unique in the
// document, and a children list even on a leaf.
void checkNodes(const json::Ordered& node, std::set<std::string>& uids, int& count) {
  // Static, so the pattern is compiled once and not again for each node. The 4 that opens the
  // third group is the version, and [89ab] opening the fourth is the variant.
  static const RE2 shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // The count and the set belong to the caller and are not reset here, so one pair can span
  // several documents. ASSERT_TRUE below needs a function returning void, so the count goes back
  // by reference.
  ++count;
  EXPECT_EQ(keys(node), (std::vector<std::string>{"data", "children"}));
  const auto& data = node["data"];
  EXPECT_EQ(keys(data), (std::vector<std::string>{"text", "uid", "richText", "expand"}));
  EXPECT_EQ(data["richText"], true);
  EXPECT_EQ(data["expand"], true);
  std::string uid = data["uid"];
  EXPECT_TRUE(RE2::FullMatch(uid, shape)) << uid;
  EXPECT_TRUE(uids.insert(uid).second) << "duplicate " << uid;
  ASSERT_TRUE(node["children"].is_array());
  for (const auto& c : node["children"]) checkNodes(c, uids, count);
}

TEST(Templates, EighteenInFixedOrder) {
  std::vector<std::string> ids;
  for (const auto& t : builtinTemplates()) {
    ids.push_back(t.ID);
    EXPECT_FALSE(t.Showcase);
    EXPECT_FALSE(t.Name.empty());
    EXPECT_FALSE(t.Desc.empty());
  }
  // The positions matter to other tests: the next one takes "lesson" by index 1, and the showcase
  // tests expect "swot" at index 17, with the examples after it.
  EXPECT_EQ(ids, (std::vector<std::string>{"blank", "lesson", "review", "lab", "essay", "mistakes", "unit",
                                           "reading", "debate", "timeline", "5w1h", "course", "paper",
                                           "brainstorm", "project", "meeting", "knowledge", "swot"}));
  const auto& swot = builtinTemplates().back();
  EXPECT_EQ(swot.Name, "SWOT 分析");
  EXPECT_EQ(swot.Desc, "优势、劣势、机会与威胁");
}

TEST(Templates, ListedAsRecordsWithoutTrees) {
  json::Ordered j = builtinTemplates()[1];
  // The whole string is compared, which fixes the key order and shows that neither the trees nor a
  // language are written out.
  EXPECT_EQ(json::dump(j), R"({"id":"lesson","name":"课文结构","desc":"段落大意、中心思想与好词好句","showcase":false})");
}

TEST(RenderTemplate, LessonInBothLocales) {
  const std::vector<std::string> english = {
      "Lesson title",          "  Author and background", "  Paragraph summary", "    Paragraph 1",
      "    Paragraph 2",       "    Paragraph 3",         "  Central idea",      "  Words and sentences",
      "    Words",             "    Sentences",           "  My questions",
  };
  const std::vector<std::string> chinese = {
      "课文题目", "  作者与背景", "  段落大意", "    第一段", "    第二段", "    第三段",
      "  中心思想", "  好词好句", "    词语",   "    句子",   "  我的疑问",
  };
  // The locale is matched exactly, case included: only "en-US" gives the English tree, while
  // "en-us", "en" and the empty string give the Chinese one.
  struct Case {
    const char* locale;
    const std::vector<std::string>* want;
  } cases[] = {{"en-US", &english}, {"zh-CN", &chinese}, {"", &chinese}, {"en-us", &chinese}, {"en", &chinese}};
  for (const auto& c : cases) {
    auto doc = renderTemplate("lesson", c.locale, "", "", nullptr);
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(outlineOf(*doc), *c.want) << c.locale;
  }
}

TEST(RenderTemplate, SpotChecksOfOtherTrees) {
  auto project = renderTemplate("project", "en-US", "", "", nullptr);
  ASSERT_TRUE(project);
  EXPECT_EQ(outlineOf(*project),
            (std::vector<std::string>{"Project name", "  Goal", "    Problem to solve", "  Milestones", "    Phase 1",
                                      "    Phase 2", "  Resources", "    People", "    Time", "  Risks",
                                      "    To identify"}));
  auto fiveW = renderTemplate("5w1h", "zh-CN", "", "", nullptr);
  ASSERT_TRUE(fiveW);
  EXPECT_EQ(outlineOf(*fiveW), (std::vector<std::string>{"事件", "  何事 What", "  何人 Who", "  何时 When",
                                                          "  何地 Where", "  为何 Why", "  如何 How",
                                                          "  一句话概括"}));
}

TEST(RenderTemplate, UnknownIdGivesTheBlankMap) {
  for (const char* id : {"", "nope", "BLANK"}) {
    auto zh = renderTemplate(id, "zh-CN", "", "", nullptr);
    auto en = renderTemplate(id, "en-US", "", "", nullptr);
    // An unknown id is a success here, whereas renderShowcase reports an error for one.
    ASSERT_TRUE(zh && en);
    EXPECT_EQ(outlineOf(*zh), std::vector<std::string>{"中心主题"}) << id;
    EXPECT_EQ(outlineOf(*en), std::vector<std::string>{"Central topic"}) << id;
  }
}

// Every template, both trees: the document shape, the node fields, and the two trees
// having the same shape (a slip in one tree's notation shows up here).
TEST(RenderTemplate, EveryTemplateBothTrees) {
  for (const auto& t : builtinTemplates()) {
    std::vector<std::string> shapes;
    for (const char* locale : {"zh-CN", "en-US"}) {
      auto doc = renderTemplate(t.ID, locale, "", "", nullptr);
      ASSERT_TRUE(doc) << t.ID;
      EXPECT_TRUE(doc->ends_with("}\n") && !doc->ends_with("\n\n")) << t.ID;
      EXPECT_EQ(doc->find("<"), std::string::npos) << t.ID;  // written as \u003c
      EXPECT_TRUE(ValidateMapJSON(*doc)) << t.ID;
      auto parsed = json::parseOrdered(*doc);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(keys(*parsed), (std::vector<std::string>{"version", "root", "layout", "theme"}));
      EXPECT_EQ((*parsed)["version"], 1);
      // The empty layout and theme arguments and the null config turn into these defaults, so the
      // document carries all four keys even when the caller chooses nothing.
      EXPECT_EQ((*parsed)["layout"], "logicalStructure");
      EXPECT_EQ(json::dump((*parsed)["theme"]), R"({"template":"default","config":{}})");
      // New for each render, so this sweep checks uniqueness within one document;
      // FreshIdentifiersOnEveryRender checks it across two.
      std::set<std::string> uids;
      int count = 0;
      checkNodes((*parsed)["root"], uids, count);
      std::string shape;
      // Each line adds its indent, which is twice its depth: a root with one child that holds one
      // leaf gives "0,2,4,". The label text stays out of the string, so trees in different
      // languages can be compared.
      for (const auto& line : outlineOf(*doc)) shape += std::to_string(line.find_first_not_of(' ')) + ",";
      shapes.push_back(shape);
      std::string rootText = (*parsed)["root"]["data"]["text"];
      bool ascii = true;
      // Read as unsigned char because plain char may be signed, and the bytes of Chinese text
      // would then be negative and pass as below 0x80. Only the root label is tested, since deeper
      // Chinese labels can mix in Latin words, as "何事 What" does.
      for (unsigned char ch : rootText) ascii = ascii && ch < 0x80;
      EXPECT_EQ(ascii, std::string(locale) == "en-US") << t.ID << " " << rootText;
    }
    EXPECT_EQ(shapes[0], shapes[1]) << t.ID;
  }
}

TEST(RenderTemplate, FreshIdentifiersOnEveryRender) {
  auto a = renderTemplate("review", "en-US", "", "", nullptr);
  auto b = renderTemplate("review", "en-US", "", "", nullptr);
  ASSERT_TRUE(a && b);
  std::set<std::string> uids;
  int count = 0;
  // The parsed document is a temporary that lives until the end of the statement, which covers the
  // whole recursive walk.
  checkNodes((*json::parseOrdered(*a))["root"], uids, count);
  checkNodes((*json::parseOrdered(*b))["root"], uids, count);  // no identifier repeats across the two
  // One render of this template has 11 nodes, and the count runs on over both.
  EXPECT_EQ(count, 2 * 11);
}

TEST(RenderTemplate, LayoutAndTheme) {
  const json::Value config = {{"lineColor", "#333"}, {"a", 1}};
  auto doc = renderTemplate("blank", "", "mindMap", "classic4", &config);
  ASSERT_TRUE(doc);
  auto parsed = json::parseOrdered(*doc);
  EXPECT_EQ((*parsed)["layout"], "mindMap");
  // The config keys come out sorted, "a" before "lineColor", although they were given the other
  // way round. The theme object around them keeps "template" before "config".
  EXPECT_EQ(json::dump((*parsed)["theme"]), R"({"template":"classic4","config":{"a":1,"lineColor":"#333"}})");
}

}  // namespace
}  // namespace tavik::vault
