// Start-up, the close protocol, shutdown, the Edit menu, capabilities and dialogs,
// driven through a fake host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "app/app.hpp"
#include "app/config_dir.hpp"
#include "app/errors.hpp"
#include "app/fake_host.hpp"
#include "support/scoped_env.hpp"

namespace tavik::app {
namespace {

namespace fs = std::filesystem;
using testing::attachHost;

// Sets environment variables for one test and restores them afterwards.
using testsupport::ScopedEnv;

// Records which start-up steps ran.
struct StartupLog {
  std::vector<std::string> steps;
  // The callbacks keep a pointer to this log, so the log must outlive the App built from them; the
  // tests declare it before the App, which destroys it afterwards. Steps that are not replaced
  // here keep their default behaviour.
  Seams seams() {
    Seams s = defaultSeams();
    s.loadRecentVault = [this](const std::string& dir) -> Result<std::string> {
      steps.push_back("recent " + dir);
      return recent;
    };
    // Reports success without opening anything, so a test can watch the order of start-up without
    // touching a real vault.
    s.openDefaultSpace = [this](App&) -> Status {
      steps.push_back("default space");
      return {};
    };
    s.stopMeeting = [this](App&) { steps.push_back("stop meeting"); };
    return s;
  }
  // The recent-vault step answers with this. No test in this file sets it, and with nothing to
  // reopen start-up goes on to the default space, which is why "default space" follows "recent
  // ..." in the expected steps.
  std::string recent;
};

// Follows the two-step close: beforeClose keeps the window and emits an event, then ConfirmClose
// records the approval and asks the host to quit. FakeHost::quit calls beforeClose again, gets
// false this time and runs the shutdown.
TEST(Lifecycle, CloseProtocol) {
  App app;
  auto host = attachHost(app);
  app.startup(host->ctx);
  // Drops whatever start-up emitted, so the count below covers the two close attempts alone.
  host->takeEvents();

  // Every close attempt before the page confirms keeps the window and asks the page.
  EXPECT_TRUE(app.beforeClose(host->ctx));
  EXPECT_TRUE(app.beforeClose(host->ctx));
  auto events = host->takeEvents();
  ASSERT_EQ(events.size(), 2u);
  // The payload is the JSON array of the event's arguments, here none; compare ["paste"] for a
  // menu click further down.
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"app:before-close", "[]"}));
  EXPECT_EQ(host->quits, 0);

  // The page confirms twice (a double click, a retry): the host quits once.
  app.ConfirmClose();
  app.ConfirmClose();
  // The counters are read without waiting, so this relies on ConfirmClose reaching quit, and
  // through it shutdown, before it returns.
  EXPECT_EQ(host->quits, 1);
  EXPECT_EQ(host->shutdowns, 1);
  EXPECT_TRUE(app.closed());
  EXPECT_FALSE(app.beforeClose(host->ctx));
  EXPECT_TRUE(host->takeEvents().empty());
}

// attachHost only prepares host->ctx; the App learns of the host when that context is passed to
// startup, which this test never does.
TEST(Lifecycle, ConfirmBeforeStartupDoesNotQuit) {
  App app;
  auto host = attachHost(app);
  app.ConfirmClose();  // no host context yet: nobody to ask
  EXPECT_EQ(host->quits, 0);
  // The approval stands: the first close attempt now goes through.
  EXPECT_FALSE(app.beforeClose(host->ctx));
}

TEST(Lifecycle, ShutdownTwiceAndStartupAfterShutdown) {
  StartupLog log;
  App app(log.seams());
  auto host = attachHost(app);
  app.shutdown(host->ctx);
  app.shutdown(host->ctx);
  // The second shutdown must not repeat the work of the first: one entry for two calls.
  EXPECT_EQ(log.steps, std::vector<std::string>{"stop meeting"});

  // A late start-up stores nothing and opens nothing.
  app.startup(host->ctx);
  // Still the one entry from shutdown, so neither the recent vault nor the default space was
  // tried.
  EXPECT_TRUE(log.steps.size() == 1);
  // The root context cannot emit, which shows that the late start-up did not keep the host context
  // it was given.
  EXPECT_FALSE(canEmit(app.rootCtx()));
  auto st = app.startupWithVault(host->ctx, "/tmp");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is(appClosedError()));
  app.ConfirmClose();
  EXPECT_EQ(host->quits, 0);
}

