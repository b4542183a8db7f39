// Meeting rooms and the signalling relay, with real WebSocket clients.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "cloudsvc/cloud_fixture.hpp"
#include "cloudsvc/credentials.hpp"
#include "core/hash.hpp"

namespace tavik::cloudtest {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// One member's WebSocket, with blocking reads bounded by a time-out.
class Member {
 public:
  // Resolving and connecting throw on failure, but the result of the WebSocket handshake is kept
  // in ec_. A test can therefore expect a refusal and must check error() before it reads or sends.
  Member(const Cloud& cloud, const std::string& room, const std::string& token) : ws_(ioc_) {
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve("127.0.0.1", std::to_string(cloud.port()));
    beast::get_lowest_layer(ws_).connect(*results.begin());
    // The decorator edits the upgrade request, so it has to be set before handshake() sends that
    // request.
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(http::field::authorization, "Bearer " + token); }));
    setTimeout();
    ws_.handshake(res_, "127.0.0.1", "/meet/rooms/" + room + "/ws", ec_);
  }
  const beast::error_code& error() const { return ec_; }

  void send(const json& m) { ws_.write(net::buffer(m.dump())); }
  void sendText(const std::string& t) { ws_.write(net::buffer(t)); }
  // A failed read comes back as an object with a "readError" key, so the caller's comparison fails
  // with a readable value instead of an exception. It takes exactly the next message, whatever its
  // type.
  json next() {
    beast::flat_buffer b;
    beast::error_code ec;
    ws_.read(b, ec);
    if (ec) return json{{"readError", ec.message()}};
    return json::parse(beast::buffers_to_string(b.data()), nullptr, false);
  }
  // The next message of `type`, skipping others (bounded by the read time-out).
  json nextOf(const std::string& type) {
    // Gives up after 50 messages of other types. A read error is returned at once, since further
    // reads on a broken connection would not help.
    for (int i = 0; i < 50; ++i) {
      auto m = next();
      if (m.contains("readError") || m.value("type", "") == type) return m;
    }
    return json{{"readError", "not found"}};
  }
  // Performs the closing handshake, which discards messages not yet read. The error is ignored
  // because the other side may already be gone.
  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  void setTimeout() {
    timeval tv{20, 0};
    auto fd = beast::get_lowest_layer(ws_).native_handle();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  // ws_ is built on this context and must be destroyed before it, so the order of these two fields
  // matters.
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type res_;
  beast::error_code ec_;
};

