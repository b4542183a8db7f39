// The vault settings and workspace stores: normalisation, shortcut rules, damaged
// files, raw JSON kept as written, and the recent-vault record.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "settings/recent.hpp"
#include "settings/settings.hpp"
#include "settings/workspace.hpp"
#include "support/temp_dir.hpp"

namespace tavik::settings {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;

// Gives each test a temporary folder opened as a vault root. SetUp writes neither of the two
// files, so a test that writes none sees the stores as they are for a new vault.
class VaultDir : public ::testing::Test {
 protected:
  // Declared before root_ because members are destroyed in reverse order: the vault handle is
  // released first, and only then does the temporary folder object go.
  testsupport::TempDir tmp_{"tavik-settings"};

  void SetUp() override {
    dir_ = tmp_.path();
    auto r = vault::Root::open(dir_.string());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use root_
    // without checking it again.
    ASSERT_TRUE(r) << r.error().message();
    root_ = std::move(*r);
  }
  fs::path settingsFile() const { return dir_ / ".tavik" / "settings.json"; }
  fs::path workspaceFile() const { return dir_ / ".tavik" / "workspace.json"; }

  fs::path dir_;
  vault::RootPtr root_;
};

// Each row edits a fresh copy of the defaults and checks the normalised result. Both ends of a
// numeric range belong to it: 240 and 1200 are kept, 239 and 1201 are not.
TEST(Settings, NormalisationTable) {
  struct Case {
    const char* name;
    // Plain function pointers: the lambdas in the table convert to them only while they capture
    // nothing, so a row has to spell out its values in both the edit and the check.
    void (*edit)(AppSettings&);
    void (*check)(const AppSettings&);
  };
  // The two numbers are repaired differently. A panel width falls back to 380 on either side of
  // its range, while a cache count below 100 becomes the default 1000 and one above 10000 is cut
  // to 10000.
  const Case cases[] = {
      {"panel 240 kept", [](AppSettings& s) { s.PanelWidth = 240; }, [](const AppSettings& s) { EXPECT_EQ(s.PanelWidth, 240); }},
      {"panel 1200 kept", [](AppSettings& s) { s.PanelWidth = 1200; }, [](const AppSettings& s) { EXPECT_EQ(s.PanelWidth, 1200); }},
      {"panel 239", [](AppSettings& s) { s.PanelWidth = 239; }, [](const AppSettings& s) { EXPECT_EQ(s.PanelWidth, 380); }},
      {"panel 1201", [](AppSettings& s) { s.PanelWidth = 1201; }, [](const AppSettings& s) { EXPECT_EQ(s.PanelWidth, 380); }},
      {"cache 99", [](AppSettings& s) { s.MaxNodeCacheCount = 99; }, [](const AppSettings& s) { EXPECT_EQ(s.MaxNodeCacheCount, 1000); }},
      {"cache 100 kept", [](AppSettings& s) { s.MaxNodeCacheCount = 100; }, [](const AppSettings& s) { EXPECT_EQ(s.MaxNodeCacheCount, 100); }},
      {"cache 10000 kept", [](AppSettings& s) { s.MaxNodeCacheCount = 10000; }, [](const AppSettings& s) { EXPECT_EQ(s.MaxNodeCacheCount, 10000); }},
      {"cache 10001", [](AppSettings& s) { s.MaxNodeCacheCount = 10001; }, [](const AppSettings& s) { EXPECT_EQ(s.MaxNodeCacheCount, 10000); }},
      {"locale en-GB", [](AppSettings& s) { s.Locale = "en-GB"; }, [](const AppSettings& s) { EXPECT_EQ(s.Locale, ""); }},
      {"locale en-us", [](AppSettings& s) { s.Locale = "en-us"; }, [](const AppSettings& s) { EXPECT_EQ(s.Locale, ""); }},
      {"locale zh-CN kept", [](AppSettings& s) { s.Locale = "zh-CN"; }, [](const AppSettings& s) { EXPECT_EQ(s.Locale, "zh-CN"); }},
      {"locale en-US kept", [](AppSettings& s) { s.Locale = "en-US"; }, [](const AppSettings& s) { EXPECT_EQ(s.Locale, "en-US"); }},
      {"layout empty", [](AppSettings& s) { s.Layout = ""; }, [](const AppSettings& s) { EXPECT_EQ(s.Layout, "logicalStructure"); }},
      {"layout kept", [](AppSettings& s) { s.Layout = "mindMap"; }, [](const AppSettings& s) { EXPECT_EQ(s.Layout, "mindMap"); }},
      {"theme name empty", [](AppSettings& s) { s.Theme.Template = ""; }, [](const AppSettings& s) { EXPECT_EQ(s.Theme.Template, "default"); }},
      {"theme config not an object", [](AppSettings& s) { s.Theme.Config = "[1]"; }, [](const AppSettings& s) { EXPECT_EQ(s.Theme.Config, "{}"); }},
      {"version 0 reads as 1", [](AppSettings& s) { s.Version = 0; s.Layout = "x"; },
       [](const AppSettings& s) { EXPECT_EQ(s.Version, 1); EXPECT_EQ(s.Layout, "x"); }},
      {"version 2 discards everything", [](AppSettings& s) { s.Version = 2; s.Layout = "x"; s.PanelWidth = 500; },
       [](const AppSettings& s) { EXPECT_EQ(s.Version, 1); EXPECT_EQ(s.Layout, "logicalStructure"); EXPECT_EQ(s.PanelWidth, 380); }},
      {"missing and empty shortcuts get defaults, others kept",
       [](AppSettings& s) { s.Shortcuts = {{"insertChild", ""}, {"zoomIn", "+"}, {"deleteNode", "Backspace"}}; },
       [](const AppSettings& s) {
         // Comparing the whole map shows that nothing else was added. The empty insertChild
         // becomes Tab, the missing insertSibling becomes Enter, the user's Backspace stays, and
         // zoomIn passes through although it has no default.
         EXPECT_EQ(s.Shortcuts, (std::map<std::string, std::string>{
                                    {"deleteNode", "Backspace"}, {"insertChild", "Tab"}, {"insertSibling", "Enter"}, {"zoomIn", "+"}}));
       }},
      {"white space shortcut is not trimmed", [](AppSettings& s) { s.Shortcuts = {{"deleteNode", "  "}}; },
       [](const AppSettings& s) { EXPECT_EQ(s.Shortcuts.at("deleteNode"), "  "); }},
  };
  for (const auto& c : cases) {
    // The expectations sit inside the lambdas, so without this trace a failure would not say which
    // row was running.
    SCOPED_TRACE(c.name);
    AppSettings s = defaultAppSettings();
    c.edit(s);
    c.check(normalizedAppSettings(s));
  }
}

TEST(Settings, Defaults) {
  AppSettings d = defaultAppSettings();
  // Pins the key order and the default values as well as the compact form that the second
  // argument, false, selects. The damaged-file test compares against this same form.
  EXPECT_EQ(appSettingsJSON(d, false),
            R"({"version":1,"theme":{"template":"default","config":{}},"layout":"logicalStructure","locale":"",)"
            R"("panelWidth":380,"shortcuts":{"deleteNode":"Delete","insertChild":"Tab","insertSibling":"Enter"},)"
            R"("maxNodeCacheCount":1000})");
}

// A save is stricter than normalisation. An empty deleteNode is turned into Delete by
// normalizedAppSettings, but here it is refused, so the shortcuts must be checked as given before
// defaults can hide the empty one.
TEST(Settings, ShortcutRules) {
  struct Case {
    const char* name;
    // Replaces the default map as a whole, so an action that a row leaves out is really missing
    // when the save starts.
    std::map<std::string, std::string> shortcuts;
    const char* error;  // nullptr: accepted
  };
  // Conflicts are looked for after the defaults are filled in. With only insertChild set to Enter,
  // the missing insertSibling also gets Enter and the two collide. By contrast zoomOut may share
  // Tab with insertChild, since it is not among the compared actions.
  const Case cases[] = {
      {"defaults", {}, nullptr},
      {"own keys", {{"insertChild", "Ctrl+Enter"}, {"insertSibling", "Shift+Enter"}, {"deleteNode", "Backspace"}}, nullptr},
      {"collides with a default added for a missing action", {{"insertChild", "Enter"}}, "shortcut conflict"},
      {"blank", {{"deleteNode", "  "}}, "shortcut cannot be empty"},
      {"empty given", {{"deleteNode", ""}}, "shortcut cannot be empty"},
      {"case and spaces do not make keys differ", {{"insertChild", "tab"}, {"insertSibling", " Tab "}}, "shortcut conflict"},
      {"other keys are not checked", {{"zoomIn", ""}, {"zoomOut", "Tab"}}, nullptr},
  };
  testsupport::TempDir tmp("tavik-shortcuts");
  const fs::path dir = tmp.path();
  auto root = vault::Root::open(dir.string());
  ASSERT_TRUE(root);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one vault. The "own keys" row leaves a settings.json behind, and without this
    // removal the next row, which must write nothing, would find that file and fail.
    fs::remove_all(dir / ".tavik");
    AppSettings s = defaultAppSettings();
    s.Shortcuts = c.shortcuts;
    auto st = SaveAppSettingsRoot(root->get(), s);
    if (c.error) {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.error);
      EXPECT_FALSE(fs::exists(dir / ".tavik" / "settings.json"));  // nothing written
    } else {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_TRUE(fs::exists(dir / ".tavik" / "settings.json"));
    }
  }
}

