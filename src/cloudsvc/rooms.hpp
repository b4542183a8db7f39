#pragma once
// Live meeting rooms: who is in each room, the whiteboard operations kept for
// latecomers, and the forwarding of signalling messages. Transport-free: a member is
// anything that can take a text message.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudsvc/service.hpp"

namespace tavik::cloudsvc {

class Member {
 public:
  virtual ~Member() = default;
  // Queues one text message; must not block.
  virtual void send(std::shared_ptr<const std::string> text) = 0;
  virtual void close() = 0;
};

class Rooms {
 public:
  explicit Rooms(Service& service) : service_(service) {}

  // Holds a place in the room before the WebSocket handshake is answered, so that the
  // ninth member is refused with an HTTP status rather than after the upgrade.
  Api<void> reserve(const std::string& roomId);
  void release(const std::string& roomId);
  // Takes the reserved place: the new member gets "welcome", the others "peer-joined".
  // Returns the member's peer id.
  int enter(const std::string& roomId, std::string name, std::shared_ptr<Member> m);
  void leave(const std::string& roomId, int peerId);
  // Forwards one message from `peerId`: `from` set, `to` honoured, "board" kept.
  void relay(const std::string& roomId, int peerId, const std::string& text);
  int members(const std::string& roomId);
  // Closes every member (shutdown).
  void closeAll();
  // Forgets every member (after closeAll, at shutdown).
  void clear();
  // Removes rooms that stayed empty too long.
  void expire();

 private:
  struct Peer {
    std::string name;
    std::shared_ptr<Member> member;
  };
  struct Room {
    std::map<int, Peer> peers;
    int reserved = 0;
    int nextId = 1;
    std::vector<std::string> board;  // JSON texts of the operations since the last "clear"
  };
  void markEmpty(const std::string& roomId, Room& r);

  Service& service_;
  std::mutex mu_;
  std::map<std::string, Room> rooms_;
};

}  // namespace tavik::cloudsvc
