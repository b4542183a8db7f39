#pragma once
// The vault settings (.tavik/settings.json): theme and layout of new maps, language,
// panel width, editing shortcuts and the editor's node cache. Reading never fails:
// a missing or damaged file gives the defaults and stays on disk until the next save.
//
// The theme configuration belongs to the page; it is kept as raw JSON text so that its
// number literals survive a load and a save unchanged.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::settings {

inline constexpr std::string_view kDefaultThemeTemplate = "default";
inline constexpr std::string_view kDefaultLayout = "logicalStructure";
inline constexpr int64_t kDefaultPanelWidth = 380;
inline constexpr int64_t kDefaultMaxNodeCacheCount = 1000;

struct ThemeSettings {
  std::string Template;
  std::string Config = "{}";  // raw JSON text of an object
};

struct AppSettings {
  int64_t Version = 1;
  ThemeSettings Theme;
  std::string Layout;
  std::string Locale;
  int64_t PanelWidth = 0;
  std::map<std::string, std::string> Shortcuts;  // keys in byte order
  int64_t MaxNodeCacheCount = 0;
};

// The page sees the same fields under the same keys.
using ThemeSettingsView = ThemeSettings;
using AppSettingsView = AppSettings;

// The normalised defaults.
AppSettings defaultAppSettings();

// "shortcut cannot be empty" / "shortcut conflict" for the three editing actions;
// other keys are not checked.
Status validateShortcuts(const std::map<std::string, std::string>& shortcuts);
// The settings with every rule applied (a version other than 0 or 1 gives the defaults).
AppSettings normalizedAppSettings(AppSettings s);

// Reads a settings record from JSON text with the lenient record rules; errors for text
// that does not parse or a field of the wrong type.
Result<AppSettings> parseAppSettings(std::string_view text);
// The record as JSON: compact, or with two-space indentation and a final line feed.
std::string appSettingsJSON(const AppSettings& s, bool indented);

AppSettings LoadAppSettingsRoot(const vault::Root* root);
Status SaveAppSettingsRoot(const vault::Root* root, const AppSettings& s);

}  // namespace tavik::settings
