/*
 * Decides whether the entries of a zip listing may be unpacked as a skin. archiveName judges a
 * single name and returns its cleaned form; validateArchive applies it to a whole listing and adds
 * the limits on count, kind, duplicates and total size. Both stop at the first broken rule.
 */
#include "skin/archive.hpp"

#include <set>

#include "core/path.hpp"
#include "core/text.hpp"

namespace tavik::skin {

Result<std::string> archiveName(std::string_view name) {
  if (name.find('\\') != std::string_view::npos) {
    return fail("skin package entry " + text::quote(name) + " contains a backslash");
  }
  const std::string clean = path::clean(name);
  if (name.empty() || clean == "." || clean.front() == '/' || path::hasWindowsVolume(clean)) {
    return fail("skin package entry " + text::quote(name) + " has an invalid path");
  }
  if (clean == ".." || clean.starts_with("../")) {
    return fail("skin package entry " + text::quote(name) + " escapes the package");
  }
  for (auto seg : path::split(clean)) {
    if (seg.front() == '.') return fail("skin package entry " + text::quote(name) + " contains a hidden path segment");
  }
  return clean;
}

Status validateArchive(const std::vector<zip::ZipEntry>& entries) {
  if (entries.size() > kMaxArchiveEntries) {
    return fail("skin package exceeds the entry limit of " + std::to_string(kMaxArchiveEntries));
  }
  std::set<std::string, std::less<>> seen;
  uint64_t total = 0;
  for (const auto& e : entries) {
    TRY_ASSIGN(std::string name, archiveName(e.name));
    if (e.isDir) continue;
    if (!e.regular) return fail("skin package entry " + text::quote(e.name) + " is not a regular file");
    // Cleaned names are compared, so two spellings of one path collide. Folders were skipped above
    // and may be listed more than once.
    if (!seen.insert(name).second) return fail("skin package contains duplicate entry " + text::quote(name));
    // Compared before adding, so a huge declared size cannot wrap the total.
    if (e.size > kMaxArchiveBytes - total) {
      return fail("skin package exceeds the uncompressed size limit of " + std::to_string(kMaxArchiveBytes) + " bytes");
    }
    total += e.size;
  }
  return {};
}

Result<std::vector<zip::ZipEntry>> readArchiveEntries(int fd) {
  return zip::readCentralDirectory(fd, kMaxArchiveEntries + 1);
}

}  // namespace tavik::skin
