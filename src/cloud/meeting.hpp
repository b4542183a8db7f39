#pragma once
// The meeting side of the cloud client: room records, the signalling URL and the
// WebSocket connection the relay reads from and writes to. The connection is opaque
// here so that no WebSocket library leaks into the headers.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/error.hpp"

namespace tavik::cloud {

struct MeetingRoom {
  std::string ID;
};

struct MeetingRoomInfo {
  std::string ID;
  int64_t Peers = 0;
};

// The ICE configuration is returned as the service wrote it, up to this many bytes.
inline constexpr size_t kMeetingICELimit = 65536;
// One signalling message may be this large; a larger one ends the connection.
inline constexpr size_t kMeetingReadLimit = 16u << 20;
inline constexpr auto kMeetingHandshakeLimit = std::chrono::seconds(45);
inline constexpr auto kMeetingWriteLimit = std::chrono::seconds(10);

// "/meet/rooms/<id>" with the id escaped as one path segment. "", "." and ".." are
// refused: an HTTP library would fold them into the path and reach another endpoint.
Result<std::string> meetingRoomPath(std::string_view roomID);

// ws:// or wss:// + the base path + "/meet/rooms/<id>/ws". A scheme other than http or
// https gives an APIError with code "BAD_SERVER_URL" (status 0).
Result<std::string> meetingSignalURL(std::string_view base, std::string_view roomID);

// One open signalling WebSocket. read and write may run at the same time on two
// threads (one reader, one writer); close may be called from any thread, at any time,
// and makes a pending read or write fail at once.
class MeetingConn {
 public:
  virtual ~MeetingConn() = default;
  // The next message, text or binary, as bytes.
  virtual Result<std::string> read() = 0;
  // Writes one text message; not done within `limit`, the connection is closed.
  virtual Status write(std::string_view text, std::chrono::steady_clock::duration limit) = 0;
  virtual void close() = 0;
};

}  // namespace tavik::cloud
