// The chat's tool session: the read tools, their schemas, strict arguments, the byte
// budget of tool results, and the confinement of every path to the vault.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ai/chat_maps.hpp"
#include "ai/chat_tools.hpp"
#include "core/json.hpp"

namespace tavik::ai {
namespace {

using testing::ChatVault;
using testing::MapNode;

// Drives a chat tool session with raw JSON argument text and compares the JSON text it answers.
// The path is the same throughout: a test writes maps into a temporary vault, opens a session with
// a scope, sends a tool name and arguments through execute, then reads the answer. The session
// carries state between calls: the bytes still left for results, the candidate nodes found so far,
// and the sources, which are the candidates that have text. The order of calls on one session
// therefore matters, and tests that need a fresh budget or an empty candidate list open a new
// session.
json::Value parsed(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Returns "" when the answer has no error field. An answer that is not JSON also gives "", but
// parsed has then already recorded a test failure. The is_object check comes first because parsed
// hands back a null value on failure.
std::string errorOf(const ChatToolSession::Answer& a) {
  auto v = parsed(a.Result);
  return v.is_object() && v.contains("error") ? v["error"].get<std::string>() : "";
}

// Joins path and UID into one key such as "m.tavi#a" and keeps the list order, so comparing the
// result checks the order of nodes as well as their presence.
std::vector<std::string> keysOf(const std::vector<ChatSourceView>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.Path + "#" + s.UID);
  return out;
}

// The order is part of the check: the read tools come first, then web_search, then
// propose_changes. The lookups by index at the end of this test depend on it.
TEST(ChatToolSchemas, OrderNamesAndStrictObjects) {
  auto names = [](const std::vector<Tool>& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.Function.Name);
    return out;
  };
  EXPECT_EQ(names(chatReadTools(false)),
            (std::vector<std::string>{"list_maps", "search_nodes", "read_map", "finish_context"}));
  EXPECT_EQ(names(chatTools(true)), (std::vector<std::string>{"list_maps", "search_nodes", "read_map", "finish_context",
                                                              "web_search", "propose_changes"}));
  for (const auto& t : chatTools(true)) {
    EXPECT_EQ(t.Type, "function");
    auto schema = parsed(t.Function.Parameters);
    EXPECT_EQ(schema["type"], "object") << t.Function.Name;
    EXPECT_EQ(schema["additionalProperties"], false) << t.Function.Name;
  }
  // Index 2 is read_map and index 0 is list_maps, as the name lists above establish.
  auto readMap = parsed(chatReadTools(false)[2].Function.Parameters);
  EXPECT_EQ(readMap["required"], json::Value::array({"path"}));
  EXPECT_EQ(readMap["properties"]["query"]["description"], "Optional node text filter");
  EXPECT_FALSE(parsed(chatReadTools(false)[0].Function.Parameters).contains("required"));
}

// Counts the nesting by walking the schema itself, so a change of depth shows up as a different
// number.
TEST(ChatToolSchemas, ProposalAllowsFiveLevelsOfNewNodes) {
  auto schema = parsed(proposalTool().Function.Parameters);
  EXPECT_EQ(schema["required"], json::Value::array({"summary", "path", "operations"}));
  auto ops = schema["properties"]["operations"];
  EXPECT_EQ(ops["minItems"], 1);
  EXPECT_EQ(ops["maxItems"], 24);
  EXPECT_EQ(ops["items"]["properties"]["op"]["enum"], json::Value::array({"rename", "add", "tree"}));
  json::Value node = ops["items"]["properties"]["children"]["items"];
  // The node under an operation's children is level 1. Each nested children property adds one, so
  // a result of 5 means four further steps down.
  int levels = 1;
  while (node["properties"].contains("children")) {
    EXPECT_EQ(node["additionalProperties"], false);
    node = node["properties"]["children"]["items"];
    ++levels;
  }
  EXPECT_EQ(levels, 5);
  // The loop leaves node at the deepest level, the one without children, so this shows that the
  // text limit still holds there.
  EXPECT_EQ(node["properties"]["text"]["maxLength"], 200);
}

TEST(ChatToolArguments, DecodedStrictly) {
  struct Case {
    std::string args;
    std::string error;  // "" for accepted
  };
  // Blank text counts as an empty argument object, a null query decodes like an absent one, and
  // "Query" is accepted despite its capital. Unknown fields, wrong types and anything after the
  // first object are refused, each with its exact message.
  const Case cases[] = {
      {"", ""},
      {" \n ", ""},
      {R"({"query":"x","path":"a.tavi"})", ""},
      {R"({"Query":"x"})", ""},
      {R"({"query":null})", ""},
      {R"({"query":"x","limit":5})", R"(invalid arguments: json: unknown field "limit")"},
      {R"({"query":1})", "invalid arguments: json: cannot decode number 1 into field query of type string"},
      {R"({"query":["x"]})", "invalid arguments: json: cannot decode array into field query of type string"},
      {R"({"query":"x"} {"query":"y"})", "invalid arguments: trailing content"},
      {R"({"query":"x"}])", "invalid arguments: trailing content"},
      {R"(["x"])", "invalid arguments: json: cannot decode array into arguments of type object"},
  };
  ChatVault vault;
  vault.write("a.tavi", MapNode{"r", "Root"});
  ChatToolSession s(vault.open(), "vault", "", {});
  for (const auto& c : cases) {
    auto a = s.execute(Context::background(), "c1", "function", "search_nodes", c.args);
    const std::string err = errorOf(a);
    // Accepted means that decoding succeeded. "query is required" is raised after decoding, so for
    // inputs such as blank text it still proves that the arguments were read.
    if (c.error.empty()) {
      EXPECT_TRUE(err.empty() || err == "query is required") << c.args << ": " << err;
    } else {
      EXPECT_EQ(err, c.error) << c.args;
    }
  }
  // Only the prefix is compared here, since the rest is the parser's own wording for text that
  // breaks off.
  EXPECT_TRUE(errorOf(s.execute(Context::background(), "c", "function", "search_nodes", R"({"query":)"))
                  .starts_with("invalid arguments: "));
  // The input is all spaces, which the table above accepts when short. Getting the size error
  // shows that the length is checked before blank text is treated as empty.
  EXPECT_EQ(errorOf(s.execute(Context::background(), "c", "function", "search_nodes", std::string(kMaxToolArgumentBytes + 1, ' '))),
            "invalid arguments: arguments exceed 1048576 bytes");
}

class ChatToolsTest : public ::testing::Test {
 protected:
  // The word "alpha" is placed in four nodes with mixed case: a, a1, o1 and the hidden h. Searches
  // must find the first three and leave out the last. The root of m.tavi has no text on purpose,
  // to separate candidates from sources.
  void SetUp() override {
    vault_.write("m.tavi", MapNode{"root", "", {{"a", "Alpha", {{"a1", "alpha child"}}}, {"b", "Beta"}}});
    vault_.write("dir/other.tavi", MapNode{"o", "Other", {{"o1", "ALPHA elsewhere"}}});
    vault_.writeRaw(".hidden/secret.tavi", testing::mapJSON(MapNode{"h", "alpha hidden"}));
  }
  // Only the "current" scope gets a map path; for other scopes it stays empty. Each call opens the
  // vault anew and starts with a full budget.
  ChatToolSession session(const std::string& scope, std::vector<ChatSourceView> seeds = {}) {
    return ChatToolSession(vault_.open(), scope, scope == "current" ? "m.tavi" : "", seeds);
  }
  ChatToolSession::Answer call(ChatToolSession& s, const std::string& name, const std::string& args) {
    return s.execute(Context::background(), "call", "function", name, args);
  }
  ChatVault vault_;
};

TEST_F(ChatToolsTest, ReadMapGivesTheOutlineAndMakesItsNodesCandidates) {
  auto s = session("current");
  auto a = call(s, "read_map", R"({"path":"m.tavi"})");
  EXPECT_FALSE(a.Stop);
  // The tree is flattened depth first, so a parent precedes its children: a1 comes right after a
  // and before b. The root has no parent field and is the only node with a root flag. The whole
  // text is compared, so key order counts too.
  EXPECT_EQ(a.Result,
            R"({"path":"m.tavi","nodes":[{"path":"m.tavi","uid":"root","text":"","depth":0,"root":true},)"
            R"({"path":"m.tavi","uid":"a","text":"Alpha","parent":"root","depth":1},)"
            R"({"path":"m.tavi","uid":"a1","text":"alpha child","parent":"a","depth":2},)"
            R"({"path":"m.tavi","uid":"b","text":"Beta","parent":"root","depth":1}],"total":4})");
  // A result costs exactly its length in bytes.
  EXPECT_EQ(s.remaining(), kToolBudgetBytes - a.Result.size());
  EXPECT_EQ(keysOf(s.candidates()), (std::vector<std::string>{"m.tavi#root", "m.tavi#a", "m.tavi#a1", "m.tavi#b"}));
  // The root without text is a candidate but no source.
  EXPECT_EQ(keysOf(s.sources()), (std::vector<std::string>{"m.tavi#a", "m.tavi#a1", "m.tavi#b"}));
  // Nodes found by a tool have no reference. Seeds bring their own, as the seed test below shows.
  EXPECT_EQ(s.candidates()[1].Ref, "");
}

// The root "Other" does not contain the query but still comes first. The query is trimmed and
// ignores case: "  alpha " finds "ALPHA elsewhere".
TEST_F(ChatToolsTest, ReadMapQueryKeepsTheRoot) {
  auto s = session("vault");
  auto v = parsed(call(s, "read_map", R"({"path":"dir/other.tavi","query":"  alpha "})").Result);
  ASSERT_EQ(v["nodes"].size(), 2u);
  EXPECT_EQ(v["nodes"][0]["uid"], "o");
  EXPECT_EQ(v["nodes"][1]["uid"], "o1");
  EXPECT_EQ(v["total"], 2);
}

TEST_F(ChatToolsTest, PathsStayInsideTheVaultAndTheScope) {
  ASSERT_EQ(::symlink("/etc", (vault_.path() / "etc").c_str()), 0);
  // This is a valid map outside the vault, so following the link to it would give a readable
  // answer rather than a parse error. Its name is built from the vault's folder name, which keeps
  // vaults with different names from sharing it.
  testsupport::writeFile(vault_.path().parent_path() / (vault_.path().filename().string() + "-outside.tavi"),
                         testing::mapJSON(MapNode{"x", "outside"}));
  ASSERT_EQ(::symlink((vault_.path().parent_path() / (vault_.path().filename().string() + "-outside.tavi")).c_str(),
                      (vault_.path() / "link.tavi").c_str()),
            0);
  auto vaultScope = session("vault");
  auto current = session("current");
  struct Case {
    ChatToolSession* s;
    std::string name;
    std::string args;
    std::string error;  // "" when any error will do (the file system's own text)
  };
  // The two sessions share one vault but differ in scope: dir/other.tavi exists and is readable,
  // so its refusal in the current session comes from the scope alone.
  const Case cases[] = {
      {&vaultScope, "read_map", R"({"path":"../x.tavi"})", "path escapes the vault"},
      {&vaultScope, "read_map", R"({"path":"/etc/passwd.tavi"})", ""},  // refused by the vault handle
      {&vaultScope, "read_map", R"({"path":"C:\\x.tavi"})", "absolute paths are not allowed"},
      {&vaultScope, "read_map", R"({"path":".hidden/secret.tavi"})", "map path cannot contain hidden directories"},
      {&vaultScope, "read_map", R"({"path":"m.txt"})", "map file must end with .tavi"},
      {&vaultScope, "read_map", R"({"path":"link.tavi"})", ""},
      {&vaultScope, "read_map", R"({"path":"etc/x.tavi"})", ""},
      {&vaultScope, "search_nodes", R"({"query":"x","path":"../m.tavi"})", "path escapes the vault"},
      {&current, "read_map", R"({"path":"dir/other.tavi"})", "path is outside current map"},
      {&current, "search_nodes", R"({"query":"alpha","path":"dir/other.tavi"})", "path is outside current map"},
  };
  for (const auto& c : cases) {
    auto a = call(*c.s, c.name, c.args);
    const std::string err = errorOf(a);
    if (c.error.empty()) {
      EXPECT_FALSE(err.empty()) << c.args << " answered " << a.Result;
      // The word is in both the outside map's text and its file name, so neither may leak into the
      // answer. The check stays in this branch because the scope error itself contains "outside".
      EXPECT_EQ(a.Result.find("outside"), std::string::npos) << a.Result;
    } else {
      EXPECT_EQ(err, c.error) << c.args;
    }
  }
  // Error answers cost nothing.
  EXPECT_EQ(vaultScope.remaining(), kToolBudgetBytes);
  // A refused path must not leave nodes behind that the session would later treat as found.
  EXPECT_TRUE(vaultScope.candidates().empty());
}

TEST_F(ChatToolsTest, SearchNodesInTheVaultAndInTheCurrentMap) {
  auto vaultScope = session("vault");
  auto v = parsed(call(vaultScope, "search_nodes", R"({"query":"alpha"})").Result);
  ASSERT_EQ(v["hits"].size(), 3u);  // never in hidden folders
  // Whole objects are compared, so a vault hit has exactly these three fields, without parent or
  // depth. Hits from dir/other.tavi come before those from m.tavi.
  EXPECT_EQ(v["hits"][0], (json::Value{{"path", "dir/other.tavi"}, {"uid", "o1"}, {"text", "ALPHA elsewhere"}}));
  EXPECT_EQ(keysOf(vaultScope.candidates()),
            (std::vector<std::string>{"dir/other.tavi#o1", "m.tavi#a", "m.tavi#a1"}));

  auto current = session("current");
  auto c = parsed(call(current, "search_nodes", R"({"query":"alpha"})").Result);
  ASSERT_EQ(c["hits"].size(), 3u);  // the root, kept by read_map, and the two matches
  EXPECT_EQ(c["hits"][0]["root"], true);
  // A query of spaces is trimmed to nothing and then counts as missing.
  EXPECT_EQ(errorOf(call(current, "search_nodes", R"({"query":"  "})")), "query is required");
}

TEST_F(ChatToolsTest, VaultSearchKeepsTwelveHits) {
  MapNode many{"r", "Root"};
  // Twenty nodes match, so the twelve that come back are the result of the limit and not of the
  // data.
  for (int i = 0; i < 20; ++i) many.children.push_back({"n" + std::to_string(i), "needle " + std::to_string(i)});
  vault_.write("many.tavi", many);
  auto s = session("vault");
  EXPECT_EQ(parsed(call(s, "search_nodes", R"({"query":"needle"})").Result)["hits"].size(), 12u);
}

TEST_F(ChatToolsTest, BudgetCutsReadMapAndRefusesWhatNoLongerFits) {
  MapNode big{"r", "Root"};
  // 400 children and the root make the 401 that total reports below. The total counts the whole
  // map even when the node list is cut.
  for (int i = 0; i < 400; ++i) {
    big.children.push_back({"node-" + std::to_string(i), "needle text number " + std::to_string(i)});
  }
  vault_.write("big.tavi", big);
  auto s = session("vault");

  // read_map is cut to fit one result (5800 bytes of nodes) and says so.
  auto first = call(s, "read_map", R"({"path":"big.tavi"})");
  auto v = parsed(first.Result);
  EXPECT_EQ(v["truncated"], true);
  EXPECT_EQ(v["total"], 401);
  EXPECT_LT(v["nodes"].size(), 401u);
  EXPECT_LE(first.Result.size(), kMaxToolResultBytes);
  EXPECT_EQ(s.remaining(), kToolBudgetBytes - first.Result.size());

  // Two more reads of the same map spend budget again, since a repeated result is charged in full.
  // They bring the remainder below the size of a twelve-hit answer.
  auto second = call(s, "read_map", R"({"path":"big.tavi"})");
  auto third = call(s, "read_map", R"({"path":"big.tavi"})");
  EXPECT_EQ(parsed(third.Result)["truncated"], true);
  const size_t left = s.remaining();
  EXPECT_EQ(left, kToolBudgetBytes - first.Result.size() - second.Result.size() - third.Result.size());

  // A vault search is never cut: twelve long hits no longer fit and are refused whole,
  // without spending anything.
  auto refused = call(s, "search_nodes", R"({"query":"needle"})");
  EXPECT_EQ(refused.Result, R"({"error":"tool context budget exhausted"})");
  EXPECT_EQ(s.remaining(), left);
  // A small answer still fits.
  auto small = call(s, "search_nodes", R"({"query":"number 399"})");
  EXPECT_EQ(parsed(small.Result)["hits"].size(), 1u);
  EXPECT_EQ(s.remaining(), left - small.Result.size());
}

TEST_F(ChatToolsTest, FitToolNodesAllowance) {
  auto s = session("vault");
  std::vector<ChatMapNode> nodes;
  // Each node encodes to 148 bytes with a two-character UID and to 149 from u10 on. By the formula
  // below, 5800 / 149 gives 38. The longer UIDs do not change that: 10 * 149 + 28 * 150 = 5690,
  // and a 39th node would pass 5800.
  for (int i = 0; i < 100; ++i) nodes.push_back({"m.tavi", "u" + std::to_string(i), std::string(100, 'x'), "", 1, false});
  const std::string one = json::dump(json::Ordered(nodes[0]));
  // 5800 bytes allowed while at least 6000 remain: each node costs its encoding plus one.
  EXPECT_EQ(s.fitToolNodes(nodes).size(), 5800 / (one.size() + 1));
}

TEST_F(ChatToolsTest, ListMaps) {
  auto current = session("current");
  EXPECT_EQ(call(current, "list_maps", "{}").Result, R"({"maps":["m.tavi"]})");
  // list_maps takes no arguments at all, so even a field known to other tools is refused.
  EXPECT_EQ(errorOf(call(current, "list_maps", R"({"path":"x"})")), R"(invalid arguments: json: unknown field "path")");

  // Starting at 100 keeps the numbers at three digits, so name order equals number order. With a
  // limit of 20, the two maps of the fixture leave 18 places, map100 to map117.
  for (int i = 0; i < 25; ++i) vault_.write("z/map" + std::to_string(100 + i) + ".tavi", MapNode{"r", "R"});
  auto vaultScope = session("vault");
  auto v = parsed(call(vaultScope, "list_maps", "").Result);
  ASSERT_EQ(v["maps"].size(), 20u);
  EXPECT_EQ(v["maps"][0], "dir/other.tavi");
  EXPECT_EQ(v["maps"][1], "m.tavi");
  EXPECT_EQ(v["maps"][19], "z/map117.tavi");

  // In the current scope the map must exist: a missing one gives an error instead of a list with
  // its name.
  ChatToolSession gone(vault_.open(), "current", "gone.tavi", {});
  EXPECT_FALSE(errorOf(call(gone, "list_maps", "{}")).empty());
}

TEST_F(ChatToolsTest, FinishWebAndUnknownTools) {
  auto s = session("vault");
  auto finish = call(s, "finish_context", "");
  EXPECT_TRUE(finish.Stop);
  EXPECT_EQ(finish.Result, R"({"status":"ready"})");
  // Bad arguments leave Stop false, so a malformed finish call does not end the gathering of
  // context.
  auto badFinish = call(s, "finish_context", R"({"reason":"done"})");
  EXPECT_FALSE(badFinish.Stop);
  EXPECT_EQ(errorOf(badFinish), R"(invalid arguments: json: unknown field "reason")");

  EXPECT_EQ(errorOf(call(s, "web_search", R"({"query":"x"})")), "web search is not available in this session");
  EXPECT_EQ(errorOf(call(s, "delete_map", "{}")), "unsupported tool");

  std::string asked;
  // The callback writes to asked by reference, so asked is declared before the session. Its text
  // is returned unchanged, and a failure it reports becomes the error of the answer.
  ChatToolSession web(vault_.open(), "vault", "", {}, [&](const Context&, std::string_view q) -> Result<std::string> {
    asked = std::string(q);
    if (q == "fail") return fail("web search failed");
    return std::string(R"({"summary":"S","sources":[{"url":"https://example.org"}]})");
  });
  // A blank query is refused with a different message from the one search_nodes gives.
  EXPECT_EQ(errorOf(call(web, "web_search", R"({"query":" "})")), "the search query is empty");
  auto ok = call(web, "web_search", R"({"query":" weather "})");
  EXPECT_EQ(asked, "weather");
  EXPECT_EQ(ok.Result, R"({"summary":"S","sources":[{"url":"https://example.org"}]})");
  // Web results draw on the same byte budget as map results.
  EXPECT_EQ(web.remaining(), kToolBudgetBytes - ok.Result.size());
  EXPECT_EQ(errorOf(call(web, "web_search", R"({"query":"fail"})")), "web search failed");
}

TEST_F(ChatToolsTest, SeedsAreCheckedBeforeTheyBecomeCandidates) {
  // S1 and S2 survive, S2 with its UID trimmed to "a". S3 lies outside the current map, S4 leaves
  // the vault and S5 has a blank UID; these are dropped without an error. S1 has no text, so it
  // becomes a candidate but not a source.
  auto s = session("current", {{"S1", "m.tavi", "root", ""},
                               {"S2", "m.tavi", " a ", "Alpha"},
                               {"S3", "dir/other.tavi", "o", "Other"},
                               {"S4", "../m.tavi", "x", "X"},
                               {"S5", "m.tavi", " ", "no uid"}});
  EXPECT_EQ(keysOf(s.candidates()), (std::vector<std::string>{"m.tavi#root", "m.tavi#a"}));
  EXPECT_EQ(s.candidates()[0].Ref, "S1");
  EXPECT_EQ(keysOf(s.sources()), (std::vector<std::string>{"m.tavi#a"}));
}

TEST_F(ChatToolsTest, ToolsFailOnceTheSessionIsClosed) {
  auto s = session("vault");
  // The three calls below use valid arguments and existing maps, so their errors can only come
  // from closing the session.
  s.close();
  EXPECT_FALSE(errorOf(call(s, "read_map", R"({"path":"m.tavi"})")).empty());
  EXPECT_FALSE(errorOf(call(s, "search_nodes", R"({"query":"alpha"})")).empty());
  EXPECT_FALSE(errorOf(call(s, "list_maps", "{}")).empty());
}

}  // namespace
}  // namespace tavik::ai
