/*
 * Checks that a Root handle keeps file operations inside one folder, even when links, dot-dot
 * names, absolute paths or a concurrent swap lead elsewhere. The fixture builds a real vault with
 * a sibling folder outside it, places links between them and opens a handle on the vault. Tests
 * act through that handle and mostly verify the effect through the plain file system, so the
 * handle is not its own witness. The outside folder is recorded once set-up is complete and
 * compared again after operations that might have reached it.
 */
#include "vault/root.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavik::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a content
  // mismatch and not as an error. Links are followed.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& data) {
  // Creates the file or empties an existing one. The stream closes on return, so the data is
  // visible to whatever the test does next.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

// Everything observable about a tree, links not followed: kind, content or link
// target, permission bits, inode and modification time.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  std::map<std::string, std::string> out;
  // By default this iterator does not descend into linked folders, so a walk of the vault does not
  // wander into the outside folder. The top folder itself is not an entry and is not recorded.
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    const fs::path p = it->path();
    // An entry that cannot be examined is left out, and the comparison then sees it as missing.
    if (::lstat(p.c_str(), &st) != 0) continue;
    // The link count reveals a hard link made to an outside file from somewhere else, which would
    // change neither its content nor its modification time. A subfolder's nanosecond time likewise
    // gives away a file that was created there and removed again.
    std::string v = std::to_string(st.st_mode) + ":" + std::to_string(st.st_ino) + ":" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                    std::to_string(st.st_nlink) + ":";
    if (S_ISREG(st.st_mode)) v += slurp(p);
    if (S_ISLNK(st.st_mode)) v += fs::read_symlink(p).string();
    out[fs::relative(p, top).string()] = v;
  }
  return out;
}

// A temporary folder holding a vault and, next to it, an "outside" folder with a
// canary that no vault operation may ever read, create, change or remove.
class RootTest : public ::testing::Test {
 protected:
  // Declared before root, so it is destroyed after it.
  testsupport::TempDir tmp_{"tavik-root"};

  void SetUp() override {
    base = tmp_.path();
    vault = base / "vault";
    outside = base / "outside";
    fs::create_directories(vault / "a" / "b");
    fs::create_directories(outside / "sub");
    spit(vault / "a" / "file.txt", "inside");
    spit(outside / "secret", "canary");
    spit(outside / "sub" / "deep", "canary2");
    // A relative target is resolved from the folder holding the link, so ../outside names the
    // vault's sibling. out and outabs give the same escape in relative and absolute form; in and
    // indir stay inside and must keep working.
    fs::create_directory_symlink("../outside", vault / "out");
    fs::create_directory_symlink(outside, vault / "outabs");
    fs::create_symlink("../outside/secret", vault / "outfile");
    fs::create_symlink("a/file.txt", vault / "in");
    fs::create_directory_symlink("a", vault / "indir");
    auto r = Root::open(vault.string());
    // A fatal failure in SetUp skips the test body, so the tests can use root without checking it.
    ASSERT_TRUE(r) << r.error().message();
    root = std::move(*r);
    // Taken last, when the outside folder is complete. A test that adds files there has to renew
    // this baseline, as the race test does.
    outsideBefore = snapshot(outside);
  }
  void TearDown() override {
    root.reset();
  }
  void expectOutsideUntouched() { EXPECT_EQ(snapshot(outside), outsideBefore); }

  fs::path base, vault, outside;
  RootPtr root;
  std::map<std::string, std::string> outsideBefore;
};

TEST(RootOpen, Errors) {
  auto empty = Root::open("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "vault root is empty");

  auto missing = Root::open("/nonexistent-tavik-dir/x");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), "open /nonexistent-tavik-dir/x: no such file or directory");

  // This path exists but is a regular file, so the error is about its kind and not about a missing
  // name.
  auto file = Root::open("/proc/self/status");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().hasErrno(ENOTDIR));
}

