/*
 * Parses model service URLs with libcurl and rebuilds them from their parts, so that an upper-case
 * host, a ":443" on HTTPS or a trailing slash makes no difference to the result. NormalizeBaseURL
 * does the checking and reports errors; urlHost and isLoopbackURL parse their argument anew and
 * answer "" or false on failure. chatURL and modelsURL only join text and check nothing, so they
 * expect a base that has passed NormalizeBaseURL.
 */
#include "ai/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"

namespace tavik::ai {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// One part of a parsed URL, "" when absent.
std::string part(CURLU* u, CURLUPart what) {
  char* out = nullptr;
  if (curl_url_get(u, what, &out, 0) != CURLUE_OK || !out) return {};
  std::string s(out);
  // libcurl allocated the text, so it must go back through curl_free, and only after the copy into
  // s.
  curl_free(out);
  return s;
}

bool hasPart(CURLU* u, CURLUPart what) {
  char* out = nullptr;
  CURLUcode rc = curl_url_get(u, what, &out, 0);
  if (out) curl_free(out);
  return rc == CURLUE_OK;
}

// An IPv6 host comes out of the parser as "[::1]", but inet_pton accepts only "::1". The size
// check also keeps front() and back() off an empty string.
std::string stripBrackets(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

bool isLoopbackHost(std::string_view hostIn) {
  std::string host = text::toLowerASCII(hostIn);
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string urlHost(std::string_view url) {
  UrlPtr u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  return text::toLowerASCII(stripBrackets(part(u.get(), CURLUPART_HOST)));
}

bool isLoopbackURL(std::string_view url) {
  std::string host = urlHost(url);
  return !host.empty() && isLoopbackHost(host);
}

Result<std::string> NormalizeBaseURL(std::string_view raw) {
  const std::string invalid = "invalid model service URL";
  UrlPtr u(curl_url());
  if (!u) return fail(invalid);
  std::string input(raw);
  // c_str() would end at an embedded NUL, and the parser would then check only the text before it.
  if (input.find('\0') != std::string::npos) return fail(invalid);
  // The flag lets unknown schemes parse, so they reach the clearer HTTP or HTTPS message below.
  // Text without a scheme fails here.
  if (curl_url_set(u.get(), CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return fail(invalid);
  }
  std::string scheme = text::toLowerASCII(part(u.get(), CURLUPART_SCHEME));
  std::string host = part(u.get(), CURLUPART_HOST);
  if (scheme.empty() || host.empty()) return fail(invalid);
  if (scheme != "https" && scheme != "http") return fail("model service URL must use HTTP or HTTPS");
  // A bare "?" or "#" counts too: the parser drops empty parts, so look at the text.
  if (hasPart(u.get(), CURLUPART_USER) || hasPart(u.get(), CURLUPART_PASSWORD) ||
      hasPart(u.get(), CURLUPART_QUERY) || hasPart(u.get(), CURLUPART_FRAGMENT) ||
      input.find_first_of("?#") != std::string::npos) {
    return fail("model service URL cannot contain user info, query parameters, or fragments");
  }
  std::string name = text::toLowerASCII(stripBrackets(host));
  if (name.empty()) return fail(invalid);
  if (scheme != "https" && !isLoopbackHost(name)) return fail("remote model service must use HTTPS");
  std::string port = part(u.get(), CURLUPART_PORT);
  if ((scheme == "https" && port == "443") || (scheme == "http" && port == "80")) port.clear();
  // A colon in the name means IPv6, which needs its brackets back before a port is added: "::1"
  // and 8080 give "[::1]:8080".
  std::string rebuilt = name.find(':') != std::string::npos ? "[" + name + "]" : name;
  if (!port.empty()) rebuilt += ":" + port;
  std::string path = trimTrailingSlashes(part(u.get(), CURLUPART_PATH));
  return trimTrailingSlashes(scheme + "://" + rebuilt + path);
}

namespace {
// A base ending in "/v1" gets the suffix directly; to another base "/v1" is added first, so both
// "host" and "host/v1" lead to "host/v1/models".
std::string withSuffix(std::string_view base, std::string_view suffix) {
  std::string b = trimTrailingSlashes(std::string(base));
  if (b.size() > 2 && b.ends_with("/v1")) return b + "/" + std::string(suffix);
  return b + "/v1/" + std::string(suffix);
}
}  // namespace

std::string chatURL(std::string_view base) { return withSuffix(base, "chat/completions"); }
std::string modelsURL(std::string_view base) { return withSuffix(base, "models"); }

}  // namespace tavik::ai
