#pragma once
// Small skin packages built inside the tests: as folders on disk and as zip archives
// written with libarchive (names, kinds and sizes exactly as the test asks).
#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tavik::skin::testfix {

namespace fs = std::filesystem;

using testsupport::TempDir;
using testsupport::readFile;
using testsupport::writeFile;

// Package path -> content.
using Files = std::map<std::string, std::string>;

inline std::string manifestJSON(const std::string& id, const std::string& version = "1.0.0",
                                const std::string& extra = "") {
  return R"({"id": ")" + id + R"(", "name": "Paper", "version": ")" + version + R"(", "author": "Ann")" + extra + "}";
}

// The smallest valid package.
inline Files minimalPackage(const std::string& id = "paper", const std::string& version = "1.0.0") {
  return {{"skin.json", manifestJSON(id, version)}, {"theme.json", "{}"}, {"preview.png", "\x89PNG"}};
}

inline void writeFolder(const fs::path& dir, const Files& files) {
  fs::create_directories(dir);
  for (const auto& [name, data] : files) writeFile(dir / name, data);
}

struct ZipItem {
  ZipItem(std::string n, std::string d, mode_t t = AE_IFREG, std::string link = {})
      : name(std::move(n)), data(std::move(d)), type(t), linkTarget(std::move(link)) {}
  std::string name;
  std::string data;
  mode_t type;
  std::string linkTarget;  // for AE_IFLNK
};

inline std::vector<ZipItem> zipItems(const Files& files) {
  std::vector<ZipItem> out;
  for (const auto& [name, data] : files) out.push_back(ZipItem{name, data});
  return out;
}

// Writes a zip with libarchive. `store` keeps data uncompressed (sizes in the local
// headers, so tests can patch them); `extraOption` is one more writer option.
inline void writeZip(const fs::path& file, const std::vector<ZipItem>& items, bool store = false,
                     const char* extraOption = nullptr) {
  // The writer converts names through the locale; the test process keeps "C".
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  ASSERT_TRUE(utf8);
  struct Restore {
    locale_t previous;
    ~Restore() { ::uselocale(previous); }
  } restore{::uselocale(utf8)};
  struct archive* a = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
  ASSERT_EQ(archive_write_set_options(a, store ? "zip:compression=store" : "zip:compression=deflate"), ARCHIVE_OK);
  if (extraOption) {
    ASSERT_EQ(archive_write_set_options(a, extraOption), ARCHIVE_OK) << archive_error_string(a);
  }
  ASSERT_EQ(archive_write_open_filename(a, file.c_str()), ARCHIVE_OK) << archive_error_string(a);
  for (const auto& it : items) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    archive_entry_set_filetype(e, it.type);
    archive_entry_set_perm(e, it.type == AE_IFDIR ? 0755 : 0644);
    if (it.type == AE_IFLNK) archive_entry_set_symlink(e, it.linkTarget.c_str());
    archive_entry_set_size(e, static_cast<int64_t>(it.data.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << it.name << ": " << archive_error_string(a);
    if (!it.data.empty()) {
      ASSERT_GE(archive_write_data(a, it.data.data(), it.data.size()), 0) << archive_error_string(a);
    }
    archive_entry_free(e);
  }
  ASSERT_EQ(archive_write_close(a), ARCHIVE_OK) << archive_error_string(a);
  archive_write_free(a);
}

inline void writeZip(const fs::path& file, const Files& files) { writeZip(file, zipItems(files)); }

inline uint32_t rd32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + i]);
  return v;
}
inline void wr32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

// Rewrites the uncompressed size declared for `name` in its local header and its
// central-directory record: the data stays as it was.
inline void patchDeclaredSize(const fs::path& file, const std::string& name, uint32_t size) {
  std::string b = readFile(file);
  int patched = 0;
  for (size_t i = 0; i + 46 < b.size(); ++i) {
    const uint32_t sig = rd32(b, i);
    if (sig == 0x04034b50) {  // local header: name at 30, size at 22
      const size_t len = static_cast<uint8_t>(b[i + 26]) | static_cast<uint8_t>(b[i + 27]) << 8;
      if (b.compare(i + 30, len, name) == 0 && len == name.size()) {
        wr32(b, i + 22, size);
        ++patched;
      }
    } else if (sig == 0x02014b50) {  // central record: name at 46, size at 24
      const size_t len = static_cast<uint8_t>(b[i + 28]) | static_cast<uint8_t>(b[i + 29]) << 8;
      if (b.compare(i + 46, len, name) == 0 && len == name.size()) {
        wr32(b, i + 24, size);
        ++patched;
      }
    }
  }
  ASSERT_EQ(patched, 2) << "entry " << name << " not found in both headers";
  writeFile(file, b);
}

// Rewrites the Unix mode stored in the central-directory record of `name`.
inline void patchUnixMode(const fs::path& file, const std::string& name, uint32_t mode) {
  std::string b = readFile(file);
  int patched = 0;
  for (size_t i = 0; i + 46 < b.size(); ++i) {
    if (rd32(b, i) != 0x02014b50) continue;
    const size_t len = static_cast<uint8_t>(b[i + 28]) | static_cast<uint8_t>(b[i + 29]) << 8;
    if (len == name.size() && b.compare(i + 46, len, name) == 0) {
      ASSERT_EQ(static_cast<uint8_t>(b[i + 5]), 3) << "made on Unix";
      wr32(b, i + 38, mode << 16);
      ++patched;
    }
  }
  ASSERT_EQ(patched, 1) << "entry " << name << " not found";
  writeFile(file, b);
}

// Every path below `dir`, relative, in order ("a", "a/b", ...).
inline std::vector<std::string> listTree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tavik::skin::testfix
