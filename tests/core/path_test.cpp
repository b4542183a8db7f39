/*
 * Tables for purely textual path handling; no file is touched. Cleaning and joining normalize
 * separators and dot segments, the splitting helpers are checked at their edge cases, and the last
 * test covers Windows volume prefixes and reserved device names.
 */
#include "core/path.hpp"

#include <gtest/gtest.h>

namespace tavik::path {
namespace {

// In ./a/../b/c/../d both a and c are cancelled by the ".." after them, leaving b/d. A leading
// ".." survives in a relative path but disappears at the root, and "..." is an ordinary name.
TEST(PathClean, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},          {".", "."},          {"a//b", "a/b"},       {"a/./b/", "a/b"},
      {"a/b/..", "a"},    {"a/../..", ".."},   {"../../a", "../../a"}, {"/..", "/"},
      {"/../a", "/a"},    {"/", "/"},          {"a/..", "."},         {"./a/../b/c/../d", "b/d"},
      {"...", "..."},     {"a/.../b", "a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean(c.in), c.want) << c.in;
}

TEST(PathJoin, OneSeparatorAndCleaned) {
  EXPECT_EQ(join("/v", "/b.tavi"), "/v/b.tavi");
  EXPECT_EQ(join("a", "../b"), "b");
  EXPECT_EQ(join("", ""), "");
  EXPECT_EQ(join("", "x"), "x");
  EXPECT_EQ(join({"a", "", "b/", "c"}), "a/b/c");
}

TEST(PathExtBaseDir, Table) {
  EXPECT_EQ(ext(".tavi"), ".tavi");
  EXPECT_EQ(ext("a/b.TAVI"), ".TAVI");
  EXPECT_EQ(ext("a.b/c"), "");
  EXPECT_EQ(ext("a/b.tar.gz"), ".gz");
  EXPECT_EQ(base("a/b/"), "b");
  EXPECT_EQ(base(""), ".");
  EXPECT_EQ(base("/"), "/");
  EXPECT_EQ(dir("a/b/c"), "a/b");
  EXPECT_EQ(dir("c"), ".");
  EXPECT_EQ(dir("/c"), "/");
}

TEST(PathWindowsRules, VolumesAndReservedNames) {
  for (const char* p : {"C:", "c:x", "C:/b.tavi", "//server/share/b.tavi", "//?/C:/x", "//./pipe", "//b.tavi"})
    EXPECT_TRUE(hasWindowsVolume(p)) << p;
  for (const char* p : {"/b.tavi", "a/b", "1:/x", "ab:c", ""}) EXPECT_FALSE(hasWindowsVolume(p)) << p;

  for (const char* n : {"NUL", "nul", "Con.txt", "aux:x", "COM1", "lpt9.tavi", "COM\u00b9", "lpt\u00b3.x",
                        "CONIN$", "conout$", "NUL  .tavi", "prn "})
    EXPECT_TRUE(isReservedName(n)) << n;
  // A device name needs a digit from 1 to 9 after COM or LPT, and a leading space makes it an
  // ordinary name.
  for (const char* n : {"NULL", "COM0", "COM10", "LPT", "console", "a.NUL", "COM\u2074", " NUL"})
    EXPECT_FALSE(isReservedName(n)) << n;
}

}  // namespace
}  // namespace tavik::path
