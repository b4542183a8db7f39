/*
 * Checks the snapshot history of maps: how paths and snapshot names are formed, when a snapshot is
 * taken or dropped, and how history follows a map or folder that is renamed, removed or trashed.
 * The table tests call the naming helpers alone. The fixture tests set a clock, take snapshots in
 * a temporary vault, then compare what the listing and reading calls return with the files on
 * disk. Much of it turns on one layout rule: the snapshots of "Plan.tavi" are files in the same
 * history folder whose subfolders belong to the maps inside the folder "Plan".
 */
#include "fileio/history.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace tavik::fileio {
namespace {

namespace fs = std::filesystem;

// Snapshot names start with the clock's milliseconds, so a snapshot taken at kT is
// "1700000000000.tavi" and the expected names below are kT plus an offset.
constexpr int64_t kT = 1'700'000'000'000;  // a fixed "now" in milliseconds
constexpr int64_t kMinute = 60'000;

// What a call gave: the value, or "!" followed by the error message.
std::string outcome(const Result<std::string>& r) { return r ? *r : "!" + r.error().message(); }

// Each row runs through both functions, and an expectation starting with "!" is an error message.
// The mirror path accepts folders as well as maps, so "notes" succeeds there and fails for the
// snapshot folder. Backslashes become slashes, "." and ".." are resolved first ("./x/../notes/"
// gives "notes"), and the extension matches in any letter case while the mirror keeps its
// spelling.
TEST(HistoryPaths, MapFoldersAndMirrors) {
  struct Case {
    const char* in;
    std::string dir;
    std::string mirror;
  } cases[] = {
      {"notes/Plan.tavi", ".tavik/history/notes/Plan", ".tavik/history/notes/Plan.tavi"},
      {"a\\b.TAVI", ".tavik/history/a/b", ".tavik/history/a/b.TAVI"},
      {"a.b.tavi", ".tavik/history/a.b", ".tavik/history/a.b.tavi"},
      {"notes", "!trash accepts only .tavi files", ".tavik/history/notes"},
      {"./x/../notes/", "!trash accepts only .tavi files", ".tavik/history/notes"},
      {"a/.x/b.tavi", "!map path cannot contain hidden directories",
       "!directory path cannot contain hidden directories"},
      {".tavik", "!map path cannot contain hidden directories", "!directory path cannot contain hidden directories"},
      {"", "!invalid file path", "!invalid file path"},
      {".", "!invalid file path", "!invalid file path"},
      {"../a.tavi", "!invalid file path", "!invalid file path"},
      {"x/ab:c.tavi", "!Windows alternate data streams are not allowed",
       "!Windows alternate data streams are not allowed"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(historyDirFor(c.in)), c.dir) << c.in;
    EXPECT_EQ(outcome(historyMirrorFor(c.in)), c.mirror) << c.in;
  }
}

// An ID is accepted only as digits, an optional "-" with a counter, and a lower-case ".tavi". A
// missing counter reads as 0, and both numbers must fit in a signed 64-bit integer, which is why
// ...807 passes and ...808 does not.
TEST(HistoryNames, SplitAndOrder) {
  struct Case {
    const char* id;
    bool ok;
    int64_t time;
    int64_t counter;
  } cases[] = {
      {"1700000000000.tavi", true, 1700000000000, 0},
      {"1700000000000-3.tavi", true, 1700000000000, 3},
      {"0.tavi", true, 0, 0},
      {"9223372036854775807.tavi", true, INT64_MAX, 0},
      // More digits than a 64-bit time holds: not a snapshot of ours.
      {"9223372036854775808.tavi", false, 0, 0},
      {"99999999999999999999999.tavi", false, 0, 0},
      {"1-99999999999999999999.tavi", false, 0, 0},
      {"1.TAVI", false, 0, 0},
      {"-1.tavi", false, 0, 0},
      {"1-.tavi", false, 0, 0},
      {"1-2-3.tavi", false, 0, 0},
      {"1.tavi.bak", false, 0, 0},
      {"../1.tavi", false, 0, 0},
      {"\xd9\xa3.tavi", false, 0, 0},  // a non-ASCII digit
  };
  for (const auto& c : cases) {
    int64_t t = -1, n = -1;
    EXPECT_EQ(splitHistoryID(c.id, &t, &n), c.ok) << c.id;
    // The outputs are compared only for accepted IDs; what a refused ID leaves in t and n is not
    // part of the contract tested here.
    if (c.ok) {
      EXPECT_EQ(t, c.time) << c.id;
      EXPECT_EQ(n, c.counter) << c.id;
    }
  }
  // Counter 0 is left out of the name, the counterpart of splitHistoryID reading a missing counter
  // as 0.
  EXPECT_EQ(historyName(5, 0), "5.tavi");
  EXPECT_EQ(historyName(5, 12), "5-12.tavi");

  // The first three entries share time 5 and size 0, so only the counter inside the ID can order
  // them.
  HistoryEntry plain{"5.tavi", 5, 0}, one{"5-1.tavi", 5, 0}, two{"5-2.tavi", 5, 0}, later{"6.tavi", 6, 0};
  EXPECT_TRUE(historyNewer(one, plain));
  EXPECT_TRUE(historyNewer(two, one));
  EXPECT_TRUE(historyNewer(later, two));
  EXPECT_FALSE(historyNewer(plain, one));
  // An entry is not newer than itself; a sort comparator must be strict like this.
  EXPECT_FALSE(historyNewer(plain, plain));
}

// The exact text is compared, so both the key names and their order (id, time, size) are fixed.
TEST(HistoryEntryJSON, FieldOrder) {
  json::Ordered j = HistoryEntry{"12-1.tavi", 12, 345};
  EXPECT_EQ(json::dump(j), R"({"id":"12-1.tavi","time":12,"size":345})");
}

// A vault in a temporary folder with a clock the test moves by hand.
class HistoryTest : public ::testing::Test {
 protected:
  // Declared before root_, so it is destroyed after it: the open vault root is released while the
  // temporary folder object still exists.
  testsupport::TempDir tmp_{"tavik-history"};

