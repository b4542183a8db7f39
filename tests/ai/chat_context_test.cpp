// Gathering the chat's local context: sources from the current map or a vault search,
// the text budget, the seeds of the tool route, and the outline in the system prompt.
#include <gtest/gtest.h>

#include "ai/chat_context.hpp"
#include "ai/chat_maps.hpp"
#include "core/text.hpp"

namespace tavik::ai {
namespace {

using testing::ChatVault;
using testing::MapNode;

// Keeps the list's order, so comparing the result checks the ranking of the sources as well as
// their choice.
std::vector<std::string> uidsOf(const std::vector<ChatSourceView>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.UID);
  return out;
}

// Counts characters after toRAGSource(), so an empty root weighs the 24 characters of its
// placeholder rather than 0.
size_t ragChars(const std::vector<ChatSourceView>& list) {
  size_t n = 0;
  for (const auto& s : list) n += text::runeCount(toRAGSource(s).Text);
  return n;
}

// Path, UID and text are all trimmed before they are judged, so a blank UID counts as missing. The
// three refused nodes use up no number: the root that follows them is still S2.
TEST(ChatContext, AppendTrimsSkipsAndNumbers) {
  std::vector<ChatSourceView> list;
  EXPECT_TRUE(appendChatSourceNode(list, " m.tavi ", " a ", "  Alpha \n", false));
  EXPECT_FALSE(appendChatSourceNode(list, "m.tavi", "b", " \t", false));  // no text, not a root
  EXPECT_FALSE(appendChatSourceNode(list, "", "c", "text", false));
  EXPECT_FALSE(appendChatSourceNode(list, "m.tavi", " ", "text", false));
  EXPECT_TRUE(appendChatSourceNode(list, "m.tavi", "r", "", true));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (ChatSourceView{"S1", "m.tavi", "a", "Alpha"}));
  EXPECT_EQ(list[1], (ChatSourceView{"S2", "m.tavi", "r", ""}));
  EXPECT_EQ(toRAGSource(list[1]).Text, "(root node without text)");
  EXPECT_EQ(toRAGSource(list[0]).Text, "Alpha");
}

TEST(ChatContext, TextBudgetCutsInCharactersAndHoldsWithTheRootPlaceholder) {
  std::string cjk;
  for (int i = 0; i < 20000; ++i) cjk += "字";
  // An empty root first, then a long node: the root's placeholder is charged, so the
  // prompt built from these sources stays within its 16000 characters.
  std::vector<ChatSourceView> list;
  ASSERT_TRUE(appendChatSourceNode(list, "m.tavi", "root", "", true));
  ASSERT_TRUE(appendChatSourceNode(list, "m.tavi", "long", cjk, false));
  // The placeholder "(root node without text)" has 24 characters, which leaves 15976 of the 16000.
  // Each character of the long text takes three bytes, so a budget counted in bytes would cut it
  // much earlier.
  EXPECT_EQ(text::runeCount(list[1].Text), 16000u - 24u);
  EXPECT_EQ(ragChars(list), 16000u);
  std::vector<RAGSource> rag;
  for (const auto& s : list) rag.push_back(toRAGSource(s));
  EXPECT_TRUE(sourcePrompt(rag).has_value());
  // Spent: nothing more is taken, not even an empty root.
  EXPECT_FALSE(appendChatSourceNode(list, "m.tavi", "more", "x", false));

  // An empty root does not fit in what is left when that is less than its placeholder.
  std::vector<ChatSourceView> nearlyFull;
  // This leaves 10 characters. The 24-character placeholder is refused whole, while the
  // 13-character text after it is cut to its first 10, which also shows that the refused root
  // spent nothing.
  ASSERT_TRUE(appendChatSourceNode(nearlyFull, "m.tavi", "n", std::string(15990, 'x'), false));
  EXPECT_FALSE(appendChatSourceNode(nearlyFull, "m.tavi", "root", "", true));
  EXPECT_TRUE(appendChatSourceNode(nearlyFull, "m.tavi", "n2", "0123456789abc", false));
  EXPECT_EQ(nearlyFull.back().Text, "0123456789");
}

