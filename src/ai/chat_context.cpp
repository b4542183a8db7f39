/*
 * Collects what the model is told about the user's maps before a chat turn. For the current map,
 * chatSources reads the file and takes nodes from its outline; for another scope it takes the hits
 * of a vault search. Both routes go through appendChatSourceNode, which labels the sources and
 * enforces one character budget over the list. discoverySeeds picks starting nodes from that list,
 * while currentMapOutline reads the map separately and renders it as text within a byte limit.
 */
#include "ai/chat_context.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "index/search.hpp"
#include "vault/paths.hpp"

namespace tavik::ai {

namespace {

size_t chargedChars(const ChatSourceView& v) {
  return v.Text.empty() ? text::runeCount(kRootWithoutText) : text::runeCount(v.Text);
}

}  // namespace

std::string collapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Leading white space never sets the flag and trailing white space never gets written, so " a \n
  // b " becomes "a b".
  bool pendingSpace = false;
  for (size_t i = 0; i < s.size();) {
    size_t w = 1;
    const char32_t r = text::decodeRune(s, i, &w);
    if (text::isSpace(r)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out += ' ';
      pendingSpace = false;
      out.append(s.substr(i, w));
    }
    i += w;
  }
  return out;
}

bool appendChatSourceNode(std::vector<ChatSourceView>& list, std::string_view path, std::string_view uid,
                          std::string_view text, bool isRoot) {
  path = text::trimSpace(path);
  uid = text::trimSpace(uid);
  text = text::trimSpace(text);
  if (path.empty() || uid.empty() || (text.empty() && !isRoot)) return false;
  size_t used = 0;
  for (const auto& s : list) used += chargedChars(s);
  // With 15990 of 16000 characters used, 10 are left: a 50-character text is cut to 10, and a root
  // without text is refused because its placeholder takes 24.
  const size_t left = used < kMaxChatSourceChars ? kMaxChatSourceChars - used : 0;
  if (left == 0) return false;
  // The placeholder must fit whole, or the prompt would exceed the budget.
  if (text.empty() && text::runeCount(kRootWithoutText) > left) return false;
  // The label comes from the list size, so labels stay unique only while entries are appended and
  // none is removed.
  list.push_back(ChatSourceView{"S" + std::to_string(list.size() + 1), std::string(path), std::string(uid),
                                std::string(text::prefixRunes(text, left))});
  return true;
}

RAGSource toRAGSource(const ChatSourceView& v) {
  std::string text = text::trimSpace(v.Text).empty() ? std::string(kRootWithoutText) : v.Text;
  return RAGSource{v.Path, v.UID, std::move(text)};
}

Result<ChatSources> chatSources(const vault::Root* root, std::string_view scope, std::string_view currentPath,
                                std::string_view question, const std::vector<std::string>& uids) {
  ChatSources out;
  if (scope == "current") {
    TRY_ASSIGN(std::string path, vault::MapName(currentPath));
    TRY_ASSIGN(std::string content, root->readFile(path));
    TRY_ASSIGN(std::vector<index::OutlineNode> outline, index::ExtractOutline(content));
    std::unordered_set<std::string> appended;
    auto append = [&](const index::OutlineNode& n) {
      // A uid is remembered only once it was really added, which keeps an attached node from
      // appearing again in the outline pass.
      if (out.Sources.size() >= kMaxChatSources || appended.contains(n.UID)) return;
      if (appendChatSourceNode(out.Sources, path, n.UID, n.Text, n.Root)) appended.insert(n.UID);
    };
    for (const auto& uid : uids) {
      auto it = std::find_if(outline.begin(), outline.end(), [&](const auto& n) { return n.UID == uid; });
      // An attached uid that the outline does not contain is skipped without an error.
      if (it != outline.end()) append(*it);
    }
    for (const auto& n : outline) append(n);
    return out;
  }
  // The page wraps the typed question in its context envelope; searching for the
  // envelope itself would never match a node.
  auto hits = index::SearchRoot(root, chatUserRequest(question), static_cast<int>(kMaxChatVaultHits));
  // Unlike the read errors above, a failed search is no error for the caller; it comes back as a
  // warning with an empty source list.
  if (!hits) {
    out.Warning = hits.error().message();
    return out;
  }
  for (const auto& h : *hits) {
    if (out.Sources.size() >= kMaxChatSources) break;
    // Hits count as non-root nodes, so one without text is passed over and takes no slot. That is
    // why more hits are requested than there are slots.
    appendChatSourceNode(out.Sources, h.Path, h.UID, h.Text, false);
  }
  return out;
}

