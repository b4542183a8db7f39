#include "cloud/meeting.hpp"

#include "cloud/client.hpp"
#include "cloud/server_url.hpp"
#include "core/text.hpp"

namespace tavik::cloud {

Result<std::string> meetingRoomPath(std::string_view roomID) {
  if (roomID.empty()) return fail("room id is empty");
  if (roomID == "." || roomID == "..") return fail("invalid room id " + text::quote(roomID));
  if (roomID.find('\0') != std::string_view::npos) return fail("room id contains a NUL byte");
  return "/meet/rooms/" + escapePathSegment(roomID);
}

Result<std::string> meetingSignalURL(std::string_view base, std::string_view roomID) {
  std::string norm = NormalizeServerURL(base);
  const auto sep = norm.find("://");
  const std::string scheme = sep == std::string::npos ? "" : text::toLowerASCII(norm.substr(0, sep));
  if (scheme != "http" && scheme != "https") {
    return fail(makeAPIError(0, "BAD_SERVER_URL", "meeting requires an http or https server URL"));
  }
  // The same rules as every other request: a valid address, and no plain http to
  // another computer (the token travels in the handshake).
  TRY_ASSIGN(ServerURL server, parseServerURL(norm));
  TRY_ASSIGN(std::string path, meetingRoomPath(roomID));
  const std::string wsScheme = scheme == "https" ? "wss" : "ws";
  return wsScheme + server.base.substr(scheme.size()) + path + "/ws";
}

}  // namespace tavik::cloud
