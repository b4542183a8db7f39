// The attachment bindings: content pasted or dropped in the page (a data URL) and files
// chosen in the native dialog, both stored in the vault's assets/ folder.
#include "app/codecs.hpp"
#include "assets/sniff.hpp"
#include "assets/store.hpp"

namespace tavik::app {

Result<assets::Saved> App::SaveAsset(std::string name, std::string dataURL) {
  // Refused from the text's length alone, before anything is decoded.
  const uint64_t estimate = static_cast<uint64_t>(dataURL.size()) * 3 / 4;
  if (estimate > assets::MaxAssetBytes) {
    return fail("attachment is " + std::to_string(estimate / 1048576) + " MB, over the " +
                std::to_string(assets::MaxAssetBytes / 1048576) + " MB limit");
  }
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return assets::SaveBase64Root(root.get(), name, dataURL);
}

Result<assets::Saved> App::PickAsset(std::string kind) {
  if (GetVaultRoot().empty()) return fail("no vault is open");
  host::DialogOptions o;
  o.title = "Select a file";
  if (kind == "audio") {
    o.filters.push_back({"Audio", "*.mp3;*.wav;*.ogg;*.m4a;*.flac"});
  } else if (kind == "video") {
    o.filters.push_back({"Video", "*.mp4;*.webm;*.mov;*.mkv"});
  } else {
    o.filters.push_back({"Images", "*.png;*.jpg;*.jpeg;*.gif;*.webp;*.bmp"});
  }
  TRY_ASSIGN(std::string chosen, openFileDialog(o));
  if (chosen.empty()) return assets::Saved{};
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return assets::SaveFromDiskRoot(root.get(), chosen);
}

void registerAssetBindings(App& app, host::Registry& reg) {
  host::declare(reg, "SaveAsset", app, &App::SaveAsset);
  host::declare(reg, "PickAsset", app, &App::PickAsset);
}

}  // namespace tavik::app