// A WebSocket opening handshake as plain HTTP, to read a refusal's status and body.
Cloud::Reply handshake(const Cloud& cloud, const std::string& room, const std::string& token) {
  auto c = cloud.client();
  auto h = Cloud::bearer(token);
  h.emplace("Connection", "Upgrade");
  h.emplace("Upgrade", "websocket");
  h.emplace("Sec-WebSocket-Version", "13");
  // The accept value in the answer is not checked here, so a fixed key is enough.
  h.emplace("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
  return Cloud::reply(c.Get("/meet/rooms/" + room + "/ws", h));
}

// Ann and Ben talk first and Cat joins at the end, so her welcome shows what the service
// remembers. Where next() is used, the exact order of messages is part of the test; nextOf() is
// used where other news may come in between.
TEST(CloudMeetingRelay, OfferAnswerIceWithSenderSetAndLatecomerGetsTheBoard) {
  Cloud cloud;
  std::string a = cloud.registerEmail("ann@example.org")["token"];
  std::string b = cloud.registerEmail("ben@example.org")["token"];
  std::string c = cloud.registerEmail("cat@example.org")["token"];
  auto created = cloud.post("/meet/rooms", json::object(), a);
  ASSERT_EQ(created.status, 200) << created.body;
  std::string room = created.parsed()["id"];
  ASSERT_EQ(room.size(), 9u);
  // Creating a room does not join it, so the count is still 0, and an account other than the
  // creator can look it up.
  EXPECT_EQ(cloud.get("/meet/rooms/" + room, b).parsed(), (json{{"id", room}, {"peers", 0}}));

  Member ann(cloud, room, a);
  ASSERT_FALSE(ann.error()) << ann.error().message();
  auto welcomeA = ann.next();
  EXPECT_EQ(welcomeA["type"], "welcome");
  int idA = welcomeA["payload"]["self"];
  EXPECT_EQ(welcomeA["payload"]["peers"], json::array());
  EXPECT_EQ(welcomeA["payload"]["board"], json::array());

  Member ben(cloud, room, b);
  ASSERT_FALSE(ben.error());
  auto welcomeB = ben.next();
  int idB = welcomeB["payload"]["self"];
  EXPECT_NE(idA, idB);
  // The welcome lists only the members who were there before: Ben sees Ann and not himself.
  ASSERT_EQ(welcomeB["payload"]["peers"].size(), 1u);
  EXPECT_EQ(welcomeB["payload"]["peers"][0]["id"], idA);
  // Names are empty without a display name: never the e-mail address.
  EXPECT_EQ(welcomeB["payload"]["peers"][0]["name"], "");
  EXPECT_EQ(welcomeB.dump().find("example.org"), std::string::npos);
  // This also takes the join notice off Ann's queue, so that her following next() is the offer.
  auto joined = ann.next();
  EXPECT_EQ(joined["type"], "peer-joined");
  EXPECT_EQ(joined["payload"]["id"], idB);
  EXPECT_EQ(cloud.get("/meet/rooms/" + room, a).parsed()["peers"], 2);

  // The newcomer offers; the service sets `from` and ignores a forged one.
  ben.send(json{{"type", "offer"}, {"to", idA}, {"from", 999}, {"payload", {{"type", "offer"}, {"sdp", "v=0"}}}});
  auto offer = ann.next();
  EXPECT_EQ(offer["type"], "offer");
  EXPECT_EQ(offer["from"], idB);
  EXPECT_EQ(offer["to"], idA);
  EXPECT_EQ(offer["payload"]["sdp"], "v=0");
  ann.send(json{{"type", "answer"}, {"to", idB}, {"payload", {{"type", "answer"}, {"sdp", "v=0 a"}}}});
  auto answer = ben.next();
  EXPECT_EQ(answer["type"], "answer");
  EXPECT_EQ(answer["from"], idA);
  ann.send(json{{"type", "ice"}, {"to", idB}, {"payload", {{"candidate", "candidate:1"}}}});
  EXPECT_EQ(ben.next()["payload"]["candidate"], "candidate:1");

  // Whiteboard: a stroke, a clear, two more strokes and an erase; garbage is ignored.
  auto stroke = [](const std::string& id) {
    return json{{"type", "board"}, {"payload", {{"op", "stroke"}, {"id", id}, {"points", {{0.1, 0.2}}}}}};
  };
  ann.send(stroke("s1"));
  ann.send(json{{"type", "board"}, {"payload", {{"op", "clear"}}}});
  // Ann's connection has to survive this: she still receives the chat and the leave notice on it
  // below.
  ann.sendText("not json at all");
  // Ben's operations follow the clear he has seen.
  EXPECT_EQ(ben.nextOf("board")["payload"]["id"], "s1");
  // Messages on two connections have no order between them. Without this wait Ben's strokes could
  // reach the service before Ann's clear and be wiped by it.
  EXPECT_EQ(ben.nextOf("board")["payload"]["op"], "clear");
  ben.send(stroke("s2"));
  ben.send(stroke("s3"));
  ben.send(json{{"type", "board"}, {"payload", {{"op", "erase"}, {"id", "s2"}}}});
  // The chat marks the end of Ben's drawing. It follows his three board messages on the same
  // connection, so once Ann has it the service has already read them, and Cat can join.
  ben.send(json{{"type", "chat"}, {"payload", {{"text", "hello"}}}});
  auto chat = ann.nextOf("chat");
  EXPECT_EQ(chat["from"], idB);
  EXPECT_TRUE(chat["at"].is_number());

  Member cat(cloud, room, c);
  auto welcomeC = cat.next();
  EXPECT_EQ(welcomeC["type"], "welcome");
  EXPECT_EQ(welcomeC["payload"]["peers"].size(), 2u);
  auto board = welcomeC["payload"]["board"];
  // Of six board operations three remain. The clear removed s1 and is not kept itself, while the
  // erase is stored as an operation after s2 and s3 instead of removing s2 from the list.
  ASSERT_EQ(board.size(), 3u) << welcomeC.dump();
  EXPECT_EQ(board[0]["id"], "s2");
  EXPECT_EQ(board[1]["id"], "s3");
  EXPECT_EQ(board[2]["op"], "erase");

  // Leaving is announced.
  ben.close();
  auto left = ann.nextOf("peer-left");
  EXPECT_EQ(left["payload"]["id"], idB);
  EXPECT_EQ(cat.nextOf("peer-left")["payload"]["id"], idB);
}

// All members use the same account, so the limit of eight counts connections and not users.
TEST(CloudMeetingRelay, TheNinthMemberIsRefused) {
  Cloud cloud;
  std::string owner = cloud.registerEmail("own@example.org")["token"];
  std::string room = cloud.post("/meet/rooms", json::object(), owner).parsed()["id"];
  // A Member holds an io_context, which cannot be moved, so the vector stores pointers.
  std::vector<std::unique_ptr<Member>> members;
  for (int i = 0; i < 8; ++i) {
    members.push_back(std::make_unique<Member>(cloud, room, owner));
    ASSERT_FALSE(members.back()->error()) << i;
    EXPECT_EQ(members.back()->next()["type"], "welcome");
  }
  Member ninth(cloud, room, owner);
  EXPECT_TRUE(ninth.error());
  // The WebSocket client above only shows that the join failed. The same request as plain HTTP
  // gives the status and the error code.
  auto refused = handshake(cloud, room, owner);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.code(), "ROOM_FULL") << refused.body;
  // A place frees up when a member leaves.
  members[0]->close();
  // Waiting for this notice makes sure the service has released the place before the tenth member
  // tries. nextOf() first skips the join notices of the six members who came after this one.
  EXPECT_EQ(members[1]->nextOf("peer-left")["type"], "peer-left");
  Member tenth(cloud, room, owner);
  EXPECT_FALSE(tenth.error());
}

