#pragma once
// Where per-user state lives: $XDG_CONFIG_HOME, else $HOME/.config; the data directory
// is "tavik" inside it.
#include <string>

#include "core/error.hpp"

namespace tavik::app {

Result<std::string> configDir();
// configDir() joined with "tavik".
Result<std::string> dataDir();

}  // namespace tavik::app
