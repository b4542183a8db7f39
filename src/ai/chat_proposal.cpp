/*
 * Defines the propose_changes tool and turns a call of it into a pending proposal held by the chat
 * session; no map is written here. The JSON arguments are decoded into input structs that keep a
 * missing field apart from an empty one. proposeChanges then checks and normalizes each operation,
 * asks proposalCandidate whether its target is known, and fills proposal_ only after everything
 * has passed. A target other than the root therefore has to be among the session's candidates
 * beforehand. Refusals go back as answers the model can read. wantsMapChange stands apart and
 * looks for change words in a question.
 */
#include "ai/chat_proposal.hpp"

#include <memory>
#include <optional>

#include "ai/chat_context.hpp"
#include "ai/chat_tools.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "index/outline.hpp"

namespace tavik::ai {

namespace {

// Nesting beyond this is refused while decoding, before any recursion could run deep;
// the depth check of the tree gives the model the useful message up to here.
constexpr int kMaxDecodedDepth = 32;

using detail::candidateKey;
using detail::errorAnswer;

// The schema only guides the model. normalizeProposalText tests for empty and overlong text again,
// after collapsing the spaces.
json::Ordered textProperty() {
  json::Ordered p = json::Ordered::object();
  p["type"] = "string";
  p["minLength"] = 1;
  p["maxLength"] = kMaxProposalTextChars;
  return p;
}

// Writes the nesting out level by level instead of letting the schema refer to itself. The
// recursion stops at kMaxProposalDepth, where a node gets no children property and
// additionalProperties rules one out. With a limit of 3, nodes on levels 1 and 2 could have
// children and those on level 3 could not.
json::Ordered proposalNodeSchema(int depth) {
  json::Ordered props = json::Ordered::object();
  props["text"] = textProperty();
  if (depth < kMaxProposalDepth) {
    json::Ordered children = json::Ordered::object();
    children["type"] = "array";
    // Bounds a single array; the total over all operations is counted in proposeChanges.
    children["maxItems"] = kMaxProposalNodes;
    children["items"] = proposalNodeSchema(depth + 1);
    props["children"] = std::move(children);
  }
  json::Ordered s = json::Ordered::object();
  s["type"] = "object";
  s["properties"] = std::move(props);
  s["required"] = {"text"};
  s["additionalProperties"] = false;
  return s;
}

json::Ordered describedString(std::string_view description) {
  json::Ordered p = json::Ordered::object();
  p["type"] = "string";
  p["description"] = description;
  return p;
}

// The decoded arguments. A key given as null counts as absent.
struct NodeInput {
  std::string Text;
  std::vector<NodeInput> Children;
};
// The optionals record whether a field was given at all. An empty string or an empty array still
// counts as given, so an add operation with uid "" is refused for carrying a uid.
struct OpInput {
  std::string Op;
  std::optional<std::string> UID, Parent, Text;
  std::optional<std::vector<NodeInput>> Children;
};
struct ProposalInput {
  std::string Summary;
  std::string Path;
  std::vector<OpInput> Operations;
};

// A member of `obj` under `name` as field matching does it; nullptr when absent or null.
const json::Ordered* present(const json::Ordered& obj, std::string_view name) {
  const json::Ordered* f = json::findField(obj, name);
  return f && !f->is_null() ? f : nullptr;
}

// Names are compared without regard to case, so "Text" passes as "text". An unknown key is an
// error even when its value is null.
Status checkKeys(const json::Ordered& obj, std::string_view what, std::initializer_list<std::string_view> keys) {
  if (!obj.is_object()) {
    return fail("json: cannot decode " + std::string(obj.is_array() ? "array" : obj.is_string() ? "string" : "value") +
                " into " + std::string(what) + " of type object");
  }
  for (const auto& [key, value] : obj.items()) {
    bool known = false;
    for (auto k : keys) known = known || text::equalFold(k, key);
    if (!known) return fail("json: unknown field " + text::quote(key));
  }
  return {};
}

// Declared ahead because decodeNode and decodeNodes call each other.
Result<std::vector<NodeInput>> decodeNodes(const json::Ordered& v, int depth);

Result<NodeInput> decodeNode(const json::Ordered& v, int depth) {
  TRY_STATUS(checkKeys(v, "node", {"text", "children"}));
  NodeInput n;
  TRY_STATUS(json::getField(v, "text", n.Text));
  if (const auto* c = present(v, "children")) {
    TRY_ASSIGN(n.Children, decodeNodes(*c, depth + 1));
  }
  return n;
}

Result<std::vector<NodeInput>> decodeNodes(const json::Ordered& v, int depth) {
  // The children array of an operation has depth 1, so the array at depth 33 is refused before its
  // items are read.
  if (depth > kMaxDecodedDepth) return fail("children nested too deeply");
  if (!v.is_array()) return fail("json: cannot decode value into field children of type array");
  std::vector<NodeInput> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    TRY_ASSIGN(NodeInput n, decodeNode(item, depth));
    out.push_back(std::move(n));
  }
  return out;
}

Result<ProposalInput> decodeProposal(const json::Ordered& args) {
  ProposalInput in;
  TRY_STATUS(json::getField(args, "summary", in.Summary));
  TRY_STATUS(json::getField(args, "path", in.Path));
  const json::Ordered* ops = present(args, "operations");
  // Missing or null operations are no decoding error; the empty list is refused later by the count
  // check in proposeChanges.
  if (!ops) return in;
  if (!ops->is_array()) return fail("json: cannot decode value into field operations of type array");
  for (const auto& item : *ops) {
    TRY_STATUS(checkKeys(item, "operation", {"op", "uid", "parent", "text", "children"}));
    OpInput op;
    TRY_STATUS(json::getField(item, "op", op.Op));
    for (auto [name, slot] : {std::pair{"uid", &op.UID}, {"parent", &op.Parent}, {"text", &op.Text}}) {
      // A null leaves the slot unset, so an add operation with "uid": null is treated as one
      // without a uid.
      if (present(item, name)) {
        std::string s;
        TRY_STATUS(json::getField(item, name, s));
        *slot = std::move(s);
      }
    }
    if (const auto* c = present(item, "children")) {
      TRY_ASSIGN(op.Children, decodeNodes(*c, 1));
    }
    in.Operations.push_back(std::move(op));
  }
  return in;
}

// The caller owns the counter and passes the same one for every operation, so the node limit holds
// for the proposal as a whole. Nodes are counted before their children: one node with two leaves
// adds 3.
Result<std::vector<ChatProposalNodeView>> normalizeProposalChildren(const std::vector<NodeInput>& children, int depth,
                                                                    int& counter) {
  if (depth > kMaxProposalDepth) return fail("tree depth cannot exceed " + std::to_string(kMaxProposalDepth));
  std::vector<ChatProposalNodeView> out;
  out.reserve(children.size());
  for (const auto& c : children) {
    TRY_ASSIGN(std::string t, normalizeProposalText(c.Text));
    if (++counter > kMaxProposalNodes) {
      return fail("proposal cannot insert more than " + std::to_string(kMaxProposalNodes) + " nodes");
    }
    ChatProposalNodeView node{std::move(t), {}};
    // Recursing only for a non-empty list lets a leaf stand on the deepest allowed level; an empty
    // children array there is harmless too.
    if (!c.Children.empty()) {
      TRY_ASSIGN(node.Children, normalizeProposalChildren(c.Children, depth + 1, counter));
    }
    out.push_back(std::move(node));
  }
  return out;
}

}  // namespace

