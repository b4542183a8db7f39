/*
 * Fills the host's registry with the application methods that are bound by name, one family after
 * another. registerBindings is the single entry point: it passes the same App and Registry to each
 * family's function in turn. A family left out of that list compiles without complaint but its
 * names are not declared in the registry.
 */
#include "app/ai_bindings.hpp"
#include "app/codecs.hpp"

namespace tavik::app {

void registerLifecycleBindings(App& app, host::Registry& reg) {
  host::declare(reg, "ConfirmClose", app, &App::ConfirmClose);
}

void registerBindings(App& app, host::Registry& reg) {
  registerLifecycleBindings(app, reg);
  registerCapabilityBindings(app, reg);
  registerSessionBindings(app, reg);
  registerShowcaseBindings(app, reg);
  registerTrashBindings(app, reg);
  registerSkinBindings(app, reg);
  registerAssetBindings(app, reg);
  registerPackBindings(app, reg);
  registerSettingsBindings(app, reg);
  registerWorkspaceBindings(app, reg);
  registerSpaceBindings(app, reg);
  registerDirBindings(app, reg);
  registerHistoryBindings(app, reg);
  registerSearchBindings(app, reg);
  registerLinkBindings(app, reg);
  registerRenameBindings(app, reg);
  registerAIBindings(app, reg);
  registerAIModelBindings(app, reg);
  registerCloudAIBindings(app, reg);
  registerChatBindings(app, reg);
  registerAITaskBindings(app, reg);
  registerSyncBindings(app, reg);
  registerMeetingBindings(app, reg);
  registerDesktopRequestBindings(app, reg);
}

}  // namespace tavik::app
