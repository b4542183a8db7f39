/*
 * Exercises the code that checks, builds and writes map documents. The serialisation tests run the
 * whole path: node() makes a template tree, cloneWithUID copies it to JSON with fresh identifiers,
 * buildDocument adds layout and theme, and serializeDocument turns the result into text.
 * Identifiers are random, so the exact text comparison goes through maskUIDs first. Tests that
 * need identifier creation to fail replace the shared random source with a FailingRandom, which
 * must stay in scope while the code under test runs.
 */
#include "vault/document.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/random.hpp"

namespace tavik::vault {
namespace {

using namespace std::string_view_literals;

// Restores the real random source however a test ends.
struct FailingRandom {
  explicit FailingRandom(int goodCalls = 0) {
    // The counter lives in the mutable lambda and is tested before it drops. With goodCalls = 2
    // the calls see 2, 1 and 0, so the third fails, and so do later ones.
    random::setSourceForTesting([left = goodCalls](uint8_t* p, size_t n) mutable {
      if (left-- <= 0) return false;
      // left has already been decremented here, so successive calls give different bytes: for
      // goodCalls = 2 the first buffer starts 1, 8, 15 and the second 0, 7, 14.
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(i * 7 + left);
      return true;
    });
  }
  ~FailingRandom() { random::setSourceForTesting({}); }
};

// The messages follow the order of the checks: the text as a whole, then root, then root.data.
// Each row expects the first check that fails, so `{}` reports the root and not its data.
TEST(ValidateMapJSON, Table) {
  constexpr const char* kOk = "";
  constexpr const char* kContent = "map content must be a JSON object";
  constexpr const char* kRoot = "map is missing object root";
  constexpr const char* kData = "map is missing object root.data";
  struct Case {
    std::string_view doc;
    const char* want;
  } cases[] = {
      {R"({"root":{"data":{}}})", kOk},
      {" \n{\"version\":1,\"root\":{\"data\":{\"text\":\"x\"},\"children\":[]}}\t", kOk},
      {R"({"root":{"data":{"a":{"data":1}}},"layout":7})", kOk},
      // Invalid UTF-8 inside strings reads as U+FFFD and is no reason to refuse a map.
      {"{\"root\":{\"data\":{\"text\":\"\xff\xfe\"}}}"sv, kOk},
      // Not an object, or not JSON at all.
      {"[]", kContent},
      {"null", kContent},
      {R"("root")", kContent},
      {"1", kContent},
      {"", kContent},
      {"{", kContent},
      {R"({"root":{"data":{}}} {})", kContent},
      {R"({"root":{"data":{}},})", kContent},
      // The root.
      {"{}", kRoot},
      {R"({"root":"x"})", kRoot},
      {R"({"root":1})", kRoot},
      {R"({"root":null})", kRoot},
      {R"({"root":[{"data":{}}]})", kRoot},
      {R"({"Root":{"data":{}}})", kRoot},            // keys match exactly
      {R"({"x":{"root":{"data":{}}}})", kRoot},      // only at the top
      // The root's data.
      {R"({"root":{}})", kData},
      {"{\"root\":{ \n\t }}", kData},
      {R"({"root":{"data":null}})", kData},
      {R"({"root":{"data":[]}})", kData},
      {R"({"root":{"data":"{}"}})", kData},
      {R"({"root":{"children":[{"data":{}}]}})", kData},       // a child's data is not the root's
      {R"({"x":{"data":{}},"root":{"y":{"data":{}}}})", kData},  // nor is anything else's
      // The last duplicate key wins.
      {R"({"root":{"data":{}},"root":{}})", kData},
      {R"({"root":{},"root":{"data":{}}})", kOk},
      {R"({"root":{"data":1,"data":{}}})", kOk},
      {R"({"root":{"data":{},"data":1}})", kData},
  };
  for (const auto& c : cases) {
    auto r = ValidateMapJSON(c.doc);
    // The streamed document identifies the failing row, because all rows share this assertion.
    EXPECT_EQ(r ? "" : r.error().message(), c.want) << c.doc;
  }
}

TEST(ValidateMapJSON, DeepNestingIsNoProblem) {
  // The children value opens and closes 100000 arrays, so a check that used one stack frame per
  // level could run out of stack.
  std::string doc = R"({"root":{"data":{},"children":)";
  for (int i = 0; i < 100000; ++i) doc += '[';
  for (int i = 0; i < 100000; ++i) doc += ']';
  doc += "}}";
  EXPECT_TRUE(ValidateMapJSON(doc));
}

TEST(JsonObject, TextualTest) {
  EXPECT_TRUE(jsonObject("{}"));
  EXPECT_TRUE(jsonObject(" {\n} "));
  EXPECT_TRUE(jsonObject("\u00a0{\"a\":1}\u3000"));  // Unicode white space is trimmed
  EXPECT_TRUE(jsonObject("{ broken }"));             // only the shape is looked at
  EXPECT_FALSE(jsonObject("{"));
  EXPECT_FALSE(jsonObject(" { "));
  EXPECT_FALSE(jsonObject("[]"));
  EXPECT_FALSE(jsonObject("null"));
  EXPECT_FALSE(jsonObject(""));
  EXPECT_FALSE(jsonObject("\"{}\""));
}

TEST(NewUID, VersionFourAndDistinct) {
  // The literal 4 is the version digit, and [89ab] is the variant digit, whose two top bits are
  // 10. FullMatch anchors both ends, so extra characters fail too.
  const RE2 shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto a = newUID();
  auto b = newUID();
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(RE2::FullMatch(*a, shape)) << *a;
  EXPECT_TRUE(RE2::FullMatch(*b, shape)) << *b;
  EXPECT_NE(*a, *b);
}

TEST(NewUID, FailingRandomSourceFailsInsteadOfGivingAnEmptyIdentifier) {
  // With no good calls granted, the very first request for random bytes fails.
  FailingRandom broken;
  auto id = newUID();
  ASSERT_FALSE(id);
  EXPECT_NE(id.error().message().find("random source failed"), std::string::npos) << id.error().message();
}

TemplateNode node(std::string text, std::vector<TemplateNode> children = {}) {
  TemplateNode n;
  // RichText and Expand keep their defaults, which the serialisation test below sees written as
  // true.
  n.Text = std::move(text);
  n.Children = std::move(children);
  return n;
}

// Replaces every uid value with "U", so whole documents can be compared.
std::string maskUIDs(std::string doc) {
  // Only a well-formed lower-case version 4 identifier is masked. A malformed one stays in the
  // text and makes the comparison fail.
  RE2::GlobalReplace(&doc, R"("uid": "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")",
                     R"("uid": "U")");
  return doc;
}

TEST(Serialisation, KeyOrderIndentationEscapesAndFinalLineFeed) {
  auto root = cloneWithUID(node("<p>A & B</p>", {node("<p>leaf</p>")}));
  ASSERT_TRUE(root) << root.error().message();
  // The keys are deliberately out of alphabetical order. The expected text has them sorted at both
  // levels of config, while the rest of the document keeps its own fixed order.
  json::Value config = {{"lineWidth", 2}, {"backgroundColor", "<red>"}, {"nested", {{"z", true}, {"a", nullptr}}}};
  const std::string doc = serializeDocument(buildDocument(std::move(*root), "mindMap", "dark", &config));
  // The raw string ends with a line break after the last brace, which is how the final line feed
  // gets checked.
  EXPECT_EQ(maskUIDs(doc), R"({
  "version": 1,
  "root": {
    "data": {
      "text": "\u003cp\u003eA \u0026 B\u003c/p\u003e",
      "uid": "U",
      "richText": true,
      "expand": true
    },
    "children": [
      {
        "data": {
          "text": "\u003cp\u003eleaf\u003c/p\u003e",
          "uid": "U",
          "richText": true,
          "expand": true
        },
        "children": []
      }
    ]
  },
  "layout": "mindMap",
  "theme": {
    "template": "dark",
    "config": {
      "backgroundColor": "\u003cred\u003e",
      "lineWidth": 2,
      "nested": {
        "a": null,
        "z": true
      }
    }
  }
}
)");
  EXPECT_TRUE(ValidateMapJSON(doc));
}

TEST(Serialisation, DefaultsForEmptyArguments) {
  const json::Value notAnObject = json::Value::array({1, 2});
  const json::Value null;
  // Three ways to have no usable config: no pointer, an array and a JSON null. The cast gives the
  // list elements one common type, without which the braced list would not compile.
  for (const json::Value* config : {static_cast<const json::Value*>(nullptr), &notAnObject, &null}) {
    // Built anew in each round, because buildDocument receives the tree by move.
    auto root = cloneWithUID(node("<p>x</p>"));
    ASSERT_TRUE(root);
    auto doc = json::parseOrdered(serializeDocument(buildDocument(std::move(*root), "", "", config)));
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["layout"], "logicalStructure");
    EXPECT_EQ((*doc)["theme"]["template"], "default");
    EXPECT_EQ((*doc)["theme"]["config"], json::Ordered::object());
  }
}

