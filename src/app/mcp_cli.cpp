/*
 * Runs the MCP server for one vault over standard input and output. The flags are parsed first,
 * then resolveMCPVault settles on one folder, and vault::Open tries it before the server starts.
 * The server reads lines from standard input and answers through writeLine, while usage, errors
 * and the start message go to standard error through printErr.
 */
#include "app/mcp_cli.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/config_dir.hpp"
#include "core/file_io.hpp"
#include "core/flags.hpp"
#include "core/line_reader.hpp"
#include "mcp/server.hpp"
#include "space/space.hpp"
#include "vault/tree.hpp"

namespace tavik::app {

namespace {

void printErr(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stderr);
  std::fflush(stderr);
}

// The order is space, then vault, then the working folder. A vault path is returned as typed, so a
// relative one is resolved against the folder the command was run in.
Result<std::string> resolveMCPVault(const std::string& vault, const std::string& space) {
  if (!vault.empty() && !space.empty()) return fail("use either --vault or --space, not both");
  if (!space.empty()) {
    auto config = configDir();
    TRY_ASSIGN(space::Store store, space::Store::Open(config ? *config : std::string()));
    return store.Path(space);
  }
  if (!vault.empty()) return vault;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return fail(Error::sys(errno, "getwd: " + errnoText(errno)));
  return std::string(buf);
}

// Standard output carries only protocol lines, each written whole and at once.
Status writeLine(std::string_view line) {
  if (auto w = writeAll(STDOUT_FILENO, line); !w) return fail(Error::sys(w.error(), "write: " + errnoText(w.error())));
  return {};
}

}  // namespace

int runAsMCPServer(const std::vector<std::string>& args) {
  std::string vault, space;
  FlagSet flags("mcp");
  flags.stringFlag("vault", &vault, "vault directory path");
  flags.stringFlag("space", &space, "space name under the built-in data directory");
  switch (flags.parse(args)) {
    case FlagSet::Outcome::Help:
      printErr(flags.diagnostics());
      return 0;
    case FlagSet::Outcome::Error:
      printErr(flags.diagnostics());
      return 2;
    case FlagSet::Outcome::Ok:
      break;
  }
  auto dir = resolveMCPVault(vault, space);
  if (!dir) {
    printErr("failed to determine vault directory: " + dir.error().message() + "\n");
    return 1;
  }
  // The opened vault is dropped again, since the server is given only the path. The attempt is
  // made so that a bad folder ends the command with a message before any protocol line is read.
  if (auto opened = vault::Open(*dir); !opened) {
    printErr("failed to open vault: " + opened.error().message() + "\n");
    return 1;
  }
  printErr("tavik MCP service started, vault: " + *dir + "\n");
  mcp::Server server(*dir);
  LineReader in = LineReader::fromFd(STDIN_FILENO, mcp::kMaxLine);
  if (auto served = server.Serve(in, writeLine); !served) {
    printErr("server exited with an error: " + served.error().message() + "\n");
    return 1;
  }
  return 0;
}

}  // namespace tavik::app
