/*
 * Turns chat requests into JSON text and the service's JSON replies into structs. The decoders
 * share one pattern: a missing or null container leaves the defaults in place, a container of the
 * wrong type is an error, and the first error ends the decoding. decodeStreamChunk hands that
 * error on as it is, while DecodeCompletion and decodeModelList wrap it in an UPSTREAM error with
 * a readable message. The functions share no state.
 */
#include "ai/wire.hpp"

#include "ai/errors.hpp"
#include "core/json.hpp"

namespace tavik::ai {

namespace {

// Role and content are written even when empty, so an assistant message that holds only tool calls
// still carries "content": "". The remaining fields appear only when they have a value.
json::Ordered encodeMessage(const Message& m) {
  json::Ordered o = json::Ordered::object();
  o["role"] = m.Role;
  o["content"] = m.Content;
  if (!m.ToolCalls.empty()) {
    json::Ordered calls = json::Ordered::array();
    for (const auto& c : m.ToolCalls) {
      json::Ordered f = json::Ordered::object();
      f["name"] = c.Function.Name;
      // The arguments stay a string on the wire: the JSON text {"a":1} is sent quoted and escaped,
      // not as a nested object.
      f["arguments"] = c.Function.Arguments;
      json::Ordered call = json::Ordered::object();
      call["id"] = c.ID;
      call["type"] = c.Type;
      call["function"] = std::move(f);
      calls.push_back(std::move(call));
    }
    o["tool_calls"] = std::move(calls);
  }
  if (!m.ToolCallID.empty()) o["tool_call_id"] = m.ToolCallID;
  if (!m.ReasoningContent.empty()) o["reasoning_content"] = m.ReasoningContent;
  return o;
}

json::Ordered encodeMessages(const std::vector<Message>& messages) {
  json::Ordered out = json::Ordered::array();
  for (const auto& m : messages) out.push_back(encodeMessage(m));
  return out;
}

json::Ordered encodeTools(const std::vector<Tool>& tools) {
  json::Ordered out = json::Ordered::array();
  for (const auto& t : tools) {
    json::Ordered f = json::Ordered::object();
    f["name"] = t.Function.Name;
    if (!t.Function.Description.empty()) f["description"] = t.Function.Description;
    // Unlike tool call arguments, the schema is parsed and embedded as JSON. Empty text counts as
    // "{}", and text that does not parse is replaced by an empty object, so a bad schema does not
    // fail the request.
    auto params = json::parseOrdered(t.Function.Parameters.empty() ? "{}" : t.Function.Parameters);
    f["parameters"] = params ? *params : json::Ordered::object();
    json::Ordered tool = json::Ordered::object();
    tool["type"] = t.Type;
    tool["function"] = std::move(f);
    out.push_back(std::move(tool));
  }
  return out;
}

// Null passes as well, so success does not prove that v is an object: callers that have not ruled
// out null must test is_object() before reading fields.
Status expectObject(const json::Ordered& v, std::string_view what) {
  if (v.is_null() || v.is_object()) return {};
  return fail("json: cannot decode " + std::string(what) + ": expected an object");
}

Status decodeUsage(const json::Ordered& obj, Usage& u) {
  TRY_STATUS(json::getField(obj, "prompt_tokens", u.PromptTokens));
  TRY_STATUS(json::getField(obj, "completion_tokens", u.CompletionTokens));
  TRY_STATUS(json::getField(obj, "total_tokens", u.TotalTokens));
  return {};
}

// Fills m field by field and appends to its tool calls, so m should start out fresh. After an
// error it may be half filled and must be dropped.
Status decodeMessage(const json::Ordered& obj, Message& m) {
  TRY_STATUS(json::getField(obj, "role", m.Role));
  TRY_STATUS(json::getField(obj, "content", m.Content));
  TRY_STATUS(json::getField(obj, "tool_call_id", m.ToolCallID));
  TRY_STATUS(json::getField(obj, "reasoning_content", m.ReasoningContent));
  const json::Ordered* calls = json::findField(obj, "tool_calls");
  if (calls && !calls->is_null()) {
    if (!calls->is_array()) return fail("json: cannot decode tool_calls: expected an array");
    for (const auto& c : *calls) {
      TRY_STATUS(expectObject(c, "tool call"));
      ToolCall call;
      if (c.is_object()) {
        TRY_STATUS(json::getField(c, "id", call.ID));
        TRY_STATUS(json::getField(c, "type", call.Type));
        if (const auto* f = json::findField(c, "function"); f && !f->is_null()) {
          TRY_STATUS(expectObject(*f, "function"));
          TRY_STATUS(json::getField(*f, "name", call.Function.Name));
          TRY_STATUS(json::getField(*f, "arguments", call.Function.Arguments));
        }
      }
      // A null element is kept as an empty call, so the calls stay at the positions they have in
      // the reply.
      m.ToolCalls.push_back(std::move(call));
    }
  }
  return {};
}

}  // namespace

// "stream" is written even when false, whereas an empty tool list leaves out "tools" altogether.
std::string encodeChatRequest(const ChatRequest& req) {
  json::Ordered o = json::Ordered::object();
  o["model"] = req.model;
  o["messages"] = encodeMessages(req.messages);
  if (!req.tools.empty()) o["tools"] = encodeTools(req.tools);
  o["stream"] = req.stream;
  if (req.includeUsage) o["stream_options"] = json::Ordered{{"include_usage", true}};
  return json::dump(o);
}

std::string encodeCloudChatRequest(const CloudChatRequest& req) {
  // Keys in alphabetical order; the service picks the model itself.
  json::Ordered o = json::Ordered::object();
  // Fields are inserted in their final order, so a new one belongs at its alphabetical place.
  if (!req.chatID.empty()) o["chatId"] = req.chatID;
  if (!req.jobID.empty()) o["jobId"] = req.jobID;
  o["messages"] = encodeMessages(req.messages);
  // The two withTools tests stay apart because "toolErrors" sorts between "stream" and "tools".
  if (req.withTools) o["stream"] = false;
  // Depends on the job id and not on the count, so a job without tool errors sends 0.
  if (!req.jobID.empty()) o["toolErrors"] = req.toolErrors;
  // With withTools set, an empty list is still written, as [], unlike in encodeChatRequest.
  if (req.withTools) o["tools"] = encodeTools(req.tools);
  return json::dump(o);
}

// Usage and choices are read independently, so a chunk with usage and no choices is a valid
// result, and so is one with neither.
Result<StreamChunk> decodeStreamChunk(std::string_view payload) {
  TRY_ASSIGN(json::Ordered doc, json::parseOrdered(payload));
  if (!doc.is_object()) return fail("json: cannot decode stream chunk: expected an object");
  StreamChunk out;
  if (const auto* u = json::findField(doc, "usage"); u && !u->is_null()) {
    TRY_STATUS(expectObject(*u, "usage"));
    Usage usage;
    TRY_STATUS(decodeUsage(*u, usage));
    // Set only when the chunk had a usage object, which lets the caller tell "not reported" from
    // counts of 0.
    out.usage = usage;
  }
  if (const auto* choices = json::findField(doc, "choices"); choices && !choices->is_null()) {
    if (!choices->is_array()) return fail("json: cannot decode choices: expected an array");
    for (const auto& c : *choices) {
      TRY_STATUS(expectObject(c, "choice"));
      StreamChoice sc;
      if (c.is_object()) {
        if (const auto* d = json::findField(c, "delta"); d && !d->is_null()) {
          TRY_STATUS(expectObject(*d, "delta"));
          TRY_STATUS(json::getField(*d, "content", sc.content));
        }
        // Read outside the delta branch, so a closing choice that has no delta still delivers its
        // finish reason.
        TRY_STATUS(json::getField(c, "finish_reason", sc.finishReason));
      }
      out.choices.push_back(std::move(sc));
    }
  }
  return out;
}

Result<Completion> DecodeCompletion(std::string_view body) {
  // The lambda is called at once. It gives the TRY macros a function of their own to return from,
  // so that every decoding error arrives at the single check below and is wrapped there.
  auto decoded = [&]() -> Result<std::pair<std::vector<Completion>, Usage>> {
    TRY_ASSIGN(json::Ordered doc, json::parseOrdered(body));
    if (!doc.is_object()) return fail("json: cannot decode completion: expected an object");
    std::vector<Completion> choices;
    Usage usage;
    if (const auto* u = json::findField(doc, "usage"); u && !u->is_null()) {
      TRY_STATUS(expectObject(*u, "usage"));
      TRY_STATUS(decodeUsage(*u, usage));
    }
    if (const auto* cs = json::findField(doc, "choices"); cs && !cs->is_null()) {
      if (!cs->is_array()) return fail("json: cannot decode choices: expected an array");
      for (const auto& c : *cs) {
        TRY_STATUS(expectObject(c, "choice"));
        Completion comp;
        if (c.is_object()) {
          if (const auto* m = json::findField(c, "message"); m && !m->is_null()) {
            TRY_STATUS(expectObject(*m, "message"));
            TRY_STATUS(decodeMessage(*m, comp.Message));
          }
          TRY_STATUS(json::getField(c, "finish_reason", comp.FinishReason));
        }
        // All choices are decoded although only the first is used, so a malformed second choice
        // fails the whole reply.
        choices.push_back(std::move(comp));
      }
    }
    return std::pair{std::move(choices), usage};
  }();
  if (!decoded) return fail(makeError(code::UPSTREAM, "the AI service returned a malformed response", decoded.error()));
  // Missing, null and empty "choices" all end here: the JSON was well formed, but there is no
  // answer to return.
  if (decoded->first.empty()) return fail(makeError(code::UPSTREAM, "the AI service returned no choices"));
  Completion out = std::move(decoded->first.front());
  // Usage is counted for the reply as a whole, not per choice, so it is joined to the chosen one
  // only now.
  out.Usage = decoded->second;
  return out;
}

Result<std::vector<std::string>> decodeModelList(std::string_view body) {
  auto ids = [&]() -> Result<std::vector<std::string>> {
    TRY_ASSIGN(json::Ordered doc, json::parseOrdered(body));
    if (!doc.is_object()) return fail("json: cannot decode model list: expected an object");
    std::vector<std::string> out;
    // A reply without "data" yields an empty list and no error, in contrast to a completion
    // without choices.
    if (const auto* data = json::findField(doc, "data"); data && !data->is_null()) {
      if (!data->is_array()) return fail("json: cannot decode data: expected an array");
      for (const auto& m : *data) {
        TRY_STATUS(expectObject(m, "model"));
        std::string id;
        // A null element leaves id empty, and the next check then drops it.
        if (m.is_object()) TRY_STATUS(json::getField(m, "id", id));
        if (!id.empty()) out.push_back(std::move(id));
      }
    }
    return out;
  }();
  if (!ids) return fail(makeError(code::UPSTREAM, "the AI service returned a malformed model list", ids.error()));
  return ids;
}

}  // namespace tavik::ai
