/*
 * Tests a vault's trash: moving a map into a record folder under .tavik/trash, then listing,
 * restoring, pruning by age and emptying. It also covers legacy records, which are single files
 * whose names carry the deletion time. The fixture opens a temporary directory as the root, plants
 * files and records by hand, and compares what the calls return with what lies on disk. A log sink
 * collects messages so that skipped records and cleanup results can be checked. Time zone, random
 * source and log sink belong to the process, so tests that change them must put them back.
 */
#include "fileio/trash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/random.hpp"
#include "fileio/history.hpp"
#include "support/temp_dir.hpp"

namespace tavik::fileio {
namespace {

namespace fs = std::filesystem;

// Sets the process time zone for a test and puts the previous one back.
class ScopedTZ {
 public:
  // The old value is copied because setenv can invalidate the pointer from getenv. An unset
  // variable is remembered as an empty optional, since unset and set to an empty string are
  // different settings.
  explicit ScopedTZ(const char* tz) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // The closing tzset makes the C library read the variable again; localtime_r need not do so by
  // itself. Nested objects unwind in reverse order, each putting back the value it found.
  ~ScopedTZ() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// The prefix is 13 characters of milliseconds or 19 of nanoseconds, followed by an underscore or a
// hyphen. For example, 1700000000123 is 1700000000 seconds and 123 ms, shown as .123 in local
// time. A sign counts towards the length: +700000000000 has 13 characters and is accepted.
// Prefixes of 12 or 14 digits are refused, and so is 9999999999999999999, which exceeds the signed
// 64-bit maximum of 9223372036854775807.
TEST(LegacyTrashNames, Table) {
  ScopedTZ tz("CST-8");  // UTC+8, no daylight saving
  struct Case {
    const char* name;
    const char* original;  // nullptr: not a legacy record
    const char* deletedAt;
  } cases[] = {
      {"1700000000000_notes.tavi", "notes.tavi", "2023-11-15T06:13:20+08:00"},
      {"1700000000123-Plan.TAVI", "Plan.TAVI", "2023-11-15T06:13:20.123+08:00"},
      {"1700000000123456789-a-b_c.tavi", "a-b_c.tavi", "2023-11-15T06:13:20.123456789+08:00"},
      {"+700000000000_x.tavi", "x.tavi", "1992-03-08T04:26:40+08:00"},
      // Separator elsewhere, nothing after it, a name that is not one plain map.
      {"170000000000_notes.tavi", nullptr, nullptr},
      {"17000000000000_notes.tavi", nullptr, nullptr},
      {"1700000000000_", nullptr, nullptr},
      {"1700000000000_.tavi", nullptr, nullptr},
      {"1700000000000_notes.txt", nullptr, nullptr},
      {"1700000000000_a\\b.tavi", nullptr, nullptr},
      {"1700000000000_NUL.tavi", nullptr, nullptr},
      {"170000000000x_notes.tavi", nullptr, nullptr},
      {"9999999999999999999_n.tavi", nullptr, nullptr},  // beyond 64 bits
      {"notes.tavi", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto e = legacyTrashEntry(c.name);
    if (!c.original) {
      EXPECT_FALSE(e) << c.name;
      continue;
    }
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->ID, c.name);
    EXPECT_EQ(e->OriginalPath, c.original) << c.name;
    EXPECT_EQ(e->DeletedAt, c.deletedAt) << c.name;
    EXPECT_TRUE(e->Legacy);
  }
  // The zone is looked up at each call, and a zero offset is written as Z instead of +00:00. This
  // object is destroyed before tz, so the zones unwind correctly.
  ScopedTZ utc("UTC0");
  EXPECT_EQ(legacyTrashEntry("1700000000000_n.tavi")->DeletedAt, "2023-11-14T22:13:20Z");
}

TEST(TrashEntryJSON, FieldOrder) {
  // The dumped text is compared because a comparison of parsed objects could miss a change in key
  // order.
  json::Ordered j = TrashEntry{"1-A", "a/b.tavi", "2026-01-02T03:04:05.1Z", false};
  EXPECT_EQ(json::dump(j), R"({"id":"1-A","originalPath":"a/b.tavi","deletedAt":"2026-01-02T03:04:05.1Z","legacy":false})");
}

class TrashTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-trash"};

