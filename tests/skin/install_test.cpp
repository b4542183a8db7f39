/*
 * Tests how skin packages are checked, installed, updated, listed and removed. An install checks
 * the archive's entries first, extracts into a staging folder, validates the package, moves an
 * installed version aside as a backup and renames the staging folder into place. Injected hooks
 * make single steps fail, and the tests then look at what is left on disk: either the old version
 * or the new one must be complete. Further tests pin the naming rules, the listing and its log,
 * and the JSON given to callers.
 */
#include "skin/install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/json.hpp"
#include "core/log.hpp"
#include "fixtures.hpp"
#include "skin/archive.hpp"
#include "skin/codec.hpp"

namespace tavik::skin {
namespace {

using namespace testfix;

// Names under the skins folder that an install must never leave behind.
std::vector<std::string> leftovers(const fs::path& skins) {
  // Looks at direct children only, where staging and backup folders are placed. A skins folder
  // that was never created counts as having none.
  std::vector<std::string> out;
  if (!fs::exists(skins)) return out;
  for (auto& e : fs::directory_iterator(skins)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(".staging-") || n.starts_with(".backup-")) out.push_back(n);
  }
  return out;
}

// Hooks with one member set.
template <class F>
testing::Hooks hook(F testing::Hooks::*member, std::type_identity_t<F> f) {
  // F is deduced from the member pointer alone: type_identity_t keeps the second parameter out of
  // deduction, so a lambda can be passed and converts to the member's type.
  testing::Hooks h;
  h.*member = std::move(f);
  return h;
}

// Gives each test its own skins folder path and the helpers for the usual start of an update test:
// version 1.0.0 of "paper" already in place.
class SkinInstall : public ::testing::Test {
 protected:
  TempDir tmp;
  // Only a path, and its parents do not exist either. Install has to create them, and a refused
  // archive can be recognised by their absence. It is built from tmp, so it must be declared after
  // it.
  fs::path skins = tmp / "config/tavik/skins";

  // With the default name, each call overwrites the last skin.zip, which lets the table tests
  // build one archive per row.
  fs::path zipOf(const Files& files, const std::string& name = "skin.zip") {
    const fs::path p = tmp / name;
    writeZip(p, files);
    return p;
  }
  // Takes a list where the other overload takes a map, so entries can repeat, keep a chosen order
  // or be folders and links.
  fs::path zipOf(const std::vector<ZipItem>& items, const std::string& name = "skin.zip") {
    const fs::path p = tmp / name;
    writeZip(p, items);
    return p;
  }
  // Installs version 1.0.0 of "paper" with a style sheet, the state the update tests
  // start from.
  void installFirstVersion() {
    Files v1 = minimalPackage("paper", "1.0.0");
    // The update packages used later have no style sheet. This file therefore tells an untouched
    // first version from one that was replaced or mixed with the new files.
    v1["style.css"] = ".smm-node{color:red}";
    auto r = Install(zipOf(v1, "v1.zip").string(), skins.string());
    ASSERT_TRUE(r.has_value()) << r.error().message();
  }
  // Checks the file list, the manifest's content and that no staging or backup folder remains: a
  // failed update must look as if it had never started.
  void expectFirstVersionInPlace() {
    EXPECT_EQ(listTree(skins / "paper"), (std::vector<std::string>{"preview.png", "skin.json", "style.css", "theme.json"}));
    EXPECT_EQ(readFile(skins / "paper/skin.json"), manifestJSON("paper", "1.0.0"));
    EXPECT_EQ(leftovers(skins), std::vector<std::string>{});
  }
};

TEST_F(SkinInstall, ValidSkin) {
  Files files = minimalPackage();
  // The extra text begins with a comma because manifestJSON puts it straight after the author
  // field.
  files["skin.json"] = manifestJSON("paper", "1.0.0",
                                    R"(, "fonts": [{"family": "Inter", "file": "fonts/Inter.woff2", "license": "OFL"}])");
  files["fonts/Inter.woff2"] = "wOF2";
  std::vector<ZipItem> items = zipItems(files);
  // Puts an explicit folder entry before the file inside it, as many zip tools do. The folder must
  // not end up as an extra file or clash with the one needed for the font.
  items.insert(items.begin(), ZipItem{"fonts/", "", AE_IFDIR});

  auto info = Install(zipOf(items).string(), skins.string());
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->ID, "paper");
  EXPECT_EQ(info->Name, "Paper");
  EXPECT_EQ(info->Author, "Ann");
  ASSERT_EQ(info->Fonts.size(), 1u);
  EXPECT_EQ(info->Fonts[0].File, "fonts/Inter.woff2");
  EXPECT_EQ(info->Dir, (skins / "paper").string());

