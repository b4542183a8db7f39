#include "vault/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavik::vault {
namespace {

namespace fs = std::filesystem;

// A vault folder and a sibling "outside" folder in a fresh temporary directory.
class ResolvePathTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavik-paths-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    top_ = tmpl;
    real_ = fs::canonical(top_).string() + "/vault";
    vault_ = top_ + "/vault";
    fs::create_directories(vault_ + "/a");
    fs::create_directories(top_ + "/outside");
    std::ofstream(vault_ + "/a/b.tavi") << "{}";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(top_, ec);
  }
  void link(const std::string& target, const std::string& at) { fs::create_symlink(target, vault_ + "/" + at); }

  std::string top_, vault_, real_;
};

std::string outcome(const Result<std::string>& r) { return r ? *r : "!" + r.error().message(); }

TEST_F(ResolvePathTest, Table) {
  link("a", "la");                       // relative, inside
  link(real_ + "/a", "abs");             // absolute, inside
  link("../a/b.tavi", "a/up.tavi");      // climbs, but stays inside
  link("../outside", "out");             // a folder outside
  link("../outside/x.tavi", "outmap");   // a missing file outside
  link("/etc/passwd", "etc");            // absolute, outside
  link("loop2", "loop1");
  link("loop1", "loop2");
  link("self", "self");

  struct Case {
    const char* in;
    std::string want;  // absolute result, or "!" and the message
  } cases[] = {
      {".", real_},
      {"a/b.tavi", real_ + "/a/b.tavi"},
      {"a\\b.tavi", real_ + "/a/b.tavi"},
      {"/a/b.tavi", real_ + "/a/b.tavi"},  // rooted paths are taken below the vault
      {"new/dir/x.tavi", real_ + "/new/dir/x.tavi"},
      {"a/new.tavi", real_ + "/a/new.tavi"},
      {"la/b.tavi", real_ + "/a/b.tavi"},
      {"la/missing/x.tavi", real_ + "/a/missing/x.tavi"},
      {"abs/b.tavi", real_ + "/a/b.tavi"},
      {"a/up.tavi", real_ + "/a/b.tavi"},
      {"out", "!path escapes the vault"},
      {"out/new.tavi", "!path escapes the vault"},
      {"outmap", "!path escapes the vault"},
      {"etc", "!path escapes the vault"},
      {"loop1/x.tavi", "!link depth exceeded"},
      {"self", "!link depth exceeded"},
      {"../x.tavi", "!path escapes the vault"},
      {"a/b.tavi:s", "!Windows alternate data streams are not allowed"},
      {"", "!path is empty"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(ResolvePath(vault_, c.in)), c.want) << c.in;
}

TEST_F(ResolvePathTest, VaultRootGivenThroughALinkOrRelative) {
  fs::create_symlink(vault_, top_ + "/vlink");
  EXPECT_EQ(outcome(ResolvePath(top_ + "/vlink", "a/b.tavi")), real_ + "/a/b.tavi");
  EXPECT_EQ(outcome(ResolvePath(top_ + "/vlink/", "a/new.tavi")), real_ + "/a/new.tavi");

  // A relative vault root is taken from the working directory.
  auto cwd = fs::current_path();
  fs::current_path(top_);
  auto r = ResolvePath("vault", "a/b.tavi");
  fs::current_path(cwd);
  EXPECT_EQ(outcome(r), real_ + "/a/b.tavi");
}

TEST_F(ResolvePathTest, VaultRootErrors) {
  EXPECT_EQ(outcome(ResolvePath("", "a")), "!vault root is empty");
  EXPECT_EQ(outcome(ResolvePath(std::string_view("/tmp\0x", 6), "a")), "!path contains a NUL byte");

  auto r = ResolvePath(top_ + "/missing", "a");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to resolve vault path: ")) << r.error().message();
  EXPECT_TRUE(isNotFound(r.error()));
}

TEST_F(ResolvePathTest, ResolveLinkPathDirectly) {
  link("a", "la");
  // Links are followed wherever they are, even when the path lies outside any vault.
  EXPECT_EQ(outcome(resolveLinkPath(vault_ + "/la/b.tavi")), real_ + "/a/b.tavi");
  EXPECT_EQ(outcome(resolveLinkPath(vault_ + "//./la/../la/b.tavi")), real_ + "/a/b.tavi");
  EXPECT_EQ(outcome(resolveLinkPath(vault_ + "/la/b.tavi", 255)), "!link depth exceeded");
  EXPECT_EQ(outcome(resolveLinkPath(vault_ + "/a/b.tavi", 255)), real_ + "/a/b.tavi");
  EXPECT_EQ(outcome(resolveLinkPath("/")), "/");

  // Below a regular file the look-up fails with something other than "not found".
  auto r = resolveLinkPath(vault_ + "/a/b.tavi/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sysErrno(), ENOTDIR);
}

}  // namespace
}  // namespace tavik::vault
