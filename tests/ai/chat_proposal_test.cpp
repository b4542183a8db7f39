// propose_changes: strict decoding, validation against the nodes the model read, the
// limits of a proposal, and the keyword test that detects change requests.
#include <gtest/gtest.h>

#include "ai/chat_maps.hpp"
#include "ai/chat_proposal.hpp"
#include "ai/chat_tools.hpp"
#include "core/json.hpp"

namespace tavik::ai {
namespace {

using testing::ChatVault;
using testing::MapNode;

json::Value node(const std::string& text, json::Value children = nullptr) {
  // A leaf gets no "children" key at all, which differs from sending an empty array.
  json::Value n{{"text", text}};
  if (!children.is_null()) n["children"] = std::move(children);
  return n;
}
// A chain of `levels` nested nodes.
json::Value chain(int levels) {
  // Built from the deepest node upwards: chain(3) starts with "level 3", wraps it in "level 2" and
  // then in "level 1". The result is an array because a tree operation takes a list of children.
  json::Value n = node("level " + std::to_string(levels));
  for (int i = levels - 1; i >= 1; --i) n = node("level " + std::to_string(i), json::Value::array({n}));
  return json::Value::array({n});
}
// `count` sibling nodes.
json::Value siblings(int count) {
  json::Value out = json::Value::array();
  for (int i = 0; i < count; ++i) out.push_back(node("n" + std::to_string(i)));
  return out;
}
// The defaults are valid, so a test case can break one rule and be sure which one caused the
// refusal.
std::string args(json::Value operations, std::string path = "m.tavi", std::string summary = "Plan the trip") {
  return json::dump(json::Value{{"summary", summary}, {"path", path}, {"operations", std::move(operations)}});
}
json::Value add(const std::string& parent, const std::string& text) {
  return {{"op", "add"}, {"parent", parent}, {"text", text}};
}
json::Value rename(const std::string& uid, const std::string& text) {
  return {{"op", "rename"}, {"uid", uid}, {"text", text}};
}
json::Value tree(const std::string& parent, json::Value children) {
  return {{"op", "tree"}, {"parent", parent}, {"children", std::move(children)}};
}

// Each test writes its maps to a fresh vault, opens a session on it and calls the tools directly,
// without a model. A session remembers which uids its read tools returned, and proposals are
// checked against that memory.
class ChatProposalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The meal text has a double space and a line break on purpose: it shows whether a text is
    // recorded as it stands in the file or in collapsed form.
    vault_.write("m.tavi", MapNode{"root", "", {{"day1", "Day 1", {{"meal", "Lunch:  soup\nand bread"}}}, {"day2", "Day 2"}}});
    vault_.write("other.tavi", MapNode{"oroot", "Other"});
  }
  // A session in scope "current" on m.tavi that has read the map with a query matching
  // only "Day 1" (so the root and day1 are known, meal and day2 are not).
  std::unique_ptr<ChatToolSession> readSession() {
    auto s = std::make_unique<ChatToolSession>(vault_.open(), "current", "m.tavi", std::vector<ChatSourceView>{});
    auto a = s->execute(Context::background(), "r", "function", "read_map", R"({"path":"m.tavi","query":"day 1"})");
    // Total 2 is the match plus the root. This guards the setup: if the query also returned day2,
    // the "uid never read" case below would no longer test anything.
    EXPECT_EQ(json::parse(a.Result).value()["total"], 2) << a.Result;
    return s;
  }
  ChatToolSession::Answer propose(ChatToolSession& s, const std::string& arguments) {
    return s.execute(Context::background(), "p", "function", "propose_changes", arguments);
  }
  ChatVault vault_;
};

TEST_F(ChatProposalTest, ReadyProposalRecordsWhatTheModelRead) {
  auto s = readSession();
  // search_nodes makes "meal" known as well.
  s->execute(Context::background(), "s", "function", "search_nodes", R"({"query":"soup"})");
  // The operations mix known parents and nodes. The first text and the summary have extra white
  // space to be cleaned up, and the last add has a null uid, which counts as absent and not as a
  // forbidden field.
  auto a = propose(*s, args(json::Value::array(
                           {add("root", "  Day   3 "), rename("meal", "Lunch: noodles"),
                            tree("day1", json::Value::array({node("Morning", json::Value::array({node("Museum")}))})),
                            {{"op", "add"}, {"parent", "day1"}, {"text", "Evening"}, {"uid", nullptr}}}),
                         "m.tavi", "  Plan the trip  "));
  // Stop comes with an accepted proposal; the refusals in these tests leave it false, so the model
  // can try again.
  EXPECT_TRUE(a.Stop);
  EXPECT_EQ(a.Result, R"({"status":"proposal_ready","operations":4})");
  ASSERT_TRUE(s->proposal().has_value());
  // New text is collapsed, but expectedText keeps the double space and line break from the file.
  // An add or tree records its parent's text, and the root's empty text is written out as "" and
  // not left out.
  EXPECT_EQ(json::dump(json::Ordered(*s->proposal())),
            R"({"summary":"Plan the trip","operations":[)"
            R"({"op":"add","path":"m.tavi","parent":"root","text":"Day 3","expectedText":""},)"
            R"({"op":"rename","path":"m.tavi","uid":"meal","text":"Lunch: noodles","expectedText":"Lunch:  soup\nand bread"},)"
            R"({"op":"tree","path":"m.tavi","parent":"day1","children":[{"text":"Morning","children":[{"text":"Museum"}]}],"expectedText":"Day 1"},)"
            R"({"op":"add","path":"m.tavi","parent":"day1","text":"Evening","expectedText":"Day 1"}]})");

  // The proposal is final.
  auto again = propose(*s, args(json::Value::array({add("root", "More")})));
  // The second call is valid in itself. It is refused because a session keeps its first accepted
  // proposal, and the four operations stay untouched.
  EXPECT_FALSE(again.Stop);
  EXPECT_EQ(again.Result, R"({"error":"a proposal is already ready"})");
  EXPECT_EQ(s->proposal()->Operations.size(), 4u);
}

