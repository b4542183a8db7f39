// The meeting bindings and the signalling relay against the real tavik-cloud on
// 127.0.0.1. Members written with Boost.Beast stand beside the App in the room, so
// what the App relays can be compared with what the service actually sent.
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <clocale>
#include <cstdlib>
#include <future>

#include "app/app.hpp"
#include "app/config_dir.hpp"
#include "app/fake_host.hpp"
#include "cloud/config.hpp"
#include "core/json.hpp"
#include "host/codec.hpp"
#include "memory_secrets.hpp"
#include "snapshot_fixtures.hpp"
#include "support/serve_process.hpp"

namespace tavik::cloud {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// Polls `done` until it holds or 20 seconds passed.
template <class F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last try after the deadline, since the condition may have come true during the final
  // sleep.
  return done();
}

// An App with its own in-memory keyring and a host that records its events.
struct Device {
  // The seams are replaced before the App is built, so it works with the in-memory keyring from
  // the start, and the host is attached before startup, which needs its context. The two vault
  // seams return at once without opening anything.
  Device() {
    app::Seams s = app::defaultSeams();
    s.secrets = secrets;
    s.loadRecentVault = [](const std::string&) -> Result<std::string> { return std::string(); };
    s.openDefaultSpace = [](app::App&) -> Status { return {}; };
    app = std::make_unique<app::App>(s);
    host = tavik::testing::attachHost(*app);
    app->startup(host->ctx);
  }
  ~Device() { app->shutdown(host->ctx); }

  // The texts of "meeting:signal" so far, in order.
  std::vector<std::string> signals() {
    std::vector<std::string> out;
    std::lock_guard lock(host->mu);
    for (const auto& [name, payload] : host->events) {
      if (name != "meeting:signal") continue;
      auto args = json::parse(payload);
      // A payload is the JSON array of the event's arguments. This event has one argument, a
      // string that is itself JSON text.
      if (args && args->is_array() && args->size() == 1 && (*args)[0].is_string()) {
        out.push_back((*args)[0].get<std::string>());
      } else {
        // Kept in the list instead of dropped, so that a count or comparison in a test shows it.
        out.push_back("<malformed payload " + payload + ">");
      }
    }
    return out;
  }
  // The parsed signals of `type`.
  std::vector<json::Value> signalsOf(const std::string& type) {
    std::vector<json::Value> out;
    for (const auto& s : signals()) {
      auto v = json::parse(s);
      if (v && v->is_object() && v->value("type", "") == type) out.push_back(*v);
    }
    return out;
  }
  int closedEvents() {
    std::lock_guard lock(host->mu);
    int n = 0;
    // Adds 1 for an event with the right name and an empty argument list; any other arguments
    // leave the count alone.
    for (const auto& e : host->events) n += e.first == "meeting:closed" && e.second == "[]";
    return n;
  }

  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  std::unique_ptr<app::App> app;
  std::shared_ptr<tavik::testing::FakeHost> host;
};

// A room member speaking WebSocket directly, reads bounded by a socket time-out.
class RawMember {
 public:
  RawMember(const std::string& base, const std::string& room, const std::string& token) : ws_(ioc_) {
    // Takes what follows the last colon, so base must end with the port, without a slash or path.
    const auto port = base.substr(base.rfind(':') + 1);
    net::ip::tcp::resolver resolver(ioc_);
    beast::get_lowest_layer(ws_).connect(*resolver.resolve("127.0.0.1", port).begin());
    timeval tv{20, 0};
    ::setsockopt(beast::get_lowest_layer(ws_).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The decorator edits the upgrade request, so it has to be set before the handshake that sends
    // it.
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& req) { req.set(beast::http::field::authorization, "Bearer " + token); }));
    // A refusal by the service lands in ec_ for ok() to report, whereas a failed connect above
    // throws.
    ws_.handshake("127.0.0.1", "/meet/rooms/" + room + "/ws", ec_);
  }
  bool ok() const { return !ec_; }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  // The next frame as sent, "" on a read error or time-out.
  std::string next() {
    beast::flat_buffer b;
    beast::error_code ec;
    ws_.read(b, ec);
    return ec ? std::string() : beast::buffers_to_string(b.data());
  }
  // The next message of `type`, parsed (null when none came).
  json::Value nextOf(const std::string& type) {
    for (int i = 0; i < 200; ++i) {
      std::string t = next();
      if (t.empty()) break;
      auto v = json::parse(t);
      if (v && v->is_object() && v->value("type", "") == type) return *v;
    }
    return nullptr;
  }

 private:
  net::io_context ioc_;
  websocket::stream<net::ip::tcp::socket> ws_;
  beast::error_code ec_;
};

