// The bindings that change maps and folders: the save cycle with conflict detection
// and history, history restore, creation from templates with the vault settings,
// import, deletion to the trash, folders and the example maps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/app.hpp"
#include "app/errors.hpp"
#include "core/log.hpp"
#include "fileio/history.hpp"
#include "support/temp_dir.hpp"
#include "vault/showcase.hpp"

namespace tavik::app {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Tells whether a save replaced the file, which reading the content cannot show when old and new
// content are equal.
ino_t inodeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}
// The text goes into the JSON unescaped, so it must not contain quotes, backslashes or control
// characters.
std::string doc(std::string_view text) { return R"({"root":{"data":{"text":")" + std::string(text) + R"("},"children":[]}})"; }

class MapOpsTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the App and the other members are gone before the
  // temporary folder is.
  testsupport::TempDir tmp_{"tavik-mapops"};

  void SetUp() override {
    dir_ = tmp_.path();
    vault_ = dir_ / "vault";
    writeFile(vault_ / "a.tavi", doc("A"));
    ASSERT_TRUE(app_.OpenVault(vault_.string()));
    // The sink captures this fixture, so TearDown has to replace it before the fixture is
    // destroyed.
    setLogSink([this](const std::string& line) { log_ += line; });
  }
  void TearDown() override {
    setLogSink({});
  }
  // Entries come newest first, so h[0] is the latest snapshot. On failure it records the error and
  // returns an empty list, and the caller's size check then stops the test instead of a bad
  // access.
  std::vector<fileio::HistoryEntry> history(const std::string& p) {
    auto h = app_.ListMapHistory(p);
    EXPECT_TRUE(h) << h.error().message();
    return h ? *h : std::vector<fileio::HistoryEntry>{};
  }
  // Snapshots live under .tavik/history in a folder named after the map's path without its
  // extension: "a" for a.tavi. The ID is the file name in that folder, for example "1.tavi".
  std::string snapshot(const std::string& mapDir, const fileio::HistoryEntry& e) {
    return readFile(vault_ / ".tavik" / "history" / mapDir / e.ID);
  }

  fs::path dir_, vault_;
  App app_;
  std::string log_;
  // Milliseconds. The history takes its time from here, so a test moves time by adding to this
  // value instead of sleeping.
  int64_t now_ = 1'700'000'000'000;
  // Reads now_ through this, so it is declared after now_ and destroyed before it.
  fileio::testing::ScopedHistoryClock clock_{[this] { return now_; }};
};

// One file taken through the kinds of save in order; each step relies on the disk content and the
// history left by the step before. Contents on disk run A, B, C, D (written from outside), E.
TEST_F(MapOpsTest, SaveCycle) {
  // The editor's save with the content it loaded: snapshot of the old content, then write.
  ASSERT_TRUE(app_.WriteMapChecked("a.tavi", doc("A"), doc("B")));
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("B"));
  auto h = history("a.tavi");
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(snapshot("a", h[0]), doc("A"));

  // A minute later: saved, but the snapshot is throttled.
  now_ += 60'000;
  ASSERT_TRUE(app_.WriteMapChecked("a.tavi", doc("B"), doc("C")));
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("C"));
  // B was replaced without a snapshot: the last one was taken only 60,000 ms earlier. The list
  // still holds just A.
  EXPECT_EQ(history("a.tavi").size(), 1u);

  // Another program changes the file: the checked save refuses and writes nothing.
  writeFile(vault_ / "a.tavi", doc("D"));
  auto conflict = app_.WriteMapChecked("a.tavi", doc("C"), doc("E"));
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().message(), "file changed externally; resolve the conflict and retry");
  EXPECT_EQ(conflict.error().ErrorCode(), "CONTENT_CONFLICT");
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("D"));
  // The refused save must leave no trace in the history either.
  EXPECT_EQ(history("a.tavi").size(), 1u);

  // Keeping one's own version: the unchecked save is not throttled and keeps the other one.
  now_ += 1'000;
  ASSERT_TRUE(app_.WriteMap("a.tavi", doc("E")));
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("E"));
  h = history("a.tavi");
  ASSERT_EQ(h.size(), 2u);
  // The content that came from outside is what gets preserved, so overwriting it with one's own
  // version does not lose it.
  EXPECT_EQ(snapshot("a", h[0]), doc("D"));
  // The start value plus 60,000 and 1,000 ms: 1,700,000,061,000. The step is one second after a
  // refused save and 61 seconds after the first snapshot, yet the unchecked form takes one.
  EXPECT_EQ(h[0].Time, now_);

  // Content equal to the disk: nothing is written, whatever the editor last loaded.
  const ino_t before = inodeOf(vault_ / "a.tavi");
  ASSERT_TRUE(app_.WriteMapChecked("a.tavi", doc("stale"), doc("E")));
  // The baseline "stale" does not match the disk and would otherwise be a conflict; equality of
  // the new content with the disk wins over it. The same inode shows the file was not replaced.
  EXPECT_EQ(inodeOf(vault_ / "a.tavi"), before);
  // The unchecked form rewrites it, but takes no snapshot of identical content.
  ASSERT_TRUE(app_.WriteMap("a.tavi", doc("E")));
  // A different inode shows that a save puts a new file in place of the old one rather than
  // writing into it.
  EXPECT_NE(inodeOf(vault_ / "a.tavi"), before);
  EXPECT_EQ(history("a.tavi").size(), 2u);
}