  EXPECT_EQ(listTree(skins / "paper"),
            (std::vector<std::string>{"fonts", "fonts/Inter.woff2", "preview.png", "skin.json", "theme.json"}));
  EXPECT_EQ(readFile(skins / "paper/fonts/Inter.woff2"), "wOF2");
  struct stat st;
  ASSERT_EQ(::stat((skins / "paper/skin.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask 0133 covers the execute bits and the write bits of group and others. A mode of 0644
  // gives 0 here, while 0755 would give 0111 and fail.
  EXPECT_EQ(st.st_mode & 0133, 0u) << "files are never executable or writable by others";
  ASSERT_EQ(::stat((skins / "paper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the staging folder is opened up to 0755 whatever the umask";
  EXPECT_EQ(leftovers(skins), std::vector<std::string>{});
}

// An update replaces the folder as a whole, then removes the backups of this skin, including ones
// left by earlier installs.
TEST_F(SkinInstall, UpdateReplacesTheOldVersionAndRemovesTheBackup) {
  installFirstVersion();
  // An old backup of this skin, and backups and a skin whose ids only begin the same.
  fs::create_directories(skins / ".backup-paper-1700000000");
  // This name also begins with ".backup-paper-", so matching by prefix would delete it. What
  // follows the prefix is "dark-1700000000", which is not just digits, so it belongs to another
  // skin.
  fs::create_directories(skins / ".backup-paper-dark-1700000000");
  fs::create_directories(skins / ".backup-paper-x");
  writeFolder(skins / "paper-dark", minimalPackage("paper-dark"));

  auto info = Install(zipOf(minimalPackage("paper", "2.0.0"), "v2.zip").string(), skins.string());
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_EQ(info->Version, "2.0.0");
  // The whole folder was replaced: the old style sheet did not survive.
  EXPECT_EQ(listTree(skins / "paper"), (std::vector<std::string>{"preview.png", "skin.json", "theme.json"}));
  EXPECT_EQ(readFile(skins / "paper/skin.json"), manifestJSON("paper", "2.0.0"));
  EXPECT_FALSE(fs::exists(skins / ".backup-paper-1700000000"));
  EXPECT_TRUE(fs::exists(skins / ".backup-paper-dark-1700000000")) << "another skin's backup was removed";
  EXPECT_TRUE(fs::exists(skins / ".backup-paper-x"));
  EXPECT_TRUE(fs::exists(skins / "paper-dark/skin.json"));
}

TEST_F(SkinInstall, ArchiveLimitsAreCheckedBeforeAnythingIsWritten) {
  struct Row {
    const char* label;
    std::vector<ZipItem> items;
    std::string want;
  };
  // The minimal package has 3 files, so the loop adds 498 more to reach 501, one over the limit.
  // Using the current size in the name keeps the names unique.
  std::vector<ZipItem> many = zipItems(minimalPackage());
  while (many.size() < 501) many.push_back(ZipItem{"f" + std::to_string(many.size()) + ".png", "x"});
  // Same count, but the added entries are folders: these have no data and still count towards the
  // limit.
  std::vector<ZipItem> manyFolders = zipItems(minimalPackage());
  while (manyFolders.size() < 501) manyFolders.push_back(ZipItem{"d" + std::to_string(manyFolders.size()) + "/", "", AE_IFDIR});
  std::vector<ZipItem> big = zipItems(minimalPackage());
  uint64_t used = 0;
  for (const auto& it : big) used += it.data.size();
  // Fills the package up to exactly 8388608 bytes, and one.png then adds the one byte too many.
  // The zeros compress well, so the archive itself stays small and only the declared sizes break
  // the limit.
  big.push_back(ZipItem{"big.png", std::string(8388608 - used, '\0')});
  big.push_back(ZipItem{"one.png", "x"});

  // The messages quote the entry name with its backslashes escaped, which doubles them once more
  // in the C++ literals. In the last row "./a.css" is cleaned to "a.css" before the comparison, so
  // the two entries count as one name.
  const Row rows[] = {
      {"501 entries", many, "skin package exceeds the entry limit of 500"},
      {"501 entries counting folders", manyFolders, "skin package exceeds the entry limit of 500"},
      {"8,388,609 declared bytes", big, "skin package exceeds the uncompressed size limit of 8388608 bytes"},
      {"zip slip", {{"../evil.css", "x"}}, "skin package entry \"../evil.css\" escapes the package"},
      {"slip below a folder", {{"a/../../evil.css", "x"}}, "skin package entry \"a/../../evil.css\" escapes the package"},
      {"rooted", {{"/x.css", "x"}}, "skin package entry \"/x.css\" has an invalid path"},
      {"drive letter", {{"C:x", "x"}}, "skin package entry \"C:x\" has an invalid path"},
      {"backslash", {{"img\\a.png", "x"}}, "skin package entry \"img\\\\a.png\" contains a backslash"},
      {"UNC with backslashes", {{"\\\\host\\share\\x.css", "x"}},
       "skin package entry \"\\\\\\\\host\\\\share\\\\x.css\" contains a backslash"},
      {"hidden", {{".git/config", "x"}}, "skin package entry \".git/config\" contains a hidden path segment"},
      {"link", {{"style.css", "", AE_IFLNK, "/etc/passwd"}}, "skin package entry \"style.css\" is not a regular file"},
      {"duplicate", {{"a.css", "x"}, {"./a.css", "y"}}, "skin package contains duplicate entry \"a.css\""},
  };
  for (const auto& r : rows) {
    auto got = Install(zipOf(r.items).string(), skins.string());
    ASSERT_FALSE(got.has_value()) << r.label << " was installed";
    EXPECT_EQ(got.error().message(), r.want) << r.label;
    // The rows share one skins path. Its absence after each row shows that the refusal came before
    // any folder was made, and leaves the next row the same starting point.
    EXPECT_FALSE(fs::exists(skins)) << r.label << ": the skins folder was created";
    EXPECT_FALSE(fs::exists(tmp / "evil.css")) << r.label;
  }
}

// Kinds that only the stored Unix mode tells: a FIFO and a character device.
TEST_F(SkinInstall, SpecialFileEntriesAreRefused) {
  // The entry is written as a regular file and its stored mode is patched afterwards. Only the
  // file type bits change, and the content stays a harmless one-byte file.
  for (uint32_t type : {uint32_t{S_IFIFO}, uint32_t{S_IFCHR}, uint32_t{S_IFSOCK}}) {
    Files files = minimalPackage();
    files["dev.css"] = "x";
    const fs::path zip = zipOf(files);
    patchUnixMode(zip, "dev.css", type | 0644);
    auto got = Install(zip.string(), skins.string());
    ASSERT_FALSE(got.has_value()) << std::oct << type;
    EXPECT_EQ(got.error().message(), "skin package entry \"dev.css\" is not a regular file");
    EXPECT_FALSE(fs::exists(skins));
  }
}

// Reaches both limits at once: three package files and big.png make exactly 8388608 bytes, and
// empty folders, which add no bytes, bring the count to exactly 500.
TEST_F(SkinInstall, ArchiveLimitsAllowTheirBoundary) {
  std::vector<ZipItem> items = zipItems(minimalPackage());
  uint64_t used = 0;
  for (const auto& it : items) used += it.data.size();
  items.push_back(ZipItem{"big.png", std::string(8388608 - used, 'a')});
  while (items.size() < 500) items.push_back(ZipItem{"d" + std::to_string(items.size()) + "/", "", AE_IFDIR});
  auto got = Install(zipOf(items).string(), skins.string());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // The size on disk proves that the large entry was written in full and not cut at the limit.
  EXPECT_EQ(fs::file_size(skins / "paper/big.png"), 8388608 - used);
}

TEST_F(SkinInstall, EntryLongerThanDeclaredIsNotInstalled) {
  installFirstVersion();
  Files files = minimalPackage("paper", "2.0.0");
  files["extra.png"] = std::string(1000, 'z');
  const fs::path zip = tmp / "lying.zip";
  // Stored data keeps its 1000 raw bytes readable, and the sizes stand in the local header, where
  // the next step can patch them.
  writeZip(zip, zipItems(files), /*store=*/true);
  // The archive now claims 10 bytes for an entry that holds 1000, so a check of the declared sizes
  // alone would let it pass.
  patchDeclaredSize(zip, "extra.png", 10);

  auto got = Install(zip.string(), skins.string());
  ASSERT_FALSE(got.has_value());
  const std::string& m = got.error().message();
  // Two messages are accepted because the zip reader may notice the mismatch itself during
  // extraction, or hand over the data and leave it to the installer's own count. Either way the
  // update must not go ahead.
  EXPECT_TRUE(m == "skin package entry \"extra.png\" size mismatch: declared 10 bytes, extracted 1000 bytes" ||
              m.starts_with("extract package entry \"extra.png\": "))
      << m;
  expectFirstVersionInPlace();
}

TEST_F(SkinInstall, PathMustBeAnExistingRegularFile) {
  // Opening a FIFO for reading blocks until a writer appears, and there is none here, so an
  // installer that opened it in the plain way would hang the test.
  ASSERT_EQ(::mkfifo((tmp / "pipe.zip").c_str(), 0600), 0);
  fs::create_directories(tmp / "folder.zip");
  struct Row {
    std::string path;
    std::string want;
  };
  const Row rows[] = {
      {(tmp / "missing.zip").string(),
       "open skin package: open " + (tmp / "missing.zip").string() + ": no such file or directory"},
      {(tmp / "folder.zip").string(), "open skin package: " + (tmp / "folder.zip").string() + ": not a regular file"},
      {(tmp / "pipe.zip").string(), "open skin package: " + (tmp / "pipe.zip").string() + ": not a regular file"},
  };
  for (const auto& r : rows) {
    auto got = Install(r.path, skins.string());
    ASSERT_FALSE(got.has_value()) << r.path;
    EXPECT_EQ(got.error().message(), r.want);
  }
  // A regular file gets past the check of its kind and fails only when it is read as an archive,
  // which gives a different message from the rows above.
  writeFile(tmp / "notzip.zip", "plain text, not an archive");
  auto got = Install((tmp / "notzip.zip").string(), skins.string());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "open skin package: zip: not a valid zip file");
  EXPECT_FALSE(fs::exists(skins));
}

// These archives have acceptable entries and fail later, when the package's contents are
// validated. By then a staging folder may exist, so the old skin and the cleanup are checked after
// each row.
TEST_F(SkinInstall, InvalidPackageLeavesTheInstalledSkin) {
  installFirstVersion();
  struct Row {
    const char* label;
    Files files;
    std::string want;
  };
  Files badTheme = minimalPackage("paper", "2.0.0");
  badTheme["theme.json"] = "null";
  const Row rows[] = {
      {"theme null", badTheme, "theme.json: content must be a JSON object"},
      {"no manifest", {{"theme.json", "{}"}, {"preview.png", "x"}},
       "skin.json: required file is missing or unreadable: open skin.json: no such file or directory"},
  };
  for (const auto& r : rows) {
    auto got = Install(zipOf(r.files).string(), skins.string());
    ASSERT_FALSE(got.has_value()) << r.label;
    EXPECT_EQ(got.error().message(), r.want) << r.label;
    expectFirstVersionInPlace();
  }
}

TEST_F(SkinInstall, FailureWhileExtractingLeavesTheInstalledSkin) {
  installFirstVersion();
  // Counts the calls of the hook, which is set only after the first version is installed;
  // otherwise that install's own files would be counted and its second file would fail.
  int extracted = 0;
  testing::ScopedHooks hooks(hook(&testing::Hooks::afterExtract, [&](std::string_view) -> Status {
    if (++extracted == 2) return fail("disk full (injected)");
    return {};
  }));
  auto got = Install(zipOf(minimalPackage("paper", "2.0.0")).string(), skins.string());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "disk full (injected)");
  // The package has three files, so a count of 2 shows that extraction stopped at the failure and
  // did not go on to the last one.
  EXPECT_EQ(extracted, 2);
  expectFirstVersionInPlace();
}

// Lets the old version move to its backup, refuses the move of the staging folder into place, and
// expects the backup to be moved back.
TEST_F(SkinInstall, FailedFinalRenameRestoresTheOldVersion) {
  installFirstVersion();
  std::vector<std::string> renames;
  testing::ScopedHooks hooks(hook(&testing::Hooks::rename, [&](const vault::Root& dir, std::string_view from, std::string_view to) -> Status {
    // Recorded before the refusal below, so the attempted rename is in the list too.
    renames.push_back(std::string(from) + " -> " + std::string(to));
    if (std::string_view(from).starts_with(".staging-")) {
      // The old version must be out of the way (as a backup) at this moment.
      EXPECT_FALSE(fs::exists(skins / "paper"));
      return fail("rename refused (injected)");
    }
    // The other renames are really carried out, since the restore needs a real backup to bring
    // back.
    return dir.renameNoReplace(from, to);
  }));
  auto got = Install(zipOf(minimalPackage("paper", "2.0.0")).string(), skins.string());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "install skin \"paper\": rename refused (injected)");
  // The three steps in order: "paper" to its backup, the staging folder to "paper", which is
  // refused, and the backup back to "paper". The backup's name has a changing number, so only its
  // fixed part is compared.
  ASSERT_EQ(renames.size(), 3u);
  EXPECT_TRUE(renames[0].starts_with("paper -> .backup-paper-")) << renames[0];
  EXPECT_TRUE(renames[2].starts_with(".backup-paper-") && renames[2].ends_with(" -> paper")) << renames[2];
  expectFirstVersionInPlace();
}

TEST_F(SkinInstall, OldVersionIsNeverDeletedWhenItCannotBeRestored) {
  installFirstVersion();
  testing::ScopedHooks hooks(hook(&testing::Hooks::rename, [&](const vault::Root& dir, std::string_view from, std::string_view to) -> Status {
    // Refuses whatever would become "paper", which blocks both the new version and the restore of
    // the old one.
    if (to == "paper") return fail("rename refused (injected)");
    return dir.renameNoReplace(from, to);
  }));
  auto got = Install(zipOf(minimalPackage("paper", "2.0.0")).string(), skins.string());
  ASSERT_FALSE(got.has_value());
  // The caller gets the error of the failed install, not a message about the restore that failed
  // after it.
  EXPECT_EQ(got.error().message(), "install skin \"paper\": rename refused (injected)");
  const auto left = leftovers(skins);
  // Exactly one folder may be left, and it must be the backup: the staging folder is cleaned up,
  // but the only copy of the old version has to stay, even though no skin is installed under its
  // name.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".backup-paper-"));
  EXPECT_EQ(readFile(skins / left[0] / "skin.json"), manifestJSON("paper", "1.0.0"));
}

// An error from Install does not mean that nothing changed. When only the cleaning of backups
// fails, the new version is already in place and stays there.
TEST_F(SkinInstall, FailedBackupCleaningKeepsTheNewVersion) {
  installFirstVersion();
  testing::ScopedHooks hooks(hook(&testing::Hooks::removeBackup, [](const vault::Root&, std::string_view) -> Status {
    return fail("busy (injected)");
  }));
  auto got = Install(zipOf(minimalPackage("paper", "2.0.0")).string(), skins.string());
  ASSERT_FALSE(got.has_value());
  // The full name of the backup ends in a number that the test cannot know, so the text is checked
  // from both ends.
  EXPECT_TRUE(got.error().message().starts_with("clean skin backups \"paper\": remove old skin backup \".backup-paper-"))
      << got.error().message();
  EXPECT_TRUE(got.error().message().ends_with("\": busy (injected)")) << got.error().message();
  EXPECT_EQ(readFile(skins / "paper/skin.json"), manifestJSON("paper", "2.0.0"));
}

// Fails the first of the renames, before anything has moved. The old version is still under its
// own name, and only the staging folder needs cleaning up.
TEST_F(SkinInstall, FailedBackupMoveKeepsTheOldVersion) {
  installFirstVersion();
  testing::ScopedHooks hooks(hook(&testing::Hooks::rename, [&](const vault::Root& dir, std::string_view from, std::string_view to) -> Status {
    if (from == "paper") return fail("rename refused (injected)");
    return dir.renameNoReplace(from, to);
  }));
  auto got = Install(zipOf(minimalPackage("paper", "2.0.0")).string(), skins.string());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "backup existing skin \"paper\": rename refused (injected)");
  expectFirstVersionInPlace();
}

// A backup name is ".backup-", the id, a hyphen and then at least one digit and nothing else. Ids
// may contain hyphens, so for "abc" the name ".backup-abc-def-1700000000" leaves "def-1700000000",
// which is refused, while for "abc-def" it matches.
TEST(SkinBackups, NamesMatchExactly) {
  struct Row {
    const char* name;
    const char* id;
    bool match;
  };
  const Row rows[] = {
      {".backup-abc-1700000000", "abc", true},     {".backup-abc-def-1700000000", "abc", false},
      {".backup-abc-def-1700000000", "abc-def", true}, {".backup-abc-", "abc", false},
      {".backup-abc-12a", "abc", false},           {".backup-abc-1-2", "abc", false},
      {".backup-abc1", "abc", false},              {"backup-abc-1", "abc", false},
      {".backup-abc-1700000000", "ab", false},
  };
  for (const auto& r : rows) EXPECT_EQ(isBackupName(r.name, r.id), r.match) << r.name << " for " << r.id;
}

TEST(SkinBackups, RemovesOnlyFoldersOfThatSkin) {
  TempDir tmp;
  // The inner folder makes sure that a backup is removed with its contents and not only when it is
  // empty.
  fs::create_directories(tmp / ".backup-abc-1/inner");
  fs::create_directories(tmp / ".backup-abc-def-2");
  // The name fits the pattern for "abc", but a plain file is not a backup folder and must survive.
  writeFile(tmp / ".backup-abc-3", "a file, not a backup folder");
  auto root = vault::Root::open(tmp.path().string());
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(removeOldBackups(**root, "abc").has_value());
  EXPECT_EQ(listTree(tmp.path()), (std::vector<std::string>{".backup-abc-3", ".backup-abc-def-2"}));
}

TEST(SkinArchive, EntryNames) {
  struct Row {
    const char* name;
    // One field serves both outcomes, and the flag after it says how to read it.
    std::string want;  // the cleaned path, or the error
    bool ok;
  };
  // Names are judged after cleaning: "a/../b.css" stays inside and becomes "b.css", while "a/.."
  // leaves no name at all and is invalid. A single letter before a colon is refused like a drive,
  // so "a:b.css" fails and "ab:c.css" passes.
  const Row rows[] = {
      {"skin.json", "skin.json", true},
      {"./a.css", "a.css", true},
      {"a/../b.css", "b.css", true},
      {"fonts/", "fonts", true},
      {"ab:c.css", "ab:c.css", true},
      {"a:b.css", "skin package entry \"a:b.css\" has an invalid path", false},
      {"", "skin package entry \"\" has an invalid path", false},
      {"./", "skin package entry \"./\" has an invalid path", false},
      {"a/..", "skin package entry \"a/..\" has an invalid path", false},
      {"/x.css", "skin package entry \"/x.css\" has an invalid path", false},
      {"//host/share/x.css", "skin package entry \"//host/share/x.css\" has an invalid path", false},
      {"C:x", "skin package entry \"C:x\" has an invalid path", false},
      {"c:/x", "skin package entry \"c:/x\" has an invalid path", false},
      {"..", "skin package entry \"..\" escapes the package", false},
      {"../x.css", "skin package entry \"../x.css\" escapes the package", false},
      {"a\\b", "skin package entry \"a\\\\b\" contains a backslash", false},
      {".git/config", "skin package entry \".git/config\" contains a hidden path segment", false},
      {"img/.x.png", "skin package entry \"img/.x.png\" contains a hidden path segment", false},
  };
  for (const auto& r : rows) {
    auto got = archiveName(r.name);
    if (r.ok) {
      ASSERT_TRUE(got.has_value()) << r.name << ": " << got.error().message();
      EXPECT_EQ(*got, r.want);
    } else {
      ASSERT_FALSE(got.has_value()) << r.name;
      EXPECT_EQ(got.error().message(), r.want);
    }
  }
}

TEST(SkinArchive, ValidateEntries) {
  // Builds entries directly, without a zip on disk, which allows sizes that no real test archive
  // could hold.
  auto file = [](std::string name, uint64_t size = 1) { return zip::ZipEntry{std::move(name), false, true, size}; };
  auto folder = [](std::string name) { return zip::ZipEntry{std::move(name), true, true, 0}; };
  EXPECT_TRUE(validateArchive({file("a.css"), folder("img/"), folder("img/"), file("img/a.png")}).has_value())
      << "folder entries may repeat";
  // Exactly 8388608 bytes are still allowed, and the folder adds nothing to the sum.
  EXPECT_TRUE(validateArchive({file("a", 8388608), folder("b/")}).has_value());
  auto over = validateArchive({file("a", 8388608), file("b", 1)});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message(), "skin package exceeds the uncompressed size limit of 8388608 bytes");
  // Added in 64 bits, 8 and UINT64_MAX - 4 wrap round to 3, which would look far below the limit.
  // The sum has to be compared without overflowing.
  auto wrap = validateArchive({file("a", 8), file("b", UINT64_MAX - 4)});
  ASSERT_FALSE(wrap.has_value()) << "a huge declared size must not wrap the total";
  // The name is checked before the kind.
  auto order = validateArchive({zip::ZipEntry{"../l", false, false, 0}});
  ASSERT_FALSE(order.has_value());
  // This entry breaks two rules, by its name and by its kind. The expected message fixes which of
  // the two is reported.
  EXPECT_EQ(order.error().message(), "skin package entry \"../l\" escapes the package");
}

// Collects the log in a string, so the tests can see which folders a listing complained about.
class SkinList : public ::testing::Test {
 protected:
  void SetUp() override {
    setLogSink([this](const std::string& line) { log += line; });
  }
  // The sink holds a pointer to this fixture, so it must be taken out before the fixture is
  // destroyed, or a later log line would write to a dead object.
  void TearDown() override { setLogSink({}); }
  TempDir tmp;
  fs::path skins = tmp / "skins";
  std::string log;
};

TEST_F(SkinList, MissingFolderHoldsNoSkins) {
  auto got = List((tmp / "nothing/here").string());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->empty());
}

