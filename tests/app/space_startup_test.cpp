// The space bindings, start-up's choice of vault (recent vault, else the default space),
// and the settings and workspace bindings as the page calls them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/app.hpp"
#include "app/codecs.hpp"
#include "app/errors.hpp"
#include "app/fake_host.hpp"
#include "host/registry.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::app {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;
using testing::attachHost;

using testsupport::ScopedEnv;

// Each test has its own configuration folder; spaces live in <config>/tavik/spaces.
class SpaceAppTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-spaceapp"};

  void SetUp() override {
    dir_ = tmp_.path();
    // Tests must neither read nor write the user's own configuration, so the folder is redirected
    // before any App is built.
    config_.emplace("XDG_CONFIG_HOME", (dir_ / "config").c_str());
    // spaces() assumes that the spaces folder lies under the configuration folder, so a
    // TAVIK_DATA_DIR inherited from the caller's environment must not take part.
    data_.emplace("TAVIK_DATA_DIR", nullptr);
  }
  void TearDown() override {
    // Ends the overrides in the reverse order of SetUp, while the temporary folder still exists.
    data_.reset();
    config_.reset();
  }
  fs::path spaces() const { return dir_ / "config" / "tavik" / "spaces"; }
  fs::path recentFile() const { return dir_ / "config" / "tavik" / "recent.json"; }
  // Packs the flags into the name, so a whole list compares at once: "work*" is the current space
  // and "elsewhere*!" is current and outside the spaces folder.
  static std::vector<std::string> names(const std::vector<SpaceView>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.Name + (s.Current ? "*" : "") + (s.External ? "!" : ""));
    return out;
  }

  fs::path dir_;
  // Optional because the values depend on dir_, which is known only in SetUp.
  std::optional<ScopedEnv> config_, data_;
};

TEST_F(SpaceAppTest, StartupPicksTheRecentVaultElseTheDefaultSpace) {
  // Each block below stands for one run of the program. The runs share the configuration folder,
  // so what one records in recent.json decides what the next one opens.
  const fs::path external = dir_ / "external";
  fs::create_directories(external);
  {
    // Nothing recorded: the default space is created, opened and recorded.
    App app;
    auto host = attachHost(app);
    app.startup(host->ctx);
    EXPECT_EQ(app.GetVaultRoot(), (spaces() / "default").string());
    EXPECT_EQ(app.CurrentSpace(), "default");
    EXPECT_EQ(readFile(recentFile()), "{\"version\":1,\"path\":\"" + (spaces() / "default").string() + "\"}\n");
    // This opening replaces the recorded path, which sets up the next block.
    ASSERT_TRUE(app.OpenVault(external.string()));
    app.shutdown(host->ctx);
  }
  {
    // The recent vault is reopened, not the default space.
    App app;
    auto host = attachHost(app);
    app.startup(host->ctx);
    EXPECT_EQ(app.GetVaultRoot(), external.string());
    app.shutdown(host->ctx);
  }
  // The record still names this folder, so the next start-up finds a recent vault that can no
  // longer be opened.
  fs::remove_all(external);
  {
    // A recent vault deleted since: back to the default space.
    App app;
    auto host = attachHost(app);
    app.startup(host->ctx);
    EXPECT_EQ(app.GetVaultRoot(), (spaces() / "default").string());
    app.shutdown(host->ctx);
  }
  {
    // `serve --space NAME` opens that space; an invalid or missing one is an error.
    App app;
    auto host = attachHost(app);
    // Creating a space needs no start-up, so the named one can be there before startupWithSpace
    // looks for it.
    ASSERT_TRUE(app.CreateSpace("notes"));
    ASSERT_TRUE(app.startupWithSpace(host->ctx, "notes"));
    EXPECT_EQ(app.CurrentSpace(), "notes");
    App other;
    auto host2 = attachHost(other);
    auto bad = other.startupWithSpace(host2->ctx, "a:b");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "space name cannot contain / \\ : * ? \" < > |");
  }
}

