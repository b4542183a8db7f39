// The transactional restore: staging, the hostile-archive checks, the plan, the
// commit with its backups, and the state file written inside the transaction.
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <set>

#include "cloud/pack.hpp"
#include "cloud/restore.hpp"
#include "core/path.hpp"
#include "snapshot_fixtures.hpp"

namespace tavik::cloud {
namespace {

using namespace fixtures;

// Gives each test a fresh scratch folder with the vault as a subfolder. The archive to restore is
// written next to the vault, not into it, so comparing the vault before and after shows only what
// the restore did.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libarchive converts entry names through the current locale; in the plain C locale the
    // non-ASCII name in the round trip would not convert.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    work = tempDir("restore");
    vaultDir = work / "vault";
    fs::create_directories(vaultDir / ".tavik");
    auto r = vault::Root::open(vaultDir.string());
    ASSERT_TRUE(r) << r.error().message();
    root = std::move(*r);
  }
  void TearDown() override {
    testing::setRestoreHook({});
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // Runs one restore from bytes in memory. They go to a file first, because unpackVault reads from
  // a descriptor, which is closed here on success and failure alike.
  Result<UnpackResult> unpack(const std::string& archive, const std::optional<State>& state = std::nullopt) {
    fs::path file = work / "download.tar.gz";
    writeFile(file, archive);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    auto r = unpackVault(root.get(), fd, state);
    ::close(fd);
    return r;
  }

  fs::path work, vaultDir;
  vault::RootPtr root;
};

TEST(EntryNameTest, Rules) {
  struct Case {
    std::string raw;
    std::string want;  // cleaned name, or the error's tail
    bool ok;
  };
  // Names are judged after cleaning: a/../../b goes down one level and up two, so it ends outside,
  // while notes/../a.tavi stays inside. .tavik also begins with a dot, so its own rule must win
  // over the general hidden one. con is a reserved device name on Windows, even with an extension.
  const std::vector<Case> cases = {
      {"notes/../a.tavi", "a.tavi", true},
      {"a//b/./c.png", "a/b/c.png", true},
      {"../a.tavi", "escapes the vault", false},
      {"a/../../b", "escapes the vault", false},
      {".tavik/x", "targets the local state directory", false},
      {".tavik", "targets the local state directory", false},
      {"a/.b/c", "contains a hidden path segment", false},
      {".hidden.tavi", "contains a hidden path segment", false},
      {"a\\b", "contains a backslash", false},
      {"C:/x", "has an invalid path", false},
      {"c:x.tavi", "has an invalid path", false},
      {"/etc/passwd", "has an invalid path", false},
      {"//host/share/x", "has an invalid path", false},
      {"", "has an invalid path", false},
      {".", "has an invalid path", false},
      {"a/b:stream", "has an invalid path", false},
      {"con.tavi", "has an invalid path", false},
  };
  for (const auto& c : cases) {
    auto got = entryName(c.raw);
    if (c.ok) {
      ASSERT_TRUE(got) << c.raw << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.raw;
    } else {
      ASSERT_FALSE(got) << c.raw << " was accepted as " << *got;
      EXPECT_NE(got.error().message().find(c.want), std::string::npos) << c.raw << ": " << got.error().message();
    }
  }
}

TEST_F(RestoreTest, RestoreReplacesDeletesAndBacksUp) {
  writeFile(vaultDir / "keep.tavi", mapJSON("same"));
  writeFile(vaultDir / "change.tavi", mapJSON("old"));
  writeFile(vaultDir / "gone/only-local.tavi", mapJSON("local"));
  writeFile(vaultDir / ".hidden/x", "private");
  auto archive = snapshot({{"keep.tavi", mapJSON("same")},
                           {"change.tavi", mapJSON("new")},
                           {"assets/pic.png", "PNGDATA"},
                           {"docs/new.tavi", mapJSON("fresh")}});
  // Mixed case and a trailing slash on purpose: the state read back below must hold the lower-case
  // form without the slash.
  State state{"HTTPS://Cloud.Example/", 7, "remote", 4};
  auto r = unpack(archive, state);
  ASSERT_TRUE(r) << r.error().message();

  EXPECT_EQ(filesOf(readTree(vaultDir, true)),
            (std::map<std::string, std::string>{{"assets/pic.png", "PNGDATA"},
                                                {"change.tavi", mapJSON("new")},
                                                {"docs/new.tavi", mapJSON("fresh")},
                                                {"keep.tavi", mapJSON("same")}}));
  EXPECT_FALSE(fs::exists(vaultDir / "gone")) << "a folder emptied by the restore is removed";
  EXPECT_EQ(readFile(vaultDir / ".hidden/x"), "private");
  // keep.tavi is missing because its content did not differ. The list follows path order, not
  // archive order, where assets/pic.png came third.
  EXPECT_EQ(r->Written, (std::vector<std::string>{"assets/pic.png", "change.tavi", "docs/new.tavi"}));
  EXPECT_EQ(r->Deleted, (std::vector<std::string>{"gone/only-local.tavi"}));
  // The deleted file comes before the overwritten one, and new files do not appear, as there was
  // nothing to save.
  EXPECT_EQ(r->BackedUp, (std::vector<std::string>{"gone/only-local.tavi", "change.tavi"}));
  ASSERT_FALSE(r->BackupDir.empty());
  EXPECT_EQ(readFile(vaultDir / r->BackupDir / "change.tavi"), mapJSON("old"));
  EXPECT_EQ(readFile(vaultDir / r->BackupDir / "gone/only-local.tavi"), mapJSON("local"));
  EXPECT_FALSE(fs::exists(vaultDir / r->BackupDir / ".tavik")) << "the old state file is not kept as a backup";
  EXPECT_FALSE(fs::exists(vaultDir / ".tavik/sync-restore.json"));
  EXPECT_FALSE(fs::exists(vaultDir / ".tavik/sync-incoming"));

  auto saved = LoadState(vaultDir.string());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ServerURL, "https://cloud.example");
  EXPECT_EQ(saved->UserID, 7);
  EXPECT_EQ(saved->RemoteName, "remote");
  EXPECT_EQ(saved->Version, 4);
  EXPECT_EQ(readFile(vaultDir / ".tavik/sync-state.json").back(), '}') << "no final line feed";
}

