// Spaces: the naming rules, the choice of the spaces folder, and the folder operations
// (create, list, rename, delete into .trash, the default space).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "space/space.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavik::space {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for a scope.
using testsupport::ScopedEnv;

// Counts copies of `s`, not bytes: 65 copies of a three-byte character make 195 bytes. A zero or
// negative `n` gives an empty string.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Compares the whole message for each refused name, so a change of wording in ValidateName has to
// be made here too. The fatal check comes first because error() is only read once the name is
// known to be refused.
TEST(SpaceName, Refused) {
  struct Case {
    std::string name;
    std::string error;
  };
  const std::string chars = "space name cannot contain / \\ : * ? \" < > |";
  // The two 65-copy rows pair with the 64-copy rows in the next test: 64 three-byte characters are
  // 192 bytes and still pass, so the limit counts characters, not bytes. The device rows show that
  // case is ignored and only the part before the first dot matters, while the message quotes the
  // name as it was given.
  const Case cases[] = {
      {"", "space name is empty"},
      {repeat("a", 65), "space name is longer than 64 characters"},
      {repeat("\xe7\xac\x94", 65), "space name is longer than 64 characters"},
      {"a/b", chars},
      {"a\\b", chars},
      {"a:b", chars},
      {"what?", chars},
      {"say \"hi\"", chars},
      {"a<b", chars},
      {"a|b", chars},
      {"a*", chars},
      {"a\tb", "space name cannot contain control characters"},
      {"a\x7f", "space name cannot contain control characters"},
      {".hidden", "space name cannot start with a dot"},
      {" lead", "space name cannot start or end with a space, or end with a dot"},
      {"trail ", "space name cannot start or end with a space, or end with a dot"},
      {"dot.", "space name cannot start or end with a space, or end with a dot"},
      {"CON", "\"CON\" is a reserved device name"},
      {"com1.txt", "\"com1.txt\" is a reserved device name"},
      {"Lpt9", "\"Lpt9\" is a reserved device name"},
      {"nul.tar.gz", "\"nul.tar.gz\" is a reserved device name"},
      {"aux", "\"aux\" is a reserved device name"},
  };
  for (const auto& c : cases) {
    auto st = ValidateName(c.name);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message(), c.error) << c.name;
  }
}

// Near misses of the rules above: a device word with more text before any dot ("con-notes",
// "com10") is an ordinary name, and so is one with a dot or a space inside.
TEST(SpaceName, Accepted) {
  for (std::string name : {repeat("a", 64), repeat("\xe7\xac\x94", 64), std::string("con-notes"), std::string("comx"),
                           std::string("x.y"), std::string("com10"), std::string("My notes"), std::string("Work")}) {
    auto st = ValidateName(name);
    EXPECT_TRUE(st) << name << ": " << st.error().message();
  }
}

// Each block has its own scope so that its ScopedEnv puts the variable back before the next block
// sets it.
TEST(SpaceStore, ChoosesTheSpacesFolder) {
  {
    ScopedEnv env("TAVIK_DATA_DIR", nullptr);
    auto s = Store::Open("/home/u/.config/");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->root(), "/home/u/.config/tavik/spaces");
    for (const char* bad : {"", "relative/config"}) {
      auto r = Store::Open(bad);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "invalid user config directory");
    }
  }
  {
    // Surrounding blanks are trimmed, the double slash is collapsed and the trailing one dropped.
    // The empty config folder, refused above, does no harm here because the variable decides
    // alone.
    ScopedEnv env("TAVIK_DATA_DIR", "  /data//spaces/  ");
    auto s = Store::Open("");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->root(), "/data/spaces");  // the folder itself, nothing appended
  }
  {
    ScopedEnv env("TAVIK_DATA_DIR", " \t ");  // blank counts as unset
    auto s = Store::Open("/cfg");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->root(), "/cfg/tavik/spaces");
  }
  {
    // A relative value is an error; it does not fall back to the usable "/cfg".
    ScopedEnv env("TAVIK_DATA_DIR", "data");
    auto r = Store::Open("/cfg");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "TAVIK_DATA_DIR must be an absolute path");
  }
}