// A checked save of a missing map is "not found", and not even the parent folders are made. The
// unchecked save does create them, and takes backslashes as separators.
TEST_F(MapOpsTest, CheckedSaveNeverCreatesAFile) {
  auto r = app_.WriteMapChecked("new/deep/x.tavi", "", doc("X"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(isNotFound(r.error())) << r.error().message();
  EXPECT_FALSE(fs::exists(vault_ / "new"));

  ASSERT_TRUE(app_.WriteMap("new\\deep\\x.tavi", doc("X")));
  EXPECT_EQ(readFile(vault_ / "new" / "deep" / "x.tavi"), doc("X"));
  // There was no earlier content, so there was nothing to take a snapshot of.
  EXPECT_TRUE(history("new/deep/x.tavi").empty());
}

// Runs each bad input through both forms of save, which must give the same message. For a.tavi the
// baseline matches the disk, so a conflict cannot hide the content error.
TEST_F(MapOpsTest, SaveRefusals) {
  struct Case {
    const char* name;
    std::string path, content, error;
  };
  const Case cases[] = {
      {"root not an object", "a.tavi", R"({"root":1})", "map is missing object root; save cancelled"},
      {"not JSON", "a.tavi", "{", "map content must be a JSON object; save cancelled"},
      {"not a map file", "a.txt", doc("X"), "map file must end with .tavi"},
      {"hidden folder", ".tavik/x.tavi", doc("X"), "map path cannot contain hidden directories"},
      {"escape", "../x.tavi", doc("X"), "path escapes the vault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool checked : {false, true}) {
      auto r = checked ? app_.WriteMapChecked(c.path, doc("A"), c.content) : app_.WriteMap(c.path, c.content);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("A"));
  // This is where "../x.tavi" would have landed, next to the vault folder.
  EXPECT_FALSE(fs::exists(dir_ / "x.tavi"));
}

TEST_F(MapOpsTest, RestoreKeepsTheCurrentVersion) {
  ASSERT_TRUE(app_.WriteMap("a.tavi", doc("B")));
  // Moves the clock so that the snapshots get different times and a definite order.
  now_ += 1;
  ASSERT_TRUE(app_.WriteMap("a.tavi", doc("C")));
  auto h = history("a.tavi");
  ASSERT_EQ(h.size(), 2u);
  // The first save kept A and the second kept B, so the list is B, A with A last.
  const std::string oldest = h[1].ID;  // content A

  now_ += 1;
  ASSERT_TRUE(app_.RestoreMapHistory("a.tavi", oldest));
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("A"));
  h = history("a.tavi");
  ASSERT_EQ(h.size(), 3u);
  // Restoring is itself a save that preserves what it replaces: the list is now C, B, A, and the
  // restore can be undone.
  EXPECT_EQ(snapshot("a", h[0]), doc("C"));

  // An ID with path parts is refused as invalid, which is a different error from a well-formed ID
  // that has no snapshot.
  auto bad = app_.RestoreMapHistory("a.tavi", "../a.tavi");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "history snapshot ID is invalid");
  auto missing = app_.RestoreMapHistory("a.tavi", "1.tavi");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));

  // A snapshot that is not a valid map cannot be restored.
  writeFile(vault_ / ".tavik" / "history" / "a" / "5.tavi", R"({"root":1})");
  auto invalid = app_.RestoreMapHistory("a.tavi", "5.tavi");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "map is missing object root; save cancelled");
  // The bad snapshot failed the same content check as a save, before the map was touched.
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("A"));
}

