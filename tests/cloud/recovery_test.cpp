// Crash safety of the restore: a restore killed after each of its steps in turn, or
// failing there, leaves a vault that the next opening returns to exactly the old
// files, or (once the journal is gone) exactly the backup; no replaced or removed
// local version is ever lost. And the journal's own checks.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>

#include "app/app.hpp"
#include "cloud/restore.hpp"
#include "fileio/atomic.hpp"
#include "snapshot_fixtures.hpp"

namespace tavik::cloud {
namespace {

using namespace fixtures;
using Files = std::map<std::string, std::string>;

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    work = tempDir("recovery");
  }
  void TearDown() override {
    // The hooks capture locals of a test by reference, so none may stay installed once the test
    // has ended.
    testing::setRestoreHook({});
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // The old vault: files kept, changed, removed, a file where the backup has a folder;
  // and the backup folder of an earlier restore.
  fs::path makeVault(const std::string& name) {
    fs::path v = work / name;
    writeFile(v / "keep.tavi", mapJSON("keep"));
    writeFile(v / "change.tavi", mapJSON("old"));
    writeFile(v / "gone.tavi", mapJSON("gone"));
    // The backup holds notes/a.tavi, so the restore has to take this file away before it can
    // create the folder, and a rollback has to remove the folder before the file can return.
    writeFile(v / "notes", "a file where the backup has a folder");
    writeFile(v / "assets/old.png", "OLDPNG");
    // Stands for a restore with stamp 100 that ended long ago. expectConsistent checks that
    // neither a new restore nor a recovery removes or changes it.
    writeFile(v / ".tavik/sync-backup/100/earlier.tavi", "earlier restore");
    return v;
  }
  std::string backupArchive() {
    // Must list the same paths and contents as backupFiles(), which the tests compare the restored
    // vault with. Against makeVault it keeps keep.tavi, changes change.tavi, and lacks gone.tavi
    // and assets/old.png.
    return snapshot({{"keep.tavi", mapJSON("keep")},
                     {"change.tavi", mapJSON("new")},
                     {"notes/a.tavi", mapJSON("in notes")},
                     {"sub/deep/new.png", "NEWPNG"},
                     {"z.tavi", mapJSON("z")}});
  }
  Files backupFiles() {
    return {{"keep.tavi", mapJSON("keep")},
            {"change.tavi", mapJSON("new")},
            {"notes/a.tavi", mapJSON("in notes")},
            {"sub/deep/new.png", "NEWPNG"},
            {"z.tavi", mapJSON("z")}};
  }

  // Runs the restore in a child process whose hook sees every point; `onPoint` may
  // end the child there. Returns the child's wait status.
  int restoreInChild(const fs::path& vaultDir, const std::function<void(const std::string&)>& onPoint) {
    fs::path file = work / "download.tar.gz";
    // Written before the fork, so the child only has to open a finished file.
    writeFile(file, backupArchive());
    pid_t pid = ::fork();
    if (pid == 0) {
      // Installed after the fork, so it lives in the child's copy of memory and the parent's hook
      // stays as it was.
      testing::setRestoreHook([&](std::string_view p) -> Status {
        onPoint(std::string(p));
        return {};
      });
      auto root = vault::Root::open(vaultDir.string());
      int fd = ::open(file.c_str(), O_RDONLY);
      auto r = unpackVault(root->get(), fd, State{"https://c.example", 1, "v", 2});
      ::_exit(r ? 0 : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This is the raw wait status, not an exit code: callers use WIFSIGNALED to tell a child
    // killed at its point from one that ran on to _exit with 0 or 3.
    return status;
  }

  // Restores the backup into `v` in this process, uninterrupted, with `hook` watching
  // every point.
  Result<UnpackResult> restoreWatched(const fs::path& v, const std::optional<State>& state,
                                      const std::function<Status(std::string_view)>& hook) {
    auto root = vault::Root::open(v.string());
    fs::path file = work / "watched.tar.gz";
    writeFile(file, backupArchive());
    // An empty `hook` is allowed and gives a plain restore, as the "whole" vault below uses it.
    testing::setRestoreHook(hook);
    int fd = ::open(file.c_str(), O_RDONLY);
    auto r = unpackVault(root->get(), fd, state);
    ::close(fd);
    // Cleared before returning, so that whatever the test does next in this process, such as a
    // recovery or another restore, does not call a hook meant for this one.
    testing::setRestoreHook({});
    return r;
  }
  // The points a whole restore passes, in order.
  std::vector<std::string> learnPoints(const std::optional<State>& state) {
    // Recording the names from a real run keeps the tests from holding their own list of steps.
    // Callers pass the same `state` here as in the restores they interrupt, so that the recorded
    // points fit those runs.
    std::vector<std::string> points;
    auto r = restoreWatched(makeVault("learn"), state, [&](std::string_view p) -> Status {
      points.emplace_back(p);
      return {};
    });
    EXPECT_TRUE(r) << r.error().message();
    fs::remove_all(work / "learn");
    return points;
  }

  // What every interrupted restore must leave once the vault has been opened again.
  void expectConsistent(const fs::path& v, const Files& old, const std::string& label) {
    // Only the visible files are compared as a whole, because a restore that went through leaves
    // its own backup folder under .tavik. The hidden part is checked piece by piece below.
    Files visible = filesOf(readTree(v, true));
    const bool isOld = visible == old;
    const bool isBackup = visible == backupFiles();
    EXPECT_TRUE(isOld || isBackup) << label << ": the visible files are a mix";
    EXPECT_FALSE(fs::exists(v / ".tavik/sync-restore.json")) << label;
    EXPECT_EQ(readFile(v / ".tavik/sync-backup/100/earlier.tavi"), "earlier restore") << label;
    // Every old version is in place or in a backup folder.
    Files all = filesOf(readTree(v));
    for (const auto& [p, content] : old) {
      // A file counts as kept if it is still in place with its old content. After a committed
      // restore change.tavi holds the new map, so its old version has to turn up in the loop
      // below, as .tavik/sync-backup/<stamp>/change.tavi.
      bool kept = visible.count(p) && visible[p] == content;
      for (const auto& [q, c] : all) {
        // The slash before the path makes whole names match: a backup of "exchange.tavi" does not
        // count for "change.tavi". The content must match too, so an entry with the right name and
        // other bytes is not enough.
        if (q.starts_with(".tavik/sync-backup/") && q.ends_with("/" + p) && c == content) kept = true;
      }
      EXPECT_TRUE(kept) << label << ": lost " << p;
    }
  }

  fs::path work;
};

TEST_F(RecoveryTest, CrashAfterEachStepRecoversAtNextOpening) {
  const std::optional<State> state = State{"https://c.example", 1, "v", 2};
  std::vector<std::string> points = learnPoints(state);
  {
    // Uninterrupted, the vault holds exactly the backup.
    fs::path v = makeVault("whole");
    const Files old = filesOf(readTree(v, true));
    ASSERT_TRUE(restoreWatched(v, state, {}));
    expectConsistent(v, old, "uninterrupted");
    EXPECT_EQ(filesOf(readTree(v, true)), backupFiles());
  }
  // Five of the named points occur once, so a minimum of 8 asks for at least three applied steps.
  // With fewer, the loop below would hardly test a half-applied restore.
  ASSERT_GE(points.size(), 8u) << "staged, planned, backed up, journaled, applied 1..n, committed";

  for (size_t k = 0; k < points.size(); ++k) {
    const std::string label = "killed at " + points[k];
    fs::path v = makeVault("crash" + std::to_string(k));
    const Files old = filesOf(readTree(v, true));
    // SIGKILL cannot be caught, so no destructor or error path of the child runs and the vault
    // stays just as the disk had it at that point. Each point gets a fresh vault, since the kill
    // leaves the old one half changed.
    int status = restoreInChild(v, [&](const std::string& p) {
      if (p == points[k]) ::raise(SIGKILL);
    });
    // A child that exits by itself never reached points[k], and the checks below would then say
    // nothing about a crash there.
    ASSERT_TRUE(WIFSIGNALED(status)) << label;

    // The next opening of the vault recovers.
    app::App a;
    // Opening is all a user does after a crash, so recovery has to run from within OpenVault,
    // without a separate call.
    auto opened = a.OpenVault(v.string());
    ASSERT_TRUE(opened) << label << ": " << opened.error().message();
    expectConsistent(v, old, label);
    // Recovery never completes a restore: only a crash after the commit keeps the backup.
    EXPECT_EQ(filesOf(readTree(v, true)), points[k] == "committed" ? backupFiles() : old) << label;
  }
}

TEST_F(RecoveryTest, CrashDuringRecoveryIsRecoveredAgain) {
  fs::path v = makeVault("twice");
  const Files old = filesOf(readTree(v, true));
  // Crash after the last step was applied, then crash the recovery after each undo.
  int applied = 0;
  int status = restoreInChild(v, [&](const std::string& p) {
    // The count grows in the child's copy of `applied`; the parent's stays 0. The child dies at
    // the fifth applied point, which leaves steps 1 to 5 to undo.
    if (p.starts_with("applied") && ++applied == 5) ::raise(SIGKILL);
  });
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(v / ".tavik/sync-restore.json"));
  // Undoing runs backwards, so the rounds count down on one and the same vault: the first child is
  // set to die at "undone 5", the next at "undone 4", and so on to "undone 1". Each recovery
  // starts from what the one before left, so undoing a step that is already undone must do no
  // harm.
  for (int undo = 5; undo >= 1; --undo) {
    pid_t pid = ::fork();
    if (pid == 0) {
      testing::setRestoreHook([&](std::string_view p) -> Status {
        if (p == "undone " + std::to_string(undo)) ::raise(SIGKILL);
        return {};
      });
      auto root = vault::Root::open(v.string());
      ::_exit(RecoverVault(root->get()) ? 0 : 3);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
  }
  // The parent has no hook installed, so this last recovery runs to its end.
  app::App a;
  auto opened = a.OpenVault(v.string());
  ASSERT_TRUE(opened) << opened.error().message();
  expectConsistent(v, old, "recovery interrupted");
  EXPECT_EQ(filesOf(readTree(v, true)), old);
}

TEST_F(RecoveryTest, FailureAtEachStepRollsBackAtOnce) {
  std::vector<std::string> points = learnPoints(std::nullopt);
  for (const auto& point : points) {
    if (point == "committed") continue;  // after the commit nothing is rolled back
    // The distance from the start of the vector is the index, so the third point uses the vault
    // "fail2". This needs `point` to be a reference into `points`; a copy would have an unrelated
    // address.
    fs::path v = makeVault("fail" + std::to_string(&point - points.data()));
    const Files old = filesOf(readTree(v, true));
    // Taken with the hidden files, unlike `old`. A restore that fails while its process lives on
    // can clean up after itself, so this test also demands that journal, staged files and new
    // backup folder are gone.
    const Files oldAll = readTree(v);
    auto r = restoreWatched(v, std::nullopt, [&](std::string_view p) -> Status {
      // An error returned from the hook makes the restore fail at that point, and the caller must
      // get this very message back, not one about the rollback.
      if (p == point) return fail("injected fault");
      return {};
    });
    ASSERT_FALSE(r) << point;
    EXPECT_EQ(r.error().message(), "injected fault") << point;
    EXPECT_EQ(readTree(v), oldAll) << point << ": the vault, hidden state included, is as before";
  }
}

// Journals in shapes a restore never writes are refused before anything is touched.
TEST_F(RecoveryTest, InvalidJournalsBlockWithoutTouchingFiles) {
  // Each has the 64 hexadecimal digits of a well-formed hash, but belongs to no file here. The
  // cases are refused for their shape, before contents matter.
  const std::string h1(64, 'a'), h2(64, 'b');
  auto step = [](std::string body) { return "{" + body + "}"; };
  // Version 1 is the default, so a case spells out only what it breaks. For example, stamp "05"
  // fails for its leading zero alone, and h1.substr(1) leaves 63 digits in an otherwise valid
  // step.
  auto journal = [](std::string stamp, std::string steps, int version = 1) {
    return R"({"version":)" + std::to_string(version) + R"(,"stamp":")" + stamp + R"(","steps":[)" + steps + "]}";
  };
  struct Case {
    std::string label, text, want;
  };
  std::vector<Case> cases = {
      {"not json", "{", "sync restore journal is corrupted"},
      {"version 2", journal("5", step(R"("name":"a.tavi","replaced":false,"afterHash":")" + h1 + "\""), 2),
       "invalid version or transaction ID"},
      {"stamp with zero", journal("05", step(R"("name":"a.tavi","replaced":false,"afterHash":")" + h1 + "\"")),
       "invalid version or transaction ID"},
      {"no steps", journal("5", ""), "invalid step count"},
      {"state not last",
       journal("5", step(R"("name":".tavik/sync-state.json","replaced":false,"afterHash":")" + h1 + "\"") + "," +
                        step(R"("name":"a.tavi","replaced":false,"afterHash":")" + h1 + "\"")),
       "invalid state step"},
      {"deletion with new hash",
       journal("5", step(R"("name":"a.tavi","replaced":true,"deleted":true,"beforeHash":")" + h1 +
                         R"(","afterHash":")" + h2 + "\"")),
       "invalid deletion"},
      {"63 digits", journal("5", step(R"("name":"a.tavi","replaced":false,"afterHash":")" + h1.substr(1) + "\"")),
       "invalid new hash"},
      {"createdDir off path",
       journal("5", step(R"("name":"a/b.tavi","replaced":false,"createdDir":"c","afterHash":")" + h1 + "\"")),
       "invalid created directory"},
      {"escaping name", journal("5", step(R"("name":"../x","replaced":false,"afterHash":")" + h1 + "\"")),
       "invalid path"},
      {"repeated", journal("5", step(R"("name":"a.tavi","replaced":false,"afterHash":")" + h1 + "\"") + "," +
                                    step(R"("name":"a.tavi","replaced":false,"afterHash":")" + h1 + "\"")),
       "repeats"},
  };
  for (const auto& c : cases) {
    fs::path v = makeVault("invalid");
    writeFile(v / "a.tavi", "user content");
    writeFile(v / ".tavik/sync-restore.json", c.text);
    // Read after the journal was written, so the comparison below also proves that the refused
    // journal itself stays in place.
    const Files before = readTree(v);
    auto root = vault::Root::open(v.string());
    auto r = RecoverVault(root->get());
    ASSERT_FALSE(r) << c.label;
    EXPECT_TRUE(isBlockedRestore(r.error())) << c.label;
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << c.label << ": " << r.error().message();
    // The message must also name the way out, because the vault stays blocked for as long as the
    // journal is there.
    EXPECT_NE(r.error().message().find("delete .tavik/sync-restore.json"), std::string::npos);
    EXPECT_EQ(readTree(v), before) << c.label;
    fs::remove_all(v);
  }
}

