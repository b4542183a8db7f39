/*
 * Runs the skin package validator on tables of good and faulty input and on zip archives with
 * patched bytes, comparing either the exact error text or its fixed beginning. Package cases start
 * from a minimal valid set of files, change it, write it out both as a folder and as a zip
 * archive, and hand each path to ValidatePath. The CSS, selector and path rules are also called
 * directly, with no package around them. Some rows hold two faults at once, so the tables fix the
 * order of the checks as well as their wording.
 */
#include "skin/validate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.hpp"
#include "skin/filetree.hpp"
#include "skin/install.hpp"

namespace tavik::skin {
namespace {

using namespace testfix;

// One change to the minimal package and the outcome it must have. The rows are filled in by
// position, so a new field belongs at the end with a default value, or the existing rows no longer
// line up.
struct PackageCase {
  const char* label;
  Files set;                      // files added or replaced in the minimal package
  std::vector<std::string> drop;  // files removed from it
  std::string want;               // "" when the package is valid
  // Set where a message ends in detail the table does not fix, such as the text after "skin.json:
  // invalid JSON: ". Rows that leave it out are compared in full.
  bool prefix = false;            // `want` is only the beginning of the message
};

// Adds only the outer braces. The caller writes the commas between fields, and nothing is checked,
// so a broken fragment gives broken JSON.
std::string manifestWith(const std::string& fields) { return "{" + fields + "}"; }
// Valid values for the three fields skin.json must have, so a row that appends fonts or tags can
// fail on the appended part alone. Appended text has to begin with a comma.
const std::string kBase = R"("id": "paper", "name": "Paper", "version": "1.0.0")";

// Rows with two faults pin the order of the checks. In {"lines": 1, "seedSalt": "x"} both values
// have the wrong type and lines stands first, yet the message must name seedSalt, because number
// keys are checked before boolean keys. In the same way id comes before version, version before
// name, lineStyle before the shapes, theme.json before preview.png and style.css before
// render.json.
std::vector<PackageCase> packageCases() {
  // A complete entry. Put in front of a faulty one it moves the fault to index 1, so the expected
  // message says fonts[1] and proves that the index follows the position in the list, counted from
  // 0.
  const std::string font = R"({"family": "Inter", "file": "fonts/Inter.woff2", "license": "OFL"})";
  // Supplies the square brackets itself, so a row can hold several entries by writing the comma
  // between them. The row where fonts is not a list therefore builds its manifest without this
  // helper.
  auto withFonts = [&](const std::string& list) { return manifestWith(kBase + R"(, "fonts": [)" + list + "]"); };
  // Takes the whole value of tags, braces included, unlike withFonts.
  auto withTags = [&](const std::string& tags) { return manifestWith(kBase + R"(, "tags": )" + tags); };
  // Inside the raw strings a backslash belongs to the JSON: "fonts\\x.woff2" is a path with one
  // backslash once parsed, and " \t" is a space and a tab. The row with rgb() and hsla() needs the
  // delimiter j, because its JSON contains )" and would end a plain raw string early. A name like
  // f.woff2/x turns f.woff2 into a folder, which is how rows put a folder where a file is
  // required. The id length rows use 2 and 41 characters, just outside the range of 3 to 40.
  return {
      {"minimal package", {}, {}, ""},
      {"every optional part",
       {{"skin.json", withFonts(font)},
        {"fonts/Inter.woff2", "wOF2"},
        {"style.css", ".smm-node{color:red}\n@font-face{font-family:Inter;src:url(fonts/Inter.woff2)}"},
        {"render.json", R"({"engine": "rough", "rough": {"roughness": 1.5, "doubleStroke": true, "fillStyle": "hachure"}})"},
        {"theme.json", R"({"lineStyle": "curve", "backgroundImage": "img/bg.png", "root": {"shape": "ellipse"}})"}},
       {},
       ""},

      // skin.json
      {"skin.json missing", {}, {"skin.json"},
       "skin.json: required file is missing or unreadable: open skin.json: no such file or directory"},
      {"skin.json not JSON", {{"skin.json", "{"}}, {}, "skin.json: invalid JSON: ", true},
      {"skin.json id of the wrong type", {{"skin.json", R"({"id": 5, "name": "P", "version": "1.0.0"})"}}, {},
       "skin.json: invalid JSON: ", true},
      {"skin.json an array", {{"skin.json", "[]"}}, {}, "skin.json: invalid JSON: ", true},
      {"skin.json null", {{"skin.json", "null"}}, {}, "skin.json: id must match ^[a-z0-9-]{3,40}$"},
      {"id upper case", {{"skin.json", manifestJSON("Paper")}}, {}, "skin.json: id must match ^[a-z0-9-]{3,40}$"},
      {"id too short", {{"skin.json", manifestJSON("ab")}}, {}, "skin.json: id must match ^[a-z0-9-]{3,40}$"},
      {"id too long", {{"skin.json", manifestJSON(std::string(41, 'a'))}}, {},
       "skin.json: id must match ^[a-z0-9-]{3,40}$"},
      {"id matched without regard to key case",
       {{"skin.json", R"({"ID": "paper", "Name": "Paper", "VERSION": "1.0.0"})"}}, {}, ""},
      {"version 1.2", {{"skin.json", manifestJSON("paper", "1.2")}}, {}, "skin.json: version must be semver-shaped"},
      {"version with pre-release and build", {{"skin.json", manifestJSON("paper", "1.2.3-beta.1+build.5")}}, {}, ""},
      {"version with a trailing line feed", {{"skin.json", manifestJSON("paper", "1.2.3\\n")}}, {},
       "skin.json: version must be semver-shaped"},
      {"id checked before version", {{"skin.json", manifestJSON("X", "1")}}, {},
       "skin.json: id must match ^[a-z0-9-]{3,40}$"},
      {"name empty", {{"skin.json", R"({"id": "paper", "name": "", "version": "1.0.0"})"}}, {},
       "skin.json: name is required"},
      {"version checked before name", {{"skin.json", R"({"id": "paper", "version": "1"})"}}, {},
       "skin.json: version must be semver-shaped"},

      // fonts
      {"font family blank", {{"skin.json", withFonts(R"({"family": " \t", "file": "f.woff2", "license": "OFL"})")}},
       {}, "skin.json: fonts[0].family is required"},
      {"font license missing", {{"skin.json", withFonts(R"({"family": "Inter", "file": "f.woff2"})")}}, {},
       "skin.json: fonts[0].license is required"},
      {"font file in upper case", {{"skin.json", withFonts(R"({"family": "I", "file": "fonts/Inter.WOFF2", "license": "O"})")},
        {"fonts/Inter.WOFF2", "wOF2"}}, {}, ""},
      {"font file with a non-ASCII name",
       {{"skin.json", withFonts(R"({"family": "S", "file": "fonts/Schrift-ä.woff2", "license": "O"})")},
        {"fonts/Schrift-ä.woff2", "wOF2"}}, {}, ""},
      {"font file climbing out", {{"skin.json", withFonts(R"({"family": "I", "file": "../x.woff2", "license": "O"})")}},
       {}, "skin.json: fonts[0].file must be a package-relative .woff2 path"},
      {"font file with a double slash",
       {{"skin.json", withFonts(R"({"family": "I", "file": "fonts//x.woff2", "license": "O"})")}}, {},
       "skin.json: fonts[0].file must be a package-relative .woff2 path"},
      {"font file in a hidden folder",
       {{"skin.json", withFonts(R"({"family": "I", "file": ".fonts/x.woff2", "license": "O"})")}}, {},
       "skin.json: fonts[0].file must be a package-relative .woff2 path"},
      {"font file with a backslash",
       {{"skin.json", withFonts(R"({"family": "I", "file": "fonts\\x.woff2", "license": "O"})")}}, {},
       "skin.json: fonts[0].file must be a package-relative .woff2 path"},
      {"font file not woff2", {{"skin.json", withFonts(R"({"family": "I", "file": "fonts/x.ttf", "license": "O"})")}},
       {}, "skin.json: fonts[0].file must be a package-relative .woff2 path"},
      {"second font file missing",
       {{"skin.json", withFonts(font + R"(, {"family": "B", "file": "fonts/b.woff2", "license": "O"})")},
        {"fonts/Inter.woff2", "wOF2"}},
       {},
       "skin.json: fonts[1].file \"fonts/b.woff2\" is missing: fonts/b.woff2: required file is missing or "
       "unreadable: stat fonts/b.woff2: no such file or directory"},
      {"font file is a folder",
       {{"skin.json", withFonts(R"({"family": "I", "file": "f.woff2", "license": "O"})")}, {"f.woff2/x", "x"}}, {},
       "skin.json: fonts[0].file \"f.woff2\" is missing: f.woff2: required path is not a file"},
      {"fonts not a list", {{"skin.json", manifestWith(kBase + R"(, "fonts": {})")}}, {}, "skin.json: invalid JSON: ",
       true},

      // tags
      {"tag colour trimmed and in upper case", {{"skin.json", withTags(R"({"color": " #FFF "})")}}, {}, ""},
      {"tag colours rgb and hsl", {{"skin.json", withTags(R"j({"color": "rgb(1, 2, 3)", "background": "hsla(1 2% 3% / .5)"})j")}},
       {}, ""},
      {"tag unknown", {{"skin.json", withTags(R"({"border": "#fff"})")}}, {}, "skin.json: tags.border is not a known field"},
      {"tag named colour", {{"skin.json", withTags(R"({"background": "red"})")}}, {},
       "skin.json: tags.background must be a hex or rgb/hsl color"},
      {"tag five hex digits", {{"skin.json", withTags(R"({"color": "#12345"})")}}, {},
       "skin.json: tags.color must be a hex or rgb/hsl color"},
      {"tag value not a string", {{"skin.json", withTags(R"({"color": 1})")}}, {}, "skin.json: invalid JSON: ", true},

      // theme.json
      {"theme missing", {}, {"theme.json"},
       "theme.json: required file is missing or unreadable: open theme.json: no such file or directory"},
      {"theme null", {{"theme.json", "null"}}, {}, "theme.json: content must be a JSON object"},
      {"theme a list", {{"theme.json", "[]"}}, {}, "theme.json: content must be a JSON object"},
      {"theme not JSON", {{"theme.json", "{"}}, {}, "theme.json: content must be a JSON object"},
      {"theme free keys", {{"theme.json", R"({"lineWidth": 3, "anything": [1]})"}}, {}, ""},
      {"line style unknown", {{"theme.json", R"({"lineStyle": "wavy"})"}}, {},
       "theme.json: lineStyle must be one of curve, straight, direct"},
      {"line style not a string", {{"theme.json", R"({"lineStyle": 1})"}}, {},
       "theme.json: lineStyle must be one of curve, straight, direct"},
      {"background none and data", {{"theme.json", R"({"backgroundImage": " none "})"}}, {}, ""},
      {"background data URI", {{"theme.json", R"({"backgroundImage": "DATA:image/png;base64,AAAA"})"}}, {}, ""},
      {"background rooted", {{"theme.json", R"({"backgroundImage": "/a.png"})"}}, {},
       "theme.json: backgroundImage must be package-relative or a data URI"},
      {"background with a scheme", {{"theme.json", R"({"backgroundImage": "https:evil.example/a.png"})"}}, {},
       "theme.json: backgroundImage must be package-relative or a data URI"},
      {"background null", {{"theme.json", R"({"backgroundImage": null})"}}, {},
       "theme.json: backgroundImage must be package-relative or a data URI"},
      {"root not an object", {{"theme.json", R"({"root": "x"})"}}, {}, "theme.json: root must be an object"},
      {"second null", {{"theme.json", R"({"second": null})"}}, {}, "theme.json: second must be an object"},
      {"node shape unknown", {{"theme.json", R"({"node": {"shape": "star"}})"}}, {},
       "theme.json: node.shape is not a supported shape"},
      {"generalization shape underline", {{"theme.json", R"({"generalization": {"shape": "underline"}})"}}, {}, ""},
      {"line style checked before the shapes", {{"theme.json", R"({"root": 1, "lineStyle": "x"})"}}, {},
       "theme.json: lineStyle must be one of curve, straight, direct"},

      // preview.png
      {"preview missing", {}, {"preview.png"},
       "preview.png: required file is missing or unreadable: stat preview.png: no such file or directory"},
      {"preview a folder", {{"preview.png/x", "x"}}, {"preview.png"}, "preview.png: required path is not a file"},
      {"preview checked after the theme", {{"theme.json", "null"}}, {"preview.png"},
       "theme.json: content must be a JSON object"},

      // style.css (the rules themselves are in SkinCSS)
      {"style second closing brace", {{"style.css", ".smm-node{color:red}}"}}, {},
       "style.css: rules must contain one non-nested block"},
      {"style forbidden token in a comment", {{"style.css", "/* https://x */ .smm-node{}"}}, {},
       "style.css: forbidden token \"https://\""},
      {"style a folder", {{"style.css/x", "x"}}, {}, "style.css: cannot read file: ", true},

      // render.json
      {"render null", {{"render.json", " null\n"}}, {}, ""},
      {"render empty object", {{"render.json", "{}"}}, {}, "render.json: engine must be one of rough, filter, none"},
      {"render engine unknown", {{"render.json", R"({"engine": "webgl"})"}}, {},
       "render.json: engine must be one of rough, filter, none"},
      {"render a list", {{"render.json", "[1]"}}, {}, "render.json: content must be a JSON object"},
      {"render roughness a string", {{"render.json", R"({"engine": "rough", "rough": {"roughness": "2"}})"}}, {},
       "render.json: rough.roughness must be a number"},
      {"render maxNodes null", {{"render.json", R"({"engine": "none", "rough": {"maxNodes": null}})"}}, {},
       "render.json: rough.maxNodes must be a number"},
      {"render rough checked whatever the engine", {{"render.json", R"({"engine": "none", "rough": []})"}}, {},
       "render.json: rough must be an object"},
      {"render number keys before boolean keys",
       {{"render.json", R"({"engine": "rough", "rough": {"lines": 1, "seedSalt": "x"}})"}}, {},
       "render.json: rough.seedSalt must be a number"},
      {"render doubleStroke not a boolean", {{"render.json", R"({"engine": "rough", "rough": {"doubleStroke": "yes"}})"}},
       {}, "render.json: rough.doubleStroke must be a boolean"},
      {"render fill style unknown", {{"render.json", R"({"engine": "rough", "rough": {"fillStyle": "dots"}})"}}, {},
       "render.json: rough.fillStyle must be one of solid, hachure, zigzag"},
      {"render filters not an object", {{"render.json", R"({"engine": "filter", "filters": 1})"}}, {},
       "render.json: filters must be an object"},
      {"render filter unknown", {{"render.json", R"({"engine": "filter", "filters": {"blur": {}}})"}}, {},
       "render.json: filters.blur is not a known filter"},
      {"render filter not an object", {{"render.json", R"({"engine": "filter", "filters": {"glow": 1}})"}}, {},
       "render.json: filters.glow must be an object"},
      {"render filter parameter unknown", {{"render.json", R"({"engine": "filter", "filters": {"grain": {"size": 1}}})"}},
       {}, "render.json: filters.grain.size is not a known parameter"},
      {"render filter parameter not a number",
       {{"render.json", R"({"engine": "filter", "filters": {"wobble": {"scale": "1"}}})"}}, {},
       "render.json: filters.wobble.scale must be a number"},
      {"render good filters",
       {{"render.json", R"({"engine": "filter", "filters": {"glow": {"blur": 2, "opacity": 0.5}, "wobble": {}}})"}}, {},
       ""},
      {"render checked last", {{"render.json", "{}"}, {"style.css", "body{}"}}, {},
       "style.css: selector \"body\" must start with .smm- or be @font-face"},
  };
}

// Has to return void, since ASSERT_FALSE leaves the function it stands in. A wrongly accepted
// package thus ends only this check, and the caller goes on with the other form and the remaining
// cases. `form` tells the two apart in the failure text.
void expectOutcome(const Status& got, const PackageCase& c, const std::string& form) {
  if (c.want.empty()) {
    // gtest evaluates the streamed values only when the check fails, so error() is called only if
    // there is no value. Building the text beforehand would ask a successful result for its error.
    EXPECT_TRUE(got.has_value()) << c.label << " (" << form << "): " << got.error().message();
    return;
  }
  // ASSERT rather than EXPECT, because the comparisons below read error(), which needs a failed
  // result.
  ASSERT_FALSE(got.has_value()) << c.label << " (" << form << ") was accepted";
  if (c.prefix) {
    // Tests the beginning and not just any position, so the file name that opens the message has
    // to be right too.
    EXPECT_TRUE(got.error().message().starts_with(c.want)) << c.label << " (" << form << "): " << got.error().message();
  } else {
    EXPECT_EQ(got.error().message(), c.want) << c.label << " (" << form << ")";
  }
}

// Every case as a folder named by the id and as a zip archive: both trees must give
// the same answer.
TEST(SkinValidate, PackagesAsFoldersAndArchives) {
  // A failed check does not stop the loop, so one run reports every case that is wrong.
  for (const auto& c : packageCases()) {
    // Made anew for each case. Both forms write to the fixed names paper and paper.zip, so in a
    // shared folder a file dropped by one case could still be there from the case before.
    TempDir tmp;
    Files files = minimalPackage();
    // Dropping comes before adding. The row "preview a folder" removes preview.png and then adds
    // preview.png/x; with both present, one path would have to be a file and a folder at once.
    for (const auto& d : c.drop) files.erase(d);
    // Assignment through the key covers both uses of `set`: an existing file gets new content, an
    // unknown name becomes a new file.
    for (const auto& [k, v] : c.set) files[k] = v;

    const fs::path dir = tmp / "paper";
    writeFolder(dir, files);
    expectOutcome(ValidatePath(dir.string()), c, "folder");

    const fs::path zip = tmp / "paper.zip";
    writeZip(zip, files);
    // Held to the same `want` as the folder, so a file absent from the archive has to be reported
    // in the words used for a folder, such as "open skin.json: no such file or directory".
    expectOutcome(ValidatePath(zip.string()), c, "zip");
  }
}

// A folder tree reads through a confined handle: a link inside the package pointing
// outside it is not followed.
TEST(SkinValidate, FolderLinkLeadingOutsideIsRefused) {
  TempDir tmp;
  writeFolder(tmp / "paper", minimalPackage());
  // The target holds a JSON object. If the link were followed, theme.json would not be turned down
  // for its type, and the test would notice that the outside file had been read.
  writeFile(tmp / "secret.json", "{}");
  // The regular file has to go first, because create_symlink fails when the link's path already
  // exists.
  fs::remove(tmp / "paper" / "theme.json");
  fs::create_symlink(tmp / "secret.json", tmp / "paper" / "theme.json");
  auto got = ValidatePath((tmp / "paper").string());
  ASSERT_FALSE(got.has_value());
  // The beginning is enough to tell the cases apart: an unreadable file is reported here, whereas
  // a file that was read and found wrong gives "theme.json: content must be a JSON object" or
  // another rule's text. What follows the colon is left open.
  EXPECT_TRUE(got.error().message().starts_with("theme.json: required file is missing or unreadable: "))
      << got.error().message();
}

// A zip entry whose data is longer than its declared size is not believed.
TEST(SkinValidate, ArchiveEntryLongerThanDeclared) {
  TempDir tmp;
  const fs::path zip = tmp / "paper.zip";
  writeZip(zip, zipItems(minimalPackage()), /*store=*/true);
  // Declares one byte. The real data is longer for certain, since the theme must be a JSON object
  // and even {} takes two bytes.
  patchDeclaredSize(zip, "theme.json", 1);
  auto got = ValidatePath(zip.string());
  // Stops here if the archive was accepted, as the next check reads the error.
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("theme.json: required file is missing or unreadable: "))
      << got.error().message();
}

// The central directory is found and read in its usual variants, and a damaged one is
// refused rather than half read.
TEST(SkinValidate, ArchiveDirectoryVariants) {
  // All the variants are derived from archives of the minimal package, so a refusal can come only
  // from the archive structure and not from the content of the files.
  TempDir tmp;
  // Zip64: the writer adds the zip64 end records; the classic end record is then
  // marked "see zip64" the way large archives have it.
  const fs::path zip64 = tmp / "zip64.zip";
  writeZip(zip64, zipItems(minimalPackage()), false, "zip:zip64");
  std::string b64 = readFile(zip64);
  // Searches from the back because the end record closes the archive, and the same four bytes
  // could also occur earlier in file data.
  const size_t end64 = b64.rfind(std::string("PK\x05\x06", 4));
  // Without this stop, a missing signature would make the offsets below start from npos and patch
  // the wrong place.
  ASSERT_NE(end64, std::string::npos);
  // Makes sure the writer really produced the zip64 records. Otherwise the patch below would mark
  // a classic archive as zip64 with nothing to refer to, and the failure would look like a fault
  // in the reader.
  ASSERT_NE(b64.find(std::string("PK\x06\x07", 4)), std::string::npos) << "no zip64 locator written";
  // One 32-bit write covers two neighbouring 16-bit counts, at offsets 8 and 10, and leaves 0xffff
  // in each.
  wr32(b64, end64 + 8, 0xffffffff);  // records on this disk and in total
  // The size of the central directory, at offset 12 of the end record.
  wr32(b64, end64 + 12, 0xffffffff);
  // The offset of the central directory. With this field marked as well, the classic record no
  // longer says where the directory is, so the reader has to go through the zip64 records.
  wr32(b64, end64 + 16, 0xffffffff);
  writeFile(zip64, b64);
  auto got = ValidatePath(zip64.string());
  EXPECT_TRUE(got.has_value()) << "zip64: " << got.error().message();

  const fs::path plain = tmp / "plain.zip";
  writeZip(plain, minimalPackage());
  // Kept unchanged as the source of the three variants below; each one patches or cuts its own
  // copy.
  const std::string bytes = readFile(plain);
  const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);

  std::string commented = bytes;
  // The comment length is a little-endian 16-bit field at offset 20 of the end record. Writing 7
  // to its low byte matches the seven letters appended next; the two must agree.
  commented[end + 20] = 7;
  // The end record now starts 22 + 7 = 29 bytes before the end of the file, so a reader that looks
  // only at the last 22 bytes would miss it.
  commented += "comment";
  writeFile(tmp / "commented.zip", commented);
  got = ValidatePath((tmp / "commented.zip").string());
  EXPECT_TRUE(got.has_value()) << "comment: " << got.error().message();

  // An end record that understates the entries.
  std::string understated = bytes;
  // Both counts, on this disk and in total, are lowered to 1 so that they still agree with each
  // other. The contradiction is then with the directory itself, which lists at least skin.json,
  // theme.json and preview.png.
  understated[end + 8] = 1;
  understated[end + 10] = 1;
  writeFile(tmp / "understated.zip", understated);
  got = ValidatePath((tmp / "understated.zip").string());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "open skin package: zip: not a valid zip file");

  // An end record without a comment is 22 bytes long, so cutting 30 removes it whole and takes
  // another 8 bytes from what stands before it.
  writeFile(tmp / "truncated.zip", bytes.substr(0, bytes.size() - 30));
  got = ValidatePath((tmp / "truncated.zip").string());
  ASSERT_FALSE(got.has_value());
  // The same text as for the understated count: the caller learns that the archive is not valid,
  // not which part of it is damaged.
  EXPECT_EQ(got.error().message(), "open skin package: zip: not a valid zip file");
}

// Files of a package inside a top-level folder are not at the top.
TEST(SkinValidate, ArchiveWithTopLevelFolderHasNoManifest) {
  TempDir tmp;
  std::vector<ZipItem> items;
  // Each name gets the folder in front, so the archive holds paper/skin.json but no skin.json. The
  // lookup starts at the root of the archive and does not strip a common folder.
  for (const auto& [name, data] : minimalPackage()) items.push_back(ZipItem{"paper/" + name, data});
  writeZip(tmp / "paper.zip", items);
  auto got = ValidatePath((tmp / "paper.zip").string());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "skin.json: required file is missing or unreadable: open skin.json: no such file or directory");
}

// The rule works on segments between slashes. A segment may not be empty, which rules out "a/" and
// "fonts//x.woff2", and may not begin with a dot, which rules out "..a" and "a/.b/c" along with
// the climbing paths. Dots further inside a name are fine, as in "a..b/c". The path is not
// resolved first: "a/../b" is refused although it would stay inside the package.
TEST(SkinSafePath, Table) {
  struct Row {
    const char* path;
    bool safe;
  };
  const Row rows[] = {
      {"preview.png", true},     {"fonts/Inter.WOFF2", true}, {"a..b/c", true},     {"img/a b.png", true},
      {"", false},               {".", false},                {"..", false},        {"../x.woff2", false},
      {"a/../b", false},         {"/a.png", false},           {"a\\b", false},      {"fonts//x.woff2", false},
      {"./a", false},            {"a/./b", false},            {"a/", false},        {".hidden", false},
      {"a/.b/c", false},         {".fonts/x.woff2", false},   {"..a", false},
  };
  // The quotes around the path keep the row with the empty string readable in a failure message.
  for (const auto& r : rows) EXPECT_EQ(SafePath(r.path), r.safe) << '"' << r.path << '"';
  // Stands outside the table because Row holds a const char*, which would end at the NUL and test
  // plain "a". The explicit length of 3 keeps all the bytes.
  EXPECT_FALSE(SafePath(std::string_view("a\0b", 3))) << "a NUL byte";
}

// `want` is always the full message here. It lacks the "style.css: " that the package cases show
// in front, since validateCSS is called directly.
struct CSSRow {
  const char* label;
  std::string css;
  std::string want;  // "" when valid
};

TEST(SkinCSS, Rules) {
  const CSSRow rows[] = {
      {"one rule", ".smm-node{color:red}", ""},
      {"empty sheet", "", ""},
      {"only comments", "/* a */\n/* b */", ""},
      {"selector list", ".smm-a, .smm-b .title { color: red }", ""},
      {"descendant of a canvas class", ".smm-node .title{}", ""},
      {"bare prefix", ".smm-{}", ""},
      {"font face in any case", "@FONT-FACE{font-family:X;src:url(f.woff2)}", ""},
      {"comment between rules", ".smm-a{} /* } { */ .smm-b{}", ""},
      {"second closing brace", ".smm-node{color:red}}", "rules must contain one non-nested block"},
      {"nested block", "@media print { .smm-node { color: red } }", "rules must contain one non-nested block"},
      {"block without selector", "{color:red}", "rules must contain one non-nested block"},
      {"unclosed block", ".smm-a{color:red", "rules must contain one non-nested block"},
      {"closing before opening", "}.smm-a{}", "rules must contain one non-nested block"},
      {"text after the last rule", ".smm-a{} trailing", "rules must contain one non-nested block"},
      {"body", "body{}", "selector \"body\" must start with .smm- or be @font-face"},
      {"one bad member of a list", ".smm-a, body {}", "selector \".smm-a, body\" must start with .smm- or be @font-face"},
      {"empty member of a list", ".smm-a,{}", "selector \".smm-a,\" must start with .smm- or be @font-face"},
      {"prefix letter case matters", ".SMM-node{}", "selector \".SMM-node\" must start with .smm- or be @font-face"},
      {"unterminated comment stays", "/* .smm-a{}", "selector \"/* .smm-a\" must start with .smm- or be @font-face"},
      {"import", "@import 'x.css';", "forbidden token \"@import\""},
      {"import in upper case", "@IMPORT url(x.css);", "forbidden token \"@import\""},
      {"expression", ".smm-a{width:expression(1)}", "forbidden token \"expression(\""},
      {"javascript", ".smm-a{background:url(javascript:x)}", "forbidden token \"javascript:\""},
      {"http in upper case", ".smm-a{background:url(HTTP://x/a.png)}", "forbidden token \"http://\""},
      {"https in a comment", "/* https://x */ .smm-a{}", "forbidden token \"https://\""},
      {"tokens in the listed order", "https:// @import", "forbidden token \"@import\""},
      {"url quoted and padded", ".smm-a{background:url( 'img/a.png' )}", ""},
      {"url data URI", ".smm-a{background:url(\"data:image/png;base64,AAAA\")}", ""},
      {"url data URI in upper case", ".smm-a{background:URL(DATA:image/png;base64,AAAA)}", ""},
      {"url rooted", ".smm-a{background:url(/a.png)}", "url() path \"/a.png\" must be package-relative or data URI"},
      {"url climbing", ".smm-a{background:url(\"../a.png\")}", "url() path \"../a.png\" must be package-relative or data URI"},
      {"url protocol-relative", ".smm-a{background:url(//evil.example/a.png)}",
       "url() path \"//evil.example/a.png\" must be package-relative or data URI"},
      {"url empty", ".smm-a{background:url()}", "url() path \"\" must be package-relative or data URI"},
      {"url in a comment is checked", "/* url(/a.png) */", "url() path \"/a.png\" must be package-relative or data URI"},
      {"url checked before the blocks", "body{background:url(/a.png)}",
       "url() path \"/a.png\" must be package-relative or data URI"},
      // Fetches the listed checks alone would let through.
      {"escaped url", ".smm-a{background:\\75 rl(//evil.example/a.png)}", "forbidden token \"\\\\\""},
      {"escaped import", "@\\69 mport 'x.css';", "forbidden token \"\\\\\""},
      {"backslash anywhere", ".smm-a{content:'\\2014'}", "forbidden token \"\\\\\""},
      {"image-set", ".smm-a{background:image-set('a.png' 1x)}", "forbidden token \"image-set(\""},
      {"webkit image-set", ".smm-a{background:-WEBKIT-image-set('a.png' 1x)}", "forbidden token \"-webkit-image-set(\""},
      {"url with a scheme but no slashes", ".smm-a{background:url(https:evil.example/a.png)}",
       "url() path \"https:evil.example/a.png\" must be package-relative or data URI"},
      {"colon after the first segment is a path", ".smm-a{background:url(img/a:b.png)}", ""},
  };
  // The sheet goes in as a plain string, so no package has to be written for a row.
  for (const auto& r : rows) {
    auto got = validateCSS(r.css);
    if (r.want.empty()) {
      EXPECT_TRUE(got.has_value()) << r.label << ": " << got.error().message();
    } else {
      // Unlike in expectOutcome, a stop here leaves the whole test, so rows after a wrongly
      // accepted sheet are not run.
      ASSERT_FALSE(got.has_value()) << r.label << " was accepted";
      EXPECT_EQ(got.error().message(), r.want) << r.label;
    }
  }
}

// The path is rooted and the rest of the sheet is valid. If the match broke off at 0xff, a byte
// that never occurs in UTF-8, the url() would go unnoticed and the sheet would be accepted.
TEST(SkinCSS, InvalidBytesDoNotHideAURL) {
  // The pattern must see past a byte that is not UTF-8, as a browser would.
  auto got = validateCSS(std::string(".smm-a{background:url(/\xff.png)}"));
  ASSERT_FALSE(got.has_value());
  // Only the beginning is compared, so the test does not settle how the invalid byte is printed in
  // the message.
  EXPECT_TRUE(got.error().message().starts_with("url() path ")) << got.error().message();
}

TEST(SkinCSS, SelectorRule) {
  EXPECT_TRUE(validSelector("@font-face"));
  EXPECT_TRUE(validSelector("@Font-Face"));
  // @font-face counts only as the entire selector; nothing may follow it.
  EXPECT_FALSE(validSelector("@font-face .smm-a"));
  EXPECT_FALSE(validSelector(""));
  // The prefix includes the hyphen, so ".smm" falls short, while a bare ".smm-" passes in the
  // table above.
  EXPECT_FALSE(validSelector(".smm"));
  // Spaces around the members of a list are trimmed before the prefix is compared.
  EXPECT_TRUE(validSelector(" .smm-a , .smm-b "));
}

// Three forms pass: the word none, a data URI with its scheme in any letter case, and a
// package-relative path.
TEST(SkinCSS, ResourcePaths) {
  EXPECT_TRUE(allowedResourcePath("none"));
  EXPECT_TRUE(allowedResourcePath(" none "));
  EXPECT_TRUE(allowedResourcePath("Data:image/svg+xml,<svg/>"));
  EXPECT_TRUE(allowedResourcePath("img/bg.png"));
  EXPECT_FALSE(allowedResourcePath(""));
  EXPECT_FALSE(allowedResourcePath("../bg.png"));
  // Refused although it has neither slashes nor a leading dot: a colon in the first segment is
  // taken as a scheme, and of the schemes tested only data is allowed.
  EXPECT_FALSE(allowedResourcePath("javascript:alert(1)"));
}

}  // namespace
}  // namespace tavik::skin
