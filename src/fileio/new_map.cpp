/*
 * Turns a built-in template into a new map file, after copying in the assets that a showcase
 * template brings along. The name is checked and the text rendered before any write, so a failure
 * in either leaves the vault untouched.
 */
#include "fileio/new_map.hpp"

#include <string>
#include <vector>

#include "fileio/atomic.hpp"
#include "vault/paths.hpp"
#include "vault/showcase.hpp"
#include "vault/templates.hpp"

namespace tavik::fileio {

Status ReleaseShowcaseAssets(const vault::Root* root, std::string_view id) {
  if (!root) return fail("vault root is not open");
  TRY_ASSIGN(std::vector<std::string> assets, vault::ShowcaseAssets(id));
  if (assets.empty()) return {};
  // An assets entry that exists already is accepted, or a second release into the same vault would
  // fail here.
  if (auto made = root->mkdir("assets", 0755); !made && !isExist(made.error())) return made;
  for (const auto& p : assets) {
    auto st = root->lstat(p);
    // Whatever is there already stays: the user may have edited it.
    if (st) continue;
    // Only a clear not-found leads to a write. Another look-up failure ends the loop, and assets
    // copied before it stay.
    if (!isNotFound(st.error())) return fail(st.error());
    auto data = vault::showcaseAssetData(p);
    if (!data) return fail("built-in asset missing for " + std::string(id) + ": " + p);
    TRY_STATUS(WriteFileAtomicRoot(root, p, *data));
  }
  return {};
}

Status CreateMapRootWithDefaults(const vault::Root* root, std::string_view name, std::string_view templateID,
                                 std::string_view locale, std::string_view layout, std::string_view themeName,
                                 const nlohmann::json* themeConfig) {
  if (!root) return fail("vault root is not open");
  TRY_ASSIGN(std::string clean, vault::MapName(name));
  TRY_ASSIGN(std::string doc, vault::renderTemplate(templateID, locale, layout, themeName, themeConfig));
  if (vault::findShowcase(templateID)) TRY_STATUS(ReleaseShowcaseAssets(root, templateID));
  return WriteFileAtomicNewRoot(root, clean, doc);
}

}  // namespace tavik::fileio
