#pragma once
// The tool route's loop: the model answers in rounds of one completion with tools, the
// tool calls are run by the tool session, and every step is reported as an activity
// so that the page can show what the assistant is reading.
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.hpp"
#include "ai/chat_tools.hpp"
#include "ai/types.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace tavik::ai {

inline constexpr int kMaxChatRounds = 8;
inline constexpr int kMaxChatToolCalls = 24;

struct ChatActivityView {
  std::string ID;      // "thinking-<round>", "tool-<call>", "answering" or "terminal"
  std::string Kind;    // "thinking", "tool" or "answering"
  std::string Status;  // "running", "done", "error" or "cancelled"
  std::string Tool;
  int Round = 0;
  int Call = 0;
  std::string Query;
  std::string Path;
  std::optional<int64_t> Count;
  std::string Error;
};
void to_json(nlohmann::ordered_json& j, const ChatActivityView& a);

struct ChatToolStats {
  int Round = 0;
  int Calls = 0;
  ai::Usage Usage;
  int ToolErrors = 0;
  bool Answered = false;
  int64_t Revision = 0;
  std::vector<ChatActivityView> Activities;
};

// Every running activity takes `status`; when none was running and the status is not
// "done", a "terminal" activity records it (unless one already has that status).
void finishActivities(ChatToolStats& stats, std::string_view status);

// Called after every change of an activity, with the tool name for tool activities.
using ChatPublish = std::function<void(std::string_view tool, const ChatToolStats& stats)>;
using ChatOnText = std::function<void(std::string_view text)>;

// Runs rounds until the model answers without tools, finishes, proposes, or reaches a
// limit. A failed completion or a cancellation is returned; tool failures are answered
// to the model and counted.
Status runChatToolLoop(const Context& ctx, const chatBackend& backend, std::vector<Message> messages,
                       ChatToolSession& session, ChatToolStats& stats, const ChatPublish& publish,
                       const ChatOnText& onText);

// One more round offering only propose_changes, for a change request that ended
// without a proposal. Failures end it silently.
void retryChatProposal(const Context& ctx, const chatBackend& backend, ChatToolSession& session, ChatToolStats& stats,
                       const ChatPublish& publish, const std::vector<Message>& initialMessages);

// The session's candidates as the page gets them: a candidate that is also a source is
// given as that source (with its ref).
std::vector<ChatSourceView> chatViewCandidates(const ChatToolSession& session);

// The "ai:context" view of a tool-route chat: the session's sources and candidates (a
// candidate that is also a source carries its ref), the progress and the proposal.
nlohmann::ordered_json chatToolEventView(const ChatToolSession& session, const ChatToolStats& stats,
                                         std::string_view tool);

}  // namespace tavik::ai
