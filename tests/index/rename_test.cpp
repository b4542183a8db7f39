/*
 * Renames maps and folders in a real temporary vault and checks what is left on disk: the files,
 * the hyperlinks in other maps, the snapshot histories and the returned tree. The fixture opens a
 * fresh vault for each test, and its helpers mostly read and write through the standard library,
 * bypassing the vault root. Refusal tests compare the whole vault before and after. Rollback tests
 * install a hook that edits a linked map after the rename has prepared its rewrites, which makes
 * the rename fail halfway.
 */
#include "index/rename.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "fileio/history.hpp"
#include "support/temp_dir.hpp"

namespace tavik::index {
namespace {

namespace fs = std::filesystem;

// A map whose root links to each of `links`, one child per link.
std::string linking(const std::vector<std::string>& links) {
  // The output depends only on the links, so a test can call this again with the same list to get
  // the exact bytes a file should hold. Quoting each link keeps backslashes, as in "a\sub\z.tavi",
  // valid JSON.
  std::string children;
  for (size_t i = 0; i < links.size(); ++i) {
    if (!children.empty()) children += ",";
    children += R"({"data":{"text":"n","uid":"u)" + std::to_string(i) + R"(","hyperlink":)" +
                json::quoteString(links[i]) + R"(},"children":[]})";
  }
  return R"({"root":{"data":{"text":"top","uid":"r"},"children":[)" + children + "]}}";
}

// The hyperlinks of the root's children in a map.
std::vector<std::string> linksOf(const std::string& doc) {
  std::vector<std::string> out;
  auto v = json::parse(doc);
  // A parse error comes back as a single entry starting with "!", so the caller's comparison fails
  // and shows the reason. The helpers history and treePaths do the same.
  if (!v) return {"!" + v.error().message()};
  for (const auto& c : (*v)["root"]["children"]) out.push_back(c["data"]["hyperlink"].get<std::string>());
  return out;
}

// The leading colons are needed: testing on its own finds the namespace of the same name inside
// tavik, which holds ScopedBeforeLinkRewrite.
class RenameTest : public ::testing::Test {
 protected:
  // Declared before root_, so the directory outlives the vault opened inside it.
  testsupport::TempDir tmp_{"tavik-rename"};

  void SetUp() override {
    top_ = tmp_.str();
    vault_ = top_ + "/vault";
    fs::create_directories(vault_);
    auto r = vault::Root::open(vault_);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // root_.
    ASSERT_TRUE(r) << r.error().message();
    root_ = std::move(*r);
    // The sink captures this, so TearDown must remove it before the fixture is destroyed; a later
    // log line would otherwise write into a dead object.
    setLogSink([this](const std::string& line) { log_.push_back(line); });
  }
  void TearDown() override {
    setLogSink({});
    root_.reset();
  }

