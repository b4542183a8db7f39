#include "vault/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace tavik::vault {
namespace {

namespace fs = std::filesystem;

// A temporary folder holding "vault" and a sibling "outside"; log lines are captured.
class TreeTest : public testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-tree"};

  void SetUp() override {
    top_ = tmp_.str();
    vault_ = top_ + "/vault";
    fs::create_directories(vault_);
    fs::create_directories(top_ + "/outside");
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(mu_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    setLogSink({});
  }

  void file(const std::string& rel) {
    fs::create_directories(fs::path(vault_ + "/" + rel).parent_path());
    std::ofstream(vault_ + "/" + rel) << "{}";
  }
  void dir(const std::string& rel) { fs::create_directories(vault_ + "/" + rel); }
  void link(const std::string& target, const std::string& at) { fs::create_symlink(target, vault_ + "/" + at); }

  RootPtr open() {
    auto r = Root::open(vault_);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }

  std::vector<std::string> logged() {
    std::lock_guard lock(mu_);
    return log_;
  }

  std::string top_, vault_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

// The tree as one line per node, depth first: folders end with "/".
void render(const Node& n, std::vector<std::string>& out) {
  for (const auto& c : n.Children) {
    out.push_back(c.IsDir ? c.Path + "/" : c.Path);
    EXPECT_EQ(c.Name, fs::path(c.Path).filename().string()) << c.Path;
    if (!c.IsDir) {
      EXPECT_TRUE(c.Children.empty()) << c.Path;
    }
    render(c, out);
  }
}

TEST_F(TreeTest, ListsFoldersAndMapsInByteOrder) {
  file("a.tavi");
  file("B.tavi");
  file("c.Tavi");
  file("\xc3\xa4.tavi");  // "ä": byte order puts it after every ASCII name
  file("notes.txt");
  file("a.tavi.bak");
  file(".hidden.tavi");
  file(".tavik/x.tavi");
  file("assets/x.tavi");  // the top-level attachment folder
  dir("Assets");          // only the exact name at the top is skipped
  file("b/assets/m.tavi");
  file("b/Z.tavi");
  file("b/x.txt");
  file("b/.h/y.tavi");
  dir("empty");
  dir("x.tavi");  // a folder, even with a map's extension
  ASSERT_EQ(::mkfifo((vault_ + "/fifo.tavi").c_str(), 0600), 0);  // not a regular file

  auto root = open();
  ASSERT_TRUE(root);
  auto tree = ScanTreeRoot(root.get());
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(tree->Name, "vault");
  EXPECT_EQ(tree->Path, "");
  EXPECT_TRUE(tree->IsDir);

  std::vector<std::string> got;
  render(*tree, got);
  std::vector<std::string> want = {
      "Assets/", "b/",     "b/assets/", "b/assets/m.tavi", "b/Z.tavi",         "empty/",
      "x.tavi/", "B.tavi", "a.tavi",    "c.Tavi",          "\xc3\xa4.tavi",
  };
  EXPECT_EQ(got, want);
  EXPECT_TRUE(logged().empty());
}

TEST_F(TreeTest, LinksToMapsListedOthersSkippedWithoutFailing) {
  file("a.tavi");
  file("b/Z.tavi");
  std::ofstream(top_ + "/outside/secret.tavi") << "{}";
  fs::create_directories(top_ + "/outside/inner");
  std::ofstream(top_ + "/outside/inner/deep.tavi") << "{}";

  link("a.tavi", "linked.tavi");                            // a map inside: listed
  link("../a.tavi", "b/up.tavi");                           // climbs but stays inside: listed
  link("b", "linkdir");                                     // a folder inside: not listed
  link("missing.tavi", "dangling.tavi");                    // dangling
  link("nowhere", "gone");                                  // dangling, no map extension
  link("loop.tavi", "loop.tavi");                           // never resolves
  link("../outside/secret.tavi", "out.tavi");               // a map outside
  link(top_ + "/outside/secret.tavi", "abs-out.tavi");      // the same, absolute
  link("../../outside", "b/outdir");                        // a folder outside: never entered

  auto root = open();
  ASSERT_TRUE(root);
  auto tree = ScanTreeRoot(root.get());
  ASSERT_TRUE(tree) << tree.error().message();

  std::vector<std::string> got;
  render(*tree, got);
  std::vector<std::string> want = {"b/", "b/Z.tavi", "b/up.tavi", "a.tavi", "linked.tavi"};
  EXPECT_EQ(got, want);

  // One line for each skipped link, naming it; none for what was listed or hidden on purpose.
  auto lines = logged();
  std::vector<std::string> skipped = {"dangling.tavi", "gone", "loop.tavi", "out.tavi", "abs-out.tavi",
                                      "b/outdir"};
  EXPECT_EQ(lines.size(), skipped.size());
  for (const auto& name : skipped) {
    int hits = 0;
    for (const auto& l : lines) {
      if (l.find(" " + name + ":") != std::string::npos) ++hits;
    }
    EXPECT_EQ(hits, 1) << name;
  }
}

// Linux allows names that the vault path rules refuse or read as another path; the tree
// leaves them out (a folder with everything in it) with one log line each, so the page
// never shows an entry it cannot open.
TEST_F(TreeTest, NamesThePathRulesRefuseAreSkipped) {
  struct Case {
    std::string entry;   // created as a map file, or a folder holding "in.tavi" when it ends in "/"
    std::string listed;  // the rendered lines it gives (or its folder gives), "" for none
    std::string logged;  // the reason logged for it, "" when nothing is logged
  } cases[] = {
      {"x:y.tavi", "", "absolute paths are not allowed"},  // "x:" reads as a drive
      {"ab:c.tavi", "", "Windows alternate data streams are not allowed"},
      {"con.tavi", "", "Windows reserved device names are not allowed"},
      {"sub/NUL.Tavi", "sub/", "Windows reserved device names are not allowed"},
      {"a\\b.tavi", "", "the name reads as the path a/b.tavi"},
      {"ab:c/", "", "Windows alternate data streams are not allowed"},
      {"aux/", "", "Windows reserved device names are not allowed"},
      {"p\\q/", "", "the name reads as the path p/q"},
      {"a\\b.txt", "", ""},  // not a map: neither listed nor logged
      {"console.tavi", "console.tavi", ""},
      {"dots...tavi", "dots...tavi", ""},
      {"ok/", "ok/,ok/in.tavi", ""},
  };
  for (const auto& c : cases) {
    if (c.entry.ends_with("/")) file(c.entry + "in.tavi");
    else file(c.entry);
  }
  auto root = open();
  ASSERT_TRUE(root);
  auto tree = ScanTreeRoot(root.get());
  ASSERT_TRUE(tree) << tree.error().message();
  std::vector<std::string> got;
  render(*tree, got);
  std::string rendered = ",";
  for (const auto& g : got) rendered += g + ",";

  const auto lines = logged();
  size_t expectedLines = 0;
  for (const auto& c : cases) {
    std::string path = c.entry.ends_with("/") ? c.entry.substr(0, c.entry.size() - 1) : c.entry;
    if (c.listed.empty() || !c.logged.empty()) {
      EXPECT_EQ(rendered.find("," + path), std::string::npos) << c.entry << " listed in " << rendered;
    }
    if (!c.listed.empty()) {
      EXPECT_NE(rendered.find("," + c.listed + ","), std::string::npos) << c.entry << " missing from " << rendered;
    }
    int n = 0;
    for (const auto& l : lines) n += l.find("skipping " + path + ": ") != std::string::npos;
    EXPECT_EQ(n, c.logged.empty() ? 0 : 1) << c.entry;
    if (!c.logged.empty()) {
      ++expectedLines;
      bool reason = false;
      for (const auto& l : lines) reason |= l.ends_with(" vault tree: skipping " + path + ": " + c.logged + "\n");
      EXPECT_TRUE(reason) << c.entry;
    }
  }
  EXPECT_EQ(lines.size(), expectedLines) << "nothing logged twice or for entries inside a skipped folder";
}

TEST_F(TreeTest, ClosedOrMissingHandle) {
  auto r = ScanTreeRoot(nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vault root is not open");

  auto root = open();
  ASSERT_TRUE(root);
  ASSERT_TRUE(root->close());
  r = ScanTreeRoot(root.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "vault root is not open");
}

TEST_F(TreeTest, OtherFailuresStillFailTheScan) {
  // A folder path longer than PATH_MAX cannot be opened through the handle: the scan
  // reports that error instead of dropping the folder silently. Built by descriptors.
  const std::string name(200, 'd');
  int fd = ::open(vault_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);

  auto root = open();
  ASSERT_TRUE(root);
  auto r = ScanTreeRoot(root.get());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().sysErrno(), ENAMETOOLONG) << r.error().message();
}

TEST_F(TreeTest, UnreadableFolderFailsTheScan) {
  dir("locked");
  fs::permissions(vault_ + "/locked", fs::perms::none);
  // Permission bits do not stop the superuser (as CI runs), so the scan then runs in a
  // child that has dropped to an unprivileged user; its exit status carries the errno.
  auto scanErrno = [this]() -> int {
    auto root = Root::open(vault_);
    if (!root) return -1;
    auto r = ScanTreeRoot(root->get());
    return r ? 0 : r.error().sysErrno();
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(scanErrno(), EACCES);
    return;
  }
  ::chmod(top_.c_str(), 0755);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
    int e = scanErrno();
    ::_exit(e < 0 ? 201 : e);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EACCES);
}

TEST_F(TreeTest, OpenChecksFolderAndCreatesStateFolder) {
  ASSERT_TRUE(Open(vault_));
  struct stat st {};
  ASSERT_EQ(::stat((vault_ + "/.tavik").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);
  // Opening again keeps the existing folder.
  file(".tavik/settings.json");
  ASSERT_TRUE(Open(vault_));
  EXPECT_TRUE(fs::exists(vault_ + "/.tavik/settings.json"));

  file("map.tavi");
  auto r = Open(vault_ + "/map.tavi");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "path is not a directory");

  r = Open(top_ + "/missing");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("failed to open directory: ")) << r.error().message();
  EXPECT_TRUE(isNotFound(r.error()));
  EXPECT_FALSE(fs::exists(top_ + "/missing"));
}

}  // namespace
}  // namespace tavik::vault
