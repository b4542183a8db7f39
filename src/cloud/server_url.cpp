/*
 * Puts server addresses into one normal form, decides which of them may be used, and escapes names
 * for request paths. One split into scheme, user info, host with port and the rest serves
 * normalising, the default-server check and parsing, so all three agree on where the host ends.
 * Normalising reports no errors; parseServerURL normalises first, then applies its refusals to the
 * result. Nothing is shared between calls, so their order is free.
 */
#include "cloud/server_url.hpp"

#include <arpa/inet.h>

#include "core/text.hpp"

#ifndef TAVIK_CLOUD_URL
#define TAVIK_CLOUD_URL ""
#endif

namespace tavik::cloud {

namespace {

std::string_view trimSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

// Digits, "+", "-" and "." count only after the first character, so "h2" passes as a scheme and
// "2h" does not.
bool schemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

struct Split {
  std::string scheme, userinfo, hostport, rest;  // rest: path, query, fragment
  // Stays false on the early returns, and also when nothing follows the user info; the other
  // fields may then be partly filled.
  bool ok = false;
};

// scheme "://" [userinfo "@"] host[:port] rest
Split splitURL(std::string_view s) {
  Split out;
  auto colon = s.find("://");
  if (colon == std::string_view::npos || colon == 0) return out;
  for (size_t i = 0; i < colon; ++i) {
    if (!schemeChar(s[i], i == 0)) return out;
  }
  out.scheme = std::string(s.substr(0, colon));
  std::string_view tail = s.substr(colon + 3);
  size_t end = tail.find_first_of("/?#");
  std::string_view authority = tail.substr(0, end);
  out.rest = end == std::string_view::npos ? "" : std::string(tail.substr(end));
  // The last "@" ends the user info, so "a@b@host" gives user info "a@b" and host "host".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    out.userinfo = std::string(authority.substr(0, at));
    authority = authority.substr(at + 1);
  }
  out.hostport = std::string(authority);
  out.ok = !authority.empty();
  return out;
}

// Host without port and brackets.
std::string hostOnly(std::string_view hostport) {
  // Colons inside brackets belong to the address: "[::1]:8443" gives "::1". A missing "]" gives an
  // empty host, which NormalizeServerURL and parseServerURL take as no host.
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return "";
    return std::string(hostport.substr(1, close - 1));
  }
  auto c = hostport.rfind(':');
  if (c != std::string_view::npos) hostport = hostport.substr(0, c);
  return std::string(hostport);
}

bool validPort(std::string_view hostport) {
  std::string_view port;
  if (!hostport.empty() && hostport.front() == '[') {
    auto close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view after = hostport.substr(close + 1);
    if (after.empty()) return true;
    if (after.front() != ':') return false;
    port = after.substr(1);
  } else {
    auto c = hostport.rfind(':');
    if (c == std::string_view::npos) return true;
    port = hostport.substr(c + 1);
  }
  // A bare trailing colon is accepted. At most five digits get as far as stoi, so it sees 99999 at
  // the largest and cannot overflow.
  if (port.empty() || port.size() > 5) return port.empty();
  for (char ch : port) {
    if (ch < '0' || ch > '9') return false;
  }
  return std::stoi(std::string(port)) <= 65535;
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Capitals are missing because the host arrives lower-cased; ":" is there for IPv6 addresses,
// whose brackets hostOnly has removed.
bool hostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == ':';
}

}  // namespace

std::string NormalizeServerURL(std::string_view s) {
  std::string_view t = trimSlashes(text::trimSpace(s));
  Split u = splitURL(t);
  if (!u.ok || hostOnly(u.hostport).empty()) return std::string(t);
  std::string out = text::toLowerASCII(u.scheme) + "://";
  if (!u.userinfo.empty()) out += u.userinfo + "@";
  // User info and path keep their case, as both may be case-sensitive.
  out += text::toLower(u.hostport);
  out += u.rest;
  return std::string(trimSlashes(out));
}

std::string_view defaultServerURL() { return TAVIK_CLOUD_URL; }

bool directServer(std::string_view base) {
  std::string_view def = defaultServerURL();
  if (def.empty()) return false;
  Split a = splitURL(NormalizeServerURL(base));
  Split b = splitURL(NormalizeServerURL(def));
  return a.ok && b.ok && hostOnly(a.hostport) == hostOnly(b.hostport);
}

Result<ServerURL> parseServerURL(std::string_view s) {
  std::string norm = NormalizeServerURL(s);
  Split u = splitURL(norm);
  const std::string shown = text::quote(text::trimSpace(s));
  if (norm.empty()) return fail("server URL is empty");
  if (!u.ok) return fail("invalid server URL " + shown);
  if (u.scheme != "http" && u.scheme != "https") return fail("invalid server URL " + shown + ": use https");
  if (!u.userinfo.empty()) return fail("invalid server URL " + shown + ": user names are not allowed in it");
  // Text added to the base after a "?" or "#" would no longer be part of the path.
  if (u.rest.find_first_of("?#") != std::string::npos) {
    return fail("invalid server URL " + shown + ": it cannot carry a query or fragment");
  }
  for (char c : u.rest) {
    // Without the cast, bytes above 0x7f would be negative where char is signed and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return fail("invalid server URL " + shown);
  }
  ServerURL out;
  out.host = hostOnly(u.hostport);
  if (out.host.empty() || !validPort(u.hostport)) return fail("invalid server URL " + shown);
  for (char c : out.host) {
    if (!hostChar(c)) return fail("invalid server URL " + shown);
  }
  out.loopback = isLoopbackHost(out.host);
  if (u.scheme == "http" && !out.loopback) {
    return fail("server URL " + shown + " must use https: passwords and tokens are never sent unencrypted");
  }
  out.base = norm;
  return out;
}

std::string escapePathSegment(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  // "." and ".." would be read as path steps by the URL rules, so their dots are escaped.
  const bool dotsOnly = name.find_first_not_of('.') == std::string_view::npos;
  std::string out;
  // An unsigned c keeps c >> 4 within 0 to 15, so it can index hex. The name "a b/c" becomes
  // "a%20b%2Fc", ".." becomes "%2E%2E", and "a.b" stays as it is.
  for (unsigned char c : name) {
    bool plain = !(dotsOnly && c == '.') && ( (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_' || c == '~');
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace tavik::cloud
