#pragma once
// Lexical path operations on forward-slash paths (no file-system access).
#include <string>
#include <string_view>
#include <vector>

namespace tavik::path {

// Lexical cleaning: "" -> "."; repeated separators collapse; "." elements go; "x/.."
// folds; leading ".." stays on a relative path; "/.." becomes "/"; no trailing slash.
std::string clean(std::string_view p);
// Joins the non-empty elements with one separator and cleans the result ("" if all empty).
std::string join(std::initializer_list<std::string_view> parts);
std::string join(std::string_view a, std::string_view b);
// The part of the last element from its last dot ("" when none): ".tavi" for ".tavi".
std::string_view ext(std::string_view p);
// Last element after cleaning ("." for empty, "/" for the root).
std::string base(std::string_view p);
// All but the last element, cleaned ("." when there is none).
std::string dir(std::string_view p);
bool isAbs(std::string_view p);
// Non-empty elements of p split at '/'.
std::vector<std::string_view> split(std::string_view p);
// Replaces every backslash with a slash.
std::string slashed(std::string_view p);

// Windows volume prefixes, refused in vault paths because vaults travel to Windows
// machines: a drive letter ("C:", "C:x") or two leading separators (UNC "//host/share",
// device paths "//?/", "//./"). `p` must already use forward slashes.
bool hasWindowsVolume(std::string_view p);
// Reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, COM¹²³, LPT¹²³, CONIN$,
// CONOUT$), compared without regard to case on the part before the first '.' or ':'
// with trailing spaces removed.
bool isReservedName(std::string_view element);

}  // namespace tavik::path
