/*
 * Turns the chat's view records into JSON objects with a fixed key order; nested records and lists
 * are encoded by assigning them, which calls the matching overload again.
 */
#include "ai/chat_views.hpp"

#include "core/json.hpp"

namespace tavik::ai {

void to_json(nlohmann::ordered_json& j, const ChatSourceView& v) {
  json::Ordered o = json::Ordered::object();
  o["ref"] = v.Ref;
  o["path"] = v.Path;
  o["uid"] = v.UID;
  o["text"] = v.Text;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const ChatProposalNodeView& v) {
  json::Ordered o = json::Ordered::object();
  o["text"] = v.Text;
  // The children have the same type, so this overload runs again for each level of the tree; a
  // leaf has no children key.
  if (!v.Children.empty()) o["children"] = v.Children;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const ChatProposalOperationView& v) {
  json::Ordered o = json::Ordered::object();
  o["op"] = v.Op;
  o["path"] = v.Path;
  // Empty fields are left out, so a rename gives op, path, uid, text and expectedText, with no
  // parent or children.
  if (!v.UID.empty()) o["uid"] = v.UID;
  if (!v.Parent.empty()) o["parent"] = v.Parent;
  if (!v.Text.empty()) o["text"] = v.Text;
  if (!v.Children.empty()) o["children"] = v.Children;
  o["expectedText"] = v.ExpectedText;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const ChatProposalView& v) {
  json::Ordered o = json::Ordered::object();
  o["summary"] = v.Summary;
  o["operations"] = v.Operations;
  j = std::move(o);
}

void to_json(nlohmann::ordered_json& j, const ChatContextView& v) {
  json::Ordered o = json::Ordered::object();
  o["sources"] = v.Sources;
  o["candidates"] = v.Candidates;
  o["scope"] = v.Scope;
  if (!v.Warning.empty()) o["warning"] = v.Warning;
  o["mutationMode"] = v.MutationMode;
  if (v.Proposal) o["proposal"] = *v.Proposal;
  j = std::move(o);
}

}  // namespace tavik::ai