// No state is passed: one would be written under .tavik and break the comparison of the full
// trees.
TEST_F(RestoreTest, IdenticalSnapshotChangesNothing) {
  writeFile(vaultDir / "a.tavi", mapJSON("a"));
  auto archive = snapshot({{"a.tavi", mapJSON("a")}});
  auto before = readTree(vaultDir);
  auto r = unpack(archive);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->Written.empty());
  EXPECT_TRUE(r->Deleted.empty());
  EXPECT_EQ(r->BackupDir, "");
  EXPECT_EQ(readTree(vaultDir), before) << "no journal, staging or backup folder is left behind";
}

// notes is a file in the vault and a folder in the snapshot, so the old file has to leave its
// place before notes/a.tavi can be created. It counts as deleted, and its content is kept in the
// backup.
TEST_F(RestoreTest, FileReplacedByFolderAndBack) {
  writeFile(vaultDir / "notes", "a plain file named notes");
  auto r = unpack(snapshot({{"notes/a.tavi", mapJSON("n")}}));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(readFile(vaultDir / "notes/a.tavi"), mapJSON("n"));
  EXPECT_EQ(r->Deleted, (std::vector<std::string>{"notes"}));
  EXPECT_EQ(readFile(vaultDir / r->BackupDir / "notes"), "a plain file named notes");
}

