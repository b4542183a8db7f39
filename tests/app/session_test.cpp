// The vault session: opening, switching, closing, clones, the reading bindings, the
// order of the opening steps, and bindings racing a vault switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "app/errors.hpp"
#include "app/fake_host.hpp"
#include "support/temp_dir.hpp"

namespace tavik::app {
namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;
using testing::attachHost;

// Every test starts with two vaults whose which.tavi holds a different letter, so one read tells
// which vault answered. The lambdas from recording() write to steps and consult recoverError and
// pendingRestore when they are called, not when they are built, so a test can change the outcome
// after its App exists. They capture the fixture, which must therefore outlive the App.
class SessionTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-session"};

  void SetUp() override {
    dir_ = tmp_.path();
    a_ = dir_ / "a";
    b_ = dir_ / "b";
    writeFile(a_ / "which.tavi", "A");
    writeFile(a_ / "notes" / "x.tavi", "{\"root\":{}}");
    writeFile(b_ / "which.tavi", "B");
  }
  // Seams that record the opening steps.
  Seams recording() {
    // Starting from the default seams keeps the real behaviour of whatever is not replaced below.
    Seams s = defaultSeams();
    s.recoverRestore = [this](const vault::Root& r) -> Status {
      // Recorded before the outcome is decided, so a recovery that fails still shows up in steps.
      // The expected lists compare r.name() with the full vault path, not with the folder's last
      // component.
      steps.push_back("recover " + r.name());
      if (recoverError) return fail(*recoverError);
      return {};
    };
    // With pendingRestore empty the && stops before the dereference, and every recovery failure
    // counts as an ordinary one.
    s.isPendingRestoreError = [this](const Error& e) { return pendingRestore && e.is(*pendingRestore); };
    s.pruneExpiredTrash = [this](const vault::Root& r) { steps.push_back("prune " + r.name()); };
    s.cancelAITasks = [this](App&) { steps.push_back("cancel ai"); };
    s.startWatcher = [this](const Context&, const std::string& p) -> std::unique_ptr<VaultWatcher> {
      steps.push_back("watch " + p);
      // A local struct cannot use the lambda's captures, so it gets a pointer to the fixture's
      // list and its own copy of the path. That copy makes "unwatch" name the vault the watcher
      // was started on, even when another vault is being opened by then.
      struct W : VaultWatcher {
        std::vector<std::string>* steps;
        std::string p;
        void close() override { steps->push_back("unwatch " + p); }
      };
      auto w = std::make_unique<W>();
      w->steps = &steps;
      w->p = p;
      return w;
    };
    s.saveRecentVault = [this](const std::string&, const std::string& p) -> Status {
      steps.push_back("recent " + p);
      return {};
    };
    // These tests watch the steps of their own openings: start-up opens nothing.
    s.loadRecentVault = [](const std::string&) -> Result<std::string> { return std::string(); };
    // Failing here leaves start-up without a vault and the generation at 0, so the counts below
    // depend on the test's own openings alone.
    s.openDefaultSpace = [](App&) -> Status { return fail("no default space in these tests"); };
    return s;
  }

  fs::path dir_, a_, b_;
  std::vector<std::string> steps;
  // Empty means that recovery succeeds; otherwise each recovery fails with a copy of this error.
  std::optional<Error> recoverError;
  // The error that counts as a pending restore, matched with is(), so a wrapped copy is recognised
  // too.
  std::optional<Error> pendingRestore;
};

TEST_F(SessionTest, OpenCreatesStateFolderAndReturnsTree) {
  App app;
  EXPECT_EQ(app.GetVaultRoot(), "");
  auto tree = app.OpenVault(a_.string());
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_TRUE(fs::is_directory(a_ / ".tavik"));
  EXPECT_EQ(tree->Name, "a");
  // The state folder exists on disk by now, yet only two children are listed: .tavik is kept out
  // of the tree. Child paths are relative to the vault.
  ASSERT_EQ(tree->Children.size(), 2u);
  EXPECT_EQ(tree->Children[0].Path, "notes");
  EXPECT_EQ(tree->Children[1].Path, "which.tavi");
  EXPECT_EQ(app.GetVaultRoot(), a_.string());
  // The generation goes from 0 to 1 with the first opening; later tests use it to see whether a
  // switch or a close really happened.
  EXPECT_EQ(app.vaultGeneration(), 1u);
  EXPECT_EQ(app.GetTree()->Children.size(), 2u);
}

