// The workspace bindings: open tabs, the active tab and each tab's view state. The
// view states travel as raw JSON (see app_settings.cpp for why).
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

namespace {

// GetWorkspace as the page gets it: the view states keep their number literals.
host::RawJSON getWorkspaceJSON(App& app) { return host::RawJSON{settings::workspaceJSON(app.GetWorkspace(), false)}; }

}  // namespace

void registerWorkspaceBindings(App& app, host::Registry& reg) {
  host::declare(reg, "GetWorkspace", app, &getWorkspaceJSON);
  host::declare(reg, "SaveWorkspace", app, &App::SaveWorkspace);
}

}  // namespace tavik::app