TEST_F(MapOpsTest, CreateMapUsesTheVaultSettings) {
  settings::AppSettings s = settings::defaultAppSettings();
  s.Layout = "mindMap";
  s.Theme.Template = "dark";
  // The theme configuration is stored in the settings as JSON text but must appear in the new map
  // as an object, as the lineWidth check below shows.
  s.Theme.Config = R"({"lineWidth":2})";
  s.Locale = "en-US";
  ASSERT_TRUE(app_.SaveSettings(s));
  // History left at the path by an earlier map goes.
  writeFile(vault_ / ".tavik" / "history" / "maps" / "new" / "1.tavi", doc("old"));

  auto r = app_.CreateMap("maps\\new.tavi", "blank", "");
  ASSERT_TRUE(r) << r.error().message();
  // The returned path uses forward slashes even though the request had a backslash.
  EXPECT_EQ(r->Path, "maps/new.tavi");
  ASSERT_TRUE(r->Tree);
  // History is found by the map's path, so leftovers there would otherwise show up as earlier
  // versions of the new map.
  EXPECT_FALSE(fs::exists(vault_ / ".tavik" / "history" / "maps" / "new" / "1.tavi"));

  auto created = nlohmann::json::parse(readFile(vault_ / "maps" / "new.tavi"));
  EXPECT_EQ(created["layout"], "mindMap");
  EXPECT_EQ(created["theme"]["template"], "dark");
  EXPECT_EQ(created["theme"]["config"]["lineWidth"], 2);

  auto again = app_.CreateMap("maps/new.tavi", "blank", "zh-CN");
  ASSERT_FALSE(again);
  // Creating never overwrites: the second attempt at the same path fails with the "already exists"
  // kind of error.
  EXPECT_TRUE(isExist(again.error()));
}

TEST_F(MapOpsTest, ImportMap) {
  auto bad = app_.ImportMap("in.tavi", R"({"root":1})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "content is not valid map JSON; import cancelled");

  const std::string content = "{\"root\":{\"data\":{\"n\":1.50}}}";  // kept byte for byte
  writeFile(vault_ / ".tavik" / "history" / "in" / "1.tavi", doc("old"));
  auto r = app_.ImportMap("in.tavi", content);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Path, "in.tavi");
  // Parsing the number and writing it again would turn 1.50 into 1.5, so this comparison shows
  // that the imported text is stored as it came.
  EXPECT_EQ(readFile(vault_ / "in.tavi"), content);
  // The old snapshot at this path is removed on import, just as on creation.
  EXPECT_TRUE(history("in.tavi").empty());

  auto exists = app_.ImportMap("in.tavi", doc("other"));
  ASSERT_FALSE(exists);
  EXPECT_TRUE(isExist(exists.error()));
  EXPECT_EQ(readFile(vault_ / "in.tavi"), content);
}

TEST_F(MapOpsTest, DeleteMapToTheTrashAndBack) {
  // Leaves one snapshot, of A, whose survival is checked after the way through the trash.
  ASSERT_TRUE(app_.WriteMap("a.tavi", doc("B")));
  auto r = app_.DeleteMap("a.tavi");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->Tree);
  EXPECT_TRUE(r->Tree->Children.empty() || r->Tree->Children[0].Name != "a.tavi");
  EXPECT_FALSE(fs::exists(vault_ / "a.tavi"));
  auto trash = app_.ListTrash();
  ASSERT_TRUE(trash);
  ASSERT_EQ(trash->size(), 1u);
  // The trash is addressed by the entry's own ID; the answer is the vault path the map went back
  // to.
  auto restored = app_.RestoreTrash((*trash)[0].ID);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, "a.tavi");
  EXPECT_EQ(readFile(vault_ / "a.tavi"), doc("B"));
  EXPECT_EQ(history("a.tavi").size(), 1u);  // the history travelled with it

  auto missing = app_.DeleteMap("gone.tavi");
  ASSERT_FALSE(missing);
}

