#pragma once
// The AI error model: every failure that reaches the page is an ai::Error with one of
// eight codes. It travels as a tavik::Error whose detail is the ai::Error (found with
// as<ai::Error>()), whose code is the ai code and whose text is "CODE: message"; the
// cause stays reachable through the chain.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::ai {

namespace code {
inline constexpr std::string_view CONFIG = "CONFIG";
inline constexpr std::string_view AUTH_EXPIRED = "AUTH_EXPIRED";
inline constexpr std::string_view UPSTREAM = "UPSTREAM";
inline constexpr std::string_view QUOTA_EXCEEDED = "QUOTA_EXCEEDED";
inline constexpr std::string_view TRUNCATED = "TRUNCATED";
inline constexpr std::string_view TIMEOUT = "TIMEOUT";
inline constexpr std::string_view NETWORK = "NETWORK";
inline constexpr std::string_view INTERNAL = "INTERNAL";
}  // namespace code

struct Error : ErrorDetail {
  std::string Code;
  std::string Message;
  std::optional<tavik::Error> Err;
  std::string ErrorCode() const { return Code; }
};

// Builds the classified error.
tavik::Error makeError(std::string_view code, std::string message, std::optional<tavik::Error> cause = {});
// The classified error along the chain, nullptr when none.
const Error* asError(const tavik::Error& e);

// Sentinels, compared by identity.
const tavik::Error& errNoAPIKey();
const tavik::Error& errStreamIncomplete();
const tavik::Error& errStreamErrorFrame();

// A failure of the HTTP transport (connection, TLS, name look-up, reading the reply).
struct TransportError : ErrorDetail {
  int curlCode = 0;
  bool timeout = false;
};
tavik::Error transportError(std::string message, int curlCode, bool timeout);

// Texts at most 200 characters, with "..." when cut.
std::string cutMessage(std::string_view text);

bool isQuotaCode(std::string_view code);
// The "code" inside {"error":{...}}, "" when the body is empty or not that shape.
std::string upstreamErrorCode(std::string_view body);
// The body as it may be logged: every occurrence of `secret` (when non-empty) replaced
// by "***", then cut to 512 bytes with invalid UTF-8 dropped from the cut and "...".
std::string logBody(std::string_view body, std::string_view secret = {});
// "ai: <source> responded status=<n> code=<q> body=<cut body>".
void logUpstream(std::string_view source, int status, std::string_view code, std::string_view body,
                 std::string_view secret = {});
// Classifies an error status of a model service ("endpoint") or the cloud ("proxy").
tavik::Error HTTPError(std::string_view source, int status, std::string_view body, std::string_view secret = {});
// The error of an "event: error" frame of a stream.
tavik::Error frameError(std::string_view code, std::string_view payload, std::string_view secret = {});
tavik::Error streamFrameError(std::string_view payload, std::string_view secret = {});
// Maps any failure to a classified error.
tavik::Error Classify(const tavik::Error& err);

}  // namespace tavik::ai
