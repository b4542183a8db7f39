#include "index/links.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "fileio/atomic.hpp"
#include "fileio/history.hpp"
#include "support/temp_dir.hpp"

namespace tavik::index {
namespace {

namespace fs = std::filesystem;

struct LinkNode {
  std::string uid;
  std::string text;
  std::string link;
};

// A map whose root (uid "r") has one child per entry.
std::string mapWith(const std::vector<LinkNode>& nodes) {
  std::string children;
  for (const auto& n : nodes) {
    if (!children.empty()) children += ",";
    children += R"({"data":{"text":)" + json::quoteString(n.text) + R"(,"uid":)" + json::quoteString(n.uid) +
                R"(,"hyperlink":)" + json::quoteString(n.link) + R"(},"children":[]})";
  }
  return R"({"root":{"data":{"text":"top","uid":"r"},"children":[)" + children + "]}}";
}

// A temporary vault; log lines are captured.
class LinksTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-links"};

  void SetUp() override {
    top_ = tmp_.str();
    vault_ = top_ + "/vault";
    fs::create_directories(vault_);
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    setLogSink({});
    root_.reset();
  }

  void put(const std::string& rel, const std::string& content) {
    fs::create_directories(fs::path(vault_ + "/" + rel).parent_path());
    std::ofstream(vault_ + "/" + rel, std::ios::binary) << content;
  }
  std::string get(const std::string& rel) {
    std::ifstream in(vault_ + "/" + rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  const vault::Root* root() {
    if (!root_) {
      auto r = vault::Root::open(vault_);
      EXPECT_TRUE(r) << r.error().message();
      if (r) root_ = std::move(*r);
    }
    return root_.get();
  }
  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return log_;
  }

  std::string top_, vault_;
  vault::RootPtr root_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST(LinkRules, InternalLinks) {
  struct Case {
    const char* link;
    bool internal;
  } cases[] = {
      {"notes/A.TAVI", true},
      {"x.tavi", true},
      {"  x.tavi", true},  // white space before is trimmed when resolving
      {"x.tavi ", false},  // after the extension it is not
      {"x.tavi#top", false},
      {"x.tavi?v=1", false},
      {"https://example.com/x.tavi", false},
      {"file:///home/x.tavi", false},
      {"a://b.tavi", false},
      {"MAILTO:someone@x.tavi", false},
      {"mailto:x.tavi", false},
      {"", false},
      {".tavi", true},
      {"x.tavik", false},
      {"/x.tavi", true},  // internal in form; it resolves to nothing
  };
  for (const auto& c : cases) EXPECT_EQ(IsInternalLink(c.link), c.internal) << c.link;
}

TEST(LinkRules, MovedName) {
  struct Case {
    const char* path;
    const char* from;
    const char* to;
    const char* want;
  } cases[] = {
      {"a.tavi", "a.tavi", "d/b.tavi", "d/b.tavi"},
      {"x.tavi", "a.tavi", "d/b.tavi", "x.tavi"},
      {"notes/x.tavi", "notes/", "old/notes/", "old/notes/x.tavi"},
      {"notes2/x.tavi", "notes/", "old/", "notes2/x.tavi"},
      {"notes", "notes/", "old/", "notes"},
      {"notes/x.tavi", "notes", "old", "notes/x.tavi"},  // no slash: whole names only
  };
  for (const auto& c : cases) EXPECT_EQ(movedName(c.path, c.from, c.to), c.want) << c.path;
}

// How a link written in one map resolves, with and without looking at the vault.
TEST_F(LinksTest, ResolutionTable) {
  put("top.tavi", "{}");
  put("both.tavi", "{}");
  put("sub/both.tavi", "{}");
  put("sub/local.tavi", "{}");
  put("sub/deep/x.tavi", "{}");
  struct Case {
    const char* from;
    const char* link;
    std::vector<std::string> targets;
  } cases[] = {
      // A top-level map: both readings are the same path.
      {"m.tavi", "x.tavi", {"x.tavi"}},
      {"m.tavi", "./x.tavi", {"x.tavi"}},
      {"m.tavi", ".\\x.tavi", {"x.tavi"}},
      {"m.tavi", " \tx.tavi\u3000", {"x.tavi"}},
      {"m.tavi", "a/../x.tavi", {"x.tavi"}},
      {"m.tavi", "a//b/./x.tavi", {"a/b/x.tavi"}},
      {"m.tavi", "sub\\deep\\x.tavi", {"sub/deep/x.tavi"}},
      {"m.tavi", "../x.tavi", {"../x.tavi"}},  // out of the vault: matches no map path
      // In a folder: the existing reading wins; both or neither existing gives both.
      {"sub/m.tavi", "top.tavi", {"top.tavi"}},
      {"sub/m.tavi", "local.tavi", {"sub/local.tavi"}},
      {"sub/m.tavi", "./local.tavi", {"sub/local.tavi"}},
      {"sub/m.tavi", "both.tavi", {"both.tavi", "sub/both.tavi"}},
      {"sub/m.tavi", "none.tavi", {"none.tavi", "sub/none.tavi"}},
      {"sub/m.tavi", "deep/x.tavi", {"sub/deep/x.tavi"}},
      {"sub/deep/m.tavi", "../local.tavi", {"sub/local.tavi"}},
      {"sub/m.tavi", "../top.tavi", {"top.tavi"}},  // "../top.tavi" is out of the vault
      {"sub/m.tavi", "../../x.tavi", {"../../x.tavi", "../x.tavi"}},
      // Rooted paths and Windows volumes name no vault map in any reading.
      {"sub/m.tavi", "/both.tavi", {}},
      {"sub/m.tavi", "\\both.tavi", {}},
      {"m.tavi", "/top.tavi", {}},
      {"sub/m.tavi", "C:both.tavi", {}},
      {"sub/m.tavi", "c:/both.tavi", {}},
      {"sub/m.tavi", "//host/share/both.tavi", {}},
      {"sub/m.tavi", "\\\\host\\share\\both.tavi", {}},
      {"sub/m.tavi", "   ", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolveLinkTargets(root(), c.from, c.link), c.targets) << c.from << " -> " << c.link;
  }
  // Without a vault handle nothing is looked up: differing readings are both kept.
  EXPECT_EQ(resolveLinkTargets(nullptr, "sub/m.tavi", "local.tavi"),
            (std::vector<std::string>{"local.tavi", "sub/local.tavi"}));
  EXPECT_TRUE(linkMatches(root(), "sub/m.tavi", "both.tavi", "sub/both.tavi"));
  EXPECT_TRUE(linkMatches(root(), "sub/m.tavi", "both.tavi", "both.tavi"));
  EXPECT_FALSE(linkMatches(root(), "sub/m.tavi", "Both.tavi", "both.tavi"));  // letter case matters
  EXPECT_FALSE(linkMatches(root(), "sub/m.tavi", "/both.tavi", "sub/both.tavi"));
}

TEST_F(LinksTest, Backlinks) {
  put("target.tavi", mapWith({{"self", "me", "target.tavi"}}));
  put("sub/target.tavi", "{}");
  put("b.tavi", mapWith({
                    {"b1", "<p><b>first</b> link</p>", "target.tavi"},
                    {"b2", "web", "https://x/target.tavi"},
                    {"b3", "  second  ", "./target.tavi"},
                    {"b4", "case", "Target.tavi"},
                    {"b5", "fragment", "target.tavi#x"},
                    {"b6", "rooted", "/target.tavi"},
                }));
  // Both target.tavi and sub/target.tavi exist: the link is a backlink of both.
  put("sub/m.tavi", mapWith({{"s1", "relative", "target.tavi"}}));
  put("a.tavi", mapWith({{"a1", "backslash", ".\\target.tavi"}}));
  // A nested node, found in pre-order after its parent.
  put("c.tavi", R"({"root":{"data":{"text":"root","uid":"c0","hyperlink":"target.tavi"},"children":[
      {"data":{"text":"kid","uid":"c1","hyperlink":"target.tavi"},"children":[]}]}})");
  // Maps that do not decode are skipped, the rest still count.
  put("bad.tavi", R"({"root":{"data":{"text":1,"hyperlink":"target.tavi"}}})");
  put("broken.tavi", "{");
  put("two.tavi", mapWith({{"t", "t", "target.tavi"}}) + " {}");
  put(".tavik/x.tavi", mapWith({{"h", "hidden", "target.tavi"}}));
  fs::create_symlink("nowhere.tavi", vault_ + "/dangling.tavi");  // skipped by the walk
  // Numbers beyond 64 bits are still JSON: the map links like any other.
  put("huge.tavi", R"({"root":{"data":{"text":"huge","uid":"h0","hyperlink":"target.tavi",
      "imageSize":{"width":1e400,"height":12345678901234567890123}}}})");

  auto links = BacklinksRoot(root(), "target.tavi");
  ASSERT_TRUE(links) << links.error().message();
  std::vector<std::string> got;
  for (const auto& b : *links) got.push_back(b.FromPath + " " + b.FromUID + " " + b.FromText);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "a.tavi a1 backslash",
                     "b.tavi b1 first link",
                     "b.tavi b3 second",
                     "c.tavi c0 root",
                     "c.tavi c1 kid",
                     "huge.tavi h0 huge",
                     "sub/m.tavi s1 relative",
                 }));
  // One line for each map that does not decode (the dangling link has its own);
  // broken.tavi never names the target, so it is never decoded.
  std::vector<std::string> skipped;
  for (const auto& line : logged()) {
    for (const char* name : {"bad.tavi", "broken.tavi", "two.tavi", "dangling.tavi"}) {
      if (line.find(std::string("index: skipping ") + name + ": ") != std::string::npos) skipped.push_back(name);
    }
  }
  EXPECT_EQ(skipped, (std::vector<std::string>{"bad.tavi", "dangling.tavi", "two.tavi"}));

  auto nested = BacklinksRoot(root(), "sub\\target.tavi");
  ASSERT_TRUE(nested) << nested.error().message();
  ASSERT_EQ(nested->size(), 1u);
  EXPECT_EQ((*nested)[0].FromPath, "sub/m.tavi");

  // The target lists nobody when only itself links to it.
  put("lonely.tavi", mapWith({{"l", "self", "lonely.tavi"}}));
  auto lonely = BacklinksRoot(root(), "lonely.tavi");
  ASSERT_TRUE(lonely);
  EXPECT_TRUE(lonely->empty());

  EXPECT_EQ(BacklinksRoot(root(), "notes.txt").error().message(), "map file must end with .tavi");
  EXPECT_EQ(BacklinksRoot(root(), "../x.tavi").error().message(), "path escapes the vault");
  EXPECT_EQ(BacklinksRoot(nullptr, "x.tavi").error().message(), "vault root is not open");
}