  void SetUp() override {
    dir_ = tmp_.str();
    auto r = vault::Root::open(dir_);
    ASSERT_TRUE(r) << r.error().message();
    root_ = std::move(*r);
  }
  // Plain concatenation, so rel must be relative to the vault and use forward slashes.
  std::string abs(const std::string& rel) const { return dir_ + "/" + rel; }
  // Writes straight to disk, bypassing the vault root, to plant files the history code did not
  // create. The stream is a temporary, so the file is flushed and closed by the end of the
  // statement.
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(abs(rel)).parent_path());
    std::ofstream(abs(rel), std::ios::binary) << data;
  }
  // A missing file reads as "", so comparing with non-empty text also proves that the file exists.
  std::string read(const std::string& rel) {
    std::ifstream in(abs(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Entry names of a folder, sorted; folders end with "/". Empty when it is missing.
  std::vector<std::string> names(const std::string& rel) {
    std::vector<std::string> out;
    if (!fs::is_directory(abs(rel))) return out;
    for (const auto& e : fs::directory_iterator(abs(rel))) {
      out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    }
    // Directory iteration has no defined order, so sorting is what makes the comparisons stable.
    // Snapshots therefore appear oldest first here but newest first in listed().
    std::sort(out.begin(), out.end());
    return out;
  }
  // Keeps the order ListHistoryRoot returned, so the tests can check newest-first. A failed
  // listing marks the test as failed and yields an empty list.
  std::vector<std::string> listed(const std::string& map) {
    auto r = ListHistoryRoot(root_.get(), map);
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> ids;
    if (r) {
      for (const auto& e : *r) ids.push_back(e.ID);
    }
    return ids;
  }
  // A snapshot skipped by throttling also counts as success, so callers must look at the listing
  // to learn whether one was taken. The assertion leaves only this helper, not the calling test.
  void snap(const std::string& map, const std::string& content, bool throttle) {
    auto r = snapshotHistory(root_.get(), map, content, throttle);
    ASSERT_TRUE(r) << r.error().message();
  }

  int64_t now_ = kT;
  // The lambda reads now_ on each call, so assigning now_ takes effect at the next snapshot
  // without installing a new clock.
  testing::ScopedHistoryClock clock_{[this] { return now_; }};
  std::string dir_;
  vault::RootPtr root_;
};

TEST_F(HistoryTest, ThrottlingWindow) {
  // Saves one minute apart keep one snapshot; four minutes after the first, another.
  for (int64_t at : {0, 1, 2}) {
    now_ = kT + at * kMinute;
    snap("n/m.tavi", "v" + std::to_string(at), true);
  }
  EXPECT_EQ(listed("n/m.tavi"), std::vector<std::string>{"1700000000000.tavi"});
  EXPECT_EQ(read(".tavik/history/n/m/1700000000000.tavi"), "v0");

  // The last attempt was at minute 2 and was skipped. Minute 4 is only two minutes after it but
  // four after the stored snapshot, so this passes only if the window counts from the newest
  // stored snapshot.
  now_ = kT + 4 * kMinute;
  snap("n/m.tavi", "v4", true);
  // The window ends at exactly three minutes after the newest.
  now_ = kT + 7 * kMinute - 1;
  snap("n/m.tavi", "skipped", true);
  now_ = kT + 7 * kMinute;
  snap("n/m.tavi", "v7", true);
  EXPECT_EQ(listed("n/m.tavi"), (std::vector<std::string>{"1700000420000.tavi", "1700000240000.tavi",
                                                           "1700000000000.tavi"}));

  // Unthrottled snapshots are always taken.
  now_ += 1;
  snap("n/m.tavi", "forced", false);
  EXPECT_EQ(listed("n/m.tavi").size(), 4u);
}

// With the newest snapshot one second in the future, the elapsed time is -1000 ms. A bare "less
// than three minutes" test would skip every save until the clock caught up; instead "b" is stored,
// and it sorts below "a" because order follows the time in the name.
TEST_F(HistoryTest, ClockThatWentBackwardsDoesNotThrottle) {
  now_ = kT;
  snap("m.tavi", "a", true);
  now_ = kT - 1000;
  snap("m.tavi", "b", true);
  EXPECT_EQ(listed("m.tavi"), (std::vector<std::string>{"1700000000000.tavi", "1699999999000.tavi"}));
}

// The clock stands still, so the three names differ only by counter: none, -1, -2. Reading "-1"
// back shows that a later snapshot did not overwrite an earlier one.
TEST_F(HistoryTest, SameMillisecondCountersAndTheirOrder) {
  snap("m.tavi", "first", false);
  snap("m.tavi", "second", false);
  snap("m.tavi", "third", false);
  EXPECT_EQ(listed("m.tavi"),
            (std::vector<std::string>{"1700000000000-2.tavi", "1700000000000-1.tavi", "1700000000000.tavi"}));
  auto second = ReadHistoryRoot(root_.get(), "m.tavi", "1700000000000-1.tavi");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "second");

  auto entries = ListHistoryRoot(root_.get(), "m.tavi");
  ASSERT_TRUE(entries);
  EXPECT_EQ((*entries)[0].Time, kT);
  // Size is the content length in bytes: "third" has 5.
  EXPECT_EQ((*entries)[0].Size, 5);
}

// The plain name and counters 1 to 30 are all occupied, 31 files in total. The snapshot must then
// fail rather than overwrite one of them.
TEST_F(HistoryTest, AllNamesOfOneMillisecondTaken) {
  write(".tavik/history/m/1700000000000.tavi", "x");
  for (int i = 1; i <= 30; ++i) write(".tavik/history/m/1700000000000-" + std::to_string(i) + ".tavi", "x");
  auto r = snapshotHistory(root_.get(), "m.tavi", "new", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed to allocate a history snapshot name");
  EXPECT_EQ(names(".tavik/history/m").size(), 31u);  // no temporary file left behind
}

TEST_F(HistoryTest, PrunesToThirtyAndIgnoresForeignEntries) {
  // Things in a history folder that are not snapshots of ours stay untouched.
  write(".tavik/history/m/notes.txt", "keep");
  write(".tavik/history/m/99999999999999999999.tavi", "too many digits");
  // A folder with a valid snapshot name. If it counted, its time of 5 would make it the oldest
  // entry and the first to be pruned.
  fs::create_directories(abs(".tavik/history/m/5.tavi"));
  for (int i = 0; i < 30; ++i) {
    now_ = kT + i;
    snap("m.tavi", "v" + std::to_string(i), false);
  }
  EXPECT_EQ(listed("m.tavi").size(), 30u);
  // The 31st snapshot pushes the count over the limit of 30, so the one at kT is removed and kT +
  // 1 becomes the oldest.
  now_ = kT + 30;
  snap("m.tavi", "v30", false);
  auto ids = listed("m.tavi");
  ASSERT_EQ(ids.size(), 30u);
  EXPECT_EQ(ids.front(), "1700000000030.tavi");
  EXPECT_EQ(ids.back(), "1700000000001.tavi");  // the oldest went
  EXPECT_FALSE(fs::exists(abs(".tavik/history/m/1700000000000.tavi")));
  EXPECT_EQ(read(".tavik/history/m/notes.txt"), "keep");
  EXPECT_TRUE(fs::exists(abs(".tavik/history/m/99999999999999999999.tavi")));
  EXPECT_TRUE(fs::is_directory(abs(".tavik/history/m/5.tavi")));
}

TEST_F(HistoryTest, ReadAndListFailures) {
  snap("m.tavi", "x", false);
  // IDs are checked for shape before use as a file name, so none of these can lead out of the
  // map's history folder.
  for (const char* id : {"../m.tavi", "x", "1.tavi/..", "a/1.tavi", ""}) {
    auto r = ReadHistoryRoot(root_.get(), "m.tavi", id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message(), "history snapshot ID is invalid") << id;
  }
  // A well-formed ID without a file gives a not-found error, distinct from the invalid-ID error
  // above.
  auto missing = ReadHistoryRoot(root_.get(), "m.tavi", "1.tavi");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error())) << missing.error().message();

  // A map that never had a snapshot lists as empty, not as an error.
  EXPECT_TRUE(listed("never.tavi").empty());

  auto bad = ListHistoryRoot(root_.get(), "notes.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "trash accepts only .tavi files");

  // Each call that changes history reports a null root as an error result instead of dereferencing
  // it.
  for (auto r : {snapshotHistory(nullptr, "m.tavi", "x", false), RemoveHistoryRoot(nullptr, "m.tavi"),
                 RenameHistoryRoot(nullptr, "m.tavi", "n.tavi"), RenameHistoryTreeRoot(nullptr, "a", "b"),
                 RemoveHistoryTreeRoot(nullptr, "a")}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "root is not open");
  }
}