  // Replaces a file that is already there, which the rollback hooks rely on. The temporary stream
  // closes at the end of its statement, so the bytes are written out when put returns. Binary mode
  // keeps them exact.
  void put(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(vault_ + "/" + rel).parent_path());
    std::ofstream(vault_ + "/" + rel, std::ios::binary) << content;
  }
  // A file that cannot be opened reads as an empty string; use exists to tell a missing file from
  // an empty one.
  std::string get(const std::string& rel) {
    std::ifstream in(vault_ + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Looks at the entry itself instead of following it, so a dangling symlink counts as existing.
  bool exists(const std::string& rel) { return fs::exists(fs::symlink_status(vault_ + "/" + rel)); }
  // A failed ASSERT leaves only this helper; the calling test carries on with the failure
  // recorded.
  void snapshot(const std::string& map, const std::string& content) {
    ASSERT_TRUE(fileio::snapshotHistory(root_.get(), map, content, /*throttle=*/false));
  }
  // The contents of the map's snapshots, newest first.
  std::vector<std::string> history(const std::string& map) {
    std::vector<std::string> out;
    auto entries = fileio::ListHistoryRoot(root_.get(), map);
    if (!entries) return {"!" + entries.error().message()};
    for (const auto& e : *entries) out.push_back(*fileio::ReadHistoryRoot(root_.get(), map, e.ID));
    return out;
  }
  // Every file of the vault, hidden state included, with its content; folders end in "/".
  std::map<std::string, std::string> state() {
    std::map<std::string, std::string> out;
    // The iterator does not descend into directory symlinks, so linkdir is listed as "linkdir/"
    // without a second copy of the files in its target. A symlink to a file is recorded with the
    // content it leads to, and a dangling one as empty.
    for (const auto& e : fs::recursive_directory_iterator(vault_)) {
      std::string rel = fs::relative(e.path(), vault_).string();
      if (e.is_directory()) {
        out[rel + "/"] = "";
      } else {
        out[rel] = get(rel);
      }
    }
    return out;
  }
  // Lists the tree in pre-order with an explicit stack. Children are pushed last to first, so the
  // first child is popped next and the result keeps the order of the tree. A node with an empty
  // path is walked through but not listed.
  std::vector<std::string> treePaths(const RenameResult& r) {
    std::vector<std::string> out;
    if (!r.Tree) return {"!no tree"};
    std::vector<const vault::Node*> pending{&*r.Tree};
    while (!pending.empty()) {
      const vault::Node* n = pending.back();
      pending.pop_back();
      if (!n->Path.empty()) out.push_back(n->Path);
      for (auto it = n->Children.rbegin(); it != n->Children.rend(); ++it) pending.push_back(&*it);
    }
    return out;
  }

  std::string top_, vault_;
  vault::RootPtr root_;
  std::vector<std::string> log_;
};

// The target is a path from the top of the vault, not from the source's folder: "notes/a.tavi"
// renamed to "b" becomes "b.tavi". The ending is recognised in either letter case, so "B.TAVI"
// stays as it is, while "b.txt" gets ".tavi" appended. Backslashes count as separators.
TEST(RenamePaths, Rules) {
  struct Case {
    const char* from;
    const char* to;
    std::string want;  // "from -> to" or "!error"
  } cases[] = {
      {"notes/a.tavi", "b", "notes/a.tavi -> b.tavi"},
      {"a.tavi", "b.txt", "a.tavi -> b.txt.tavi"},
      {"a.tavi", "B.TAVI", "a.tavi -> B.TAVI"},
      {"a.tavi", "dir\\c", "a.tavi -> dir/c.tavi"},
      {"a.tavi", "x.tavi\\c", "a.tavi -> x.tavi/c.tavi"},
      {"a.tavi", "c\\", "!map path cannot contain hidden directories"},  // "c/.tavi"
      {"a.txt", "b", "!map file must end with .tavi"},
      {"a.tavi", ".x/b", "!map path cannot contain hidden directories"},
      {"a.tavi", "../b", "!path escapes the vault"},
      {"a.tavi", "C:b", "!absolute paths are not allowed"},
      {"", "b", "!path is empty"},
  };
  for (const auto& c : cases) {
    auto r = mapRenamePaths(c.from, c.to);
    EXPECT_EQ(r ? r->first + " -> " + r->second : "!" + r.error().message(), c.want) << c.from << " " << c.to;
  }
  // Paths are cleaned before they are judged: "a/b/.." is accepted as "a", and "a/.." collapses to
  // nothing. That gives a different message from an empty input.
  struct DirCase {
    const char* path;
    std::string want;
  } dirs[] = {
      {"a\\b", "a/b"},
      {"a/b/..", "a"},
      {".", "!directory path is empty"},
      {"a/..", "!directory path is empty"},
      {"", "!path is empty"},
      {"a/.h", "!directory path cannot contain hidden directories"},
      {".tavik", "!directory path cannot contain hidden directories"},
      {"../a", "!path escapes the vault"},
  };
  for (const auto& c : dirs) {
    auto r = dirName(c.path);
    EXPECT_EQ(r ? *r : "!" + r.error().message(), c.want) << c.path;
  }
}

TEST_F(RenameTest, MapMovesWithItsLinksAndHistory) {
  put("notes/a.tavi", linking({"other.tavi"}));
  put("m1.tavi", linking({"notes/a.tavi", "./notes/a.tavi"}));
  put("notes/m2.tavi", linking({"a.tavi"}));
  put("other.tavi", linking({"x.tavi"}));
  snapshot("notes/a.tavi", "earlier");

  auto r = RenameMapRoot(root_.get(), "notes\\a.tavi", "b");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Path, "b.tavi");
  EXPECT_EQ(r->UpdatedLinks, 2);  // files, not links
  // Folders come before files on each level, and notes is still listed after the map has left it.
  EXPECT_EQ(treePaths(*r), (std::vector<std::string>{"notes", "notes/m2.tavi", "b.tavi", "m1.tavi", "other.tavi"}));
  EXPECT_FALSE(exists("notes/a.tavi"));
  EXPECT_EQ(get("b.tavi"), linking({"other.tavi"}));  // links inside the moved map stay
  EXPECT_EQ(linksOf(get("m1.tavi")), (std::vector<std::string>{"b.tavi", "b.tavi"}));
  EXPECT_EQ(linksOf(get("notes/m2.tavi")), (std::vector<std::string>{"b.tavi"}));
  EXPECT_EQ(history("b.tavi"), (std::vector<std::string>{"earlier"}));
  EXPECT_EQ(history("notes/a.tavi"), (std::vector<std::string>{}));
  // Rewriting a linking map first stores its old content as a snapshot, so m1 gains a history
  // entry although it was not moved.
  EXPECT_EQ(history("m1.tavi"), (std::vector<std::string>{linking({"notes/a.tavi", "./notes/a.tavi"})}));

  // Nothing links to m1.tavi: no file is rewritten.
  const std::string m1 = get("m1.tavi");
  auto quiet = RenameMapRoot(root_.get(), "m1.tavi", "deep/er/m1");
  ASSERT_TRUE(quiet) << quiet.error().message();
  EXPECT_EQ(quiet->UpdatedLinks, 0);
  EXPECT_EQ(quiet->Path, "deep/er/m1.tavi");  // missing parents were created
  EXPECT_EQ(get("deep/er/m1.tavi"), m1);
}

// The rewrite snapshots a map that links to itself under its new path; the history move
// that follows must not lose that snapshot.
TEST_F(RenameTest, SelfLinkingMapKeepsTheRewriteSnapshot) {
  const std::string self = linking({"a.tavi"});
  put("a.tavi", self);
  snapshot("a.tavi", "earlier");
  auto r = RenameMapRoot(root_.get(), "a.tavi", "b.tavi");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->UpdatedLinks, 1);
  EXPECT_EQ(linksOf(get("b.tavi")), (std::vector<std::string>{"b.tavi"}));
  // Two entries are expected: "earlier", moved over from a.tavi, and the content from before the
  // rewrite. Both are looked up without regard to order.
  auto h = history("b.tavi");
  EXPECT_EQ(h.size(), 2u);
  EXPECT_NE(std::find(h.begin(), h.end(), self), h.end()) << "the content before the rewrite is gone";
  EXPECT_NE(std::find(h.begin(), h.end(), "earlier"), h.end());

