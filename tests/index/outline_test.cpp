/*
 * Feeds literal map JSON to ExtractOutline and compares the flat node list, or the error message,
 * with literal expectations. Successful results pass through rows, which packs a node into one
 * string so that a mismatch prints readably. The failure tests separate content answered with one
 * fixed message from content whose own decoding error is passed on. The last test pins the JSON
 * spelling of a single node.
 */
#include "index/outline.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"

namespace tavik::index {
namespace {

// The "|root" suffix appears only when the flag is set, and an empty parent leaves two bars side
// by side: the first row below is "r|Top||0|root".
std::vector<std::string> rows(const std::vector<OutlineNode>& out) {
  std::vector<std::string> r;
  for (const auto& n : out) {
    r.push_back(n.UID + "|" + n.Text + "|" + n.Parent + "|" + std::to_string(n.Depth) + (n.Root ? "|root" : ""));
  }
  return r;
}

// The node without a UID gets no row, so its child b1 hangs under r, yet b1 keeps depth 2. b2 has
// a UID of two spaces, which trims to nothing, and is left out too.
TEST(ExtractOutline, PreOrderWithNearestListedParent) {
  auto out = ExtractOutline(R"({"root":{"data":{"text":"<p>Top</p>","uid":" r "},"children":[
      {"data":{"text":"a","uid":"a"},"children":[{"data":{"text":"a1","uid":"a1"}}]},
      {"data":{"text":"no uid"},"children":[{"data":{"text":"b1","uid":"b1"},"children":[{"data":{"text":"b2","uid":"  "}}]}]},
      {"data":{"text":"c","uid":"c"}}]}})");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(rows(*out), (std::vector<std::string>{
                            "r|Top||0|root",
                            "a|a|r|1",
                            "a1|a1|a|2",
                            "b1|b1|r|2",  // the uid-less node still counts as a level
                            "c|c|r|1",
                        }));
}

// An unlisted root leaves its children with an empty parent, still at depth 1, and no row takes
// over the root mark.
TEST(ExtractOutline, RootWithoutUID) {
  auto out = ExtractOutline(R"({"root":{"data":{"text":"top"},"children":[
      {"data":{"text":"a","uid":"a"}},{"data":{"text":"b","uid":"b"}}]}})");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(rows(*out), (std::vector<std::string>{"a|a||1", "b|b||1"}));
}

TEST(ExtractOutline, DuplicateUIDFailsWithTheTrimmedUID) {
  auto out = ExtractOutline(R"({"root":{"data":{"text":"top","uid":"x"},"children":[
      {"data":{"text":"a","uid":"dup"}},{"data":{"text":"b","uid":" dup\t"}}]}})");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "map contains duplicate node UID: dup");
}

// Missing or null root data decides before a child is judged: the last input has a wrongly typed
// child text, but still gets the fixed message.
TEST(ExtractOutline, ContentWithoutUsableRootData) {
  for (const char* content :
       {R"({"root":null})", R"({"root":{"children":[]}})", R"({"root":{"data":null}})", R"({"version":1})", "null",
        "[]", R"({"root":"x"})", "not json", "", R"({"root":{"data":{"text":"a"}}} trailing)",
        R"({"root":{"children":[{"data":{"text":5}}]}})"}) {
    auto out = ExtractOutline(content);
    ASSERT_FALSE(out) << content;
    EXPECT_EQ(out.error().message(), "content is not valid map JSON") << content;
  }
}

TEST(ExtractOutline, WronglyTypedKeyGivesItsDecodingError) {
  for (const char* content : {R"({"root":{"data":{"text":5,"uid":"r"}}})", R"({"root":{"data":7}})",
                              R"({"root":{"data":{"text":"r"},"children":[{"data":{"uid":[]}}]}})"}) {
    auto out = ExtractOutline(content);
    ASSERT_FALSE(out) << content;
    EXPECT_NE(out.error().message(), "content is not valid map JSON") << content;
    EXPECT_NE(out.error().message().find("json: cannot decode"), std::string::npos) << out.error().message();
  }
}

TEST(OutlineJSON, FieldsInDeclarationOrder) {
  OutlineNode n{"u", "a<b", "p", 2, false};
  EXPECT_EQ(json::dump(json::Ordered(n)), R"({"uid":"u","text":"a\u003cb","parent":"p","depth":2,"root":false})");
}

}  // namespace
}  // namespace tavik::index