TEST_F(HistoryTest, RenameMapMovesAndReplaces) {
  snap("a/b.tavi", "old b", false);
  // If the target were merged instead of replaced, this file would show up as an older snapshot of
  // the moved map.
  write(".tavik/history/c/d/1.tavi", "stale history of an earlier c/d");
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "a/b.tavi", "c/d.tavi"));
  EXPECT_EQ(names(".tavik/history/c/d"), std::vector<std::string>{"1700000000000.tavi"});
  EXPECT_EQ(read(".tavik/history/c/d/1700000000000.tavi"), "old b");
  EXPECT_FALSE(fs::exists(abs(".tavik/history/a/b")));

  // Into a folder that does not exist yet; and the same path, and a map without history.
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "c/d.tavi", "x/y/z.tavi"));
  EXPECT_EQ(listed("x/y/z.tavi"), std::vector<std::string>{"1700000000000.tavi"});
  // Both spellings normalize to the same path. Clearing the target before moving would delete the
  // only copy, so this case has to leave the history as it is.
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "x/y/z.tavi", "x\\y\\z.tavi"));
  EXPECT_EQ(listed("x/y/z.tavi").size(), 1u);
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "none.tavi", "other.tavi"));
  EXPECT_FALSE(fs::exists(abs(".tavik/history/other")));
}