TEST_F(LinksTest, BacklinkJSONKeepsFieldOrder) {
  EXPECT_EQ(json::dump(json::Ordered(Backlink{"a/b.tavi", "u1", "x<y"})),
            R"({"fromPath":"a/b.tavi","fromUid":"u1","fromText":"x\u003cy"})");
  LinkUpdatePlan plan;
  plan.updates.push_back({"a.tavi", "b.tavi", "old", "new"});
  EXPECT_EQ(json::dump(json::Ordered(plan)),
            R"({"updates":[{"name":"a.tavi","applyName":"b.tavi","original":"b2xk","updated":"bmV3"}]})");
}

// Renaming a map: every form of link to it becomes the vault-rooted new path, and the
// rewritten document keeps every key and number literal.
TEST_F(LinksTest, MapRenameRewritesLinksAndKeepsTheDocument) {
  put("a.tavi", mapWith({{"a1", "self", "a.tavi"}, {"a2", "other", "other.tavi"}}));
  // Unknown keys, unsorted keys, HTML, and numbers nlohmann would change or refuse.
  const std::string linking =
      R"({"version":1,"zeta":{"n":1.50,"big":12345678901234567890123,"huge":1e400,"neg":-0},)"
      R"("root":{"children":[{"children":[],"data":{"uid":"m1","text":"<b>x</b>","hyperlink":"./a.tavi","expand":true}},)"
      R"({"data":{"hyperlink":"a.tavi","uid":"m2","imageSize":{"width":100.0,"height":2E3}},"children":[null,7]}],)"
      R"("data":{"text":"top","uid":"r"}},"layout":"logicalStructure","theme":{"template":"default","config":{}}})";
  put("m.tavi", linking);
  put("sub/n.tavi", mapWith({{"n1", "up", "..\\a.tavi"}}));
  put("sub/o.tavi", mapWith({{"o1", "elsewhere", "other.tavi"}}));
  put("trailing.tavi", mapWith({{"t1", "x", "a.tavi"}}) + "\n{}");
  put("rootless.tavi", R"({"root":[{"data":{"hyperlink":"a.tavi"}}]})");
  put("other.tavi", "{}");

  auto plan = PrepareLinkUpdatesRoot(root(), "a.tavi", "dir\\b.tavi");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_TRUE(plan->writeFile);
  std::vector<std::string> names;
  for (const auto& u : plan->updates) names.push_back(u.name + " -> " + u.applyName);
  // Walk order: files of a folder in byte order, a folder's maps at its place.
  EXPECT_EQ(names, (std::vector<std::string>{"a.tavi -> dir/b.tavi", "m.tavi -> m.tavi", "sub/n.tavi -> sub/n.tavi"}));

  const std::string want =
      "{\n"
      "  \"layout\": \"logicalStructure\",\n"
      "  \"root\": {\n"
      "    \"children\": [\n"
      "      {\n"
      "        \"children\": [],\n"
      "        \"data\": {\n"
      "          \"expand\": true,\n"
      "          \"hyperlink\": \"dir/b.tavi\",\n"
      "          \"text\": \"\\u003cb\\u003ex\\u003c/b\\u003e\",\n"
      "          \"uid\": \"m1\"\n"
      "        }\n"
      "      },\n"
      "      {\n"
      "        \"children\": [\n"
      "          null,\n"
      "          7\n"
      "        ],\n"
      "        \"data\": {\n"
      "          \"hyperlink\": \"dir/b.tavi\",\n"
      "          \"imageSize\": {\n"
      "            \"height\": 2E3,\n"
      "            \"width\": 100.0\n"
      "          },\n"
      "          \"uid\": \"m2\"\n"
      "        }\n"
      "      }\n"
      "    ],\n"
      "    \"data\": {\n"
      "      \"text\": \"top\",\n"
      "      \"uid\": \"r\"\n"
      "    }\n"
      "  },\n"
      "  \"theme\": {\n"
      "    \"config\": {},\n"
      "    \"template\": \"default\"\n"
      "  },\n"
      "  \"version\": 1,\n"
      "  \"zeta\": {\n"
      "    \"big\": 12345678901234567890123,\n"
      "    \"huge\": 1e400,\n"
      "    \"n\": 1.50,\n"
      "    \"neg\": -0\n"
      "  }\n"
      "}\n";
  ASSERT_EQ(plan->updates.size(), 3u);
  EXPECT_EQ(plan->updates[1].original, linking);
  EXPECT_EQ(plan->updates[1].updated, want);
  // The renamed map's own link to itself follows it; its other links stay.
  auto self = json::parse(plan->updates[0].updated);
  ASSERT_TRUE(self);
  EXPECT_EQ((*self)["root"]["children"][0]["data"]["hyperlink"], "dir/b.tavi");
  EXPECT_EQ((*self)["root"]["children"][1]["data"]["hyperlink"], "other.tavi");

  // Planning changed nothing on disk; applying after the rename writes the plan.
  EXPECT_EQ(get("m.tavi"), linking);
  ASSERT_TRUE(root()->mkdir("dir"));
  ASSERT_TRUE(root()->rename("a.tavi", "dir/b.tavi"));
  auto count = plan->ApplyRoot(root());
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 3);  // files, not links: m.tavi held two
  EXPECT_EQ(get("m.tavi"), want);
  EXPECT_EQ(get("sub/n.tavi"), plan->updates[2].updated);
  EXPECT_EQ(get("dir/b.tavi"), plan->updates[0].updated);
  EXPECT_EQ(get("trailing.tavi"), mapWith({{"t1", "x", "a.tavi"}}) + "\n{}");
  // Each rewritten file keeps its old bytes as a snapshot under its new path.
  for (const auto& u : plan->updates) {
    auto h = fileio::ListHistoryRoot(root(), u.applyName);
    ASSERT_TRUE(h) << h.error().message();
    ASSERT_EQ(h->size(), 1u) << u.applyName;
    EXPECT_EQ(*fileio::ReadHistoryRoot(root(), u.applyName, (*h)[0].ID), u.original);
  }
}

