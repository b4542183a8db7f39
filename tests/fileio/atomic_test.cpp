/*
 * Tests writing a file so that its target shows either the old or the new content. Data goes to a
 * temporary file beside the target, which is then renamed over it, or hard-linked when the target
 * must not exist yet, with an exclusive create where links are not supported. Hooks stand in for
 * rename, link and sleep, so that retries and fallbacks run without a special file system or real
 * waiting. Later tests use a file size limit, killed child processes and a concurrent reader to
 * check the promise under real failures. Most tests also look for leftover temporary files.
 */
#include "fileio/atomic.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/random.hpp"
#include "fileio/names.hpp"
#include "support/temp_dir.hpp"

namespace tavik::fileio {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so comparing with "" alone does not
  // prove that the file exists.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& data) {
  // Truncates and rewrites in place, which suits preparing a starting state. The stream closes on
  // return, so the data is visible to the code under test.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << data;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Keeps the set-id and sticky bits along with the permissions, so an unexpected one would fail
  // the comparison. lstat reports on a link itself, not on its target.
  return st.st_mode & 07777;
}

// Every path below `top`, links not followed.
std::vector<std::string> listAll(const fs::path& top) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(fs::relative(it->path(), top).string());
  }
  // Directory order is unspecified; sorting makes the list comparable with a fixed vector.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> tempFilesIn(const fs::path& dir) {
  std::vector<std::string> out;
  // Looks at direct entries and not below them, so tests name the very folder in which a temporary
  // file would have been made.
  for (const auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n.starts_with(".tavik-tmp-")) out.push_back(n);
  }
  return out;
}

// A temporary folder with a vault inside and a handle on it.
class AtomicTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-atomic"};

  void SetUp() override {
    // Folder modes depend on the umask, and the 0755 checks need it to be 022 whatever the
    // caller's environment uses. It belongs to the whole process, so TearDown puts the old value
    // back.
    oldMask = ::umask(022);
    base = tmp_.path();
    vault = base / "vault";
    fs::create_directory(vault);
    auto r = vault::Root::open(vault.string());
    ASSERT_TRUE(r) << r.error().message();
    root = std::move(*r);
  }
  void TearDown() override {
    // The handle is dropped here, before the members are destroyed and tmp_ with them.
    root.reset();
    ::umask(oldMask);
  }

  mode_t oldMask = 0;
  fs::path base, vault;
  vault::RootPtr root;
};

TEST_F(AtomicTest, ReplaceKeepsModeNewFileGets0600) {
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "m.tavi", "first"));
  EXPECT_EQ(slurp(vault / "m.tavi"), "first");
  EXPECT_EQ(modeOf(vault / "m.tavi"), 0600u);

  // A mode other than the 0600 of new files, so the next write has to carry it over from the file
  // it replaces.
  fs::permissions(vault / "m.tavi", fs::perms(0644));
  struct stat before {};
  ::stat((vault / "m.tavi").c_str(), &before);
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "m.tavi", "second, longer content"));
  EXPECT_EQ(slurp(vault / "m.tavi"), "second, longer content");
  EXPECT_EQ(modeOf(vault / "m.tavi"), 0644u);
  struct stat after {};
  ::stat((vault / "m.tavi").c_str(), &after);
  // A new file took the old one's place: the old file was never rewritten in place.
  EXPECT_NE(before.st_ino, after.st_ino);

  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "m.tavi", ""));
  EXPECT_EQ(slurp(vault / "m.tavi"), "");
  EXPECT_TRUE(tempFilesIn(vault).empty());
}

TEST_F(AtomicTest, NewRootCreatesAndRefusesExisting) {
  ASSERT_TRUE(WriteFileAtomicNewRoot(root.get(), "n.tavi", "one"));
  EXPECT_EQ(slurp(vault / "n.tavi"), "one");
  EXPECT_EQ(modeOf(vault / "n.tavi"), 0600u);

  auto again = WriteFileAtomicNewRoot(root.get(), "n.tavi", "two");
  ASSERT_FALSE(again);
  EXPECT_TRUE(isExist(again.error())) << again.error().message();
  EXPECT_EQ(slurp(vault / "n.tavi"), "one");
  // The full listing shows that neither the successful call nor the refused one left a temporary
  // file behind.
  EXPECT_EQ(listAll(vault), std::vector<std::string>{"n.tavi"});
}

