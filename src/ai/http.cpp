/*
 * Performs one HTTP request at a time on the calling thread and passes the reply to a sink as it
 * arrives. The proxy is chosen here from the environment, and curl's own choice is turned off.
 * send drives a curl multi handle in a loop, so that a cancelled context can wake it and the wait
 * for response headers can have its own limit. The curl callbacks record the status and a stop by
 * the sink in a Transfer, from which send then works out the result.
 */
#include "ai/http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "ai/errors.hpp"
#include "ai/url.hpp"
#include "core/text.hpp"

namespace tavik::ai {

namespace {

std::mutex& timeoutsMu() {
  static std::mutex mu;
  return mu;
}
// Callers hold timeoutsMu() while they use the reference.
Timeouts& currentTimeouts() {
  static Timeouts t;
  return t;
}

// The upper-case name wins. A variable set to an empty value counts as unset, so the lower-case
// one is tried next.
std::string envAny(const char* upper, const char* lower) {
  const char* v = std::getenv(upper);
  if (v && *v) return v;
  v = std::getenv(lower);
  return v && *v ? v : "";
}

// Parses "a.b.c.d/n" or "x::y/n" and tests `host` against it.
bool cidrContains(std::string_view cidr, std::string_view host) {
  size_t slash = cidr.find('/');
  std::string net(cidr.substr(0, slash));
  // Stays -1 when no "/n" is given; the whole address, 32 or 128 bits, must then match.
  int bits = -1;
  if (slash != std::string_view::npos) bits = std::atoi(std::string(cidr.substr(slash + 1)).c_str());
  unsigned char a[16]{}, b[16]{};
  int family = AF_INET;
  size_t len = 4;
  if (inet_pton(AF_INET, net.c_str(), a) != 1) {
    if (inet_pton(AF_INET6, net.c_str(), a) != 1) return false;
    family = AF_INET6;
    len = 16;
  }
  // The host must be an address of the same family, so a host name or an IPv6 address does not
  // match an IPv4 range.
  if (inet_pton(family, std::string(host).c_str(), b) != 1) return false;
  if (bits < 0) bits = static_cast<int>(len * 8);
  for (size_t i = 0; i < len && bits > 0; ++i, bits -= 8) {
    unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

int defaultPort(std::string_view url) { return url.starts_with("https:") ? 443 : 80; }

// Gives the port written in the URL, else the scheme's default. If curl cannot parse the URL, the
// default stands.
int urlPort(std::string_view url) {
  CURLU* u = curl_url();
  int port = defaultPort(url);
  if (u && curl_url_set(u, CURLUPART_URL, std::string(url).c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* p = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &p, CURLU_DEFAULT_PORT) == CURLUE_OK && p) port = std::atoi(p);
    if (p) curl_free(p);
  }
  if (u) curl_url_cleanup(u);
  return port;
}

// Wakes the transfer loop when the context is cancelled; the loop clears `multi` before
// it cleans the handle up, so a late cancellation touches nothing.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;
};

// What one transfer shares with its curl callbacks. They run on the thread that is inside send, so
// no lock is needed, and the sink is borrowed from the caller for that time.
struct Transfer {
  const BodySink* sink = nullptr;
  int status = 0;
  bool headersDone = false;
  bool stoppedBySink = false;
};

size_t onHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // From "HTTP/1.1 200 OK" the three characters after the first space give 200. A new status line
  // resets the state, because an interim 1xx reply comes with its own header block before the
  // final one.
  if (line.starts_with("HTTP/")) {
    size_t sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    t->headersDone = false;
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->headersDone = true;
    // The empty piece tells the sink the status before any body bytes, and also when the body is
    // empty. headersDone ends the header time limit in send.
    if (!(*t->sink)(t->status, {})) {
      t->stoppedBySink = true;
      // Taking fewer bytes than offered makes curl fail the transfer; the flag lets send report
      // this as a wanted stop.
      return 0;
    }
  }
  return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!(*t->sink)(t->status, std::string_view(data, size * n))) {
    t->stoppedBySink = true;
    return 0;  // ends the transfer; the caller asked for it
  }
  return size * n;
}

bool isTimeoutCode(CURLcode rc) { return rc == CURLE_OPERATION_TIMEDOUT; }

}  // namespace

// Returns a copy, so a request under way keeps the limits it started with.
Timeouts timeouts() {
  std::lock_guard lock(timeoutsMu());
  return currentTimeouts();
}

void setTimeoutsForTesting(const Timeouts& t) {
  std::lock_guard lock(timeoutsMu());
  currentTimeouts() = t;
}