std::string normalizeComparableText(std::string_view text) { return collapseSpace(text); }

// Both checks look at the collapsed text, so the limit applies to what is stored and not to what
// the model sent.
Result<std::string> normalizeProposalText(std::string_view text) {
  std::string t = collapseSpace(text);
  if (t.empty()) return fail("node text is required");
  if (text::runeCount(t) > kMaxProposalTextChars) {
    return fail("node text cannot exceed " + std::to_string(kMaxProposalTextChars) + " characters");
  }
  return t;
}

// A plain substring search, so a keyword also counts inside a longer word, as "add" does in
// "additional". The question is lowered first, which means that a new English keyword has to be
// written in lower case to match.
bool wantsMapChange(std::string_view question) {
  static constexpr std::string_view kKeywords[] = {
      "添加", "新增", "加上", "加入", "补充", "补全", "生成", "创建", "新建", "做一", "做个", "做份",
      "帮我写", "整理", "梳理", "扩展", "展开", "拆分", "细化", "归纳", "列出", "规划", "安排", "设计",
      "改成", "改为", "修改", "调整", "替换", "重命名", "删掉", "删除", "去掉", "画一", "画个", "建一",
      "add", "create", "generate", "insert", "expand", "build", "make", "write", "draft", "plan",
      "organize", "outline", "rename", "change", "update", "modify", "replace", "delete", "remove", "fill",
      "turn it into", "restructure"};
  const std::string lower = text::toLower(question);
  for (auto k : kKeywords) {
    if (lower.find(k) != std::string::npos) return true;
  }
  return false;
}