  // Without earlier history the rewrite's snapshot is simply there, and not taken twice.
  const std::string self2 = linking({"c.tavi"});
  put("c.tavi", self2);
  ASSERT_TRUE(RenameMapRoot(root_.get(), "c.tavi", "d.tavi"));
  EXPECT_EQ(history("d.tavi"), (std::vector<std::string>{self2}));
}

TEST_F(RenameTest, MapRenameRefusals) {
  put("a.tavi", "{}");
  put("b.tavi", "{}");
  fs::create_directories(vault_ + "/dir.tavi");
  fs::create_symlink("a.tavi", vault_ + "/link.tavi");
  // The target of this link does not exist, but the link still occupies the name, so renaming to
  // "dangling" must be refused.
  fs::create_symlink("gone.tavi", vault_ + "/dangling.tavi");
  // Taken once and compared after all the cases, so no refusal may leave a trace, not even a
  // created folder or a snapshot.
  const auto before = state();
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  } cases[] = {
      {"a.tavi", "b.tavi", "file already exists"},
      {"a.tavi", "a.tavi", "file already exists"},  // onto itself
      {"a.tavi", "dangling", "file already exists"},
      {"dir.tavi", "c.tavi", "source path is not a regular map file"},
      {"link.tavi", "c.tavi", "source path is not a regular map file"},
  };
  for (const auto& c : cases) {
    auto r = RenameMapRoot(root_.get(), c.from, c.to);
    ASSERT_FALSE(r) << c.from;
    EXPECT_EQ(r.error().message(), c.error) << c.from << " -> " << c.to;
  }
  auto missing = RenameMapRoot(root_.get(), "none.tavi", "c.tavi");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error())) << missing.error().message();
  EXPECT_EQ(state(), before);
  // With a null root the path rules still come first: "a.txt" reports its ending, and only a valid
  // pair of paths reaches the check for an open vault.
  EXPECT_EQ(RenameMapRoot(nullptr, "a.tavi", "c").error().message(), "vault root is not open");
  EXPECT_EQ(RenameMapRoot(nullptr, "a.txt", "c").error().message(), "map file must end with .tavi");
}

