/*
 * Exercises the folder watcher with real files in a temporary vault. A recorder stores each
 * emitted event with its arrival time, and the tests wait on it for a bounded time, then sleep for
 * several debounces before they claim that nothing more came. Several tests of silence write a
 * control file last, whose event shows that notifications were still flowing. Further tests drive
 * the notifier directly, with a reader thread filling a list, and the last one follows the events
 * through the application to a fake host.
 */
#include "watcher/watcher.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "app/fake_host.hpp"
#include "app/seams.hpp"
#include "platform/notifier.hpp"
#include "support/temp_dir.hpp"

namespace tavik::watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Generous bounds: the machine is shared, so waits are bounded, never exact.
constexpr auto kPatience = 5s;
// Long enough for a debounce to have fired had anything been queued.
constexpr auto kQuiet = 3 * kDebounce;

// The time is taken inside the callback, so it tells when the event was delivered, not when the
// file changed.
struct Received {
  std::string event;
  std::vector<std::string> payload;
  Clock::time_point at;
};

// Collects events from the watcher's callback while the test thread reads them, so mu_ guards got_
// and all() returns a copy. The callback holds a pointer to this object, which must therefore
// outlive the watcher.
class Recorder {
 public:
  Emit emit() {
    return [this](const std::string& event, std::vector<std::string> payload) {
      std::lock_guard lock(mu_);
      got_.push_back(Received{event, std::move(payload), Clock::now()});
      cv_.notify_all();
    };
  }
  // Waits until an event `event` with `payload` arrived.
  bool waitFor(const std::string& event, const std::vector<std::string>& payload) {
    // The condition is tested before sleeping, so an event that arrived earlier counts at once. To
    // wait for a second event equal to an earlier one, call clear() first.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return countLocked(event, payload) > 0; });
  }
  int count(const std::string& event, const std::vector<std::string>& payload) {
    std::lock_guard lock(mu_);
    return countLocked(event, payload);
  }
  std::vector<Received> all() {
    std::lock_guard lock(mu_);
    return got_;
  }
  // Forgets only what has already arrived. An event still held by the debounce lands after this,
  // so a test that needs a clean start sleeps for kQuiet first.
  void clear() {
    std::lock_guard lock(mu_);
    got_.clear();
  }

 private:
  // The caller must hold mu_. It is not recursive, so locking it again here would be undefined
  // behaviour.
  int countLocked(const std::string& event, const std::vector<std::string>& payload) {
    int n = 0;
    for (const auto& r : got_) n += r.event == event && r.payload == payload;
    return n;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Received> got_;
};

std::string describe(const std::vector<Received>& got) {
  std::string s;
  for (const auto& r : got) {
    s += r.event;
    for (const auto& p : r.payload) s += " " + p;
    s += "; ";
  }
  return s;
}

// Tree events carry no payload, so they are matched against this empty list.
const std::vector<std::string> kNone;

class WatcherTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-watch"};

  void SetUp() override {
    // The state folder exists before any watcher starts, so making it causes no events. "outside"
    // shares the temporary folder with the vault, so a folder can be moved between them with a
    // plain rename.
    top_ = tmp_.str();
    vault_ = top_ / "vault";
    fs::create_directories(vault_ / ".tavik");
    fs::create_directories(top_ / "outside");
  }
  void TearDown() override {
    // Some tests have closed the watcher themselves, so this can be a second Close. Tests that do
    // not start one leave w_ null.
    if (w_) (void)w_->Close();
  }

  // Kept apart from SetUp so that a test can first create files and folders that must already be
  // there when watching begins.
  void start() {
    auto w = Watcher::Start(vault_.string(), rec_.emit());
    ASSERT_TRUE(w) << w.error().message();
    w_ = std::move(*w);
  }
  static void put(const fs::path& p, const std::string& content, bool append = false) {
    // The stream is a temporary, so the file is written and closed before this returns. Without
    // append, an existing file is emptied first.
    std::ofstream(p, append ? std::ios::app : std::ios::trunc) << content;
  }

  fs::path top_;
  fs::path vault_;
  // Declared before w_ and therefore destroyed after it, because the watcher's callback points
  // into this recorder.
  Recorder rec_;
  std::unique_ptr<Watcher> w_;
};

