/*
 * Runs the vault tools that an agent calls by name and describes them for tools/list. A call
 * enters through dispatch, which settles the tool name, decodes the arguments and hands both root
 * and arguments to one handler. Handlers return text on success and an Error otherwise, passing on
 * failures from the vault, index and fileio layers. No state is kept between calls: the link
 * between reading a map and overwriting it is the SHA-256 that the agent sends back, which
 * writeMap compares with the file on disk.
 */
#include "mcp/tools.hpp"

#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "fileio/atomic.hpp"
#include "fileio/history.hpp"
#include "index/links.hpp"
#include "index/search.hpp"
#include "vault/document.hpp"
#include "vault/paths.hpp"
#include "vault/tree.hpp"

namespace tavik::mcp {

namespace {

// Passed to SearchRoot as its limit, so one broad keyword does not flood the agent with hits.
constexpr int kSearchLimit = 100;

json::Value stringProperty(std::string_view description) {
  return json::Value{{"type", "string"}, {"description", description}};
}

// Builds one tools/list entry with its JSON schema. The "required" key is left out when no
// argument is required, as for list_maps.
json::Value tool(std::string_view name, std::string_view description, json::Value properties,
                 std::vector<std::string> required) {
  json::Value schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = required;
  return json::Value{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// Tool outputs are JSON for an agent to read: two-space indentation, keys in byte order.
std::string output(const json::Value& v) { return json::dump(v, json::DumpOptions{2, true, false}); }

// String arguments decoded with the ordinary rules: the object's fields by name (exact,
// else without regard to letter case); null leaves a field empty; other types fail.
class Arguments {
 public:
  // A missing arguments member (nullptr) is an error, while an explicit JSON null is accepted and
  // makes each field read as empty. The result borrows `raw`, so the parsed request must outlive
  // it.
  static Result<Arguments> decode(const json::LosslessValue* raw) {
    if (!raw) return fail("unexpected end of JSON input");
    if (raw->isNull()) return Arguments(nullptr);
    if (!raw->isObject()) return fail("json: cannot decode " + kindName(*raw) + " into the tool arguments");
    return Arguments(raw);
  }

  // Missing and null fields both come back as "", so a handler cannot tell them apart. An exact
  // key wins even when its value is null: {"path":null,"PATH":"b"} gives "". Without an exact key
  // the last folded match counts: {"Path":"a","PATH":"b"} gives "b".
  Result<std::string> string(std::string_view name) const {
    if (!obj_) return std::string();
    const json::LosslessValue* found = obj_->find(name);
    if (!found) {
      for (const auto& m : obj_->members()) {
        if (text::equalFold(m.key, name)) found = &m.value;
      }
    }
    if (!found || found->isNull()) return std::string();
    if (!found->isString()) {
      return fail("json: cannot decode " + kindName(*found) + " into field " + std::string(name) + " of type string");
    }
    return found->text();
  }

 private:
  explicit Arguments(const json::LosslessValue* obj) : obj_(obj) {}
  // Used for error texts only. Both callers have ruled out null before they ask.
  static std::string kindName(const json::LosslessValue& v) {
    switch (v.kind()) {
      case json::LosslessValue::Kind::Bool: return "bool";
      case json::LosslessValue::Kind::Number: return "number";
      case json::LosslessValue::Kind::String: return "string";
      case json::LosslessValue::Kind::Array: return "array";
      case json::LosslessValue::Kind::Object: return "object";
      default: return "null";
    }
  }
  // Borrowed from the request; nullptr stands for arguments that were JSON null.
  const json::LosslessValue* obj_;
};

// Walks the tree depth-first, a node before its children, so the list keeps the order of the scan.
// Folders and nodes with an empty path add nothing themselves, but their children are still
// visited.
void collectMaps(const vault::Node& n, std::vector<std::string>& out) {
  if (!n.IsDir && !n.Path.empty()) out.push_back(n.Path);
  for (const auto& c : n.Children) collectMaps(c, out);
}

Result<std::string> listMaps(const vault::Root* root) {
  TRY_ASSIGN(vault::Node tree, vault::ScanTreeRoot(root));
  std::vector<std::string> maps;
  collectMaps(tree, maps);
  return output(json::Value{{"count", maps.size()}, {"maps", maps}});
}

// The bytes are returned as read instead of going through output(): the agent hashes this text for
// expected_sha256, and any reformatting would give a different digest than the one writeMap
// computes from the file.
Result<std::string> readMap(const vault::Root* root, const Arguments& args) {
  TRY_ASSIGN(std::string path, args.string("path"));
  TRY_ASSIGN(std::string name, vault::MapName(path));
  auto content = root->readFile(name);
  if (!content) return fail(Error::wrapPrefix("read failed", content.error()));
  return *content;
}

// The count is the length of the returned list, which was searched for under kSearchLimit; it is
// not a separate total of matches in the vault.
Result<std::string> search(const vault::Root* root, const Arguments& args) {
  TRY_ASSIGN(std::string keyword, args.string("keyword"));
  TRY_ASSIGN(auto hits, index::SearchRoot(root, keyword, kSearchLimit));
  json::Value list = json::Value::array();
  for (const auto& h : hits) list.push_back(json::toValue(json::Ordered(h)));
  return output(json::Value{{"count", hits.size()}, {"hits", std::move(list)}});
}

Result<std::string> backlinks(const vault::Root* root, const Arguments& args) {
  TRY_ASSIGN(std::string path, args.string("path"));
  TRY_ASSIGN(auto links, index::BacklinksRoot(root, path));
  json::Value list = json::Value::array();
  for (const auto& b : links) list.push_back(json::toValue(json::Ordered(b)));
  return output(json::Value{{"backlinks", std::move(list)}, {"count", links.size()}});
}

// Also serves as the prefix of the message for a baseline sent for a map that is absent.
const char* kBaselineMismatch = "map changed since it was read, re-read and retry";

// An agent may overwrite an existing map only by proving, with the SHA-256 of what it
// read, that it saw the current version.
Status checkBaseline(const Result<std::string>& current, std::string_view expected) {
  // Trimmed and lower-cased before the comparison, so " AB12 " is compared as "ab12". A baseline
  // of blanks only counts as none when the map exists.
  std::string want = text::toLowerASCII(text::trimSpace(expected));
  if (current) {
    if (want.empty()) {
      return fail(
          "this map already exists: call read_map first, compute the sha256 of the returned content and pass it "
          "as expected_sha256");
    }
    if (hash::sha256Hex(*current) != want) return fail(kBaselineMismatch);
    return {};
  }
  // A baseline for an absent map means the agent read something that is no longer there, so the
  // write is refused instead of recreating the map. Without a baseline this is an ordinary
  // creation.
  if (isNotFound(current.error())) {
    if (!expected.empty()) return fail(std::string(kBaselineMismatch) + ": the map does not exist");
    return {};
  }
  // Any other read failure refuses the write, because whether a map exists and what it holds is
  // then unknown.
  return fail(Error::wrapPrefix("failed to read the current map", current.error()));
}

// Arguments, path and content are all checked before the disk is touched, and the baseline before
// history or map is changed. The order matters: history work must follow checkBaseline, or a
// rejected write would already have altered it.
Result<std::string> writeMap(const vault::Root* root, const Arguments& args) {
  TRY_ASSIGN(std::string path, args.string("path"));
  TRY_ASSIGN(std::string content, args.string("content"));
  TRY_ASSIGN(std::string expected, args.string("expected_sha256"));
  TRY_ASSIGN(std::string name, vault::MapName(path));
  TRY_STATUS(vault::ValidateMapJSON(content));

  auto current = root->readFile(name);
  TRY_STATUS(checkBaseline(current, expected));
  // The old content is snapshotted before it is replaced, and only when the new bytes differ. A
  // failed snapshot is logged and the write goes on.
  if (current && *current != content) {
    if (auto s = fileio::snapshotHistory(root, name, *current, /*throttle=*/true); !s) {
      logLine("history snapshot failed for " + name + ": " + s.error().message());
    }
  }
  // Only a map that was not found gets here, since checkBaseline has already returned on every
  // other read error.
  if (!current) {
    // A new map must not inherit the history of an earlier map of the same name.
    if (auto s = fileio::RemoveHistoryRoot(root, name); !s) {
      logLine("stale history cleanup failed for " + name + ": " + s.error().message());
    }
  }
  TRY_STATUS(fileio::WriteFileAtomicRoot(root, name, content));
  return output(json::Value{{"ok", true}, {"path", path}});
}

}  // namespace

// The tool names here must match those in dispatch, and the property names those the handlers pass
// to Arguments::string. "required" only informs the agent: a missing argument is not refused by
// the decoder but arrives as "". expected_sha256 is not listed as required because a new map is
// written without it.
json::Value toolDefinitions() {
  json::Value tools = json::Value::array();
  tools.push_back(tool("list_maps", "List the relative paths of all mind maps in the vault", json::Value::object(), {}));
  tools.push_back(tool(
      "read_map",
      "Read the complete content of a .tavi map. Returns JSON with {version, root:{data:{text,uid,...}, "
      "children:[...]}, layout, theme}. Node text is in data.text and may contain rich text with <p> tags.",
      {{"path", stringProperty("Relative .tavi path inside the vault, for example plans/roadmap.tavi")}}, {"path"}));
  tools.push_back(tool(
      "write_map",
      "Write or overwrite a mind map. content must be complete valid JSON with a root field. To edit an existing "
      "map you must read_map it first and pass expected_sha256, otherwise the write is rejected; a concurrent change "
      "then fails loudly instead of being overwritten. For formatted node text, use <p>text</p> and set "
      "data.richText to true.",
      {{"path", stringProperty("Relative path inside the vault; must end with .tavi")},
       {"content", stringProperty("Complete mind-map JSON content")},
       {"expected_sha256",
        stringProperty("Baseline: hex SHA-256 of the exact content returned by read_map. Required when the map "
                       "already exists, and the write is rejected when the file on disk no longer matches. Omit it "
                       "only when creating a new map, in which case the write is rejected if the path already "
                       "exists.")}},
      {"path", "content"}));
  tools.push_back(tool("search", "Search node text in all vault maps by keyword and return matching paths and nodes",
                       {{"keyword", stringProperty("Search keyword; matching is case-insensitive")}}, {"keyword"}));
  tools.push_back(tool("backlinks", "Find maps whose nodes link to the specified map",
                       {{"path", stringProperty("Path of the linked map")}}, {"path"}));
  return tools;
}

// The name is checked before the arguments are decoded, so an unknown tool is reported as such
// even with malformed arguments. list_maps returns before decoding and therefore works with no
// arguments at all. The last return relies on the name check above it: a new tool needs both an
// entry in that check and its own branch, or it would run backlinks.
Result<std::string> dispatch(const vault::Root* root, std::string_view name, const json::LosslessValue* arguments) {
  if (!root) return fail("vault root is not open");
  if (name == "list_maps") return listMaps(root);
  if (name != "read_map" && name != "write_map" && name != "search" && name != "backlinks") {
    return fail("unknown tool: " + std::string(name));
  }
  TRY_ASSIGN(Arguments args, Arguments::decode(arguments));
  if (name == "read_map") return readMap(root, args);
  if (name == "write_map") return writeMap(root, args);
  if (name == "search") return search(root, args);
  return backlinks(root, args);
}

}  // namespace tavik::mcp