  // The sink may be called from another thread, so it appends under the mutex. It captures this
  // fixture and must not outlive it.
  void SetUp() override {
    dir_ = tmp_.str();
    auto r = vault::Root::open(dir_);
    ASSERT_TRUE(r) << r.error().message();
    root_ = std::move(*r);
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_.push_back(line);
    });
  }
  // Dropping the sink here keeps later log lines from reaching members that are about to be
  // destroyed.
  void TearDown() override {
    setLogSink({});
  }

  std::string abs(const std::string& rel) const { return dir_ + "/" + rel; }
  // Missing parent folders are created and an existing file is replaced, so a test can plant any
  // path or reuse one.
  void write(const std::string& rel, const std::string& data) {
    fs::create_directories(fs::path(abs(rel)).parent_path());
    std::ofstream(abs(rel), std::ios::binary) << data;
  }
  // A missing file reads as an empty string, so a match with non-empty text also proves that the
  // file exists.
  std::string read(const std::string& rel) {
    std::ifstream in(abs(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Sorted because directory iteration has no fixed order. A missing folder gives an empty list,
  // so an emptiness check on the trash passes both when the folder was never made and when it
  // holds nothing.
  std::vector<std::string> names(const std::string& rel) {
    std::vector<std::string> out;
    if (!fs::is_directory(abs(rel))) return out;
    for (const auto& e : fs::directory_iterator(abs(rel))) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A record folder written by hand.
  void record(const std::string& id, const std::string& meta, bool withMap = true) {
    // The metadata is written exactly as given, which lets tests plant damaged text. Without the
    // map the folder becomes an orphan record.
    write(".tavik/trash/" + id + "/meta.json", meta);
    if (withMap) write(".tavik/trash/" + id + "/map.tavi", "{\"root\":{\"data\":{}}}");
  }
  // The values are pasted in without JSON escaping, so they must not contain quotes or
  // backslashes.
  static std::string meta(const std::string& original, const std::string& deletedAt) {
    return R"({"version":1,"originalPath":")" + original + R"(","deletedAt":")" + deletedAt + R"("})";
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failed listing is
  // reported by EXPECT and gives an empty list instead of dereferencing an error.
  std::vector<std::string> listedIDs() {
    auto r = ListTrashRoot(root_.get());
    EXPECT_TRUE(r) << r.error().message();
    std::vector<std::string> ids;
    if (r) {
      for (const auto& e : *r) ids.push_back(e.ID);
    }
    return ids;
  }
  // Hands out a copy made under the lock, so callers can walk it while more lines arrive.
  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return log_;
  }
  // Call this after the folder's contents are in place, because creating an entry in a folder
  // updates its modification time. A symbolic link would be changed itself, not its target.
  void setMtime(const std::string& rel, time_t t) {
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, abs(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  std::string dir_;
  vault::RootPtr root_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(TrashTest, MoveCreatesARecordWithMetadataAndHistory) {
  write("a/b.tavi", "map content");
  // Gives the map one snapshot, so the move has history to carry along.
  ASSERT_TRUE(snapshotHistory(root_.get(), "a/b.tavi", "older", false));
  auto e = MoveToTrashRoot(root_.get(), "a\\b.tavi");
  ASSERT_TRUE(e) << e.error().message();

  // The ID is the deletion time in nanoseconds, which has had 19 digits since September 2001, then
  // a hyphen and 26 base-32 characters.
  EXPECT_TRUE(RE2::FullMatch(e->ID, R"(\d{19}-[A-Z2-7]{26})")) << e->ID;
  EXPECT_EQ(e->OriginalPath, "a/b.tavi");
  EXPECT_FALSE(e->Legacy);
  auto at = timefmt::parseRFC3339(e->DeletedAt);
  ASSERT_TRUE(at) << e->DeletedAt;
  EXPECT_TRUE(e->DeletedAt.ends_with("Z"));
  // The ID and the metadata must name the same instant, so the text form may not lose a single
  // nanosecond.
  EXPECT_EQ(e->ID.substr(0, 19), std::to_string(timefmt::unixNano(*at)));

  const std::string rec = ".tavik/trash/" + e->ID;
  // Exactly mode 0700: the mask also covers the set-ID and sticky bits, so access for group or
  // others, or a special bit, fails the check.
  EXPECT_EQ((fs::status(abs(rec)).permissions() & fs::perms::all), fs::perms::owner_all);
  // Compared byte for byte, which fixes the key order and the absence of whitespace.
  EXPECT_EQ(read(rec + "/meta.json"),
            R"({"version":1,"originalPath":"a/b.tavi","deletedAt":")" + e->DeletedAt + R"("})");
  EXPECT_EQ(read(rec + "/map.tavi"), "map content");
  EXPECT_EQ(names(rec + "/history").size(), 1u);
  EXPECT_FALSE(fs::exists(abs("a/b.tavi")));
  // The snapshots were moved, not copied, and the history folder they left empty is gone too.
  EXPECT_FALSE(fs::exists(abs(".tavik/history/a/b")));

  auto list = ListTrashRoot(root_.get());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].ID, e->ID);
  EXPECT_EQ((*list)[0].DeletedAt, e->DeletedAt);
}

TEST_F(TrashTest, MoveRefusals) {
  // The folder has a valid map name, so only the check of the file type can refuse it.
  fs::create_directories(abs("folder.tavi"));
  write("notes.txt", "x");
  // The link points to an existing regular file, so following it would let the move go ahead. The
  // refusal shows that the link itself is examined.
  fs::create_symlink("notes.txt", abs("link.tavi"));
  struct Case {
    const vault::Root* root;
    const char* path;
    const char* want;
  } cases[] = {
      {nullptr, "a.tavi", "root is not open"},
      {root_.get(), "folder.tavi", "path to delete is not a regular file"},
      {root_.get(), "link.tavi", "path to delete is not a regular file"},
      {root_.get(), "notes.txt", "trash accepts only .tavi files"},
      {root_.get(), ".tavik/x.tavi", "map path cannot contain hidden directories"},
      {root_.get(), "../x.tavi", "invalid file path"},
  };
  for (const auto& c : cases) {
    auto r = MoveToTrashRoot(c.root, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.want) << c.path;
  }
  auto missing = MoveToTrashRoot(root_.get(), "missing.tavi");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("file to delete does not exist: ")) << missing.error().message();
  // The added wording must not hide the kind of error, since callers can still test for a missing
  // file.
  EXPECT_TRUE(isNotFound(missing.error()));
  // None of the refusals may leave a record behind, not even an empty one.
  EXPECT_TRUE(names(".tavik/trash").empty());
}

// Any failure before the map's final rename leaves the map and its history where they
// were, and no record behind.
TEST_F(TrashTest, FailureBeforeTheFinalRenameLeavesNothingBehind) {
  for (const char* step : {"meta", "history", "rename"}) {
    SCOPED_TRACE(step);
    write("Plan.tavi", "plan");
    ASSERT_TRUE(snapshotHistory(root_.get(), "Plan.tavi", "older", false));
    // Taken again in each round, because snapshots from earlier rounds are still in the vault.
    const auto historyBefore = names(".tavik/history/Plan");
    {
      // The hook is asked at each named step and fails only the one under test. The inner block
      // ends its life before the state is checked and the next round begins.
      testing::ScopedTrashFault fault([&](std::string_view s) -> std::optional<Error> {
        if (s == step) return Error(std::string("injected ") + step);
        return std::nullopt;
      });
      auto r = MoveToTrashRoot(root_.get(), "Plan.tavi");
      ASSERT_FALSE(r);
      // The caller gets the injected error itself, not one from the clean-up that follows it.
      EXPECT_EQ(r.error().message(), std::string("injected ") + step);
    }
    EXPECT_EQ(read("Plan.tavi"), "plan");
    // Any snapshots already moved into the record must have been brought back under their old
    // names.
    EXPECT_EQ(names(".tavik/history/Plan"), historyBefore);
    EXPECT_TRUE(names(".tavik/trash").empty());
  }
}

TEST_F(TrashTest, FailingRandomSourceLeavesTheMapInPlace) {
  write("m.tavi", "m");
  random::setSourceForTesting([](uint8_t*, size_t) { return false; });
  auto r = MoveToTrashRoot(root_.get(), "m.tavi");
  // Reset before the assertions, because a failing ASSERT leaves the test at once and would leave
  // the broken source in place for later tests.
  random::setSourceForTesting({});
  ASSERT_FALSE(r);
  EXPECT_EQ(read("m.tavi"), "m");
  EXPECT_TRUE(names(".tavik/trash").empty());
}

TEST_F(TrashTest, RestoreNextToAnExistingMap) {
  write("a/b.tavi", "deleted once");
  ASSERT_TRUE(snapshotHistory(root_.get(), "a/b.tavi", "its history", false));
  auto first = MoveToTrashRoot(root_.get(), "a/b.tavi");
  ASSERT_TRUE(first);
  // Deleting the same path twice gives two records with the same original path, and the third file
  // then occupies that path while both are restored.
  write("a/b.tavi", "deleted twice");
  auto second = MoveToTrashRoot(root_.get(), "a/b.tavi");
  ASSERT_TRUE(second);
  write("a/b.tavi", "the new one");

  auto r1 = RestoreTrashRoot(root_.get(), first->ID);
  ASSERT_TRUE(r1) << r1.error().message();
  // The suffix goes before the extension, in the same folder.
  EXPECT_EQ(*r1, "a/b (restored 1).tavi");
  EXPECT_EQ(read("a/b (restored 1).tavi"), "deleted once");
  auto hist = ListHistoryRoot(root_.get(), "a/b (restored 1).tavi");
  ASSERT_TRUE(hist);
  ASSERT_EQ(hist->size(), 1u);  // the history followed to the new name

  auto r2 = RestoreTrashRoot(root_.get(), second->ID);
  ASSERT_TRUE(r2);
  // The plain name and number 1 are both taken by now, so the count moves on to 2.
  EXPECT_EQ(*r2, "a/b (restored 2).tavi");
  EXPECT_EQ(read("a/b.tavi"), "the new one");
  EXPECT_TRUE(names(".tavik/trash").empty());
}

TEST_F(TrashTest, RestoreRecreatesFoldersAndKeepsTheExtensionAsWritten) {
  write("x/y/Z.TAVI", "z");
  auto e = MoveToTrashRoot(root_.get(), "x/y/Z.TAVI");
  ASSERT_TRUE(e);
  // Both parent folders are gone, so the restore has to create them again.
  fs::remove_all(abs("x"));
  auto r = RestoreTrashRoot(root_.get(), e->ID);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "x/y/Z.TAVI");
  EXPECT_EQ(read("x/y/Z.TAVI"), "z");

  auto again = MoveToTrashRoot(root_.get(), "x/y/Z.TAVI");
  ASSERT_TRUE(again);
  write("x/y/Z.TAVI", "other");
  auto restored = RestoreTrashRoot(root_.get(), again->ID);
  ASSERT_TRUE(restored);
  // The suffix is inserted before the extension as it was written, so .TAVI is not turned into
  // lower case.
  EXPECT_EQ(*restored, "x/y/Z (restored 1).TAVI");
}

TEST_F(TrashTest, RestoreKeepsFilePermissions) {
  write("p.tavi", "p");
  // Set outright, because the mode of a newly written file depends on the process umask.
  fs::permissions(abs("p.tavi"), fs::perms(0644));
  auto e = MoveToTrashRoot(root_.get(), "p.tavi");
  ASSERT_TRUE(e);
  ASSERT_TRUE(RestoreTrashRoot(root_.get(), e->ID));
  EXPECT_EQ(fs::status(abs("p.tavi")).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(TrashTest, RestoreRefusals) {
  // The file exists, so the refusal of .hidden below comes from the rule for IDs and not from a
  // failed lookup.
  write(".tavik/trash/.hidden/map.tavi", "x");
  // An ID must be one plain path element: empty text, separators, a leading dot and colons are
  // refused.
  for (const char* id : {"", "../x", "a/b", ".hidden", ".", "C:x", "x:y"}) {
    auto r = RestoreTrashRoot(root_.get(), id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message(), "trash record ID is invalid") << id;
  }
  // This ID is well formed, so the call gets as far as the lookup and reports a missing record
  // instead of an invalid ID.
  auto unknown = RestoreTrashRoot(root_.get(), "123-ABC");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(isNotFound(unknown.error())) << unknown.error().message();

  write(".tavik/trash/notes.tavi", "not a legacy name");
  auto notLegacy = RestoreTrashRoot(root_.get(), "notes.tavi");
  ASSERT_FALSE(notLegacy);
  EXPECT_EQ(notLegacy.error().message(), "legacy trash record is invalid");

  // The name follows the legacy pattern and the target is a regular file, so the link itself is
  // what makes the record invalid.
  fs::create_symlink("notes.tavi", abs(".tavik/trash/1700000000000_l.tavi"));
  auto link = RestoreTrashRoot(root_.get(), "1700000000000_l.tavi");
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "legacy trash record is invalid");
  EXPECT_FALSE(RestoreTrashRoot(nullptr, "x"));
}

TEST_F(TrashTest, LegacyRecordsListedAndRestored) {
  ScopedTZ tz("UTC0");
  // Both prefixes mean the same instant, one in milliseconds and the other in nanoseconds, which
  // sets up the tie in the listing.
  write(".tavik/trash/1700000000000_notes.tavi", "legacy 13");
  write(".tavik/trash/1700000000000000000-other.tavi", "legacy 19");
  write(".tavik/trash/junk.txt", "ignored");
  auto list = ListTrashRoot(root_.get());
  ASSERT_TRUE(list);
  // The unrelated text file is left out. The two IDs first differ at the fourteenth character,
  // where an underscore sorts above the digit 0, so the 13-digit name is the larger.
  ASSERT_EQ(list->size(), 2u);
  // Same instant: the larger id first.
  EXPECT_EQ((*list)[0].ID, "1700000000000_notes.tavi");
  EXPECT_EQ((*list)[0].OriginalPath, "notes.tavi");
  EXPECT_TRUE((*list)[0].Legacy);
  EXPECT_EQ((*list)[1].ID, "1700000000000000000-other.tavi");
  EXPECT_EQ((*list)[1].DeletedAt, "2023-11-14T22:13:20Z");

  write("notes.tavi", "taken");
  auto r = RestoreTrashRoot(root_.get(), "1700000000000_notes.tavi");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "notes (restored 1).tavi");
  EXPECT_EQ(read("notes (restored 1).tavi"), "legacy 13");
  EXPECT_EQ(names(".tavik/trash"), (std::vector<std::string>{"1700000000000000000-other.tavi", "junk.txt"}));
  EXPECT_TRUE(logged().empty());
}

// Listed newest first by the moment itself: the text of a legacy record's local time
// would sort it wrongly against UTC records.
TEST_F(TrashTest, ListOrderIsByInstantNotText) {
  // In this zone the legacy record reads 2023-11-15T06:13:20+08:00, which as text sorts after
  // 2023-11-15T00:00:00Z although it is 1 hour 46 minutes 40 seconds earlier.
  ScopedTZ tz("CST-8");
  record("r-new", meta("new.tavi", "2023-11-15T00:00:00Z"));
  write(".tavik/trash/1700000000000_legacy.tavi", "l");  // 2023-11-14T22:13:20Z, shown as ...T06:13:20+08:00
  // Both tie records mean 12:00 UTC, so the larger ID, r-tie-b, has to come first.
  record("r-tie-a", meta("a.tavi", "2023-11-14T12:00:00Z"));
  record("r-tie-b", meta("b.tavi", "2023-11-14T13:00:00+01:00"));  // the same instant
  // Years 9999 and 1 lie outside what signed 64-bit nanoseconds since 1970 can hold, roughly 1677
  // to 2262, so ordering by such a count would misplace these two records.
  record("r-far", meta("far.tavi", "9999-12-31T23:59:59.999999999Z"));
  record("r-early", meta("early.tavi", "0001-01-01T00:00:00Z"));
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"r-far", "r-new", "1700000000000_legacy.tavi", "r-tie-b",
                                                   "r-tie-a", "r-early"}));
}

