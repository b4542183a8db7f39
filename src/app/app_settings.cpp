// The vault settings bindings. The theme configuration travels as raw JSON, so the
// result is written here rather than through a nlohmann value, which would round its
// number literals.
#include "app/codecs.hpp"
#include "settings/settings.hpp"

namespace tavik::host {

template <>
struct Codec<settings::AppSettings> {
  static Status decode(const json::Ordered& v, std::string_view what, settings::AppSettings& out) {
    if (v.is_null()) return {};
    // One reader for the file and the page: the same field rules either way.
    auto parsed = settings::parseAppSettings(json::dump(v));
    if (!parsed) return fail(Error::wrapPrefix(what, std::move(parsed).error()));
    out = std::move(*parsed);
    return {};
  }
};

}  // namespace tavik::host

namespace tavik::app {

Result<settings::AppSettingsView> App::GetSettings() {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return settings::LoadAppSettingsRoot(root.get());
}

Status App::SaveSettings(settings::AppSettingsView s) {
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return settings::SaveAppSettingsRoot(root.get(), s);
}

void registerSettingsBindings(App& app, host::Registry& reg) {
  reg.add("GetSettings", [&app](const host::Args& args) -> Result<std::string> {
    if (args.size() != 0) return fail("GetSettings: expected 0 arguments, got " + std::to_string(args.size()));
    TRY_ASSIGN(settings::AppSettingsView s, app.GetSettings());
    return settings::appSettingsJSON(s, false);
  });
  host::declare(reg, "SaveSettings", app, &App::SaveSettings);
}

}  // namespace tavik::app
