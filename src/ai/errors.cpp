/*
 * Turns failures of the AI calls into errors with one of a few codes and a fixed message, and
 * writes what the service really said to the log. HTTP statuses go through HTTPError and error
 * frames through frameError; both log the body with the secret replaced before choosing a code.
 * Classify takes any other failure and picks the code from the sentinels and details in its chain.
 * makeError builds all the classified values, keeping the cause reachable beside the
 * classification.
 */
#include "ai/errors.hpp"

#include <algorithm>
#include <memory>

#include "core/context.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace tavik::ai {

namespace {

constexpr size_t kLogBodyBytes = 512;
constexpr size_t kMessageChars = 200;

// The object is deliberately not freed, so references to it stay valid while the process shuts
// down. Each call makes a new identity, which is why the callers keep the result in a
// function-local static.
const tavik::Error& sentinel(const char* text) {
  // Each call site owns one static value; identity is what matters.
  return *new tavik::Error(text);
}

}  // namespace

tavik::Error makeError(std::string_view c, std::string message, std::optional<tavik::Error> cause) {
  // Inside this namespace plain Error is the detail struct; tavik::Error is the value that carries
  // it.
  auto detail = std::make_shared<Error>();
  detail->Code = std::string(c);
  detail->Message = std::move(message);
  detail->Err = cause;
  std::string text = detail->Code;
  // An empty message leaves the code alone as the text, without a colon. textOf must build the
  // same text, because classifiedNode compares the two.
  if (!detail->Message.empty()) text += ": " + detail->Message;
  tavik::Error node = tavik::Error::typed(text, detail, std::string(c));
  if (!cause) return node;
  // The classified node and the cause side by side under one error with the same text:
  // as<ai::Error>() finds the node, is() finds the cause.
  return tavik::Error::wrap(std::move(text), *join({node, *cause}));
}

const Error* asError(const tavik::Error& e) { return e.as<Error>(); }

const tavik::Error& errNoAPIKey() {
  static const tavik::Error& e = sentinel("API key is not configured");
  return e;
}
const tavik::Error& errStreamIncomplete() {
  static const tavik::Error& e = sentinel("model stream ended without a terminal frame");
  return e;
}
const tavik::Error& errStreamErrorFrame() {
  static const tavik::Error& e = sentinel("model stream reported an error");
  return e;
}

// The timeout flag decides the later code: Classify maps true to TIMEOUT and false to NETWORK.
tavik::Error transportError(std::string message, int curlCode, bool timeout) {
  auto detail = std::make_shared<TransportError>();
  detail->curlCode = curlCode;
  detail->timeout = timeout;
  return tavik::Error::typed(std::move(message), detail);
}

// Counts characters, not bytes, so a multi-byte character is not split. A text of 200 characters
// is returned unchanged; one of 201 becomes its first 200 and "...".
std::string cutMessage(std::string_view text) {
  if (text::runeCount(text) <= kMessageChars) return std::string(text);
  size_t i = 0;
  for (size_t n = 0; n < kMessageChars && i < text.size(); ++n) {
    size_t w = 1;
    text::decodeRune(text, i, &w);
    i += w;
  }
  return std::string(text.substr(0, i)) + "...";
}

