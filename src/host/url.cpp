#include "host/url.hpp"

#include "core/text.hpp"

namespace tavik::host {

namespace {

// The scheme in lower case, "" when `url` does not start with a valid one.
std::string schemeOf(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string_view s = url.substr(0, colon);
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(s[0])) return {};
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return text::toLowerASCII(s);
}

}  // namespace

bool isOpenableURL(std::string_view url) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::string scheme = schemeOf(url);
  std::string_view rest = url.substr(scheme.size() + (scheme.empty() ? 0 : 1));
  if (scheme == "http" || scheme == "https") {
    // A host is required: "http:foo" or "https:///x" lead nowhere sensible.
    return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/';
  }
  if (scheme == "mailto") return !rest.empty();
  return false;
}

bool sameOrigin(std::string_view url, std::string_view origin) {
  if (url.size() < origin.size()) return false;
  if (text::toLowerASCII(url.substr(0, origin.size())) != text::toLowerASCII(origin)) return false;
  if (url.size() == origin.size()) return true;
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace tavik::host
