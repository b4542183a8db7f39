#pragma once
// The shape rules of a skin archive, checked on the central directory before anything
// is written and again on every entry while extracting.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "zip/reader.hpp"

namespace tavik::skin {

// Entries (files and folders) of one archive.
inline constexpr size_t kMaxArchiveEntries = 500;
// Uncompressed bytes of all file entries together.
inline constexpr uint64_t kMaxArchiveBytes = 8 * 1024 * 1024;

// The checked, cleaned path of one entry: no backslash, not empty or ".", not rooted,
// no drive letter or UNC prefix, not climbing out, no hidden segment.
Result<std::string> archiveName(std::string_view name);

// Count, names, entry kinds, duplicates and declared sizes, in archive order.
Status validateArchive(const std::vector<zip::ZipEntry>& entries);

// Reads the central directory of an opened archive with one record more than the
// limit, so validateArchive can tell an archive that is too large.
Result<std::vector<zip::ZipEntry>> readArchiveEntries(int fd);

}  // namespace tavik::skin