TEST_F(LinksTest, MapRenamePlanEdges) {
  put("a.tavi", mapWith({{"x", "x", "b.tavi"}}));
  put("b.tavi", "{}");
  // Same path after cleaning: an empty but valid plan.
  auto same = PrepareLinkUpdatesRoot(root(), "b.tavi", "./b.tavi");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->updates.empty());
  EXPECT_EQ(same->ApplyRoot(root()).value_or(-1), 0);
  // Nothing links to c.tavi.
  put("c.tavi", "{}");
  auto none = PrepareLinkUpdatesRoot(root(), "c.tavi", "d.tavi");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->updates.empty());

  EXPECT_EQ(PrepareLinkUpdatesRoot(nullptr, "../a", "b").error().message(), "vault root is not open");
  EXPECT_EQ(PrepareLinkUpdatesRoot(root(), "a.txt", "b.tavi").error().message(), "map file must end with .tavi");
  EXPECT_EQ(PrepareLinkUpdatesRoot(root(), "a.tavi", ".x/b.tavi").error().message(),
            "map path cannot contain hidden directories");
}

TEST_F(LinksTest, FolderRenameRewritesLinksUnderIt) {
  put("notes/x.tavi", mapWith({{"x1", "local", "y.tavi"}, {"x2", "top", "top.tavi"}}));
  put("notes/y.tavi", "{}");
  put("notes/deep/z.tavi", "{}");
  put("notes2/w.tavi", "{}");
  put("top.tavi", mapWith({{"t1", "", "notes/x.tavi"},
                           {"t2", "", "notes\\deep\\z.tavi"},
                           {"t3", "", "notes2/w.tavi"},
                           {"t4", "", "notes.tavi"},
                           {"t5", "", "./notes/missing.tavi"}}));

  auto plan = PrepareDirLinkUpdatesRoot(root(), "notes", "archive/notes");
  ASSERT_TRUE(plan) << plan.error().message();
  ASSERT_EQ(plan->updates.size(), 2u);
  EXPECT_EQ(plan->updates[0].name, "notes/x.tavi");
  EXPECT_EQ(plan->updates[0].applyName, "archive/notes/x.tavi");
  EXPECT_EQ(plan->updates[1].name, "top.tavi");
  EXPECT_EQ(plan->updates[1].applyName, "top.tavi");

  auto links = [](const std::string& doc) {
    std::vector<std::string> out;
    auto v = json::parse(doc);
    for (const auto& c : (*v)["root"]["children"]) out.push_back(c["data"]["hyperlink"].get<std::string>());
    return out;
  };
  // A link inside the folder that resolved relative to it now names the new place.
  EXPECT_EQ(links(plan->updates[0].updated), (std::vector<std::string>{"archive/notes/y.tavi", "top.tavi"}));
  EXPECT_EQ(links(plan->updates[1].updated),
            (std::vector<std::string>{"archive/notes/x.tavi", "archive/notes/deep/z.tavi", "notes2/w.tavi",
                                      "notes.tavi", "archive/notes/missing.tavi"}));

  auto same = PrepareDirLinkUpdatesRoot(root(), "notes/", "notes");
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->updates.empty());
  EXPECT_EQ(PrepareDirLinkUpdatesRoot(nullptr, "a", "b").error().message(), "vault root is not open");
  EXPECT_EQ(PrepareDirLinkUpdatesRoot(root(), "../a", "b").error().message(), "path escapes the vault");
}