// The move and the rewrite of m1 have already happened when m2 turns out to differ from what was
// prepared. Both must be undone, while the newer bytes in m2 must survive. The moved map links to
// itself, so the comparison also shows that its own content is back to the old link.
TEST_F(RenameTest, MapRenameRollsBackWhenALinkedMapChanges) {
  put("a.tavi", linking({"a.tavi"}));
  put("m1.tavi", linking({"a.tavi"}));
  put("m2.tavi", linking({"a.tavi"}));
  put("m3.tavi", linking({"a.tavi"}));
  const std::string newer = linking({"a.tavi", "edited.tavi"});
  auto before = state();
  before["m2.tavi"] = newer;  // what the other program writes

  testing::ScopedBeforeLinkRewrite hook([&] { put("m2.tavi", newer); });
  auto r = RenameMapRoot(root_.get(), "a.tavi", "moved/b.tavi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "update link m2.tavi: link file changed after preparation");

  // The map is back, the rewritten m1 holds its old bytes again, m2 keeps the newer
  // ones; only the created folder and the snapshots taken on the way remain.
  auto after = state();
  // The returned count proves that the folder was created and left behind, and removing the key
  // lets the rest compare equal.
  EXPECT_EQ(after.erase("moved/"), 1u);
  // Drops hidden state from both pictures, since snapshots taken before the failure remain. erase
  // returns the next element, so the iterator is advanced exactly once either way.
  for (auto it = after.begin(); it != after.end();) {
    it = it->first.starts_with(".tavik") ? after.erase(it) : std::next(it);
  }
  for (auto it = before.begin(); it != before.end();) {
    it = it->first.starts_with(".tavik") ? before.erase(it) : std::next(it);
  }
  EXPECT_EQ(after, before);
  EXPECT_EQ(history("a.tavi"), (std::vector<std::string>{}));  // a rollback never moves history
}

// The hook spoils the rewrite and also puts a new file at the old path. Moving the map back would
// overwrite that file, so the rollback stops and both contents are kept: the new one at a.tavi,
// the moved one at b.tavi. The two errors are joined by a line feed.
TEST_F(RenameTest, MapRollbackRefusesToReplaceAReappearedOriginal) {
  put("a.tavi", "{}");
  put("m1.tavi", linking({"a.tavi"}));
  testing::ScopedBeforeLinkRewrite hook([&] {
    put("m1.tavi", "{}");
    put("a.tavi", "new map at the old path");
  });
  auto r = RenameMapRoot(root_.get(), "a.tavi", "b.tavi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "update link m1.tavi: link file changed after preparation\n"
            "rename rollback failed: original path already exists");
  EXPECT_EQ(get("a.tavi"), "new map at the old path");
  EXPECT_EQ(get("b.tavi"), "{}");
}

TEST_F(RenameTest, FolderMovesWithLinksAndHistories) {
  put("a/x.tavi", linking({"y.tavi"}));
  put("a/y.tavi", "{}");
  put("a/sub/z.tavi", "{}");
  // The link with backslashes must be recognised as pointing into the folder and comes out with
  // forward slashes. "ab/w.tavi" shares only the first letter with folder "a" and has to stay
  // untouched.
  put("top.tavi", linking({"a/x.tavi", "a\\sub\\z.tavi", "ab/w.tavi"}));
  put("ab/w.tavi", "{}");
  snapshot("a/x.tavi", "x before");
  snapshot("a/sub/z.tavi", "z before");

  auto r = RenameDirRoot(root_.get(), "a", "new/place\\a");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Path, "new/place/a");
  // The two files are top.tavi and the moved x.tavi. The link in x was relative, "y.tavi", and is
  // rewritten to the full vault path even though both maps moved together.
  EXPECT_EQ(r->UpdatedLinks, 2);
  EXPECT_FALSE(exists("a"));
  EXPECT_EQ(linksOf(get("top.tavi")),
            (std::vector<std::string>{"new/place/a/x.tavi", "new/place/a/sub/z.tavi", "ab/w.tavi"}));
  EXPECT_EQ(linksOf(get("new/place/a/x.tavi")), (std::vector<std::string>{"new/place/a/y.tavi"}));
  // Moved histories, plus the snapshot the rewrite took of x.
  EXPECT_EQ(history("new/place/a/x.tavi"), (std::vector<std::string>{linking({"y.tavi"}), "x before"}));
  EXPECT_EQ(history("new/place/a/sub/z.tavi"), (std::vector<std::string>{"z before"}));
  EXPECT_EQ(history("a/x.tavi"), (std::vector<std::string>{}));
  EXPECT_EQ(treePaths(*r), (std::vector<std::string>{"ab", "ab/w.tavi", "new", "new/place", "new/place/a",
                                                     "new/place/a/sub", "new/place/a/sub/z.tavi",
                                                     "new/place/a/x.tavi", "new/place/a/y.tavi", "top.tavi"}));

  // A sibling whose name merely begins with the folder's name is a valid target.
  auto sibling = RenameDirRoot(root_.get(), "ab", "abc");
  ASSERT_TRUE(sibling) << sibling.error().message();
  EXPECT_EQ(sibling->UpdatedLinks, 1);
  EXPECT_EQ(linksOf(get("top.tavi"))[2], "abc/w.tavi");
}