// Snapshots of "a.tavi" and the history folders of "a/one.tavi" and "a/sub/two.tavi" all sit in
// .tavik/history/a. Renaming folder "a" takes the subfolders and leaves the loose files, which
// belong to the map.
TEST_F(HistoryTest, FolderRenameMovesSubfoldersOnly) {
  snap("a/one.tavi", "1", false);
  snap("a/sub/two.tavi", "2", false);
  snap("a.tavi", "the map named like the folder", false);
  write(".tavik/history/z/one/9.tavi", "stale");
  ASSERT_TRUE(RenameHistoryTreeRoot(root_.get(), "a", "z"));
  EXPECT_EQ(listed("z/one.tavi"), std::vector<std::string>{"1700000000000.tavi"});
  EXPECT_EQ(listed("z/sub/two.tavi"), std::vector<std::string>{"1700000000000.tavi"});
  EXPECT_EQ(names(".tavik/history/a"), std::vector<std::string>{"1700000000000.tavi"});
  EXPECT_EQ(listed("a.tavi"), std::vector<std::string>{"1700000000000.tavi"});

  ASSERT_TRUE(RemoveHistoryTreeRoot(root_.get(), "z"));
  EXPECT_FALSE(fs::exists(abs(".tavik/history/z")));
  // No subfolders are left in "a" by now, so this removes nothing and must still keep the shared
  // folder for a.tavi.
  ASSERT_TRUE(RemoveHistoryTreeRoot(root_.get(), "a"));
  EXPECT_EQ(listed("a.tavi").size(), 1u);  // the map's snapshots are not the folder's
  ASSERT_TRUE(RemoveHistoryTreeRoot(root_.get(), "never"));
}

