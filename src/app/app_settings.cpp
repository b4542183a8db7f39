// The vault settings bindings. The theme configuration travels as raw JSON, so the
// result is the settings writer's text rather than a nlohmann value, which would round
// its number literals.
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

namespace {

// GetSettings as the page gets it: written by the settings file's own writer, which keeps
// the theme configuration's number literals.
Result<host::RawJSON> getSettingsJSON(App& app) {
  TRY_ASSIGN(settings::AppSettingsView s, app.GetSettings());
  return host::RawJSON{settings::appSettingsJSON(s, false)};
}

}  // namespace

void registerSettingsBindings(App& app, host::Registry& reg) {
  host::declare(reg, "GetSettings", app, &getSettingsJSON);
  host::declare(reg, "SaveSettings", app, &App::SaveSettings);
}

}  // namespace tavik::app