// The Devices of a test share the configuration folder, and so one sync.json, while each has a
// keyring of its own. The file therefore describes the account that was saved last, whichever
// Device saved it.
class MeetingRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    work = tempDir("meeting");
    // The stored account (sync.json) lives in the configuration folder: a private one.
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig = old;
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    // Port 0 lets the system choose, and the service prints the resulting address as its first
    // line.
    server = std::make_unique<tavik::testing::ServeProcess>(
        std::vector<std::string>{"serve", "--data", (work / "cloud-data").string(), "--listen", "127.0.0.1:0"},
        work / "cloud-config", /*captureStderr=*/false, TAVIK_CLOUD_BINARY);
    base = server->firstLine();
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
  }
  void TearDown() override {
    // The service goes first, because its data lies in the folder removed below.
    server.reset();
    // An empty optional means the variable was not set before, which differs from set to an empty
    // string.
    if (oldConfig) {
      ::setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    fs::remove_all(work, ec);
  }

  // Registers a new account on `d` (every account gets the meeting right by default).
  void signUp(Device& d) {
    // Counts across all tests of the process, so an address is not registered twice.
    static int n = 0;
    auto reg = d.app->SyncRegister(base, "member" + std::to_string(++n) + "@example.com", "correct horse battery",
                                   "adult14");
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_TRUE(reg) << reg.error().message();
  }
  std::string newRoom(Device& d) {
    auto room = d.app->MeetingCreateRoom();
    // ASSERT_TRUE needs a function returning void, so this one records the failure and returns an
    // empty id.
    EXPECT_TRUE(room) << room.error().message();
    return room ? room->ID : "";
  }

  fs::path work;
  std::optional<std::string> oldConfig;
  std::unique_ptr<tavik::testing::ServeProcess> server;
  std::string base;
};

TEST_F(MeetingRelay, RoomRequestsAndRelayBothWaysUnchangedAndInOrder) {
  Device a;
  signUp(a);
  const std::string room = newRoom(a);
  ASSERT_EQ(room.size(), 9u);
  auto info = a.app->MeetingRoomInfo(room);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->ID, room);
  EXPECT_EQ(info->Peers, 0);
  auto ice = a.app->MeetingICE();
  ASSERT_TRUE(ice) << ice.error().message();
  EXPECT_TRUE(json::parse(ice->text)) << ice->text;

  ASSERT_TRUE(a.app->MeetingOpen(room));
  // The welcome arrives as an event, possibly after the open has returned, so the test waits for
  // it and then takes the App's own id from it.
  ASSERT_TRUE(eventually([&] { return a.signalsOf("welcome").size() == 1; }));
  const int aId = a.signalsOf("welcome")[0]["payload"]["self"].get<int>();

  const std::string token = *a.secrets->token();
  // Both join with the App's token: three connections of one account count as three peers. The
  // listener is built last, so no later arrival is announced to it and the frames after its
  // welcome are the chats.
  RawMember speaker(base, room, token), listener(base, room, token);
  ASSERT_TRUE(speaker.ok() && listener.ok());
  // Both arrivals must be in the record before it is counted below, or they would mix with the 30
  // chats.
  ASSERT_TRUE(eventually([&] { return a.signalsOf("peer-joined").size() == 2; }));
  EXPECT_EQ(a.app->MeetingRoomInfo(room)->Peers, 3);
  ASSERT_FALSE(listener.nextOf("welcome").is_null());

  // Service to page: the App's events carry exactly the frames the listener got.
  const size_t before = a.signals().size();
  std::vector<std::string> heard;
  for (int i = 0; i < 30; ++i) {
    // Umlauts, an escaped line separator and HTML characters would show up a relay that decodes
    // and rewrites the text.
    speaker.send(R"({"type":"chat","payload":{"text":"Grüße \u2028 <b>&amp; )" + std::to_string(i) + R"("}})");
    heard.push_back(listener.next());
  }
  ASSERT_TRUE(eventually([&] { return a.signals().size() == before + 30; }));
  auto relayed = a.signals();
  // Raw text is compared, so even a changed escape or key order would fail.
  EXPECT_EQ(std::vector<std::string>(relayed.begin() + static_cast<long>(before), relayed.end()), heard);

  // Page to service: every message arrives as sent, in order.
  std::vector<std::string> sent;
  for (int i = 0; i < 30; ++i) {
    sent.push_back(R"({"type":"board","payload":{"op":"stroke","id":"s)" + std::to_string(i) +
                   R"(","color":"#c0433f","width":3,"points":[[0.5,0.25]]},"note":"ü😀"})");
    ASSERT_TRUE(a.app->MeetingSend(sent.back()));
  }
  for (int i = 0; i < 30; ++i) {
    auto got = json::parse(listener.next());
    ASSERT_TRUE(got) << i;
    auto want = *json::parse(sent[static_cast<size_t>(i)]);
    // The service adds from and at, so the text can no longer match; parsed values are compared
    // once both are removed.
    EXPECT_EQ((*got)["from"], aId);
    got->erase("from");
    got->erase("at");  // the service stamps both
    EXPECT_EQ(*got, want) << i;
  }

  ASSERT_TRUE(a.app->MeetingClose());
  // Speaker and listener remain, 3 - 1 = 2. The count is polled, as the service may notice the
  // close a little later.
  EXPECT_TRUE(eventually([&] { return a.app->MeetingRoomInfo(room)->Peers == 2; }));
  auto after = a.app->MeetingSend("{}");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message(), "meeting is not connected");
  EXPECT_EQ(a.closedEvents(), 0) << "a close asked for is not announced";
}