class SpaceStoreTest : public ::testing::Test {
 protected:
  // Declared first, so destroyed last: the folder outlives the store and the environment override.
  testsupport::TempDir tmp_{"tavik-space"};

  // The variable must be set before Store::Open, which takes its root from it. The spaces folder
  // itself is not created here, so tests start without one.
  void SetUp() override {
    dir_ = tmp_.path();
    env_.emplace("TAVIK_DATA_DIR", (dir_ / "spaces").c_str());
    auto s = Store::Open("");
    ASSERT_TRUE(s);
    store_.emplace(*s);
  }
  void TearDown() override {
    env_.reset();
  }
  fs::path spaces() const { return dir_ / "spaces"; }
  // A failed listing is recorded as a test failure before the empty vector is returned, so it
  // cannot pass for an empty store.
  std::vector<std::string> list() {
    auto l = store_->List();
    EXPECT_TRUE(l) << l.error().message();
    return l ? *l : std::vector<std::string>{};
  }

  fs::path dir_;
  std::optional<ScopedEnv> env_;
  std::optional<Store> store_;
};

TEST_F(SpaceStoreTest, CreateAndListSorted) {
  EXPECT_TRUE(list().empty());  // no folder yet
  for (const char* n : {"beta", "Alpha", "alpha", "Gamma"}) {
    // "alpha" after "Alpha" clashes without regard to case; made by hand below instead.
    if (std::string_view(n) == "alpha") continue;
    auto p = store_->Create(n);
    ASSERT_TRUE(p) << n << ": " << p.error().message();
    EXPECT_EQ(*p, (spaces() / n).string());
  }
  struct stat st {};
  ASSERT_EQ(::stat(spaces().c_str(), &st), 0);
  // The mask drops the file type bits. The first Create also had to make the spaces folder, and
  // both levels must be open to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((spaces() / "beta").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Made directly on disk, past the name checks, so List itself has to leave out the dot folder,
  // the reserved name, the plain file and the symlink to a real space.
  fs::create_directories(spaces() / "alpha");
  fs::create_directories(spaces() / ".trash");
  fs::create_directories(spaces() / "CON");
  std::ofstream(spaces() / "file") << "x";
  fs::create_directory_symlink(spaces() / "beta", spaces() / "link");
  // Sorted without regard to case, with "Alpha" before "alpha" on the tie; plain byte order would
  // put "Gamma" second.
  EXPECT_EQ(list(), (std::vector<std::string>{"Alpha", "alpha", "beta", "Gamma"}));

  auto clash = store_->Create("GAMMA");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "space \"GAMMA\" already exists");
  auto bad = store_->Create("a/b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "space name cannot contain / \\ : * ? \" < > |");
  // An existing file of that exact name: the file system's error.
  std::ofstream(spaces() / "plain") << "x";
  auto onFile = store_->Create("plain");
  ASSERT_FALSE(onFile);
  EXPECT_TRUE(isExist(onFile.error()));
}

TEST_F(SpaceStoreTest, RenameAllowsCaseOnlyAndRefusesClashes) {
  ASSERT_TRUE(store_->Create("work"));
  std::ofstream(spaces() / "work" / "a.tavi") << "a";
  ASSERT_TRUE(store_->Create("home"));

  // Renaming to the same name succeeds and returns the unchanged path instead of clashing with
  // itself.
  auto same = store_->Rename("work", "work");
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, (spaces() / "work").string());

  auto upper = store_->Rename("work", "Work");
  ASSERT_TRUE(upper) << upper.error().message();
  EXPECT_EQ(*upper, (spaces() / "Work").string());
  EXPECT_TRUE(fs::exists(spaces() / "Work" / "a.tavi"));
  EXPECT_EQ(list(), (std::vector<std::string>{"home", "Work"}));

  auto clash = store_->Rename("home", "WORK");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "space \"WORK\" already exists");

  auto missing = store_->Rename("nothing", "other");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));

  std::ofstream(spaces() / "notdir") << "x";
  auto file = store_->Rename("notdir", "other");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "space path is not a directory");

  // "home" exists, so the refusal comes from checking the new name.
  auto invalid = store_->Rename("home", "nul");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "\"nul\" is a reserved device name");
}

