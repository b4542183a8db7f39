#pragma once
// What a host is given to run the application: the window's look, the menu, the files
// to serve and their middleware, the lifecycle hooks, and the bindings of the one bound
// object. Both hosts (the desktop window and the browser-facing server) take it.
#include <cstdint>
#include <functional>
#include <string>

#include "core/context.hpp"
#include "core/embedded.hpp"
#include "core/error.hpp"
#include "host/menu.hpp"
#include "host/registry.hpp"
#include "host/router.hpp"

namespace tavik::host {

struct Hooks {
  // Once, before the page can call anything; a failure ends the run with that error.
  std::function<Status(const Context&)> startup;
  // On every close attempt; true keeps the application running for now.
  std::function<bool(const Context&)> beforeClose;
  // Once, after the window is gone.
  std::function<void(const Context&)> shutdown;
  // The window reloaded its page after the web process stopped.
  std::function<void(const Context&)> pageRestarted;
};

struct Rgba {
  uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct Options {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  Rgba background;
  Menu menu;
  bool defaultContextMenu = true;
  bool pinchZoom = false;  // a Windows web view option; nothing reads it here
  const EmbeddedTree* files = nullptr;
  Middleware middleware;
  Hooks hooks;
  const Registry* bindings = nullptr;
};

// Runs the desktop window until it is gone (host/desktop, linked into the executable only).
using DesktopHost = Status (*)(Options& options);

struct ServeConfig {
  int port = 0;  // 0: any free port
  // Receives the address line "http://127.0.0.1:<port>/?token=<token>\n".
  std::function<void(const std::string& line)> announce;
  // How long a signal waits for the page to confirm the close before stopping anyway.
  int closeGraceSeconds = 10;
};

// The browser-facing host: the same server without a window. Blocks until a close is
// confirmed or SIGINT/SIGTERM arrive.
Status runServe(Options& options, const ServeConfig& config);

}  // namespace tavik::host