TEST_F(WatcherTest, BurstOfWritesGivesOneFileChangedAfterTheDebounce) {
  // Created before the watcher starts, so the test sees writes only; a creation would add a tree
  // event.
  put(vault_ / "m.tavi", "{}");
  start();
  Clock::time_point last;
  for (int i = 0; i < 8; ++i) {
    put(vault_ / "m.tavi", "x", /*append=*/true);  // one notification each
    last = Clock::now();
    std::this_thread::sleep_for(5ms);  // each write well inside the previous debounce
  }
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"m.tavi"})) << describe(rec_.all());
  std::this_thread::sleep_for(kQuiet);
  auto got = rec_.all();
  ASSERT_EQ(got.size(), 1u) << describe(got);  // writes only: no tree event
  // Trailing edge: nothing before the quiet period after the last write.
  EXPECT_GE(got[0].at - last, kDebounce - 20ms);
}

TEST_F(WatcherTest, CreatingAMapGivesFileChangedAndOneTreeChanged) {
  start();
  // The map extension is matched without regard to case, and the path is reported with the case it
  // has on disk.
  put(vault_ / "Notes.TAVI", "{}");
  put(vault_ / "Notes.TAVI", "more", true);
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"Notes.TAVI"}));
  ASSERT_TRUE(rec_.waitFor(TreeChangedEvent, kNone));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(rec_.count(TreeChangedEvent, kNone), 1);
  EXPECT_EQ(rec_.count(FileChangedEvent, {"Notes.TAVI"}), 1);
  EXPECT_EQ(rec_.all().size(), 2u) << describe(rec_.all());

  // Renaming and removing a map change the tree too.
  rec_.clear();
  // A rename inside the vault is reported as a file change for both names, the new one and the old
  // one, plus a tree change.
  fs::rename(vault_ / "Notes.TAVI", vault_ / "b.tavi");
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"b.tavi"}));
  EXPECT_TRUE(rec_.waitFor(FileChangedEvent, {"Notes.TAVI"}));
  EXPECT_TRUE(rec_.waitFor(TreeChangedEvent, kNone));
  rec_.clear();
  fs::remove(vault_ / "b.tavi");
  EXPECT_TRUE(rec_.waitFor(FileChangedEvent, {"b.tavi"}));
  EXPECT_TRUE(rec_.waitFor(TreeChangedEvent, kNone));
}

TEST_F(WatcherTest, NewFolderIsWatchedSoLaterWritesInsideAreSeen) {
  start();
  fs::create_directories(vault_ / "sub");
  // Waiting for the folder's own event keeps its creation apart from the write below, so the write
  // falls in a folder that the watcher has already handled.
  ASSERT_TRUE(rec_.waitFor(TreeChangedEvent, kNone));
  put(vault_ / "sub" / "m.tavi", "{}");
  EXPECT_TRUE(rec_.waitFor(FileChangedEvent, {"sub/m.tavi"})) << describe(rec_.all());

  // A folder moved in from outside brings its sub-folders along.
  fs::create_directories(top_ / "outside" / "moved" / "deeper");
  rec_.clear();
  // The move gives a notification for the top folder alone, as inotify does not look into
  // sub-folders. The watcher has to walk the folder itself, or the write in "deeper" would go
  // unseen.
  fs::rename(top_ / "outside" / "moved", vault_ / "moved");
  ASSERT_TRUE(rec_.waitFor(TreeChangedEvent, kNone));
  put(vault_ / "moved" / "deeper" / "d.tavi", "{}");
  EXPECT_TRUE(rec_.waitFor(FileChangedEvent, {"moved/deeper/d.tavi"})) << describe(rec_.all());
}

TEST_F(WatcherTest, FoldersMovedInsideKeepTheirNewPathAndMovedOutAreDropped) {
  fs::create_directories(vault_ / "a" / "inner");
  fs::create_directories(vault_ / "gone");
  start();

  // An inotify watch follows the folder and not its path, so the watches on "a" and "inner"
  // survive the rename. Unless the recorded paths are updated, the write below would be reported
  // under a/inner.
  fs::rename(vault_ / "a", vault_ / "b");
  ASSERT_TRUE(rec_.waitFor(TreeChangedEvent, kNone));
  std::this_thread::sleep_for(kQuiet);
  rec_.clear();
  put(vault_ / "b" / "inner" / "m.tavi", "{}");
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"b/inner/m.tavi"})) << describe(rec_.all());
  EXPECT_EQ(rec_.count(FileChangedEvent, {"a/inner/m.tavi"}), 0);

  fs::rename(vault_ / "gone", top_ / "outside" / "gone");
  put(vault_ / "b" / "sync.tavi", "{}");  // a change inside, to know the move was handled
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"b/sync.tavi"}));
  rec_.clear();
  // The kernel would keep watching the folder at its new place. A watch that was not dropped would
  // report this write under the old path in the vault.
  put(top_ / "outside" / "gone" / "x.tavi", "{}");
  put(vault_ / "control.tavi", "{}");
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"control.tavi"}));
  std::this_thread::sleep_for(kQuiet);
  for (const auto& r : rec_.all()) {
    // Tree events are let through, because creating the control map causes one; only the file
    // events must name nothing else.
    if (r.event == FileChangedEvent) {
      EXPECT_EQ(r.payload, std::vector<std::string>{"control.tavi"});
    }
  }
  auto watched = w_->watchedFolders();
  EXPECT_EQ(std::count(watched.begin(), watched.end(), "gone"), 0);
  // Exactly 1: the moved folder is listed under its new path and is not registered twice.
  EXPECT_EQ(std::count(watched.begin(), watched.end(), "b/inner"), 1);
}

