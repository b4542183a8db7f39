/*
 * Tests creating a map file in a vault, from plain templates and from showcase templates that
 * bring asset files along. Each test opens a fresh temporary directory as the vault root, while a
 * fake showcase tree supplies the built-in templates and assets, such as the bytes PNG-A. Calls go
 * through the root handle, but results are read back from the directory itself, so the checks see
 * what reached the disk.
 */
#include "fileio/new_map.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/json.hpp"
#include "core/random.hpp"
#include "support/showcase_tree.hpp"
#include "support/temp_dir.hpp"
#include "vault/showcase.hpp"

namespace tavik::fileio {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;


class NewMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto r = vault::Root::open(dir_.str());
    ASSERT_TRUE(r) << r.error().message();
    root_ = std::move(*r);
  }

  // Members are built in this order and destroyed in reverse: the root handle goes first, then the
  // directory, and the fake tree stays in place until the end.
  vault::testing::ScopedShowcaseTree fake_{testsupport::fakeShowcaseTree()};
  TempDir dir_{"tavik-newmap"};
  vault::RootPtr root_;
};

struct FailingRandom {
  // The source is shared by the whole process, so the destructor clears the override; otherwise
  // later tests would also get no random bytes.
  FailingRandom() {
    random::setSourceForTesting([](uint8_t*, size_t) { return false; });
  }
  ~FailingRandom() { random::setSourceForTesting({}); }
};

TEST_F(NewMapTest, TemplateCreatesFoldersAndNeverOverwrites) {
  ASSERT_TRUE(CreateMapRootWithDefaults(root_.get(), "a\\b/c.tavi", "lesson", "en-US", "", "", nullptr));
  const std::string first = dir_.read("a/b/c.tavi");
  auto parsed = json::parse(first);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["root"]["data"]["text"], "<p>Lesson title</p>");

  // The second call asks for another template through the forward-slash spelling of the same path,
  // so an overwrite would show up as changed content.
  auto again = CreateMapRootWithDefaults(root_.get(), "a/b/c.tavi", "blank", "", "", "", nullptr);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isExist(again.error())) << again.error().message();
  EXPECT_EQ(dir_.read("a/b/c.tavi"), first);
}

TEST_F(NewMapTest, RefusedArguments) {
  struct Case {
    const vault::Root* root;
    const char* name;
    const char* want;
  } cases[] = {
      {nullptr, "a.tavi", "vault root is not open"},
      {root_.get(), "notes.txt", "map file must end with .tavi"},
      {root_.get(), ".hidden/a.tavi", "map path cannot contain hidden directories"},
      {root_.get(), "../a.tavi", "path escapes the vault"},
      {root_.get(), "", "path is empty"},
  };
  for (const auto& c : cases) {
    auto r = CreateMapRootWithDefaults(c.root, c.name, "blank", "", "", "", nullptr);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.want) << c.name;
  }
  // The directory started out empty, so this also catches folders created before a refusal.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(NewMapTest, FailingRandomSourceCreatesNothing) {
  FailingRandom broken;
  auto r = CreateMapRootWithDefaults(root_.get(), "new.tavi", "lesson", "", "", "", nullptr);
  ASSERT_FALSE(r);
  EXPECT_FALSE(fs::exists(dir_ / "new.tavi"));
}

TEST_F(NewMapTest, ShowcaseCreatedTwiceSecondFailsAndAssetsAreLeftAlone) {
  ASSERT_TRUE(CreateMapRootWithDefaults(root_.get(), "示例/B.tavi", "showcase-b", "en-US", "x", "y", nullptr));
  EXPECT_EQ(dir_.read("示例/B.tavi"), *vault::renderShowcase("showcase-b"));  // the other arguments are ignored
  EXPECT_EQ(dir_.read("assets/0123456789abcdef.png"), "PNG-A");
  EXPECT_EQ(dir_.read("assets/fedcba9876543210.ogg"), "OGG-B");

  // The second attempt must fail because the map exists, and an asset changed since the first
  // attempt must not be put back to its built-in bytes.
  dir_.write("assets/0123456789abcdef.png", "edited by the user");
  fs::remove(dir_ / "assets/fedcba9876543210.ogg");
  auto again = CreateMapRootWithDefaults(root_.get(), "示例/B.tavi", "showcase-b", "", "", "", nullptr);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isExist(again.error())) << again.error().message();
  EXPECT_EQ(dir_.read("assets/0123456789abcdef.png"), "edited by the user");
}

TEST_F(NewMapTest, ExistingAssetFileIsKept) {
  // One asset is already there and the other is not: the existing file is kept without stopping
  // the copy of the missing one.
  dir_.write("assets/fedcba9876543210.ogg", "mine");
  ASSERT_TRUE(ReleaseShowcaseAssets(root_.get(), "showcase-b"));
  EXPECT_EQ(dir_.read("assets/fedcba9876543210.ogg"), "mine");
  EXPECT_EQ(dir_.read("assets/0123456789abcdef.png"), "PNG-A");
}

TEST_F(NewMapTest, NothingToCopyMakesNoAssetsFolder) {
  ASSERT_TRUE(ReleaseShowcaseAssets(root_.get(), "showcase-a"));
  EXPECT_FALSE(fs::exists(dir_ / "assets"));
}

TEST_F(NewMapTest, ShowcaseFailures) {
  auto noRoot = ReleaseShowcaseAssets(nullptr, "showcase-b");
  ASSERT_FALSE(noRoot);
  EXPECT_EQ(noRoot.error().message(), "vault root is not open");

  auto unknown = ReleaseShowcaseAssets(root_.get(), "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "example template not found: nope");

  // The map is not written when its assets cannot be.
  auto missing = CreateMapRootWithDefaults(root_.get(), "C.tavi", "showcase-c", "", "", "", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "built-in asset missing for showcase-c: assets/aaaaaaaaaaaaaaaa.gif");
  EXPECT_FALSE(fs::exists(dir_ / "C.tavi"));

  // "assets" taken by a file: the copy fails instead of writing elsewhere.
  fs::remove_all(dir_ / "assets");
  // The name is free here whether or not the failed creation made the folder, since remove_all
  // accepts a missing path.
  dir_.write("assets", "not a folder");
  EXPECT_FALSE(ReleaseShowcaseAssets(root_.get(), "showcase-b"));
}

}  // namespace
}  // namespace tavik::fileio