TEST_F(AtomicTest, ParentChainCreated) {
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "a/b/c/m.tavi", "x"));
  // The backslash counts as a separator: the file lands in folder d below a, not in a folder
  // called "a\d".
  ASSERT_TRUE(WriteFileAtomicNewRoot(root.get(), "a\\d/n.tavi", "y"));
  EXPECT_EQ(slurp(vault / "a" / "b" / "c" / "m.tavi"), "x");
  EXPECT_EQ(slurp(vault / "a" / "d" / "n.tavi"), "y");
  for (auto d : {"a", "a/b", "a/b/c", "a/d"}) EXPECT_EQ(modeOf(vault / d), 0755u) << d;
  EXPECT_TRUE(tempFilesIn(vault / "a" / "b" / "c").empty());
  EXPECT_TRUE(tempFilesIn(vault / "a" / "d").empty());

  ASSERT_TRUE(SyncDirRoot(root.get(), "a/b"));
  auto missing = SyncDirRoot(root.get(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotFound(missing.error()));
  EXPECT_FALSE(SyncDirRoot(root.get(), "a/b/c/m.tavi"));  // not a folder
}

// Bad names are refused with cleanRootName's own error before anything is created.
TEST_F(AtomicTest, BadNamesRefusedBeforeAnythingIsCreated) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"C:/x/m.tavi", "invalid file path"},
      {"C:m.tavi", "invalid file path"},
      {"//server/share/m.tavi", "invalid file path"},
      {"../m.tavi", "invalid file path"},
      {"a/../../m.tavi", "invalid file path"},
      {"/abs/m.tavi", "invalid file path"},
      {"x/..", "invalid file path"},
      {"", "invalid file path"},
      {"x/NUL.tavi", "invalid file path"},
      {"x/m.tavi:stream", "Windows alternate data streams are not allowed"},
      {"ab:y/m.tavi", "Windows alternate data streams are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root1 = WriteFileAtomicRoot(root.get(), c.name, "data");
    ASSERT_FALSE(root1);
    EXPECT_EQ(root1.error().message(), c.message);
    auto root2 = WriteFileAtomicNewRoot(root.get(), c.name, "data");
    ASSERT_FALSE(root2);
    EXPECT_EQ(root2.error().message(), c.message);
    auto sync = SyncDirRoot(root.get(), c.name);
    ASSERT_FALSE(sync);
    EXPECT_EQ(sync.error().message(), c.message);
    // Names such as x/NUL.tavi have a usable parent, so a check made too late would already have
    // created x.
    EXPECT_TRUE(listAll(vault).empty());
    // Names with ".." could reach the folder above the vault, so that one is listed too.
    EXPECT_TRUE(listAll(base) == std::vector<std::string>{"vault"});
  }
}

TEST_F(AtomicTest, NullRoot) {
  EXPECT_EQ(WriteFileAtomicRoot(nullptr, "m.tavi", "x").error().message(), "root is not open");
  EXPECT_EQ(WriteFileAtomicNewRoot(nullptr, "m.tavi", "x").error().message(), "root is not open");
  EXPECT_EQ(SyncDirRoot(nullptr, "a").error().message(), "root is not open");
}

TEST_F(AtomicTest, TemporaryNames) {
  std::vector<std::string> rootTemps;
  std::vector<std::string> pathTemps;
  testing::Hooks h;
  // These hooks note the temporary name and then do the real operation, so the writes still
  // succeed and can follow one another.
  h.renameAt = [&](const vault::Root& dir, std::string_view from, std::string_view to) {
    rootTemps.emplace_back(from);
    return dir.rename(from, to);
  };
  h.linkAt = [&](const vault::Root& dir, std::string_view existing, std::string_view newName) {
    rootTemps.emplace_back(existing);
    return dir.link(existing, newName);
  };
  h.renamePath = [&](const std::string& from, const std::string& to) -> Status {
    pathTemps.push_back(from);
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(Error::sys(errno, "rename"));
    return {};
  };
  // Declared after the vectors that the lambdas capture by reference, so it is destroyed before
  // them.
  testing::ScopedHooks guard(h);
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "s/m.tavi", "x"));
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "s/m.tavi", "y"));
  ASSERT_TRUE(WriteFileAtomicNewRoot(root.get(), "s/n.tavi", "z"));
  ASSERT_TRUE(WriteFileAtomic((base / "out" / "f.json").string(), "w"));

  // Two replacing writes and one new file go through the vault handle; the fourth write takes the
  // plain path route and is recorded separately.
  ASSERT_EQ(rootTemps.size(), 3u);
  // Twenty-six base32 characters for names inside a vault, while the plain path route below uses
  // decimal digits.
  const std::regex rootName(R"(\.tavik-tmp-[A-Z2-7]{26})");
  for (const auto& n : rootTemps) EXPECT_TRUE(std::regex_match(n, rootName)) << n;
  EXPECT_NE(rootTemps[0], rootTemps[1]);
  ASSERT_EQ(pathTemps.size(), 1u);
  // Next to the target, so the rename never crosses a volume.
  EXPECT_EQ(fs::path(pathTemps[0]).parent_path(), base / "out");
  EXPECT_TRUE(std::regex_match(fs::path(pathTemps[0]).filename().string(), std::regex(R"(\.tavik-tmp-[0-9]+)")))
      << pathTemps[0];
}

