#pragma once
// Who may talk to the loopback server. Any local process can reach the port, so every
// request must name our own address in Host (DNS rebinding), carry our own Origin when
// it carries one (cross-site requests), and prove it knows the process's token: once in
// the first navigation's query, which turns into a cookie, or as a bearer token.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::host::http {

// A fresh 256-bit token in lower-case hexadecimal.
Result<std::string> newToken();

// "127.0.0.1:<port>" or "localhost:<port>" (host name in any letter case).
bool hostAllowed(std::string_view host, int port);
// Empty (no Origin header), "http://127.0.0.1:<port>" or "http://localhost:<port>".
bool originAllowed(std::string_view origin, int port);
// The cookie carries the port in its name: cookies are shared by every port of a host,
// and a second instance must not overwrite the first one's.
std::string cookieName(int port);
// Comparison whose time does not depend on where the strings differ.
bool tokenEquals(std::string_view a, std::string_view b);

struct AuthRequest {
  std::string method;
  std::string target;  // raw path and query as sent
  std::string host;
  std::string origin;
  std::string cookie;
  std::string authorization;
};

struct AuthDecision {
  enum class Kind { Allow, Forbidden, Redirect };
  Kind kind = Kind::Forbidden;
  std::string location;   // Redirect: the clean address (token removed from the query)
  std::string setCookie;  // Redirect: the cookie that carries the token from now on
};

class HandoffCodes;

// A page address another program may be sent to: an absolute path of plain characters
// (letters, digits, "-._~/"), never "//..." (which a browser reads as another host),
// optionally followed by "#" and a fragment of the same characters.
bool handoffPathAllowed(std::string_view path);

// With `handoffs`, a first navigation may also carry `?handoff=<code>` in place of the
// token; the code is used up by it.
AuthDecision authenticate(std::string_view token, int port, const AuthRequest& req,
                          HandoffCodes* handoffs = nullptr);

// One-time codes that let another program (the system browser) into the page without
// the process token ever appearing in an address it keeps in its history: a code works
// once, within a minute, and only a few wait at a time.
class HandoffCodes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto Lifetime = std::chrono::seconds(60);
  static constexpr size_t MaxWaiting = 8;

  Result<std::string> issue(Clock::time_point now = Clock::now());
  // True once for a code issued less than `Lifetime` ago; the code is gone afterwards.
  bool redeem(std::string_view code, Clock::time_point now = Clock::now());

 private:
  struct Code {
    std::string value;
    Clock::time_point issued;
  };
  std::mutex mu_;
  std::deque<Code> codes_;
};

}  // namespace tavik::host::http