// A load has no way to report an error, so damage shows only as defaults. Several rows also hold a
// good "mindMap" layout, which proves that one bad part discards the whole file and not just its
// own field.
TEST_F(VaultDir, LoadsDamagedAndOddFilesAsDefaults) {
  // Comparing serialised text checks all the stored fields at once, without listing them here.
  const std::string defaults = appSettingsJSON(defaultAppSettings(), false);
  struct Case {
    const char* name;
    const char* content;
  };
  // 500.5 is a telling value: rounding or cutting it would give a width inside the allowed range,
  // so the expected 380 shows that the fraction is rejected and not converted.
  const Case cases[] = {
      {"not JSON", "{\"version\":1,"},
      {"version 2", R"({"version":2,"layout":"mindMap"})"},
      {"wrong type", R"({"panelWidth":"wide","layout":"mindMap"})"},
      {"fraction into an integer", R"({"panelWidth":500.5})"},
      {"theme not an object", R"({"theme":"dark"})"},
      {"not an object", "[1,2]"},
      {"trailing text", R"({"layout":"mindMap"} x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(settingsFile(), c.content);
    EXPECT_EQ(appSettingsJSON(LoadAppSettingsRoot(root_.get()), false), defaults);
    EXPECT_EQ(readFile(settingsFile()), c.content);  // stays until the next save
  }
  // The last row's file has to go first to reach the missing-file case. A null handle is accepted
  // as well and gives the same defaults.
  fs::remove(settingsFile());
  EXPECT_EQ(appSettingsJSON(LoadAppSettingsRoot(root_.get()), false), defaults);
  EXPECT_EQ(appSettingsJSON(LoadAppSettingsRoot(nullptr), false), defaults);
}

// Follows one odd but readable file through a load and then a save. Unlike the damaged files, it
// keeps its good values, and the fields that are out of range are repaired one by one.
TEST_F(VaultDir, LoadNormalisesAndMatchesKeysWithoutCase) {
  // A null version does not count as an unknown version: the layout and the cache count of this
  // file are still used.
  writeFile(settingsFile(), "{\"Layout\":\"mindMap\",\"PANELWIDTH\":239,\"locale\":\"en-GB\",\"version\":null,"
                            "\"shortcuts\":{\"deleteNode\":\"\",\"insertChild\":\" \",\"x\":null},"
                            "\"maxNodeCacheCount\":5000,\"layout\":\"timeline\"}");
  AppSettings s = LoadAppSettingsRoot(root_.get());
  EXPECT_EQ(s.Layout, "timeline");  // the exact key wins
  EXPECT_EQ(s.PanelWidth, 380);
  EXPECT_EQ(s.Locale, "");
  EXPECT_EQ(s.MaxNodeCacheCount, 5000);
  EXPECT_EQ(s.Shortcuts.at("deleteNode"), "Delete");
  EXPECT_EQ(s.Shortcuts.at("insertChild"), " ");  // survives a load, refused by the next save
  // A null string value reads as empty. The name x has no default to take its place, so it stays
  // empty, whereas the empty deleteNode above became Delete.
  EXPECT_EQ(s.Shortcuts.at("x"), "");
  // The blank insertChild is what stops this save. The empty x would not, because only the actions
  // that have defaults are checked for empty keys.
  auto st = SaveAppSettingsRoot(root_.get(), s);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "shortcut cannot be empty");
}