TEST_F(AtomicTest, RandomSourceFailureFailsTheWrite) {
  // The destructor resets the source however the test body is left, so a failing source cannot
  // reach later tests.
  struct Restore {
    ~Restore() { random::setSourceForTesting({}); }
  } restore;
  random::setSourceForTesting([](uint8_t*, size_t) { return false; });
  EXPECT_FALSE(WriteFileAtomicRoot(root.get(), "m.tavi", "x"));
  EXPECT_FALSE(WriteFileAtomicNewRoot(root.get(), "n.tavi", "x"));
  EXPECT_FALSE(WriteFileAtomic((base / "f.json").string(), "x"));
  // Without a random name there must be no attempt under an empty or fixed one, so nothing at all
  // may appear.
  EXPECT_TRUE(listAll(vault).empty());
  EXPECT_FALSE(fs::exists(base / "f.json"));
}

TEST(RenamePredicates, LinuxReadings) {
  struct Case {
    int err;
    // No row sets both flags: an error leads to another rename attempt, to the fallback for
    // missing hard links, or to neither, as with EACCES.
    bool retry;
    bool noLink;
  } cases[] = {
      {EBUSY, true, false},     {ETXTBSY, true, false},  {EPERM, false, true},  {EOPNOTSUPP, false, true},
      {EXDEV, false, true},     {EACCES, false, false},  {ENOENT, false, false}, {EEXIST, false, false},
      {EIO, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Error plain = Error::sys(c.err, "op x: failed");
    // The predicates have to find the errno below an added prefix, since callers may wrap the
    // error before asking.
    const Error wrapped = Error::wrapPrefix("outer", plain);
    EXPECT_EQ(platformRenameRetryable(plain), c.retry);
    EXPECT_EQ(platformRenameRetryable(wrapped), c.retry);
    EXPECT_EQ(linkUnsupported(plain), c.noLink);
    EXPECT_EQ(linkUnsupported(wrapped), c.noLink);
  }
  EXPECT_FALSE(platformRenameRetryable(Error("no errno")));
  EXPECT_FALSE(linkUnsupported(Error("no errno")));
}

// The rename keeps failing: retryable errors are tried four times in all with doubling
// waits, other errors once; the target stays as it was and the temporary file goes.
TEST_F(AtomicTest, RenameRetries) {
  struct Case {
    int err;
    int attempts;
    // Four attempts have three gaps, so the waits are 50, 100 and 200 ms and none follows the last
    // failure.
    std::vector<milliseconds> waits;
  } cases[] = {
      {EBUSY, 4, {milliseconds(50), milliseconds(100), milliseconds(200)}},
      {ETXTBSY, 4, {milliseconds(50), milliseconds(100), milliseconds(200)}},
      {EACCES, 1, {}},
      {ENOENT, 1, {}},
  };
  spit(vault / "m.tavi", "old");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    int calls = 0;
    std::vector<milliseconds> waits;
    testing::Hooks h;
    // Both rename hooks feed the same counter and never touch the disk, so one set of expectations
    // serves the vault route and the plain path route.
    h.renameAt = [&](const vault::Root&, std::string_view, std::string_view) -> Status {
      ++calls;
      return fail(Error::sys(c.err, "rename: injected"));
    };
    h.renamePath = [&](const std::string&, const std::string&) -> Status {
      ++calls;
      return fail(Error::sys(c.err, "rename: injected"));
    };
    // Records the requested wait and returns at once, which keeps the test fast and the durations
    // exact.
    h.sleep = [&](milliseconds d) { waits.push_back(d); };
    testing::ScopedHooks guard(h);

    auto r = WriteFileAtomicRoot(root.get(), "m.tavi", "new");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().hasErrno(c.err));
    EXPECT_EQ(calls, c.attempts);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(slurp(vault / "m.tavi"), "old");
    EXPECT_TRUE(tempFilesIn(vault).empty());

    calls = 0;
    waits.clear();
    // The folder does not exist in the first round. The write creates it before it reaches the
    // rename, which is why it can be listed below although the write failed.
    const fs::path plain = base / "plain" / "f.json";
    auto p = WriteFileAtomic(plain.string(), "new");
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().hasErrno(c.err));
    EXPECT_EQ(calls, c.attempts);
    EXPECT_EQ(waits, c.waits);
    EXPECT_FALSE(fs::exists(plain));
    EXPECT_TRUE(tempFilesIn(base / "plain").empty());
  }
}

