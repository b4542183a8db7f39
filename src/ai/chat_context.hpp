#pragma once
// The local context of a chat question: the sources gathered from the current map or a
// vault search, the seeds the tool route starts from, and the map outline the model
// gets in its system prompt.
#include <string>
#include <string_view>
#include <vector>

#include "ai/chat_prompts.hpp"
#include "ai/chat_views.hpp"
#include "core/error.hpp"
#include "index/outline.hpp"
#include "vault/root.hpp"

namespace tavik::ai {

// What a root node without text is called in prompts, where a text must not be empty.
inline constexpr std::string_view kRootWithoutText = "(root node without text)";
inline constexpr size_t kMaxOutlineBytes = 12000;
inline constexpr size_t kMaxOutlineTextChars = 120;
inline constexpr size_t kMaxChatVaultHits = 200;

// Appends a node to `list` as source "S<n>" with its text cut to what is left of the
// 16000-character budget. Skipped (false) when path or uid is blank, when a non-root
// node has no text, or when the budget is spent. A root without text is charged the
// length of kRootWithoutText, which replaces its text in prompts.
bool appendChatSourceNode(std::vector<ChatSourceView>& list, std::string_view path, std::string_view uid,
                          std::string_view text, bool isRoot);

// A source as prompts take it: a blank text becomes kRootWithoutText.
RAGSource toRAGSource(const ChatSourceView& v);

struct ChatSources {
  std::vector<ChatSourceView> Sources;
  std::string Warning;  // a failed vault search; the chat goes on without hits
};
// Scope "current": the attached uids first, then the map's outline order. Otherwise a
// vault search for the question. At most 24 sources.
Result<ChatSources> chatSources(const vault::Root* root, std::string_view scope, std::string_view currentPath,
                                std::string_view question, const std::vector<std::string>& uids);

// The map's root uid from its content; "current map root UID is missing" when the
// content does not decode or the uid is blank.
Result<std::string> mapRootUID(std::string_view content);

// The nodes the tool route may target before it read anything.
std::vector<ChatSourceView> discoverySeeds(const std::vector<ChatSourceView>& sources, std::string_view currentPath,
                                           std::string_view rootUID, const std::vector<std::string>& uids);

struct MapOutline {
  std::string RootUID;
  std::string Text;
  size_t Count = 0;
};
// The outline of the current map for the system prompt; empty on any failure (the
// model can still read the map with its tools).
MapOutline currentMapOutline(const vault::Root* root, std::string_view path);
std::string buildMapOutline(const std::vector<index::OutlineNode>& entries);
// "uid | depth | <indent>(root) text\n".
std::string outlineLine(const index::OutlineNode& entry);

// Runs of white space become one space, the ends are trimmed.
std::string collapseSpace(std::string_view s);

}  // namespace tavik::ai