// Of the numbered folders 100, 200, 300, 400 and the one this restore makes, three stay. The new
// backup takes one of the places, so 100 and 200 go. The folder 50-abandoned neither counts
// towards the three nor is removed.
TEST_F(RestoreTest, KeepsOnlyTheThreeNewestBackups) {
  for (const char* stamp : {"100", "200", "300", "400"}) writeFile(vaultDir / ".tavik/sync-backup" / stamp / "x", stamp);
  writeFile(vaultDir / ".tavik/sync-backup/50-abandoned/x", "kept");
  writeFile(vaultDir / "a.tavi", mapJSON("old"));
  auto r = unpack(snapshot({{"a.tavi", mapJSON("new")}}));
  ASSERT_TRUE(r) << r.error().message();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(vaultDir / ".tavik/sync-backup")) left.insert(e.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"300", "400", path::base(r->BackupDir), "50-abandoned"}));
}

TEST_F(RestoreTest, PackThenRestoreRoundTrip) {
  writeFile(vaultDir / "a.tavi", mapJSON("a"));
  writeFile(vaultDir / "deep/er/b.tavi", mapJSON("b"));
  // Larger than 300000 bytes and with a distinct ending, so a lost tail shows. The name holds
  // UTF-8 bytes outside ASCII.
  writeFile(vaultDir / "assets/\xe5\x9b\xbe.png", std::string(300000, 'x') + "end");
  // From here on come things the packer must leave out: hidden files and folders, an empty folder
  // and symbolic links. outside points at the folder that contains the vault, so following it
  // would lead back into the vault.
  writeFile(vaultDir / ".tavik/settings.json", "{}");
  writeFile(vaultDir / "dir/.secret", "hidden file");
  writeFile(vaultDir / ".git/config", "hidden folder");
  fs::create_directories(vaultDir / "empty");
  fs::create_symlink("a.tavi", vaultDir / "link.tavi");
  fs::create_symlink(work, vaultDir / "outside");

  std::string archive;
  int64_t lastDone = 0, lastTotal = 0;
  auto packed = PackVault(
      *root,
      [&](std::string_view c) -> Status {
        archive.append(c);
        return {};
      },
      [&](int64_t d, int64_t t) {
        lastDone = d;
        lastTotal = t;
      });
  ASSERT_TRUE(packed) << packed.error().message();
  // Both start at 0 and would be equal even if progress was never reported; the size check that
  // follows rules this out. The total exceeds 300000 although the repeated letters compress to far
  // less, so it does not count compressed bytes.
  EXPECT_EQ(lastDone, lastTotal);
  EXPECT_GT(lastTotal, 300000);

  // The entries, in walk order, with the archive's own attributes.
  std::vector<std::string> names;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  ASSERT_EQ(archive_read_open_memory(a, archive.data(), archive.size()), ARCHIVE_OK);
  struct archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    names.push_back(archive_entry_pathname_utf8(e));
    EXPECT_EQ(archive_entry_filetype(e), AE_IFREG);
    EXPECT_EQ(archive_entry_perm(e), 0644);
  }
  archive_read_free(a);
  EXPECT_EQ(names, (std::vector<std::string>{"a.tavi", "assets/\xe5\x9b\xbe.png", "deep/er/b.tavi"}));

  // Into an empty vault: the same visible files, byte for byte.
  fs::path other = work / "other";
  fs::create_directories(other);
  auto otherRoot = vault::Root::open(other.string());
  ASSERT_TRUE(otherRoot);
  fs::path file = work / "snap.tar.gz";
  writeFile(file, archive);
  int fd = ::open(file.c_str(), O_RDONLY);
  auto r = unpackVault(otherRoot->get(), fd, std::nullopt);
  ::close(fd);
  ASSERT_TRUE(r) << r.error().message();
  auto want = filesOf(readTree(vaultDir, true));
  want.erase("link.tavi");
  want.erase("outside");
  auto got = filesOf(readTree(other, true));
  std::vector<std::string> wantNames, gotNames;
  for (const auto& [k, v] : want) wantNames.push_back(k);
  for (const auto& [k, v] : got) gotNames.push_back(k);
  // Names are asserted first and contents compared as one truth value, so a failure does not print
  // the 300000-byte file.
  ASSERT_EQ(gotNames, wantNames);
  EXPECT_TRUE(got == want) << "the restored files differ from the packed ones";
}