void initHTTP() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool noProxyMatches(std::string_view noProxy, std::string_view hostIn, int port) {
  std::string host = text::toLowerASCII(hostIn);
  size_t start = 0;
  while (start <= noProxy.size()) {
    size_t comma = noProxy.find(',', start);
    std::string_view item =
        text::trimSpace(noProxy.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    // Past the last item, start becomes size + 1 and ends the loop. A trailing comma gives one
    // more, empty item, which is skipped.
    start = comma == std::string_view::npos ? noProxy.size() + 1 : comma + 1;
    if (item.empty()) continue;
    if (item == "*") return true;
    std::string entry = text::toLowerASCII(item);
    // An optional port: "host:8080", "[::1]:8080"; a bare IPv6 address has colons too.
    int entryPort = 0;
    if (entry.front() == '[') {
      size_t close = entry.find(']');
      if (close == std::string::npos) continue;
      // For "[::1]:8080" the bracket closes at index 4, so the port is read from index 6 and the
      // entry becomes "::1".
      if (close + 1 < entry.size() && entry[close + 1] == ':') entryPort = std::atoi(entry.c_str() + close + 2);
      entry = entry.substr(1, close - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      size_t colon = entry.find(':');
      entryPort = std::atoi(entry.c_str() + colon + 1);
      entry = entry.substr(0, colon);
    }
    // Zero means that the entry names no port and applies to every port.
    if (entryPort != 0 && entryPort != port) continue;
    if (entry.find('/') != std::string::npos) {
      if (cidrContains(entry, host)) return true;
      continue;
    }
    // ".example.com" and "example.com" mean the same: the host itself and its subdomains. The dot
    // added in the test below lets "api.example.com" match but not "badexample.com".
    if (entry.front() == '.') entry.erase(0, 1);
    if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
  }
  return false;
}

// An empty result means a direct connection.
std::string proxyFor(std::string_view url) {
  std::string host = urlHost(url);
  // The local machine is never reached through a proxy, whatever the environment says.
  if (host.empty() || isLoopbackHost(host)) return {};
  std::string proxy = url.starts_with("https:") ? envAny("HTTPS_PROXY", "https_proxy") : envAny("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return {};
  std::string noProxy = envAny("NO_PROXY", "no_proxy");
  if (!noProxy.empty() && noProxyMatches(noProxy, host, urlPort(url))) return {};
  return proxy;
}

// Blocks until the transfer ends. Any HTTP status, 4xx and 5xx included, is a successful result
// here; errors are kept for the context, the transport and a failed start.
Result<int> HttpClient::send(const Context& ctx, const HttpRequest& req, const BodySink& sink) const {
  initHTTP();
  if (auto err = ctx.err()) return fail(*err);
  const Timeouts limits = timeouts();
  // The handles are made for this call and freed below, so no connection is reused between
  // requests.
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  if (!easy || !multi) {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    return fail("cannot start an HTTP request");
  }
  Transfer t;
  t.sink = &sink;
  curl_slist* headers = nullptr;
  for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  // curl adds "Expect: 100-continue" to larger bodies; services answer it badly.
  headers = curl_slist_append(headers, "Expect:");
  std::string proxy = proxyFor(req.url);
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (req.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl keeps only the pointer, so the body must outlive the transfer; it does, as send blocks.
    // The explicit size lets the body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // An empty string turns curl's own environment reading off: the choice is made above.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
  // A 3xx status goes back to the caller, and the headers, which may hold a key, are not sent on
  // to another address.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The empty string offers every encoding this curl supports; onBody then gets decoded bytes.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  // Only connecting and waiting for headers are limited here. Once the headers are in, the context
  // alone bounds how long a stream may run.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectTimeout.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_multi_add_handle(multi, easy);

  // Shared with the callback, which may still hold it after send has returned.
  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  uint64_t cancelId = ctx.onCancel([waker] {
    std::lock_guard lock(waker->mu);
    if (waker->multi) curl_multi_wakeup(waker->multi);
  });

  const auto start = std::chrono::steady_clock::now();
  bool headerTimedOut = false;
  for (;;) {
    int running = 0;
    curl_multi_perform(multi, &running);
    if (!running || ctx.done()) break;
    int waitMs = 1000;
    if (!t.headersDone) {
      auto left = limits.responseHeaderTimeout -
                  std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (left.count() <= 0) {
        headerTimedOut = true;
        break;
      }
      // With 250 ms left the wait is 250 ms instead of 1000. Socket activity or a wake-up ends it
      // sooner.
      waitMs = static_cast<int>(std::min<int64_t>(waitMs, left.count()));
    }
    curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
  }
  CURLcode rc = CURLE_OK;
  bool finished = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg == CURLMSG_DONE) {
      // Read before the handles are cleaned up, since curl's message does not outlive them.
      rc = msg->data.result;
      finished = true;
    }
  }
  {
    std::lock_guard lock(waker->mu);
    waker->multi = nullptr;
  }
  ctx.removeOnCancel(cancelId);
  // curl wants the easy handle out of the multi handle before either is cleaned up, and the header
  // list must last until the easy handle is gone.
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(headers);

  const std::string what = req.method + " " + text::quote(req.url);
  // The order of these tests decides the result. A stop by the sink leaves a write error in rc but
  // is a success, and a transfer that completed counts even if the context was cancelled just
  // then.
  if (t.stoppedBySink) return t.status;
  if (finished && rc == CURLE_OK) return t.status;
  if (auto err = ctx.err(); err && !finished) return fail(*err);
  if (headerTimedOut) {
    return fail(transportError(what + ": timeout awaiting response headers", CURLE_OPERATION_TIMEDOUT, true));
  }
  // The transfer failed by itself while the context was also done; the context's error is
  // preferred to the transport's.
  if (auto err = ctx.err()) return fail(*err);
  std::string reason = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return fail(transportError(what + ": " + reason, rc, isTimeoutCode(rc)));
}

HttpClient NewStreamHTTPClient() { return HttpClient{}; }

}  // namespace tavik::ai