TEST_F(RootTest, FilesInside) {
  EXPECT_EQ(root->name(), vault.string());

  auto f = root->openFile("a/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_TRUE(f) << f.error().message();
  ASSERT_EQ(::write(f->get(), "hello", 5), 5);
  f->reset();
  // 0600 has no group or other bits for a usual umask to clear, so the requested mode comes out
  // unchanged.
  EXPECT_EQ(fs::status(vault / "a" / "new.txt").permissions(), fs::perms(0600));

  // O_EXCL turns an existing name into an error, where O_CREAT alone would open the file again.
  auto again = root->openFile("a/new.txt", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(again);
  EXPECT_TRUE(isExist(again.error()));

  auto data = root->readFile("a/new.txt");
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(*data, "hello");

  auto rd = root->openFile("a/file.txt", O_RDONLY);
  ASSERT_TRUE(rd);
  char buf[16];
  // The descriptor must be an ordinary blocking one unless asked otherwise.
  EXPECT_EQ(::fcntl(rd->get(), F_GETFL) & O_NONBLOCK, 0);
  // Six is the length of "inside", the content the fixture wrote.
  EXPECT_EQ(::read(rd->get(), buf, sizeof buf), 6);

  auto st = root->stat("a/new.txt");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISREG(st->st_mode));
  EXPECT_EQ(st->st_size, 5);

  auto missing = root->readFile("a/missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_EQ(missing.error().message(), "open a/missing: no such file or directory");
  auto stMissing = root->stat("nope");
  ASSERT_FALSE(stMissing);
  EXPECT_TRUE(isNotFound(stMissing.error()));

  // The prefix is "read" here and "open" for the missing file above, so callers can tell a wrong
  // kind of entry from a failed look-up.
  auto dirAsFile = root->readFile("a");
  ASSERT_FALSE(dirAsFile);
  EXPECT_EQ(dirAsFile.error().message(), "read a: not a regular file");

  auto list = root->readDir("a");
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.name);
  // Sorted so the test does not depend on the order in which the folder lists its entries.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"b", "file.txt", "new.txt"}));
  // "." is accepted for reading, unlike for mutations. Links count as entries of their own,
  // including those that lead outside.
  auto top = root->readDir(".");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->size(), 6u);  // a, out, outabs, outfile, in, indir
}

TEST_F(RootTest, FoldersInside) {
  ASSERT_TRUE(root->mkdir("a/c"));
  auto st = root->stat("a/c");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISDIR(st->st_mode));
  auto exists = root->mkdir("a/c");
  ASSERT_FALSE(exists);
  EXPECT_TRUE(isExist(exists.error()));
  // mkdir creates only the last element, so a missing parent is an error. mkdirAll below is the
  // one that fills in the chain.
  EXPECT_TRUE(isNotFound(root->mkdir("x/y").error()));

  ASSERT_TRUE(root->mkdirAll("p/q/r", 0755));
  EXPECT_TRUE(fs::is_directory(vault / "p" / "q" / "r"));
  // Checked on q, a folder made on the way, to show that the mode is applied there too. It holds
  // under a umask such as 022, which clears no bit of 0755.
  EXPECT_EQ(fs::status(vault / "p" / "q").permissions(), fs::perms(0755));
  EXPECT_TRUE(root->mkdirAll("p/q/r"));   // already there
  // The path works out to a/b/y. Whether x is left behind is not checked.
  EXPECT_TRUE(root->mkdirAll("a/b/./x/../y"));
  EXPECT_TRUE(fs::is_directory(vault / "a" / "b" / "y"));
  auto overFile = root->mkdirAll("a/file.txt/z");
  ASSERT_FALSE(overFile);
  EXPECT_TRUE(overFile.error().hasErrno(ENOTDIR));

  // remove: a file, an empty folder; a full folder is refused.
  ASSERT_TRUE(root->remove("p/q/r"));
  EXPECT_FALSE(fs::exists(vault / "p" / "q" / "r"));
  // p still holds q, since only r was removed above.
  auto full = root->remove("p");
  ASSERT_FALSE(full);
  EXPECT_TRUE(full.error().hasErrno(ENOTEMPTY));
  EXPECT_TRUE(fs::exists(vault / "p" / "q"));
  spit(vault / "p" / "f", "x");
  ASSERT_TRUE(root->remove("p/f"));
  EXPECT_FALSE(fs::exists(vault / "p" / "f"));
  auto gone = root->remove("p/f");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isNotFound(gone.error()));
  EXPECT_EQ(gone.error().message(), "remove p/f: no such file or directory");

  auto sub = root->openRoot("a/b");
  ASSERT_TRUE(sub) << sub.error().message();
  // The sub-handle's name is the parent's name joined with the path that was opened.
  EXPECT_EQ((*sub)->name(), (vault / "a" / "b").string());
  ASSERT_TRUE((*sub)->mkdir("inner"));
  EXPECT_TRUE(fs::is_directory(vault / "a" / "b" / "inner"));
  // A sub-handle is confined to its own folder.
  EXPECT_FALSE((*sub)->readFile("../file.txt"));
}