TEST_F(RestoreTest, VaultOfHiddenFilesPacksToAnEmptyArchive) {
  writeFile(vaultDir / ".tavik/x.json", "{}");
  std::string archive;
  ASSERT_TRUE(PackVault(*root, [&](std::string_view c) -> Status {
    archive.append(c);
    return {};
  }));
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  ASSERT_EQ(archive_read_open_memory(a, archive.data(), archive.size()), ARCHIVE_OK);
  struct archive_entry* e;
  EXPECT_EQ(archive_read_next_header(a, &e), ARCHIVE_EOF);
  archive_read_free(a);
  // The framing check takes a descriptor, so the bytes go through a file opened in a lambda that
  // is called on the spot. An archive without entries still has to count as complete.
  EXPECT_TRUE(checkSnapshotFraming([&] {
    fs::path f = work / "empty.tar.gz";
    writeFile(f, archive);
    return ::open(f.c_str(), O_RDONLY);
  }()));
}

// Every archive here is refused, and the vault (hidden state included) is exactly as
// it was: a cut-off or hostile download never deletes or overwrites a local file.
TEST_F(RestoreTest, HostileArchivesChangeNothing) {
  const std::string good = mapJSON("good");
  // Must not end in zero bytes, because withoutEndBlocks finds the end of the data by the last
  // non-zero byte.
  const std::string tail = "last entry data ends here";
  std::string twoFiles = makeTar({{"a.tavi", good}, {"b.txt", tail}});
  std::string full = gzip(twoFiles);
  std::string cutTar = makeTar({{"a.tavi", good}, {"b.txt", tail}});
  cutTar = withoutEndBlocks(cutTar);
  // A tar ends with two zero blocks of 512 bytes; one alone must still count as cut off.
  std::string oneZeroBlock = cutTar + std::string(512, '\0');

  // 600 MiB of zeros in one entry: a few hundred kilobytes compressed.
  auto bomb = [](int64_t size, bool trailingZeros) {
    std::string header = makeTar({{"big.bin", "x"}});
    header.resize(512);
    // Rewrite the size field (octal, 11 digits) and the checksum.
    char field[13];
    // For 600 MiB this gives 04540000000; twelve bytes are copied so that the terminating zero
    // goes in too.
    std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
    std::memcpy(header.data() + 124, field, 12);
    // The tar checksum is the sum of the header bytes with its own eight-byte field counted as
    // spaces, so the field is blanked before summing. Six digits and a zero byte then overwrite
    // seven of the spaces.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    std::snprintf(field, sizeof field, "%06o", sum);
    std::memcpy(header.data() + 148, field, 7);
    int64_t left = size + 1024 + (trailingZeros ? (int64_t(1) << 30) : 0);
    bool first = true;
    return gzipStream(
        [&](std::string& chunk) {
          if (first) {
            chunk = header;
            first = false;
            return true;
          }
          size_t n = static_cast<size_t>(std::min<int64_t>(left, 1 << 20));
          chunk.assign(n, '\0');
          left -= static_cast<int64_t>(n);
          return left > 0;
        },
        1);
  };

  struct Case {
    std::string label;
    std::string archive;
    std::string want;
  };
  // Several cases put a good entry first, to show that the vault is left alone even then. The
  // duplicate appears only after cleaning, when x/../a.tavi becomes a.tavi, and bad.TAVI shows
  // that the map check ignores case. Cutting 8 bytes removes exactly the gzip trailer, the CRC and
  // the length, while the compressed data stays whole.
  std::vector<Case> cases = {
      {"dot-dot", snapshot({{"../evil.tavi", good}}), "escapes the vault"},
      {"absolute", snapshot({{"/tmp/evil", "x"}}), "has an invalid path"},
      {"drive letter", snapshot({{"C:/evil", "x"}}), "has an invalid path"},
      {"backslash", snapshot({{"a\\b.tavi", good}}), "contains a backslash"},
      {"state dir", snapshot({{".tavik/sync-restore.json", "{}"}}), "targets the local state directory"},
      {"hidden", snapshot({{"a/.git/config", "x"}}), "contains a hidden path segment"},
      {"symlink", snapshot({{"a.tavi", good}, {"l", "", 'l', "/etc/passwd"}}), "is not a regular file"},
      {"hard link", snapshot({{"a.tavi", good}, {"h", "", 'h', "a.tavi"}}), "is not a regular file"},
      {"folder", snapshot({{"dir", "", 'd'}}), "is not a regular file"},
      {"device", snapshot({{"dev", "", 'c'}}), "is not a regular file"},
      {"fifo", snapshot({{"fifo", "", 'p'}}), "is not a regular file"},
      {"duplicate", snapshot({{"a.tavi", good}, {"x/../a.tavi", good}}), "duplicate entry"},
      {"invalid map", snapshot({{"ok.tavi", good}, {"bad.TAVI", "[1,2]"}}), "map content must be a JSON object"},
      {"gzip trailer missing", full.substr(0, full.size() - 8), "truncated"},
      {"gzip cut mid-stream", full.substr(0, full.size() / 2), "truncated"},
      {"tar end blocks missing", gzip(cutTar), "end-of-archive"},
      {"tar with one end block", gzip(oneZeroBlock), "end-of-archive"},
      {"not gzip", twoFiles, "gzip"},
      {"empty", "", "truncated"},
      {"oversized entry", bomb(600ll << 20, false), "unpack size limit"},
      {"gzip bomb", bomb(1024, true), "unpack size limit"},
  };

  writeFile(vaultDir / "a.tavi", mapJSON("local a"));
  writeFile(vaultDir / "local-only.tavi", mapJSON("only here"));
  writeFile(vaultDir / "assets/keep.png", "PNG");
  const auto before = readTree(vaultDir);
  for (const auto& c : cases) {
    auto r = unpack(c.archive);
    ASSERT_FALSE(r) << c.label << " was accepted";
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << c.label << ": " << r.error().message();
    EXPECT_EQ(readTree(vaultDir), before) << c.label;
  }
}

