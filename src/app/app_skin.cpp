// The installed-skin bindings. Skins live in the user configuration folder, not in the
// vault, so they need no vault and take none of the vault locks.
#include "app/codecs.hpp"
#include "app/config_dir.hpp"
#include "skin/codec.hpp"

namespace tavik::app {

Result<std::vector<skin::Info>> App::ListUserSkins() { return skin::ListUserSkins(configDir()); }

Result<skin::Info> App::InstallSkin(std::string path) { return skin::InstallSkin(configDir(), path); }

Status App::RemoveSkin(std::string id) { return skin::RemoveSkin(configDir(), id); }

void registerSkinBindings(App& app, host::Registry& reg) {
  host::declare(reg, "ListUserSkins", app, &App::ListUserSkins);
  host::declare(reg, "InstallSkin", app, &App::InstallSkin);
  host::declare(reg, "RemoveSkin", app, &App::RemoveSkin);
}

}  // namespace tavik::app
