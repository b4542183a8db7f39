/*
 * Checks the walk over the maps of a vault and the decoder that turns a map's JSON into a flat
 * list of nodes. The walk tests set up files, links and odd names, run WalkMapsRoot with a visitor
 * that records what it is given, and compare paths, errors and log lines. The visitor's return
 * value steers the walk, and its error ends it. The decoder tests need no vault: they hand JSON
 * text to decodeMapNodes and read the nodes back in pre-order, each with its depth. A table of
 * accepted and refused documents is decoded with the padding flag off and on, and both must agree.
 */
#include "index/walk.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "index/index_fixture.hpp"
#include "vault/tree.hpp"

namespace tavik::index {
namespace {

using namespace testing_support;

// Adds a recording visitor to the vault fixture, so most walk tests can compare a plain list.
class WalkTest : public IndexVaultTest {
 protected:
  // Every visited path with its content.
  std::vector<std::pair<std::string, std::string>> walkAll(const vault::Root* root, Status* status = nullptr) {
    std::vector<std::pair<std::string, std::string>> seen;
    auto st = WalkMapsRoot(root, [&](std::string_view p, std::string_view content) -> Result<WalkStep> {
      // The views own nothing, so copies are stored that outlive the callback.
      seen.emplace_back(std::string(p), std::string(content));
      return WalkStep::Continue;
    });
    // A test that expects a failure passes a status and checks it itself. Without one, a failed
    // walk is reported here.
    if (status)
      *status = st;
    else
      EXPECT_TRUE(st) << st.error().message();
    return seen;
  }
  static std::vector<std::string> paths(const std::vector<std::pair<std::string, std::string>>& seen) {
    std::vector<std::string> out;
    for (const auto& [p, c] : seen) out.push_back(p);
    return out;
  }
};

TEST_F(WalkTest, DepthFirstInByteOrderSkippingHiddenAndOtherFiles) {
  // The contents are plain words, not JSON: the walk hands over the bytes of a map without
  // decoding them.
  write("a.tavi", "top-a");
  write("a/b.tavi", "a-b");
  write("B.tavi", "upper");
  write("c/d/e.TAVI", "deep");
  write("notes.txt", "not a map");
  // The extension must stand at the end of the name.
  write("x.tavi.bak", "not a map either");
  write(".tavik/history/a.tavi", "state");
  write(".hidden/h.tavi", "hidden folder");
  write(".h.tavi", "hidden file");
  write("assets/in-assets.tavi", "assets are walked");
  fs::create_directories(vault_ / "empty");

  auto root = open();
  auto seen = walkAll(root.get());
  // "a" (the folder) sorts before "a.tavi", "B" before "a" (byte order).
  EXPECT_EQ(paths(seen),
            (std::vector<std::string>{"B.tavi", "a/b.tavi", "a.tavi", "assets/in-assets.tavi", "c/d/e.TAVI"}));
  EXPECT_EQ(seen[1].second, "a-b");
  EXPECT_EQ(seen[4].second, "deep");
}

TEST_F(WalkTest, LinksInsideFollowedLinkedFoldersNotEntered) {
  // The linked map is visited under the link's own path, so its content turns up twice. Had the
  // linked folder been entered, folder-link/m.tavi would be in the list as well.
  write("real/m.tavi", "real map");
  link("alias.tavi", "real/m.tavi");
  link("folder-link", "real");
  auto root = open();
  auto seen = walkAll(root.get());
  EXPECT_EQ(paths(seen), (std::vector<std::string>{"alias.tavi", "real/m.tavi"}));
  EXPECT_EQ(seen[0].second, "real map");
  EXPECT_TRUE(logLines().empty());
}

TEST_F(WalkTest, BrokenLinksAndRefusedNamesAreSkippedWithOneLogLineEach) {
  write("good.tavi", "good");
  std::ofstream(top_ / "outside" / "o.tavi") << "outside";
  link("dangling.tavi", "missing.tavi");
  link("escape.tavi", top_ / "outside" / "o.tavi");
  link("escape-rel.tavi", "../outside/o.tavi");
  // A link to itself can never be resolved and is treated like any other broken link.
  link("loop.tavi", "loop.tavi");
  write("x:y.tavi", "colon name");
  // On a POSIX file system a backslash is an ordinary character, so this file and a/b.tavi are
  // different files. If the name were read with the backslash as a separator, it would lead to the
  // other one; the contents tell them apart.
  write("a\\b.tavi", "backslash name");
  write("a/b.tavi", "the real a/b");
  write("con.tavi", "reserved device name");
  link("ignored.txt", "missing.txt");  // not a map: not even looked up

  auto root = open();
  auto seen = walkAll(root.get());
  EXPECT_EQ(paths(seen), (std::vector<std::string>{"a/b.tavi", "good.tavi"}));
  EXPECT_EQ(seen[0].second, "the real a/b");

  auto lines = logLines();
  // Four links and three names. ignored.txt is broken too, but its extension rules it out before
  // the link matters, so it adds no line.
  ASSERT_EQ(lines.size(), 7u);
  auto logged = [&](const std::string& what) {
    int n = 0;
    // The colon closes the name, so a longer path that merely starts with it is not counted. The
    // comparison adds 1 for a line that matches and 0 otherwise.
    for (const auto& l : lines) n += l.find("skipping " + what + ":") != std::string::npos;
    return n;
  };
  for (const char* p :
       {"dangling.tavi", "escape.tavi", "escape-rel.tavi", "loop.tavi", "x:y.tavi", "a\\b.tavi", "con.tavi"}) {
    EXPECT_EQ(logged(p), 1) << p;
  }
}

// The walk and the tree scan apply one rule: the walk visits exactly the maps the tree
// lists, and a refused folder is skipped whole with one line.
TEST_F(WalkTest, VisitsExactlyTheMapsTheTreeLists) {
  // Refused names stand beside near misses: con.tavi is refused but console.tavi is not, and
  // sub/NUL.Tavi shows that letter case does not matter. x:y/deep/d.tavi lies two levels below the
  // refused folder x:y.
  for (const char* p : {"ok.tavi", "x:y.tavi", "con.tavi", "a\\b.tavi", "a/b.tavi", "x:y/in.tavi", "x:y/deep/d.tavi",
                        "p\\q/in.tavi", "aux/in.tavi", "sub/NUL.Tavi", "sub/fine.TAVI", "console.tavi"}) {
    write(p, "{}");
  }
  auto root = open();
  auto seen = paths(walkAll(root.get()));
  EXPECT_EQ(seen, (std::vector<std::string>{"a/b.tavi", "console.tavi", "ok.tavi", "sub/fine.TAVI"}));

  auto tree = vault::ScanTreeRoot(root.get());
  ASSERT_TRUE(tree) << tree.error().message();
  std::vector<std::string> listed;
  // A std::function gives the lambda a name it can call for the children.
  std::function<void(const vault::Node&)> collect = [&](const vault::Node& n) {
    if (!n.IsDir) listed.push_back(n.Path);
    for (const auto& c : n.Children) collect(c);
  };
  collect(*tree);
  // Only the set of maps is compared here, so both lists are sorted first.
  std::sort(listed.begin(), listed.end());
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(listed, seen);

  int walkLines = 0;
  for (const auto& l : logLines()) {
    // The tree scan has run by now too, so only lines with the walk's prefix are counted.
    if (l.find(" index: skipping ") == std::string::npos) continue;
    ++walkLines;
    // The files called in.tavi all lie in refused folders. A line naming one would mean that the
    // walk had gone inside.
    EXPECT_EQ(l.find("in.tavi"), std::string::npos) << "a refused folder is one line: " << l;
  }
  // Four refused files and three refused folders; what lies in those folders adds nothing.
  EXPECT_EQ(walkLines, 7) << "x:y.tavi, con.tavi, a\\b.tavi, x:y, p\\q, aux, sub/NUL.Tavi";
}

TEST_F(WalkTest, SpecialFilesAreIgnored) {
  write("m.tavi", "map");
  // Opening a FIFO for reading normally blocks until a writer appears, so a walk that simply
  // opened each matching name would hang here.
  ASSERT_EQ(::mkfifo((vault_ / "fifo.tavi").c_str(), 0600), 0);
  // Reaches the FIFO through a link, so the type of the target has to be checked, not just that of
  // the entry.
  link("to-fifo.tavi", "fifo.tavi");
  auto root = open();
  EXPECT_EQ(paths(walkAll(root.get())), (std::vector<std::string>{"m.tavi"}));
}

TEST_F(WalkTest, VisitorSteersTheWalk) {
  write("a/1.tavi", "");
  write("a/2.tavi", "");
  write("a/3.tavi", "");
  write("b.tavi", "");
  write("c.tavi", "");
  auto root = open();

  std::vector<std::string> seen;
  auto st = WalkMapsRoot(root.get(), [&](std::string_view p, std::string_view) -> Result<WalkStep> {
    seen.emplace_back(p);
    // Returned for a file, SkipDir drops what is left of the file's folder: a/2.tavi and a/3.tavi
    // are not visited, and the walk goes on with b.tavi.
    if (p == "a/1.tavi") return WalkStep::SkipDir;  // the rest of "a"
    // Stop ends the walk before c.tavi and still counts as success.
    if (p == "b.tavi") return WalkStep::Stop;
    return WalkStep::Continue;
  });
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(seen, (std::vector<std::string>{"a/1.tavi", "b.tavi"}));

  seen.clear();
  st = WalkMapsRoot(root.get(), [&](std::string_view p, std::string_view) -> Result<WalkStep> {
    seen.emplace_back(p);
    // The visitor's own error ends the walk and is returned with its message unchanged. Two paths
    // were seen by then, a/1.tavi and a/2.tavi.
    if (p == "a/2.tavi") return fail("visitor failed");
    return WalkStep::Continue;
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "visitor failed");
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(WalkTest, FolderThatCannotBeReadEndsTheWalk) {
  // A folder whose path exceeds PATH_MAX cannot be opened by path: a file-system error
  // that says something about the vault, so the walk fails with it.
  write("a.tavi", "");
  int fd = ::open(vault_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // 25 levels of 201 bytes, slash included, make 5025 bytes, past the 4096 of PATH_MAX on Linux.
  // Each level is made and opened relative to the one above, as the full path could not be used.
  const std::string name(200, 'd');
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    // Without a valid descriptor the next mkdirat would have no folder to work in.
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
  auto root = open();
  Status st;
  // Passing the status keeps walkAll from reporting the failure this test expects.
  auto seen = walkAll(root.get(), &st);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().hasErrno(ENAMETOOLONG)) << st.error().message();
  // Removing needs descriptors too.
  std::string cmd = "rm -rf " + (vault_ / name).string();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(WalkTest, AbsentHandle) {
  auto st =
      WalkMapsRoot(nullptr, [](std::string_view, std::string_view) -> Result<WalkStep> { return WalkStep::Continue; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "vault root is not open");
  auto root = open();
  // The object still exists after close(), so the pointer is valid but the handle is not open.
  // Both states must give the same error.
  ASSERT_TRUE(root->close());
  st = WalkMapsRoot(root.get(),
                    [](std::string_view, std::string_view) -> Result<WalkStep> { return WalkStep::Continue; });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "vault root is not open");
}

// --- Decoding the node subset ---

struct Flat {
  // Owning copies of a node's fields, so that expected nodes can be written as literals and
  // compared by value.
  std::string text, uid;
  uint32_t depth;
};

std::vector<Flat> flat(const MapNodes& m) {
  std::vector<Flat> out;
  for (const auto& n : m.nodes()) out.push_back({std::string(n.Text), std::string(n.UID), n.Depth});
  return out;
}

// EXPECT_EQ on the vectors needs this operator.
bool operator==(const Flat& a, const Flat& b) { return a.text == b.text && a.uid == b.uid && a.depth == b.depth; }
// GoogleTest finds PrintTo by argument-dependent lookup and uses it for failure messages, which
// would otherwise show raw bytes.
void PrintTo(const Flat& f, std::ostream* os) { *os << "{" << f.text << "|" << f.uid << "|" << f.depth << "}"; }

TEST(DecodeMapNodes, PreOrderWhateverTheKeyOrder) {
  // "children" comes before "data" in the root and in its first child, so a decoder that emitted
  // nodes in reading order would put a1 before a and r last.
  auto m = decodeMapNodes(R"({"root":{"children":[
      {"children":[{"data":{"text":"a1","uid":"3"}}],"data":{"text":"a","uid":"2"}},
      null,
      {"data":{"text":"b","uid":"4"}}],
    "data":{"text":"r","uid":"1"}}})");
  ASSERT_TRUE(m) << m.error().message();
  // The null child is kept as an empty node at depth 1, so it still has a place among its
  // siblings.
  EXPECT_EQ(flat(*m), (std::vector<Flat>{{"r", "1", 0}, {"a", "2", 1}, {"a1", "3", 2}, {"", "", 1}, {"b", "4", 1}}));
  EXPECT_TRUE(m->rootData());
  // Children of the root: a, the empty node, b.
  std::vector<size_t> kids;
  // The list is flat: a is at 1, its child a1 at 2, the empty node at 3 and b at 4. Going from a
  // to its next sibling must step over index 2.
  for (size_t c = m->firstChild(0); c != MapNodes::npos; c = m->nextSibling(0, c)) kids.push_back(c);
  EXPECT_EQ(kids, (std::vector<size_t>{1, 3, 4}));

  std::vector<std::string> visited;
  // walkNode returns false when the visitor does. It stops at once at a1, leaving the empty node
  // and b unvisited.
  EXPECT_FALSE(walkNode(*m, 0, [&](const MapNode& n) {
    visited.emplace_back(n.Text);
    return n.Text != "a1";
  }));
  EXPECT_EQ(visited, (std::vector<std::string>{"r", "a", "a1"}));
}

struct DecodeCase {
  // Becomes part of the generated test's name, so it must hold only letters, digits and
  // underscores and be unique in the table.
  const char* name;
  std::string json;
  // Texts in pre-order, or the error kind.
  std::vector<std::string> texts;
  // Kept as an int so that -1 can stand for success. For a refused document the texts stay empty
  // and are not compared.
  int errorKind = -1;  // MapDecodeError::Kind, -1 for success
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeRules : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeRules, FollowJSONInputRules) {
  const auto& c = GetParam();
  for (bool padded : {false, true}) {
    // The zero bytes are there in both rounds and the view ends before them; only the flag
    // changes. The result must not depend on it.
    std::string buf = c.json + std::string(kContentPadding, '\0');
    auto m = decodeMapNodes(std::string_view(buf.data(), c.json.size()), {}, padded);
    if (c.errorKind >= 0) {
      ASSERT_FALSE(m) << c.json;
      // The pointer is null when the error is of another type, so it is checked before the kind is
      // read.
      auto* why = m.error().as<MapDecodeError>();
      ASSERT_NE(why, nullptr) << m.error().message();
      EXPECT_EQ(static_cast<int>(why->kind), c.errorKind) << m.error().message();
      continue;
    }
    ASSERT_TRUE(m) << m.error().message();
    std::vector<std::string> texts;
    for (const auto& n : m->nodes()) texts.emplace_back(n.Text);
    EXPECT_EQ(texts, c.texts);
  }
}

constexpr int kSyntax = static_cast<int>(MapDecodeError::Kind::Syntax);
constexpr int kShape = static_cast<int>(MapDecodeError::Kind::Shape);
constexpr int kType = static_cast<int>(MapDecodeError::Kind::Type);

// Text that is not valid JSON is a Syntax error, even when the fault lies in a key the decoder
// ignores. A document or root of the wrong type is a Shape error, and a wrongly typed text, uid or
// children is a Type error. A missing or null root is no error and gives no nodes. In
// numbers_between_keys the "text" inside the array v is not a node's text, and the null child
// gives the empty string between "t" and "c".
INSTANTIATE_TEST_SUITE_P(
    Decode, DecodeRules,
    testing::Values(
        DecodeCase{"keys_without_regard_to_case", R"({"ROOT":{"Data":{"TEXT":"x"}}})", {"x"}},
        DecodeCase{"exact_key_beats_folded", R"({"root":{"data":{"text":"exact","Text":"folded"}}})", {"exact"}},
        DecodeCase{"exact_beats_earlier_folded", R"({"root":{"data":{"Text":5,"text":"exact"}}})", {"exact"}},
        DecodeCase{"last_duplicate_wins", R"({"root":{"data":{"text":"one","text":"two"}}})", {"two"}},
        // A key matching only without regard to case deep in the tree, after many nodes
        // that match exactly: every node once, in order.
        DecodeCase{"folded_key_after_exact_nodes",
                   R"({"root":{"data":{"text":"r"},"children":[{"data":{"text":"a"},"children":[{"data":{"text":"a1"}}]},{"Data":{"tExt":"b"}},{"data":{"text":"c"}}]}})",
                   {"r", "a", "a1", "b", "c"}},
        DecodeCase{"non_ascii_key_that_folds_to_nothing", "{\"root\":{\"data\":{\"t\u00e9xt\":\"no\",\"text\":\"yes\",\"t\u00cbxt\":\"no\"}}}",
                   {"yes"}},
        DecodeCase{"numbers_between_keys", R"({"n":-1,"root":{"x":2.5,"data":{"u":18446744073709551615,"text":"t","v":[1,2,{"text":"no"}]},"children":[null,{"data":{"text":"c"}}]}})",
                   {"t", "", "c"}},
        DecodeCase{
            "last_children_win",
            R"({"root":{"data":{"text":"r"},"children":[{"data":{"text":"old"}}],"children":[{"data":{"text":"new"}}]}})",
            {"r", "new"}},
        DecodeCase{"escaped_key", R"({"root":{"data":{"t\u0065xt":"esc"}}})", {"esc"}},
        DecodeCase{"null_leaves_empty", R"({"root":{"data":{"text":null,"uid":null},"children":null}})", {""}},
        DecodeCase{"unknown_keys_ignored",
                   R"({"x":[{"y":1.5e300}],"root":{"data":{"text":"a","expand":true}},"theme":{}})",
                   {"a"}},
        // Literals beyond what a 64-bit number holds are still JSON; link rewriting keeps
        // them, so search and backlinks must read such maps too.
        DecodeCase{"numbers_out_of_range",
                   R"({"root":{"data":{"text":"a","imageSize":{"width":1e400,"height":-1E+400}},"children":[{"data":{"text":"b","n":12345678901234567890123}}]},"x":[-99999999999999999999999.5e-3,1e-400]})",
                   {"a", "b"}},
        DecodeCase{"number_text_in_strings_kept", R"({"root":{"data":{"text":"1e400 \"12345678901234567890123\\","n":1e400}}})",
                   {"1e400 \"12345678901234567890123\\"}},
        DecodeCase{"out_of_range_text_still_a_type_error", R"({"root":{"data":{"text":1e400}}})", {}, kType},
        DecodeCase{"bad_number_beside_out_of_range", R"({"root":{"data":{"text":"a"}},"x":[1e400,01]})", {}, kSyntax},
        DecodeCase{"bad_exponent", R"({"root":{"data":{"text":"a"}},"x":[1e400,1e]})", {}, kSyntax},
        DecodeCase{"invalid_utf8_replaced", "{\"root\":{\"data\":{\"text\":\"a\xff\"}}}", {"a\ufffd"}},
        DecodeCase{"root_absent", R"({"version":1})", {}}, DecodeCase{"root_null", R"({"root":null})", {}},
        DecodeCase{"document_null", "null", {}}, DecodeCase{"not_json", "plan", {}, kSyntax},
        DecodeCase{"empty", "", {}, kSyntax}, DecodeCase{"trailing_content", R"({"root":{}} {})", {}, kSyntax},
        DecodeCase{"bad_unknown_value", R"({"root":{"data":{"text":"a"}},"x":[1 2]})", {}, kSyntax},
        DecodeCase{"bad_number", R"({"root":{"data":{"text":"a"}},"x":01})", {}, kSyntax},
        DecodeCase{"lone_surrogate", R"({"root":{"data":{"text":"\ud800"}}})", {}, kSyntax},
        DecodeCase{"raw_control_character", "{\"root\":{\"data\":{\"text\":\"a\nb\"}}}", {}, kSyntax},
        DecodeCase{"invalid_utf8_outside_strings", "{\"root\":\xff}", {}, kSyntax},
        DecodeCase{"document_array", "[]", {}, kShape}, DecodeCase{"root_number", R"({"root":5})", {}, kShape},
        DecodeCase{"text_number", R"({"root":{"data":{"text":5}}})", {}, kType},
        DecodeCase{"uid_bool", R"({"root":{"data":{"text":"a","uid":true}}})", {}, kType},
        DecodeCase{
            "deep_text_number", R"({"root":{"data":{"text":"r"},"children":[{"data":{"text":[]}}]}})", {}, kType},
        DecodeCase{"children_object", R"({"root":{"data":{"text":"r"},"children":{}}})", {}, kType},
        DecodeCase{"child_string", R"({"root":{"data":{"text":"r"},"children":["x"]}})", {}, kType},
        // Without root.data there is nothing to outline, whatever else is wrong.
        DecodeCase{"type_error_without_root_data", R"({"root":{"children":[{"data":{"text":1}}]}})", {}, kShape}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(DecodeMapNodes, HyperlinkOnlyWhenAsked) {
  const std::string doc = R"({"root":{"data":{"text":"a","hyperlink":"b.tavi"}}})";
  auto plain = decodeMapNodes(doc);
  ASSERT_TRUE(plain);
  // Without the option the field stays empty even though the document holds a value.
  EXPECT_EQ((*plain)[0].Hyperlink, "");
  auto linked = decodeMapNodes(doc, {.hyperlink = true});
  ASSERT_TRUE(linked);
  EXPECT_EQ((*linked)[0].Hyperlink, "b.tavi");
  // A wrongly typed hyperlink breaks only the readers that read it.
  const std::string bad = R"({"root":{"data":{"text":"a","hyperlink":7}}})";
  EXPECT_TRUE(decodeMapNodes(bad));
  EXPECT_FALSE(decodeMapNodes(bad, {.hyperlink = true}));
  // The Kelvin sign folds to "k": a longer key than the name, still the same field.
  auto kelvin = decodeMapNodes("{\"root\":{\"data\":{\"text\":\"a\",\"hyperlin\u212A\":\"c.tavi\"}}}", {.hyperlink = true});
  ASSERT_TRUE(kelvin);
  // The key takes 11 bytes, eight letters and three for the sign, against 9 for "hyperlink", so
  // keys cannot be ruled out by their length alone.
  EXPECT_EQ((*kelvin)[0].Hyperlink, "c.tavi");
}

TEST(DecodeMapNodes, ViewsSurviveMovingTheResult) {
  auto m = decodeMapNodes(R"({"root":{"data":{"text":"kept after the move","uid":"u"}}})");
  ASSERT_TRUE(m);
  // Text and UID are views, so a move must leave the bytes they point to where they are. The
  // one-letter uid is the harder case: a std::string that short usually keeps its characters
  // inside the object, and moving it would change their address.
  MapNodes moved = std::move(*m);
  std::vector<MapNodes> many;
  many.push_back(std::move(moved));
  // Growing the vector can move its first element once more.
  many.emplace_back();
  EXPECT_EQ(many[0][0].Text, "kept after the move");
  EXPECT_EQ(many[0][0].UID, "u");
}

}  // namespace
}  // namespace tavik::index
