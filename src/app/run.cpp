/*
 * Starts the program in the mode its first word chooses: skin, mcp and serve have their own paths,
 * and anything else goes to the desktop window. The window and the server are set up alike: an
 * App, its registered bindings, the shared hostOptions, then chooseStartupVault, which may replace
 * the start-up hook. The desktop path first asks oneWindow whether a running window takes the
 * command. If so, takeHandOver in that other process checks it again and queues its requests, and
 * this process ends.
 */
#include "app/run.hpp"

#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/mcp_cli.hpp"
#include "app/config_dir.hpp"
#include "core/flags.hpp"
#include "core/log.hpp"
#include "core/version.hpp"
#include "host/instance.hpp"
#include "host/registry.hpp"
#include "host/router.hpp"
#include "skin/cli.hpp"
#include "skin/install.hpp"

namespace tavik::app {

namespace {

// A host run that fails is reported on standard error and ends the process with 1.
int reportRunError(const Error& e) {
  std::fprintf(stderr, "Error: %s\n", e.message().c_str());
  return 1;
}

// The asset routes ahead of the page's files: installed skins and the open vault's
// attachments.
host::Middleware assetRoutes(App& app) {
  // Both handlers are given functions instead of values, so the skins folder is worked out when
  // the handler asks for it and not fixed here.
  return host::assetMiddleware(skinAssetHandler([] { return skin::userSkinsDir(configDir()); }),
                               vaultAssetHandler([&app] { return &app; }));
}

struct ModeFlags {
  std::string vault, space, port;
};

// Parses the flags after the mode word; an int is the exit status to end with.
std::variant<ModeFlags, int> parseModeFlags(std::string_view mode, std::vector<std::string> args, bool withPort) {
  ModeFlags f;
  FlagSet fs{std::string(mode)};
  fs.stringFlag("vault", &f.vault, "open this vault folder");
  fs.stringFlag("space", &f.space, "open this space");
  if (withPort) fs.stringFlag("port", &f.port, "listen on this port of 127.0.0.1 (default: any free port)");
  // Help and bad flags both print to standard error and differ only in the exit status, 0 against
  // 2.
  switch (fs.parse(args)) {
    case FlagSet::Outcome::Help: std::fputs(fs.diagnostics().c_str(), stderr); return 0;
    case FlagSet::Outcome::Error: std::fputs(fs.diagnostics().c_str(), stderr); return 2;
    case FlagSet::Outcome::Ok: break;
  }
  if (!f.vault.empty() && !f.space.empty()) {
    std::fprintf(stderr, "tavik %.*s: --vault and --space cannot be used together\n", static_cast<int>(mode.size()),
                 mode.data());
    return 2;
  }
  return f;
}

// With --vault or --space the start-up opens that instead of the recent vault.
void chooseStartupVault(host::Options& o, App& app, const ModeFlags& f) {
  // This overwrites the start-up hook that hostOptions installed, so it has to run after it. With
  // neither flag set that hook stays. The hooks hold their own copy of the path or name and a
  // reference to the App.
  if (!f.vault.empty()) {
    o.hooks.startup = [&app, v = f.vault](const Context& ctx) { return app.startupWithVault(ctx, v); };
  } else if (!f.space.empty()) {
    o.hooks.startup = [&app, s = f.space](const Context& ctx) { return app.startupWithSpace(ctx, s); };
  }
}

constexpr const char* kUsage =
    "Usage:\n"
    "  tavik [--vault DIR | --space NAME] [FILE...]\n"
    "  tavik serve [--vault DIR | --space NAME] [--port N]\n"
    "  tavik mcp [--vault DIR] [--space NAME]\n"
    "  tavik skin validate DIR-OR-ZIP\n"
    "  tavik --help | --version\n"
    "\n"
    "Without a command tavik opens its window. A FILE.tavi map opens in a tab of the\n"
    "vault that holds it; a FILE.tavipack share package is offered for import into the\n"
    "open vault. When tavik already runs for this user, the running window takes the\n"
    "request and this command exits.\n"
    "\n"
    "  --vault DIR   open this vault folder\n"
    "  --space NAME  open this space\n"
    "\n"
    "serve shows the same program to a browser on 127.0.0.1 and prints its address;\n"
    "mcp runs the MCP server on standard input and output. See tavik(1).\n";

std::string currentDir() {
  char buf[PATH_MAX];
  // The fallback keeps the base absolute when the working folder cannot be read: a.tavi then
  // becomes /a.tavi, and requestsForCommand still gets the absolute path it insists on.
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// A request handed over by a later `tavik`: queued for the page, and the window raised.
std::string takeHandOver(App& app, const std::string& line) {
  auto cmd = decodeOpenCommand(line);
  if (!cmd) return "error: " + cmd.error().message();
  // The whole command is checked before anything is queued, so one bad file among several leaves
  // the queue untouched. The sender tells success from failure by the exact reply "ok".
  auto reqs = requestsForCommand(*cmd);
  if (!reqs) return "error: " + reqs.error().message();
  for (auto& r : *reqs) app.queueDesktopRequest(std::move(r));
  if (auto services = host::servicesOf(app.rootCtx())) services->present();
  return "ok";
}

// The outcome of looking for a running window: hand the command over to it (an exit
// status), or run this one, listening for later commands when that is possible.
std::variant<std::unique_ptr<host::instance::Listener>, int> oneWindow(App& app, const OpenCommand& cmd) {
  auto dir = host::instance::defaultDir();
  // An empty listener is not a failure: the caller carries on and opens its own window, only
  // without taking commands from later starts. The same holds when the claim fails below.
  if (!dir) {
    logLine("desktop: no single-window socket: " + dir.error().message());
    return std::unique_ptr<host::instance::Listener>();
  }
  // Each round claims the socket first and sends only if another process holds it. A send without
  // a reply leads to a new claim, and the third such failure ends with status 1. An answer of any
  // kind ends the loop at once.
  for (int attempt = 1;; ++attempt) {
    auto claimed = host::instance::claim(*dir, [&app](const std::string& line) { return takeHandOver(app, line); });
    if (!claimed) {
      std::fprintf(stderr, "tavik: cannot check for a running window: %s\n", claimed.error().message().c_str());
      return std::unique_ptr<host::instance::Listener>();
    }
    if (claimed->primary()) return std::move(claimed->listener);
    auto reply = host::instance::send(*dir, encodeOpenCommand(cmd));
    if (reply && *reply == "ok") return 0;
    if (reply) {
      std::string_view msg = *reply;
      // The prefix is 7 characters long, so "error: not a folder: /x" is printed as "tavik: not a
      // folder: /x".
      if (msg.starts_with("error: ")) msg.remove_prefix(7);
      std::fprintf(stderr, "tavik: %.*s\n", static_cast<int>(msg.size()), msg.data());
      return 1;
    }
    // The running window may have closed meanwhile: try once more to be the first.
    if (attempt == 3) {
      std::fprintf(stderr, "tavik: %s\n", reply.error().message().c_str());
      return 1;
    }
  }
}

int runDesktop(std::span<char*> args, const EmbeddedTree& page, host::DesktopHost desktop) {
  std::vector<std::string> words(args.begin() + 1, args.end());
  if (!words.empty() && (words[0] == "--help" || words[0] == "-h" || words[0] == "-help")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!words.empty() && (words[0] == "--version" || words[0] == "-version")) {
    std::printf("tavik %s\n", version());
    return 0;
  }
  ModeFlags flags;
  std::vector<std::string> files;
  if (!words.empty()) {
    FlagSet fs{"tavik"};
    fs.stringFlag("vault", &flags.vault, "open this vault folder");
    fs.stringFlag("space", &flags.space, "open this space");
    if (fs.parse(words) == FlagSet::Outcome::Error) {
      std::fputs(fs.diagnostics().c_str(), stderr);
      return 2;
    }
    if (!flags.vault.empty() && !flags.space.empty()) {
      std::fputs("tavik: --vault and --space cannot be used together\n", stderr);
      return 2;
    }
    files = fs.rest();
  }
  // Paths are made absolute before anything else, because the command may be carried out by a
  // running process with a different working folder.
  std::string cwd = currentDir();
  OpenCommand cmd;
  for (const auto& f : files) cmd.Files.push_back(absoluteArg(f, cwd));
  if (!flags.vault.empty()) cmd.Vault = absoluteArg(flags.vault, cwd);
  cmd.Space = flags.space;
  // Checking here first reports a bad path in this terminal, whether or not a window is already
  // running.
  auto requests = requestsForCommand(cmd);
  if (!requests) {
    std::fprintf(stderr, "tavik: %s\n", requests.error().message().c_str());
    return 1;
  }
  if (!desktop) return reportRunError(Error("this build has no desktop window; use \"tavik serve\""));

  App app;
  auto one = oneWindow(app, cmd);
  // A status means there is nothing left to run here: the running window took the command or
  // refused it.
  if (auto* status = std::get_if<int>(&one)) return *status;
  auto listener = std::move(std::get<0>(one));  // ends before `app`

  // The first map's vault opens at start-up unless a vault or space was named; the
  // maps and packages wait for the page.
  std::string startVault = cmd.Vault;
  // Requests of kind vault or space are not queued, since chooseStartupVault opens those. With
  // /a/x.tavi and /b/y.tavi, each in its own vault, /a opens at start-up and both maps are queued.
  // The vault is read before the request is moved away.
  for (auto& r : *requests) {
    if (startVault.empty() && cmd.Space.empty() && r.Kind == "map") startVault = r.Vault;
    if (r.Kind == "map" || r.Kind == "pack") app.queueDesktopRequest(std::move(r));
  }
  flags.vault = startVault;

  // The options point at the registry and their hooks refer to the App, so both are declared
  // earlier and are destroyed later than the options.
  host::Registry bindings;
  registerBindings(app, bindings);
  host::Options o = hostOptions(app, page, bindings);
  chooseStartupVault(o, app, flags);
  auto ran = desktop(o);
  if (!ran) return reportRunError(ran.error());
  return 0;
}

int runServe(std::span<char*> args, const EmbeddedTree& page) {
  auto parsed = parseModeFlags("serve", std::vector<std::string>(args.begin() + 2, args.end()), true);
  if (auto* status = std::get_if<int>(&parsed)) return *status;
  const ModeFlags& flags = std::get<ModeFlags>(parsed);
  host::ServeConfig sc;
  if (!flags.port.empty()) {
    char* end = nullptr;
    // strtol stops at the first character that is no digit, so 80x leaves end short of the
    // terminator and is refused. A number too large for long comes back as its limit and fails the
    // range test, as 65536 does.
    long n = std::strtol(flags.port.c_str(), &end, 10);
    // 0 asks for any free port, as when no port is given.
    if (*end != '\0' || n < 0 || n > 65535) {
      std::fprintf(stderr, "tavik serve: invalid port %s\n", flags.port.c_str());
      return 2;
    }
    sc.port = static_cast<int>(n);
  }
  // The flush makes the address appear at once even when standard output is a pipe or a file,
  // where it would otherwise wait in the buffer.
  sc.announce = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  };

  App app;
  host::Registry bindings;
  registerBindings(app, bindings);
  host::Options o = hostOptions(app, page, bindings);
  chooseStartupVault(o, app, flags);
  auto ran = host::runServe(o, sc);
  if (!ran) return reportRunError(ran.error());
  return 0;
}

}  // namespace

// Holds what the window and the server have in common. The page tree and the registry are stored
// as pointers and the hooks capture the App by reference, so all three must outlive the returned
// options.
host::Options hostOptions(App& app, const EmbeddedTree& page, host::Registry& bindings) {
  host::Options o;
  o.title = "tavik";
  o.width = 1280;
  o.height = 860;
  o.minWidth = 900;
  o.minHeight = 600;
  o.background = host::Rgba{255, 255, 255, 1};
  o.menu = newDesktopMenu(app);
  o.defaultContextMenu = true;
  o.pinchZoom = false;
  o.files = &page;
  o.middleware = assetRoutes(app);
  // App::startup gives no result to pass on, so this hook reports success every time. The hooks
  // from chooseStartupVault return the App's own status instead.
  o.hooks.startup = [&app](const Context& ctx) -> Status {
    app.startup(ctx);
    return {};
  };
  o.hooks.beforeClose = [&app](const Context& ctx) { return app.beforeClose(ctx); };
  o.hooks.shutdown = [&app](const Context& ctx) { app.shutdown(ctx); };
  // The reload goes through the same queue as the other requests, so the page learns of it when it
  // next takes them.
  o.hooks.pageRestarted = [&app](const Context&) { app.queueDesktopRequest({.Kind = "page-restarted"}); };
  o.bindings = &bindings;
  return o;
}

int Run(std::span<char*> args, const EmbeddedTree& page, host::DesktopHost desktop) {
  std::string_view first = args.size() > 1 ? std::string_view(args[1]) : std::string_view();
  if (first == "skin") {
    // The skin command receives its own word as the first argument, while mcp and serve get only
    // what follows theirs.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return skin::runSkinCommand(rest, std::cout, std::cerr);
  }
  if (first == "mcp") return runAsMCPServer(std::vector<std::string>(args.begin() + 2, args.end()));
  if (first == "serve") return runServe(args, page);
  return runDesktop(args, page, desktop);
}

}  // namespace tavik::app