TEST_F(WatcherTest, NothingForStateFolderHiddenNamesOrOtherFiles) {
  fs::create_directories(vault_ / ".hidden");
  fs::create_directories(vault_ / "sub");
  start();
  put(vault_ / ".tavik" / "workspace.json", "{}");
  fs::create_directories(vault_ / ".tavik" / "history");
  put(vault_ / ".tavik" / "x.tavi", "{}");
  put(vault_ / ".hidden" / "h.tavi", "{}");
  put(vault_ / ".h.tavi", "{}");
  // The folder "sub" is watched, so these notifications do reach the watcher and must be dropped
  // by name. The files in hidden folders above lie where no watch is set.
  put(vault_ / "sub" / ".tavik-tmp-123", "{}");
  fs::rename(vault_ / "sub" / ".tavik-tmp-123", vault_ / "sub" / ".other");
  put(vault_ / "notes.txt", "text");
  put(vault_ / "sub" / "map.tavi.bak", "text");
  ::chmod((vault_ / "sub").c_str(), 0700);
  // Positive control: only this one is reported.
  put(vault_ / "sub" / "seen.tavi", "{}");
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"sub/seen.tavi"}));
  std::this_thread::sleep_for(kQuiet);
  auto got = rec_.all();
  EXPECT_EQ(got.size(), 2u) << describe(got);  // the map and its tree event
  EXPECT_EQ(rec_.count(TreeChangedEvent, kNone), 1);
  auto watched = w_->watchedFolders();
  // Sorted because the order of watchedFolders() is not part of the check. The empty string stands
  // for the vault itself.
  std::sort(watched.begin(), watched.end());
  EXPECT_EQ(watched, (std::vector<std::string>{"", "sub"}));
}

TEST_F(WatcherTest, AttributeChangeAloneIsNotReported) {
  put(vault_ / "m.tavi", "{}");
  start();
  ::chmod((vault_ / "m.tavi").c_str(), 0600);
  // Written after the mode change in the same folder. Inotify queues notifications in order, so
  // once this file is reported, the mode change has been read too.
  put(vault_ / "control.tavi", "{}");
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"control.tavi"}));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(rec_.count(FileChangedEvent, {"m.tavi"}), 0);
}

TEST_F(WatcherTest, LinkToAFolderOutsideIsNotEntered) {
  fs::create_directories(top_ / "outside" / "deep");
  fs::create_directory_symlink(top_ / "outside", vault_ / "out");
  start();
  auto watched = w_->watchedFolders();
  EXPECT_EQ(watched, (std::vector<std::string>{""}));
  put(top_ / "outside" / "m.tavi", "{}");
  put(top_ / "outside" / "deep" / "d.tavi", "{}");
  put(vault_ / "control.tavi", "{}");
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"control.tavi"}));
  std::this_thread::sleep_for(kQuiet);
  // The two are the file and tree events of control.tavi; the writes behind the link add nothing.
  EXPECT_EQ(rec_.all().size(), 2u) << describe(rec_.all());

  // A link created while watching is not entered either.
  rec_.clear();
  fs::create_directory_symlink(top_ / "outside", vault_ / "later");
  // Gives the watcher time to deal with the new link before anything is written behind it.
  std::this_thread::sleep_for(kQuiet);
  put(top_ / "outside" / "again.tavi", "{}");
  put(vault_ / "control2.tavi", "{}");
  ASSERT_TRUE(rec_.waitFor(FileChangedEvent, {"control2.tavi"}));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(rec_.count(FileChangedEvent, {"later/again.tavi"}), 0) << describe(rec_.all());
  EXPECT_EQ(w_->watchedFolders().size(), 1u);
}