// Other programs write these files: invalid UTF-8 reads as U+FFFD, escapes are decoded.
TEST_F(VaultDir, ReadsInvalidUtf8AndEscapes) {
  writeFile(settingsFile(), "{\"layout\":\"a\xff\",\"theme\":{\"template\":\"\\u003cx\\u0026\"},"
                            "\"shortcuts\":{\"zoom\\u0049n\":\"\\t+\"}}");
  AppSettings s = LoadAppSettingsRoot(root_.get());
  // EF BF BD is U+FFFD in UTF-8, so the single bad byte turns into three bytes.
  EXPECT_EQ(s.Layout, "a\xef\xbf\xbd");
  EXPECT_EQ(s.Theme.Template, "<x&");
  EXPECT_EQ(s.Shortcuts.at("zoomIn"), "\t+");
  ASSERT_TRUE(SaveAppSettingsRoot(root_.get(), s));
  const std::string saved = readFile(settingsFile());
  // In memory the template holds plain < and &, and the writer turns them back into escapes, so
  // the text searched for contains literal backslashes.
  EXPECT_NE(saved.find("\"template\": \"\\u003cx\\u0026\""), std::string::npos) << saved;

  // The same bad byte stands in the tab name, in the view's key and inside the view. It must be
  // replaced alike in the first two, or the view would no longer belong to its tab.
  writeFile(workspaceFile(), "{\"tabs\":[\"\xfe.tavi\"],\"views\":{\"\xfe.tavi\":{\"s\":\"\xfe\"}}}");
  Workspace w = LoadWorkspaceRoot(root_.get());
  ASSERT_EQ(w.Tabs.size(), 1u);
  EXPECT_EQ(w.Tabs[0], "\xef\xbf\xbd.tavi");
  EXPECT_EQ(w.Views.at("\xef\xbf\xbd.tavi"), "{\"s\":\"\xef\xbf\xbd\"}");
}

