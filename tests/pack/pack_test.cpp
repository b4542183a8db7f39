/*
 * Checks that a map and its attachments can be exported into one zip package and imported from it
 * into another vault. The fixture opens two vaults, src_ and dst_, under one temporary folder;
 * tests lay out files on disk, call Export or importWithLimit, and compare the returned name or
 * message with the files left behind. Packages for the round trip come from Export itself, while
 * broken or unusual ones are built by writeZip. The refusal tests also look at the target, because
 * a failed export or import must leave nothing of its own there.
 */
#include "pack/pack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "assets/samples.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"
#include "zip/reader.hpp"

namespace tavik::pack {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::writeFile;
using namespace samples;

// A zip written entry by entry, names exactly as given.
void writeZip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_zip_set_compression_deflate(a);
  // A failed ASSERT leaves only this helper, which is why it returns void; the calling test goes
  // on after recording the failure.
  ASSERT_EQ(archive_write_open_filename(a, p.c_str()), ARCHIVE_OK);
  for (const auto& [name, data] : entries) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size must be set before the header is written, because libarchive accepts no more data
    // for an entry than its header announced.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << name;
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the zip's central directory, so the file is a complete package only after this
  // call.
  archive_write_close(a);
  archive_write_free(a);
}

std::vector<zip::ZipEntry> centralDirectory(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY);
  auto r = zip::readCentralDirectory(fd, 1000);
  ::close(fd);
  // A directory that cannot be read gives an empty list, which the callers' checks on names and
  // sizes then report.
  return r ? *r : std::vector<zip::ZipEntry>{};
}

// Builds a small map with one child node per image reference, keeping order and repeats. media is
// put on the root node, and only when it is not empty, so a map can also be made without that
// member.
std::string mapWith(std::initializer_list<std::string_view> images, std::string_view media = "") {
  json::Value children = json::Value::array();
  for (auto i : images) children.push_back({{"data", {{"text", "n"}, {"image", i}}}, {"children", json::Value::array()}});
  json::Value root = {{"data", {{"text", "root"}}}, {"children", children}};
  if (!media.empty()) root["data"]["media"] = {{"path", media}};
  return json::dump(json::Value{{"version", 1}, {"root", root}});
}

class PackTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-pack"};

  void SetUp() override {
    dir_ = tmp_.path();
    // dir_ must be set before this, as open builds its paths from it.
    src_ = open("src");
    dst_ = open("dst");
  }
  vault::RootPtr open(const std::string& name) {
    fs::create_directories(dir_ / name);
    auto r = vault::Root::open((dir_ / name).string());
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }
  // Every file under a folder, as relative paths.
  std::set<std::string> files(const std::string& name) {
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir_ / name)) {
      // Folders are left out, so an empty set means that there are no files, even if empty folders
      // remain.
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), dir_ / name).string());
    }
    return out;
  }

  fs::path dir_;
  // Declared after tmp_, so both vaults are destroyed before the temporary folder object is.
  vault::RootPtr src_, dst_;
};