TEST_F(SessionTest, RelativePathIsTakenFromWorkingFolder) {
  auto cwd = fs::current_path();
  fs::current_path(dir_);
  App app;
  auto tree = app.OpenVault("b/./");
  // The working folder belongs to the whole process. It is put back before the assertion, because
  // a failing ASSERT leaves the test at once and later tests would run inside a temporary folder.
  // The root is also read after the change, which shows that "b/./" was made absolute and
  // normalised while opening.
  fs::current_path(cwd);
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(app.GetVaultRoot(), b_.string());
}

TEST_F(SessionTest, FailedOpeningKeepsPreviousVault) {
  App app;
  ASSERT_TRUE(app.OpenVault(a_.string()));
  writeFile(dir_ / "file.txt", "x");
  struct Case {
    std::string path;
    std::string message;
  };
  // An empty message means that just the failure is checked, not its wording. The NUL case passes
  // its length of 3 explicitly, since a plain C string would end after "a".
  const Case cases[] = {
      {"", "directory path is empty"},
      {(dir_ / "missing").string(), ""},
      {(dir_ / "file.txt").string(), ""},
      {std::string("a\0b", 3), "path contains a NUL byte"},
  };
  for (const auto& c : cases) {
    auto r = app.OpenVault(c.path);
    ASSERT_FALSE(r) << c.path;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message(), c.message);
    }
    // A refused opening must not touch the session: same root, same generation, and a read that
    // still works, so the old handle was not closed in advance.
    EXPECT_EQ(app.GetVaultRoot(), a_.string()) << c.path;
    EXPECT_EQ(app.vaultGeneration(), 1u) << c.path;
    EXPECT_EQ(*app.ReadMap("which.tavi"), "A");
  }
}

TEST_F(SessionTest, ReadMap) {
  App app;
  ASSERT_TRUE(app.OpenVault(a_.string()));
  std::string odd = "{\"t\":\"\xff\xfe\"}\r\n";  // returned byte for byte, even invalid UTF-8
  writeFile(a_ / "odd.tavi", odd);
  EXPECT_EQ(*app.ReadMap("odd.tavi"), odd);
  // Backslashes are taken as folder separators on every platform, and the error below shows the
  // path in its slash form.
  EXPECT_EQ(*app.ReadMap("notes\\x.tavi"), "{\"root\":{}}");

  auto missing = app.ReadMap("notes\\gone.tavi");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "map not found: notes/gone.tavi");
  ASSERT_NE(missing.error().as<MapNotFound>(), nullptr);
  EXPECT_EQ(missing.error().ErrorCode(), "MAP_NOT_FOUND");

  // SetUp created this very file in the neighbouring vault, so the refusal comes from the path
  // rule and not from a missing file.
  EXPECT_EQ(app.ReadMap("../b/which.tavi").error().message(), "path escapes the vault");
  // Neither this file nor notes.txt exists, yet both errors name the path rule: the path is
  // checked before the file is looked up.
  EXPECT_EQ(app.ReadMap(".tavik/x.tavi").error().message(), "map path cannot contain hidden directories");
  EXPECT_EQ(app.ReadMap("notes.txt").error().message(), "map file must end with .tavi");
  // A folder named like a map is not a map that is missing.
  fs::create_directories(a_ / "dir.tavi");
  auto dirRead = app.ReadMap("dir.tavi");
  ASSERT_FALSE(dirRead);
  EXPECT_EQ(dirRead.error().as<MapNotFound>(), nullptr);
}

TEST_F(SessionTest, NoVaultAndClosed) {
  App app;
  for (auto err : {app.GetTree().error(), app.ReadMap("which.tavi").error(), app.cloneVaultRoot().error()}) {
    EXPECT_TRUE(err.is(noVaultOpenError())) << err.message();
  }
  ASSERT_TRUE(app.OpenVault(a_.string()));
  app.shutdown(Context::background());
  EXPECT_EQ(app.GetVaultRoot(), "");
  // Opening made it 1 and the close inside shutdown made it 2.
  EXPECT_EQ(app.vaultGeneration(), 2u);  // shutdown closed an open vault
  EXPECT_TRUE(app.GetTree().error().is(noVaultOpenError()));
  auto reopened = app.OpenVault(a_.string());
  ASSERT_FALSE(reopened);
  // After shutdown the session is closed for good, and opening reports that with its own error
  // instead of the "no vault" one.
  EXPECT_TRUE(reopened.error().is(appClosedError()));
}