// One broken folder must not hide the other skins. Folders that hold an invalid package are
// skipped with a log line, while names outside the id pattern, plain files and links do not appear
// in the list.
TEST_F(SkinList, ValidSkinsSortedInvalidOnesLoggedAndSkipped) {
  writeFolder(skins / "zeta", minimalPackage("zeta"));
  writeFolder(skins / "alpha", minimalPackage("alpha"));
  writeFolder(skins / "named-apart", minimalPackage("beta"));  // folder name and id differ: still listed
  Files broken = minimalPackage("broken");
  broken.erase("preview.png");
  writeFolder(skins / "broken", broken);
  writeFolder(skins / "Upper", minimalPackage("upper"));       // name does not match the id pattern
  writeFolder(skins / ".staging-x", minimalPackage("staging"));
  writeFile(skins / "file-skin", "not a folder");
  // The link points to a valid skin, so following it would list "alpha" twice.
  fs::create_directory_symlink(skins / "alpha", skins / "linked");

  auto got = List(skins.string());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::vector<std::string> ids, dirs;
  for (const auto& i : *got) {
    ids.push_back(i.ID);
    dirs.push_back(i.Dir);
  }
  // The ids come from the manifests, which is why "beta" appears here although its folder is
  // called "named-apart". Its Dir, checked next, still points to the real folder.
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "beta", "zeta"}));
  EXPECT_EQ(dirs[1], (skins / "named-apart").string());
  EXPECT_NE(log.find("skip invalid skin directory \"broken\": preview.png: required file is missing or unreadable: "),
            std::string::npos)
      << log;
  // A name that does not fit the id pattern is passed over silently; only a folder with a fitting
  // name and a bad package is worth a log line.
  EXPECT_EQ(log.find("Upper"), std::string::npos);
}

