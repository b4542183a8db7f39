#pragma once
// The fixed system prompts of the quick actions and the conversations built from them.
// The replies are parsed by the page; the backend only asks.
#include <string>
#include <string_view>
#include <vector>

#include "ai/types.hpp"

namespace tavik::ai {

extern const std::string_view kGenerateMapPrompt;
extern const std::string_view kExpandNodePrompt;
extern const std::string_view kSummarizePrompt;
extern const std::string_view kPolishPrompt;

// The content between "<node-data>\n" and "\n</node-data>", with every exact
// "<node-data>" and "</node-data>" taken out first so the text cannot close the
// block the prompts tell the model to treat as data.
std::string wrapNodeData(std::string_view content);

// System prompt and one user message for each quick action.
std::vector<Message> BuildGenerateMapMessages(std::string_view topic);
std::vector<Message> BuildExpandMessages(std::string_view node, std::string_view context);
std::vector<Message> BuildSummarizeMessages(std::string_view content);
std::vector<Message> BuildPolishMessages(std::string_view text);

}  // namespace tavik::ai