// The theme config travels as text and is never turned into numbers. A double would lose the last
// zero of 1.50 and most digits of the long integer, and 1e400 is beyond its range.
TEST_F(VaultDir, ThemeConfigIsKeptAsWritten) {
  const std::string config = R"({"lineWidth":1.50,"big":12345678901234567890123,"tiny":1e400,"nested":{"a":[-0,2E3]}})";
  writeFile(settingsFile(), R"({"version":1,"theme":{"template":"dark","config":)" + config + "}}");
  AppSettings s = LoadAppSettingsRoot(root_.get());
  EXPECT_EQ(s.Theme.Template, "dark");
  EXPECT_EQ(s.Theme.Config, config);
  // Shows that saving normalises too: en-GB is not a supported locale, so the file below holds an
  // empty one.
  s.Locale = "en-GB";
  ASSERT_TRUE(SaveAppSettingsRoot(root_.get(), s));
  // Only white space differs from the config that was loaded: it is indented to fit its place in
  // the file, with each number spelled as before. The text ends in a newline.
  EXPECT_EQ(readFile(settingsFile()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"theme\": {\n"
            "    \"template\": \"dark\",\n"
            "    \"config\": {\n"
            "      \"lineWidth\": 1.50,\n"
            "      \"big\": 12345678901234567890123,\n"
            "      \"tiny\": 1e400,\n"
            "      \"nested\": {\n"
            "        \"a\": [\n"
            "          -0,\n"
            "          2E3\n"
            "        ]\n"
            "      }\n"
            "    }\n"
            "  },\n"
            "  \"layout\": \"logicalStructure\",\n"
            "  \"locale\": \"\",\n"
            "  \"panelWidth\": 380,\n"
            "  \"shortcuts\": {\n"
            "    \"deleteNode\": \"Delete\",\n"
            "    \"insertChild\": \"Tab\",\n"
            "    \"insertSibling\": \"Enter\"\n"
            "  },\n"
            "  \"maxNodeCacheCount\": 1000\n"
            "}\n");
  // Loading strips the indentation again and gives back the compact text, so repeated loads and
  // saves do not change the config.
  EXPECT_EQ(LoadAppSettingsRoot(root_.get()).Theme.Config, config);
}

// Without a vault handle a save reports an error, since data would be lost silently otherwise,
// while a load just returns an empty workspace.
TEST(Settings, SaveWithoutHandle) {
  auto st = SaveAppSettingsRoot(nullptr, defaultAppSettings());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "invalid argument");
  auto ws = SaveWorkspaceRoot(nullptr, {});
  ASSERT_FALSE(ws);
  EXPECT_EQ(ws.error().message(), "invalid argument");
  EXPECT_TRUE(LoadWorkspaceRoot(nullptr).Tabs.empty());
}