TEST_F(RootTest, RenameAndLinkInside) {
  spit(vault / "a" / "target.txt", "old");
  // Plain rename replaces an existing file, so "old" is gone and the source name disappears. This
  // is the contrast to renameNoReplace below.
  ASSERT_TRUE(root->rename("a/file.txt", "a/target.txt"));
  EXPECT_EQ(slurp(vault / "a" / "target.txt"), "inside");
  EXPECT_FALSE(fs::exists(vault / "a" / "file.txt"));

  ASSERT_TRUE(root->renameNoReplace("a/target.txt", "a/b/moved.txt"));
  EXPECT_EQ(slurp(vault / "a" / "b" / "moved.txt"), "inside");

  spit(vault / "a" / "other.txt", "other");
  auto onFile = root->renameNoReplace("a/other.txt", "a/b/moved.txt");
  ASSERT_FALSE(onFile);
  EXPECT_TRUE(isExist(onFile.error()));
  // A refused move must leave both sides intact: the source keeps its name and content, and so
  // does the file in the way.
  EXPECT_EQ(slurp(vault / "a" / "other.txt"), "other");
  EXPECT_EQ(slurp(vault / "a" / "b" / "moved.txt"), "inside");

  fs::create_directory(vault / "empty");
  auto onDir = root->renameNoReplace("a/other.txt", "empty");
  ASSERT_FALSE(onDir);
  EXPECT_TRUE(isExist(onDir.error()));
  EXPECT_TRUE(fs::is_directory(vault / "empty"));
  fs::create_directory(vault / "folder2");
  // A plain POSIX rename lets a folder replace an empty folder, so this case shows that the
  // refusal does not depend on the target having content.
  EXPECT_TRUE(isExist(root->renameNoReplace("folder2", "empty").error()));

  ASSERT_TRUE(root->link("a/other.txt", "hard.txt"));
  auto st = root->stat("hard.txt");
  ASSERT_TRUE(st);
  // Both names now refer to one inode, hence a count of two.
  EXPECT_EQ(st->st_nlink, 2u);
  EXPECT_TRUE(isExist(root->link("a/other.txt", "hard.txt").error()));
  EXPECT_TRUE(isNotFound(root->rename("nope", "x").error()));
}

TEST_F(RootTest, LinksInsideWorkForReads) {
  auto data = root->readFile("in");
  ASSERT_TRUE(data) << data.error().message();
  EXPECT_EQ(*data, "inside");
  auto st = root->stat("in");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISREG(st->st_mode));
  // stat above followed the link and saw a regular file; lstat reports the link itself.
  auto lst = root->lstat("in");
  ASSERT_TRUE(lst);
  EXPECT_TRUE(S_ISLNK(lst->st_mode));
  auto list = root->readDir("indir");
  ASSERT_TRUE(list) << list.error().message();
  // The entries are b and file.txt from the folder a, reached through the link.
  EXPECT_EQ(list->size(), 2u);
  EXPECT_EQ(*root->readFile("indir/file.txt"), "inside");
  // A link in the middle of the path is followed as long as it stays inside, so the new folders
  // appear under a.
  ASSERT_TRUE(root->mkdirAll("indir/made/deeper"));
  EXPECT_TRUE(fs::is_directory(vault / "a" / "made" / "deeper"));
  EXPECT_TRUE(root->openRoot("indir"));
}

