#pragma once
// New maps written into a vault: from a built-in template, or from an example map,
// which also brings its pictures and sounds into the vault's assets/ folder.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::fileio {

// Copies the example's assets into the vault's assets/ folder. A file already at an
// asset's path is kept as it is, whatever its content. Errors: "vault root is not open",
// "example template not found: <id>", "built-in asset missing for <id>: <path>", and the
// look-up and write failures met.
Status ReleaseShowcaseAssets(const vault::Root* root, std::string_view id);

// Creates the map `name` from a template. An existing file is never overwritten (the
// error is the file-exists error); an example map's assets are copied into the vault
// first. Errors: "vault root is not open", MapName's errors, asset and write failures.
Status CreateMapRootWithDefaults(const vault::Root* root, std::string_view name, std::string_view templateID,
                                 std::string_view locale, std::string_view layout, std::string_view themeName,
                                 const nlohmann::json* themeConfig);

}  // namespace tavik::fileio