TEST_F(SessionTest, CloneOutlivesSwitchAndClose) {
  App app;
  ASSERT_TRUE(app.OpenVault(a_.string()));
  auto clone = app.cloneVaultRoot();
  ASSERT_TRUE(clone);
  ASSERT_TRUE(app.OpenVault(b_.string()));
  // The clone has its own hold on the first vault: the same relative name gives "A" through it and
  // "B" through the app.
  EXPECT_EQ(*(*clone)->readFile("which.tavi"), "A");
  EXPECT_EQ(*app.ReadMap("which.tavi"), "B");
  app.closeVaultRoot();
  EXPECT_EQ(app.GetVaultRoot(), "");
  // Two openings and one close each count once: 1, 2, 3.
  EXPECT_EQ(app.vaultGeneration(), 3u);
  EXPECT_EQ(*(*clone)->readFile("which.tavi"), "A");
  EXPECT_TRUE(app.GetTree().error().is(noVaultOpenError()));
}

TEST_F(SessionTest, OpeningStepsInOrder) {
  App app(recording());
  auto host = attachHost(app);
  // Start-up hands the host context to the app. Without it the watcher and recent steps are
  // skipped, as the next test shows.
  app.startup(host->ctx);  // no recent vault; the default space is not there yet
  steps.clear();

  ASSERT_TRUE(app.OpenVault(a_.string()));
  std::vector<std::string> first = {"recover " + a_.string(), "prune " + a_.string(), "watch " + a_.string(),
                                    "recent " + a_.string()};
  EXPECT_EQ(steps, first);

  // Switching cancels the AI tasks of the old vault and replaces the watcher.
  steps.clear();
  ASSERT_TRUE(app.OpenVault(b_.string()));
  // The new vault is recovered and pruned before anything of the old one is stopped, so a failed
  // recovery can leave the old vault running. The old watcher is closed before the new one starts,
  // and the recent path is written last, once the switch has taken place.
  std::vector<std::string> second = {"recover " + b_.string(), "prune " + b_.string(),  "cancel ai",
                                     "unwatch " + a_.string(), "watch " + b_.string(), "recent " + b_.string()};
  EXPECT_EQ(steps, second);

  // Opening the open vault again does not cancel AI tasks, but still restarts the watcher.
  steps.clear();
  ASSERT_TRUE(app.OpenVault(b_.string()));
  std::vector<std::string> same = {"recover " + b_.string(), "prune " + b_.string(), "unwatch " + b_.string(),
                                   "watch " + b_.string(), "recent " + b_.string()};
  EXPECT_EQ(steps, same);
  // Reopening the same vault also counts as an opening, hence 3 and not 2.
  EXPECT_EQ(app.vaultGeneration(), 3u);

  steps.clear();
  app.shutdown(host->ctx);
  // Closing down stops the watcher but does not go through the cancelAITasks seam.
  EXPECT_EQ(steps, std::vector<std::string>{"unwatch " + b_.string()});
}

TEST_F(SessionTest, WithoutHostContextNoWatcherAndNoRecent) {
  App app(recording());
  ASSERT_TRUE(app.OpenVault(a_.string()));
  EXPECT_EQ(steps, (std::vector<std::string>{"recover " + a_.string(), "prune " + a_.string()}));
}

TEST_F(SessionTest, PendingRestoreBlocksAndIsRemembered) {
  Error pending("the pending sync restore cannot be rolled back automatically");
  pendingRestore = pending;
  App app(recording());
  // pendingRestore alone blocks nothing: recoverError is still empty, so this opening succeeds and
  // gives the test a vault to keep.
  ASSERT_TRUE(app.OpenVault(a_.string()));

  // The wrapper adds a prefix, but is() still finds the pending error inside it. Both the seam's
  // check and the assertion below rely on that.
  recoverError = Error::wrapPrefix("recovery", pending);
  auto r = app.OpenVault(b_.string());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(pending));
  // The mark names the vault that was refused, while the open vault stays the previous one.
  EXPECT_EQ(app.blockedRestore(), b_.string());
  EXPECT_EQ(app.GetVaultRoot(), a_.string());

  // Another failure leaves the mark; the next successful preparation clears it.
  recoverError = Error("disk on fire");
  ASSERT_FALSE(app.OpenVault(b_.string()));
  EXPECT_EQ(app.blockedRestore(), b_.string());
  recoverError.reset();
  // The opening that clears the mark is of the first vault, although the mark named the second:
  // any opening that gets through recovery resets it.
  ASSERT_TRUE(app.OpenVault(a_.string()));
  EXPECT_EQ(app.blockedRestore(), "");
}

