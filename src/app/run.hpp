#pragma once
#include <span>

namespace tavik::app {

// Process entry: chooses the mode by the first argument ("skin", "mcp", "serve",
// otherwise the desktop program) and returns the exit status.
int Run(std::span<char*> args);

}  // namespace tavik::app
