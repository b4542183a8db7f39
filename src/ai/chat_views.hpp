#pragma once
// The records the chat hands the page: the local context it gathered, the nodes the
// model may target, and a pending change proposal.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavik::ai {

// One node of local context; Ref is "S<n>" for a source, "" for a candidate taken from a
// tool result that is not among the sources.
struct ChatSourceView {
  std::string Ref;
  std::string Path;  // forward slashes
  std::string UID;
  std::string Text;
  bool operator==(const ChatSourceView&) const = default;
};

struct ChatProposalNodeView {
  std::string Text;
  std::vector<ChatProposalNodeView> Children;
};

struct ChatProposalOperationView {
  std::string Op;  // "rename", "add" or "tree"
  std::string Path;
  std::string UID;     // rename
  std::string Parent;  // add and tree
  std::string Text;    // rename and add
  std::vector<ChatProposalNodeView> Children;  // tree
  // The text of the renamed node or of the parent when the model read it; the page
  // applies the operation only while the node still holds it.
  std::string ExpectedText;
};

struct ChatProposalView {
  std::string Summary;
  std::vector<ChatProposalOperationView> Operations;
};

struct ChatContextView {
  std::vector<ChatSourceView> Sources;
  std::vector<ChatSourceView> Candidates;
  std::string Scope;  // "current" or "vault"
  std::string Warning;
  std::string MutationMode;  // "legacy_selected" or "structured"
  std::optional<ChatProposalView> Proposal;
};

// {"ref","path","uid","text"}.
void to_json(nlohmann::ordered_json& j, const ChatSourceView& v);
// {"text","children"?}.
void to_json(nlohmann::ordered_json& j, const ChatProposalNodeView& v);
// {"op","path","uid"?,"parent"?,"text"?,"children"?,"expectedText"}.
void to_json(nlohmann::ordered_json& j, const ChatProposalOperationView& v);
// {"summary","operations"}.
void to_json(nlohmann::ordered_json& j, const ChatProposalView& v);
// {"sources","candidates","scope","warning"?,"mutationMode","proposal"?}.
void to_json(nlohmann::ordered_json& j, const ChatContextView& v);

}  // namespace tavik::ai