// Every operation, with every way out of the vault: all must fail and leave both the
// outside folder and the vault exactly as they were.
TEST_F(RootTest, EscapesRefusedByEveryOperation) {
  const std::string abs = (outside / "secret").string();
  const std::string absNew = (outside / "new").string();
  // The names cover climbing with dot-dot, absolute paths and links in the middle of a path, with
  // both existing and missing targets. In the last one indir leads to a, the first dot-dot returns
  // to the vault and the second leaves it, so dot-dot after a link has to be judged by where the
  // link leads.
  const std::vector<std::string> names = {
      "..",          "../outside",       "../outside/secret", "a/../../outside/secret", "a/../..", abs, absNew,
      "/",           "out/secret",       "out/new",           "out/sub/deep",           "outabs/secret",
      "out/sub/x/y", "indir/../../outside/secret",
  };
  struct Op {
    const char* label;
    // Reduces the various result types to one answer: whether the operation succeeded.
    std::function<bool(const Root&, const std::string&)> ok;
  };
  // Operations with two names appear twice, with the escaping name once as source and once as
  // target. The other side is then an ordinary name inside the vault, so it gives no reason of its
  // own to refuse.
  const std::vector<Op> ops = {
      {"readFile", [](const Root& r, const std::string& n) { return r.readFile(n).has_value(); }},
      {"openFile read", [](const Root& r, const std::string& n) { return r.openFile(n, O_RDONLY).has_value(); }},
      {"openFile create",
       [](const Root& r, const std::string& n) {
         // O_EXCL would refuse the existing secret file anyway. The names ending in "new" are the
         // ones that show creation itself being refused.
         return r.openFile(n, O_WRONLY | O_CREAT | O_EXCL, 0600).has_value();
       }},
      {"stat", [](const Root& r, const std::string& n) { return r.stat(n).has_value(); }},
      {"lstat", [](const Root& r, const std::string& n) { return r.lstat(n).has_value(); }},
      {"readDir", [](const Root& r, const std::string& n) { return r.readDir(n).has_value(); }},
      {"mkdir", [](const Root& r, const std::string& n) { return r.mkdir(n).has_value(); }},
      {"mkdirAll", [](const Root& r, const std::string& n) { return r.mkdirAll(n).has_value(); }},
      {"remove", [](const Root& r, const std::string& n) { return r.remove(n).has_value(); }},
      {"removeAll", [](const Root& r, const std::string& n) { return r.removeAll(n).has_value(); }},
      {"rename from", [](const Root& r, const std::string& n) { return r.rename(n, "moved").has_value(); }},
      {"rename to", [](const Root& r, const std::string& n) { return r.rename("a/file.txt", n).has_value(); }},
      {"renameNoReplace from",
       [](const Root& r, const std::string& n) { return r.renameNoReplace(n, "moved").has_value(); }},
      {"renameNoReplace to",
       [](const Root& r, const std::string& n) { return r.renameNoReplace("a/file.txt", n).has_value(); }},
      {"link from", [](const Root& r, const std::string& n) { return r.link(n, "linked").has_value(); }},
      {"link to", [](const Root& r, const std::string& n) { return r.link("a/file.txt", n).has_value(); }},
      {"openRoot", [](const Root& r, const std::string& n) { return r.openRoot(n).has_value(); }},
  };
  const auto vaultBefore = snapshot(vault);
  for (const auto& op : ops) {
    for (const auto& n : names) {
      SCOPED_TRACE(std::string(op.label) + " " + n);
      EXPECT_FALSE(op.ok(*root, n));
      // Compared after each pair, not once at the end, so the first failing trace names the
      // operation and path that did the damage.
      expectOutsideUntouched();
      EXPECT_EQ(snapshot(vault), vaultBefore);
    }
  }
  // Climbing out and leaving through a link give the same reason text, with the operation and the
  // path as the caller wrote it in front.
  auto esc = root->readFile("../outside/secret");
  ASSERT_FALSE(esc);
  EXPECT_EQ(esc.error().message(), "open ../outside/secret: path escapes from parent");
  auto escMkdir = root->mkdir("out/new");
  ASSERT_FALSE(escMkdir);
  EXPECT_EQ(escMkdir.error().message(), "mkdir out/new: path escapes from parent");
}

