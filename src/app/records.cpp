// The JSON forms of the application's own records (app.hpp).
#include "app/app.hpp"
#include "core/json.hpp"

namespace tavik::app {
namespace {

// Writes the application's result records as JSON objects, with keys in the order they are set.
// Each to_json builds a new object and moves it into j, so nothing j held before survives. Where a
// record has a tree, treeOrNull keeps the key present and writes null when there is no tree.
json::Ordered treeOrNull(const std::optional<vault::Node>& tree) {
  return tree ? json::Ordered(*tree) : json::Ordered(nullptr);
}

}  // namespace

// The keys are spelled out by hand, so a flag added to Capabilities reaches the page only once it
// has a line here too.
void to_json(nlohmann::ordered_json& j, const Capabilities& c) {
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
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const CreateResult& r) {
  json::Ordered o = json::Ordered::object();
  o["tree"] = treeOrNull(r.Tree);
  o["path"] = r.Path;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const DeleteResult& r) {
  json::Ordered o = json::Ordered::object();
  o["tree"] = treeOrNull(r.Tree);
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const ShowcaseResult& r) {
  json::Ordered o = json::Ordered::object();
  o["tree"] = treeOrNull(r.Tree);
  o["created"] = r.Created;
  o["skipped"] = r.Skipped;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const SpaceView& v) {
  json::Ordered o = json::Ordered::object();
  o["name"] = v.Name;
  o["current"] = v.Current;
  o["external"] = v.External;
  j = std::move(o);
}

}  // namespace tavik::app