// A folder renamed onto itself is reported as moved into itself, whereas a map renamed onto itself
// reports that the file exists. A symlink to a directory is refused as a source although it leads
// to a real one.
TEST_F(RenameTest, FolderRenameRefusals) {
  put("a/b/x.tavi", "{}");
  put("c/y.tavi", "{}");
  put("file.tavi", "{}");
  fs::create_directory_symlink("a", vault_ + "/linkdir");
  const auto before = state();
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  } cases[] = {
      {"a", "a/b/new", "cannot move a directory into itself"},
      {"a", "a", "cannot move a directory into itself"},
      {"a", "c", "file already exists"},
      {"a", "file.tavi", "file already exists"},
      {"file.tavi", "d", "source path is not a directory"},
      {"linkdir", "d", "source path is not a directory"},
      {".", "d", "directory path is empty"},
      {"a", ".d", "directory path cannot contain hidden directories"},
  };
  for (const auto& c : cases) {
    auto r = RenameDirRoot(root_.get(), c.from, c.to);
    ASSERT_FALSE(r) << c.from;
    EXPECT_EQ(r.error().message(), c.error) << c.from << " -> " << c.to;
  }
  auto missing = RenameDirRoot(root_.get(), "none", "d");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(state(), before);
}

TEST_F(RenameTest, FolderRenameRollsBackFolderAndHistories) {
  put("a/x.tavi", "{}");
  put("m1.tavi", linking({"a/x.tavi"}));
  put("m2.tavi", linking({"a/x.tavi"}));
  // Taken before state() is called, so the history folders are already part of the first picture
  // and can be compared after the rollback.
  snapshot("a/x.tavi", "x before");
  const std::string newer = "{}";
  auto before = state();
  before["m2.tavi"] = newer;

  testing::ScopedBeforeLinkRewrite hook([&] { put("m2.tavi", newer); });
  auto r = RenameDirRoot(root_.get(), "a", "b/a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "update link m2.tavi: link file changed after preparation");
  EXPECT_EQ(history("a/x.tavi"), (std::vector<std::string>{"x before"}));
  auto after = state();
  EXPECT_EQ(after.erase("b/"), 1u);  // the created parent stays
  // Both pictures get the same filter. For the target only the bare folder ".tavik/history/b/" is
  // forgiven, by its exact key: a snapshot or subfolder left below it would still make the
  // comparison fail.
  for (auto* s : {&after, &before}) {
    for (auto it = s->begin(); it != s->end();) {
      // Snapshots taken on the way stay; the history tree is otherwise as before.
      it = it->first.starts_with(".tavik/history/m1") || it->first == ".tavik/history/b/" ? s->erase(it)
                                                                                          : std::next(it);
    }
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace tavik::index