// A link to outside as the last element: look-ups that follow it fail, mutations act on
// the link itself and never on its target.
TEST_F(RootTest, LinkToOutsideAsLastElement) {
  EXPECT_FALSE(root->readFile("outfile"));
  EXPECT_FALSE(root->openFile("outfile", O_RDONLY));
  EXPECT_FALSE(root->stat("outfile"));
  EXPECT_FALSE(root->stat("out"));
  EXPECT_FALSE(root->readDir("out"));
  EXPECT_FALSE(root->readDir("outabs"));
  EXPECT_FALSE(root->openRoot("out"));
  EXPECT_FALSE(root->openRoot("outabs"));
  auto lst = root->lstat("outfile");
  ASSERT_TRUE(lst);
  EXPECT_TRUE(S_ISLNK(lst->st_mode));

  // With O_CREAT and O_EXCL a link as last element counts as an existing name and is not followed,
  // hence "exists" and not an escape error.
  auto create = root->openFile("outfile", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_FALSE(create);
  EXPECT_TRUE(isExist(create.error()));
  // Without O_EXCL an ordinary open would follow the link and truncate the secret file, so this
  // call must fail before it reaches the target.
  EXPECT_FALSE(root->openFile("outfile", O_WRONLY | O_CREAT | O_TRUNC, 0600));
  EXPECT_TRUE(isExist(root->mkdir("out").error()));
  EXPECT_FALSE(root->mkdirAll("out"));
  expectOutsideUntouched();

  // The hard link is made to the link itself. Had it been followed, l2 would be a regular file and
  // the canary's link count would have risen.
  ASSERT_TRUE(root->link("outfile", "l2"));
  EXPECT_TRUE(fs::is_symlink(vault / "l2"));
  ASSERT_TRUE(root->rename("l2", "l3"));
  EXPECT_TRUE(fs::is_symlink(vault / "l3"));
  expectOutsideUntouched();

  // Replacing the link replaces the link, not the file it points at.
  ASSERT_TRUE(root->rename("a/file.txt", "outfile"));
  EXPECT_EQ(slurp(vault / "outfile"), "inside");
  expectOutsideUntouched();

  ASSERT_TRUE(root->remove("l3"));
  ASSERT_TRUE(root->remove("out"));
  ASSERT_TRUE(root->removeAll("outabs"));
  // symlink_status looks at the name itself. A plain exists() would follow the link and answer for
  // its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault / "out")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(vault / "outabs")));
  expectOutsideUntouched();
}

// A handle opened on a folder keeps pointing at that folder when the path is swapped
// for a link to outside; through the parent handle the link is refused.
TEST_F(RootTest, FolderSwappedForLink) {
  fs::create_directory(vault / "d");
  spit(vault / "d" / "f", "mine");
  // Opened before the swap: the handle is tied to the folder, not to the path "d".
  auto sub = root->openRoot("d");
  ASSERT_TRUE(sub);
  // Renaming keeps the inode, so the open handle now refers to d-old.
  fs::rename(vault / "d", vault / "d-old");
  fs::create_directory_symlink(outside, vault / "d");

  EXPECT_FALSE(root->readFile("d/secret"));
  EXPECT_FALSE(root->mkdir("d/x"));
  EXPECT_FALSE(root->remove("d/secret"));
  // removeAll reports success for a missing path, so this failure shows that the link was refused
  // and not merely found to lead nowhere.
  EXPECT_FALSE(root->removeAll("d/sub"));
  EXPECT_FALSE(root->rename("d/secret", "stolen"));

  auto mine = (*sub)->readFile("f");
  ASSERT_TRUE(mine);
  EXPECT_EQ(*mine, "mine");
  ASSERT_TRUE((*sub)->mkdir("x"));
  // The new folder appears under d-old, where the original folder now lives, and not behind the
  // link.
  EXPECT_TRUE(fs::is_directory(vault / "d-old" / "x"));
  ASSERT_TRUE((*sub)->removeAll("x"));
  expectOutsideUntouched();
}

TEST_F(RootTest, RemoveAll) {
  // A path that is already absent counts as removed, also when its parents are missing. A regular
  // file in the middle of the path is still an error.
  EXPECT_TRUE(root->removeAll("missing"));
  EXPECT_TRUE(root->removeAll("missing/deeper/still"));
  EXPECT_TRUE(root->removeAll("a/file.txt/x").error().hasErrno(ENOTDIR));

  fs::create_directories(vault / "t" / "u" / "v");
  spit(vault / "t" / "u" / "v" / "f", "x");
  spit(vault / "t" / "g", "y");
  // Links are planted at two depths, to a folder and a file outside and to a folder inside.
  // Removing the tree must delete the links as entries without descending into them.
  fs::create_directory_symlink(outside, vault / "t" / "u" / "linkdir");
  fs::create_symlink(outside / "secret", vault / "t" / "linkfile");
  fs::create_directory_symlink("../a", vault / "t" / "insidelink");
  ASSERT_TRUE(root->removeAll("t"));
  EXPECT_FALSE(fs::exists(vault / "t"));
  EXPECT_EQ(slurp(vault / "a" / "file.txt"), "inside");  // a link's target inside stays too
  expectOutsideUntouched();

  ASSERT_TRUE(root->removeAll("a/file.txt"));
  EXPECT_FALSE(fs::exists(vault / "a" / "file.txt"));
  ASSERT_TRUE(root->removeAll("indir"));  // the link, not the folder
  EXPECT_TRUE(fs::is_directory(vault / "a"));
}

// Folders swapped for links to outside while removeAll is busy inside them. Whatever
// the interleaving, nothing outside may disappear.
TEST_F(RootTest, RemoveAllRacingFolderSwap) {
  constexpr int kFiles = 150;
  // The outside files carry the same names, f0 to f149, as those put into the folder being
  // removed. A deletion by name that went through the swapped link would therefore hit them.
  for (int i = 0; i < kFiles; ++i) spit(outside / ("f" + std::to_string(i)), "keep");
  // The files just added would otherwise count as a change.
  outsideBefore = snapshot(outside);
  // Seeded differently on each run, so over time more interleavings are tried, but a failing one
  // may not come back at once.
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 30; ++round) {
    fs::create_directories(vault / "d" / "sub");
    for (int i = 0; i < kFiles; ++i) spit(vault / "d" / "sub" / ("f" + std::to_string(i)), "x");
    // Between 0 and 2999 turns of the delay loop, which moves the swap to a different point of the
    // removal in each round.
    const int spin = static_cast<int>(rng() % 3000);
    std::thread swapper([&] {
      // Acts as a barrier for the compiler, so that the otherwise empty delay loop is not
      // optimised away.
      for (int s = 0; s < spin; ++s) std::atomic_signal_fence(std::memory_order_seq_cst);
      std::error_code ec;
      // The removal may already have taken sub, so failure is expected and goes to the error code.
      // The link is placed only when the rename has freed the name.
      fs::rename(vault / "d" / "sub", vault / "d" / "sub-gone", ec);
      if (!ec) fs::create_directory_symlink(outside, vault / "d" / "sub", ec);
    });
    (void)root->removeAll("d");
    // Must come before the assertion: it ends the race, and an early return with an unjoined
    // thread would terminate the program.
    swapper.join();
    ASSERT_EQ(snapshot(outside), outsideBefore) << "round " << round;
    std::error_code ec;
    // The race can leave sub-gone or the link behind, and the next round needs to start with a
    // fresh d.
    fs::remove_all(vault / "d", ec);  // does not follow links
  }
}