TEST_F(MeetingRelay, FullSendQueueIsReportedAndTheConnectionStays) {
  Device a;
  signUp(a);
  const std::string room = newRoom(a);
  auto early = a.app->MeetingSend("{}");
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "meeting is not connected");
  ASSERT_TRUE(a.app->MeetingOpen(room));
  RawMember listener(base, room, *a.secrets->token());
  ASSERT_TRUE(listener.ok());
  ASSERT_FALSE(listener.nextOf("welcome").is_null());

  // A stopped service reads nothing: once the socket buffers are full the writer is
  // stuck, 64 messages wait, and the next one is refused.
  struct Resume {
    // Continues the service even when an assertion leaves the test early. It is destroyed before
    // the listener and the App, so these close against a running service. A second SIGCONT has no
    // effect on a running process.
    tavik::testing::ServeProcess& s;
    ~Resume() { s.signal(SIGCONT); }
  } resume{*server};
  server->signal(SIGSTOP);
  // Large messages fill the socket buffers within few sends. The loop's 2000 tries allow about 125
  // MiB in all.
  const std::string filler = R"({"type":"chat","payload":{"text":")" + std::string(64 * 1024, 'x') + R"("}})";
  std::optional<Error> refused;
  int accepted = 0;
  for (int i = 0; i < 2000 && !refused; ++i) {
    auto st = a.app->MeetingSend(filler);
    if (st) {
      ++accepted;
    } else {
      refused = st.error();
    }
  }
  ASSERT_TRUE(refused) << "the queue never filled";
  EXPECT_EQ(refused->message(), "meeting send queue is full");
  // The 64 in the queue, plus whatever was taken from it before the writer got stuck.
  EXPECT_GE(accepted, 64);
  server->signal(SIGCONT);

  // The backlog drains, and the connection still carries new messages.
  const std::string marker = R"({"type":"chat","payload":{"text":"after the jam"}})";
  // The queue may still be full right after the service resumes, so the send is repeated until it
  // is accepted; eventually() stops there, so the marker goes out once.
  ASSERT_TRUE(eventually([&] { return static_cast<bool>(a.app->MeetingSend(marker)); }));
  auto got = listener.nextOf("chat");
  int chats = 0;
  // Counts the fillers that come before the marker. Equality with accepted below means that no
  // message was lost or doubled.
  while (!got.is_null() && got["payload"]["text"] != "after the jam") {
    ++chats;
    got = listener.nextOf("chat");
  }
  EXPECT_FALSE(got.is_null()) << "the message after the jam arrived";
  EXPECT_EQ(chats, accepted) << "every accepted message arrived before it";
  EXPECT_EQ(a.closedEvents(), 0);
}

