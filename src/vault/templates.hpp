#pragma once
// The built-in map templates and the documents of new maps made from them (or from an
// example map).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "vault/document.hpp"

namespace tavik::vault {

// A template as listed to the page: id, name, desc and showcase are its JSON keys; the
// trees are not serialised. Example maps carry no trees here (their documents are
// rendered from the embedded files).
struct Template {
  std::string ID;
  std::string Name;  // Chinese; the page shows its own translation
  std::string Desc;
  bool Showcase = false;
  std::string Lang;      // an example map's language; empty for the built-ins
  TemplateNode Nodes;    // the Chinese tree, used for every locale but "en-US"
  TemplateNode NodesEN;  // the English tree, used for "en-US"
};

void to_json(nlohmann::ordered_json& j, const Template& t);

// The eighteen built-in templates in their fixed order; the first ("blank") stands in
// for an unknown id.
const std::vector<Template>& builtinTemplates();

// The built-in templates followed by the example maps written in the language that
// `locale` reads (showcaseLangFor), in their order: what the ListTemplates binding
// returns. Needs no vault.
std::vector<Template> listTemplates(std::string_view locale);

// The document for a new map: the example map of that id when there is one (the other
// arguments are then ignored), otherwise the template's tree for the locale with fresh
// node identifiers. `themeConfig` may be null.
Result<std::string> renderTemplate(std::string_view templateID, std::string_view locale, std::string_view layout,
                                   std::string_view themeName, const nlohmann::json* themeConfig);

}  // namespace tavik::vault
