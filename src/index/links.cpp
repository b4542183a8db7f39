#include "index/links.hpp"

#include <algorithm>
#include <optional>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/json_lossless.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "fileio/atomic.hpp"
#include "fileio/history.hpp"
#include "index/plain_text.hpp"
#include "index/prefilter.hpp"
#include "index/walk.hpp"
#include "vault/paths.hpp"

namespace tavik::index {

bool IsInternalLink(std::string_view link) {
  if (link.empty()) return false;
  const std::string lower = text::toLower(link);
  if (lower.find("://") != std::string::npos) return false;
  if (lower.starts_with("mailto:")) return false;
  return lower.ends_with(".tavi");
}

std::string normalizeLink(std::string_view link) {
  std::string n = path::slashed(text::trimSpace(link));
  if (n.starts_with("./")) n.erase(0, 2);
  return n;
}

std::vector<std::string> resolveLinkTargets(const vault::Root* root, std::string_view from, std::string_view link) {
  const std::string n = normalizeLink(link);
  if (n.empty()) return {};
  // A rooted or volume path is not a vault path in any reading (see the header).
  if (n.front() == '/' || path::hasWindowsVolume(n)) return {};
  std::string rooted = normalizeLink(path::clean(n));
  std::string relative = normalizeLink(path::join(path::dir(from), n));
  if (relative == rooted) return {std::move(rooted)};
  if (root) {
    // A candidate out of the vault fails the confined look-up and so does not exist.
    const bool rootedExists = root->lstat(rooted).has_value();
    const bool relativeExists = root->lstat(relative).has_value();
    if (rootedExists != relativeExists) return {rootedExists ? std::move(rooted) : std::move(relative)};
  }
  return {std::move(rooted), std::move(relative)};
}

bool linkMatches(const vault::Root* root, std::string_view from, std::string_view link, std::string_view target) {
  for (const auto& t : resolveLinkTargets(root, from, link)) {
    if (t == target) return true;
  }
  return false;
}

std::string movedName(std::string_view p, std::string_view oldPrefix, std::string_view newPrefix) {
  if (p == oldPrefix) return std::string(newPrefix);
  if (oldPrefix.ends_with('/') && p.starts_with(oldPrefix)) {
    return std::string(newPrefix) + std::string(p.substr(oldPrefix.size()));
  }
  return std::string(p);
}

namespace {

// A quick look at a map's bytes: false only when it certainly holds no link to a map
// named `name` (the target's last element). A link matches only when its last element
// is that name byte for byte (trimming, separators and "./" change nothing inside it),
// and inside a JSON string a name character is either written as itself or as a \u
// escape, unless it is '"', '\' or a control character, or the name holds U+FFFD
// (which invalid bytes read as); such names get no quick look.
struct LinkProbe {
  std::string name;
  bool usable = false;