TEST_F(MeetingRelay, OpenWhileOpenReplacesTheConnectionWithoutClosedEvent) {
  Device a;
  signUp(a);
  const std::string first = newRoom(a), second = newRoom(a);
  // Enters first, so it sees the App both arrive and leave.
  RawMember watcher(base, first, *a.secrets->token());
  ASSERT_TRUE(watcher.ok());
  ASSERT_FALSE(watcher.nextOf("welcome").is_null());

  ASSERT_TRUE(a.app->MeetingOpen(first));
  auto joined = watcher.nextOf("peer-joined");
  ASSERT_FALSE(joined.is_null());
  ASSERT_TRUE(a.app->MeetingOpen(second));
  auto left = watcher.nextOf("peer-left");
  ASSERT_FALSE(left.is_null()) << "the first connection was closed";
  // The same id shows that it was the App's connection that left, not another member.
  EXPECT_EQ(left["payload"]["id"], joined["payload"]["id"]);
  EXPECT_EQ(a.closedEvents(), 0) << "the replaced connection is not announced as lost";

  // Messages now go to the second room only.
  RawMember other(base, second, *a.secrets->token());
  ASSERT_TRUE(other.ok());
  ASSERT_FALSE(other.nextOf("welcome").is_null());
  ASSERT_TRUE(a.app->MeetingSend(R"({"type":"chat","payload":{"text":"second room"}})"));
  auto chat = other.nextOf("chat");
  ASSERT_FALSE(chat.is_null());
  EXPECT_EQ(chat["payload"]["text"], "second room");
  EXPECT_EQ(a.closedEvents(), 0);
}

TEST_F(MeetingRelay, ServiceGoingAwayGivesExactlyOneClosedEvent) {
  Device a;
  signUp(a);
  const std::string room = newRoom(a);
  ASSERT_TRUE(a.app->MeetingOpen(room));
  ASSERT_TRUE(eventually([&] { return a.signalsOf("welcome").size() == 1; }));
  // SIGKILL leaves the service no chance to say goodbye, so the App must notice the broken
  // connection itself.
  server->signal(SIGKILL);
  ASSERT_TRUE(eventually([&] { return a.closedEvents() == 1; }));
  auto send = a.app->MeetingSend("{}");
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().message(), "meeting is not connected");
  EXPECT_TRUE(a.app->MeetingClose()) << "closing an ended meeting still succeeds";
  EXPECT_TRUE(a.app->MeetingClose());
  // MeetingClose waits for the ended tasks: nothing more can be emitted after it.
  EXPECT_EQ(a.closedEvents(), 1);
}

TEST_F(MeetingRelay, RefusedHandshakesFailWithTheServiceCode) {
  Device a;
  signUp(a);
  const std::string room = newRoom(a);
  const std::string token = *a.secrets->token();
  std::vector<std::unique_ptr<RawMember>> members;
  // Eight members fill the room and the App would be the ninth. They are held by pointer, since a
  // RawMember cannot be moved, and must stay alive to keep their places.
  for (int i = 0; i < 8; ++i) {
    members.push_back(std::make_unique<RawMember>(base, room, token));
    ASSERT_TRUE(members.back()->ok()) << i;
  }
  auto full = a.app->MeetingOpen(room);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().ErrorCode(), "ROOM_FULL") << full.error().message();
  ASSERT_NE(full.error().as<APIError>(), nullptr);
  EXPECT_EQ(full.error().as<APIError>()->Status, 409);
  EXPECT_EQ(a.app->MeetingSend("{}").error().message(), "meeting is not connected") << "no half-open session";

  EXPECT_EQ(a.app->MeetingOpen("987654321").error().ErrorCode(), "ROOM_NOT_FOUND");

  // A token the service no longer knows.
  Device stale;
  signUp(stale);
  // Copied before the logout, which ends it at the service. Storing it again by hand gets past the
  // App's own sign-in check, so the answer comes from the service: UNAUTHORIZED instead of the
  // local AUTH_EXPIRED.
  auto staleToken = *stale.secrets->token();
  ASSERT_TRUE(stale.app->SyncLogout());
  ASSERT_TRUE(stale.secrets->Set(kSecretService, kTokenAccount, staleToken));
  auto conf = app::dataDir();
  ASSERT_TRUE(conf);
  ASSERT_TRUE(SaveConfig(*conf, *stale.secrets, StoredConfig{base, "", 0, 1, staleToken, {"meeting"}, ""}));
  auto unauthorized = stale.app->MeetingOpen(room);
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().ErrorCode(), "UNAUTHORIZED") << unauthorized.error().message();
}