// A map Plan.tavi next to a folder Plan: one history path, two owners.
class SharedHistoryTest : public HistoryTest {
 protected:
  // The base setup must run first because snap() needs the open root. The clock moves by 1 ms
  // after "plan 1", so "plan 2" and both folder maps carry the name 1700000000001.tavi.
  void SetUp() override {
    HistoryTest::SetUp();
    snap("Plan.tavi", "plan 1", false);
    now_ += 1;
    snap("Plan.tavi", "plan 2", false);
    snap("Plan/x.tavi", "x", false);
    snap("Plan/deep/y.tavi", "y", false);
  }
  // The histories of the maps inside the folder, untouched.
  void expectFolderHistories() {
    EXPECT_EQ(read(".tavik/history/Plan/x/1700000000001.tavi"), "x");
    EXPECT_EQ(read(".tavik/history/Plan/deep/y/1700000000001.tavi"), "y");
  }
};

TEST_F(SharedHistoryTest, RemoveTakesOnlyTheMapsSnapshots) {
  ASSERT_TRUE(RemoveHistoryRoot(root_.get(), "Plan.tavi"));
  // The shared folder itself survives because it still holds other maps' histories.
  EXPECT_EQ(names(".tavik/history/Plan"), (std::vector<std::string>{"deep/", "x/"}));
  expectFolderHistories();

  // Once the folder's histories are gone too, the path goes.
  ASSERT_TRUE(RemoveHistoryTreeRoot(root_.get(), "Plan"));
  EXPECT_FALSE(fs::exists(abs(".tavik/history/Plan")));
}

TEST_F(SharedHistoryTest, RenameTakesOnlyTheMapsSnapshots) {
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "Plan.tavi", "Done.tavi"));
  EXPECT_EQ(listed("Done.tavi"), (std::vector<std::string>{"1700000000001.tavi", "1700000000000.tavi"}));
  EXPECT_TRUE(listed("Plan.tavi").empty());
  expectFolderHistories();

  // Onto a map path whose same-named folder has histories of its own: they stay too.
  snap("Done/z.tavi", "z", false);
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "Done.tavi", "Plan.tavi"));
  EXPECT_EQ(listed("Plan.tavi").size(), 2u);
  EXPECT_EQ(names(".tavik/history/Done"), std::vector<std::string>{"z/"});
  expectFolderHistories();
}

