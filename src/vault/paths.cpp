/*
 * Reduces a path to one cleaned spelling or refuses it with the first rule it breaks. MapName adds
 * the map rules to RootName's result, and checkListedPath runs one of the two and requires the
 * text back unchanged.
 */
#include "vault/paths.hpp"

#include "core/path.hpp"

namespace tavik::vault {

namespace {

bool hasNul(std::string_view p) { return p.find('\0') != std::string_view::npos; }

}  // namespace

bool isMapExt(std::string_view p) {
  std::string_view e = path::ext(p);
  // Equal lengths keep MapExt[i] in range below.
  if (e.size() != MapExt.size()) return false;
  for (size_t i = 0; i < e.size(); ++i) {
    char c = e[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != MapExt[i]) return false;
  }
  return true;
}

Result<std::string> RootName(std::string_view in) {
  if (in.empty()) return fail("path is empty");
  // Checked before anything reaches a system call, where the byte would cut the path.
  if (hasNul(in)) return fail("path contains a NUL byte");
  std::string p = path::slashed(in);
  if (path::hasWindowsVolume(p)) return fail("absolute paths are not allowed");

  // Cleaning first resolves inner "..", so "a/../b" passes as "b", while "a/../../b" becomes
  // "../b" and is refused.
  std::string cleaned = path::clean(p);
  if (cleaned == ".." || cleaned.starts_with("../")) return fail("path escapes the vault");
  const auto elems = path::split(cleaned);
  for (auto e : elems) {
    if (e.find(':') != std::string_view::npos) return fail("Windows alternate data streams are not allowed");
  }
  // A separate pass, so a colon in any element is reported before a reserved name.
  for (auto e : elems) {
    if (path::isReservedName(e)) return fail("Windows reserved device names are not allowed");
  }
  return cleaned;
}

Result<std::string> MapName(std::string_view in) {
  TRY_ASSIGN(std::string cleaned, RootName(in));
  if (!isMapExt(cleaned)) return fail("map file must end with " + std::string(MapExt));
  // Keeps .tavik and every other hidden folder out of reach of map operations.
  for (auto e : path::split(cleaned)) {
    // The file name is tested too: "a/.b.tavi" fails.
    if (e.front() == '.') return fail("map path cannot contain hidden directories");
  }
  return cleaned;
}

Status checkListedPath(std::string_view p, bool isDir) {
  // Only MapName refuses leading dots, so a folder ".x" passes.
  auto checked = isDir ? RootName(p) : MapName(p);
  if (!checked) return fail(std::move(checked).error());
  if (*checked != p) return fail("the name reads as the path " + *checked);
  return {};
}

}  // namespace tavik::vault