// Three linking maps renamed together; something goes wrong with the second.
class ApplyFailureTest : public LinksTest {
 protected:
  void SetUp() override {
    LinksTest::SetUp();
    for (const char* m : {"m1.tavi", "m2.tavi", "m3.tavi"}) put(m, mapWith({{m, m, "a.tavi"}}));
    put("a.tavi", "{}");
    auto p = PrepareLinkUpdatesRoot(root(), "a.tavi", "b.tavi");
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_EQ(p->updates.size(), 3u);
    plan_ = std::move(*p);
    ASSERT_TRUE(root()->rename("a.tavi", "b.tavi"));
  }
  std::string original(int i) { return plan_.updates[i].original; }
  LinkUpdatePlan plan_;
};

TEST_F(ApplyFailureTest, ChangedAfterPlanningRollsBackEarlierRewrites) {
  // Between planning and applying, another program saves m2.tavi.
  const std::string newer = mapWith({{"edited", "edited", "a.tavi"}});
  put("m2.tavi", newer);
  auto count = plan_.ApplyRoot(root());
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "update link m2.tavi: link file changed after preparation");
  EXPECT_EQ(get("m1.tavi"), original(0));
  EXPECT_EQ(get("m2.tavi"), newer);
  EXPECT_EQ(get("m3.tavi"), original(2));
}