TEST_F(PackTest, RoundTripWithPicturesAudioAndVideo) {
  // Nine image references and one media path, of which three files belong in the package. a.png is
  // named three times but packed once, and song.mp3 and clip.mp4 go in as well. The web address
  // and the data URL are not vault files, notes/b.png lies outside assets, assets/sub/c.png lies
  // in a subfolder, and gone.png has no file. Those five are left out without making the export
  // fail.
  std::string map = mapWith({"assets/a.png", "assets/a.png", "assets/a.png", "https://x.test/i.png",
                             "data:image/png;base64,AAAA", "notes/b.png", "assets/sub/c.png", "assets/gone.png",
                             "assets/song.mp3"},
                            "assets/clip.mp4");
  writeFile(dir_ / "src/Plan.tavi", map);
  writeFile(dir_ / "src/assets/a.png", png());
  writeFile(dir_ / "src/assets/song.mp3", mp3WithID3());
  writeFile(dir_ / "src/assets/clip.mp4", mp4());
  writeFile(dir_ / "src/assets/sub/c.png", png());
  writeFile(dir_ / "src/notes/b.png", png());
  // A package already at the destination has to be replaced, not refused or added to.
  writeFile(dir_ / "out/Plan.tavipack", "old package");

  ASSERT_TRUE(Export(src_.get(), "Plan.tavi", (dir_ / "out/Plan.tavipack").string()).has_value());
  // Only the package is left beside the destination.
  EXPECT_EQ(files("out"), std::set<std::string>{"Plan.tavipack"});
  auto entries = centralDirectory(dir_ / "out/Plan.tavipack");
  std::vector<std::string> names;
  for (auto& e : entries) names.push_back(e.name);
  // The entries are expected in alphabetical order, attachments and the two JSON files alike.
  EXPECT_EQ(names, (std::vector<std::string>{"assets/a.png", "assets/clip.mp4", "assets/song.mp3", "manifest.json",
                                             "map.json"}));

  int fd = ::open((dir_ / "out/Plan.tavipack").c_str(), O_RDONLY);
  auto read = readPackEntries(fd, ImportLimit);
  ::close(fd);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // The map travels byte for byte; it is not parsed and written out again.
  EXPECT_EQ(read->at("map.json"), map);
  auto manifest = json::parse(read->at("manifest.json"));
  ASSERT_TRUE(manifest.has_value());
  EXPECT_EQ((*manifest)["format"], "tavipack");
  EXPECT_EQ((*manifest)["version"], 1);
  EXPECT_EQ((*manifest)["name"], "Plan");
  // The time differs from run to run, so only its length is checked.
  EXPECT_EQ((*manifest)["createdAt"].get<std::string>().size(), 20u);
  // Both sides are compared as parsed JSON, so spacing does not matter, but the order of the
  // attachments does. The sizes are those of the sample files on disk, not their compressed sizes.
  EXPECT_EQ((*manifest)["assets"], json::Value::parse(R"([{"path":"assets/a.png","bytes":)" +
                                                      std::to_string(png().size()) +
                                                      R"(},{"path":"assets/clip.mp4","bytes":)" +
                                                      std::to_string(mp4().size()) +
                                                      R"(},{"path":"assets/song.mp3","bytes":)" +
                                                      std::to_string(mp3WithID3().size()) + "}]"));
  EXPECT_TRUE(read->at("manifest.json").ends_with("}\n"));

  auto first = importWithLimit(dst_.get(), (dir_ / "out/Plan.tavipack").string(), ImportLimit);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // The name comes from the manifest, where it is Plan without an ending; .tavi is added on
  // import.
  EXPECT_EQ(*first, "Plan.tavi");
  EXPECT_EQ(readFile(dir_ / "dst/Plan.tavi"), map);
  EXPECT_EQ(readFile(dir_ / "dst/assets/a.png"), png());
  EXPECT_EQ(readFile(dir_ / "dst/assets/song.mp3"), mp3WithID3());
  EXPECT_EQ(readFile(dir_ / "dst/assets/clip.mp4"), mp4());

  // Again: a new map name, and the attachments already there are left alone.
  writeFile(dir_ / "dst/assets/a.png", "changed here");
  auto second = importWithLimit(dst_.get(), (dir_ / "out/Plan.tavipack").string(), ImportLimit);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, "Plan-1.tavi");
  // Plan.tavi and Plan-1.tavi are both taken by now, so the third import gets number 2. The check
  // after it shows that neither repeat put the packaged a.png back over the changed one.
  EXPECT_EQ(*importWithLimit(dst_.get(), (dir_ / "out/Plan.tavipack").string(), ImportLimit), "Plan-2.tavi");
  EXPECT_EQ(readFile(dir_ / "dst/assets/a.png"), "changed here");
}

TEST_F(PackTest, ExportRefusals) {
  // These three files exist, so their refusals come from the rules on ending, hidden folders and
  // JSON, not from a failed read.
  writeFile(dir_ / "src/notes.txt", "{}");
  writeFile(dir_ / "src/.hidden/m.tavi", "{}");
  writeFile(dir_ / "src/bad.tavi", "{not json");
  struct Case {
    const char* map;
    const char* message;
  } cases[] = {
      {"notes.txt", "only .tavi files can be exported"},
      {".hidden/m.tavi", "map path cannot contain hidden directories"},
      {"bad.tavi", "map content is not valid JSON"},
      {"../x.tavi", "path escapes the vault"},
  };
  for (const auto& c : cases) {
    auto r = Export(src_.get(), c.map, (dir_ / "out.tavipack").string());
    ASSERT_FALSE(r.has_value()) << c.map;
    EXPECT_EQ(r.error().message(), c.message) << c.map;
  }
  auto missing = Export(src_.get(), "none.tavi", (dir_ / "out.tavipack").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("failed to read map: ")) << missing.error().message();
  // None of the five failed exports may leave a package, not even a partial one.
  EXPECT_FALSE(fs::exists(dir_ / "out.tavipack"));
}

