#pragma once
// Rules that turn a path received from the page or an agent into a safe vault-relative
// path, and the resolution of such a path to a real location proven to lie inside the
// vault. Results are cleaned and use forward slashes; incoming backslashes are read as
// separators, and Windows volume prefixes, colons and reserved device names are refused
// because vaults travel to Windows machines.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::vault {

// The extension of map files.
inline constexpr std::string_view MapExt = ".tavi";

// True when the extension of the last element is ".tavi" in any letter case.
bool isMapExt(std::string_view path);

// Validates any vault-relative path. "." (the vault top) is valid; a rooted path such
// as "/b.tavi" passes here and is refused by the vault root handle when used.
// Errors: "path is empty", "path contains a NUL byte", "absolute paths are not allowed",
// "path escapes the vault", "Windows alternate data streams are not allowed",
// "Windows reserved device names are not allowed".
Result<std::string> RootName(std::string_view path);

// RootName, then "map file must end with .tavi" and "map path cannot contain hidden
// directories".
Result<std::string> MapName(std::string_view path);

// Whether an entry found on disk can be used by the path it is listed under (its
// names joined with "/"): a map's path must pass MapName, a folder's RootName, and
// either must come back unchanged. Names that are legal on Linux fail this: "x:y.tavi"
// and "con.tavi" are refused, and "a\b.tavi" reads as the map b.tavi in the folder a.
// The tree scan and the map walk both skip such entries, so no map is shown or
// searched that cannot be opened. The error says why.
Status checkListedPath(std::string_view path, bool isDir);

}  // namespace tavik::vault
