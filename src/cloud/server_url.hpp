#pragma once
// Server addresses of the cloud service: the normal form stored in state files, the
// rule for which addresses may carry passwords and tokens, and request URLs.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavik::cloud {

// Trims white space and trailing "/"; when the text is a URL with a host, lower-cases
// its scheme and host. Anything else comes back trimmed.
std::string NormalizeServerURL(std::string_view s);

// The default service address, a build setting (empty when this build has none).
std::string_view defaultServerURL();

// True when the host (without port) of `base` is the default service's host; such a
// server is reached without the environment's proxy.
bool directServer(std::string_view base);

// The parts of a server URL this client can talk to.
struct ServerURL {
  std::string base;  // scheme://authority[/path], no trailing "/"
  std::string host;  // lower case, without brackets or port
  bool loopback = false;
};

// Refuses addresses from which no request URL can be built, and plain http to any
// host but this computer (127.0.0.0/8, ::1, localhost): passwords and tokens never
// travel unencrypted over a network.
Result<ServerURL> parseServerURL(std::string_view s);

// A vault name as one percent-encoded path segment.
std::string escapePathSegment(std::string_view name);

}  // namespace tavik::cloud