TEST_F(PackTest, UnsafeEntryNamesWriteNothing) {
  // name is stored in the zip exactly as written here. The last case differs from the others:
  // assets/x.jpg is an acceptable name, but the entry holds PNG bytes, so it is the content check
  // that refuses it.
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"../x.png", "package path escapes the vault: ../x.png"},
      {"assets/../../x.png", "package path escapes the vault: assets/../../x.png"},
      {"/abs.png", "absolute paths are not allowed in packages: /abs.png"},
      {"C:/x.png", "absolute paths are not allowed in packages: C:/x.png"},
      {"assets\\x.png", "invalid package path: assets\\x.png"},
      {"assets/x:y.png", "package entry is not an attachment: assets/x:y.png"},
      {"assets/.hidden.png", "package entry is not an attachment: assets/.hidden.png"},
      {"assets/sub/x.png", "package entry is not an attachment: assets/sub/x.png"},
      {"assets/CON.png", "package entry is not an attachment: assets/CON.png"},
      {"notes.tavi", "package entry is not an attachment: notes.tavi"},
      {"assets/x.jpg", "package attachment is invalid: assets/x.jpg: asset content does not match file type"},
  };
  for (const auto& c : cases) {
    fs::path p = dir_ / "bad.tavipack";
    // A good attachment stands before the bad entry, so an import that wrote entries as it met
    // them would leave ok.png behind. The map is valid too, which leaves the bad entry as the only
    // reason to refuse.
    writeZip(p, {{"assets/ok.png", png()}, {c.name, png()}, {"map.json", "{}"}});
    auto r = importWithLimit(dst_.get(), p.string(), ImportLimit);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_TRUE(files("dst").empty()) << c.name;
  }
}

TEST_F(PackTest, PackageContentRules) {
  fs::path p = dir_ / "p.tavipack";
  // p is written anew for each case, and this one has an attachment but no map.json.
  writeZip(p, {{"assets/ok.png", png()}});
  EXPECT_EQ(importWithLimit(dst_.get(), p.string(), ImportLimit).error().message(),
            "package does not contain map content");
  writeZip(p, {{"map.json", "{oops"}});
  EXPECT_EQ(importWithLimit(dst_.get(), p.string(), ImportLimit).error().message(), "package map is not valid JSON");
  writeFile(p, "not a zip");
  EXPECT_TRUE(importWithLimit(dst_.get(), p.string(), ImportLimit).error().message().starts_with(
      "failed to read package file: "));
  EXPECT_TRUE(files("dst").empty());

  // The later of two entries with one name wins; folder entries are ignored.
  std::string other = png() + "second";
  writeZip(p, {{"assets/", ""}, {"assets/x.png", png()}, {"assets/x.png", other}, {"map.json", "{}"}});
  auto r = importWithLimit(dst_.get(), p.string(), ImportLimit);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, std::string(DefaultMapName) + ".tavi");  // no manifest
  EXPECT_EQ(readFile(dir_ / "dst/assets/x.png"), other);
}

TEST_F(PackTest, ImportedMapNames) {
  writeFile(dir_ / "dst/Plan.tavi", "mine");
  // The cases share one destination and must run in this order, because each import takes a name
  // that the next one finds in use. Plan.tavi is there from the start, so the first gets Plan-1.
  // The hidden name .secret falls back to the default name while it is free; the empty name, the
  // number 7 and the unreadable manifest then get -1, -2 and -3.
  struct Case {
    // The doubled backslash in the second case is a JSON escape for one. The value is cut down to
    // its last part at either kind of slash, loses the spaces around it, and does not get a second
    // .tavi.
    std::string manifest;
    std::string expected;
  } cases[] = {
      {R"({"name":"Plan"})", "Plan-1.tavi"},
      {R"({"name":" a/b\\Notes.tavi "})", "Notes.tavi"},
      {R"({"name":".secret"})", std::string(DefaultMapName) + ".tavi"},
      {R"({"name":""})", std::string(DefaultMapName) + "-1.tavi"},
      {R"({"name":7})", std::string(DefaultMapName) + "-2.tavi"},
      {"not json", std::string(DefaultMapName) + "-3.tavi"},
  };
  for (const auto& c : cases) {
    fs::path p = dir_ / "p.tavipack";
    writeZip(p, {{"manifest.json", c.manifest}, {"map.json", "{}"}});
    auto r = importWithLimit(dst_.get(), p.string(), ImportLimit);
    ASSERT_TRUE(r.has_value()) << c.manifest << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.manifest;
  }
  EXPECT_EQ(readFile(dir_ / "dst/Plan.tavi"), "mine");
  // A name the strict file-name rule refuses stops the import before anything is written.
  fs::path p = dir_ / "p.tavipack";
  writeZip(p, {{"assets/ok.png", png()}, {"manifest.json", R"({"name":"CON"})"}, {"map.json", "{}"}});
  EXPECT_FALSE(importWithLimit(dst_.get(), p.string(), ImportLimit).has_value());
  // The destination already holds maps from the cases above, but none of those packages had
  // attachments. An assets folder could therefore only come from this refused import.
  EXPECT_FALSE(fs::exists(dir_ / "dst/assets"));
}

