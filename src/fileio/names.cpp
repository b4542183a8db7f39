#include "fileio/names.hpp"

#include "core/path.hpp"
#include "vault/paths.hpp"

namespace tavik::fileio {

Result<std::string> cleanRootName(std::string_view in) {
  // A NUL byte would cut the name short at the system call; refuse it up front.
  if (in.empty() || in.find('\0') != std::string_view::npos) return fail("invalid file path");
  std::string p = path::slashed(in);
  if (path::isAbs(p) || path::hasWindowsVolume(p)) return fail("invalid file path");

  std::string cleaned = path::clean(p);
  // The vault top itself is never a file we write, and nothing may climb out of it.
  if (cleaned == "." || cleaned == ".." || cleaned.starts_with("../")) return fail("invalid file path");
  const auto elems = path::split(cleaned);
  for (auto e : elems) {
    if (path::isReservedName(e)) return fail("invalid file path");
  }
  for (auto e : elems) {
    if (e.find(':') != std::string_view::npos) return fail("Windows alternate data streams are not allowed");
  }
  return cleaned;
}

Result<std::string> cleanMapName(std::string_view in) {
  TRY_ASSIGN(std::string cleaned, cleanRootName(in));
  for (auto e : path::split(cleaned)) {
    if (e.front() == '.') return fail("map path cannot contain hidden directories");
  }
  if (!vault::isMapExt(cleaned)) return fail("trash accepts only .tavi files");
  return cleaned;
}

}  // namespace tavik::fileio
