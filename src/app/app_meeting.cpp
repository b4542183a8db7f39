// The meeting bindings: room requests on the cloud service, and the relay of one room's
// signalling WebSocket between the service and the page. The page gives the messages
// their meaning; here their text passes through unchanged both ways.
//
// One connection at a time. Every open, close and task ending meets under the
// session's lock, and the generation counter decides which of several overlapping
// ones takes effect: stale work closes only its own connection and emits nothing.
#include "ai/errors.hpp"
#include "app/codecs.hpp"
#include "app/events.hpp"
#include "app/meeting_session.hpp"

namespace tavik::host {

template <>
struct Codec<cloud::MeetingRoom> {
  static json::Ordered encode(const cloud::MeetingRoom& r) {
    json::Ordered o = json::Ordered::object();
    o["id"] = r.ID;
    return o;
  }
};

template <>
struct Codec<cloud::MeetingRoomInfo> {
  static json::Ordered encode(const cloud::MeetingRoomInfo& r) {
    json::Ordered o = json::Ordered::object();
    o["id"] = r.ID;
    o["peers"] = r.Peers;
    return o;
  }
};

}  // namespace tavik::host

namespace tavik::app {

// ---- the session ----

bool MeetingQueue::tryPush(std::string msg) {
  {
    std::lock_guard lock(mu_);
    if (shut_ || items_.size() >= kCapacity) return false;
    items_.push_back(std::move(msg));
  }
  cv_.notify_one();
  return true;
}

std::optional<std::string> MeetingQueue::pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return shut_ || !items_.empty(); });
  if (shut_) return std::nullopt;
  std::string msg = std::move(items_.front());
  items_.pop_front();
  return msg;
}

void MeetingQueue::shut() {
  {
    std::lock_guard lock(mu_);
    shut_ = true;
  }
  cv_.notify_all();
}

MeetingSession::~MeetingSession() {
  std::vector<std::pair<uint64_t, std::thread>> all;
  {
    std::lock_guard lock(mu);
    stopLocked();
    all = std::move(tasks);
  }
  for (auto& [gen, t] : all) t.join();
}

std::pair<Context, uint64_t> MeetingSession::begin() {
  std::lock_guard lock(mu);
  stopLocked();
  Context ctx = Context::withCancel(Context::background());
  cancel = ctx;
  return {ctx, generation};
}

void MeetingSession::stopLocked() {
  ++generation;
  if (cancel) cancel->cancel();
  if (conn) conn->close();
  conn.reset();
  send.reset();
  cancel.reset();
}

void MeetingSession::stop() {
  std::lock_guard lock(mu);
  stopLocked();
}

void MeetingSession::cancelPending(uint64_t gen) {
  std::lock_guard lock(mu);
  if (generation == gen) stopLocked();
}

void MeetingSession::joinStale() {
  std::vector<std::thread> stale;
  {
    std::lock_guard lock(mu);
    for (auto it = tasks.begin(); it != tasks.end();) {
      if (it->first != generation && it->second.get_id() != std::this_thread::get_id()) {
        stale.push_back(std::move(it->second));
        it = tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Their connection is closed and their cancellation fired: they end promptly.
  for (auto& t : stale) t.join();
}

namespace {

// Ends `conn` if it is still the session's connection (the generation stays): true
// when it was, and the page must hear that the meeting connection ended.
bool stopMeetingConn(MeetingSession& s, const std::shared_ptr<cloud::MeetingConn>& conn) {
  std::lock_guard lock(s.mu);
  if (s.conn != conn) return false;
  if (s.cancel) s.cancel->cancel();
  conn->close();
  s.conn.reset();
  s.send.reset();
  s.cancel.reset();
  return true;
}

void meetingReadLoop(MeetingSession& s, Context ctx, std::shared_ptr<cloud::MeetingConn> conn,
                     std::optional<Context> events) {
  for (;;) {
    auto msg = conn->read();
    if (!msg) break;
    std::lock_guard lock(s.mu);
    if (s.conn != conn || ctx.done()) return;
    // Under the lock, so that nothing of a closed or replaced connection reaches the page.
    if (events) emitEvent(*events, "meeting:signal", *msg);
  }
  if (stopMeetingConn(s, conn) && events) emitEvent(*events, "meeting:closed");
}

void meetingWriteLoop(Context ctx, std::shared_ptr<cloud::MeetingConn> conn, std::shared_ptr<MeetingQueue> queue) {
  while (auto msg = queue->pop()) {
    if (ctx.done()) return;
    if (!conn->write(*msg, cloud::kMeetingWriteLimit)) {
      // The read task then fails and its ending tells the page.
      conn->close();
      return;
    }
  }
}

}  // namespace

// ---- bindings ----

Result<cloud::StoredConfig> App::meetingAccount(bool rightRequired) {
  TRY_ASSIGN(cloud::StoredConfig c, loadAccount());
  if (c.Token.empty()) return fail(ai::makeError(ai::code::AUTH_EXPIRED, "sign in to use the cloud AI quota"));
  if (rightRequired && std::find(c.Features.begin(), c.Features.end(), "meeting") == c.Features.end()) {
    return fail(ai::makeError(ai::code::CONFIG, "meeting feature is not enabled"));
  }
  return c;
}

Result<cloud::MeetingRoom> App::MeetingCreateRoom() {
  TRY_ASSIGN(cloud::StoredConfig c, meetingAccount(true));
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));
  TRY_ASSIGN(std::string id, client.CreateMeetingRoom(c.Token));
  return cloud::MeetingRoom{std::move(id)};
}

Result<cloud::MeetingRoomInfo> App::MeetingRoomInfo(std::string roomID) {
  TRY_ASSIGN(cloud::StoredConfig c, meetingAccount(false));
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));
  return client.MeetingRoomInfo(c.Token, roomID);
}