// Missing parents are created along with the folder, and the returned path has forward slashes.
TEST_F(MapOpsTest, CreateDir) {
  auto r = app_.CreateDir("x\\y\\z");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Path, "x/y/z");
  EXPECT_TRUE(fs::is_directory(vault_ / "x" / "y" / "z"));
  auto top = app_.CreateDir("top");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->Path, "top");

  struct Case {
    std::string path, error;
  };
  // A hidden name is refused at any level, first or last. "." names the vault itself, which leaves
  // no folder to create.
  const Case cases[] = {
      {".hidden/x", "directory path cannot contain hidden directories"},
      {"x/.git", "directory path cannot contain hidden directories"},
      {"", "path is empty"},
      {".", "directory path is empty"},
      {"../out", "path escapes the vault"},
  };
  for (const auto& c : cases) {
    auto e = app_.CreateDir(c.path);
    ASSERT_FALSE(e) << c.path;
    EXPECT_EQ(e.error().message(), c.error) << c.path;
  }
  // x/y came into being as the parent of x/y/z, and still counts as existing.
  auto exists = app_.CreateDir("x/y");
  ASSERT_FALSE(exists);
  EXPECT_TRUE(isExist(exists.error()));
}

TEST_F(MapOpsTest, DeleteDir) {
  fs::create_directories(vault_ / "full");
  // A dot file counts as content, so a folder that merely looks empty is not deleted.
  writeFile(vault_ / "full" / ".hidden", "x");
  fs::create_directories(vault_ / "real");
  // A link to a folder is not treated as a folder, even though its target is an empty one that
  // could be deleted.
  fs::create_directory_symlink(vault_ / "real", vault_ / "link");

  struct Case {
    std::string path, error;
  };
  const Case cases[] = {
      {"full", "directory is not empty; delete or move its contents first"},
      {"a.tavi", "path to delete is not a directory"},
      {"link", "path to delete is not a directory"},
      {".", "directory path is empty"},
  };
  for (const auto& c : cases) {
    auto e = app_.DeleteDir(c.path);
    ASSERT_FALSE(e) << c.path;
    EXPECT_EQ(e.error().message(), c.error) << c.path;
  }
  // Refused deletions must leave both the contents and the link in place.
  EXPECT_TRUE(fs::exists(vault_ / "full" / ".hidden"));
  EXPECT_TRUE(fs::exists(vault_ / "link"));
  auto missing = app_.DeleteDir("none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));

  // The histories of maps that lived in the folder go with it; a same-named map's stay.
  fs::create_directories(vault_ / "old");
  // history/old serves two owners: the snapshots of a map old.tavi lie directly in it, while the
  // maps inside the folder old have subfolders there, such as old/inner for old/inner.tavi. So the
  // subfolder goes and the file 2.tavi stays.
  writeFile(vault_ / ".tavik" / "history" / "old" / "inner" / "1.tavi", doc("x"));
  writeFile(vault_ / ".tavik" / "history" / "old" / "2.tavi", doc("map old.tavi"));
  auto r = app_.DeleteDir("old");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(fs::exists(vault_ / "old"));
  EXPECT_FALSE(fs::exists(vault_ / ".tavik" / "history" / "old" / "inner"));
  EXPECT_TRUE(fs::exists(vault_ / ".tavik" / "history" / "old" / "2.tavi"));
}

TEST_F(MapOpsTest, InitShowcase) {
  auto none = app_.InitShowcase({});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no example templates selected");

  const auto& all = vault::showcases();
  ASSERT_GE(all.size(), 2u);
  // Both paths use one folder, which holds only while the first two examples are in the same
  // language; the next test shows that the folder depends on it.
  const std::string folder = "\xe7\xa4\xba\xe4\xbe\x8b";
  const std::string first = folder + "/" + all[0].Name + ".tavi";
  const std::string second = folder + "/" + all[1].Name + ".tavi";
  // Puts a user's file where the first example would go. It must be reported as skipped and keep
  // its content, without stopping the second example.
  writeFile(vault_ / first, doc("mine"));

  auto r = app_.InitShowcase({all[0].ID, all[1].ID});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->Skipped, std::vector<std::string>{first});
  EXPECT_EQ(r->Created, std::vector<std::string>{second});
  EXPECT_EQ(readFile(vault_ / first), doc("mine"));
  EXPECT_EQ(readFile(vault_ / second), all[1].Document);

  auto unknown = app_.InitShowcase({"nope"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown example template: nope");
}

// Asks for one example of each language in a single call, so the folder must be chosen per example
// and not per call.
TEST_F(MapOpsTest, InitShowcaseFolderFollowsTheExamplesLanguage) {
  const vault::Showcase* zh = nullptr;
  const vault::Showcase* en = nullptr;
  for (const auto& s : vault::showcases()) {
    if (!zh && s.Lang == "zh-CN") zh = &s;
    if (!en && s.Lang == "en-US") en = &s;
  }
  // Both pointers are dereferenced from here on, so the test stops if a language has no example.
  ASSERT_TRUE(zh && en);
  const std::string enPath = "Examples/" + en->Name + ".tavi";
  const std::string zhPath = "\xe7\xa4\xba\xe4\xbe\x8b/" + zh->Name + ".tavi";
  auto r = app_.InitShowcase({en->ID, zh->ID});
  ASSERT_TRUE(r) << r.error().message();
  // The created paths come in the order of the request, English first.
  EXPECT_EQ(r->Created, (std::vector<std::string>{enPath, zhPath}));
  EXPECT_EQ(readFile(vault_ / enPath), en->Document);
  EXPECT_EQ(readFile(vault_ / zhPath), zh->Document);
  // The English map's pictures and sounds come along, as the Chinese ones' do.
  auto assets = vault::ShowcaseAssets(en->ID);
  ASSERT_TRUE(assets);
  // Without this the loop below would pass with nothing to check.
  ASSERT_FALSE(assets->empty());
  for (const auto& a : *assets) EXPECT_TRUE(fs::exists(vault_ / a)) << a;
}

// Examples are filtered by the locale, and an empty locale gives the zh-CN ones. Templates that
// are not examples are left out of the check.
TEST(MapOpsTemplates, ListFollowsThePagesLanguage) {
  App app;  // needs no vault
  struct Case {
    const char* locale;
    const char* lang;
  } cases[] = {{"en-US", "en-US"}, {"zh-CN", "zh-CN"}, {"", "zh-CN"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    size_t examples = 0;
    for (const auto& t : app.ListTemplates(c.locale)) {
      if (!t.Showcase) continue;
      ++examples;
      EXPECT_EQ(t.Lang, c.lang) << t.ID;
    }
    // Pins the number per language, which also keeps the language check above from passing on an
    // empty list. Adding an example means changing this number.
    EXPECT_EQ(examples, 4u);
  }
}

TEST(MapOpsNoVault, EveryBindingNeedsAVault) {
  App app;
  const std::string d = doc("A");
  // These five return a plain Status and fit one list; the calls further down return results of
  // various types and are checked one by one.
  std::vector<Status> results = {
      app.WriteMap("a.tavi", d),
      app.WriteMapChecked("a.tavi", d, d),
      app.RestoreMapHistory("a.tavi", "1.tavi"),
      app.SaveSettings(settings::defaultAppSettings()),
      app.SaveWorkspace({}),
  };
  for (const auto& r : results) {
    ASSERT_FALSE(r);
    // Compares with the shared error value, not its text, so the callers can recognise the case
    // reliably.
    EXPECT_TRUE(r.error().is(noVaultOpenError())) << r.error().message();
  }
  EXPECT_TRUE(app.CreateMap("a.tavi", "blank", "").error().is(noVaultOpenError()));
  EXPECT_TRUE(app.ImportMap("a.tavi", d).error().is(noVaultOpenError()));
  EXPECT_TRUE(app.DeleteMap("a.tavi").error().is(noVaultOpenError()));
  EXPECT_TRUE(app.CreateDir("x").error().is(noVaultOpenError()));
  EXPECT_TRUE(app.DeleteDir("x").error().is(noVaultOpenError()));
  EXPECT_TRUE(app.ListMapHistory("a.tavi").error().is(noVaultOpenError()));
  EXPECT_TRUE(app.InitShowcase({"x"}).error().is(noVaultOpenError()));
  EXPECT_TRUE(app.GetSettings().error().is(noVaultOpenError()));
  // Unlike the others this one has no error to return: without a vault the workspace is simply
  // empty.
  EXPECT_TRUE(app.GetWorkspace().Tabs.empty());
}

}  // namespace
}  // namespace tavik::app