// Unknown keys, trailing whitespace and keys in another letter case are accepted; a second value,
// a wrong version or a path that breaks the map rules is not. Each refused record must give the
// same reason when it is read directly, skipped by the listing and restored.
TEST_F(TrashTest, DamagedMetadata) {
  const std::string ok = meta("m.tavi", "2024-01-01T00:00:00Z");
  struct Case {
    const char* id;
    std::string meta;
    const char* want;  // "" accepted; otherwise the reason (a prefix of it for decoder errors)
  } cases[] = {
      {"extra-key", R"({"version":1,"originalPath":"m.tavi","deletedAt":"2024-01-01T00:00:00Z","by":"me"})", ""},
      {"trailing-space", ok + " \n\t", ""},
      {"folded-keys", R"({"Version":1,"ORIGINALPATH":"m.tavi","deletedat":"2024-01-01T00:00:00+02:00"})", ""},
      {"two-objects", ok + ok, "trash metadata contains extra fields"},
      {"object-and-junk", ok + " x", "trash metadata contains extra fields"},
      {"version-2", R"({"version":2,"originalPath":"m.tavi","deletedAt":"2024-01-01T00:00:00Z"})",
       "trash metadata fields are invalid"},
      {"no-version", R"({"originalPath":"m.tavi","deletedAt":"2024-01-01T00:00:00Z"})",
       "trash metadata fields are invalid"},
      {"escaping-path", meta("../m.tavi", "2024-01-01T00:00:00Z"), "trash metadata fields are invalid"},
      {"not-a-map", meta("m.txt", "2024-01-01T00:00:00Z"), "trash metadata fields are invalid"},
      {"hidden-path", meta(".tavik/m.tavi", "2024-01-01T00:00:00Z"), "trash metadata fields are invalid"},
      {"null", "null", "trash metadata fields are invalid"},
      {"bad-time", meta("m.tavi", "yesterday"), "trash deletion time is invalid"},
      {"no-zone", meta("m.tavi", "2024-01-01T00:00:00"), "trash deletion time is invalid"},
      {"wrong-type", R"({"version":"1","originalPath":"m.tavi","deletedAt":"2024-01-01T00:00:00Z"})", "json: "},
      {"truncated", R"({"version":1,"originalPath":)", "invalid JSON"},
      {"empty", "", "invalid JSON"},
      {"too-large", ok + std::string(65537 - ok.size(), ' '), "trash metadata is invalid"},
  };
  for (const auto& c : cases) record(c.id, c.meta);
  write(".tavik/trash/largest-allowed/map.tavi", "{}");
  // The limit is 65536 bytes inclusive. This file is padded to exactly that size and listed, while
  // the too-large case has one more byte. The padding is whitespace, which is valid after the
  // object, so size alone decides.
  write(".tavik/trash/largest-allowed/meta.json", ok + std::string(65536 - ok.size(), ' '));
  // The metadata here is sound, so the folder in place of the map is the only reason to refuse the
  // record.
  write(".tavik/trash/map-is-folder/meta.json", ok);
  fs::create_directories(abs(".tavik/trash/map-is-folder/map.tavi"));
  write(".tavik/trash/meta-is-folder/map.tavi", "{}");
  fs::create_directories(abs(".tavik/trash/meta-is-folder/meta.json"));
  write(".tavik/trash/no-meta/map.tavi", "{}");

  // One listing covers all the planted records, which is why each damaged one is expected in the
  // log exactly once.
  auto ids = listedIDs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const bool listed = std::find(ids.begin(), ids.end(), c.id) != ids.end();
    auto rec = readTrashRecord(*root_, c.id);
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(listed);
      ASSERT_TRUE(rec) << rec.error().message();
      EXPECT_EQ(rec->OriginalPath, "m.tavi");
      continue;
    }
    EXPECT_FALSE(listed);
    ASSERT_FALSE(rec);
    EXPECT_TRUE(rec.error().message().starts_with(c.want)) << rec.error().message();
    // The listing said why it skipped the record, and restoring it fails the same way.
    const std::string line = "skipped invalid trash record " + std::string(c.id) + ": " + rec.error().message();
    auto log = logged();
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(line) != std::string::npos; }), 1);
    auto restored = RestoreTrashRoot(root_.get(), c.id);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), rec.error().message());
  }
  EXPECT_NE(std::find(ids.begin(), ids.end(), "largest-allowed"), ids.end());
  for (const char* id : {"map-is-folder", "meta-is-folder", "no-meta"}) {
    EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  }
  EXPECT_EQ(readTrashRecord(*root_, "map-is-folder").error().message(), "trash map is not a regular file");
  EXPECT_EQ(readTrashRecord(*root_, "meta-is-folder").error().message(), "trash metadata is invalid");
  // A missing metadata file keeps its not-found kind, unlike the folder above, which counts as
  // invalid metadata.
  EXPECT_TRUE(isNotFound(readTrashRecord(*root_, "no-meta").error()));
  EXPECT_FALSE(fs::exists(abs("m.tavi")));  // nothing was restored from a damaged record
}