// Looks for a part of the code, ignoring ASCII case: "insufficient_quota" and
// "daily_limit_reached" match, "rate_limit" does not.
bool isQuotaCode(std::string_view c) {
  std::string upper(c);
  for (auto& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return upper.find("QUOTA") != std::string::npos || upper.find("DAILY_LIMIT") != std::string::npos ||
         upper.find("SPEND_LIMIT") != std::string::npos;
}

std::string upstreamErrorCode(std::string_view body) {
  if (body.empty()) return {};
  auto doc = json::parseOrdered(body);
  if (!doc || !doc->is_object()) return {};
  const json::Ordered* err = json::findField(*doc, "error");
  if (!err || err->is_null()) return {};
  if (!err->is_object()) return {};
  std::string c, message;
  // The message is not used, but it has to decode as well; if either field fails, the body counts
  // as having no code.
  if (!json::getField(*err, "code", c) || !json::getField(*err, "message", message)) return {};
  return c;
}

std::string logBody(std::string_view body, std::string_view secret) {
  std::string redacted(body);
  if (!secret.empty()) {
    // Redacted before cutting, so a key across the cut cannot leave half of itself.
    for (size_t at = redacted.find(secret); at != std::string::npos; at = redacted.find(secret, at + 3)) {
      redacted.replace(at, secret.size(), "***");
    }
  }
  if (redacted.size() <= kLogBodyBytes) return redacted;
  // The cut may fall inside a character. If a three-byte character starts at byte 510, its two
  // bytes before the cut decode as invalid and are dropped below.
  std::string_view cut(redacted.data(), kLogBodyBytes);
  std::string out;
  out.reserve(kLogBodyBytes + 3);
  for (size_t i = 0; i < cut.size();) {
    size_t w = 1;
    char32_t r = text::decodeRune(cut, i, &w);
    // U+FFFD decoded from one byte is an invalid sequence (the real U+FFFD has three).
    if (!(r == text::kReplacement && w == 1)) out.append(cut.substr(i, w));
    i += w;
  }
  return out + "...";
}

void logUpstream(std::string_view source, int status, std::string_view c, std::string_view body,
                 std::string_view secret) {
  logLine("ai: " + std::string(source) + " responded status=" + std::to_string(status) + " code=" + text::quote(c) +
          " body=" + logBody(body, secret));
}

tavik::Error HTTPError(std::string_view source, int status, std::string_view body, std::string_view secret) {
  std::string c = upstreamErrorCode(body);
  logUpstream(source, status, c, body, secret);
  // Tested before the quota codes, so a 403 carrying a quota code is still a sign-in or key error.
  // After that, 429 counts as quota whatever the body says, and a 500 does so only with a quota
  // code.
  if (status == 401 || status == 403) {
    if (source == "proxy") return makeError(code::AUTH_EXPIRED, "sign-in expired or rejected by the AI service");
    return makeError(code::CONFIG, "the AI service rejected the API key");
  }
  if (status == 429 || isQuotaCode(c)) return makeError(code::QUOTA_EXCEEDED, "AI quota has been used up");
  return makeError(code::UPSTREAM, "the AI service returned an error");
}

// A frame has no HTTP status of its own, so the code string alone decides. The sentinel is
// attached as the cause in each case, so a caller can tell a reported error from a broken stream.
tavik::Error frameError(std::string_view c, std::string_view payload, std::string_view secret) {
  logLine("ai: stream error frame code=" + text::quote(c) + " body=" + logBody(payload, secret));
  if (isQuotaCode(c)) return makeError(code::QUOTA_EXCEEDED, "AI quota has been used up", errStreamErrorFrame());
  if (text::equalFold(c, "UNAUTHORIZED") || text::equalFold(c, "BAD_TOKEN")) {
    return makeError(code::AUTH_EXPIRED, "sign-in expired or rejected by the AI service", errStreamErrorFrame());
  }
  return makeError(code::UPSTREAM, "the AI service returned an error", errStreamErrorFrame());
}

tavik::Error streamFrameError(std::string_view payload, std::string_view secret) {
  return frameError(upstreamErrorCode(payload), payload, secret);
}

namespace {
std::string textOf(const Error& d) { return d.Message.empty() ? d.Code : d.Code + ": " + d.Message; }

// The error value built by makeError, however deeply it is wrapped: the outermost one
// whose text is the classification's own.
tavik::Error classifiedNode(const tavik::Error& e) {
  const Error* d = asError(e);
  // A wrapper that adds words, as in "chat: TIMEOUT: ...", has a different text and is passed over
  // for its cause. The wrapper made by makeError has the same text, so it is returned whole with
  // its cause.
  if (d && e.message() == textOf(*d)) return e;
  for (const auto& c : e.causes()) {
    if (asError(c)) return classifiedNode(c);
  }
  return e;
}
}  // namespace

// An error that is already classified keeps its code and message, so classifying twice changes
// nothing. Otherwise the first matching test wins, with the sentinels and the deadline ahead of
// the transport detail.
tavik::Error Classify(const tavik::Error& err) {
  if (asError(err)) return classifiedNode(err);
  if (err.is(errNoAPIKey())) return makeError(code::CONFIG, "API key is not configured", err);
  if (err.is(errStreamIncomplete())) return makeError(code::TRUNCATED, "the reply is incomplete", err);
  if (err.is(Context::deadlineExceededError())) {
    return makeError(code::TIMEOUT, "the AI service did not respond in time", err);
  }
  if (const auto* t = err.as<TransportError>()) {
    if (t->timeout) return makeError(code::TIMEOUT, "the AI service did not respond in time", err);
    return makeError(code::NETWORK, "cannot reach the AI service", err);
  }
  // Only this last case shows the failure's own text, so it is cut to the message limit and given
  // a stand-by text when empty.
  std::string text = err.message();
  return makeError(code::INTERNAL, text.empty() ? "internal error" : cutMessage(text), err);
}

}  // namespace tavik::ai