TEST_F(AtomicTest, RenameSucceedsOnALaterAttempt) {
  int calls = 0;
  std::vector<milliseconds> waits;
  testing::Hooks h;
  h.renameAt = [&](const vault::Root& dir, std::string_view from, std::string_view to) -> Status {
    // The first two calls fail with a retryable error and the third does the real rename, so
    // exactly two waits are expected.
    if (++calls < 3) return fail(Error::sys(EBUSY, "rename: injected"));
    return dir.rename(from, to);
  };
  h.sleep = [&](milliseconds d) { waits.push_back(d); };
  testing::ScopedHooks guard(h);
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "m.tavi", "content"));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(50), milliseconds(100)}));
  EXPECT_EQ(slurp(vault / "m.tavi"), "content");
  EXPECT_TRUE(tempFilesIn(vault).empty());
}

TEST_F(AtomicTest, InjectedPredicatesDecide) {
  int calls = 0;
  testing::Hooks h;
  h.renameAt = [&](const vault::Root&, std::string_view, std::string_view) -> Status {
    ++calls;
    return fail(Error::sys(EACCES, "rename: injected"));
  };
  // EACCES is not retryable by default, so the four calls counted below can come only from this
  // replacement.
  h.renameRetryable = [](const Error& e) { return e.hasErrno(EACCES); };
  h.sleep = [](milliseconds) {};
  h.linkAt = [](const vault::Root&, std::string_view, std::string_view) -> Status {
    return fail(Error::sys(EIO, "link: injected"));
  };
  // By default EIO is an ordinary link failure that is handed back to the caller.
  h.linkUnsupported = [](const Error& e) { return e.hasErrno(EIO); };
  testing::ScopedHooks guard(h);
  EXPECT_FALSE(WriteFileAtomicRoot(root.get(), "m.tavi", "x"));
  EXPECT_EQ(calls, 4);
  // EIO now means "no hard links": the exclusive-create path writes the file.
  ASSERT_TRUE(WriteFileAtomicNewRoot(root.get(), "n.tavi", "y"));
  EXPECT_EQ(slurp(vault / "n.tavi"), "y");
}

// A file system without hard links: the exclusive-create fallback still makes the file
// and still refuses an existing target.
TEST_F(AtomicTest, NoHardLinkFallback) {
  for (int err : {EPERM, EOPNOTSUPP, EXDEV}) {
    SCOPED_TRACE(err);
    int links = 0;
    testing::Hooks h;
    h.linkAt = [&](const vault::Root&, std::string_view, std::string_view) -> Status {
      ++links;
      return fail(Error::sys(err, "link: injected"));
    };
    testing::ScopedHooks guard(h);
    // A folder per error code gives each round a target that does not exist yet; an earlier
    // round's file would make the first write fail.
    const std::string name = "f" + std::to_string(err) + "/n.tavi";
    ASSERT_TRUE(WriteFileAtomicNewRoot(root.get(), name, "data"));
    // One attempt is enough: an unsupported link leads straight to the fallback and is not
    // repeated.
    EXPECT_EQ(links, 1);
    EXPECT_EQ(slurp(vault / name), "data");
    EXPECT_EQ(modeOf(vault / name), 0600u);
    EXPECT_TRUE(tempFilesIn((vault / name).parent_path()).empty());

    // The link still reports "unsupported" here, so the refusal has to come from the exclusive
    // create itself.
    auto again = WriteFileAtomicNewRoot(root.get(), name, "other");
    ASSERT_FALSE(again);
    EXPECT_TRUE(isExist(again.error())) << again.error().message();
    EXPECT_EQ(slurp(vault / name), "data");
    EXPECT_TRUE(tempFilesIn((vault / name).parent_path()).empty());
  }
}

