#include "app/config_dir.hpp"

#include <cstdlib>

#include "core/path.hpp"

namespace tavik::app {

Result<std::string> configDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) {
    // A relative value would move with the working folder, and the data with it.
    if (!path::isAbs(xdg)) return fail("path in $XDG_CONFIG_HOME is relative");
    return path::clean(xdg);
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  if (!path::isAbs(home)) return fail("path in $HOME is relative");
  return path::join(home, ".config");
}

Result<std::string> dataDir() {
  TRY_ASSIGN(std::string dir, configDir());
  return path::join(dir, "tavik");
}

}  // namespace tavik::app
