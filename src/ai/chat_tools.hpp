#pragma once
// The tool session of one chat on the tool route: the read tools the model may call,
// their answers, and the byte budget that bounds what tool results add to the model's
// context. A tool never writes, and every path goes through the vault path rules and
// the session's confined vault handle.
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ai/chat_views.hpp"
#include "ai/types.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::ai {

namespace detail {
// A tool result telling the model what was wrong with its call: {"error": message}.
std::string errorAnswer(std::string_view message);
// A read node's key among the candidates: its map path and UID.
std::string candidateKey(std::string_view path, std::string_view uid);
}  // namespace detail


inline constexpr size_t kToolBudgetBytes = 16000;
inline constexpr size_t kMaxToolResultBytes = 6000;
inline constexpr size_t kMaxChatCandidates = 24;
inline constexpr int kMaxToolSearchHits = 12;
inline constexpr size_t kMaxListedMaps = 20;
// Longer arguments are refused before decoding: the largest valid proposal (120 nodes
// of 200 characters) stays far below this.
inline constexpr size_t kMaxToolArgumentBytes = 1 << 20;

// One node in a tool result.
struct ChatMapNode {
  std::string Path;
  std::string UID;
  std::string Text;
  std::string Parent;
  std::optional<int> Depth;
  bool Root = false;
};
// The result of read_map.
struct ChatMapView {
  std::string Path;
  std::vector<ChatMapNode> Nodes;
  size_t Total = 0;
  bool Truncated = false;
};
void to_json(nlohmann::ordered_json& j, const ChatMapNode& n);
void to_json(nlohmann::ordered_json& j, const ChatMapView& v);

// The web-search tool of the cloud backend: the JSON text of its answer.
using WebSearchFn = std::function<Result<std::string>(const Context& ctx, std::string_view query)>;

// list_maps, search_nodes, read_map, finish_context, and web_search when offered.
std::vector<Tool> chatReadTools(bool webSearch);
// The read tools followed by propose_changes.
std::vector<Tool> chatTools(bool webSearch);
Tool proposalTool();

class ChatToolSession {
 public:
  // `scope` is "current" or "vault"; the seeds become the first candidates.
  ChatToolSession(vault::RootPtr root, std::string scope, std::string_view currentPath,
                  const std::vector<ChatSourceView>& seeds, WebSearchFn web = {});
  ~ChatToolSession();
  ChatToolSession(const ChatToolSession&) = delete;
  ChatToolSession& operator=(const ChatToolSession&) = delete;

  struct Answer {
    std::string Result;  // JSON text for the model
    bool Stop = false;   // the loop ends after this call
  };
  // Runs one tool call. Failures are answers ({"error": text}), never errors of the chat.
  Answer execute(const Context& ctx, std::string_view callID, std::string_view type, std::string_view name,
                 std::string_view arguments);

  const std::vector<ChatSourceView>& sources() const { return sources_; }
  // In the order they were first seen.
  std::vector<ChatSourceView> candidates() const;
  const std::optional<ChatProposalView>& proposal() const { return proposal_; }
  size_t remaining() const { return remaining_; }
  bool hasWebSearch() const { return static_cast<bool>(web_); }
  // Closes the vault handle; later tool calls fail.
  void close();

  // The nodes of `nodes` that fit what is left of the budget for one result.
  std::vector<ChatMapNode> fitToolNodes(const std::vector<ChatMapNode>& nodes) const;

 private:
  struct Delivered {
    std::string Answer;
    bool Ok = false;
  };
  // Spends budget on a value's encoding, or refuses it as "tool context budget exhausted".
  Delivered result(const nlohmann::ordered_json& value);
  Result<std::string> mapPath(std::string_view path) const;
  Result<ChatMapView> readMap(std::string_view path, std::string_view query) const;
  void addCandidates(const std::vector<ChatSourceView>& nodes);
  void addSources(const std::vector<ChatSourceView>& nodes);

  Answer listMaps(std::string_view arguments);
  Answer searchNodes(std::string_view arguments);
  Answer readMapTool(std::string_view arguments);
  Answer webSearch(const Context& ctx, std::string_view arguments);
  Answer finishContext(std::string_view arguments);
  Answer proposeChanges(std::string_view arguments);  // chat_proposal.cpp

  // Proposal checks (chat_proposal.cpp).
  struct Target {
    std::string Path;
    std::string UID;
    std::string Text;
  };
  Result<Target> proposalCandidate(std::string_view path, std::string_view id, bool allowRoot);

  vault::RootPtr root_;
  std::string scope_;
  std::string currentPath_;
  std::vector<ChatSourceView> sources_;
  std::unordered_set<std::string> seen_;
  std::unordered_map<std::string, ChatSourceView> candidates_;
  std::vector<std::string> candidateKeys_;
  std::optional<ChatProposalView> proposal_;
  size_t remaining_ = kToolBudgetBytes;
  WebSearchFn web_;
};

// Strict decoding of tool arguments: blank means {}; one JSON object, nothing after
// it; only the given keys (matched as JSON decoding matches field names). Errors begin
// with "invalid arguments: ".
Result<nlohmann::ordered_json> decodeToolArguments(std::string_view arguments,
                                                   std::initializer_list<std::string_view> keys);

}  // namespace tavik::ai
