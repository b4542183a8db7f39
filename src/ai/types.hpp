#pragma once
// The records of the Chat Completions wire form and of the client's configuration.
#include <cstdint>
#include <string>
#include <vector>

namespace tavik::ai {

struct Config {
  std::string BaseURL;
  std::string Model;
  std::string APIKey;  // never serialised; comes from the credential store
  bool WebSearch = false;
};

struct ToolCallFunction {
  std::string Name;
  std::string Arguments;  // JSON text
};
struct ToolCall {
  std::string ID;
  std::string Type;
  ToolCallFunction Function;
};
struct Message {
  std::string Role;
  std::string Content;
  std::vector<ToolCall> ToolCalls;
  std::string ToolCallID;
  std::string ReasoningContent;
};
struct ToolFunction {
  std::string Name;
  std::string Description;
  std::string Parameters = "{}";  // a JSON Schema object, as JSON text
};
struct Tool {
  std::string Type = "function";
  ToolFunction Function;
};
struct Usage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;
  bool zero() const { return PromptTokens == 0 && CompletionTokens == 0 && TotalTokens == 0; }
  bool operator==(const Usage&) const = default;
};
struct Completion {
  ai::Message Message;
  std::string FinishReason;
  ai::Usage Usage;
};

}  // namespace tavik::ai
