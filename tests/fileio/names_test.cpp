#include "fileio/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vault/paths.hpp"

namespace tavik::fileio {
namespace {

using namespace std::string_view_literals;

// What a call gave: the cleaned path, or "!" followed by the error message.
std::string outcome(const Result<std::string>& r) { return r ? *r : "!" + r.error().message(); }

constexpr const char* kEmpty = "!path is empty";
constexpr const char* kNul = "!path contains a NUL byte";
constexpr const char* kAbs = "!absolute paths are not allowed";
constexpr const char* kEsc = "!path escapes the vault";
constexpr const char* kAds = "!Windows alternate data streams are not allowed";
constexpr const char* kRes = "!Windows reserved device names are not allowed";
constexpr const char* kExt = "!map file must end with .tavi";
constexpr const char* kHid = "!map path cannot contain hidden directories";
constexpr const char* kInv = "!invalid file path";
constexpr const char* kTrash = "!trash accepts only .tavi files";

// The vault-path rules and the stricter rules for files the system writes, side by side.
TEST(NameRules, Table) {
  struct Case {
    std::string_view in;
    const char* rootName;
    const char* mapName;
    const char* cleanRoot;
    const char* cleanMap;
  } cases[] = {
      {"a/b.tavi", "a/b.tavi", "a/b.tavi", "a/b.tavi", "a/b.tavi"},
      {"a\\b.TAVI", "a/b.TAVI", "a/b.TAVI", "a/b.TAVI", "a/b.TAVI"},
      {"./a//x/../c.Tavi/", "a/c.Tavi", "a/c.Tavi", "a/c.Tavi", "a/c.Tavi"},
      {"NULL.tavi", "NULL.tavi", "NULL.tavi", "NULL.tavi", "NULL.tavi"},
      {"notes.txt", "notes.txt", kExt, "notes.txt", kTrash},
      {"a/b", "a/b", kExt, "a/b", kTrash},
      {"a/b.tavi.bak", "a/b.tavi.bak", kExt, "a/b.tavi.bak", kTrash},
      // Hidden elements: the extension is checked first by MapName, last by cleanMapName.
      {"a/.x/b.tavi", "a/.x/b.tavi", kHid, "a/.x/b.tavi", kHid},
      {".tavik/settings.json", ".tavik/settings.json", kExt, ".tavik/settings.json", kHid},
      {".tavi", ".tavi", kHid, ".tavi", kHid},
      // The vault top.
      {".", ".", kExt, kInv, kInv},
      {"a/..", ".", kExt, kInv, kInv},
      {"", kEmpty, kEmpty, kInv, kInv},
      // Climbing out.
      {"../b.tavi", kEsc, kEsc, kInv, kInv},
      {"..", kEsc, kEsc, kInv, kInv},
      {"a/../../b.tavi", kEsc, kEsc, kInv, kInv},
      {"..\\b.tavi", kEsc, kEsc, kInv, kInv},
      // Absolute in every Windows form.
      {"C:/b.tavi", kAbs, kAbs, kInv, kInv},
      {"C:b.tavi", kAbs, kAbs, kInv, kInv},
      {"c:\\b.tavi", kAbs, kAbs, kInv, kInv},
      {"//server/share/b.tavi", kAbs, kAbs, kInv, kInv},
      {"\\\\server\\share\\b.tavi", kAbs, kAbs, kInv, kInv},
      {"\\\\?\\C:\\b.tavi", kAbs, kAbs, kInv, kInv},
      {"\\\\.\\pipe\\b.tavi", kAbs, kAbs, kInv, kInv},
      // Rooted without a volume: passes the vault rule (the handle refuses it later).
      {"/b.tavi", "/b.tavi", "/b.tavi", kInv, kInv},
      {"\\b.tavi", "/b.tavi", "/b.tavi", kInv, kInv},
      {"/../b.tavi", "/b.tavi", "/b.tavi", kInv, kInv},
      // Alternate data streams.
      {"a/b.tavi:s", kAds, kAds, kAds, kAds},
      {"ab:c/d.tavi", kAds, kAds, kAds, kAds},
      // Reserved device names as elements, with or without extension.
      {"NUL", kRes, kRes, kInv, kInv},
      {"con.tavi", kRes, kRes, kInv, kInv},
      {"a/COM1/b.tavi", kRes, kRes, kInv, kInv},
      {"LPT\u00b9.tavi", kRes, kRes, kInv, kInv},
      {"aux .tavi", kRes, kRes, kInv, kInv},
      // A NUL byte would cut the path short at the system call.
      {"a\0b.tavi"sv, kNul, kNul, kInv, kInv},
      {"b.tavi\0"sv, kNul, kNul, kInv, kInv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "input \"" << std::string(c.in) << "\" (" << c.in.size() << " bytes)");
    EXPECT_EQ(outcome(vault::RootName(c.in)), c.rootName) << "RootName";
    EXPECT_EQ(outcome(vault::MapName(c.in)), c.mapName) << "MapName";
    EXPECT_EQ(outcome(cleanRootName(c.in)), c.cleanRoot) << "cleanRootName";
    EXPECT_EQ(outcome(cleanMapName(c.in)), c.cleanMap) << "cleanMapName";
  }
}

}  // namespace
}  // namespace tavik::fileio