TEST_F(SpaceAppTest, ListCreateOpen) {
  App app;
  // The spaces folder has not been created yet; that gives an empty list, not an error.
  auto empty = app.ListSpaces();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(app.CurrentSpace(), "");

  ASSERT_TRUE(app.CreateSpace("work"));
  ASSERT_TRUE(app.CreateSpace("Home"));
  // Names that differ only in case clash, whatever the file system itself would allow.
  auto clash = app.CreateSpace("Work");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "space \"Work\" already exists");
  EXPECT_EQ(app.GetVaultRoot(), "");  // creating does not open

  auto tree = app.OpenSpace("work");
  ASSERT_TRUE(tree) << tree.error().message();
  // The state folder shows that OpenSpace goes through the ordinary vault opening.
  EXPECT_TRUE(fs::is_directory(spaces() / "work" / ".tavik"));
  EXPECT_EQ(names(*app.ListSpaces()), (std::vector<std::string>{"Home", "work*"}));
  EXPECT_EQ(app.CurrentSpace(), "work");

  // An open vault outside the spaces folder comes last, current and external.
  fs::create_directories(dir_ / "elsewhere");
  ASSERT_TRUE(app.OpenVault((dir_ / "elsewhere").string()));
  EXPECT_EQ(names(*app.ListSpaces()), (std::vector<std::string>{"Home", "work", "elsewhere*!"}));
  // For a vault outside the spaces folder the current name is its folder name.
  EXPECT_EQ(app.CurrentSpace(), "elsewhere");

  auto missing = app.OpenSpace("nothing");
  ASSERT_FALSE(missing);
  // A missing space is not created on the way, and the failed attempt keeps the open vault.
  EXPECT_EQ(app.GetVaultRoot(), (dir_ / "elsewhere").string());
}

TEST_F(SpaceAppTest, RenameTheOpenSpace) {
  App app;
  ASSERT_TRUE(app.CreateSpace("work"));
  ASSERT_TRUE(app.CreateSpace("home"));
  ASSERT_TRUE(app.OpenSpace("work"));

  // A change of case alone is allowed: the only name it could clash with is the space's own. The
  // open vault must follow to the new folder.
  ASSERT_TRUE(app.RenameSpace("work", "Work"));
  EXPECT_EQ(app.GetVaultRoot(), (spaces() / "Work").string());
  // Byte order would put "Work" before "home", so this also shows that the list is sorted without
  // regard to case.
  EXPECT_EQ(names(*app.ListSpaces()), (std::vector<std::string>{"home", "Work*"}));

  // A failed rename leaves the open space open.
  auto clash = app.RenameSpace("Work", "HOME");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "space \"HOME\" already exists");
  EXPECT_EQ(app.GetVaultRoot(), (spaces() / "Work").string());
  // The root string alone could be stale; reading the tree proves that the vault is still usable
  // after the refused rename.
  ASSERT_TRUE(app.GetTree());

  // Renaming another space leaves the vault alone.
  ASSERT_TRUE(app.RenameSpace("home", "house"));
  EXPECT_EQ(app.GetVaultRoot(), (spaces() / "Work").string());
}

TEST_F(SpaceAppTest, DeleteTheOnlySpaceCreatesDefault) {
  App app;
  ASSERT_TRUE(app.CreateSpace("only"));
  ASSERT_TRUE(app.OpenSpace("only"));
  auto left = app.DeleteSpace("only");
  ASSERT_TRUE(left) << left.error().message();
  // No star after the name: the replacement space is created but not opened.
  EXPECT_EQ(names(*left), std::vector<std::string>{"default"});
  EXPECT_EQ(app.GetVaultRoot(), "");  // the deleted space stays closed
  EXPECT_TRUE(app.GetTree().error().is(noVaultOpenError()));
  // Deleting moves the space into .trash, where exactly one entry is expected.
  ASSERT_EQ(std::distance(fs::directory_iterator(spaces() / ".trash"), fs::directory_iterator()), 1);

  auto missing = app.DeleteSpace("only");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
}

