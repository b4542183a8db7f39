#pragma once
#include <string>
#include <vector>

namespace tavik::app {

// "tavik mcp [--vault DIR] [--space NAME]": serves one vault on standard input and
// output until the input ends. `args` are the arguments after "mcp". Returns the exit
// status: 0 at the end of input, 1 on failure, 2 for bad flags.
int runAsMCPServer(const std::vector<std::string>& args);

}  // namespace tavik::app
