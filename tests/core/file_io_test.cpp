/*
 * Exercises the descriptor-level read and write helpers and the folder-chain helper against real
 * files in a temporary folder. The reading tests put known bytes on disk and compare what comes
 * back with slices of the same string, while the writing test goes the other way and reads the
 * file back by path. Failures are provoked with descriptors that are invalid or opened for the
 * wrong direction, and with a regular file standing where a folder is needed.
 */
#include "core/file_io.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/fd.hpp"
#include "support/temp_dir.hpp"

namespace tavik {
namespace {

using testsupport::TempDir;

// A file of `size` bytes whose content tells every position apart.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 23 + (i / 23) % 3);
  return s;
}

TEST(FileIO, ReadAllUpToTheEndOrTheLimit) {
  TempDir tmp("tavik-fileio");
  // Larger than one read's buffer, so the loop runs several times.
  const std::string data = pattern(200000);
  tmp.write("f", data);
  struct Case {
    size_t limit;
    // A size guess that never widens the result: with limit 1 and hint 100 a single byte comes
    // back.
    size_t hint;
    size_t want;
  } cases[] = {
      {std::string::npos, 0, data.size()},
      {std::string::npos, data.size(), data.size()},
      {data.size(), 0, data.size()},
      {70000, 0, 70000},
      {1, 100, 1},
      {0, 0, 0},
  };
  for (const auto& c : cases) {
    Fd f(::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(f.valid());
    auto got = readAll(f.get(), c.limit, c.hint);
    ASSERT_TRUE(got) << c.limit;
    EXPECT_EQ(*got, data.substr(0, c.want)) << c.limit;
  }
  // A descriptor that cannot be read gives its errno.
  Fd w(::open((tmp / "f").c_str(), O_WRONLY | O_CLOEXEC));
  auto bad = readAll(w.get());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EBADF);
}

TEST(FileIO, PreadExactlyIsShortOnlyAtTheEnd) {
  TempDir tmp("tavik-fileio");
  const std::string data = pattern(100000);
  tmp.write("f", data);
  Fd f(::open((tmp / "f").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(f.valid());
  struct Case {
    uint64_t off;
    size_t n;
    // Bytes left before the end, at most n: 50 bytes asked at 99990 of 100000 give 10. An offset
    // at or past the end gives 0 and no error.
    size_t want;
  } cases[] = {{0, 100000, 100000}, {99990, 10, 10}, {99990, 50, 10}, {100000, 5, 0}, {200000, 5, 0}, {12345, 0, 0}};
  for (const auto& c : cases) {
    std::string buf(c.n, '\0');
    auto got = preadExactly(f.get(), buf.data(), c.n, c.off);
    ASSERT_TRUE(got) << c.off;
    ASSERT_EQ(*got, c.want) << c.off;
    // substr throws when its start lies beyond the string, so offset 200000 is clamped to the
    // size, where an empty slice is allowed.
    EXPECT_EQ(buf.substr(0, *got), data.substr(std::min<size_t>(c.off, data.size()), c.want)) << c.off;
  }
  EXPECT_EQ(preadExactly(-1, nullptr, 1, 0).error(), EBADF);
}

TEST(FileIO, WriteAllWritesEverything) {
  TempDir tmp("tavik-fileio");
  const std::string data = pattern(300000);
  Fd f(::open((tmp / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(f.valid());
  ASSERT_TRUE(writeAll(f.get(), data));
  ASSERT_TRUE(writeAll(f.get(), ""));
  f.reset();
  EXPECT_EQ(tmp.read("f"), data);
  EXPECT_EQ(writeAll(-1, "x").error(), EBADF);
}

TEST(FileIO, MkdirAllMakesTheChain) {
  TempDir tmp("tavik-fileio");
  const std::string top = tmp.str();
  ASSERT_TRUE(mkdirAll(top + "/a/b//c/", 0700));
  struct stat st {};
  ASSERT_EQ(::stat((top + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 0700 has no group or other bits, so a usual umask such as 022 cannot change the result.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Existing folders are fine, also through a link.
  EXPECT_TRUE(mkdirAll(top + "/a/b/c", 0700));
  // The link target is relative to the folder that holds the link, so la/b/d must appear as a/b/d.
  ASSERT_EQ(::symlink("a", (top + "/la").c_str()), 0);
  EXPECT_TRUE(mkdirAll(top + "/la/b/d", 0700));
  EXPECT_EQ(::stat((top + "/a/b/d").c_str(), &st), 0);
  EXPECT_TRUE(mkdirAll(".", 0700));

  // A file in the chain stops it with ENOTDIR, naming the file.
  tmp.write("a/file", "x");
  for (const std::string& p : {top + "/a/file", top + "/a/file/sub"}) {
    // Both paths must report the file itself, even when the folder asked for lies below it.
    auto r = mkdirAll(p, 0700);
    ASSERT_FALSE(r) << p;
    EXPECT_TRUE(r.error().hasErrno(ENOTDIR)) << r.error().message();
    EXPECT_EQ(r.error().message(), "mkdir " + top + "/a/file: not a directory");
  }
}

}  // namespace
}  // namespace tavik