TEST_F(RootTest, NulByteRefusedBeforeAnySystemCall) {
  // The s suffix keeps the characters after the NUL. Cut off at the NUL, as a system call would
  // read it, the name would be the existing a/file.txt, so a missed check would show up as
  // success.
  const std::string withFile = "a/file.txt\0x"s;
  const std::string newName = "new\0x"s;
  EXPECT_FALSE(root->readFile(withFile));
  EXPECT_FALSE(root->stat(withFile));
  EXPECT_FALSE(root->lstat(withFile));
  EXPECT_FALSE(root->openFile(withFile, O_RDONLY));
  EXPECT_FALSE(root->readDir("a\0x"s));
  EXPECT_FALSE(root->openRoot("a\0x"s));
  EXPECT_FALSE(root->remove(withFile));
  EXPECT_FALSE(root->removeAll(withFile));
  EXPECT_FALSE(root->rename(withFile, "moved"));
  EXPECT_FALSE(root->rename("a/file.txt", newName));
  EXPECT_FALSE(root->renameNoReplace("a/file.txt", newName));
  EXPECT_FALSE(root->link(withFile, "linked"));
  EXPECT_FALSE(root->mkdir(newName));
  EXPECT_FALSE(root->mkdirAll(newName));
  EXPECT_FALSE(root->openFile(newName, O_WRONLY | O_CREAT | O_EXCL, 0600));
  EXPECT_EQ(slurp(vault / "a" / "file.txt"), "inside");
  // "new" is what newName would become if it were cut at the NUL.
  EXPECT_FALSE(fs::exists(vault / "new"));
  EXPECT_FALSE(fs::exists(vault / "moved"));
  EXPECT_FALSE(fs::exists(vault / "linked"));
  EXPECT_FALSE(Root::open(vault.string() + "\0x"s));
}

