#pragma once
// Name rules for files the system writes itself (snapshots, trash records, atomic
// writes). Stricter than the vault-path rules: the vault top, rooted paths, climbing
// ".." and reserved device names are all refused, because these names become real
// files that may later travel to Windows machines.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::fileio {

// Validates a vault-relative path for a file the system writes. The result is cleaned
// and uses forward slashes (incoming backslashes are read as separators).
// Errors: "invalid file path", "Windows alternate data streams are not allowed".
Result<std::string> cleanRootName(std::string_view path);

// cleanRootName, then: no hidden element ("map path cannot contain hidden
// directories") and a ".tavi" extension in any letter case ("trash accepts only .tavi
// files").
Result<std::string> cleanMapName(std::string_view path);

}  // namespace tavik::fileio
