/*
 * Decides whether a request may proceed, from its Host, Origin, query, Authorization and Cookie,
 * in that order. A token or handoff code in the query leads to a redirect that sets the cookie,
 * and the cookie then lets later requests in. A wrong credential in the query or in Authorization
 * refuses the request without trying the next one. Waiting handoff codes have their own lock, so
 * they may be issued and redeemed on different threads.
 */
#include "host/http/auth.hpp"

#include <openssl/crypto.h>

#include <vector>

#include "core/random.hpp"
#include "core/text.hpp"

namespace tavik::host::http {

namespace {

std::string_view trimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Keeps empty items: "a&&b" gives three and an empty string gives one, so callers must skip what
// they cannot use.
std::vector<std::string_view> splitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::string cookieValue(std::string_view header, std::string_view name) {
  for (auto part : splitOn(header, ';')) {
    part = trimSpaces(part);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (trimSpaces(part.substr(0, eq)) == name) return std::string(trimSpaces(part.substr(eq + 1)));
  }
  return {};
}

}  // namespace

Result<std::string> newToken() { return random::hex(32); }

bool hostAllowed(std::string_view host, int port) {
  std::string h = text::toLowerASCII(host);
  std::string p = ":" + std::to_string(port);
  return h == "127.0.0.1" + p || h == "localhost" + p;
}

bool originAllowed(std::string_view origin, int port) {
  if (origin.empty()) return true;
  std::string o = text::toLowerASCII(origin);
  std::string p = ":" + std::to_string(port);
  return o == "http://127.0.0.1" + p || o == "http://localhost" + p;
}

std::string cookieName(int port) { return "tavik_token_" + std::to_string(port); }

bool tokenEquals(std::string_view a, std::string_view b) {
  // Empty strings never match, so a missing cookie, read as "", cannot pass even against an empty
  // token.
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

namespace {

bool plainAddressChars(std::string_view s) {
  for (char c : s) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool handoffPathAllowed(std::string_view path) {
  if (path.size() > 512) return false;
  auto hash = path.find('#');
  // Taken before the path is cut at the '#'. A second '#' stays in the fragment and fails the
  // character check.
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : path.substr(hash + 1);
  path = path.substr(0, hash);
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  // A '?' is refused too, which leaves the caller free to append its own query.
  return plainAddressChars(path) && plainAddressChars(fragment);
}

Result<std::string> HandoffCodes::issue(Clock::time_point now) {
  TRY_ASSIGN(std::string code, random::hex(32));
  std::lock_guard lock(mu_);
  // Codes stand in order of issue, so the front is the oldest: a ninth code pushes out the first,
  // even if that one is still fresh.
  if (codes_.size() >= MaxWaiting) codes_.pop_front();
  codes_.push_back({code, now});
  return code;
}

bool HandoffCodes::redeem(std::string_view code, Clock::time_point now) {
  std::lock_guard lock(mu_);
  for (auto it = codes_.begin(); it != codes_.end(); ++it) {
    if (!tokenEquals(it->value, code)) continue;
    // A code exactly 60 seconds old has expired. It is erased either way, so a second try finds
    // nothing.
    bool fresh = now >= it->issued && now - it->issued < Lifetime;
    codes_.erase(it);
    return fresh;
  }
  return false;
}

AuthDecision authenticate(std::string_view token, int port, const AuthRequest& req, HandoffCodes* handoffs) {
  AuthDecision no;
  if (!hostAllowed(req.host, port) || !originAllowed(req.origin, port)) return no;

  // The first navigation: ?token=... becomes a cookie and the address loses the token,
  // so it stays out of the history, bookmarks and Referer headers.
  std::string_view target = req.target;
  auto q = target.find('?');
  // For other methods a token in the query is ignored and the headers below decide.
  if (q != std::string_view::npos && (req.method == "GET" || req.method == "HEAD")) {
    std::string_view path = target.substr(0, q);
    std::string kept;
    bool sawToken = false;
    for (auto part : splitOn(target.substr(q + 1), '&')) {
      if (part.starts_with("token=")) {
        // Only one token, and only the right one.
        if (sawToken || !tokenEquals(part.substr(6), token)) return no;
        sawToken = true;
        continue;
      }
      if (part.starts_with("handoff=")) {
        if (sawToken || !handoffs || !handoffs->redeem(part.substr(8))) return no;
        sawToken = true;
        continue;
      }
      // The other parameters keep their order: "/a?x=1&token=T&&y=2" redirects to "/a?x=1&y=2".
      if (part.empty()) continue;
      if (!kept.empty()) kept += '&';
      kept.append(part);
    }
    if (sawToken) {
      AuthDecision d;
      d.kind = AuthDecision::Kind::Redirect;
      d.location = std::string(path.empty() ? std::string_view("/") : path);
      if (!kept.empty()) d.location += "?" + kept;
      // A handoff code ends here too: the browser gets the process token, but only in the cookie.
      d.setCookie = cookieName(port) + "=" + std::string(token) + "; Path=/; HttpOnly; SameSite=Strict";
      return d;
    }
  }

  std::string_view auth = trimSpaces(req.authorization);
  if (!auth.empty()) {
    // A request that names a credential must name the right one.
    if (text::toLowerASCII(auth.substr(0, 7)) != "bearer ") return no;
    if (!tokenEquals(trimSpaces(auth.substr(7)), token)) return no;
    AuthDecision ok;
    ok.kind = AuthDecision::Kind::Allow;
    return ok;
  }
  if (tokenEquals(cookieValue(req.cookie, cookieName(port)), token)) {
    AuthDecision ok;
    ok.kind = AuthDecision::Kind::Allow;
    return ok;
  }
  return no;
}

}  // namespace tavik::host::http
