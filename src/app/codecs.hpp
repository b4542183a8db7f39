#pragma once
// JSON forms of the records the application's bindings return. Heavy: include from
// binding .cpp files only.
#include "app/app.hpp"
#include "core/hash.hpp"
#include "host/codec.hpp"
#include "vault/tree.hpp"

namespace tavik::host {

template <>
struct Codec<vault::Node> {
  // Children are left out when empty.
  static json::Ordered encode(const vault::Node& n) {
    json::Ordered o = json::Ordered::object();
    o["name"] = n.Name;
    o["path"] = n.Path;
    o["isDir"] = n.IsDir;
    if (!n.Children.empty()) {
      json::Ordered children = json::Ordered::array();
      for (const auto& c : n.Children) children.push_back(encode(c));
      o["children"] = std::move(children);
    }
    return o;
  }
};

template <>
struct Codec<app::Capabilities> {
  static json::Ordered encode(const app::Capabilities& c) {
    json::Ordered o = json::Ordered::object();
    o["localFileDialogs"] = c.LocalFileDialogs;
    o["vaultSwitching"] = c.VaultSwitching;
    o["sharePackages"] = c.SharePackages;
    o["skinInstall"] = c.SkinInstall;
    o["webSearch"] = c.WebSearch;
    o["meeting"] = c.Meeting;
    o["customAIEndpoint"] = c.CustomAIEndpoint;
    o["desktopWindow"] = c.DesktopWindow;
    o["serverBacked"] = c.ServerBacked;
    return o;
  }
};

template <>
struct Codec<assets::Saved> {
  static json::Ordered encode(const assets::Saved& s) {
    json::Ordered o = json::Ordered::object();
    o["path"] = s.Path;
    o["kind"] = s.Kind;
    o["name"] = s.Name;
    return o;
  }
};

// Standard Base64 with padding, as the page sends and receives byte arrays.
template <>
struct Codec<app::Bytes> {
  static Status decode(const json::Ordered& v, std::string_view what, app::Bytes& out) {
    if (v.is_null()) return {};
    if (!v.is_string()) {
      return fail("json: cannot decode " + std::string(detailTypeWord(v)) + " into " + std::string(what) +
                  " of type []byte");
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
void registerDesktopRequestBindings(App& app, host::Registry& reg);

}  // namespace tavik::app
