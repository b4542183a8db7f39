#pragma once
// The recent vault: <configDir>/tavik/recent.json, so the next start reopens the last
// vault. `configDir` is the user configuration folder (not the data directory).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::settings {

// <configDir>/tavik/recent.json; "invalid user config directory" unless absolute.
Result<std::string> recentVaultPath(std::string_view configDir);
// The cleaned path of an existing folder, or "" for anything else.
std::string LoadRecentVault(std::string_view configDir);
Status SaveRecentVault(std::string_view configDir, std::string_view vaultPath);

}  // namespace tavik::settings