// Gives each test a vault with one small map: an empty root, "a" with the child "a1", "b", and the
// empty node "e". root_ is declared after vault_, so it is destroyed first, while the vault object
// still exists.
class ChatSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_.write("notes/m.tavi", MapNode{"root", "", {{"a", "Alpha", {{"a1", "Alpha one"}}}, {"b", "Beta"}, {"e", ""}}});
    root_ = vault_.open();
  }
  ChatVault vault_;
  vault::RootPtr root_;
};

TEST_F(ChatSourcesTest, CurrentMapAttachedUIDsFirstThenOutlineOrder) {
  // The unknown UID is skipped and the second "b" adds nothing. The outline then supplies root and
  // "a", the nodes not yet taken. The path is given with a backslash, and the sources must report
  // it with a slash.
  auto got = chatSources(root_.get(), "current", "notes\\m.tavi", "q", {"b", "missing", "a1", "b"});
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The empty root is a source, the empty non-root node "e" is not.
  EXPECT_EQ(uidsOf(got->Sources), (std::vector<std::string>{"b", "a1", "root", "a"}));
  EXPECT_EQ(got->Sources[0].Ref, "S1");
  EXPECT_EQ(got->Sources[0].Path, "notes/m.tavi");
  EXPECT_EQ(got->Warning, "");
}

TEST_F(ChatSourcesTest, CurrentMapStopsAtTwentyFourSources) {
  MapNode big{"root", "Root"};
  for (int i = 0; i < 30; ++i) big.children.push_back({"n" + std::to_string(i), "node " + std::to_string(i)});
  vault_.write("big.tavi", big);
  auto got = chatSources(root_.get(), "current", "big.tavi", "q", {"n29"});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->Sources.size(), 24u);
  EXPECT_EQ(got->Sources[0].UID, "n29");
  EXPECT_EQ(got->Sources[1].UID, "root");
  // The attached node and the root take two places, so 22 of the 24 are left for n0 to n21.
  EXPECT_EQ(got->Sources[23].UID, "n21");
}

