// The search panel's binding: keyword search over the open vault.
#include "app/codecs.hpp"
#include "index/search.hpp"

namespace tavik::app {

// The hits the search panel shows at most.
constexpr int kSearchVaultLimit = 200;

// SearchVault(query): runs on a clone of the vault handle without holding any lock, so
// a vault switch meanwhile is detected by the generation and the stale hits dropped.
// The generation is read before the clone is taken: a switch between the two reads is
// then reported too, never missed.
Result<std::vector<index::Hit>> searchVault(App& app, const std::string& query) {
  const uint64_t generation = app.vaultGeneration();
  TRY_ASSIGN(vault::RootPtr root, app.cloneVaultRoot());
  auto hits = index::SearchRoot(root.get(), query, kSearchVaultLimit);
  (void)root->close();
  if (app.vaultGeneration() != generation) return fail("vault changed during search");
  return hits;
}

void registerSearchBindings(App& app, host::Registry& reg) { host::declare(reg, "SearchVault", app, &searchVault); }

}  // namespace tavik::app