  explicit LinkProbe(std::string_view target) : name(path::base(target)) {
    usable = !name.empty() && name.find("\xEF\xBF\xBD") == std::string::npos;
    for (unsigned char c : name) usable &= c >= 0x20 && c != '"' && c != '\\';
  }
  bool mayLink(std::string_view content) const {
    if (!usable) return true;
    return containsBytes(content, name) || containsBytes(content, "\\u");
  }
};

}  // namespace

Result<std::vector<Backlink>> BacklinksRoot(const vault::Root* root, std::string_view target) {
  TRY_ASSIGN(const std::string t, vault::MapName(target));
  std::vector<Backlink> out;
  const LinkProbe probe(t);
  auto visit = [&](std::string_view p, std::string_view content) -> Result<WalkStep> {
    if (p == t) return WalkStep::Continue;
    if (!probe.mayLink(content)) return WalkStep::Continue;
    auto map = decodeMapNodes(content, {.hyperlink = true}, /*padded=*/true);
    if (!map) {  // a map that does not decode links nowhere
      logLine("index: skipping " + std::string(p) + ": " + map.error().message());
      return WalkStep::Continue;
    }
    for (const MapNode& n : map->nodes()) {
      if (n.Hyperlink.empty() || !IsInternalLink(n.Hyperlink)) continue;
      if (!linkMatches(root, p, n.Hyperlink, t)) continue;
      out.push_back(Backlink{std::string(p), std::string(n.UID), plainText(n.Text)});
    }
    return WalkStep::Continue;
  };
  TRY_STATUS(WalkMapsRoot(root, visit));
  std::stable_sort(out.begin(), out.end(), [](const Backlink& a, const Backlink& b) { return a.FromPath < b.FromPath; });
  return out;
}

namespace {

// The new text of an internal link written in the map at `from`, or nullopt to keep it.
using RewriteRule = std::function<std::optional<std::string>(std::string_view from, std::string_view link)>;
using ApplyNameRule = std::function<std::string(std::string_view path)>;

LinkUpdatePlan emptyPlan() {
  LinkUpdatePlan plan;
  plan.writeFile = fileio::WriteFileAtomicRoot;
  return plan;
}

// Replaces the internal links of the node tree below `rootNode` that `rewrite` changes;
// true when one changed. Keys are matched exactly, as a generic decoding sees them.
// Nodes may nest as deep as the reader allows, so the tree is walked with a stack.
bool rewriteNodeLinks(json::LosslessValue& rootNode, const std::function<std::optional<std::string>(std::string_view)>& rewrite) {
  bool changed = false;
  std::vector<json::LosslessValue*> pending{&rootNode};
  while (!pending.empty()) {
    json::LosslessValue* node = pending.back();
    pending.pop_back();
    if (json::LosslessValue* data = node->find("data"); data && data->isObject()) {
      const json::LosslessValue* link = data->find("hyperlink");
      if (link && link->isString() && IsInternalLink(link->text())) {
        if (auto replacement = rewrite(link->text())) {
          data->set("hyperlink", json::LosslessValue::string(std::move(*replacement)));
          changed = true;
        }
      }
    }
    if (json::LosslessValue* children = node->find("children"); children && children->isArray()) {
      // Every child is visited, even after a change; non-objects are left as they are.
      for (auto& child : children->items()) {
        if (child.isObject()) pending.push_back(&child);
      }
    }
  }
  return changed;
}

// A cheap first look with the node-subset reader: false only when the map certainly
// holds no link that `rewrite` changes. That reader matches keys also without regard to
// letter case, so it sees every link the exact-key rewrite sees (and maybe more); a map
// it cannot read gets the full reading.
bool mayRewrite(std::string_view p, std::string_view content, const RewriteRule& rewrite) {
  auto map = decodeMapNodes(content, {.hyperlink = true}, /*padded=*/true);
  if (!map) return true;
  for (const MapNode& n : map->nodes()) {
    if (!n.Hyperlink.empty() && IsInternalLink(n.Hyperlink) && rewrite(p, n.Hyperlink)) return true;
  }
  return false;
}

Result<LinkUpdatePlan> planLinkUpdates(const vault::Root* root, const RewriteRule& rewrite,
                                       const ApplyNameRule& applyName) {
  LinkUpdatePlan plan = emptyPlan();
  auto visit = [&](std::string_view p, std::string_view content) -> Result<WalkStep> {
    if (!mayRewrite(p, content, rewrite)) return WalkStep::Continue;
    // Numbers keep their literal text and unknown keys stay: the whole document is
    // written back, not only the nodes this system knows.
    auto doc = json::parseLossless(content);
    if (!doc || !doc->isObject()) return WalkStep::Continue;
    json::LosslessValue* rootNode = doc->find("root");
    if (!rootNode || !rootNode->isObject()) return WalkStep::Continue;
    const bool changed =
        rewriteNodeLinks(*rootNode, [&](std::string_view link) { return rewrite(p, link); });
    if (!changed) return WalkStep::Continue;
    std::string updated = json::dumpLossless(
        *doc, {.indent = 2, .htmlEscape = true, .sortKeys = true, .finalNewline = true});
    plan.updates.push_back(LinkUpdate{std::string(p), applyName(p), std::string(content), std::move(updated)});
    return WalkStep::Continue;
  };
  TRY_STATUS(WalkMapsRoot(root, visit));
  return plan;
}

}  // namespace

Result<LinkUpdatePlan> PrepareLinkUpdatesRoot(const vault::Root* root, std::string_view from, std::string_view to) {
  if (!root) return fail("vault root is not open");
  TRY_ASSIGN(const std::string o, vault::MapName(from));
  TRY_ASSIGN(const std::string n, vault::MapName(to));
  if (o == n) return emptyPlan();
  // Whatever form the old link had, the new one is the vault-rooted path.
  auto rewrite = [&](std::string_view p, std::string_view link) -> std::optional<std::string> {
    if (linkMatches(root, p, link, o)) return n;
    return std::nullopt;
  };
  return planLinkUpdates(root, rewrite, [&](std::string_view p) { return movedName(p, o, n); });
}

Result<LinkUpdatePlan> PrepareDirLinkUpdatesRoot(const vault::Root* root, std::string_view from,
                                                 std::string_view to) {
  if (!root) return fail("vault root is not open");
  TRY_ASSIGN(const std::string o, vault::RootName(from));
  TRY_ASSIGN(const std::string n, vault::RootName(to));
  if (o == n) return emptyPlan();
  const std::string oldPrefix = o + "/";
  const std::string newPrefix = n + "/";
  auto rewrite = [&](std::string_view p, std::string_view link) -> std::optional<std::string> {
    for (const auto& t : resolveLinkTargets(root, p, link)) {
      if (t.starts_with(oldPrefix)) return newPrefix + t.substr(oldPrefix.size());
    }
    return std::nullopt;
  };
  return planLinkUpdates(root, rewrite, [&](std::string_view p) { return movedName(p, oldPrefix, newPrefix); });
}

Result<int> LinkUpdatePlan::ApplyRoot(const vault::Root* root) const {
  if (!root || !writeFile) return fail("link update plan is invalid");
  std::vector<const LinkUpdate*> applied;
  for (const auto& u : updates) {
    Status done = [&]() -> Status {
      TRY_ASSIGN(const std::string current, root->readFile(u.applyName));
      if (current != u.original) return fail("link file changed after preparation");
      if (auto snap = fileio::snapshotHistory(root, u.applyName, u.original, /*throttle=*/false); !snap) {
        logLine("history snapshot failed for " + u.applyName + ": " + snap.error().message());
      }
      return writeFile(root, u.applyName, u.updated);
    }();
    if (done) {
      applied.push_back(&u);
      continue;
    }
    std::vector<Error> errors;
    errors.push_back(Error::wrap("update link " + u.applyName + ": " + done.error().message(), done.error()));
    // Undo what this plan wrote, newest first; a file changed since is left alone.
    for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
      const LinkUpdate& a = **it;
      Status undone = [&]() -> Status {
        TRY_ASSIGN(const std::string current, root->readFile(a.applyName));
        if (current != a.updated) return fail("link file changed before rollback");
        return writeFile(root, a.applyName, a.original);
      }();
      if (!undone) {
        errors.push_back(
            Error::wrap("rollback link " + a.applyName + ": " + undone.error().message(), undone.error()));
      }
    }
    return fail(*join(std::move(errors)));
  }
  return static_cast<int>(applied.size());
}

void to_json(nlohmann::ordered_json& j, const Backlink& b) {
  json::Ordered o = json::Ordered::object();
  o["fromPath"] = b.FromPath;
  o["fromUid"] = b.FromUID;
  o["fromText"] = b.FromText;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const LinkUpdatePlan& p) {
  json::Ordered updates = json::Ordered::array();
  for (const auto& u : p.updates) {
    json::Ordered o = json::Ordered::object();
    o["name"] = u.name;
    o["applyName"] = u.applyName;
    o["original"] = hash::base64Encode(u.original);
    o["updated"] = hash::base64Encode(u.updated);
    updates.push_back(std::move(o));
  }
  json::Ordered o = json::Ordered::object();
  o["updates"] = std::move(updates);
  j = std::move(o);
}

}  // namespace tavik::index