TEST_F(WatcherTest, VaultBelowAFolderNamedLikeTheStateFolderStillReports) {
  // Hidden parents of the vault itself say nothing about the vault's own paths.
  fs::path v = top_ / ".tavik-vaults" / ".v";
  fs::create_directories(v / "sub");
  // start() uses vault_, so this vault is opened by hand. Storing the result in w_ lets TearDown
  // close it.
  auto w = Watcher::Start(v.string(), rec_.emit());
  ASSERT_TRUE(w) << w.error().message();
  w_ = std::move(*w);
  put(v / "sub" / "m.tavi", "{}");
  EXPECT_TRUE(rec_.waitFor(FileChangedEvent, {"sub/m.tavi"})) << describe(rec_.all());
}

TEST_F(WatcherTest, CloseWhileTheReaderBlocksReturnsPromptly) {
  start();
  std::this_thread::sleep_for(50ms);  // the reader is waiting for notifications now
  // Runs on another thread so that the wait for Close can be bounded by kPatience.
  auto closing = std::async(std::launch::async, [&] { return w_->Close(); });
  ASSERT_EQ(closing.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(closing.get());
  // Nothing is delivered after Close.
  put(vault_ / "late.tavi", "{}");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(rec_.all().empty()) << describe(rec_.all());
}

TEST_F(WatcherTest, CloseDropsEventsStillWaitingForTheDebounce) {
  start();
  put(vault_ / "m.tavi", "{}");
  // Relies on kDebounce being longer than this sleep: long enough for the notification to arrive,
  // too short for the event to be sent.
  std::this_thread::sleep_for(50ms);  // queued, the debounce still running
  ASSERT_TRUE(w_->Close());
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(rec_.all().empty()) << describe(rec_.all());
}

TEST_F(WatcherTest, StartFailsWithoutAVault) {
  // The failure comes back from Start itself, and w_ stays null, so TearDown has nothing to close.
  auto w = Watcher::Start((top_ / "missing").string(), rec_.emit());
  EXPECT_FALSE(w);
}

TEST(IgnoredPaths, ByVaultRelativeElements) {
  // One element that begins with a dot, at any depth, is enough to ignore the path. A dot inside a
  // name, as in "a.b", does not count, nor does the empty path of the vault itself.
  for (const char* p : {".tavik", ".tavik/history/a.tavi", "a/.hidden/b.tavi", ".x.tavi", "a/.tavik-tmp-1"}) {
    EXPECT_TRUE(isIgnoredPath(p)) << p;
  }
  for (const char* p : {"", "a.tavi", "tavik/a.tavi", "a.b/c.tavi", "x.tavik"}) EXPECT_FALSE(isIgnoredPath(p)) << p;
}

// --- The notifier underneath ---

class NotifierTest : public WatcherTest {
 protected:
  // Builds on the watcher fixture for its folders only; w_ stays null, so no watcher runs beside
  // the notifier.
  void SetUp() override {
    WatcherTest::SetUp();
    // O_PATH gives a descriptor that marks a place in the file system without opening it for
    // reading, which is enough to resolve relative names against it.
    base_ = Fd(::open(vault_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(base_.valid());
    auto n = platform::Notifier::create(base_.get());
    ASSERT_TRUE(n);
    n_ = std::move(*n);
    // Started only once n_ is set, because the thread uses it from its first step. wait() is
    // called without mu_, so a test can look at events_ while the reader blocks.
    reader_ = std::thread([this] {
      for (;;) {
        auto b = n_->wait();
        std::lock_guard lock(mu_);
        if (b.closed) {
          readerDone_ = true;
          cv_.notify_all();
          return;
        }
        for (auto& e : b.events) events_.push_back(e);
        cv_.notify_all();
      }
    });
  }
  void TearDown() override {
    // The order matters: close() wakes the reader out of wait(), the join lets it finish, and only
    // then may n_ be destroyed, since the thread uses it until it returns. A thread still joinable
    // when destroyed would end the program.
    if (n_) (void)n_->close();
    if (reader_.joinable()) reader_.join();
    n_.reset();
    WatcherTest::TearDown();
  }
  // Opens the folder relative to the vault without following links and registers it under rel, the
  // prefix that its events carry: a file "f" in "d" is reported as "d/f".
  void watch(const std::string& rel) {
    auto fd = platform::openDirNoLinks(base_.get(), rel);
    ASSERT_TRUE(fd) << fd.error().message();
    auto added = n_->add(fd->get(), rel);
    ASSERT_TRUE(added) << added.error().message();
  }
  bool waitOp(const std::string& path, uint32_t op) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] {
      for (const auto& e : events_) {
        // ops is a set of bits, so an event that combines several operations matches each of them.
        // The list is not cleared between calls, so an earlier event satisfies the wait as well.
        if (e.path == path && (e.ops & op)) return true;
      }
      return false;
    });
  }

  Fd base_;
  std::unique_ptr<platform::Notifier> n_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<platform::NotifyEvent> events_;
  bool readerDone_ = false;
};

