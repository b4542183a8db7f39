// What this program offers the page, so that one page can hide what is unavailable.
#include "app/codecs.hpp"

namespace tavik::app {

bool App::desktopHasFeature(std::string_view name) const { return seams_.accountHasFeature(name); }

Capabilities App::GetCapabilities() {
  auto services = host::servicesOf(rootCtx());
  Capabilities c;
  // The browser-facing server has neither a window nor native dialogs: the page then
  // uses the browser's file picker and downloads.
  c.LocalFileDialogs = services && services->nativeDialogs();
  c.VaultSwitching = true;
  c.SharePackages = true;
  c.SkinInstall = true;
  c.WebSearch = desktopHasFeature("webSearch");
  c.Meeting = desktopHasFeature("meeting");
  c.CustomAIEndpoint = true;
  c.DesktopWindow = services && services->desktopWindow();
  c.ServerBacked = true;
  return c;
}

void registerCapabilityBindings(App& app, host::Registry& reg) {
  host::declare(reg, "GetCapabilities", app, &App::GetCapabilities);
}

}  // namespace tavik::app