Tool proposalTool() {
  json::Ordered opProps = json::Ordered::object();
  {
    json::Ordered op = json::Ordered::object();
    op["type"] = "string";
    // These names have to match the branches in proposeChanges, which answers any other name with
    // an error.
    op["enum"] = {"rename", "add", "tree"};
    opProps["op"] = std::move(op);
  }
  opProps["uid"] = describedString(
      "Exact uid of the node to rename, copied from a search_nodes or read_map result. Never invent one.");
  opProps["parent"] = describedString(
      "Exact uid of the parent to insert under, copied from a search_nodes or read_map result, or the map root uid. "
      "Never invent one.");
  opProps["text"] = textProperty();
  {
    json::Ordered children = json::Ordered::object();
    children["type"] = "array";
    children["maxItems"] = kMaxProposalNodes;
    children["items"] = proposalNodeSchema(1);
    opProps["children"] = std::move(children);
  }
  json::Ordered opSchema = json::Ordered::object();
  opSchema["type"] = "object";
  opSchema["properties"] = std::move(opProps);
  // Which other fields an operation needs depends on its op. The schema does not express that;
  // proposeChanges checks it.
  opSchema["required"] = {"op"};
  opSchema["additionalProperties"] = false;

  json::Ordered props = json::Ordered::object();
  {
    json::Ordered summary = json::Ordered::object();
    summary["type"] = "string";
    summary["minLength"] = 1;
    summary["maxLength"] = kMaxProposalSummaryChars;
    props["summary"] = std::move(summary);
  }
  props["path"] = describedString("One exact .tavi path returned by a read tool");
  {
    json::Ordered ops = json::Ordered::object();
    ops["type"] = "array";
    ops["minItems"] = 1;
    ops["maxItems"] = kMaxProposalOperations;
    ops["items"] = std::move(opSchema);
    props["operations"] = std::move(ops);
  }
  json::Ordered schema = json::Ordered::object();
  schema["type"] = "object";
  schema["properties"] = std::move(props);
  schema["required"] = {"summary", "path", "operations"};
  schema["additionalProperties"] = false;
  return Tool{"function",
              ToolFunction{"propose_changes",
                           "Create a pending, user-reviewed change proposal. This never writes a map. Call it alone "
                           "after reading every target node.",
                           json::dump(schema)}};
}

// Resolves a uid to its target in one map. The root is taken from the file as it is now and needs
// no earlier read, which makes an empty map usable. Any other uid has to be in candidates_, and
// its text comes from there, not from the content just read. A map without a root entry fails for
// every uid.
Result<ChatToolSession::Target> ChatToolSession::proposalCandidate(std::string_view path, std::string_view id,
                                                                    bool allowRoot) {
  TRY_ASSIGN(std::string p, mapPath(path));
  if (!root_ || !root_->isOpen()) return fail("vault root is not open");
  TRY_ASSIGN(std::string content, root_->readFile(p));
  TRY_ASSIGN(std::vector<index::OutlineNode> outline, index::ExtractOutline(content));
  const index::OutlineNode* mapRoot = nullptr;
  for (const auto& e : outline) {
    if (e.Root) {
      mapRoot = &e;
      break;
    }
  }
  if (!mapRoot) return fail("map root UID is missing");
  // Tested before the candidates, so a root that a read tool also returned still cannot be
  // renamed.
  if (id == mapRoot->UID) {
    if (!allowRoot) return fail("root node text cannot be changed");
    return Target{p, mapRoot->UID, mapRoot->Text};
  }
  // The key joins path and uid, so the lookup is for this map and not for the uid alone.
  auto it = candidates_.find(candidateKey(p, id));
  if (it == candidates_.end()) {
    return fail("uid " + text::quote(id) +
                " was not returned by any read tool; call search_nodes or read_map first and reuse an exact uid from "
                "its result");
  }
  return Target{it->second.Path, it->second.UID, it->second.Text};
}