TEST_F(PackTest, SizeLimits) {
  fs::path p = dir_ / "p.tavipack";
  // Declared sizes over the limit: refused before any entry is read.
  writeZip(p, {{"assets/a.png", png() + filler(5000)}, {"map.json", "{}"}});
  // The attachment with its filler of 5000 is over the 4000 allowed.
  EXPECT_EQ(importWithLimit(dst_.get(), p.string(), 4000).error().message(), "package exceeds size limit");

  // A bomb: the directory declares 10 bytes, the data inflates to 1 MiB.
  writeZip(p, {{"assets/a.png", png() + std::string(1 << 20, '\0')}, {"map.json", "{}"}});
  std::string zip = readFile(p);
  // These four bytes mark a header in the zip's central directory. The first match belongs to the
  // first entry, assets/a.png.
  size_t cd = zip.find("PK\x01\x02");
  ASSERT_NE(cd, std::string::npos);
  // The uncompressed size sits 24 bytes into that header as four bytes, lowest first. Writing 10,
  // 0, 0, 0 makes it 10, while the compressed data stays as it was.
  zip[cd + 24] = 10;
  zip[cd + 25] = zip[cd + 26] = zip[cd + 27] = 0;
  writeFile(p, zip);
  // Makes sure the edit took effect. With the true size still declared, the import would be
  // refused by the check on declared sizes and this case would prove nothing new.
  ASSERT_EQ(centralDirectory(p).at(0).size, 10u);
  // The declared sizes, 10 bytes and 2 for the map, are far below 65536, so the refusal has to
  // come from counting the bytes as they inflate. It also has to come before anything is written.
  EXPECT_EQ(importWithLimit(dst_.get(), p.string(), 65536).error().message(), "package exceeds size limit");
  EXPECT_TRUE(files("dst").empty());
}

TEST(PackRulesTest, AssetReferences) {
  // isVaultAsset is the wider of the two rules: it accepts a reference in a subfolder of assets,
  // which packableAsset refuses. A reference needs both the assets/ start and a known ending, so
  // neither a web address that contains assets/ nor a data: prefix passes.
  EXPECT_TRUE(isVaultAsset("assets/a.png"));
  EXPECT_TRUE(isVaultAsset("assets/sub/a.png"));
  EXPECT_FALSE(isVaultAsset("assets/a.txt"));
  EXPECT_FALSE(isVaultAsset("https://x/assets/a.png"));
  EXPECT_FALSE(isVaultAsset("data:assets/a.png"));
  EXPECT_FALSE(isVaultAsset(""));
  EXPECT_TRUE(packableAsset("assets/a.png"));
  // Each path breaks one rule for a plain file name directly in assets: a subfolder, a hidden
  // name, a step upwards, a colon, an empty part, a backslash, and a device name reserved on
  // Windows, here in small letters.
  for (const char* s : {"assets/sub/a.png", "assets/.a.png", "assets/../x.png", "assets/a:b.png", "assets//a.png",
                        "assets/a\\b.png", "assets/nul.png"}) {
    EXPECT_FALSE(packableAsset(s)) << s;
  }
  // An image that is not a string is an error, rather than a reference to be passed over.
  auto bad = collectAssets(R"({"root":{"data":{"image":5}}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message().starts_with("failed to parse map: "));
  // A map whose root is null has no attachments; the result is an empty list and not an error.
  EXPECT_EQ(*collectAssets(R"({"root":null})"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavik::pack
