// The backlinks panel's binding: which nodes of other maps link to a map.
#include "app/codecs.hpp"
#include "index/links.hpp"

namespace tavik::host {

template <>
struct Codec<index::Backlink> {
  static json::Ordered encode(const index::Backlink& b) { return index::toJSON(b); }
};

}  // namespace tavik::host

namespace tavik::app {

// GetBacklinks(path): runs on a clone of the vault handle without holding any lock, so a
// concurrent save may be seen before or after; the clone closes on every way out.
Result<std::vector<index::Backlink>> getBacklinks(App& app, const std::string& path) {
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
  auto links = index::BacklinksRoot(root.get(), path);
  (void)root->close();
  return links;
}

// Declares GetBacklinks(path) in `reg`.
void registerLinkBindings(App& app, host::Registry& reg) {
  reg.add("GetBacklinks", [&app](const host::Args& args) -> Result<std::string> {
    if (args.size() != 1) return fail("GetBacklinks: expected 1 argument, got " + std::to_string(args.size()));
    std::string path;
    auto decoded = host::Codec<std::string>::decode(args.at(0), "argument 1", path);
    if (!decoded) return fail(Error::wrapPrefix("GetBacklinks", std::move(decoded).error()));
    return host::detail::encodeResult(getBacklinks(app, path));
  });
}

}  // namespace tavik::app
