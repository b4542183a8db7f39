// Requests for the page from outside it: files and folders given on the command line of
// this or a later `tavik`, and the window's notice after its page was reloaded. The page
// takes them when it starts and whenever "desktop:request" says there are new ones.
#include "app/codecs.hpp"
#include "app/events.hpp"
#include "pack/pack.hpp"

namespace tavik::host {

template <>
struct Codec<app::DesktopRequest> {
  static json::Ordered encode(const app::DesktopRequest& r) {
    json::Ordered o = json::Ordered::object();
    o["id"] = r.Id;
    o["kind"] = r.Kind;
    o["vault"] = r.Vault;
    o["path"] = r.Path;
    return o;
  }
};

}  // namespace tavik::host

namespace tavik::app {

void App::queueDesktopRequest(DesktopRequest r) {
  desktopRequests_.push(std::move(r));
  Context ctx = rootCtx();
  if (canEmit(ctx)) emitEvent(ctx, "desktop:request");
}

std::vector<DesktopRequest> App::TakeDesktopRequests() { return desktopRequests_.take(); }

Result<std::string> App::ImportRequestedPack(int64_t requestId) {
  if (requestId <= 0) return fail("no share package was handed to tavik under this request");
  auto id = static_cast<uint64_t>(requestId);
  TRY_ASSIGN(std::string file, desktopRequests_.packFile(id));
  if (GetVaultRoot().empty()) return fail("no vault is open");
  std::lock_guard write(mapWriteMu);
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  TRY_ASSIGN(std::string imported, pack::importWithLimit(root.get(), file, pack::ImportLimit));
  desktopRequests_.forgetPack(id);
  return imported;
}

void registerDesktopRequestBindings(App& app, host::Registry& reg) {
  host::declare(reg, "TakeDesktopRequests", app, &App::TakeDesktopRequests);
  host::declare(reg, "ImportRequestedPack", app, &App::ImportRequestedPack);
}

}  // namespace tavik::app