TEST_F(VaultDir, WorkspaceDropsViewsOfClosedTabsAndKeepsViewsAsWritten) {
  Workspace w;
  w.Tabs = {"a.tavi", "notes/b.tavi"};
  w.Active = "gone.tavi";  // not checked against the tabs
  // View values are raw JSON text. Of these three, closed.tavi has no tab and is dropped on save;
  // the null view of notes/b.tavi stays, because the open tab decides and not the content.
  w.Views = {{"a.tavi", R"({"scale":1.50,"x":-12})"}, {"closed.tavi", R"({"scale":2})"}, {"notes/b.tavi", "null"}};
  ASSERT_TRUE(SaveWorkspaceRoot(root_.get(), w));
  EXPECT_EQ(readFile(workspaceFile()),
            "{\n"
            "  \"tabs\": [\n"
            "    \"a.tavi\",\n"
            "    \"notes/b.tavi\"\n"
            "  ],\n"
            "  \"active\": \"gone.tavi\",\n"
            "  \"views\": {\n"
            "    \"a.tavi\": {\n"
            "      \"scale\": 1.50,\n"
            "      \"x\": -12\n"
            "    },\n"
            "    \"notes/b.tavi\": null\n"
            "  }\n"
            "}\n");
  // The loaded copy differs from w only in the dropped view, and the scale comes back as 1.50
  // without the indentation that the file had.
  Workspace back = LoadWorkspaceRoot(root_.get());
  EXPECT_EQ(back.Tabs, w.Tabs);
  EXPECT_EQ(back.Active, "gone.tavi");
  EXPECT_EQ(back.Views.size(), 2u);
  EXPECT_EQ(back.Views.at("a.tavi"), R"({"scale":1.50,"x":-12})");
  EXPECT_EQ(workspaceJSON(back, false),
            R"({"tabs":["a.tavi","notes/b.tavi"],"active":"gone.tavi","views":{"a.tavi":{"scale":1.50,"x":-12},"notes/b.tavi":null}})");
}

TEST_F(VaultDir, WorkspaceReadsMissingPartsAsEmptyAndDamageAsNothing) {
  // No workspace file has been written at this point, so this is the result for a new vault.
  EXPECT_EQ(workspaceJSON(LoadWorkspaceRoot(root_.get()), false), R"({"tabs":[],"active":"","views":{}})");

  // A null tabs list and an absent views key both read as empty, without counting as damage: the
  // active name next to them is kept, even though no tab carries it.
  writeFile(workspaceFile(), R"({"active":"a.tavi","tabs":null})");
  EXPECT_EQ(workspaceJSON(LoadWorkspaceRoot(root_.get()), false), R"({"tabs":[],"active":"a.tavi","views":{}})");

  // Nothing of a damaged file is kept, not even the parts that read well.
  for (const char* damaged : {R"({"tabs":["a.tavi"],"active":)", R"({"tabs":["a.tavi"],"views":[1]})",
                              R"({"tabs":"a.tavi"})", R"({"tabs":["a.tavi"],"active":7})"}) {
    SCOPED_TRACE(damaged);
    writeFile(workspaceFile(), damaged);
    EXPECT_EQ(workspaceJSON(LoadWorkspaceRoot(root_.get()), false), R"({"tabs":[],"active":"","views":{}})");
  }
}