// Mutations need a real last element: "", "." and ".." would otherwise name the parent
// folder itself (removeAll(".") would empty the vault).
TEST_F(RootTest, MutationsRefuseDotNames) {
  const auto before = snapshot(vault);
  // Covers the bare dot names, the same names at the end of a longer path, and paths that end in a
  // slash with no element after it.
  for (std::string n : {"", ".", "..", "a/.", "a/..", "a/b/..", "/", "./"}) {
    SCOPED_TRACE("name '" + n + "'");
    EXPECT_FALSE(root->mkdir(n));
    EXPECT_FALSE(root->remove(n));
    EXPECT_FALSE(root->removeAll(n));
    EXPECT_FALSE(root->rename(n, "moved"));
    EXPECT_FALSE(root->rename("a/b", n));
    EXPECT_FALSE(root->renameNoReplace(n, "moved"));
    EXPECT_FALSE(root->link("a/file.txt", n));
    EXPECT_FALSE(root->openFile(n, O_WRONLY | O_CREAT | O_EXCL, 0600));
    EXPECT_EQ(snapshot(vault), before);
  }
}

TEST_F(RootTest, ClonesOutliveTheOriginal) {
  auto clone = root->openRoot(".");
  ASSERT_TRUE(clone);
  EXPECT_EQ((*clone)->name(), root->name());
  // Each handle owns its own descriptor, which is why closing one leaves the other usable.
  EXPECT_NE((*clone)->fd(), root->fd());
  ASSERT_TRUE(root->close());
  EXPECT_FALSE(root->isOpen());
  EXPECT_TRUE(root->close());  // closing twice is harmless

  auto data = (*clone)->readFile("a/file.txt");
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, "inside");
  // The name comes back without the dot-dot detour.
  auto sub = (*clone)->openRoot("a/b/../b");
  ASSERT_TRUE(sub);
  EXPECT_EQ((*sub)->name(), (vault / "a" / "b").string());

  auto closed = root->readFile("a/file.txt");
  ASSERT_FALSE(closed);
  // A closed handle is reported without operation or path, unlike the other errors.
  EXPECT_EQ(closed.error().message(), "root is closed");
  EXPECT_EQ(root->mkdir("x").error().message(), "root is closed");
  EXPECT_EQ(root->removeAll("a").error().message(), "root is closed");
  EXPECT_EQ(root->openRoot(".").error().message(), "root is closed");
  EXPECT_TRUE(fs::exists(vault / "a" / "file.txt"));
}

// A FIFO must not hang a reader: the check runs in a child so a hang ends in a kill
// and a failure instead of a stuck test binary.
TEST_F(RootTest, FifoFailsFast) {
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
  ASSERT_EQ(::mkfifo((vault / "p.tavi").c_str(), 0600), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto r = root->readFile("p.tavi");
    // Each check owns one bit of the exit code, because a test assertion failing in the child
    // would not reach the parent. An exit code of 3, for example, means the first two checks
    // failed.
    int code = 0;
    if (r || r.error().message() != "read p.tavi: not a regular file") code |= 1;
    if (!root->openFile("p.tavi", O_RDONLY)) code |= 2;
    if (root->stat("p.tavi") && !S_ISFIFO(root->stat("p.tavi")->st_mode)) code |= 4;
    ::_exit(code);
  }
  int status = 0;
  bool done = false;
  for (int i = 0; i < 200 && !done; ++i) {  // up to 10 s
    // With WNOHANG, waitpid returns 0 while the child is still running and its pid once it has
    // ended.
    done = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!done) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "reading a FIFO hung";
  }
  // Rules out death by a signal, after which the exit code would mean nothing.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tavik::vault