// A restore must not write through a link inside the vault, whether the link is a parent folder or
// the target itself, nor replace a folder with a file.
TEST_F(RestoreTest, TargetsThroughLinksAreRefused) {
  fs::create_directories(work / "elsewhere");
  fs::create_symlink(work / "elsewhere", vaultDir / "linked");
  writeFile(work / "target.tavi", mapJSON("outside"));
  fs::create_symlink(work / "target.tavi", vaultDir / "l.tavi");
  fs::create_directories(vaultDir / "folder.tavi");
  struct Case {
    std::string entry, want;
  };
  for (const Case& c : {Case{"linked/x.tavi", "crosses symbolic link"}, Case{"l.tavi", "crosses symbolic link"},
                        Case{"folder.tavi", "conflicts with an existing directory"}}) {
    const auto before = readTree(vaultDir);
    auto r = unpack(snapshot({{c.entry, mapJSON("new")}}));
    ASSERT_FALSE(r) << c.entry;
    EXPECT_NE(r.error().message().find(c.want), std::string::npos) << r.error().message();
    EXPECT_EQ(readTree(vaultDir), before);
    // readTree records a link by its target path and does not enter it, so a write through the
    // link is only visible at the far end.
    EXPECT_TRUE(fs::is_empty(work / "elsewhere"));
    EXPECT_EQ(readFile(work / "target.tavi"), mapJSON("outside"));
  }
}

}  // namespace
}  // namespace tavik::cloud
