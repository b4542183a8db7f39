#include "app/run.hpp"

#include <cstdio>
#include <string_view>

namespace tavik::app {

namespace {

int notBuiltYet(std::string_view mode) {
  std::fprintf(stderr, "tavik: %.*s mode is not available in this build yet\n",
               static_cast<int>(mode.size()), mode.data());
  return 2;
}

}  // namespace

int Run(std::span<char*> args) {
  std::string_view first = args.size() > 1 ? std::string_view(args[1]) : std::string_view();
  if (first == "skin") return notBuiltYet("skin");
  if (first == "mcp") return notBuiltYet("mcp");
  if (first == "serve") return notBuiltYet("serve");
  return notBuiltYet("desktop");
}

}  // namespace tavik::app