TEST_F(ApplyFailureTest, FailedWriteRollsBackEarlierRewrites) {
  auto write = plan_.writeFile;
  plan_.writeFile = [&](const vault::Root* r, std::string_view name, std::string_view data) -> Status {
    if (name == "m2.tavi") return fail("disk full");
    return write(r, name, data);
  };
  auto count = plan_.ApplyRoot(root());
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(), "update link m2.tavi: disk full");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("m" + std::to_string(i + 1) + ".tavi"), original(i)) << i;
  // The snapshot taken before the rewrite of m1 stays.
  EXPECT_EQ(fileio::ListHistoryRoot(root(), "m1.tavi")->size(), 1u);
}

TEST_F(ApplyFailureTest, RollbackLeavesFilesChangedSinceAlone) {
  const std::string newer = mapWith({{"edited", "edited", "b.tavi"}});
  auto write = plan_.writeFile;
  plan_.writeFile = [&](const vault::Root* r, std::string_view name, std::string_view data) -> Status {
    if (name == "m3.tavi") {
      put("m1.tavi", newer);  // someone saves m1 after its rewrite
      return fail("disk full");
    }
    return write(r, name, data);
  };
  auto count = plan_.ApplyRoot(root());
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().message(),
            "update link m3.tavi: disk full\n"
            "rollback link m1.tavi: link file changed before rollback");
  EXPECT_EQ(get("m1.tavi"), newer);
  EXPECT_EQ(get("m2.tavi"), original(1));
  EXPECT_EQ(get("m3.tavi"), original(2));
}