TEST_F(RecoveryTest, TooLargeJournalIsRefusedUnread) {
  fs::path v = makeVault("large");
  // 40 << 20 is 41,943,040 bytes. Blanks alone are not valid JSON, so getting "too large" instead
  // of "corrupted" shows that the size is checked before the text is parsed.
  writeFile(v / ".tavik/sync-restore.json", std::string(40 << 20, ' '));
  auto root = vault::Root::open(v.string());
  auto r = RecoverVault(root->get());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("sync restore journal is too large"), std::string::npos);
}

// A journal left by a crash: one replaced file already applied, written in upper-case
// hexadecimal (hashes compare without regard to letter case).
struct PendingFixture {
  fs::path v;
  // The hashes just as the journal spells them, so in upper case if that was asked for.
  std::string oldHash, newHash;
};

PendingFixture pendingRestore(const fs::path& v, bool upperCase) {
  // The target has the new bytes and the backup the old ones, which is how a replacing step looks
  // once applied. Both hashes in the journal fit, so recovery can check the two files before it
  // puts the old one back.
  writeFile(v / "a.tavi", "new bytes");
  writeFile(v / ".tavik/sync-backup/77/a.tavi", "old bytes");
  std::string before = contentHash("old bytes"), after = contentHash("new bytes");
  if (upperCase) {
    for (auto& c : before) c = static_cast<char>(std::toupper(c));
    for (auto& c : after) c = static_cast<char>(std::toupper(c));
  }
  // The stamp has to equal the name of the backup folder, here 77, since that is where recovery
  // looks for the old bytes.
  writeFile(v / ".tavik/sync-restore.json",
            R"({"version":1,"stamp":"77","steps":[{"name":"a.tavi","replaced":true,"beforeHash":")" + before +
                R"(","afterHash":")" + after + R"("}]})");
  return {v, before, after};
}