// A context without a host cannot carry events, and start-up then skips both vault steps.
TEST(Lifecycle, StartupWithoutEventsDoesNothingMore) {
  StartupLog log;
  App app(log.seams());
  app.startup(Context::background());
  EXPECT_TRUE(log.steps.empty());
}

// In the table nullptr unsets the variable. The expected directory is $XDG_CONFIG_HOME/tavik, or
// $HOME/.config/tavik when the first is unset or empty: "/cfg" gives "/cfg/tavik" and "/home/u"
// gives "/home/u/.config/tavik".
TEST(Lifecycle, StartupPathByConfigDirectory) {
  struct Case {
    const char* name;
    const char* xdg;
    const char* home;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"xdg", "/cfg", "/home/u", {"recent /cfg/tavik", "default space"}},
      {"home", nullptr, "/home/u", {"recent /home/u/.config/tavik", "default space"}},
      {"empty xdg means unset", "", "/home/u", {"recent /home/u/.config/tavik", "default space"}},
      // Without a configuration directory the default space is still tried.
      {"relative xdg", "cfg", "/home/u", {"default space"}},
      {"no home", nullptr, nullptr, {"default space"}},
  };
  for (const auto& c : cases) {
    // Created anew for each case, so the variables of one case are restored before the next one
    // sets its own.
    ScopedEnv env;
    env.set("XDG_CONFIG_HOME", c.xdg);
    env.set("HOME", c.home);
    StartupLog log;
    App app(log.seams());
    auto host = attachHost(app);
    app.startup(host->ctx);
    EXPECT_EQ(log.steps, c.steps) << c.name;
  }
}

TEST(ConfigDir, Errors) {
  ScopedEnv env;
  // A relative value is an error, not a reason to fall back to $HOME; the "relative xdg" case
  // above has a usable home and still gets no recent-vault step.
  env.set("XDG_CONFIG_HOME", "rel/dir");
  EXPECT_EQ(configDir().error().message(), "path in $XDG_CONFIG_HOME is relative");
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("HOME", nullptr);
  EXPECT_EQ(configDir().error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
  env.set("HOME", "home");
  EXPECT_FALSE(configDir());
  // The result is normalized: the doubled and the trailing slash go before ".config/tavik" is
  // appended.
  env.set("HOME", "/h//x/");
  EXPECT_EQ(*dataDir(), "/h/x/.config/tavik");
}

// The shortcut is plain text after the tab, which Windows menus show in a column of its own. The
// accelerator field must stay empty for all six commands.
TEST(EditMenu, WindowsLabelsWithoutAccelerators) {
  auto cmds = editMenuCommands();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : cmds) {
    got.emplace_back(c.label, c.action);
    EXPECT_EQ(c.accelerator, "") << c.label;
  }
  std::vector<std::pair<std::string, std::string>> want = {
      {"Undo\tCtrl+Z", "undo"},   {"Redo\tCtrl+Y", "redo"},   {"Cut\tCtrl+X", "cut"},
      {"Copy\tCtrl+C", "copy"},   {"Paste\tCtrl+V", "paste"}, {"Select All\tCtrl+A", "selectAll"},
  };
  EXPECT_EQ(got, want);
}

TEST(EditMenu, MenuShapeAndClicks) {
  App app;
  auto host = attachHost(app);
  app.startup(host->ctx);
  host->takeEvents();
  host::Menu menu = newDesktopMenu(app);
  ASSERT_EQ(menu.items.size(), 1u);
  const auto& edit = menu.items[0];
  EXPECT_EQ(edit.type, host::MenuItem::Type::Submenu);
  EXPECT_EQ(edit.label, "Edit");
  std::vector<std::string> shape;
  for (const auto& it : edit.children) {
    // Compares the names without their shortcut text. A label without a tab is kept whole, since
    // find then returns npos and substr takes the rest.
    shape.push_back(it.type == host::MenuItem::Type::Separator ? "-" : it.label.substr(0, it.label.find('\t')));
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "-", "Select All"}));

  // Separators count as children: Undo 0, Redo 1, separator 2, Cut 3, Copy 4, Paste 5.
  edit.children[5].onClick();  // Paste
  auto events = host->takeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"desktop:edit", "[\"paste\"]"}));

  app.shutdown(host->ctx);
  // The menu outlives the shutdown, so its click handlers can still be called then; they must emit
  // nothing.
  edit.children[5].onClick();
  EXPECT_TRUE(host->takeEvents().empty());
}