// Pruning uses the deletion time from the metadata or the legacy name. An orphan has no map, so
// its age is taken from the folder's modification time instead.
TEST_F(TrashTest, OrphanRecordsAndPruningByAge) {
  ScopedTZ tz("UTC0");
  const time_t cutoff = 1'700'000'000;  // 2023-11-14T22:13:20Z
  record("old", meta("old.tavi", "2023-11-01T00:00:00Z"));
  record("new", meta("new.tavi", "2023-11-20T00:00:00Z"));
  // Its date is far before the cutoff, but the version is refused, so pruning keeps the record.
  record("old-but-damaged", R"({"version":7,"originalPath":"d.tavi","deletedAt":"2000-01-01T00:00:00Z"})");
  record("old-offset", meta("o.tavi", "2023-11-15T05:00:00+08:00"));  // 21:00Z, before the cutoff
  write(".tavik/trash/1600000000000_legacy-old.tavi", "l");
  write(".tavik/trash/1800000000000_legacy-new.tavi", "l");
  // The metadata dates of the two orphans point the opposite way from their folder times, so using
  // the wrong one would swap which of them survives.
  record("orphan-old", meta("x.tavi", "2023-11-20T00:00:00Z"), /*withMap=*/false);
  record("orphan-new", meta("y.tavi", "2000-01-01T00:00:00Z"), /*withMap=*/false);
  // Set last, since writing the metadata file touched both folders; one second on either side of
  // the cutoff is enough to separate them.
  setMtime(".tavik/trash/orphan-old", cutoff - 1);
  setMtime(".tavik/trash/orphan-new", cutoff + 1);

  // A folder without its map is not listed, and not logged either.
  auto ids = listedIDs();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "orphan-old") + std::count(ids.begin(), ids.end(), "orphan-new"), 0);

  auto r = PruneTrashRoot(root_.get(), timefmt::fromUnixNano(int64_t(cutoff) * 1'000'000'000));
  ASSERT_TRUE(r.status) << r.status.error().message();
  // The four are old, old-offset, the legacy record from 1600000000000 and orphan-old.
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(names(".tavik/trash"), (std::vector<std::string>{"1800000000000_legacy-new.tavi", "new",
                                                              "old-but-damaged", "orphan-new"}));

  // The result carries the count beside the status, so it can be read even when the call failed.
  auto none = PruneTrashRoot(nullptr, timefmt::now());
  ASSERT_FALSE(none.status);
  EXPECT_EQ(none.count, 0);
}

TEST_F(TrashTest, ExpiredTrashGoesWhenAVaultOpens) {
  record("ancient", meta("a.tavi", "2001-01-01T00:00:00Z"));
  // Ages of 29 and 31 days lie on either side of the expiry limit, with a day to spare so that the
  // running time of the test does not matter.
  record("recent", meta("b.tavi", timefmt::formatRFC3339Nano(timefmt::now() - std::chrono::hours(24 * 29))));
  record("just-expired", meta("c.tavi", timefmt::formatRFC3339Nano(timefmt::now() - std::chrono::hours(24 * 31))));
  log_.clear();
  pruneExpiredTrash(root_.get());
  EXPECT_EQ(names(".tavik/trash"), std::vector<std::string>{"recent"});
  auto log = logged();
  // Both removals are summed up in a single line instead of one line per record.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("removed 2 expired trash records"), std::string::npos) << log[0];

  // Nothing to do: nothing logged. A vault without a trash folder is fine too.
  log_.clear();
  pruneExpiredTrash(root_.get());
  fs::remove_all(abs(".tavik"));
  pruneExpiredTrash(root_.get());
  EXPECT_TRUE(logged().empty());

  // A failure is logged, never raised.
  pruneExpiredTrash(nullptr);
  log = logged();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("trash cleanup failed: root is not open"), std::string::npos) << log[0];
}

