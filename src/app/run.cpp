#include "app/run.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <cstdlib>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app.hpp"
#include "app/mcp_cli.hpp"
#include "app/config_dir.hpp"
#include "core/flags.hpp"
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
  if (!f.vault.empty()) {
    o.hooks.startup = [&app, v = f.vault](const Context& ctx) { return app.startupWithVault(ctx, v); };
  } else if (!f.space.empty()) {
    o.hooks.startup = [&app, s = f.space](const Context& ctx) { return app.startupWithSpace(ctx, s); };
  }
}

int runDesktop(std::span<char*> args, const EmbeddedTree& page, host::DesktopHost desktop) {
  // "tavik --vault DIR" opens that folder; any other arguments are ignored, as before.
  ModeFlags flags;
  if (args.size() > 1 && args[1][0] == '-') {
    auto parsed = parseModeFlags("tavik", std::vector<std::string>(args.begin() + 1, args.end()), false);
    if (auto* status = std::get_if<int>(&parsed)) return *status;
    flags = std::get<ModeFlags>(parsed);
  }
  if (!desktop) return reportRunError(Error("this build has no desktop window; use \"tavik serve\""));
  App app;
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
    long n = std::strtol(flags.port.c_str(), &end, 10);
    // 0 asks for any free port, as when no port is given.
    if (*end != '\0' || n < 0 || n > 65535) {
      std::fprintf(stderr, "tavik serve: invalid port %s\n", flags.port.c_str());
      return 2;
    }
    sc.port = static_cast<int>(n);
  }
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
  o.hooks.startup = [&app](const Context& ctx) -> Status {
    app.startup(ctx);
    return {};
  };
  o.hooks.beforeClose = [&app](const Context& ctx) { return app.beforeClose(ctx); };
  o.hooks.shutdown = [&app](const Context& ctx) { app.shutdown(ctx); };
  o.bindings = &bindings;
  return o;
}

int Run(std::span<char*> args, const EmbeddedTree& page, host::DesktopHost desktop) {
  std::string_view first = args.size() > 1 ? std::string_view(args[1]) : std::string_view();
  if (first == "skin") {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    return skin::runSkinCommand(rest, std::cout, std::cerr);
  }
  if (first == "mcp") return runAsMCPServer(std::vector<std::string>(args.begin() + 2, args.end()));
  if (first == "serve") return runServe(args, page);
  return runDesktop(args, page, desktop);
}

}  // namespace tavik::app