TEST_F(ChatProposalTest, RefusedProposals) {
  // One character above the node text limit of 200.
  const std::string t201(201, 'x');
  struct Case {
    const char* name;
    std::string arguments;
    std::string error;
  };
  // Each entry breaks one rule. Some are subtle: day2 exists in the file but was not returned by a
  // read, so it is as unknown as the invented "ghost", whose line break is trimmed in the message.
  // The 120 tree nodes plus one add show that both kinds share one insert limit. Renaming day1 to
  // "  Day\n1 " counts as no change, because texts are compared after collapsing.
  const Case cases[] = {
      {"not JSON", "{", ""},
      {"unknown top-level key", R"({"summary":"s","path":"m.tavi","operations":[],"dryRun":true})",
       R"(invalid arguments: json: unknown field "dryRun")"},
      {"unknown operation key",
       args(json::Value::array({{{"op", "add"}, {"parent", "root"}, {"text", "x"}, {"expectedText", "y"}}})),
       R"(invalid arguments: json: unknown field "expectedText")"},
      {"unknown node key", args(json::Value::array({tree("root", json::Value::array({{{"text", "x"}, {"uid", "u"}}}))})),
       R"(invalid arguments: json: unknown field "uid")"},
      {"text of the wrong type", args(json::Value::array({{{"op", "add"}, {"parent", "root"}, {"text", 5}}})),
       "invalid arguments: json: cannot decode number 5 into field text of type string"},
      {"empty summary", args(json::Value::array({add("root", "x")}), "m.tavi", " \n "),
       "summary must contain 1 to 1000 characters"},
      {"long summary", args(json::Value::array({add("root", "x")}), "m.tavi", std::string(1001, 's')),
       "summary must contain 1 to 1000 characters"},
      {"another map", args(json::Value::array({add("oroot", "x")}), "other.tavi"), "path is outside current map"},
      {"escaping path", args(json::Value::array({add("root", "x")}), "../m.tavi"), "path escapes the vault"},
      {"no operations", args(json::Value::array()), "proposal must contain 1 to 24 operations"},
      {"25 operations", args(json::Value(std::vector<json::Value>(25, add("root", "x")))),
       "proposal must contain 1 to 24 operations"},
      {"add with uid", args(json::Value::array({{{"op", "add"}, {"parent", "root"}, {"text", "x"}, {"uid", "a"}}})),
       "add requires only parent and text"},
      {"add without text", args(json::Value::array({{{"op", "add"}, {"parent", "root"}}})),
       "add requires only parent and text"},
      {"tree with text",
       args(json::Value::array({{{"op", "tree"}, {"parent", "root"}, {"text", "x"}, {"children", siblings(1)}}})),
       "tree requires only parent and non-empty children"},
      {"tree without children", args(json::Value::array({tree("root", json::Value::array())})),
       "tree requires only parent and non-empty children"},
      {"rename with parent", args(json::Value::array({{{"op", "rename"}, {"uid", "day1"}, {"text", "x"}, {"parent", "root"}}})),
       "rename requires only uid and text"},
      {"delete", args(json::Value::array({{{"op", "delete"}, {"uid", "day1"}}})), "unsupported operation"},
      {"blank text", args(json::Value::array({add("root", " \n\t ")})), "node text is required"},
      {"201 characters", args(json::Value::array({add("root", t201)})), "node text cannot exceed 200 characters"},
      {"six levels", args(json::Value::array({tree("root", chain(6))})), "tree depth cannot exceed 5"},
      {"121 nodes", args(json::Value::array({tree("root", siblings(121))})), "proposal cannot insert more than 120 nodes"},
      {"120 nodes and one add", args(json::Value::array({tree("root", siblings(120)), add("root", "x")})),
       "proposal cannot insert more than 120 nodes"},
      {"rename of the root", args(json::Value::array({rename("root", "Title")})), "root node text cannot be changed"},
      {"uid never read", args(json::Value::array({rename("day2", "Day two")})),
       R"(uid "day2" was not returned by any read tool; call search_nodes or read_map first and reuse an exact uid from its result)"},
      {"invented parent", args(json::Value::array({add("ghost\n", "x")})),
       R"(uid "ghost" was not returned by any read tool; call search_nodes or read_map first and reuse an exact uid from its result)"},
      {"rename to the same text", args(json::Value::array({rename("day1", "  Day\n1 ")})), "rename would not change node text"},
  };
  for (const auto& c : cases) {
    // A new session for each case, so that an entry accepted by mistake cannot make the following
    // ones fail with "a proposal is already ready".
    auto s = readSession();
    auto a = propose(*s, c.arguments);
    EXPECT_FALSE(a.Stop) << c.name;
    EXPECT_FALSE(s->proposal().has_value()) << c.name;
    auto answer = json::parse(a.Result);
    ASSERT_TRUE(answer.has_value()) << c.name;
    const std::string err = answer->value("error", "");
    // An empty expected error means that just the prefix is checked, since the rest of the message
    // is the JSON parser's wording.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(err.starts_with("invalid arguments: ")) << c.name << ": " << err;
    } else {
      EXPECT_EQ(err, c.error) << c.name;
    }
  }
}

