#include "ai/chat_history.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "core/json_lossless.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "fileio/atomic.hpp"

namespace tavik::ai {

namespace {

using json::LosslessValue;

// How many counter suffixes a quarantine tries before giving up: far more damaged
// files within one second than any real vault will see.
constexpr int kQuarantineAttempts = 1000;

// Room for the " [truncated]" marker and the JSON around a shortened string, so that
// one shortening step usually brings the document under its target.
constexpr size_t kShortenSlack = 76;

bool isJSON(std::string_view text) { return json::parseLossless(text).has_value(); }

std::string encode(const LosslessValue& v) { return json::dumpLossless(v); }

// The members of an object in byte order of their keys, the last of duplicates kept:
// how the stored document's session and message objects come out after trimming.
void sortMembers(LosslessValue& obj) {
  if (!obj.isObject()) return;
  auto& members = obj.members();
  std::vector<LosslessValue::Member> kept;
  kept.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < members.size() && !later; ++j) later = members[j].key == members[i].key;
    if (!later) kept.push_back(std::move(members[i]));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  members = std::move(kept);
}

// The messages array of a session, or nullptr when the key is missing or not an array.
LosslessValue* chatSessionMessages(LosslessValue& session) {
  LosslessValue* m = session.find("messages");
  return m && m->isArray() ? m : nullptr;
}

size_t countChatMessages(std::vector<LosslessValue>& sessions) {
  size_t n = 0;
  for (auto& s : sessions) {
    if (auto* m = chatSessionMessages(s)) n += m->items().size();
  }
  return n;
}

// Removes messages from the front of the last sessions first until `excess` bytes are
// freed; at least one message is kept over the whole document.
bool dropOldestChatMessages(std::vector<LosslessValue>& sessions, size_t excess) {
  size_t left = countChatMessages(sessions);
  size_t freed = 0;
  bool changed = false;
  for (size_t i = sessions.size(); i-- > 0 && freed < excess && left > 1;) {
    LosslessValue* m = chatSessionMessages(sessions[i]);
    if (!m || m->items().empty()) continue;
    auto& items = m->items();
    size_t drop = 0;
    while (drop < items.size() && freed < excess && left > 1) {
      freed += encode(items[drop]).size() + 1;
      ++drop;
      --left;
    }
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(drop));
    changed = true;
  }
  return changed;
}

// The first session always stays (the page shows it as the current one); later ones
// that lost all their messages go.
void dropEmptyChatSessions(std::vector<LosslessValue>& sessions) {
  std::vector<LosslessValue> kept;
  kept.reserve(sessions.size());
  for (size_t i = 0; i < sessions.size(); ++i) {
    LosslessValue* m = chatSessionMessages(sessions[i]);
    if (i > 0 && m && m->items().empty()) continue;
    kept.push_back(std::move(sessions[i]));
  }
  sessions = std::move(kept);
}

bool shortenChatMessage(LosslessValue& message, size_t excess) {
  if (!message.isObject()) return false;
  LosslessValue* longest = nullptr;
  for (auto& member : message.members()) {
    if (member.value.isString() && (!longest || member.value.text().size() > longest->text().size())) {
      longest = &member.value;
    }
  }
  if (!longest || longest->text().empty()) return false;
  const size_t runes = text::runeCount(longest->text());
  const size_t keep = runes > excess + kShortenSlack ? runes - excess - kShortenSlack : 0;
  *longest = LosslessValue::string(std::string(text::prefixRunes(longest->text(), keep)) + " [truncated]");
  return true;
}

bool truncateLongestChatMessage(std::vector<LosslessValue>& sessions, size_t excess) {
  LosslessValue* longest = nullptr;
  size_t longestSize = 0;
  for (auto& s : sessions) {
    LosslessValue* m = chatSessionMessages(s);
    if (!m) continue;
    for (auto& msg : m->items()) {
      const size_t size = encode(msg).size();
      if (!longest || size > longestSize) {
        longest = &msg;
        longestSize = size;
      }
    }
  }
  return longest && shortenChatMessage(*longest, excess);
}

}  // namespace

Result<std::string> trimChatSessions(std::string_view data, size_t target) {
  auto parsed = json::parseLossless(data);
  if (!parsed || !parsed->isArray()) return fail("chat history is too large and cannot be trimmed");
  std::vector<LosslessValue>& sessions = parsed->items();
  for (auto& s : sessions) {
    if (!s.isObject()) return fail("chat history is too large and cannot be trimmed");
    sortMembers(s);
    if (auto* m = chatSessionMessages(s)) {
      for (auto& msg : m->items()) sortMembers(msg);
    }
  }
  size_t previous = data.size() + 1;
  for (;;) {
    std::string encoded = encode(*parsed);
    if (encoded.size() <= target) return encoded;
    if (encoded.size() >= previous) return fail("chat history exceeds the size limit");
    const size_t excess = encoded.size() - target;
    if (dropOldestChatMessages(sessions, excess)) {
      dropEmptyChatSessions(sessions);
    } else if (!truncateLongestChatMessage(sessions, excess)) {
      return fail("chat history exceeds the size limit");
    }
    previous = encoded.size();
  }
}

Status quarantineChatStore(const vault::Root* root, long long unixSeconds) {
  const std::string base = std::string(kChatStorePath) + ".corrupt-" + std::to_string(unixSeconds);
  std::string kept = base;
  Status moved;
  for (int n = 1;; ++n) {
    moved = root->renameNoReplace(kChatStorePath, kept);
    if (moved || !isExist(moved.error()) || n >= kQuarantineAttempts) break;
    kept = base + "-" + std::to_string(n);
  }
  if (!moved) {
    return fail(Error::wrap("failed to preserve the corrupted chat history: " + moved.error().message(),
                            moved.error()));
  }
  logLine("chat history is corrupted, kept as " + kept);
  return fileio::WriteFileAtomicRoot(root, kChatStorePath, "[]");
}

Result<std::string> LoadChatSessionsRoot(const vault::Root* root) {
  auto content = root->readFile(kChatStorePath);
  if (!content) {
    if (isNotFound(content.error())) return std::string("[]");
    return fail(std::move(content).error());
  }
  if (isJSON(*content)) return std::move(*content);
  const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  TRY_STATUS(quarantineChatStore(root, now));
  return std::string("[]");
}

Status SaveChatSessionsRoot(const vault::Root* root, std::string_view text) {
  if (!isJSON(text)) return fail("chat sessions must be valid JSON");
  std::optional<std::string> trimmed;
  if (text.size() > kChatStoreMaxBytes) {
    TRY_ASSIGN(trimmed, trimChatSessions(text, kChatStoreTrimTarget));
    logLine("chat history trimmed from " + std::to_string(text.size()) + " to " + std::to_string(trimmed->size()) +
            " bytes");
  }
  auto written = fileio::WriteFileAtomicRoot(root, kChatStorePath, trimmed ? std::string_view(*trimmed) : text);
  if (!written) {
    logLine("chat history save failed: " + written.error().message());
    return written;
  }
  return {};
}

}  // namespace tavik::ai