TEST_F(SessionTest, StartupVaultFallbacks) {
  struct Case {
    const char* name;
    std::string recent;
    bool pending;  // the recent vault is blocked by a pending restore
    bool defaultSpace;
    std::string open;
  };
  // A missing folder fails with an ordinary error, so start-up goes on to the default space. A
  // pending restore stops there instead, and the default space must not even be tried.
  const Case cases[] = {
      {"recent opens", a_.string(), false, false, a_.string()},
      {"no recent", "", false, true, ""},
      {"recent deleted", (dir_ / "gone").string(), false, true, ""},
      {"pending restore stays without vault", a_.string(), true, false, ""},
  };
  for (const auto& c : cases) {
    Error pending("the pending sync restore cannot be rolled back automatically");
    Seams s = defaultSeams();
    // The seams refer to these locals, so they are declared before the App and outlive it.
    bool triedDefault = false;
    s.loadRecentVault = [&](const std::string&) -> Result<std::string> { return c.recent; };
    s.recoverRestore = [&](const vault::Root&) -> Status {
      if (c.pending) return fail(pending);
      return {};
    };
    s.isPendingRestoreError = [&](const Error& e) { return e.is(pending); };
    s.openDefaultSpace = [&](App&) -> Status {
      triedDefault = true;
      // The default space always fails here, which is why the rows that try it still expect an
      // empty root; triedDefault alone shows that it was reached.
      return fail("no spaces here");
    };
    App app(s);
    auto host = attachHost(app);
    app.startup(host->ctx);
    EXPECT_EQ(triedDefault, c.defaultSpace) << c.name;
    EXPECT_EQ(app.GetVaultRoot(), c.open) << c.name;
  }
}

// Readers work on clones while another thread switches vaults back and forth: every
// read sees one whole vault, never a closed handle. Run under ThreadSanitizer this also
// checks the lock order.
TEST_F(SessionTest, BindingsRacingSwitches) {
  App app(recording());
  ASSERT_TRUE(app.OpenVault(a_.string()));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, badReads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto clone = app.cloneVaultRoot();
        if (!clone) {
          // Having no vault is a normal answer, because the main thread closes the vault now and
          // then. Any other error means that a reader saw a half-finished switch.
          if (!clone.error().is(noVaultOpenError())) ++badReads;
          continue;
        }
        auto before = (*clone)->readFile("which.tavi");
        // Yielding between the two reads invites a switch at the moment when a clone tied to the
        // app's current vault would change its answer.
        std::this_thread::yield();
        auto after = (*clone)->readFile("which.tavi");
        // The clone keeps its vault even when a switch happens in between.
        if (!before || !after || *before != *after) ++badReads;
        auto tree = app.GetTree();
        if (!tree && !tree.error().is(noVaultOpenError())) ++badReads;
        (void)app.GetVaultRoot();
        // Only complete passes count; the passes that found no vault have already gone back to the
        // top.
        ++reads;
      }
    });
  }
  // On a loaded machine the readers may not run at all before the switches end: let
  // them start first (bounded wait).
  for (int i = 0; i < 500 && reads.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 60; ++i) {
    // Even rounds open the second vault and odd rounds the first, so each round really switches.
    // Rounds 19, 39 and 59 also close, which gives the readers moments without a vault.
    ASSERT_TRUE(app.OpenVault((i % 2 ? a_ : b_).string()));
    if (i % 20 == 19) app.closeVaultRoot();
  }
  // The readers are still running here on purpose, so shutdown races them as well; they are told
  // to stop only afterwards.
  app.shutdown(Context::background());
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
  // Without this the test would also pass if no reader ever got to run, since badReads would stay
  // 0.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace tavik::app