TEST_F(SkinList, RemoveDeletesOneSkin) {
  writeFolder(skins / "paper", minimalPackage("paper"));
  writeFolder(skins / "paper-dark", minimalPackage("paper-dark"));
  ASSERT_TRUE(Remove(skins.string(), "paper").has_value());
  EXPECT_FALSE(fs::exists(skins / "paper"));
  EXPECT_TRUE(fs::exists(skins / "paper-dark/skin.json"));
  // Removal can be repeated: a missing skin, or even a missing skins folder, counts as done.
  EXPECT_TRUE(Remove(skins.string(), "paper").has_value()) << "removing a skin that is not installed succeeds";
  EXPECT_TRUE(Remove((tmp / "none").string(), "paper").has_value());
  // The id becomes part of a path, so it is checked before anything is deleted. The pattern allows
  // no dots or slashes, which rules out ".." and "../skins", and "ab" is one character short of
  // the minimum of three.
  for (const char* bad : {"..", "../skins", "Paper", "ab", ".backup-paper-1"}) {
    auto got = Remove(skins.string(), bad);
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_EQ(got.error().message(), "skin id must match ^[a-z0-9-]{3,40}$");
  }
  EXPECT_TRUE(fs::exists(skins / "paper-dark/skin.json"));
}

// Takes the result of the config directory lookup, error included, so that a failed lookup is
// passed on with a prefix and needs no check by the caller.
TEST(SkinBindings, UserSkinsFolderFromTheConfigDirectory) {
  auto ok = userSkinsDir(std::string("/home/ann/.config"));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "/home/ann/.config/tavik/skins");
  auto failed = userSkinsDir(Result<std::string>(std::unexpected(Error("neither $XDG_CONFIG_HOME nor $HOME are defined"))));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "resolve user config directory: neither $XDG_CONFIG_HOME nor $HOME are defined");
  // A relative directory is refused under the same prefix. The rest of the text is left open here.
  auto relative = userSkinsDir(std::string("config"));
  ASSERT_FALSE(relative.has_value());
  EXPECT_TRUE(relative.error().message().starts_with("resolve user config directory: "));
}

