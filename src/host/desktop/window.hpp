#pragma once
// The desktop host: a GTK 3 window with a WebKitGTK view of the loopback server.
#include "host/host.hpp"

namespace tavik::host::desktop {

// Blocks until the window is gone. Everything that touches GTK runs on the main loop;
// bindings run on the server's worker threads.
Status run(Options& options);

}  // namespace tavik::host::desktop
