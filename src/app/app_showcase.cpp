// The template list of the new-map dialog: the built-in templates and the example maps.
#include "app/codecs.hpp"
#include "vault/templates.hpp"

namespace tavik::app {

// Needs no vault and takes no lock: the list is carried in the executable. `locale` is
// the page's language, which picks the examples shown.
std::vector<vault::Template> App::ListTemplates(std::string locale) { return vault::listTemplates(locale); }

void registerShowcaseBindings(App& app, host::Registry& reg) {
  host::declare(reg, "ListTemplates", app, &App::ListTemplates);
}

}  // namespace tavik::app
