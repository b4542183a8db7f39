// The backlinks panel's binding: which nodes of other maps link to a map.
#include "app/codecs.hpp"
#include "index/links.hpp"

namespace tavik::app {

// GetBacklinks(path): runs on a clone of the vault handle without holding any lock, so a
// concurrent save may be seen before or after; the clone closes on every way out.
Result<std::vector<index::Backlink>> getBacklinks(App& app, const std::string& path) {
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
  auto links = index::BacklinksRoot(root.get(), path);
  (void)root->close();
  return links;
}

void registerLinkBindings(App& app, host::Registry& reg) { host::declare(reg, "GetBacklinks", app, &getBacklinks); }

}  // namespace tavik::app
