#pragma once
// JSON forms of the records the application's bindings return. Heavy: include from
// binding .cpp files only.
#include "app/app.hpp"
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

}  // namespace tavik::host

namespace tavik::app {

// Each binding family declares its own bindings; registerBindings calls them all.
void registerLifecycleBindings(App& app, host::Registry& reg);
void registerSessionBindings(App& app, host::Registry& reg);
void registerCapabilityBindings(App& app, host::Registry& reg);
void registerShowcaseBindings(App& app, host::Registry& reg);
void registerTrashBindings(App& app, host::Registry& reg);
void registerSkinBindings(App& app, host::Registry& reg);

}  // namespace tavik::app