TEST_F(MeetingRelay, AccountChecksComeBeforeAnyRequest) {
  Device a;
  // Logged out: every meeting request asks for a sign-in.
  struct Case {
    const char* name;
    std::function<Status()> call;
  };
  // Drops the value and keeps the error, so calls with different results fit one table.
  auto status = [](auto r) -> Status { return r ? Status{} : Status(fail(r.error())); };
  // The calls hold the App by reference and run twice: first logged out, later signed in without
  // the meeting right.
  const std::vector<Case> calls = {
      {"MeetingCreateRoom", [&] { return status(a.app->MeetingCreateRoom()); }},
      {"MeetingRoomInfo", [&] { return status(a.app->MeetingRoomInfo("123456789")); }},
      {"MeetingICE", [&] { return status(a.app->MeetingICE()); }},
      {"MeetingOpen", [&] { return a.app->MeetingOpen("123456789"); }},
  };
  for (const auto& c : calls) {
    auto st = c.call();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().ErrorCode(), "AUTH_EXPIRED") << c.name;
    EXPECT_EQ(st.error().message(), "AUTH_EXPIRED: sign in to use the cloud AI quota") << c.name;
  }

  // Signed in without the meeting right: only starting a room is refused.
  signUp(a);
  // Made while the right is still there, as it could not be created afterwards.
  const std::string room = newRoom(a);
  auto conf = app::dataDir();
  ASSERT_TRUE(conf);
  auto stored = LoadConfig(*conf, *a.secrets);
  ASSERT_TRUE(stored);
  // Only the local record loses the right; the account at the service is not touched. The CONFIG
  // refusal therefore comes from the App's reading of the stored features.
  stored->Features = {"webSearch"};
  ASSERT_TRUE(SaveConfig(*conf, *a.secrets, *stored));
  for (const auto& c : calls) {
    auto st = c.call();
    if (std::string_view(c.name) == "MeetingCreateRoom") {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().ErrorCode(), "CONFIG");
      EXPECT_EQ(st.error().message(), "CONFIG: meeting feature is not enabled");
    } else if (std::string_view(c.name) != "MeetingRoomInfo" && std::string_view(c.name) != "MeetingOpen") {
      // Only MeetingICE gets here. The room info and open calls use a fixed id that need not
      // exist, so they are checked with the real room after the loop.
      EXPECT_TRUE(st) << c.name << ": " << st.error().message();
    }
  }
  EXPECT_TRUE(a.app->MeetingRoomInfo(room));
  EXPECT_TRUE(a.app->MeetingOpen(room));
  EXPECT_TRUE(a.app->MeetingClose());
}

// ---- without the service ----

