#pragma once
#include <span>

#include "core/embedded.hpp"
#include "host/host.hpp"

namespace tavik::app {

// Process entry: chooses the mode by the first argument ("skin", "mcp", "serve",
// otherwise the desktop program) and returns the exit status. `page` is the web
// interface carried in the executable; `desktop` runs the window (null in a build
// without one).
int Run(std::span<char*> args, const EmbeddedTree& page, host::DesktopHost desktop);

// The host options of the desktop program and of serve mode for `app`.
host::Options hostOptions(class App& app, const EmbeddedTree& page, host::Registry& bindings);

}  // namespace tavik::app
