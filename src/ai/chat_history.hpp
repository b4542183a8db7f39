#pragma once
// The chat panel's conversations, kept per vault in .tavik/chat.json. The page owns
// their structure; the backend checks that what it stores is JSON, keeps a damaged file
// aside instead of losing it, and caps the file by trimming the oldest messages.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "vault/root.hpp"

namespace tavik::ai {

inline constexpr std::string_view kChatStorePath = ".tavik/chat.json";
// Documents up to this size are stored exactly as received.
inline constexpr size_t kChatStoreMaxBytes = 2097152;
// What a trimmed document is brought down to (80 % of the limit), so that the next
// few saves do not trim again at once.
inline constexpr size_t kChatStoreTrimTarget = 1677721;

// The stored text, or "[]" when there is none. A file that is not JSON is moved aside
// (quarantineChatStore) and "[]" returned.
Result<std::string> LoadChatSessionsRoot(const vault::Root* root);
// Stores `text`, which must be JSON; documents over kChatStoreMaxBytes are trimmed first.
Status SaveChatSessionsRoot(const vault::Root* root, std::string_view text);

// Renames the damaged file to ".corrupt-<unix seconds>" (a counter is added when that
// name is taken, so an earlier damaged file is never overwritten) and writes a fresh
// "[]". `unixSeconds` is the current time; tests pass their own.
Status quarantineChatStore(const vault::Root* root, long long unixSeconds);

// Brings a JSON array of session objects down to at most `target` bytes by removing the
// oldest messages (the last sessions' first messages) and, when only one message is
// left, shortening it. The result is compact, with the keys of every session and message
// object in byte order; other values keep their form (numbers exactly as written).
Result<std::string> trimChatSessions(std::string_view data, size_t target);

}  // namespace tavik::ai