TEST(SkinBindings, InstallListRemoveThroughTheConfigDirectory) {
  TempDir tmp;
  // Stands in for a successful lookup of the user's config directory, so the calls below work
  // under the temporary folder and leave the real one alone.
  const Result<std::string> config = (tmp / "cfg").string();
  writeZip(tmp / "s.zip", minimalPackage("paper"));
  auto installed = InstallSkin(config, (tmp / "s.zip").string());
  ASSERT_TRUE(installed.has_value()) << installed.error().message();
  EXPECT_EQ(installed->Dir, (tmp / "cfg/tavik/skins/paper").string());
  auto listed = ListUserSkins(config);
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].ID, "paper");
  ASSERT_TRUE(RemoveSkin(config, "paper").has_value());
  EXPECT_FALSE(fs::exists(tmp / "cfg/tavik/skins/paper"));
  auto none = ListUserSkins(config);
  ASSERT_TRUE(none.has_value());
  // With the last skin removed, the list must serialise as an empty array and not as null.
  EXPECT_EQ(json::dump(json::Ordered(*none)), "[]");
}

// Optional parts differ in how they are left out: an empty font list and an empty tag map drop
// their keys, while empty strings and a false "dark" are still written.
TEST(SkinBindings, InfoJSON) {
  Info bare;
  bare.ID = "paper";
  bare.Name = "Paper <1>";
  bare.Version = "1.0.0";
  bare.Dir = "/c/tavik/skins/paper";
  EXPECT_EQ(json::dump(json::Ordered(bare)),
            R"({"id":"paper","name":"Paper \u003c1\u003e","version":"1.0.0","author":"","description":"","license":"",)"
            R"("minAppVersion":"","dark":false,"dir":"/c/tavik/skins/paper"})");

  Info full = bare;
  full.Dark = true;
  full.Fonts = {Font{"Inter", "fonts/Inter.woff2", "OFL"}};
  // Given with "color" first but written with "background" first: the tags come out sorted by key,
  // so the output does not depend on the order in which they were added.
  full.Tags = {{"color", "#fff"}, {"background", "#000"}};
  EXPECT_EQ(json::dump(json::Ordered(full)),
            R"({"id":"paper","name":"Paper \u003c1\u003e","version":"1.0.0","author":"","description":"","license":"",)"
            R"("minAppVersion":"","dark":true,"fonts":[{"family":"Inter","file":"fonts/Inter.woff2","license":"OFL"}],)"
            R"("tags":{"background":"#000","color":"#fff"},"dir":"/c/tavik/skins/paper"})");
}

}  // namespace
}  // namespace tavik::skin