Result<host::RawJSON> App::MeetingICE() {
  TRY_ASSIGN(cloud::StoredConfig c, meetingAccount(false));
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));
  TRY_ASSIGN(std::string body, client.MeetingICE(c.Token));
  // The page interprets the value; it is only checked to be one JSON value, so that it
  // cannot break the answer it is embedded in.
  auto v = json::parseOrdered(body);
  if (!v) return fail(Error::wrapPrefix("the meeting ICE configuration is not valid JSON", v.error()));
  return host::RawJSON{json::dump(*v)};
}

Status App::MeetingOpen(std::string roomID) {
  MeetingSession& s = *meeting_;
  auto [ctx, gen] = s.begin();
  s.joinStale();
  // Until the connection is stored, every way out clears this attempt, and only it.
  auto abandon = [&](Error e) -> Status {
    s.cancelPending(gen);
    return fail(std::move(e));
  };
  auto account = meetingAccount(false);
  if (!account) return abandon(account.error());
  // A server URL that cannot carry a WebSocket is told apart from other bad addresses.
  if (auto url = cloud::meetingSignalURL(account->ServerURL, roomID); !url) return abandon(url.error());
  auto client = cloud::Client::New(account->ServerURL);
  if (!client) return abandon(client.error());
  auto conn = client->DialMeeting(ctx, account->Token, roomID);
  if (!conn) return abandon(conn.error());

  auto queue = std::make_shared<MeetingQueue>();
  ctx.onCancel([queue] { queue->shut(); });
  const Context root = rootCtx();
  std::optional<Context> events;
  if (canEmit(root)) events = root;
  {
    std::unique_lock lock(s.mu);
    if (s.generation != gen || ctx.done()) {
      lock.unlock();
      (*conn)->close();
      return fail(Context::canceledError());
    }
    s.conn = *conn;
    s.send = queue;
    s.tasks.emplace_back(gen, std::thread(meetingReadLoop, std::ref(s), ctx, *conn, events));
    s.tasks.emplace_back(gen, std::thread(meetingWriteLoop, ctx, *conn, queue));
  }
  return {};
}

Status App::MeetingSend(std::string text) {
  MeetingSession& s = *meeting_;
  std::lock_guard lock(s.mu);
  if (!s.send) return fail("meeting is not connected");
  if (!s.send->tryPush(std::move(text))) return fail("meeting send queue is full");
  return {};
}

Status App::MeetingClose() {
  stopMeetingSession();
  return {};
}

void App::stopMeetingSession() {
  meeting_->stop();
  meeting_->joinStale();
}

void registerMeetingBindings(App& app, host::Registry& reg) {
  host::declare(reg, "MeetingCreateRoom", app, &App::MeetingCreateRoom);
  host::declare(reg, "MeetingRoomInfo", app, &App::MeetingRoomInfo);
  host::declare(reg, "MeetingICE", app, &App::MeetingICE);
  host::declare(reg, "MeetingOpen", app, &App::MeetingOpen);
  host::declare(reg, "MeetingSend", app, &App::MeetingSend);
  host::declare(reg, "MeetingClose", app, &App::MeetingClose);
}

}  // namespace tavik::app