class MeetingOffline : public ::testing::Test {
 protected:
  void SetUp() override {
    work = tempDir("meeting-offline");
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfig = old;
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  }
  void TearDown() override {
    if (oldConfig) {
      ::setenv("XDG_CONFIG_HOME", oldConfig->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  // Makes the App count as signed in without a service. It is called after the App has started, so
  // the meeting calls have to read the account when they run.
  void storeAccount(Device& d, const std::string& serverURL) {
    auto conf = app::dataDir();
    ASSERT_TRUE(conf);
    ASSERT_TRUE(SaveConfig(*conf, *d.secrets, StoredConfig{serverURL, "", 0, 1, "token", {"meeting"}, ""}));
  }
  fs::path work;
  std::optional<std::string> oldConfig;
};

TEST(MeetingSignalURL, BuildsTheWebSocketAddress) {
  struct Case {
    const char* base;
    const char* room;
    const char* want;  // "" for an error
    const char* code;  // the error's code, if any
  };
  // http becomes ws and https becomes wss, while a path in the base stays in front. The room is
  // escaped as one segment. Empty, single-dot and double-dot ids are refused without a code.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "123456789", "ws://127.0.0.1:8080/meet/rooms/123456789/ws", ""},
      {"https://Cloud.Example.org/api/", "123456789", "wss://cloud.example.org/api/meet/rooms/123456789/ws", ""},
      {"https://cloud.example.org", "a b/c?d#e%", "wss://cloud.example.org/meet/rooms/a%20b%2Fc%3Fd%23e%25/ws", ""},
      {"ftp://cloud.example.org", "123456789", "", "BAD_SERVER_URL"},
      {"https://cloud.example.org", "..", "", ""},
      {"https://cloud.example.org", ".", "", ""},
      {"https://cloud.example.org", "", "", ""},
  };
  for (const auto& c : cases) {
    auto url = meetingSignalURL(c.base, c.room);
    if (*c.want) {
      ASSERT_TRUE(url) << c.base << " " << c.room << ": " << url.error().message();
      EXPECT_EQ(*url, c.want);
    } else {
      ASSERT_FALSE(url) << c.base << " " << c.room << " gave " << *url;
      EXPECT_EQ(url.error().ErrorCode(), c.code) << c.base << " " << c.room;
    }
  }
  auto ftp = meetingSignalURL("ftp://cloud.example.org", "1");
  ASSERT_NE(ftp.error().as<APIError>(), nullptr);
  // Status 0 because the refusal comes before there is any HTTP reply.
  EXPECT_EQ(ftp.error().as<APIError>()->Status, 0);
  EXPECT_EQ(ftp.error().message(), "BAD_SERVER_URL: meeting requires an http or https server URL");
}

TEST_F(MeetingOffline, PathStepsAndBadSchemesAreRefusedBeforeAnyRequest) {
  // Nothing listens on this port: a request would fail with a network error instead.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port field is zero, so the system picks a free one; the number is read back and the socket
  // closed again.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string dead = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  ::close(s);

  Device d;
  storeAccount(d, dead);
  for (const char* id : {"", ".", ".."}) {
    auto info = d.app->MeetingRoomInfo(id);
    ASSERT_FALSE(info) << id;
    // An empty code, not NETWORK, shows that the id was refused before a connection was tried.
    EXPECT_EQ(info.error().ErrorCode(), "") << id << ": " << info.error().message();
    auto open = d.app->MeetingOpen(id);
    ASSERT_FALSE(open) << id;
    EXPECT_EQ(open.error().ErrorCode(), "") << id << ": " << open.error().message();
  }
  EXPECT_EQ(d.app->MeetingRoomInfo("123456789").error().ErrorCode(), "NETWORK") << "the control case does reach out";

  auto client = Client::New(dead);
  ASSERT_TRUE(client);
  for (const char* name : {"", ".", ".."}) {
    auto down = client->Download("token", name, [](std::string_view) -> Status { return {}; });
    ASSERT_FALSE(down) << name;
    EXPECT_EQ(down.error().ErrorCode(), "") << name << ": " << down.error().message();
  }

  // Saving such an address is not refused; opening a meeting with it is.
  storeAccount(d, "ftp://cloud.example.org");
  auto open = d.app->MeetingOpen("123456789");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().ErrorCode(), "BAD_SERVER_URL");
}

TEST_F(MeetingOffline, CloseDuringASlowDialEndsItAtOnce) {
  // A server that accepts the connection and never answers the handshake.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // From here the system completes incoming connections by itself, even before accept4 takes one.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  Device d;
  storeAccount(d, "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

  // MeetingOpen blocks while the handshake is unanswered, so it needs a thread of its own.
  auto opening = std::async(std::launch::async, [&] { return d.app->MeetingOpen("123456789"); });
  pollfd p{listener, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the dial never connected";
  int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  // The handshake request arrives, and then nothing is answered.
  pollfd q{peer, POLLIN, 0};
  ASSERT_EQ(::poll(&q, 1, 20000), 1);
  char buf[4096];
  // With request bytes in hand, the dial is known to be past the TCP connect and waiting for the
  // answer when the close comes.
  ASSERT_GT(::recv(peer, buf, sizeof buf, 0), 0);

  ASSERT_TRUE(d.app->MeetingClose());
  ASSERT_EQ(opening.wait_for(20s), std::future_status::ready) << "the dial did not stop";
  auto opened = opening.get();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "context canceled");
  // The dial's socket is closed: the server side reads the end of the stream.
  ssize_t n = 0;
  while (true) {
    ASSERT_EQ(::poll(&q, 1, 20000), 1) << "the dial's connection stayed open";
    // Leftover request bytes are read away first. 0 is an orderly end, while a negative value,
    // such as after a reset, fails the check below.
    n = ::recv(peer, buf, sizeof buf, 0);
    if (n <= 0) break;
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(d.app->MeetingSend("{}").error().message(), "meeting is not connected");
  EXPECT_EQ(d.closedEvents(), 0);
  ::close(peer);
  ::close(listener);
}

}  // namespace
}  // namespace tavik::cloud