TEST_F(ChatProposalTest, LimitsThatAreStillAccepted) {
  struct Case {
    const char* name;
    json::Value operations;
  };
  // The values sit exactly on the limits. In the third case the raw text has 100 + 4 + 99 = 203
  // characters, but the white space in the middle collapses to one space, which leaves 200. The
  // last case also shows that identical adds are allowed.
  const Case cases[] = {
      {"five levels", json::Value::array({tree("root", chain(5))})},
      {"120 nodes", json::Value::array({tree("root", siblings(120))})},
      {"200 characters after collapsing", json::Value::array({add("root", std::string(100, 'a') + " \n\n " +
                                                                           std::string(99, 'b'))})},
      {"24 operations", json::Value(std::vector<json::Value>(24, add("day1", "x")))},
  };
  for (const auto& c : cases) {
    auto s = readSession();
    auto a = propose(*s, args(c.operations));
    EXPECT_TRUE(a.Stop) << c.name << ": " << a.Result;
  }
}

TEST_F(ChatProposalTest, NoProposalWhenTheBudgetRefusesTheAnswer) {
  MapNode big{"root", "Root"};
  // 600 nodes make one read large enough to use up the session's budget within a few calls.
  for (int i = 0; i < 600; ++i) big.children.push_back({"node-" + std::to_string(i), "some text " + std::to_string(i)});
  vault_.write("big.tavi", big);
  ChatToolSession s(vault_.open(), "vault", "", {});
  while (s.remaining() > 20) {
    const size_t before = s.remaining();
    s.execute(Context::background(), "r", "function", "read_map", R"({"path":"big.tavi"})");
    // A call that spends nothing would repeat forever, so the loop also ends when the budget stops
    // shrinking.
    if (s.remaining() == before) break;
  }
  // The listing of the three maps takes most of what read_map left.
  s.execute(Context::background(), "l", "function", "list_maps", "{}");
  // Checks the setup: the success answer is 42 characters long and must no longer fit, or the
  // refusal below would not be caused by the budget.
  ASSERT_LT(s.remaining(), std::string(R"({"status":"proposal_ready","operations":1})").size());
  // The operation itself is valid, because reading the map made its root known.
  auto a = propose(s, args(json::Value::array({add("root", "x")}), "big.tavi"));
  EXPECT_EQ(a.Result, R"({"error":"tool context budget exhausted"})");
  EXPECT_FALSE(a.Stop);
  // Checking and storing belong together: a proposal whose success answer cannot be delivered to
  // the model must not be kept.
  EXPECT_FALSE(s.proposal().has_value());
}

TEST(ChatProposalText, Normalisation) {
  // Runs of spaces, tabs, line breaks and U+3000 become one space, and the ends are trimmed.
  EXPECT_EQ(normalizeProposalText(" a\n\tb\u3000 c ").value(), "a b c");
  std::string cjk200;
  for (int i = 0; i < 200; ++i) cjk200 += "字";
  // The limit counts characters: 200 of these are 600 bytes and still pass.
  EXPECT_EQ(normalizeProposalText(cjk200).value(), cjk200);
  EXPECT_EQ(normalizeProposalText(cjk200 + "字").error().message(), "node text cannot exceed 200 characters");
  // This variant returns a plain string and not a result that may hold an error, as it serves to
  // compare texts.
  EXPECT_EQ(normalizeComparableText("  x \n y "), "x y");
}

TEST(ChatProposalText, WantsMapChange) {
  struct Case {
    std::string question;
    bool wants;
  };
  // The test ignores letter case, knows Chinese keywords and phrases of several words, and finds
  // the keyword inside an envelope too. Questions that just ask about the content must stay false,
  // or they would get an extra round asking for a proposal.
  const Case cases[] = {
      {"Give me an OUTLINE of the topic", true},
      {"帮我整理一下", true},
      {"<selected-context>[N1] uid=a</selected-context>\n<user-request>Restructure this</user-request>", true},
      {"Please Turn It Into a timeline", true},
      {"What does this map say about cells?", false},
      {"这是什么意思", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wantsMapChange(c.question), c.wants) << c.question;
}

}  // namespace
}  // namespace tavik::ai