TEST_F(SharedHistoryTest, RenameIntoAndOutOfTheSameNamedFolder) {
  // The target .tavik/history/Plan/Plan lies inside the source folder, and a folder cannot be
  // moved into itself, so the snapshots have to be moved separately from the folder holding them.
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "Plan.tavi", "Plan/Plan.tavi"));
  EXPECT_EQ(listed("Plan/Plan.tavi"), (std::vector<std::string>{"1700000000001.tavi", "1700000000000.tavi"}));
  EXPECT_TRUE(listed("Plan.tavi").empty());
  expectFolderHistories();

  // In this direction the target folder contains the source. Replacing the target wholesale would
  // delete the snapshots being moved along with x and deep.
  ASSERT_TRUE(RenameHistoryRoot(root_.get(), "Plan/Plan.tavi", "Plan.tavi"));
  EXPECT_EQ(listed("Plan.tavi").size(), 2u);
  EXPECT_FALSE(fs::exists(abs(".tavik/history/Plan/Plan")));
  expectFolderHistories();
}

TEST_F(SharedHistoryTest, TrashRoundTrip) {
  // Creates the trash record's folder, which exists before history is moved into it.
  write(".tavik/trash/r1/keep", "");
  ASSERT_TRUE(moveHistoryIntoTrash(root_.get(), "Plan.tavi", ".tavik/trash/r1"));
  EXPECT_EQ(names(".tavik/trash/r1/history"), (std::vector<std::string>{"1700000000000.tavi", "1700000000001.tavi"}));
  EXPECT_EQ(names(".tavik/history/Plan"), (std::vector<std::string>{"deep/", "x/"}));
  expectFolderHistories();

  // A stale snapshot at the place it comes back to is replaced.
  write(".tavik/history/Plan/5.tavi", "stale");
  // The folder still holds deep and x, so the restore replaces only snapshot files. "5.tavi"
  // disappears from the listing, and the record's history folder is gone afterwards.
  ASSERT_TRUE(restoreHistoryFromTrash(root_.get(), ".tavik/trash/r1", "Plan.tavi"));
  EXPECT_EQ(listed("Plan.tavi"), (std::vector<std::string>{"1700000000001.tavi", "1700000000000.tavi"}));
  EXPECT_EQ(read(".tavik/history/Plan/1700000000001.tavi"), "plan 2");
  EXPECT_FALSE(fs::exists(abs(".tavik/trash/r1/history")));
  expectFolderHistories();
}

TEST_F(HistoryTest, TrashRoundTripWithoutSharing) {
  snap("a/m.tavi", "m", false);
  write(".tavik/trash/r1/keep", "");
  ASSERT_TRUE(moveHistoryIntoTrash(root_.get(), "a/m.tavi", ".tavik/trash/r1"));
  // With no folder maps sharing the path, the emptied history folder goes too.
  EXPECT_FALSE(fs::exists(abs(".tavik/history/a/m")));
  // Restored under another name; a map without history in the record is a no-op.
  ASSERT_TRUE(restoreHistoryFromTrash(root_.get(), ".tavik/trash/r1", "b/m (restored 1).tavi"));
  EXPECT_EQ(listed("b/m (restored 1).tavi"), std::vector<std::string>{"1700000000000.tavi"});
  // The first restore already emptied the record, so this one finds no history and still succeeds.
  ASSERT_TRUE(restoreHistoryFromTrash(root_.get(), ".tavik/trash/r1", "c.tavi"));
  // Trashing a map without history also succeeds and must not leave an empty history folder in the
  // record.
  ASSERT_TRUE(moveHistoryIntoTrash(root_.get(), "none.tavi", ".tavik/trash/r1"));
  EXPECT_FALSE(fs::exists(abs(".tavik/trash/r1/history")));
}

}  // namespace
}  // namespace tavik::fileio