TEST_F(RecoveryTest, RollsBackWithHashesInEitherCase) {
  for (bool upper : {false, true}) {
    fs::path v = work / (upper ? "upper" : "lower");
    pendingRestore(v, upper);
    auto root = vault::Root::open(v.string());
    auto r = RecoverVault(root->get());
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(readFile(v / "a.tavi"), "old bytes");
    EXPECT_FALSE(fs::exists(v / ".tavik/sync-restore.json"));
    // Folder 77 was the only one, so the parent folder goes as well; in makeVault the folder 100
    // would keep it.
    EXPECT_FALSE(fs::exists(v / ".tavik/sync-backup"));
  }
}

TEST_F(RecoveryTest, BlockedWhenFilesChangedOrBackupMissing) {
  struct Case {
    std::string label;
    // Breaks one of the two things a rollback relies on: the target still being what the restore
    // wrote, or the backup still holding the old bytes.
    std::function<void(const fs::path&)> spoil;
    std::string want;
  };
  std::vector<Case> cases = {
      {"user edit", [](const fs::path& v) { writeFile(v / "a.tavi", "edited after the crash"); },
       "target \"a.tavi\" changed outside the pending restore"},
      {"backup deleted", [](const fs::path& v) { fs::remove(v / ".tavik/sync-backup/77/a.tavi"); },
       "backup for \"a.tavi\" is missing or damaged"},
  };
  for (const auto& c : cases) {
    fs::path v = work / "blocked";
    // Both cases use the same folder, and the first leaves its 77-abandoned backup there.
    fs::remove_all(v);
    pendingRestore(v, false);
    c.spoil(v);
    const Files before = readTree(v);
    // Kept apart from `before`, because abandoning changes the hidden files but may not change the
    // visible ones.
    const Files visibleBefore = filesOf(readTree(v, true));

    app::App a;
    auto opened = a.OpenVault(v.string());
    ASSERT_FALSE(opened) << c.label;
    EXPECT_TRUE(isBlockedRestore(opened.error()));
    EXPECT_NE(opened.error().message().find(c.want), std::string::npos) << opened.error().message();
    EXPECT_NE(opened.error().message().find(".tavik/sync-backup/77/"), std::string::npos);
    EXPECT_EQ(readTree(v), before) << c.label;
    // No vault is open after the refusal, and AbandonSyncRestore takes no path, so the app has to
    // remember which vault was blocked.
    EXPECT_EQ(a.blockedRestore(), v.string());

    // Abandoning acts on the blocked vault; its backup is kept as <stamp>-abandoned.
    auto abandoned = a.AbandonSyncRestore();
    ASSERT_TRUE(abandoned) << abandoned.error().message();
    EXPECT_EQ(a.blockedRestore(), "");
    EXPECT_FALSE(fs::exists(v / ".tavik/sync-restore.json"));
    EXPECT_TRUE(fs::exists(v / ".tavik/sync-backup/77-abandoned"));
    EXPECT_EQ(filesOf(readTree(v, true)), visibleBefore) << "the visible files are left as they are";
    // With the journal gone nothing blocks the opening, and the second call to abandon finds
    // nothing left to act on.
    ASSERT_TRUE(a.OpenVault(v.string()));
    auto again = a.AbandonSyncRestore();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "there is no pending sync restore to abandon");
  }
}

TEST_F(RecoveryTest, AbandonWithUnreadableStampKeepsEveryBackup) {
  fs::path v = makeVault("unreadable");
  writeFile(v / ".tavik/sync-restore.json", "not json");
  writeFile(v / ".tavik/sync-backup/77/a.tavi", "old");
  auto root = vault::Root::open(v.string());
  // Without a readable stamp nothing tells which folder belongs to the broken restore. So the
  // journal goes, and both 77 and 100 keep their names, where a known stamp would have turned 77
  // into 77-abandoned.
  ASSERT_TRUE(AbandonRestore(root->get()));
  EXPECT_FALSE(fs::exists(v / ".tavik/sync-restore.json"));
  EXPECT_EQ(readFile(v / ".tavik/sync-backup/77/a.tavi"), "old");
  EXPECT_EQ(readFile(v / ".tavik/sync-backup/100/earlier.tavi"), "earlier restore");
}

}  // namespace
}  // namespace tavik::cloud