// Works on a local view, so a refusal at any point leaves proposal_ as it was. The flag in the
// answer is true only when a proposal has been stored.
ChatToolSession::Answer ChatToolSession::proposeChanges(std::string_view arguments) {
  auto args = decodeToolArguments(arguments, {"summary", "path", "operations"});
  if (!args) return {errorAnswer(args.error().message()), false};
  auto input = decodeProposal(*args);
  if (!input) return {errorAnswer("invalid arguments: " + input.error().message()), false};
  // A ready proposal is not replaced by a later call.
  if (proposal_) return {errorAnswer("a proposal is already ready"), false};

  ChatProposalView view;
  view.Summary = std::string(text::trimSpace(input->Summary));
  if (view.Summary.empty() || text::runeCount(view.Summary) > kMaxProposalSummaryChars) {
    return {errorAnswer("summary must contain 1 to " + std::to_string(kMaxProposalSummaryChars) + " characters"), false};
  }
  auto path = mapPath(input->Path);
  if (!path) return {errorAnswer(path.error().message()), false};
  if (input->Operations.empty() || input->Operations.size() > kMaxProposalOperations) {
    return {errorAnswer("proposal must contain 1 to " + std::to_string(kMaxProposalOperations) + " operations"), false};
  }

  // Shared by all operations: one add and a tree of three nodes make 4. A rename adds nothing.
  int counter = 0;
  for (const auto& op : input->Operations) {
    ChatProposalOperationView out;
    out.Op = op.Op;
    out.Path = *path;
    std::string target;
    // The root may be a parent for add and tree; the rename branch turns this off.
    bool allowRoot = true;
    if (op.Op == "add") {
      if (!op.Parent || !op.Text || op.UID || op.Children) {
        return {errorAnswer("add requires only parent and text"), false};
      }
      out.Parent = std::string(text::trimSpace(*op.Parent));
      auto t = normalizeProposalText(*op.Text);
      if (!t) return {errorAnswer(t.error().message()), false};
      out.Text = std::move(*t);
      ++counter;
      target = out.Parent;
    } else if (op.Op == "tree") {
      if (!op.Parent || !op.Children || op.Children->empty() || op.UID || op.Text) {
        return {errorAnswer("tree requires only parent and non-empty children"), false};
      }
      out.Parent = std::string(text::trimSpace(*op.Parent));
      auto children = normalizeProposalChildren(*op.Children, 1, counter);
      if (!children) return {errorAnswer(children.error().message()), false};
      out.Children = std::move(*children);
      target = out.Parent;
    } else if (op.Op == "rename") {
      if (!op.UID || !op.Text || op.Parent || op.Children) {
        return {errorAnswer("rename requires only uid and text"), false};
      }
      out.UID = std::string(text::trimSpace(*op.UID));
      auto t = normalizeProposalText(*op.Text);
      if (!t) return {errorAnswer(t.error().message()), false};
      out.Text = std::move(*t);
      target = out.UID;
      allowRoot = false;
    } else {
      return {errorAnswer("unsupported operation"), false};
    }
    // Needed for add, which raises the counter without a check of its own; a tree is already
    // stopped while its nodes are counted.
    if (counter > kMaxProposalNodes) {
      return {errorAnswer("proposal cannot insert more than " + std::to_string(kMaxProposalNodes) + " nodes"), false};
    }
    // Reads the map file once for each operation, after that operation's own fields have passed.
    auto found = proposalCandidate(*path, target, allowRoot);
    if (!found) return {errorAnswer(found.error().message()), false};
    // For add and tree this is the text of the parent, for rename the current text of the node
    // itself.
    out.ExpectedText = found->Text;
    // Both sides go through the same normalization, so a difference that it removes does not count
    // as a change.
    if (op.Op == "rename" && normalizeComparableText(found->Text) == normalizeComparableText(out.Text)) {
      return {errorAnswer("rename would not change node text"), false};
    }
    view.Operations.push_back(std::move(out));
  }

  json::Ordered status = json::Ordered::object();
  status["status"] = "proposal_ready";
  status["operations"] = view.Operations.size();
  auto delivered = result(status);
  // The answer has to be ready before the proposal is stored. Otherwise the model would be told of
  // an error while a proposal was already held, and its next attempt would be refused.
  if (!delivered.Ok) return {std::move(delivered.Answer), false};
  proposal_ = std::move(view);
  return {std::move(delivered.Answer), true};
}

}  // namespace tavik::ai