TEST_F(TrashTest, EmptyRemovesEverything) {
  write("a.tavi", "a");
  ASSERT_TRUE(snapshotHistory(root_.get(), "a.tavi", "old", false));
  ASSERT_TRUE(MoveToTrashRoot(root_.get(), "a.tavi"));
  write(".tavik/trash/1700000000000_l.tavi", "l");
  ASSERT_TRUE(EmptyTrashRoot(root_.get()));
  // The trash folder itself is removed, not just its contents, so the calls below also show that a
  // missing folder counts as an empty trash.
  EXPECT_FALSE(fs::exists(abs(".tavik/trash")));
  EXPECT_TRUE(EmptyTrashRoot(root_.get()));  // already empty
  auto list = ListTrashRoot(root_.get());
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(EmptyTrashRoot(nullptr));
}

// A map Plan.tavi next to a folder Plan: deleting and restoring the map moves only its
// own snapshots.
TEST_F(TrashTest, SameNamedMapAndFolderRoundTrip) {
  // The history of Plan.tavi lies directly in .tavik/history/Plan, while that of Plan/x.tavi lies
  // in its subfolder x. Moving the whole folder would take the other map's snapshots along.
  write("Plan.tavi", "plan");
  write("Plan/x.tavi", "x");
  ASSERT_TRUE(snapshotHistory(root_.get(), "Plan.tavi", "plan before", false));
  ASSERT_TRUE(snapshotHistory(root_.get(), "Plan/x.tavi", "x before", false));
  auto xHistory = names(".tavik/history/Plan/x");
  ASSERT_EQ(xHistory.size(), 1u);

  auto e = MoveToTrashRoot(root_.get(), "Plan.tavi");
  ASSERT_TRUE(e) << e.error().message();
  // Only the subfolder is left: the map's own snapshot has gone into the record.
  EXPECT_EQ(names(".tavik/history/Plan"), std::vector<std::string>{"x"});
  EXPECT_EQ(names(".tavik/trash/" + e->ID + "/history").size(), 1u);

  auto r = RestoreTrashRoot(root_.get(), e->ID);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "Plan.tavi");
  auto planHistory = ListHistoryRoot(root_.get(), "Plan.tavi");
  ASSERT_TRUE(planHistory);
  // The subfolder x sits beside the snapshot again and must not be listed as a history entry of
  // the map.
  ASSERT_EQ(planHistory->size(), 1u);
  // A history entry's ID is also the name of its snapshot file, which lets the test read the
  // content straight from disk.
  EXPECT_EQ(read(".tavik/history/Plan/" + (*planHistory)[0].ID), "plan before");
  EXPECT_EQ(names(".tavik/history/Plan/x"), xHistory);
  EXPECT_TRUE(names(".tavik/trash").empty());
}

}  // namespace
}  // namespace tavik::fileio