Result<std::string> mapRootUID(std::string_view content) {
  // Looks up root.data.uid. Content that does not parse, a missing level and a value of the wrong
  // type all leave `uid` empty and end in the same error.
  auto doc = json::parse(content);
  std::string uid;
  if (doc && doc->is_object()) {
    const auto root = doc->find("root");
    if (root != doc->end() && root->is_object()) {
      const auto data = root->find("data");
      if (data != root->end() && data->is_object()) {
        const auto u = data->find("uid");
        if (u != data->end() && u->is_string()) uid = std::string(text::trimSpace(u->get_ref<const std::string&>()));
      }
    }
  }
  if (uid.empty()) return fail("current map root UID is missing");
  return uid;
}

namespace {

ChatSourceView rootSeed(const std::vector<ChatSourceView>& sources, std::string_view currentPath,
                        std::string_view rootUID) {
  for (const auto& s : sources) {
    // A root already gathered keeps its label and text; otherwise a textless one is made up, which
    // toRAGSource later gives the placeholder.
    if (s.UID == rootUID) return s;
  }
  auto path = vault::MapName(currentPath);
  std::string p = path ? *path : std::string(currentPath);
  std::replace(p.begin(), p.end(), '\\', '/');
  return ChatSourceView{"S1", std::move(p), std::string(rootUID), ""};
}

}  // namespace

std::vector<ChatSourceView> discoverySeeds(const std::vector<ChatSourceView>& sources, std::string_view currentPath,
                                           std::string_view rootUID, const std::vector<std::string>& uids) {
  // An attached root wins over the other attached nodes. More uids than source slots reduce the
  // seeds to the first uid, if it was gathered; fewer uids without the root give no seeds; no uids
  // at all give the root, if it is known.
  if (!rootUID.empty() && std::find(uids.begin(), uids.end(), rootUID) != uids.end()) {
    return {rootSeed(sources, currentPath, rootUID)};
  }
  if (uids.size() > kMaxChatSources) {
    std::vector<ChatSourceView> out;
    for (const auto& s : sources) {
      if (s.UID == uids.front()) out.push_back(s);
    }
    return out;
  }
  if (!uids.empty() || rootUID.empty()) return {};
  return {rootSeed(sources, currentPath, rootUID)};
}

std::string outlineLine(const index::OutlineNode& entry) {
  // Collapsing comes before cutting, so line breaks inside a node cannot split its outline line
  // and the limit counts visible text.
  std::string text(text::prefixRunes(collapseSpace(entry.Text), kMaxOutlineTextChars));
  if (text.empty()) text = "(no text)";
  // A node "a1" at depth 2 with text "Plan" gets four spaces of indent before its text. A negative
  // depth is raised to 0, since its cast to size_t would ask for a huge string.
  return entry.UID + " | " + std::to_string(entry.Depth) + " | " +
         std::string(static_cast<size_t>(std::max(entry.Depth, 0)) * 2, ' ') + (entry.Root ? "(root) " : "") + text +
         "\n";
}

std::string buildMapOutline(const std::vector<index::OutlineNode>& entries) {
  std::string out;
  size_t written = 0;
  for (const auto& e : entries) {
    std::string line = outlineLine(e);
    // Stops at the first line that does not fit instead of trying shorter ones, so the text is an
    // unbroken start of the outline. The notice below is not charged to the limit.
    if (out.size() + line.size() > kMaxOutlineBytes) break;
    out += line;
    ++written;
  }
  if (written < entries.size()) {
    out += "... truncated: " + std::to_string(entries.size()) + " nodes in total, showing the first " +
           std::to_string(written) + "\n";
  }
  return out;
}

MapOutline currentMapOutline(const vault::Root* root, std::string_view path) {
  auto name = vault::MapName(path);
  if (!name) return {};
  auto content = root->readFile(*name);
  if (!content) return {};
  auto entries = index::ExtractOutline(*content);
  if (!entries) return {};
  MapOutline out;
  for (const auto& e : *entries) {
    if (e.Root) {
      out.RootUID = e.UID;
      break;
    }
  }
  out.Text = buildMapOutline(*entries);
  // Counts all nodes of the map, including those cut from the text.
  out.Count = entries->size();
  return out;
}

}  // namespace tavik::ai