TEST_F(SpaceAppTest, RelativeDataDirFailsEveryOperation) {
  // Overrides the fixture's setting for this test only; as a local it ends before TearDown runs.
  ScopedEnv relative("TAVIK_DATA_DIR", "spaces");
  App app;
  const std::string msg = "TAVIK_DATA_DIR must be an absolute path";
  EXPECT_EQ(app.ListSpaces().error().message(), msg);
  // No space "a" exists, yet the message is about the variable: the data folder is checked before
  // any space is looked up.
  EXPECT_EQ(app.OpenSpace("a").error().message(), msg);
  EXPECT_EQ(app.CreateSpace("a").error().message(), msg);
  EXPECT_EQ(app.RenameSpace("a", "b").error().message(), msg);
  EXPECT_EQ(app.DeleteSpace("a").error().message(), msg);
  EXPECT_EQ(app.openDefaultSpace().error().message(), msg);
  // A relative folder would be taken from the working folder, so nothing may have been created
  // there.
  EXPECT_FALSE(fs::exists(fs::current_path() / "spaces"));
}

TEST_F(SpaceAppTest, SettingsAndWorkspaceOverTheRegistry) {
  App app;
  host::Registry reg;
  registerBindings(app, reg);
  auto call = [&](std::string_view name, std::string_view body) { return reg.call(name, body); };

  // Without a vault: the workspace is empty, settings fail.
  EXPECT_EQ(call("GetWorkspace", "[]").text, R"({"tabs":[],"active":"","views":{}})");
  EXPECT_EQ(call("GetSettings", "[]").text, "no vault is open");
  EXPECT_EQ(call("SaveWorkspace", R"([{"tabs":[]}])").text, "no vault is open");
  // The arguments are counted before the call reaches the app, hence this message and not the one
  // about the missing vault.
  EXPECT_EQ(call("GetSettings", "[1]").text, "GetSettings: expected 0 arguments, got 1");

  const fs::path v = dir_ / "v";
  fs::create_directories(v);
  ASSERT_TRUE(app.OpenVault(v.string()));
  // Number literals written by another program come back as written.
  writeFile(v / ".tavik" / "settings.json", R"({"theme":{"template":"t","config":{"w":1.50,"n":1e400}},"panelWidth":239})");
  // 1.50 would turn into 1.5 and 1e400 does not fit a double, so the theme configuration must be
  // kept as text. The stored panelWidth of 239 is not accepted and comes back as 380, and absent
  // fields are filled in.
  EXPECT_EQ(call("GetSettings", "[]").text,
            R"({"version":1,"theme":{"template":"t","config":{"w":1.50,"n":1e400}},"layout":"logicalStructure",)"
            R"("locale":"","panelWidth":380,"shortcuts":{"deleteNode":"Delete","insertChild":"Tab",)"
            R"("insertSibling":"Enter"},"maxNodeCacheCount":1000})");

  // The request names only insertChild. It conflicts because insertSibling, filled in from the
  // defaults, already uses Enter.
  auto saved = call("SaveSettings", R"([{"layout":"mindMap","shortcuts":{"insertChild":"Enter"}}])");
  EXPECT_EQ(saved.kind, host::CallOutcome::Kind::Failed);
  EXPECT_EQ(saved.text, "shortcut conflict");
  saved = call("SaveSettings", R"([{"layout":"mindMap","locale":"en-GB","theme":{"config":{"a":[1,2]}}}])");
  ASSERT_EQ(saved.kind, host::CallOutcome::Kind::Result) << saved.text;
  auto back = app.GetSettings();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Layout, "mindMap");
  EXPECT_EQ(back->Locale, "");
  // The file had the template "t", and the save left it out. Getting "default" shows that a save
  // replaces the settings and does not merge them with the old file.
  EXPECT_EQ(back->Theme.Template, "default");
  EXPECT_EQ(back->Theme.Config, R"({"a":[1,2]})");
  EXPECT_EQ(call("SaveSettings", R"(["x"])").kind, host::CallOutcome::Kind::Failed);

  auto ws = call("SaveWorkspace", R"([{"tabs":["a.tavi"],"active":"a.tavi","views":{"a.tavi":{"s":2},"b.tavi":{"s":3}}}])");
  ASSERT_EQ(ws.kind, host::CallOutcome::Kind::Result) << ws.text;
  // b.tavi has a view but no tab, so its view is dropped.
  EXPECT_EQ(call("GetWorkspace", "[]").text, R"({"tabs":["a.tavi"],"active":"a.tavi","views":{"a.tavi":{"s":2}}})");
}

}  // namespace
}  // namespace tavik::app
