/*
 * Loads, checks and saves the application settings that each vault keeps in its own JSON file.
 * Loading parses the text into AppSettings and then normalizes it, so callers get values in range,
 * or the defaults if reading or parsing fails. Saving is stricter: it refuses empty or conflicting
 * shortcuts, normalizes a copy and replaces the file atomically. Normalizing is the one place
 * where defaults and limits are applied, and parseAppSettings alone does not do it.
 */
#include "settings/settings.hpp"

#include <cerrno>
#include <utility>

#include "core/json_lossless.hpp"
#include "core/text.hpp"
#include "fileio/atomic.hpp"
#include "settings/raw.hpp"
#include "vault/document.hpp"

namespace tavik::settings {

namespace {

constexpr std::string_view kSettingsFile = ".tavik/settings.json";

struct ShortcutDefault {
  std::string_view action;
  std::string_view key;
};
// The actions that validateShortcuts checks and normalizedAppSettings fills in. Shortcuts for
// other actions are kept but neither checked nor given a default.
constexpr ShortcutDefault kShortcutDefaults[] = {
    {"insertChild", "Tab"},
    {"insertSibling", "Enter"},
    {"deleteNode", "Delete"},
};

// Adds to `out` rather than replacing it, so entries for actions the document does not mention
// stay.
Status decodeShortcuts(const json::LosslessValue& v, std::map<std::string, std::string>& out) {
  if (v.isNull()) return {};
  if (!v.isObject()) return fail("json: cannot decode shortcuts: expected an object");
  for (const auto& m : v.members()) {
    std::string value;  // null gives the empty string, as for any map element
    TRY_STATUS(detail::decodeString(m.value, "shortcuts." + m.key, value));
    out[m.key] = std::move(value);  // the last duplicate wins
  }
  return {};
}

// Fields are decoded in turn straight into `s`, so after an error it is partly filled and has to
// be discarded, as parseAppSettings does. Unknown keys are ignored and do not survive the next
// save.
Status decodeSettings(const json::LosslessValue& obj, AppSettings& s) {
  if (obj.isNull()) return {};
  if (!obj.isObject()) return fail("json: cannot decode settings: expected an object");
  TRY_STATUS(detail::getInteger(obj, "version", s.Version));
  if (const auto* theme = detail::findRawField(obj, "theme"); theme && !theme->isNull()) {
    if (!theme->isObject()) return fail("json: cannot decode theme: expected an object");
    TRY_STATUS(detail::getString(*theme, "template", s.Theme.Template));
    // The page's configuration is kept as written, number literals included.
    if (const auto* config = detail::findRawField(*theme, "config"); config && !config->isNull()) {
      s.Theme.Config = json::dumpLossless(*config);
    }
  }
  TRY_STATUS(detail::getString(obj, "layout", s.Layout));
  TRY_STATUS(detail::getString(obj, "locale", s.Locale));
  TRY_STATUS(detail::getInteger(obj, "panelWidth", s.PanelWidth));
  if (const auto* sc = detail::findRawField(obj, "shortcuts")) TRY_STATUS(decodeShortcuts(*sc, s.Shortcuts));
  TRY_STATUS(detail::getInteger(obj, "maxNodeCacheCount", s.MaxNodeCacheCount));
  return {};
}

}  // namespace

AppSettings defaultAppSettings() { return normalizedAppSettings(AppSettings{}); }

// Keys are compared trimmed and in lower case, so " Tab" and "tab" conflict. A missing action is
// accepted here because normalizing supplies its default; one that is present but blank is an
// error.
Status validateShortcuts(const std::map<std::string, std::string>& shortcuts) {
  std::vector<std::string> seen;
  for (const auto& d : kShortcutDefaults) {
    auto it = shortcuts.find(std::string(d.action));
    if (it == shortcuts.end()) continue;
    std::string_view trimmed = text::trimSpace(it->second);
    if (trimmed.empty()) return fail("shortcut cannot be empty");
    seen.push_back(text::toLower(trimmed));
  }
  for (size_t i = 0; i < seen.size(); ++i) {
    for (size_t j = i + 1; j < seen.size(); ++j) {
      if (seen[i] == seen[j]) return fail("shortcut conflict");
    }
  }
  return {};
}

AppSettings normalizedAppSettings(AppSettings s) {
  if (s.Version == 0) s.Version = 1;
  // Settings of an unknown version are replaced as a whole, since their fields may not mean the
  // same.
  if (s.Version != 1) return defaultAppSettings();
  if (s.Theme.Template.empty()) s.Theme.Template = kDefaultThemeTemplate;
  if (!vault::jsonObject(s.Theme.Config)) s.Theme.Config = "{}";
  if (s.Layout.empty()) s.Layout = kDefaultLayout;
  if (s.Locale != "zh-CN" && s.Locale != "en-US") s.Locale.clear();
  // Out-of-range widths go to the default rather than to the nearest limit: 239 and 1201 are both
  // replaced, 240 and 1200 are kept.
  if (s.PanelWidth < 240 || s.PanelWidth > 1200) s.PanelWidth = kDefaultPanelWidth;
  for (const auto& d : kShortcutDefaults) {
    // The lookup inserts an empty string for a missing action, so missing and empty shortcuts take
    // the same path to the default.
    auto& v = s.Shortcuts[std::string(d.action)];
    if (v.empty()) v = d.key;
  }
  // The two ends differ: 99 becomes the default, while 20000 is cut to 10000.
  if (s.MaxNodeCacheCount < 100) s.MaxNodeCacheCount = kDefaultMaxNodeCacheCount;
  if (s.MaxNodeCacheCount > 10000) s.MaxNodeCacheCount = 10000;
  return s;
}

Result<AppSettings> parseAppSettings(std::string_view text) {
  TRY_ASSIGN(json::LosslessValue doc, json::parseLossless(text));
  AppSettings s;
  // Cleared so that a default configuration cannot pass for one that the text contained.
  s.Theme.Config.clear();
  TRY_STATUS(decodeSettings(doc, s));
  return s;
}

std::string appSettingsJSON(const AppSettings& s, bool indented) {
  using json::LosslessValue;
  LosslessValue theme = LosslessValue::object();
  theme.append("template", LosslessValue::string(s.Theme.Template));
  // The configuration is text inside AppSettings and is parsed again here to be nested as an
  // object instead of a quoted string. Anything that is not a JSON object is written as {}.
  auto config = json::parseLossless(s.Theme.Config);
  theme.append("config", config && config->isObject() ? std::move(*config) : LosslessValue::object());

  LosslessValue shortcuts = LosslessValue::object();
  for (const auto& [k, v] : s.Shortcuts) shortcuts.append(k, LosslessValue::string(v));

  LosslessValue doc = LosslessValue::object();
  doc.append("version", detail::rawInteger(s.Version));
  doc.append("theme", std::move(theme));
  doc.append("layout", LosslessValue::string(s.Layout));
  doc.append("locale", LosslessValue::string(s.Locale));
  doc.append("panelWidth", detail::rawInteger(s.PanelWidth));
  doc.append("shortcuts", std::move(shortcuts));
  doc.append("maxNodeCacheCount", detail::rawInteger(s.MaxNodeCacheCount));

  json::LosslessDumpOptions o;
  if (indented) {
    o.indent = 2;
    o.finalNewline = true;
  }
  return json::dumpLossless(doc, o);
}

// Does not report why loading failed: a missing file, malformed JSON and a field of the wrong type
// all give the complete defaults, not a partial mix.
AppSettings LoadAppSettingsRoot(const vault::Root* root) {
  if (root == nullptr) return defaultAppSettings();
  auto content = root->readFile(kSettingsFile);
  if (!content) return defaultAppSettings();
  auto parsed = parseAppSettings(*content);
  if (!parsed) return defaultAppSettings();
  return normalizedAppSettings(std::move(*parsed));
}

Status SaveAppSettingsRoot(const vault::Root* root, const AppSettings& s) {
  if (root == nullptr) return fail(Error::sys(EINVAL, "invalid argument"));
  // Must come before normalizing, which would silently replace an empty shortcut with its default.
  TRY_STATUS(validateShortcuts(s.Shortcuts));
  // For example, insertChild set to "Enter" with no insertSibling passes the first check;
  // normalizing then adds "Enter" for insertSibling, and the second check reports the conflict.
  AppSettings n = normalizedAppSettings(s);
  // A given shortcut may collide with a default added for a missing action.
  TRY_STATUS(validateShortcuts(n.Shortcuts));
  auto made = root->mkdir(".tavik", 0755);
  // An existing folder is the usual case after the first save and is no error.
  if (!made && !isExist(made.error())) return fail(std::move(made).error());
  return fileio::WriteFileAtomicRoot(root, kSettingsFile, appSettingsJSON(n, true));
}

}  // namespace tavik::settings