// Sets up a config folder path and a real vault folder, both below one temporary folder. The
// stored record is expected in tavik/recent.json under the config folder.
class RecentVault : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-recent"};

  void SetUp() override {
    dir_ = tmp_.path();
    config_ = (dir_ / "config").string();
    vault_ = dir_ / "vault";
    // Only the vault is created, because a save needs an existing directory. The config folder is
    // left out on purpose, so a successful save must have made it.
    fs::create_directories(vault_);
  }
  fs::path file() const { return fs::path(config_) / "tavik" / "recent.json"; }

  fs::path dir_, vault_;
  std::string config_;
};

TEST_F(RecentVault, SaveThenLoad) {
  EXPECT_EQ(LoadRecentVault(config_), "");
  // There is no folder named sub, so the path has to be cleaned as text before it is looked up.
  // The record then holds the plain vault path.
  ASSERT_TRUE(SaveRecentVault(config_, vault_.string() + "/sub/.."));
  EXPECT_EQ(readFile(file()), "{\"version\":1,\"path\":\"" + vault_.string() + "\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  // The mask leaves just the permission bits. The folder holding the record must be open to its
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A trailing slash on the config directory must lead to the same file.
  EXPECT_EQ(LoadRecentVault(config_ + "/"), vault_.string());

  // A vault deleted since reads as none.
  fs::remove_all(vault_);
  EXPECT_EQ(LoadRecentVault(config_), "");
}

// An empty and a relative config directory give the same error, and a vault path must be absolute
// and name a directory. Each row breaks one of these rules and leaves the other argument valid.
TEST_F(RecentVault, SaveRefuses) {
  writeFile(dir_ / "file", "x");
  struct Case {
    std::string config, vault, error;
  };
  const Case cases[] = {
      {"", vault_.string(), "invalid user config directory"},
      {"config", vault_.string(), "invalid user config directory"},
      {config_, "vault", "vault path must be absolute"},
      {config_, (dir_ / "file").string(), "vault path is not a directory"},
  };
  for (const auto& c : cases) {
    auto st = SaveRecentVault(c.config, c.vault);
    ASSERT_FALSE(st) << c.vault;
    EXPECT_EQ(st.error().message(), c.error);
  }
  // Here the kind of error matters and not its text: a caller can tell a vault that does not exist
  // from the other refusals through isNotFound.
  auto missing = SaveRecentVault(config_, (dir_ / "missing").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  // One check at the end covers the refused saves above, as nothing in this test writes a valid
  // record.
  EXPECT_FALSE(fs::exists(file()));
}

// The unusable records are an unknown version, no version, a relative path, a path to a plain
// file, a version given as a string and cut-off JSON. They all read as "no recent vault", without
// an error.
TEST_F(RecentVault, LoadIgnoresUnusableRecords) {
  writeFile(dir_ / "file", "x");
  const std::string v = vault_.string();
  for (std::string content : {std::string("{\"version\":2,\"path\":\"") + v + "\"}", std::string("{\"path\":\"") + v + "\"}",
                              std::string("{\"version\":1,\"path\":\"vault\"}"),
                              "{\"version\":1,\"path\":\"" + (dir_ / "file").string() + "\"}",
                              "{\"version\":\"1\",\"path\":\"" + v + "\"}", std::string("{\"version\":1,")}) {
    SCOPED_TRACE(content);
    writeFile(file(), content);
    EXPECT_EQ(LoadRecentVault(config_), "");
  }
  // The counterpart to the rows above: key case does not matter, and the trailing "/./" is cleaned
  // away so that the plain vault path comes back.
  writeFile(file(), "{\"Version\":1,\"PATH\":\"" + v + "/./\"}");
  EXPECT_EQ(LoadRecentVault(config_), v);
  // A relative config directory is an error for a save but simply means no record for a load.
  EXPECT_EQ(LoadRecentVault("relative"), "");
}

}  // namespace
}  // namespace tavik::settings
