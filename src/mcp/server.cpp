#include "mcp/server.hpp"

#include "core/json.hpp"
#include "core/json_lossless.hpp"
#include "core/text.hpp"
#include "mcp/tools.hpp"

namespace tavik::mcp {

namespace {

// The member of a request object: the exact key first, otherwise the last key equal
// without regard to letter case (the ordinary decoding rule).
const json::LosslessValue* member(const json::LosslessValue& obj, std::string_view name) {
  if (const auto* exact = obj.find(name)) return exact;
  const json::LosslessValue* found = nullptr;
  for (const auto& m : obj.members()) {
    if (text::equalFold(m.key, name)) found = &m.value;
  }
  return found;
}

struct Request {
  bool hasId = false;
  std::string id;  // compact raw text
  std::string method;
  const json::LosslessValue* params = nullptr;
};

// The request fields, or false when the line is not a request object.
bool decodeRequest(const json::LosslessValue& v, Request* r) {
  if (!v.isObject()) return false;
  if (const auto* rpc = member(v, "jsonrpc"); rpc && !rpc->isNull() && !rpc->isString()) return false;
  if (const auto* m = member(v, "method"); m && !m->isNull()) {
    if (!m->isString()) return false;
    r->method = m->text();
  }
  // An id of null still counts as an id: only a missing one makes a notification.
  if (const auto* id = member(v, "id")) {
    r->hasId = true;
    r->id = json::dumpLossless(*id);
  }
  r->params = member(v, "params");
  return true;
}

std::string envelope(const Request* r, const std::string* result, int errCode, std::string_view errMessage) {
  std::string line = R"({"jsonrpc":"2.0")";
  if (r && r->hasId) line += ",\"id\":" + r->id;
  if (result) line += ",\"result\":" + *result;
  if (errCode != 0) {
    line += ",\"error\":{\"code\":" + std::to_string(errCode) + ",\"message\":";
    json::appendQuoted(line, errMessage);
    line += "}";
  }
  line += "}\n";
  return line;
}

std::string resultLine(const Request& r, const json::Value& result) {
  std::string body = json::dump(result);
  return envelope(&r, &body, 0, {});
}

std::string errorLine(const Request* r, int code, std::string_view message) {
  return envelope(r, nullptr, code, message);
}

json::Value toolResult(std::string_view text, bool isError) {
  json::Value item = json::Value::object();
  item["text"] = text::toValidUtf8(text);
  item["type"] = "text";
  json::Value res = json::Value::object();
  res["content"] = json::Value::array({item});
  if (isError) res["isError"] = true;
  return res;
}

}  // namespace

std::string Server::handleLine(std::string_view raw) {
  std::string_view line = text::trimSpace(raw);
  if (line.empty()) return {};
  auto parsed = json::parseLossless(line);
  Request req;
  if (!parsed || !decodeRequest(*parsed, &req)) return errorLine(nullptr, -32700, "failed to parse request");

  // A request without an id is a notification: it is never answered.
  if (!req.hasId) return {};

  if (req.method == "initialize") {
    json::Value res = {{"capabilities", {{"tools", json::Value::object()}}},
                       {"protocolVersion", kProtocolVersion},
                       {"serverInfo", {{"name", "tavik"}, {"version", "0.1.0"}}}};
    return resultLine(req, res);
  }
  if (req.method == "ping") return resultLine(req, json::Value::object());
  if (req.method == "tools/list") return resultLine(req, json::Value{{"tools", toolDefinitions()}});
  if (req.method == "tools/call") {
    // The params must be an object (or null) whose name is a string (or null).
    const json::LosslessValue* params = req.params;
    if (!params || !(params->isObject() || params->isNull())) {
      return errorLine(&req, -32602, "failed to parse parameters");
    }
    std::string name;
    const json::LosslessValue* arguments = nullptr;
    if (params->isObject()) {
      if (const auto* n = member(*params, "name"); n && !n->isNull()) {
        if (!n->isString()) return errorLine(&req, -32602, "failed to parse parameters");
        name = n->text();
      }
      arguments = member(*params, "arguments");
    }
    auto out = dispatch(root_.get(), name, arguments);
    if (!out) return resultLine(req, toolResult(out.error().message(), true));
    return resultLine(req, toolResult(*out, false));
  }
  return errorLine(&req, -32601, "method not supported: " + req.method);
}

Status Server::Serve(LineReader& in, const WriteLine& out) {
  std::lock_guard lock(mu_);
  TRY_ASSIGN(root_, vault::Root::open(rootPath_));
  struct CloseRoot {
    vault::RootPtr& r;
    ~CloseRoot() { r.reset(); }
  } closer{root_};
  for (;;) {
    TRY_ASSIGN(auto line, in.next());
    if (!line) return {};
    std::string response = handleLine(*line);
    if (!response.empty()) TRY_STATUS(out(response));
  }
}

}  // namespace tavik::mcp
