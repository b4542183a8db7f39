/*
 * Keeps the members and whiteboard of the meeting rooms in memory and passes JSON messages between
 * members. reserve() counts a place, which enter() turns into a peer or release() gives back;
 * relay() then forwards a peer's texts until leave() removes it. mu_ guards rooms_ and stays held
 * while messages are handed to the members, so joins, departures and relayed texts reach their
 * queues in one order. Whether a room exists, and since when it is empty, lives in the service's
 * records; expire() drops the memory of rooms that the records have given up.
 */
#include "cloudsvc/rooms.hpp"

#include "core/json.hpp"
#include "core/log.hpp"

namespace tavik::cloudsvc {

namespace {
std::shared_ptr<const std::string> message(const char* type, json::Ordered payload) {
  json::Ordered m;
  m["type"] = type;
  m["payload"] = std::move(payload);
  m["at"] = unixMillis();
  return std::make_shared<const std::string>(m.dump());
}
}  // namespace

Api<void> Rooms::reserve(const std::string& roomId) {
  // This must run before mu_ is taken, because expire() locks the same non-recursive mutex.
  expire();  // a room past its time is gone, even before the periodic sweep
  if (auto ok = service_.roomMustExist(roomId); !ok) return ok;
  std::lock_guard lock(mu_);
  auto& r = rooms_[roomId];
  // Handshakes under way count as members: with a limit of 8, six peers and two reservations
  // refuse the next caller.
  if (static_cast<int>(r.peers.size()) + r.reserved >= service_.config().roomMembers) {
    return std::unexpected(ApiError{409, "ROOM_FULL", "the room is full"});
  }
  r.reserved++;
  // The first reservation in an empty room overwrites the time markEmpty() stored, so the room
  // does not age during the handshake.
  if (r.peers.empty() && r.reserved == 1) service_.records().setRoomEmptySince(roomId, 0);
  return {};
}

void Rooms::release(const std::string& roomId) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomId);
  if (it == rooms_.end()) return;
  it->second.reserved--;
  markEmpty(roomId, it->second);
}

int Rooms::enter(const std::string& roomId, std::string name, std::shared_ptr<Member> m) {
  std::lock_guard lock(mu_);
  auto& r = rooms_[roomId];
  r.reserved--;
  // Ids start at 1 and are not reused while the room stays in memory; relay() can therefore take 0
  // as "to everyone".
  int id = r.nextId++;
  json::Ordered peers = json::Ordered::array();
  for (auto& [pid, p] : r.peers) peers.push_back(json::Ordered{{"id", pid}, {"name", p.name}});
  json::Ordered board = json::Ordered::array();
  for (auto& op : r.board) {
    auto v = json::Ordered::parse(op, nullptr, false);
    if (!v.is_discarded()) board.push_back(std::move(v));
  }
  // The newcomer is greeted before it joins r.peers, so the peer list leaves it out and "welcome"
  // is the first message it is sent.
  m->send(message("welcome", json::Ordered{{"self", id}, {"peers", std::move(peers)}, {"board", std::move(board)}}));
  auto joined = message("peer-joined", json::Ordered{{"id", id}, {"name", name}});
  for (auto& [pid, p] : r.peers) p.member->send(joined);
  r.peers[id] = Peer{std::move(name), std::move(m)};
  return id;
}

void Rooms::leave(const std::string& roomId, int peerId) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomId);
  // erase() returns 0 for an unknown id, so a repeated leave sends no second "peer-left".
  if (it == rooms_.end() || !it->second.peers.erase(peerId)) return;
  auto left = message("peer-left", json::Ordered{{"id", peerId}});
  for (auto& [pid, p] : it->second.peers) p.member->send(left);
  markEmpty(roomId, it->second);
}

void Rooms::markEmpty(const std::string& roomId, Room& r) {
  // A pending reservation also keeps the room from being marked, since its holder may be about to
  // enter.
  if (!r.peers.empty() || r.reserved > 0) return;
  // The whiteboard outlives a moment without members; the record's expiry ends it.
  service_.records().setRoomEmptySince(roomId, unixSeconds());
}

void Rooms::relay(const std::string& roomId, int peerId, const std::string& text) {
  auto v = json::Ordered::parse(text, nullptr, false);
  if (v.is_discarded() || !v.is_object()) return;  // the members ignore such text too
  auto typeIt = v.find("type");
  if (typeIt == v.end() || !typeIt->is_string()) return;
  // A copy: adding keys below moves the object's members.
  const std::string type = typeIt->get<std::string>();
  // Overwrites whatever "from" the sender wrote, so a member cannot speak under another's id.
  v["from"] = peerId;
  if (!v.contains("at")) v["at"] = unixMillis();
  int to = 0;
  if (auto t = v.find("to"); t != v.end() && !t->is_null()) {
    if (!t->is_number_integer()) return;
    to = t->get<int>();
  }
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomId);
  if (it == rooms_.end()) return;
  auto& r = it->second;
  // A board message addressed to one peer is forwarded but not kept for latecomers.
  if (type == "board" && to == 0) {
    auto& payload = v["payload"];
    if (payload.is_object() && payload.value("op", "") == "clear") {
      r.board.clear();
    } else if (payload.is_object()) {
      r.board.push_back(payload.dump());
      // Beyond the limit the oldest operation is dropped: with a limit of 3, a fourth one pushes
      // out the first.
      if (r.board.size() > service_.config().boardOpsLimit) r.board.erase(r.board.begin());
    }
  }
  auto out = std::make_shared<const std::string>(v.dump());
  if (to != 0) {
    // A message to an absent peer or to the sender itself is dropped without a reply.
    if (auto p = r.peers.find(to); p != r.peers.end() && to != peerId) p->second.member->send(out);
    return;
  }
  for (auto& [pid, p] : r.peers) {
    if (pid != peerId) p.member->send(out);
  }
}

int Rooms::members(const std::string& roomId) {
  std::lock_guard lock(mu_);
  auto it = rooms_.find(roomId);
  return it == rooms_.end() ? 0 : static_cast<int>(it->second.peers.size());
}

void Rooms::closeAll() {
  std::lock_guard lock(mu_);
  for (auto& [id, r] : rooms_) {
    for (auto& [pid, p] : r.peers) p.member->close();
  }
}

void Rooms::clear() {
  // The swap empties rooms_ under the lock, while the members are released after it, so their
  // destructors run without mu_ held.
  std::map<std::string, Room> gone;
  {
    std::lock_guard lock(mu_);
    gone.swap(rooms_);
  }
}

void Rooms::expire() {
  auto gone = service_.records().expireRooms(unixSeconds() - service_.config().roomIdleSeconds);
  if (!gone) {
    logLine("expire rooms: " + gone.error().message());
    return;
  }
  std::lock_guard lock(mu_);
  for (auto& id : *gone) {
    auto it = rooms_.find(id);
    // Someone may have reserved a place since the records were swept; such a room keeps its entry.
    if (it != rooms_.end() && it->second.peers.empty() && it->second.reserved == 0) rooms_.erase(it);
  }
}

}  // namespace tavik::cloudsvc
