#pragma once
// The HTTP client of the model services (libcurl): proxy from the environment (both
// letter cases, NO_PROXY, never for the local machine), no redirects, no
// "Expect: 100-continue", no overall time limit (streams may run long), and
// cancellation through the context at once.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace tavik::ai {

// The time limits of the package. Tests shorten them; the program never changes them.
struct Timeouts {
  std::chrono::milliseconds completeTimeout{120'000};   // one Complete
  std::chrono::milliseconds streamIdleTimeout{120'000}; // longest silence in a stream
  std::chrono::milliseconds connectTimeout{15'000};     // TCP connect and TLS handshake
  std::chrono::milliseconds responseHeaderTimeout{60'000};
  std::chrono::milliseconds testConnectionTimeout{30'000};
  std::chrono::milliseconds fetchModelsTimeout{20'000};
  std::chrono::milliseconds webSearchTimeout{100'000};  // one cloud web search
};
Timeouts timeouts();
void setTimeoutsForTesting(const Timeouts& t);

struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
};

// Called with the final status and each piece of the body as it arrives; false stops
// the transfer (not an error).
using BodySink = std::function<bool(int status, std::string_view chunk)>;

// The proxy a request to `url` goes through ("" for none): HTTPS_PROXY / https_proxy for
// https, HTTP_PROXY / http_proxy for http, unless NO_PROXY / no_proxy names the host or
// the host is the local machine.
std::string proxyFor(std::string_view url);
// NO_PROXY matching: "*", host names (a leading "." optional, sub-domains match), IP
// addresses and CIDR ranges, each with an optional ":port".
bool noProxyMatches(std::string_view noProxy, std::string_view host, int port);

class HttpClient {
 public:
  // Sends the request and streams the reply into `sink`. Returns the status; a
  // transport failure is a TransportError, a cancelled context its own error.
  Result<int> send(const Context& ctx, const HttpRequest& req, const BodySink& sink) const;
};

// The client every model-service call uses.
HttpClient NewStreamHTTPClient();

// Runs curl_global_init once; call before threads start (main does).
void initHTTP();

}  // namespace tavik::ai
