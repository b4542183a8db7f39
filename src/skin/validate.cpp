/*
 * Decides whether a skin package may be used, reading it only through a FileTree and changing
 * nothing. Validate drives the work: it decodes skin.json into a Manifest, checks that, then goes
 * on to the theme, the preview, the style sheet and the render settings, and the first failure
 * ends the run. Font files, the theme's background image and url() references all have to pass
 * SafePath or, for the last two, be data URIs. skin.json is decoded into a struct, while the theme
 * and render files stay JSON values that are probed key by key. The patterns are function-local
 * statics, compiled once on first use.
 */
#include "skin/validate.hpp"

#include <re2/re2.h>

#include <array>
#include <functional>

#include "core/json.hpp"
#include "core/path.hpp"
#include "core/text.hpp"

namespace tavik::skin {
namespace {

// The anchors carry the length rule, because the callers use PartialMatch. Without (?m), RE2
// matches $ only at the very end of the text, so "abc" passes while "ab" and "abc" followed by a
// newline fail.
const RE2& idPattern() {
  static const RE2 re("^[a-z0-9-]{3,40}$");
  return re;
}

// Checks the shape only: "1.2.3" and "1.2.3-rc.1+b5" pass, while "1.2" and "v1.2.3" fail.
const RE2& versionPattern() {
  static const RE2 re(R"(^[0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$)");
  return re;
}

// Hex colors need 3, 4, 6 or 8 digits, so "#12345" fails. Inside rgb() and hsl() only the
// character set is checked, not the number or range of the values: "rgb(10 20 30 / 50%)" passes,
// but "hsl(120deg, 50%, 50%)" fails because letters are not in the set.
const RE2& colorPattern() {
  static const RE2 re(
      R"((?i)^(?:#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})|(?:rgb|rgba|hsl|hsla)\([\d.,%\s/-]+\))$)");
  return re;
}

// The capture is lazy, so the \s* after it takes the trailing blanks, and [^)] lets it run across
// line breaks up to the first closing parenthesis.
const RE2& urlPattern() {
  static const RE2 re(R"((?i)url\(\s*([^)]*?)\s*\))");
  return re;
}

// (?s) lets a comment span lines, and the lazy .*? stops at the first end mark. A greedy match
// would also delete the rules standing between two comments.
const RE2& commentPattern() {
  static const RE2 re(R"((?s)/\*.*?\*/)");
  return re;
}

// The JSON type probes. A null is none of these.
bool jsonObject(const json::Value& v) { return v.is_object(); }
bool jsonString(const json::Value& v) { return v.is_string(); }
bool jsonNumber(const json::Value& v) { return v.is_number(); }
bool jsonBool(const json::Value& v) { return v.is_boolean(); }

// A value that is not a string is simply not one of the allowed ones. That test must come first,
// since get_ref requires the value to hold a string. The comparison is exact, including case.
template <size_t N>
bool oneOf(const json::Value& v, const std::array<std::string_view, N>& allowed) {
  if (!jsonString(v)) return false;
  const auto& s = v.get_ref<const std::string&>();
  for (auto a : allowed) {
    if (s == a) return true;
  }
  return false;
}

// An absent key gives nullptr, but a key set to null gives a pointer to a null value, which the
// type probes reject. So "rough": null is an error and not the same as leaving "rough" out. The
// pointer refers into `obj` and must not outlive it.
const json::Value* member(const json::Value& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// Folds ASCII letters of `s` only, so `prefix` has to be passed in lower case.
bool hasPrefixFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// A scheme ("https:evil/x") turns a reference into an absolute address even without
// "//", so only colon-free first segments count as package-relative.
bool hasScheme(std::string_view v) {
  // npos is the largest size_t, so a colon with no slash after or before it also counts: "a:b" has
  // a scheme, while in "a/b:c" the slash at 1 comes before the colon at 3 and the value stays a
  // path.
  const size_t colon = v.find(':');
  return colon != std::string_view::npos && colon < v.find('/');
}

// The cause's own text without the "invalid JSON: " its parser puts first, so the
// message does not say it twice.
std::string causeText(const Error& e) {
  std::string_view m = e.message();
  constexpr std::string_view dup = "invalid JSON: ";
  if (m.starts_with(dup)) m.remove_prefix(dup.size());
  return std::string(m);
}

const char* kindName(const json::Ordered& v) {
  if (v.is_object()) return "object";
  if (v.is_array()) return "array";
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "bool";
  if (v.is_number()) return "number";
  return "null";
}

// For example, a list in place of one font reads "json: cannot decode array into fonts of type
// Font".
Error typeError(const json::Ordered& v, std::string_view what, std::string_view type) {
  return Error("json: cannot decode " + std::string(kindName(v)) + " into " + std::string(what) + " of type " +
               std::string(type));
}

// Record decoding with the usual rules: exact key first, then without regard to case;
// null leaves the zero value; a wrong type is an error.
Status decodeFont(const json::Ordered& v, Font& f) {
  if (v.is_null()) return {};
  if (!v.is_object()) return fail(typeError(v, "fonts", "Font"));
  TRY_STATUS(json::getField(v, "family", f.Family));
  TRY_STATUS(json::getField(v, "file", f.File));
  TRY_STATUS(json::getField(v, "license", f.License));
  return {};
}

Result<Manifest> decodeManifest(std::string_view data) {
  TRY_ASSIGN(json::Ordered v, json::parseOrdered(data));
  Manifest m;
  // A document that is just null decodes to an empty manifest without an error; validateManifest
  // then refuses it, because the empty id is too short.
  if (v.is_null()) return m;
  if (!v.is_object()) return fail(typeError(v, "skin.json", "Manifest"));
  TRY_STATUS(json::getField(v, "id", m.ID));
  TRY_STATUS(json::getField(v, "name", m.Name));
  TRY_STATUS(json::getField(v, "version", m.Version));
  TRY_STATUS(json::getField(v, "author", m.Author));
  TRY_STATUS(json::getField(v, "description", m.Description));
  TRY_STATUS(json::getField(v, "license", m.License));
  TRY_STATUS(json::getField(v, "minAppVersion", m.MinAppVersion));
  TRY_STATUS(json::getField(v, "dark", m.Dark));
  if (const json::Ordered* fonts = json::findField(v, "fonts"); fonts && !fonts->is_null()) {
    if (!fonts->is_array()) return fail(typeError(*fonts, "fonts", "[]Font"));
    for (const auto& item : *fonts) {
      // A null entry still adds a Font with empty fields. This keeps the indexes in later messages
      // equal to those in the JSON array, and validateManifest rejects the entry for its empty
      // family.
      Font f;
      TRY_STATUS(decodeFont(item, f));
      m.Fonts.push_back(std::move(f));
    }
  }
  if (const json::Ordered* tags = json::findField(v, "tags"); tags && !tags->is_null()) {
    if (!tags->is_object()) return fail(typeError(*tags, "tags", "map[string]string"));
    for (auto it = tags->begin(); it != tags->end(); ++it) {
      std::string value;
      TRY_STATUS(json::decode(it.value(), "tags", value));
      m.Tags[it.key()] = std::move(value);
    }
  }
  return m;
}

using Rules = std::function<Status(const json::Value&)>;

// Reads one JSON file and hands it to `rules` only once it is known to be an object, so the rule
// functions can look up members directly. `required` decides what a missing file means, and
// `nullAllowed` whether a bare null counts as having no settings.
Status validateJSONObject(const FileTree& files, std::string_view path, bool required, bool nullAllowed,
                          const Rules& rules) {
  const std::string p(path);
  auto data = files.readFile(path);
  if (!data) {
    // Only "not found" is forgiven for an optional file. One that exists but cannot be read is
    // still an error.
    if (!required && isNotFound(data.error())) return {};
    return fail(Error::wrap(p + ": required file is missing or unreadable: " + data.error().message(), data.error()));
  }
  auto v = json::parse(*data);
  if (v && jsonObject(*v)) return rules(*v);
  // Malformed JSON and values that are not objects share the error below; just the literal null,
  // with or without blanks around it, gets through here.
  if (nullAllowed && text::trimSpace(*data) == "null") return {};
  return fail(p + ": content must be a JSON object");
}

// The array size must match the list. A larger size would compile, fill the rest with empty views
// and so make "" a supported shape.
constexpr std::array<std::string_view, 11> kShapes = {
    "rectangle", "diamond", "parallelogram", "roundedRectangle", "octagonalRectangle", "outerTriangularRectangle",
    "innerTriangularRectangle", "ellipse", "circle", "blob", "underline"};

// Each key is optional and checked only when present; keys not named here pass untouched.
Status validateThemeConfig(const json::Value& theme) {
  if (const auto* v = member(theme, "lineStyle")) {
    if (!oneOf(*v, std::array<std::string_view, 3>{"curve", "straight", "direct"})) {
      return fail("theme.json: lineStyle must be one of curve, straight, direct");
    }
  }
  if (const auto* v = member(theme, "backgroundImage")) {
    if (!jsonString(*v) || !allowedResourcePath(v->get_ref<const std::string&>())) {
      return fail("theme.json: backgroundImage must be package-relative or a data URI");
    }
  }
  for (std::string_view key : {"root", "second", "node", "generalization"}) {
    const auto* v = member(theme, key);
    if (!v) continue;
    if (!jsonObject(*v)) return fail("theme.json: " + std::string(key) + " must be an object");
    if (const auto* shape = member(*v, "shape"); shape && !oneOf(*shape, kShapes)) {
      return fail("theme.json: " + std::string(key) + ".shape is not a supported shape");
    }
  }
  return {};
}

// Only types are checked here, not ranges, and unlike in validateFilters an unknown key is
// accepted.
Status validateRoughConfig(const json::Value& rough) {
  if (!jsonObject(rough)) return fail("render.json: rough must be an object");
  for (std::string_view key :
       {"roughness", "bowing", "strokeWidth", "hachureGap", "hachureAngle", "fillWeight", "seedSalt", "maxNodes"}) {
    if (const auto* v = member(rough, key); v && !jsonNumber(*v)) {
      return fail("render.json: rough." + std::string(key) + " must be a number");
    }
  }
  for (std::string_view key : {"doubleStroke", "lines"}) {
    if (const auto* v = member(rough, key); v && !jsonBool(*v)) {
      return fail("render.json: rough." + std::string(key) + " must be a boolean");
    }
  }
  if (const auto* v = member(rough, "fillStyle");
      v && !oneOf(*v, std::array<std::string_view, 3>{"solid", "hachure", "zigzag"})) {
    return fail("render.json: rough.fillStyle must be one of solid, hachure, zigzag");
  }
  return {};
}

// Filters and their parameters are dictionaries: checked in byte order of their keys.
Status validateFilters(const json::Value& filters) {
  static constexpr std::array<std::string_view, 3> known = {"glow", "grain", "wobble"};
  static constexpr std::array<std::string_view, 3> params = {"blur", "opacity", "scale"};
  if (!jsonObject(filters)) return fail("render.json: filters must be an object");
  // Unknown names are refused at both levels, filter and parameter. A filter with an empty object
  // passes, because each parameter is optional.
  for (auto it = filters.begin(); it != filters.end(); ++it) {
    const std::string& name = it.key();
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      return fail("render.json: filters." + name + " is not a known filter");
    }
    if (!jsonObject(it.value())) return fail("render.json: filters." + name + " must be an object");
    for (auto p = it.value().begin(); p != it.value().end(); ++p) {
      if (std::find(params.begin(), params.end(), p.key()) == params.end()) {
        return fail("render.json: filters." + name + "." + p.key() + " is not a known parameter");
      }
      if (!jsonNumber(p.value())) return fail("render.json: filters." + name + "." + p.key() + " must be a number");
    }
  }
  return {};
}

Status validateRenderConfig(const json::Value& render) {
  // The engine is the one required key: member gives nullptr when it is absent, and that fails
  // like an unsupported value.
  const auto* engine = member(render, "engine");
  if (!engine || !oneOf(*engine, std::array<std::string_view, 3>{"rough", "filter", "none"})) {
    return fail("render.json: engine must be one of rough, filter, none");
  }
  // Both sections are checked whichever engine is chosen, so a malformed "rough" fails even with
  // "engine": "none".
  if (const auto* rough = member(render, "rough")) TRY_STATUS(validateRoughConfig(*rough));
  if (const auto* filters = member(render, "filters")) TRY_STATUS(validateFilters(*filters));
  return {};
}

// Only the extension ignores case: "fonts/A.WOFF2" is accepted.
bool fontPathOK(std::string_view file) { return SafePath(file) && text::toLower(file).ends_with(".woff2"); }

}  // namespace

bool validSkinID(std::string_view id) { return RE2::PartialMatch(id, idPattern()); }

bool SafePath(std::string_view p) {
  if (p.empty() || p.find('\\') != std::string_view::npos || p.front() == '/') return false;
  // A NUL byte would end the name early in every system call.
  if (p.find('\0') != std::string_view::npos) return false;
  // Comparing with the cleaned form refuses a path that would need rewriting instead of quietly
  // normalizing it, so the string that was checked is the string used later.
  if (path::clean(p) != p || p == ".") return false;
  if (p == ".." || p.starts_with("../")) return false;
  for (auto seg : path::split(p)) {
    // front() needs a non-empty segment, so this loop relies on the checks above for the empty
    // path, the leading slash and the clean form. It refuses names such as "a/.git/x".
    if (seg.front() == '.') return false;
  }
  return true;
}

// The blanks are trimmed for the check only; the caller's value is unchanged. "none" must be in
// lower case, while "data:" may be in either.
bool allowedResourcePath(std::string_view v) {
  const std::string_view t = text::trimSpace(v);
  if (t == "none") return true;
  if (hasPrefixFold(t, "data:")) return true;
  return SafePath(t) && !hasScheme(t);
}

Result<Manifest> readManifest(const FileTree& files) {
  auto data = files.readFile("skin.json");
  if (!data) {
    return fail(
        Error::wrap("skin.json: required file is missing or unreadable: " + data.error().message(), data.error()));
  }
  auto m = decodeManifest(*data);
  if (!m) return fail(Error::wrap("skin.json: invalid JSON: " + causeText(m.error()), m.error()));
  return std::move(*m);
}

// The map iterates in byte order, so if both colors are bad the message names "background". Blanks
// around a value are tolerated, but an empty value fails the pattern.
Status validateTags(const std::map<std::string, std::string>& tags) {
  for (const auto& [key, value] : tags) {
    if (key != "background" && key != "color") return fail("skin.json: tags." + key + " is not a known field");
    if (!RE2::PartialMatch(text::trimSpace(value), colorPattern())) {
      return fail("skin.json: tags." + key + " must be a hex or rgb/hsl color");
    }
  }
  return {};
}

Status requireFile(const FileTree& files, std::string_view path) {
  const std::string p(path);
  auto kind = files.lookup(path);
  if (!kind) {
    return fail(Error::wrap(p + ": required file is missing or unreadable: " + kind.error().message(), kind.error()));
  }
  // Tests presence and kind only; the content is not looked at, which for preview.png is the whole
  // check.
  if (*kind == FileKind::Dir) return fail(p + ": required path is not a file");
  return {};
}

// The rules run in a fixed order, so a package with several faults reports the same one each time.
// Font indexes in messages start at zero, as in "skin.json: fonts[0].family is required".
Status validateManifest(const FileTree& files, const Manifest& m) {
  if (!validSkinID(m.ID)) return fail("skin.json: id must match ^[a-z0-9-]{3,40}$");
  if (!RE2::PartialMatch(m.Version, versionPattern())) return fail("skin.json: version must be semver-shaped");
  if (m.Name.empty()) return fail("skin.json: name is required");
  for (size_t i = 0; i < m.Fonts.size(); ++i) {
    const Font& f = m.Fonts[i];
    const std::string at = "skin.json: fonts[" + std::to_string(i) + "]";
    if (text::trimSpace(f.Family).empty()) return fail(at + ".family is required");
    if (text::trimSpace(f.License).empty()) return fail(at + ".license is required");
    // The path rule comes before the look-up, so requireFile is not asked about a path that
    // SafePath refuses.
    if (!fontPathOK(f.File)) return fail(at + ".file must be a package-relative .woff2 path");
    if (auto present = requireFile(files, f.File); !present) {
      return fail(Error::wrap(at + ".file " + text::quote(f.File) + " is missing: " + present.error().message(),
                              present.error()));
    }
  }
  return validateTags(m.Tags);
}

// Each comma-separated part must start with ".smm-", so one foreign part spoils the list: ".smm-a,
// body" fails. @font-face is compared as a whole and cannot be part of a list.
bool validSelector(std::string_view selector) {
  if (text::equalFold(selector, "@font-face")) return true;
  if (selector.empty()) return false;
  size_t start = 0;
  // The split is purely textual. In ".smm-a:is(.x,.y)" the second part is ".y)", which fails.
  // After a trailing comma `start` equals the size, substr gives an empty part, and that fails
  // too.
  for (;;) {
    const size_t comma = selector.find(',', start);
    const std::string_view one =
        text::trimSpace(selector.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (one.size() < 5 || !one.starts_with(".smm-")) return false;
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// Works in three passes: forbidden tokens in the whole text, then each url() reference, then the
// block structure. Comments are removed only for the last pass, so a web address inside a comment
// is refused as well.
Status validateCSS(std::string_view css) {
  // The search runs on a lower-case copy, so "@IMPORT" is found too; the tokens in the list must
  // therefore be written in lower case.
  const std::string lower = text::toLower(css);
  // CSS escapes ("\75 rl(", "@\69 mport") and image-set() would carry a fetch past the
  // other checks, so they are refused outright.
  static constexpr std::array<std::string_view, 7> forbidden = {
      "@import", "expression(", "javascript:", "http://", "https://", "-webkit-image-set(", "image-set("};
  for (auto token : forbidden) {
    if (lower.find(token) != std::string::npos) return fail("forbidden token " + text::quote(token));
  }
  if (css.find('\\') != std::string_view::npos) return fail("forbidden token " + text::quote("\\"));

  // Browsers read invalid bytes as U+FFFD; the patterns see the text the same way.
  const std::string valid = text::toValidUtf8(css);
  // `input` is a view into `valid`, which has to stay unchanged during the loop. FindAndConsume
  // moves it past each match, so the next search starts behind the last reference.
  re2::StringPiece input(valid);
  std::string inner;
  while (RE2::FindAndConsume(&input, urlPattern(), &inner)) {
    std::string_view v = text::trimSpace(inner);
    while (!v.empty() && (v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == '"' || v.back() == '\'')) v.remove_suffix(1);
    if (hasPrefixFold(v, "data:")) continue;
    // An empty url() ends up here as well and fails, since SafePath refuses an empty path.
    if (!SafePath(v) || hasScheme(v)) {
      return fail("url() path " + text::quote(v) + " must be package-relative or data URI");
    }
  }

  std::string rules = valid;
  RE2::GlobalReplace(&rules, commentPattern(), "");
  std::string_view rest = text::trimSpace(rules);
  // Takes one "selector{...}" per round. In ".smm-a{x:1} .smm-b{y:2}" the braces are at 6 and 10,
  // so the selector is ".smm-a" and the next round starts at ".smm-b". An @media block fails
  // because a second "{" comes before the first "}". Text left after the last block fails for lack
  // of braces, while an empty sheet or one with only comments passes.
  while (!rest.empty()) {
    const size_t b = rest.find('{');
    const size_t c = rest.find('}');
    if (b == std::string_view::npos || b == 0 || c == std::string_view::npos || c < b ||
        rest.substr(b + 1, c - b - 1).find('{') != std::string_view::npos) {
      return fail("rules must contain one non-nested block");
    }
    const std::string_view selector = text::trimSpace(rest.substr(0, b));
    if (!validSelector(selector)) {
      return fail("selector " + text::quote(selector) + " must start with .smm- or be @font-face");
    }
    rest = text::trimSpace(rest.substr(c + 1));
  }
  return {};
}

Status Validate(const FileTree& files) {
  TRY_ASSIGN(Manifest m, readManifest(files));
  TRY_STATUS(validateManifest(files, m));
  TRY_STATUS(validateJSONObject(files, "theme.json", true, false, validateThemeConfig));
  TRY_STATUS(requireFile(files, "preview.png"));
  // The style sheet is optional, but only "not found" counts as absent; another read error fails
  // the package.
  if (auto css = files.readFile("style.css"); css) {
    if (auto ok = validateCSS(*css); !ok) return fail(Error::wrapPrefix("style.css", ok.error()));
  } else if (!isNotFound(css.error())) {
    return fail(Error::wrap("style.css: cannot read file: " + css.error().message(), css.error()));
  }
  TRY_STATUS(validateJSONObject(files, "render.json", false, true, validateRenderConfig));
  return {};
}

}  // namespace tavik::skin