TEST(EditMenu, DroppedWithoutHostContext) {
  App app;
  app.startup(Context::background());
  app.emitEditCommand("copy");  // must not crash, nowhere to send
  auto host = attachHost(app);
  EXPECT_TRUE(host->takeEvents().empty());
}

// Dialogs and window follow the host's desktop flag, while web search and meeting follow the
// account's features, so the table varies the two separately.
TEST(Capabilities, ByHostAndAccount) {
  struct Case {
    const char* name;
    bool desktop;
    std::vector<std::string> features;
    bool dialogs, window, webSearch, meeting;
  };
  const Case cases[] = {
      {"desktop, signed out", true, {}, true, true, false, false},
      {"serve", false, {}, false, false, false, false},
      {"desktop with rights", true, {"webSearch", "meeting"}, true, true, true, true},
      // Rights compare exactly.
      {"wrong case", true, {"websearch", "Meeting"}, true, true, false, false},
  };
  for (const auto& c : cases) {
    Seams s = defaultSeams();
    // Holds a reference to the table row, which is fine because the App using it ends with the
    // same loop pass.
    s.accountHasFeature = [&c](std::string_view name) {
      return std::find(c.features.begin(), c.features.end(), name) != c.features.end();
    };
    App app(s);
    auto host = attachHost(app, c.desktop);
    app.startup(host->ctx);
    Capabilities caps = app.GetCapabilities();
    EXPECT_EQ(caps.LocalFileDialogs, c.dialogs) << c.name;
    EXPECT_EQ(caps.DesktopWindow, c.window) << c.name;
    EXPECT_EQ(caps.WebSearch, c.webSearch) << c.name;
    EXPECT_EQ(caps.Meeting, c.meeting) << c.name;
    // These five do not depend on the host or the account and must be on in each case.
    EXPECT_TRUE(caps.VaultSwitching && caps.SharePackages && caps.SkinInstall && caps.CustomAIEndpoint &&
                caps.ServerBacked)
        << c.name;
  }
}

TEST(Dialogs, SelectVaultDir) {
  App app;
  // Before start-up there is no host to show a dialog.
  auto none = app.SelectVaultDir();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "native dialogs are not available");

  auto host = attachHost(app);
  app.startup(host->ctx);
  auto cancelled = app.SelectVaultDir();
  ASSERT_TRUE(cancelled);
  // A cancelled dialog is a success with an empty path, not an error, so a caller has to look at
  // the value as well as at the result.
  EXPECT_EQ(*cancelled, "");
  ASSERT_EQ(host->dialogs.size(), 1u);
  EXPECT_EQ(host->dialogs[0].first, host::DialogKind::OpenDirectory);
  EXPECT_EQ(host->dialogs[0].second.title, "Select a folder as the vault");
  EXPECT_TRUE(host->dialogs[0].second.filters.empty());

  host->dialogAnswer = std::string("/chosen");
  EXPECT_EQ(*app.SelectVaultDir(), "/chosen");
  // An error from the host reaches the caller with its text unchanged.
  host->dialogAnswer = fail("dialog broke");
  EXPECT_EQ(app.SelectVaultDir().error().message(), "dialog broke");
}

TEST(Errors, SharedValuesAndMapNotFound) {
  // Wrapping adds text in front but keeps the wrapped value reachable, so is() still finds the
  // shared error underneath.
  Error wrapped = Error::wrapPrefix("reading", noVaultOpenError());
  EXPECT_TRUE(wrapped.is(noVaultOpenError()));
  // Same text, different value: identity, not text, decides.
  EXPECT_FALSE(Error("no vault is open").is(noVaultOpenError()));
  EXPECT_FALSE(noVaultOpenError().is(appClosedError()));

  Error e = Error::wrapPrefix("outer", mapNotFoundError("a/b.tavi"));
  // Must stop the test here: as() gives null when the chain holds no such value, and the next line
  // dereferences it.
  ASSERT_NE(e.as<MapNotFound>(), nullptr);
  EXPECT_EQ(e.as<MapNotFound>()->path, "a/b.tavi");
  EXPECT_EQ(e.ErrorCode(), "MAP_NOT_FOUND");
  EXPECT_EQ(mapNotFoundError("x.tavi").message(), "map not found: x.tavi");
}

}  // namespace
}  // namespace tavik::app
