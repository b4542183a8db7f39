#pragma once
// What the application's bindings need to declare themselves: the registry's codecs (a
// record is encoded by its to_json) and the Base64 byte arrays. Heavy: include from
// binding .cpp files only.
#include "app/app.hpp"
#include "core/hash.hpp"
#include "host/codec.hpp"
#include "vault/tree.hpp"

namespace tavik::host {

// Standard Base64 with padding, as the page sends and receives byte arrays.
template <>
struct Codec<app::Bytes> {
  static Status decode(const json::Ordered& v, std::string_view what, app::Bytes& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) {
      return fail("json: cannot decode " + std::string(detailTypeWord(v)) + " into " + std::string(what) +
                  " of type base64 string");
    }
    std::string decoded;
    if (!hash::base64Decode(v.get_ref<const std::string&>(), &decoded)) {
      return fail(std::string(what) + ": illegal base64 data");
    }
    out.data = std::move(decoded);
    return {};
  }
  static json::Ordered encode(const app::Bytes& b) { return hash::base64Encode(b.data); }
};

}  // namespace tavik::host

namespace tavik::app {

// Each binding family declares its own bindings; registerBindings calls them all.
void registerLifecycleBindings(App& app, host::Registry& reg);
void registerSessionBindings(App& app, host::Registry& reg);
void registerCapabilityBindings(App& app, host::Registry& reg);
void registerShowcaseBindings(App& app, host::Registry& reg);
void registerTrashBindings(App& app, host::Registry& reg);
void registerSkinBindings(App& app, host::Registry& reg);
void registerAssetBindings(App& app, host::Registry& reg);
void registerPackBindings(App& app, host::Registry& reg);
void registerSettingsBindings(App& app, host::Registry& reg);
void registerWorkspaceBindings(App& app, host::Registry& reg);
void registerSpaceBindings(App& app, host::Registry& reg);
void registerDirBindings(App& app, host::Registry& reg);
void registerHistoryBindings(App& app, host::Registry& reg);
void registerSearchBindings(App& app, host::Registry& reg);
void registerLinkBindings(App& app, host::Registry& reg);
void registerRenameBindings(App& app, host::Registry& reg);
void registerSyncBindings(App& app, host::Registry& reg);
void registerMeetingBindings(App& app, host::Registry& reg);
void registerDesktopRequestBindings(App& app, host::Registry& reg);

}  // namespace tavik::app
