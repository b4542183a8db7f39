#pragma once
// JSON forms of the Chat Completions requests and replies.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.hpp"
#include "core/error.hpp"

namespace tavik::ai {

struct ChatRequest {
  std::string model;
  std::vector<Message> messages;
  std::vector<Tool> tools;
  bool stream = false;
  bool includeUsage = false;  // stream_options.include_usage, written only when set
};
std::string encodeChatRequest(const ChatRequest& req);

// The cloud service's chat route: no model; `stream` and `tools` only with tools, the
// job id (with the tool-error count) and the chat id only when not empty.
struct CloudChatRequest {
  std::vector<Message> messages;
  std::vector<Tool> tools;
  bool withTools = false;
  std::string jobID;
  std::string chatID;
  int toolErrors = 0;
};
std::string encodeCloudChatRequest(const CloudChatRequest& req);

struct StreamChoice {
  std::string content;
  std::string finishReason;
};
struct StreamChunk {
  std::vector<StreamChoice> choices;
  std::optional<Usage> usage;
};
Result<StreamChunk> decodeStreamChunk(std::string_view payload);

// One non-streamed reply: its first choice's message and finish reason and the usage.
Result<Completion> DecodeCompletion(std::string_view body);

// The ids of {"data":[{"id":...}]} in reply order, empty ones left out.
Result<std::vector<std::string>> decodeModelList(std::string_view body);

}  // namespace tavik::ai