TEST_F(AtomicTest, OtherLinkFailureIsReturned) {
  testing::Hooks h;
  h.linkAt = [](const vault::Root&, std::string_view, std::string_view) -> Status {
    return fail(Error::sys(EIO, "link: injected"));
  };
  testing::ScopedHooks guard(h);
  // EIO does not mean that links are unsupported, so the fallback must stay out and the target
  // must not appear.
  auto r = WriteFileAtomicNewRoot(root.get(), "n.tavi", "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().hasErrno(EIO));
  EXPECT_EQ(r.error().message(), "link: injected");  // the removal succeeded, so it adds nothing
  EXPECT_TRUE(listAll(vault).empty());
}

// The parts of the new-file path on their own: a failed removal joins the error.
TEST_F(AtomicTest, PublishCombinesErrors) {
  // Creates the folder d and splits the name into an open handle on it and the last component. The
  // steps below work on names relative to that handle.
  auto pp = openPublishParent(root.get(), "d/n.tavi");
  ASSERT_TRUE(pp) << pp.error().message();
  EXPECT_EQ(pp->target, "n.tavi");
  EXPECT_EQ(pp->dir->name(), (vault / "d").string());
  // Returns just the name of the temporary file. Nothing is published yet, so it is still on disk
  // with its content for the two checks that follow.
  auto temp = stageTemporaryFile(*pp->dir, "data");
  ASSERT_TRUE(temp) << temp.error().message();
  EXPECT_EQ(slurp(vault / "d" / *temp), "data");
  EXPECT_EQ(modeOf(vault / "d" / *temp), 0600u);

  spit(vault / "d" / "n.tavi", "existing");
  // A temporary file that is already gone: link and removal both fail.
  auto r = publishTemporaryFile(*pp->dir, ".tavik-tmp-gone", "other.tavi", "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(isNotFound(r.error()));
  // Link and removal each report a missing file. Both errors are kept, and their messages are
  // separated by a newline.
  EXPECT_EQ(r.error().causes().size(), 2u) << r.error().message();
  EXPECT_NE(r.error().message().find('\n'), std::string::npos);

  // The staged file is real this time and the target is taken. The link refuses to overwrite it,
  // and the temporary file has to go although publishing failed.
  auto clash = publishTemporaryFile(*pp->dir, *temp, "n.tavi", "data");
  ASSERT_FALSE(clash);
  EXPECT_TRUE(isExist(clash.error()));
  EXPECT_EQ(slurp(vault / "d" / "n.tavi"), "existing");
  EXPECT_TRUE(tempFilesIn(vault / "d").empty());

  auto excl = writeExclusive(*pp->dir, "n.tavi", "data");
  ASSERT_FALSE(excl);
  EXPECT_TRUE(isExist(excl.error()));
  EXPECT_EQ(slurp(vault / "d" / "n.tavi"), "existing");  // never removed by the fallback
}

TEST_F(AtomicTest, WriteFileAtomicOutsideARoot) {
  const fs::path target = base / "cfg" / "deep" / "recent.json";
  ASSERT_TRUE(WriteFileAtomic(target.string(), "{}"));
  EXPECT_EQ(slurp(target), "{}");
  EXPECT_EQ(modeOf(target), 0600u);
  EXPECT_EQ(modeOf(base / "cfg"), 0755u);
  EXPECT_EQ(modeOf(base / "cfg" / "deep"), 0755u);

  // Set to something other than the default so that the second write shows whether the mode is
  // kept, as it is inside a vault.
  fs::permissions(target, fs::perms(0644));
  ASSERT_TRUE(WriteFileAtomic(target.string(), "{\"a\":1}"));
  EXPECT_EQ(slurp(target), "{\"a\":1}");
  EXPECT_EQ(modeOf(target), 0644u);
  EXPECT_TRUE(tempFilesIn(target.parent_path()).empty());

  EXPECT_FALSE(WriteFileAtomic("", "x"));
  spit(base / "file", "x");
  // A regular file stands where the parent folder should be, so creating the chain fails before
  // any data is written.
  auto underFile = WriteFileAtomic((base / "file" / "x.json").string(), "x");
  ASSERT_FALSE(underFile);
  EXPECT_TRUE(underFile.error().hasErrno(ENOTDIR));
}

// Writing fails midway (file size limit): the target keeps its old content and no
// temporary file stays. Runs in a child because the limit is process-wide.
TEST_F(AtomicTest, WriteFailureLeavesTargetAndNoTemporary) {
  spit(vault / "m.tavi", "old");
  // The child leaves through _exit, which skips the fixture's cleanup; otherwise it could remove
  // the folder that the parent still has to inspect.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // Growing a file past 4096 bytes now makes the write fail with EFBIG. The signal that would
    // normally end the process is ignored by the line above.
    struct rlimit lim {
      4096, 4096
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    const std::string big(64 * 1024, 'x');
    // One bit per failed check, because the child's test assertions would not reach the parent. An
    // exit status of 5 means that the first and the third write misbehaved.
    int code = 0;
    auto r = WriteFileAtomicRoot(root.get(), "m.tavi", big);
    if (r || !r.error().hasErrno(EFBIG)) code |= 1;
    auto n = WriteFileAtomicNewRoot(root.get(), "n.tavi", big);
    if (n || !n.error().hasErrno(EFBIG)) code |= 2;
    auto p = WriteFileAtomic((base / "p.json").string(), big);
    if (p || !p.error().hasErrno(EFBIG)) code |= 4;
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(vault / "m.tavi"), "old");
  // The parent is not limited and inspects the folders after the child has ended, so it sees what
  // the failed writes really left behind.
  EXPECT_EQ(listAll(vault), std::vector<std::string>{"m.tavi"});
  EXPECT_TRUE(tempFilesIn(base).empty());
  EXPECT_FALSE(fs::exists(base / "p.json"));
}

std::string pattern(char c, size_t n) {
  std::string s(n, c);
  // Puts a newline at offsets 0, 4096, 8192 and so on; the rest is the given letter, so two
  // patterns with different letters are easy to tell apart.
  for (size_t i = 0; i < n; i += 4096) s[i] = '\n';
  return s;
}

// A writer killed at random moments leaves the old or the new content, never a mix.
TEST_F(AtomicTest, KilledWriterLeavesOneWholeContent) {
  const std::string a = pattern('a', 300 * 1024);
  // Differs from the first content in both letter and length, so a truncated file or a blend of
  // the two matches neither.
  const std::string b = pattern('b', 200 * 1024 + 7);
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "m.tavi", a));
  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < 30; ++round) {
    // Lets the child report that its first write is complete, so the random delay starts when the
    // writer is already in its loop.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      for (int i = 0; i < 100000; ++i) {
        // Even rounds write b and odd rounds write a, so the content changes with each
        // replacement.
        if (!WriteFileAtomicRoot(root.get(), "m.tavi", i % 2 ? a : b)) ::_exit(3);
        if (i == 0) {
          char c = 1;
          (void)!::write(ready[1], &c, 1);
        }
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    // The parent has closed its own write end, so a child that dies early gives end of file here
    // and not a read that blocks forever.
    const bool started = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    // Between 0 and 19999 microseconds, to spread the kill over different stages of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    // The child is reaped before the assertions below, so a failure there leaves no process behind
    // and the file can no longer change.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started) << "writer failed before its first write, status " << status;
    // If the child had ended by itself, nothing would have been interrupted and the round would
    // prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    const std::string now = slurp(vault / "m.tavi");
    // Either content is right, as the kill may fall on both sides of the rename. Temporary files
    // are not checked, since a killed writer cannot remove its own.
    ASSERT_TRUE(now == a || now == b) << "round " << round << ": " << now.size() << " bytes";
  }
}

// Readers running beside a writer only ever see a whole old or whole new file.
TEST_F(AtomicTest, ReadersNeverSeePartialContent) {
  const std::string a = pattern('a', 128 * 1024);
  const std::string b = pattern('b', 96 * 1024);
  ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "m.tavi", a));
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      auto got = root->readFile("m.tavi");
      // A failed read counts as bad as well: the name must stay present throughout a replacement,
      // not merely hold whole content. The counters are atomic because two threads use them.
      if (!got || (*got != a && *got != b)) bad.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(WriteFileAtomicRoot(root.get(), "m.tavi", i % 2 ? a : b));
  // Has to come before join(), since the reader loops until it sees this flag.
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  // Guards against passing without evidence, in case the reader never got to run.
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
}  // namespace tavik::fileio
