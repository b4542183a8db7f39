#pragma once
// The message builders of the chat: system prompts, the escaping of data placed into
// them, and the wrapping of the user's question.
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.hpp"
#include "core/error.hpp"

namespace tavik::ai {

// A history entry from the page.
struct ChatMessage {
  std::string Role;
  std::string Content;
};

// One node given to the model as supplemental context or as an editable target.
struct RAGSource {
  std::string Path;
  std::string UID;
  std::string Text;
};

// Limits of what one chat hands the model in its first message.
inline constexpr size_t kMaxChatSources = 24;
inline constexpr size_t kMaxChatSourceChars = 16000;

// "&", "<" and ">" as entities, in one pass (an entity already present is escaped again).
std::string escapeChatData(std::string_view text);
// {"path","uid","text"} of the escaped values, without the JSON writer's HTML escapes.
std::string encodeEscapedSource(std::string_view path, std::string_view uid, std::string_view text);
// True when the question carries the page's <selected-context>/<user-request> envelope.
bool hasChatEnvelope(std::string_view question);
// The text between <user-request> and </user-request> of an envelope, its entities
// decoded; the question itself when there is no envelope.
std::string chatUserRequest(std::string_view question);

// System message, history, and the question (wrapped in an empty envelope when the page
// did not wrap it).
Result<std::vector<Message>> buildChatMessages(std::string_view question, const std::vector<ChatMessage>& history,
                                               std::string system);

// The supplemental source section; "" for no sources.
Result<std::string> sourcePrompt(const std::vector<RAGSource>& sources);
Result<std::string> chatTargetSystemPrompt(const std::vector<RAGSource>& targets, bool webSearch);
std::string mapOutlineSegment(std::string_view rootUID, std::string_view outline);

// The selected-node route: one streamed answer with the targets editable.
Result<std::vector<Message>> BuildRAGMessagesForTargets(std::string_view question,
                                                        const std::vector<ChatMessage>& history,
                                                        const std::vector<RAGSource>& sources, bool webSearch,
                                                        const std::vector<RAGSource>& targets);
// The tool route: the model reads the map or the vault with tools.
Result<std::vector<Message>> BuildChatToolMessages(std::string_view question, const std::vector<ChatMessage>& history,
                                                   std::string_view scope, std::string_view currentPath,
                                                   std::string_view rootUID, std::string_view outline);

}  // namespace tavik::ai