// Linux lets "work" and "Work" live side by side; the case-only rename passes the name
// check (it excepts the old name) and must still never replace the other folder.
TEST_F(SpaceStoreTest, RenameNeverReplacesAFolder) {
  // Both are made by hand, since Create refuses a name that differs from an existing one only by
  // case.
  fs::create_directories(spaces() / "work");
  std::ofstream(spaces() / "work" / "a.tavi") << "a";
  fs::create_directories(spaces() / "Work");  // empty: a plain rename would replace it
  auto r = store_->Rename("work", "Work");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isExist(r.error())) << r.error().message();
  EXPECT_TRUE(fs::exists(spaces() / "work" / "a.tavi"));
  EXPECT_TRUE(fs::is_directory(spaces() / "Work"));
}

// 1767323045 is 2026-01-02 03:04:05 UTC, which gives the 20260102-030405 in the trash names below.
long long fixedClock() { return 1767323045; }  // one second for every deletion

TEST_F(SpaceStoreTest, DeleteMovesIntoTrashWithCounterInTheSameSecond) {
  // The expected stamps are in UTC; tzset makes the C library take up the new zone before any
  // stamp is formatted.
  ScopedEnv tz("TZ", "UTC");
  ::tzset();
  testing::ScopedStampClock clock(fixedClock);
  // Each deletion frees the name "a" for the next round. With the clock standing still, the first
  // trash folder has no counter and the next two get -2 and -3.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store_->Create("a"));
    std::ofstream(spaces() / "a" / "n.tavi") << i;
    ASSERT_TRUE(store_->Delete("a"));
    EXPECT_FALSE(fs::exists(spaces() / "a"));
  }
  const fs::path trash = spaces() / ".trash";
  EXPECT_TRUE(fs::exists(trash / "a-20260102-030405" / "n.tavi"));
  EXPECT_TRUE(fs::exists(trash / "a-20260102-030405-2" / "n.tavi"));
  EXPECT_TRUE(fs::exists(trash / "a-20260102-030405-3" / "n.tavi"));
  struct stat st {};
  ASSERT_EQ(::stat(trash.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto missing = store_->Delete("a");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  // The trash folder exists by now, so it is the name rule that protects it, not a failed lookup.
  auto hidden = store_->Delete(".trash");
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "space name cannot start with a dot");
  ::tzset();
}

TEST_F(SpaceStoreTest, EnsureDefault) {
  auto first = store_->EnsureDefault();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, "default");
  EXPECT_TRUE(fs::is_directory(spaces() / "default"));

  ASSERT_TRUE(store_->Delete("default"));
  ASSERT_TRUE(store_->Create("zeta"));
  ASSERT_TRUE(store_->Create("Beta"));
  // The deleted default now lies in .trash and does not count as a space. "Beta" is chosen over
  // "zeta" by list order, though it was created later, and no new default is made.
  auto existing = store_->EnsureDefault();
  ASSERT_TRUE(existing);
  EXPECT_EQ(*existing, "Beta");
  EXPECT_FALSE(fs::exists(spaces() / "default"));
}

// Only a direct child of the root counts. Nothing has been created on disk here, so the answer
// comes from the path text: "/deep/../work/" reduces to "/work", while the root itself and
// anything deeper are refused.
TEST_F(SpaceStoreTest, Contains) {
  const std::string root = spaces().string();
  EXPECT_TRUE(store_->Contains(root + "/work"));
  EXPECT_TRUE(store_->Contains(root + "/deep/../work/"));
  EXPECT_FALSE(store_->Contains(root));
  EXPECT_FALSE(store_->Contains(root + "/work/inner"));
  EXPECT_FALSE(store_->Contains(dir_.string() + "/elsewhere"));
  EXPECT_FALSE(store_->Contains(""));
}

}  // namespace
}  // namespace tavik::space