// Members leaving one after another while the service is still writing the news of the
// last departure to them: the service must stay up and the room usable.
TEST(CloudMeetingRelay, MembersLeavingWhileMessagesAreInFlight) {
  Cloud cloud;
  std::string owner = cloud.registerEmail("own@example.org")["token"];
  std::string room = cloud.post("/meet/rooms", json::object(), owner).parsed()["id"];
  // Each round fills the same room to its limit of eight, so a place not released by the round
  // before would make a join fail here.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < 8; ++i) {
      members.push_back(std::make_unique<Member>(cloud, room, owner));
      ASSERT_FALSE(members.back()->error()) << round << "/" << i;
    }
    // Nobody reads before closing, and everyone sends before the first one closes, so the service
    // may still have messages to write to members who are leaving.
    for (auto& m : members) m->send(json{{"type", "chat"}, {"payload", {{"text", "bye"}}}});
    for (auto& m : members) m->close();
  }
  Member last(cloud, room, owner);
  ASSERT_FALSE(last.error());
  // After 80 joins and departures the same room must still accept a member and greet it.
  EXPECT_EQ(last.nextOf("welcome")["type"], "welcome");
}

TEST(CloudMeetingRelay, RefusedHandshakes) {
  Cloud cloud;
  std::string token = cloud.registerEmail("rex@example.org")["token"];
  struct Case {
    const char* name;
    std::string room, token;
    int status;
    const char* code;
  };
  // The third case names a missing room as well as a bad token and expects 401, so the token is
  // checked before the room. A number of the wrong length gets the same answer as an unknown room.
  const Case cases[] = {
      {"no such room", "123456789", token, 404, "ROOM_NOT_FOUND"},
      {"not a room number", "12345", token, 404, "ROOM_NOT_FOUND"},
      {"bad token", "123456789", std::string(64, 'f'), 401, "UNAUTHORIZED"},
  };
  for (const auto& c : cases) {
    Member m(cloud, c.room, c.token);
    EXPECT_TRUE(m.error()) << c.name;
    auto r = handshake(cloud, c.room, c.token);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.code(), c.code) << c.name;
  }
  EXPECT_EQ(cloud.get("/meet/rooms/123456789", token).code(), "ROOM_NOT_FOUND");
}

TEST(CloudMeetingRelay, EmptyRoomsExpire) {
  Cloud cloud(json{{"roomIdleSeconds", 0}});
  std::string token = cloud.registerEmail("old@example.org")["token"];
  std::string room = cloud.post("/meet/rooms", json::object(), token).parsed()["id"];
  // Expiry is checked on every look-up; wait for the clock to pass, bounded.
  int status = 200;
  // At most 600 waits of 100 ms, about a minute plus the requests. Any status other than 200 ends
  // the loop, so a transport failure (0) stops it too and then fails the check for 404.
  for (int i = 0; i < 600 && status == 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = cloud.get("/meet/rooms/" + room, token).status;
  }
  EXPECT_EQ(status, 404);
}

TEST(CloudMeetingRelay, IceServersWithTurnRestCredentials) {
  // The extra braces make a list holding one object, not a single object.
  Cloud cloud(json{{"iceServers", {{{"urls", "stun:stun.example.org:3478"}}}},
                   {"turnURLs", {"turn:turn.example.org:3478?transport=udp"}},
                   {"turnSecret", "s3cret"},
                   {"turnTTLSeconds", 600}});
  auto reg = cloud.registerEmail("ice@example.org");
  auto r = cloud.get("/meet/ice", reg["token"]);
  ASSERT_EQ(r.status, 200) << r.body;
  auto servers = r.parsed()["iceServers"];
  // The configured server comes first, followed by one entry built from the TURN settings.
  ASSERT_EQ(servers.size(), 2u);
  // The address was configured as a plain string and comes back as a list of one.
  EXPECT_EQ(servers[0]["urls"], json::array({"stun:stun.example.org:3478"}));
  auto turn = servers[1];
  std::string user = turn["username"];
  auto colon = user.find(':');
  ASSERT_NE(colon, std::string::npos);
  // The user name starts with the expiry time in Unix seconds, up to the first colon.
  int64_t expires = std::stoll(user.substr(0, colon));
  // With a lifetime of 600, a request at 1000 expires at 1600. Checked at 1002, the bounds are
  // above 1502 and at most 1603, which leaves room for a slow test run.
  EXPECT_GT(expires, time(nullptr) + 500);
  EXPECT_LE(expires, time(nullptr) + 601);
  // What coturn computes from the shared secret.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // The code covers the whole user name, expiry included, so changing the time would invalidate
  // the credential. The 6 is the length of the secret.
  HMAC(EVP_sha1(), "s3cret", 6, reinterpret_cast<const unsigned char*>(user.data()), user.size(), mac, &len);
  // The raw bytes are encoded, not their hex form. The length is passed because the bytes may
  // include zeros.
  EXPECT_EQ(turn["credential"], hash::base64Encode(std::string(reinterpret_cast<char*>(mac), len)));
}

}  // namespace
}  // namespace tavik::cloudtest
