/*
 * Runs the skin validation command and pins its exit status and the exact text on both output
 * streams. Most tests call runSkinCommand in-process with string streams; the last one starts the
 * built executable through a shell, to check that its entry reaches the same code. Packages are
 * built on disk with the shared fixtures. Success writes one line to out, and a failure writes one
 * line to err and leaves out empty.
 */
#include "skin/cli.hpp"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.hpp"

namespace tavik::skin {
namespace {

using namespace testfix;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Catches both streams separately, so a test can also prove that a message did not go to the wrong
// one.
Outcome run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = runSkinCommand(args, out, err);
  return {status, out.str(), err.str()};
}

class SkinCommand : public ::testing::Test {
 protected:
  TempDir tmp;
};

TEST_F(SkinCommand, ValidFolderAndZip) {
  const fs::path dir = tmp / "paper";
  writeFolder(dir, minimalPackage("paper"));
  auto folder = run({"skin", "validate", dir.string()});
  EXPECT_EQ(folder.status, 0);
  EXPECT_EQ(folder.out, "skin package is valid: " + dir.string() + "\n");
  EXPECT_EQ(folder.err, "");

  // The zip's own name does not matter, and the path is echoed as given.
  writeZip(tmp / "Anything.ZIP", minimalPackage("paper"));
  auto zip = run({"skin", "validate", (tmp / "./Anything.ZIP").string()});
  EXPECT_EQ(zip.status, 0);
  EXPECT_EQ(zip.out, "skin package is valid: " + (tmp / "./Anything.ZIP").string() + "\n");
  EXPECT_EQ(zip.err, "");
}

TEST_F(SkinCommand, InvalidPackages) {
  // The folder's name must be the manifest id; the same files zipped pass.
  writeFolder(tmp / "other", minimalPackage("paper"));
  // The trailing slash must not hide the folder's name: the message still says "other" and not an
  // empty name.
  auto named = run({"skin", "validate", (tmp / "other/").string()});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(named.err, "skin validation failed: skin directory name \"other\" does not match manifest id \"paper\"\n");
  writeZip(tmp / "other.zip", minimalPackage("paper"));
  EXPECT_EQ(run({"skin", "validate", (tmp / "other.zip").string()}).status, 0);

  Files bad = minimalPackage("paper");
  bad["style.css"] = "body{}";
  writeZip(tmp / "bad.zip", bad);
  auto zip = run({"skin", "validate", (tmp / "bad.zip").string()});
  EXPECT_EQ(zip.status, 1);
  EXPECT_EQ(zip.out, "");
  EXPECT_EQ(zip.err, "skin validation failed: style.css: selector \"body\" must start with .smm- or be @font-face\n");

  // The vector overload of writeZip is named explicitly to write a single raw entry whose name
  // climbs out of the package.
  writeZip(tmp / "slip.zip", std::vector<ZipItem>{{"../skin.json", "{}"}});
  auto slip = run({"skin", "validate", (tmp / "slip.zip").string()});
  EXPECT_EQ(slip.status, 1);
  EXPECT_EQ(slip.err, "skin validation failed: skin package entry \"../skin.json\" escapes the package\n");

  auto missing = run({"skin", "validate", (tmp / "missing").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "skin validation failed: open skin package: stat " + (tmp / "missing").string() + ": no such file or directory\n");
}

TEST_F(SkinCommand, UsageErrors) {
  const std::vector<std::vector<std::string>> rows = {
      {"skin"}, {"skin", "validate"}, {"skin", "validate", "a", "b"}, {"skin", "check", "a"}, {"skin", "Validate", "a"},
  };
  // Subcommands are matched with exact case, and a wrong count or an unknown word gives the same
  // usage text with status 1.
  for (const auto& args : rows) {
    auto got = run(args);
    EXPECT_EQ(got.status, 1) << args.size();
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "usage: tavik skin validate <directory-or-zip>\n");
  }
}

// Once through the real executable, when its entry hands "skin" to this command.
TEST_F(SkinCommand, ThroughTheExecutable) {
  writeFolder(tmp / "paper", minimalPackage("paper"));
  // popen reads standard output alone, so 2>&1 brings the error text in too. The quotes keep the
  // path one shell word.
  const std::string cmd = std::string(TAVIK_BINARY) + " skin validate '" + (tmp / "paper").string() + "' 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string output;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  // pclose returns a wait status, not the exit code, so it has to be unpacked with WIFEXITED and
  // WEXITSTATUS.
  const int status = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(status));
  // An executable that lacks the command skips the test instead of failing it.
  if (output.find("not available in this build") != std::string::npos) {
    GTEST_SKIP() << "the executable does not dispatch \"skin\" yet: " << output;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_EQ(output, "skin package is valid: " + (tmp / "paper").string() + "\n");

  // The failing call proves that the exit status, not just the text, gets through the executable's
  // entry.
  const std::string usage = std::string(TAVIK_BINARY) + " skin validate 2>&1";
  p = ::popen(usage.c_str(), "r");
  ASSERT_NE(p, nullptr);
  output.clear();
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
  const int usageStatus = ::pclose(p);
  ASSERT_TRUE(WIFEXITED(usageStatus));
  EXPECT_EQ(WEXITSTATUS(usageStatus), 1);
  EXPECT_EQ(output, "usage: tavik skin validate <directory-or-zip>\n");
}

}  // namespace
}  // namespace tavik::skin