TEST(CloneWithUID, KeepsFlagsAndOrderWithFreshIdentifiers) {
  TemplateNode plain = node("b");
  // Both flags are set against their defaults, so a copy that dropped them would show.
  plain.RichText = false;
  plain.Expand = false;
  const TemplateNode tree = node("a", {plain, node("c", {node("d")})});
  auto first = cloneWithUID(tree);
  auto second = cloneWithUID(tree);
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)["children"][0]["data"]["text"], "b");
  EXPECT_EQ((*first)["children"][0]["data"]["richText"], false);
  EXPECT_EQ((*first)["children"][0]["data"]["expand"], false);
  EXPECT_EQ((*first)["children"][1]["children"][0]["data"]["text"], "d");
  EXPECT_NE((*first)["data"]["uid"], (*second)["data"]["uid"]);
  EXPECT_NE((*first)["data"]["uid"], (*first)["children"][1]["data"]["uid"]);
}

TEST(CloneWithUID, RandomFailureDeepInTheTreeFailsTheWholeCopy) {
  FailingRandom broken(/*goodCalls=*/2);  // the root and its first child get identifiers
  // The third identifier, the one for "c", is where the random source gives out.
  auto r = cloneWithUID(node("a", {node("b"), node("c")}));
  ASSERT_FALSE(r);
}

}  // namespace
}  // namespace tavik::vault
