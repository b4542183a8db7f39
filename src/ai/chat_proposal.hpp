#pragma once
// Checks of the change proposals the model makes with propose_changes: texts are
// normalised and bounded, trees limited in depth and size. The proposal itself lives
// in the tool session (chat_tools.hpp).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::ai {

inline constexpr size_t kMaxProposalOperations = 24;
inline constexpr size_t kMaxProposalSummaryChars = 1000;
inline constexpr size_t kMaxProposalTextChars = 200;
inline constexpr int kMaxProposalNodes = 120;
inline constexpr int kMaxProposalDepth = 5;

// White space collapsed and trimmed; "node text is required" when empty,
// "node text cannot exceed 200 characters" when longer.
Result<std::string> normalizeProposalText(std::string_view text);
// White space collapsed and trimmed, for telling whether a rename changes anything.
std::string normalizeComparableText(std::string_view text);
// True when the question asks for a change of the map (keywords in English and Chinese).
bool wantsMapChange(std::string_view question);

}  // namespace tavik::ai