TEST_F(ApplyFailureTest, MissingFileFailsItsUpdate) {
  ASSERT_EQ(::unlink((vault_ + "/m1.tavi").c_str()), 0);
  auto count = plan_.ApplyRoot(root());
  ASSERT_FALSE(count);
  EXPECT_TRUE(count.error().message().starts_with("update link m1.tavi: ")) << count.error().message();
  EXPECT_TRUE(isNotFound(count.error()));
  EXPECT_EQ(get("m2.tavi"), original(1));
}

TEST_F(ApplyFailureTest, InvalidPlan) {
  EXPECT_EQ(plan_.ApplyRoot(nullptr).error().message(), "link update plan is invalid");
  LinkUpdatePlan noWriter;  // updates but no way to write them
  noWriter.updates = plan_.updates;
  EXPECT_EQ(noWriter.ApplyRoot(root()).error().message(), "link update plan is invalid");
  EXPECT_EQ(get("m1.tavi"), original(0));
}

TEST_F(ApplyFailureTest, FailedSnapshotIsLoggedAndTheRewriteGoesOn) {
  // A file where the history folder should be makes every snapshot fail.
  ASSERT_TRUE(fs::create_directories(vault_ + "/.tavik"));
  put(".tavik/history", "not a folder");
  auto count = plan_.ApplyRoot(root());
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 3);
  EXPECT_EQ(get("m2.tavi"), plan_.updates[1].updated);
  auto lines = logged();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("history snapshot failed for m1.tavi: "), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace tavik::index
