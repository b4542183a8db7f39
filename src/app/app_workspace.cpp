// The workspace bindings: open tabs, the active tab and each tab's view state. The
// view states travel as raw JSON (see app_settings.cpp for why the result is written
// here).
#include "app/codecs.hpp"
#include "settings/workspace.hpp"

namespace tavik::host {

template <>
struct Codec<settings::Workspace> {
  static Status decode(const json::Ordered& v, std::string_view what, settings::Workspace& out) {
    if (v.is_null()) return {};
    auto parsed = settings::parseWorkspace(json::dump(v));
    if (!parsed) return fail(Error::wrapPrefix(what, std::move(parsed).error()));
    out = std::move(*parsed);
    return {};
  }
};

}  // namespace tavik::host

namespace tavik::app {

// Without a vault the page gets the empty workspace and starts with no tabs.
settings::Workspace App::GetWorkspace() {
  auto root = cloneVaultRoot();
  if (!root) return {};
  return settings::LoadWorkspaceRoot(root->get());
}

Status App::SaveWorkspace(settings::Workspace w) {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return settings::SaveWorkspaceRoot(root.get(), w);
}

void registerWorkspaceBindings(App& app, host::Registry& reg) {
  reg.add("GetWorkspace", [&app](const host::Args& args) -> Result<std::string> {
    if (args.size() != 0) return fail("GetWorkspace: expected 0 arguments, got " + std::to_string(args.size()));
    return settings::workspaceJSON(app.GetWorkspace(), false);
  });
  host::declare(reg, "SaveWorkspace", app, &App::SaveWorkspace);
}

}  // namespace tavik::app
