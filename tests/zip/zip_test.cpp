// The zip writer and reader against each other: what one writes the other reads back
// name for name and byte for byte, and a damaged archive is refused, never half read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "zip/reader.hpp"
#include "zip/writer.hpp"

namespace tavik::zip {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The entries cover raw bytes, non-ASCII names, an empty file and one too large for a single read.
// The explicit 9 keeps the whole of b.bin, since its leading NUL would otherwise end the string at
// length 0.
const Files kFiles = {
    {"a.txt", "plain text\n"},
    {"folder/b.bin", std::string("\0\x01\xff\r\n\x89PNG", 9)},
    {"中文 folder/c.tavi", R"({"root":{"data":{"text":"节点"}}})"},
    {"empty", ""},
    {"big.txt", std::string(300000, 'x')},
};

class ZipTest : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_CTYPE, "C.UTF-8"); }

  // Returns the finished archive as bytes, so a test can damage a copy before handing it to
  // asFile. The checks are EXPECT because ASSERT needs a function that returns void.
  std::string write(const Files& files) {
    const std::string path = (dir_ / "out.zip").string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    ZipWriter w(fd);
    EXPECT_TRUE(w.open());
    for (const auto& [name, data] : files) EXPECT_TRUE(w.add(name, data)) << name;
    EXPECT_TRUE(w.close());
    ::close(fd);
    return testsupport::readFile(path);
  }

  // Opens `bytes` as a file; the descriptor is closed by the fixture.
  int asFile(const std::string& bytes) {
    // Numbering by the descriptors held so far gives in0.zip, in1.zip and so on, so a later call
    // doesn't overwrite a file that is still open.
    const auto path = dir_ / ("in" + std::to_string(fds_.size()) + ".zip");
    testsupport::writeFile(path, bytes);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    fds_.push_back(fd);
    return fd;
  }

  void TearDown() override {
    for (int fd : fds_) ::close(fd);
  }

  testsupport::TempDir dir_{"tavik-zip"};
  std::vector<int> fds_;
};

TEST_F(ZipTest, WhatIsWrittenReadsBackNameForNameAndByteForByte) {
  const int fd = asFile(write(kFiles));

  auto dir = readCentralDirectory(fd, 100);
  ASSERT_TRUE(dir) << dir.error().message();
  // The loop below indexes both lists by position, so a differing count has to stop the test here.
  ASSERT_EQ(dir->size(), kFiles.size());
  for (size_t i = 0; i < kFiles.size(); ++i) {
    EXPECT_EQ((*dir)[i].name, kFiles[i].first);
    EXPECT_EQ((*dir)[i].size, kFiles[i].second.size()) << kFiles[i].first;
    EXPECT_FALSE((*dir)[i].isDir);
    EXPECT_TRUE((*dir)[i].regular);
  }

  auto reader = ZipReader::open(fd);
  ASSERT_TRUE(reader) << reader.error().message();
  Files got;
  for (;;) {
    // There are three outcomes: an error fails the test, false ends the archive, and true moves to
    // an entry whose name and data can be read.
    auto more = (*reader)->next();
    ASSERT_TRUE(more) << more.error().message();
    if (!*more) break;
    std::string data;
    char buf[4096];
    for (;;) {
      auto n = (*reader)->read(buf, sizeof buf);
      ASSERT_TRUE(n) << n.error().message();
      // Zero bytes ends the entry, not the archive. For "empty" it comes on the first read, and
      // the entry is still recorded with no data.
      if (*n == 0) break;
      data.append(buf, *n);
    }
    got.emplace_back((*reader)->name(), std::move(data));
  }
  EXPECT_EQ(got, kFiles);
}

TEST_F(ZipTest, TheDirectoryReadStopsAtItsLimit) {
  const int fd = asFile(write(kFiles));
  // Reaching the limit is a success that returns the first two of the five entries, not an error.
  auto dir = readCentralDirectory(fd, 2);
  ASSERT_TRUE(dir) << dir.error().message();
  ASSERT_EQ(dir->size(), 2u);
  EXPECT_EQ((*dir)[1].name, "folder/b.bin");
}

TEST_F(ZipTest, DamagedArchivesAreRefused) {
  const std::string good = write(kFiles);
  std::string badRecord = good;
  // The directory follows the file data, so searching from the end finds its last record. Offset 3
  // turns PK 01 02 into PK 01 7f and leaves the archive's length unchanged.
  badRecord[good.rfind(std::string("PK\x01\x02", 4)) + 3] = 0x7f;  // the last directory record's signature
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"not a zip", std::string(4096, 'z')},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"without its last bytes", good.substr(0, good.size() - 10)},
      {"a damaged directory record", badRecord},
  };
  for (const auto& [what, bytes] : cases) {
    auto dir = readCentralDirectory(asFile(bytes), 100);
    // Stops before error() is called on a result that holds a directory.
    ASSERT_FALSE(dir) << what;
    EXPECT_EQ(dir.error().message(), "zip: not a valid zip file") << what;
  }
}

}  // namespace
}  // namespace tavik::zip