TEST_F(NotifierTest, MapsInotifyToOperations) {
  fs::create_directories(vault_ / "d");
  watch("");
  // Needs its own registration, as watching the vault does not cover what happens inside its
  // sub-folders.
  watch("d");
  put(vault_ / "d" / "f", "1");
  EXPECT_TRUE(waitOp("d/f", platform::OpCreate));
  EXPECT_TRUE(waitOp("d/f", platform::OpWrite));
  ::chmod((vault_ / "d" / "f").c_str(), 0640);
  EXPECT_TRUE(waitOp("d/f", platform::OpChmod));
  fs::rename(vault_ / "d" / "f", vault_ / "d" / "g");
  // One rename gives two events: the old name gets OpRename and the new name OpCreate, as if a
  // file had appeared there.
  EXPECT_TRUE(waitOp("d/f", platform::OpRename));
  EXPECT_TRUE(waitOp("d/g", platform::OpCreate));  // moved in
  fs::remove(vault_ / "d" / "g");
  EXPECT_TRUE(waitOp("d/g", platform::OpRemove));
  fs::remove(vault_ / "d");
  EXPECT_TRUE(waitOp("d", platform::OpRemove));
  // The kernel dropped the removed folder's watch; removing it again is not an error.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(n_->remove("d"));
  EXPECT_EQ(n_->watched(), (std::vector<std::string>{""}));
}

TEST_F(NotifierTest, CloseWakesTheBlockedReader) {
  watch("");
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(n_->close());
  std::unique_lock lock(mu_);
  EXPECT_TRUE(cv_.wait_for(lock, kPatience, [&] { return readerDone_; }));
  // A closed notifier takes no further folders.
  EXPECT_FALSE(n_->add(base_.get(), "again"));
}

TEST_F(NotifierTest, RegistrationRefusesLinksAndNonFolders) {
  fs::create_directories(top_ / "outside" / "x");
  fs::create_directory_symlink(top_ / "outside", vault_ / "out");
  fs::create_directories(vault_ / "real");
  fs::create_directory_symlink("real", vault_ / "alias");
  put(vault_ / "file", "x");
  // Covers a link as the last element, a link on the way, a link whose target stays inside the
  // vault, a climb above the vault, and an absolute path. Even the link to an inside folder is
  // refused.
  for (const char* rel : {"out", "out/x", "alias", "../outside", "/tmp"}) {
    auto fd = platform::openDirNoLinks(base_.get(), rel);
    EXPECT_FALSE(fd) << rel;
  }
  auto st = platform::lstatNoLinks(base_.get(), "alias");
  ASSERT_TRUE(st);
  // The call describes the link itself; had it followed the link, it would have described the
  // folder "real".
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  Fd file(::open((vault_ / "file").c_str(), O_RDONLY | O_CLOEXEC));
  // The descriptor is valid but belongs to a regular file, and only folders can be registered.
  EXPECT_FALSE(n_->add(file.get(), "file"));
}

// --- Wiring into the application ---

TEST_F(WatcherTest, ApplicationSendsTheEventsToThePage) {
  app::Seams seams = app::defaultSeams();
  // Puts the real watcher start behind the seam, so the events below come from actual file
  // changes.
  seams.startWatcher = app::startWatcherLocked;
  app::App app(seams);
  auto host = tavik::testing::attachHost(app);
  ASSERT_TRUE(app.startupWithVault(host->ctx, vault_.string()));
  put(vault_ / "m.tavi", "{}");
  auto deadline = Clock::now() + kPatience;
  std::vector<std::pair<std::string, std::string>> got;
  // The host is polled, as it offers a list to take from and nothing to wait on here. The loop
  // ends at two events or at the deadline, and the comparison then shows what is missing.
  while (Clock::now() < deadline && got.size() < 2) {
    for (auto& e : host->takeEvents()) got.push_back(e);
    std::this_thread::sleep_for(20ms);
  }
  // The test does not depend on which event comes first. Payloads arrive as JSON text, so an empty
  // one reads "[]".
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"vault:file-changed", R"(["m.tavi"])"},
                                                                   {"vault:tree-changed", "[]"}}));
  app.shutdown(host->ctx);
  // After shutdown the watcher is gone.
  put(vault_ / "after.tavi", "{}");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_TRUE(host->takeEvents().empty());

  // No event channel: no watcher.
  EXPECT_EQ(app::startWatcherLocked(Context::background(), vault_.string()), nullptr);
}

}  // namespace
}  // namespace tavik::watcher