// The first three paths name files that were never written, yet each must give its own message
// rather than a not-found error. A map that is merely absent must stay recognisable through
// isNotFound().
TEST_F(ChatSourcesTest, CurrentMapErrors) {
  vault_.writeRaw("broken.tavi", "{not json");
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {"../outside.tavi", "path escapes the vault"},
      {"notes/m.txt", "map file must end with .tavi"},
      {".tavik/m.tavi", "map path cannot contain hidden directories"},
      {"broken.tavi", "content is not valid map JSON"},
  };
  for (const auto& c : cases) {
    auto got = chatSources(root_.get(), "current", c.path, "q", {});
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().message(), c.error) << c.path;
  }
  auto missing = chatSources(root_.get(), "current", "gone.tavi", "q", {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(isNotFound(missing.error()));
}

TEST_F(ChatSourcesTest, VaultScopeSearchesTheUserRequestOfTheEnvelope) {
  vault_.write("other.tavi", MapNode{"o", "Other", {{"o1", "alpha again"}}});
  // Only the text between the user-request tags is the query. Its capitals must still match
  // "Alpha" and "alpha", and the hits come from both maps.
  const std::string question =
      "<selected-context>\n</selected-context>\n<user-request>\nALPHA\n</user-request>";
  auto got = chatSources(root_.get(), "vault", "", question, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(uidsOf(got->Sources), (std::vector<std::string>{"a", "a1", "o1"}));
  EXPECT_EQ(got->Sources[2].Path, "other.tavi");
}

TEST_F(ChatSourcesTest, VaultSearchFailureIsAWarning) {
  // Closing the root makes the search fail. The call must still succeed with no sources and a
  // warning, unlike the "current" scope, where a map that cannot be read is an error.
  ASSERT_TRUE(root_->close().has_value());
  auto got = chatSources(root_.get(), "vault", "", "alpha", {});
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Sources.empty());
  EXPECT_FALSE(got->Warning.empty());
}

TEST(ChatContext, MapRootUID) {
  EXPECT_EQ(mapRootUID(R"({"root":{"data":{"uid":"  r1 ","text":""}}})").value(), "r1");
  // Text that is not JSON, a wrong top-level type, a blank UID, a numeric UID and a root without
  // data must all end in the same message.
  for (const std::string bad : {"nope", "[]", R"({"root":{"data":{"uid":" "}}})", R"({"root":{"data":{"uid":5}}})",
                                R"({"root":{}})"}) {
    EXPECT_EQ(mapRootUID(bad).error().message(), "current map root UID is missing") << bad;
  }
}

TEST(ChatContext, DiscoverySeeds) {
  const std::vector<ChatSourceView> sources = {{"S1", "m.tavi", "a", "A"}, {"S2", "m.tavi", "r", "Root"}};
  const ChatSourceView rootSource{"S2", "m.tavi", "r", "Root"};
  std::vector<std::string> many;
  // Makes 25 UIDs, one above the 24 that the case below names; only the first, "a", is among the
  // sources.
  for (int i = 0; i < 25; ++i) many.push_back(i == 0 ? "a" : "x" + std::to_string(i));
  struct Case {
    const char* name;
    std::string rootUID;
    std::vector<std::string> uids;
    std::vector<ChatSourceView> want;
  };
  // An ordinary selection without the root gives no seed, while the root is the seed when it is
  // selected or when nothing is. A root that is not among the sources is still returned, as a new
  // S1 with empty text and the path's backslash turned into a slash.
  const Case cases[] = {
      {"root among the uids", "r", {"a", "r"}, {rootSource}},
      {"more than 24 uids", "r", many, {sources[0]}},
      {"a selection", "r", {"a"}, {}},
      {"no selection", "r", {}, {rootSource}},
      {"no selection, no root", "", {}, {}},
      {"root not among the sources", "z", {}, {{"S1", "dir/m.tavi", "z", ""}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discoverySeeds(sources, "dir\\m.tavi", c.rootUID, c.uids), c.want) << c.name;
  }
}

// Runs of whitespace in the text become one space, and each level of depth adds two spaces after
// the separator, so depth 2 shows five spaces in all.
TEST(ChatContext, OutlineLines) {
  EXPECT_EQ(outlineLine({"r", "  Big\n\t idea ", "", 0, true}), "r | 0 | (root) Big idea\n");
  EXPECT_EQ(outlineLine({"c", "", "r", 2, false}), "c | 2 |     (no text)\n");
  std::string longText;
  for (int i = 0; i < 130; ++i) longText += "é";
  // 130 letters of two bytes each make 260 bytes; the expected 240 bytes are 120 whole letters,
  // with no mark for the cut.
  EXPECT_EQ(outlineLine({"l", longText, "r", 1, false}), "l | 1 |   " + longText.substr(0, 240) + "\n");
}

TEST(ChatContext, OutlineOfALargeMapStopsBeforeItsByteLimit) {
  ChatVault vault;
  MapNode root{"root", "Root"};
  for (int i = 0; i < 5000; ++i) root.children.push_back({"node-" + std::to_string(i), "text " + std::to_string(i)});
  vault.write("big.tavi", root);
  auto r = vault.open();
  const MapOutline outline = currentMapOutline(r.get(), "big.tavi");
  EXPECT_EQ(outline.RootUID, "root");
  EXPECT_EQ(outline.Count, 5001u);
  const size_t trailer = outline.Text.rfind("... truncated: ");
  ASSERT_NE(trailer, std::string::npos);
  EXPECT_LE(trailer, kMaxOutlineBytes);
  // Every shown node ends in one newline, so this counts lines including the root's. With 10 lines
  // shown the last child is node-8 and the next would be node-9, which is why the check below uses
  // shown - 1. The limit covers these lines, not the trailer after them.
  const size_t shown = static_cast<size_t>(std::count(outline.Text.begin(), outline.Text.begin() + trailer, '\n'));
  EXPECT_EQ(outline.Text.substr(trailer),
            "... truncated: 5001 nodes in total, showing the first " + std::to_string(shown) + "\n");
  // The next line would not have fitted.
  EXPECT_GT(trailer + outlineLine({"node-" + std::to_string(shown - 1), "text " + std::to_string(shown - 1), "root", 1,
                                   false})
                          .size(),
            kMaxOutlineBytes);
  EXPECT_TRUE(outline.Text.starts_with("root | 0 | (root) Root\nnode-0 | 1 |   text 0\n"));

  // Failures leave the model without an outline rather than failing the chat.
  EXPECT_EQ(currentMapOutline(r.get(), "missing.tavi").Text, "");
  // big.tavi exists inside the vault, but this path leads out of it, so the outline must stay
  // empty.
  EXPECT_EQ(currentMapOutline(r.get(), "../big.tavi").RootUID, "");
}

}  // namespace
}  // namespace tavik::ai
