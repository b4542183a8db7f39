// The listener: Boost.Beast for HTTP and the signalling WebSocket on one port, plain or
// TLS. Each HTTP connection runs on its own thread with blocking I/O, guarded by a
// watchdog that shuts down connections silent for too long; WebSocket members run
// asynchronously on one I/O thread, which keeps forwarding in order without locks.
#include "cloudsvc/server.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <list>
#include <thread>

#include "cloudsvc/ai.hpp"
#include "cloudsvc/rooms.hpp"
#include "core/log.hpp"

namespace tavik::cloudsvc {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// The steady clock does not jump when the system time is set, so deadlines neither fire early nor
// stall.
int64_t steadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// One HTTP connection as the watchdog sees it.
struct Slot {
  // Borrowed, not owned: the number is valid only while the connection's stream holds the socket,
  // so the slot must leave slots_ before that socket closes.
  int fd = -1;
  std::atomic<int64_t> deadline{0};  // steady ms; 0: not armed
  // Starts true, so a connection still in its TLS handshake is also closed at once when the server
  // stops.
  std::atomic<bool> idle{true};      // waiting for the next request
  // Replaces the earlier deadline instead of adding to it: arm(30) at 1000000 ms gives 1030000,
  // whatever was set before. Callers arm before each blocking step, which makes the limit one on
  // silence and not on the whole request.
  void arm(int64_t seconds) { deadline = steadyMillis() + seconds * 1000; }
};

}  // namespace

// Runs three long-lived threads (accepting, watchdog, WebSocket I/O) and one detached thread per
// HTTP connection. Since detached threads cannot be joined, connections_ and sessions_ tell
// shutdown() when nothing uses this object any more.
class ServerImpl final : public Server {
 public:
  ServerImpl(Service& s, ListenOptions o) : service_(s), opts_(std::move(o)), rooms_(s), acceptor_(ioc_) {}
  ~ServerImpl() override { shutdown(); }

  Status start();
  std::string baseURL() const override { return base_; }
  void shutdown() override;

  Service& service() { return service_; }
  Rooms& rooms() { return rooms_; }
  net::io_context& ioc() { return ioc_; }
  // The connection's stream moved into a WebSocket member: the watchdog lets go of it.
  void releaseSlot(const std::shared_ptr<Slot>& slot) {
    std::lock_guard lock(mu_);
    // Disarming and removing happen under mu_, the lock the watchdog holds while it walks the
    // list, so after this returns it no longer uses the descriptor. A second call for the same
    // slot changes nothing.
    slot->deadline = 0;
    slots_.remove(slot);
  }
  // Called by the constructor and destructor of WsSession, so the count covers a session for as
  // long as the object exists, not just while its socket is open.
  void sessionStarted() { ++sessions_; }
  void sessionEnded() { --sessions_; }

 private:
  void acceptLoop();
  void watchLoop();
  void runConnection(tcp::socket sock);
  template <class Stream>
  void serve(Stream& s, const std::shared_ptr<Slot>& slot, const std::string& address);

  Service& service_;
  ListenOptions opts_;
  // Declared before the I/O context: members still queued there when it is destroyed
  // count themselves out here.
  std::atomic<int> sessions_{0};
  Rooms rooms_;
  net::io_context ioc_;
  // Keeps ioc_.run() from returning while there are no WebSocket members.
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  tcp::acceptor acceptor_;
  // Null means plain HTTP; runConnection() picks the stream type by it.
  std::unique_ptr<ssl::context> tls_;
  // Filled once start() can no longer fail, so an empty value also tells shutdown() that no
  // threads were started.
  std::string base_;
  std::thread acceptThread_, watchThread_, ioThread_;

  // Guards slots_, connections_, stopping_ and stopped_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<Slot>> slots_;
  int connections_ = 0;
  // Ends accepting and the reuse of connections for further requests.
  bool stopping_ = false;
  // Set later than stopping_, so the watchdog still enforces deadlines while the last requests
  // finish.
  bool stopped_ = false;
};

namespace {

// ---- WebSocket members ----

template <class Stream>
class WsSession final : public Member, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  // The session holds a place reserved by Connection::upgrade(); onAccept() either takes it or
  // gives it back.
  WsSession(ServerImpl& srv, Stream&& s, std::string room, std::string name)
      : srv_(srv), ws_(std::move(s)), room_(std::move(room)), name_(std::move(name)) {
    srv_.sessionStarted();
  }
  ~WsSession() override { srv_.sessionEnded(); }

  void start(http::request<http::empty_body> req) {
    // Turns off the timer of the underlying TCP stream, because the WebSocket layer's own timeouts
    // take over on the next line and the two would interfere.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(srv_.service().config().signalMessageLimit);
    // The handler's shared pointer keeps the session alive; until enter() stores it in the room,
    // pending handlers are what own it once upgrade() returns.
    ws_.async_accept(req, [self = this->shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  void send(std::shared_ptr<const std::string> text) override {
    // Rooms calls this from several threads with its mutex held. Posting returns at once and moves
    // the work to the single I/O thread, which is why queue_ and the flags need no lock.
    net::post(ws_.get_executor(), [self = this->shared_from_this(), text] {
      if (self->gone_) return;
      self->queue_.push_back(text);
      // A member that stops reading must not hold messages without end.
      if (self->queue_.size() > 4096) {
        self->closeNow();
        return;
      }
      // Beast permits one write at a time on a stream. While one is under way the message just
      // waits in the queue, and the chain in doWrite() picks it up.
      if (!self->writing_ && self->peer_ != 0) self->doWrite();
    });
  }
  void close() override {
    net::post(ws_.get_executor(), [self = this->shared_from_this()] { self->closeNow(); });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) {
      srv_.rooms().release(room_);
      return;
    }
    // enter() only posts the "welcome" message. That work runs on this same thread after the
    // handler returns, when peer_ is already set.
    peer_ = srv_.rooms().enter(room_, name_, this->shared_from_this());
    doRead();
  }
  void doRead() {
    // The next read starts only after relay() has returned, so a member's messages are forwarded
    // in the order they arrived.
    ws_.async_read(buf_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->ended();
        return;
      }
      std::string text = beast::buffers_to_string(self->buf_.data());
      // Without this the next message would be appended to the one just handled.
      self->buf_.consume(self->buf_.size());
      self->srv_.rooms().relay(self->room_, self->peer_, text);
      self->doRead();
    });
  }
  void doWrite() {
    // The chain started by send() stops here once the queue is empty; clearing writing_ lets the
    // next send() start a new one.
    if (queue_.empty() || gone_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_.text(true);
    // The handler holds the message: a member that leaves mid-write empties the queue
    // (ended()), and the bytes being written must outlive that.
    auto msg = queue_.front();
    ws_.async_write(net::buffer(*msg), [self = this->shared_from_this(), msg](beast::error_code ec, size_t) {
      // The comparison is needed because ended() may have cleared the queue during the write,
      // leaving nothing to pop.
      if (!self->queue_.empty() && self->queue_.front() == msg) self->queue_.pop_front();
      if (ec) {
        self->writing_ = false;
        self->ended();
        return;
      }
      self->doWrite();
    });
  }
  void closeNow() {
    // Several paths may ask for a close, such as shutdown and an overfull queue, but the closing
    // handshake is started once.
    if (closing_) return;
    closing_ = true;
    ws_.async_close(websocket::close_code::going_away, [self = this->shared_from_this()](beast::error_code) {
      self->ended();
    });
  }
  void ended() {
    // The read, write and close handlers can each arrive here for the same broken connection; only
    // the first one leaves the room.
    if (gone_) return;
    gone_ = true;
    queue_.clear();
    if (peer_ != 0) srv_.rooms().leave(room_, peer_);
    beast::error_code ec;
    // Makes operations still pending on the socket complete with an error, so their handlers run
    // and let go of the session.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  ServerImpl& srv_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buf_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::string room_, name_;
  int peer_ = 0;
  bool writing_ = false, closing_ = false, gone_ = false;
};

// ---- HTTP ----

struct Req {
  // The fields are copies, because reading a body moves the header parser away and with it the
  // strings it holds.
  http::verb method;
  std::string path;
  std::string authorization, accept, ifMatch;
  // Tells a missing If-Match header from one that is present but empty.
  bool hasIfMatch = false;
  bool keepAlive = false;
  bool expectContinue = false;
  // Empty when the client gave no length, as with a chunked body; the size limit then acts during
  // reading.
  std::optional<uint64_t> contentLength;
  std::string address;
};

// The result points into the request, so it must be copied before the parser is moved. A missing
// field gives an empty view; F may be a known field or a header name.
template <class F>
std::string_view fieldOf(const http::request<http::empty_body>& r, F f) {
  auto it = r.find(f);
  return it == r.end() ? std::string_view() : std::string_view(it->value().data(), it->value().size());
}

// Runs the requests of one connection until it closes.
template <class Stream>
class Connection {
 public:
  Connection(ServerImpl& srv, Stream& s, std::shared_ptr<Slot> slot) : srv_(srv), svc_(srv.service()), s_(s), slot_(std::move(slot)) {}

  // False when the connection must close.
  bool one(const std::string& peerAddress);
  // The stream moved into a WebSocket member; the caller must not touch it any more.
  bool handedOver() const { return handedOver_; }

 private:
  bool route(http::request_parser<http::empty_body>& hp, Req& r);
  bool upload(http::request_parser<http::empty_body>& hp, Req& r, const Account& a, const std::string& name);
  bool download(Req& r, const Account& a, const std::string& name);
  bool chat(http::request_parser<http::empty_body>& hp, Req& r, const Account& a);
  bool upgrade(http::request_parser<http::empty_body>& hp, Req& r, const std::string& room);

  // The JSON body, or nullopt after an error reply (or a broken connection).
  std::optional<std::string> body(http::request_parser<http::empty_body>& hp, Req& r, int64_t limit);
  // Returns whether the connection may serve another request, which route() and one() pass on to
  // the loop in serve().
  bool reply(Req& r, int status, const std::string& json, bool keepAlive = true);
  // With bodyRead false the connection closes after the reply, since unread body bytes would
  // otherwise be parsed as the next request.
  bool error(Req& r, const ApiError& e, bool bodyRead) { return reply(r, e.status, envelope(e), bodyRead); }

  ServerImpl& srv_;
  Service& svc_;
  Stream& s_;
  std::shared_ptr<Slot> slot_;
  // Lives as long as the connection: reading a header may already pull in the start of the body or
  // the next request, and those bytes must not be lost.
  beast::flat_buffer buf_;
  bool handedOver_ = false;
};

// Sends a complete JSON response. The connection stays open only if the caller and the client both
// want it and the write succeeded.
template <class Stream>
bool Connection<Stream>::reply(Req& r, int status, const std::string& json, bool keepAlive) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  res.set(http::field::server, "tavik-cloud");
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() = json;
  res.keep_alive(keepAlive && r.keepAlive);
  res.prepare_payload();
  slot_->arm(svc_.config().idleSeconds);
  beast::error_code ec;
  http::write(s_, res, ec);
  return !ec && keepAlive && r.keepAlive;
}

// Reads the whole body into memory within the limit. On nullopt the caller just returns false, as
// any reply that was possible has been sent; hp may not be used again once its state has moved
// into the new parser.
template <class Stream>
std::optional<std::string> Connection<Stream>::body(http::request_parser<http::empty_body>& hp, Req& r, int64_t limit) {
  // A declared length is refused before any of the body is read; the parser's limit below catches
  // bodies that grow too large without declaring it.
  if (r.contentLength && *r.contentLength > static_cast<uint64_t>(limit)) {
    error(r, ApiError{413, "PAYLOAD_TOO_LARGE", "the request body is larger than " + std::to_string(limit) + " bytes"}, false);
    return std::nullopt;
  }
  // Carries on from the parsed header, so reading continues with the body instead of expecting a
  // new request.
  http::request_parser<http::string_body> p{std::move(hp)};
  p.body_limit(static_cast<uint64_t>(limit));
  slot_->arm(svc_.config().idleSeconds);
  beast::error_code ec;
  http::read(s_, buf_, p, ec);
  if (ec == http::error::body_limit) {
    error(r, ApiError{413, "PAYLOAD_TOO_LARGE", "the request body is larger than " + std::to_string(limit) + " bytes"}, false);
    return std::nullopt;
  }
  if (ec) {
    r.keepAlive = false;  // cut off mid-body: nothing to answer
    return std::nullopt;
  }
  return std::move(p.get().body());
}

template <class Stream>
bool Connection<Stream>::one(const std::string& peerAddress) {
  http::request_parser<http::empty_body> hp;
  hp.header_limit(16 * 1024);
  // Each route sets its own limit when it reads the body; the header alone must pass.
  hp.body_limit(std::numeric_limits<uint64_t>::max());
  // While idle is set, a stopping server may cut the connection at once, because no request has
  // been received in full yet.
  slot_->idle = true;
  slot_->arm(svc_.config().idleSeconds);
  beast::error_code ec;
  http::read_header(s_, buf_, hp, ec);
  // Covers a client that closed normally, a watchdog cut and a malformed header alike: the
  // connection ends without a reply.
  if (ec) return false;
  slot_->idle = false;
  auto& h = hp.get();
  Req r;
  r.method = h.method();
  std::string_view target(h.target().data(), h.target().size());
  // Drops the query string: "/vaults?x=1" is routed as "/vaults".
  r.path = std::string(target.substr(0, target.find('?')));
  r.authorization = std::string(fieldOf(h, http::field::authorization));
  r.accept = std::string(fieldOf(h, http::field::accept));
  r.hasIfMatch = h.find(http::field::if_match) != h.end();
  r.ifMatch = std::string(fieldOf(h, http::field::if_match));
  r.keepAlive = h.keep_alive();
  r.expectContinue = beast::iequals(fieldOf(h, http::field::expect), "100-continue");
  r.contentLength = hp.content_length() ? std::optional<uint64_t>(*hp.content_length()) : std::nullopt;
  r.address = peerAddress;
  auto& proxies = svc_.config().trustedProxies;
  // The forwarded address counts only when the direct peer is a configured proxy; anyone else
  // could write the header freely.
  if (std::find(proxies.begin(), proxies.end(), peerAddress) != proxies.end()) {
    std::string_view xff = fieldOf(h, "X-Forwarded-For");
    // A proxy appends the address it saw, so only the last entry comes from the trusted peer:
    // "first, second" yields "second". With an empty or missing header the peer's own address
    // stays.
    auto comma = xff.rfind(',');
    std::string last(comma == std::string_view::npos ? xff : xff.substr(comma + 1));
    std::erase(last, ' ');
    if (!last.empty()) r.address = last;
  }
  return route(hp, r);
}

// Checks run from cheap to costly: the open routes, then whether the path exists, then the token,
// then the method and body. The result tells the caller whether to keep the connection.
template <class Stream>
bool Connection<Stream>::route(http::request_parser<http::empty_body>& hp, Req& r) {
  const auto& p = r.path;
  const auto m = r.method;
  auto methodNotAllowed = [&] { return error(r, ApiError{405, "METHOD_NOT_ALLOWED", "method not allowed"}, false); };
  auto jsonLimit = svc_.config().jsonBodyLimit;

  // Sign-in routes need no token.
  if (p == "/auth/register" || p == "/auth/register/number" || p == "/auth/login") {
    if (m != http::verb::post) return methodNotAllowed();
    auto b = body(hp, r, jsonLimit);
    if (!b) return false;
    auto res = p == "/auth/login" ? svc_.login(*b, r.address)
               : p == "/auth/register" ? svc_.registerEmail(*b, r.address)
                                       : svc_.registerNumber(*b, r.address);
    return res ? reply(r, 200, *res) : error(r, res.error(), true);
  }
  if (p == "/healthz") return reply(r, 200, "{\"ok\":true}");

  // Unknown paths get 404 before the token is checked. A new route must be added here as well as
  // below, and a path listed here without its own branch would fall through to the chat handler at
  // the end.
  bool known = p == "/auth/logout" || p == "/auth/me" || p == "/vaults" || p.starts_with("/vaults/") ||
               p == "/meet/rooms" || p.starts_with("/meet/rooms/") || p == "/meet/ice" || p == "/ai/chat" ||
               p == "/ai/search" || p == "/ai/quota";
  if (!known) return error(r, ApiError{404, "NOT_FOUND", "no such endpoint"}, false);

  auto account = svc_.authenticate(r.authorization);
  if (!account) return error(r, account.error(), false);
  const Account& a = *account;

  if (p == "/auth/logout") {
    if (m != http::verb::post) return methodNotAllowed();
    // The content is not used, but it must be read so that the connection can take another
    // request.
    if (!body(hp, r, jsonLimit)) return false;
    auto res = svc_.logout(r.authorization);
    return res ? reply(r, 200, "{}") : error(r, res.error(), true);
  }
  if (p == "/auth/me") {
    if (m != http::verb::delete_) return methodNotAllowed();
    auto b = body(hp, r, jsonLimit);
    if (!b) return false;
    auto res = svc_.deleteAccount(a, *b);
    return res ? reply(r, 200, "{}") : error(r, res.error(), true);
  }
  if (p == "/vaults") {
    if (m != http::verb::get) return methodNotAllowed();
    auto res = svc_.listVaults(a);
    return res ? reply(r, 200, *res) : error(r, res.error(), false);
  }
  if (p.starts_with("/vaults/")) {
    // 8 is the length of "/vaults/", so "/vaults/notes" gives "notes".
    auto name = Service::vaultName(std::string_view(p).substr(8));
    if (!name) return error(r, name.error(), false);
    if (m == http::verb::put) return upload(hp, r, a, *name);
    if (m == http::verb::get) return download(r, a, *name);
    return methodNotAllowed();
  }
  if (p == "/meet/rooms") {
    if (m != http::verb::post) return methodNotAllowed();
    if (!body(hp, r, jsonLimit)) return false;
    auto id = svc_.createRoomId(a);
    return id ? reply(r, 200, "{\"id\":\"" + *id + "\"}") : error(r, id.error(), true);
  }
  if (p.starts_with("/meet/rooms/")) {
    // 12 is the length of "/meet/rooms/"; a trailing "/ws" then separates the signalling endpoint
    // from the status query, as "abc/ws" leads to room "abc".
    std::string rest = p.substr(12);
    if (rest.ends_with("/ws")) {
      std::string room = rest.substr(0, rest.size() - 3);
      if (!websocket::is_upgrade(hp.get())) {
        return error(r, ApiError{426, "UPGRADE_REQUIRED", "this endpoint speaks WebSocket"}, false);
      }
      return upgrade(hp, r, room);
    }
    if (m != http::verb::get) return methodNotAllowed();
    // Sweeps first, so a room past its time is reported as missing and not as empty.
    srv_.rooms().expire();
    if (auto ok = svc_.roomMustExist(rest); !ok) return error(r, ok.error(), false);
    return reply(r, 200, "{\"id\":\"" + rest + "\",\"peers\":" + std::to_string(srv_.rooms().members(rest)) + "}");
  }
  if (p == "/meet/ice") {
    if (m != http::verb::get) return methodNotAllowed();
    auto res = svc_.iceServers(a);
    return res ? reply(r, 200, *res) : error(r, res.error(), false);
  }
  if (p == "/ai/quota") {
    if (m != http::verb::get) return methodNotAllowed();
    auto res = svc_.aiQuota(a);
    return res ? reply(r, 200, *res) : error(r, res.error(), false);
  }
  if (p == "/ai/search") {
    if (m != http::verb::post) return methodNotAllowed();
    auto b = body(hp, r, jsonLimit);
    if (!b) return false;
    // No bytes pass on this connection while the search runs, so the usual limit could cut it off:
    // an idle limit of 60 seconds becomes 150, a limit of 200 stays.
    slot_->arm(std::max<int64_t>(svc_.config().idleSeconds, 150));  // search, then a summary
    auto res = webSearch(svc_, a, *b);
    return res ? reply(r, 200, *res) : error(r, res.error(), true);
  }
  // "/ai/chat"
  if (m != http::verb::post) return methodNotAllowed();
  return chat(hp, r, a);
}

// Receives an archive piece by piece into a blob writer and commits it at the end. Version, quota
// and declared size are checked before the body is read, so those refusals cost no transfer; they
// close the connection because the body is still unread.
template <class Stream>
bool Connection<Stream>::upload(http::request_parser<http::empty_body>& hp, Req& r, const Account& a,
                                const std::string& name) {
  auto ifMatch = Service::ifMatchVersion(r.ifMatch, r.hasIfMatch);
  if (!ifMatch) return error(r, ifMatch.error(), false);
  // A stale version is refused before the archive travels.
  auto cur = svc_.records().vault(a.id, name);
  if (!cur) return error(r, internalError(cur.error()), false);
  // A vault that is not stored yet counts as version 0, so a first upload must expect 0.
  int64_t current = *cur ? (*cur)->version : 0;
  if (current != *ifMatch) {
    return error(r, ApiError{409, "VERSION_CONFLICT", "the cloud backup is at version " + std::to_string(current) +
                                                          "; download it before backing up"}, false);
  }
  auto limit = svc_.uploadLimit(a, name);
  if (!limit) return error(r, limit.error(), false);
  // max is the number of bytes allowed, and byQuota only selects which error explains the refusal.
  auto [max, byQuota] = *limit;
  ApiError tooLarge = byQuota ? ApiError{413, "QUOTA_EXCEEDED", "the backup does not fit in the storage quota"}
                              : ApiError{413, "PAYLOAD_TOO_LARGE", "the archive is larger than " + std::to_string(max) + " bytes"};
  if (r.contentLength && *r.contentLength > static_cast<uint64_t>(max)) return error(r, tooLarge, false);
  auto writer = svc_.blobs().create();
  if (!writer) return error(r, internalError(writer.error()), false);
  beast::error_code ec;
  // Such a client waits for permission before sending its body. It is given only after the checks
  // above have passed and the writer exists.
  if (r.expectContinue) {
    http::response<http::empty_body> cont{http::status::continue_, 11};
    slot_->arm(svc_.config().idleSeconds);
    http::write(s_, cont, ec);
    if (ec) return false;
  }
  // buffer_body fills memory supplied by the caller, so the archive never has to fit in memory as
  // a whole.
  http::request_parser<http::buffer_body> p{std::move(hp)};
  p.body_limit(static_cast<uint64_t>(max));
  // Beast reads at most the read buffer's free room per call; left at the size the
  // header needed, that is about a kilobyte, and an archive takes a system call per kilobyte.
  buf_.reserve(std::max<size_t>(buf_.capacity(), 1 << 16));
  std::vector<char> chunk(1 << 20);
  int64_t size = 0;
  while (!p.is_done()) {
    // The parser moves these values as it fills the chunk, so both are set afresh for each round.
    p.get().body().data = chunk.data();
    p.get().body().size = chunk.size();
    slot_->arm(svc_.config().idleSeconds);
    http::read(s_, buf_, p, ec);
    // Means the chunk is full, not that reading failed; the loop empties it and goes on.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) return error(r, tooLarge, false);
    if (ec) return false;  // cut off: the partial archive goes with the writer
    // The parser leaves the unused room in size: of 1048576 bytes with 1000000 left over, 48576
    // were received.
    size_t n = chunk.size() - p.get().body().size;
    size += static_cast<int64_t>(n);
    if (auto w = (*writer)->write(std::string_view(chunk.data(), n)); !w) {
      return error(r, internalError(w.error()), false);
    }
  }
  // The expected version goes along again, because the check above was made before the transfer
  // and another upload may have finished since.
  auto res = svc_.commitUpload(a, name, *ifMatch, std::move(*writer), size);
  return res ? reply(r, 200, *res) : error(r, res.error(), true);
}

// Sends the header with the full length, then copies the file in pieces of up to 1 MiB, so memory
// use does not grow with the archive.
template <class Stream>
bool Connection<Stream>::download(Req& r, const Account& a, const std::string& name) {
  auto d = svc_.openDownload(a, name);
  if (!d) return error(r, d.error(), false);
  // Closes the descriptor on every way out, including the early returns after a failed write.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{d->fd};
  http::response<http::empty_body> res{http::status::ok, 11};
  res.set(http::field::server, "tavik-cloud");
  res.set(http::field::content_type, "application/gzip");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Vault-Version", std::to_string(d->version));
  res.content_length(static_cast<uint64_t>(d->size));
  res.keep_alive(r.keepAlive);
  // The serializer sends the header alone; the bytes promised by the length are written straight
  // to the stream below.
  http::response_serializer<http::empty_body> sr{res};
  beast::error_code ec;
  slot_->arm(svc_.config().idleSeconds);
  http::write_header(s_, sr, ec);
  if (ec) return false;
  std::vector<char> chunk(1 << 20);
  int64_t sent = 0;
  while (sent < d->size) {
    ssize_t n = ::pread(d->fd, chunk.data(), chunk.size(), sent);
    if (n <= 0) return false;  // the length is promised: close rather than send less
    // Armed again for each piece, so a large download may take long as long as the client keeps
    // reading.
    slot_->arm(svc_.config().idleSeconds);
    net::write(s_, net::buffer(chunk.data(), static_cast<size_t>(n)), ec);
    if (ec) return false;
    sent += n;
  }
  return r.keepAlive;
}

// The chat reply as a chunked response, flushed piece by piece.
template <class Stream>
class ChunkedReply final : public ReplyStream {
 public:
  // forwardChat() calls start() and write() through the ReplyStream interface, while chat() ends
  // the response with finish(). The first write error stays in ec_ and stops later output.
  ChunkedReply(Stream& s, Slot& slot, int64_t idle, bool keepAlive) : s_(s), slot_(slot), idle_(idle), keepAlive_(keepAlive) {}
  bool start(int status, const std::string& contentType) override {
    // Set even if writing the header then fails, so chat() does not try to send a second response
    // on the same connection.
    started_ = true;
    http::response<http::empty_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::server, "tavik-cloud");
    res.set(http::field::content_type, contentType);
    res.set(http::field::cache_control, "no-store");
    res.set("X-Accel-Buffering", "no");  // a reverse proxy must not hold the stream back
    res.keep_alive(keepAlive_);
    res.chunked(true);
    http::response_serializer<http::empty_body> sr{res};
    slot_.arm(idle_);
    http::write_header(s_, sr, ec_);
    return !ec_;
  }
  bool write(std::string_view data) override {
    // A chunk of length zero marks the end of a chunked response, so empty data must not be
    // written as one.
    if (ec_ || data.empty()) return !ec_;
    slot_.arm(idle_);
    net::write(s_, http::make_chunk(net::const_buffer(data.data(), data.size())), ec_);
    return !ec_;
  }
  // Sends that end mark; without it the client could not tell a complete reply from a broken one.
  bool finish() {
    if (!started_ || ec_) return false;
    net::write(s_, http::make_chunk_last(), ec_);
    return !ec_;
  }
  bool started() const { return started_; }

 private:
  Stream& s_;
  Slot& slot_;
  int64_t idle_;
  bool keepAlive_;
  bool started_ = false;
  beast::error_code ec_;
};

template <class Stream>
bool Connection<Stream>::chat(http::request_parser<http::empty_body>& hp, Req& r, const Account& a) {
  auto b = body(hp, r, svc_.config().aiBodyLimit);
  if (!b) return false;
  // The upstream may think for minutes between two pieces.
  ChunkedReply<Stream> out(s_, *slot_, std::max(svc_.config().idleSeconds, svc_.config().aiTimeoutSeconds), r.keepAlive);
  // Needed besides the arming inside the reply, because nothing is written until the upstream
  // gives its first answer.
  slot_->arm(std::max(svc_.config().idleSeconds, svc_.config().aiTimeoutSeconds));
  auto res = forwardChat(svc_, a, *b, r.accept, out);
  // Once the header is out, the status can no longer change, so an error from the upstream call is
  // not reported as a new response.
  if (out.started()) return out.finish() && r.keepAlive;
  if (!res) return error(r, res.error(), true);
  return false;
}

// Turns the HTTP connection into a room member. Failures up to the reservation are still answered
// as plain HTTP; after it, the session is responsible for the reserved place.
template <class Stream>
bool Connection<Stream>::upgrade(http::request_parser<http::empty_body>& hp, Req& r, const std::string& room) {
  auto account = svc_.authenticate(r.authorization);
  if (!account) return error(r, account.error(), false);
  if (auto ok = srv_.rooms().reserve(room); !ok) return error(r, ok.error(), false);
  // From here the member owns the stream; this thread lets go of it.
  srv_.releaseSlot(slot_);
  handedOver_ = true;
  // After this move s_ is an empty shell. handedOver_ makes serve() return without its usual
  // closing steps, which would act on that shell.
  auto session = std::make_shared<WsSession<Stream>>(srv_, std::move(s_), room, account->displayName);
  session->start(hp.release());
  // Ends the request loop and this connection's thread; the session lives on in its asynchronous
  // handlers.
  return false;
}

}  // namespace

// ---- ServerImpl ----

Status ServerImpl::start() {
  beast::error_code ec;
  auto addr = net::ip::make_address(opts_.host, ec);
  if (ec) return fail("listen address " + opts_.host + ": " + ec.message());
  tcp::endpoint ep(addr, opts_.port);
  acceptor_.open(ep.protocol(), ec);
  // Allows binding again soon after a restart, while old connections on the port are still winding
  // down.
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(ep, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen on " + opts_.host + ":" + std::to_string(opts_.port) + ": " + ec.message());
  // Either option turns TLS on, so a half-finished setup does not silently fall back to plain
  // HTTP.
  if (!opts_.tlsCert.empty() || !opts_.tlsKey.empty()) {
    tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
    tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                      ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls_->use_certificate_chain_file(opts_.tlsCert, ec);
    if (ec) return fail("TLS certificate " + opts_.tlsCert + ": " + ec.message());
    tls_->use_private_key_file(opts_.tlsKey, ssl::context::pem, ec);
    if (ec) return fail("TLS key " + opts_.tlsKey + ": " + ec.message());
  }
  // Asks the socket and not the options, because with port 0 the system picks the real port.
  auto local = acceptor_.local_endpoint();
  // IPv6 addresses need brackets in a URL to keep their colons apart from the port.
  std::string host = local.address().is_v6() ? "[" + local.address().to_string() + "]" : local.address().to_string();
  base_ = std::string(tls_ ? "https://" : "http://") + host + ":" + std::to_string(local.port());
  // Must come before the I/O thread starts, or run() would find no work and return at once.
  work_.emplace(ioc_.get_executor());
  ioThread_ = std::thread([this] { ioc_.run(); });
  watchThread_ = std::thread([this] { watchLoop(); });
  // Started last, when tls_ and the other threads that connections rely on are in place.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return {};
}

void ServerImpl::acceptLoop() {
  for (;;) {
    // Bound to ioc_ although it is used with blocking calls here, so that a later WebSocket
    // session runs its handlers on the I/O thread.
    tcp::socket sock(ioc_);
    beast::error_code ec;
    acceptor_.accept(sock, ec);
    {
      std::lock_guard lock(mu_);
      // Tested before the error, since shutdown() wakes accept() by making it fail.
      if (stopping_) return;
    }
    if (ec) {
      if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let connections end
      }
      continue;
    }
    std::unique_lock lock(mu_);
    if (connections_ >= service_.config().maxConnections) {
      lock.unlock();
      sock.close(ec);  // over the limit: refuse rather than queue without bound
      continue;
    }
    // Counted before the thread exists, so shutdown() cannot miss a connection that is just
    // starting.
    ++connections_;
    lock.unlock();
    std::thread([this, s = std::move(sock)]() mutable { runConnection(std::move(s)); }).detach();
  }
}

// Owns the stream of one connection from accept to close. The slot is registered before the first
// blocking read, so the watchdog can cut off a client that never sends anything.
void ServerImpl::runConnection(tcp::socket sock) {
  auto slot = std::make_shared<Slot>();
  // Read now, because the socket is moved into a stream below.
  slot->fd = sock.native_handle();
  beast::error_code ec;
  auto remote = sock.remote_endpoint(ec);
  std::string address = ec ? std::string() : remote.address().to_string();
  // Sends small writes at once, which matters for chat pieces and short replies.
  sock.set_option(tcp::no_delay(true), ec);
  {
    std::lock_guard lock(mu_);
    slots_.push_back(slot);
  }
  if (tls_) {
    TlsStream s(beast::tcp_stream(std::move(sock)), *tls_);
    slot->arm(service_.config().idleSeconds);
    s.handshake(ssl::stream_base::server, ec);
    // A failed handshake skips straight to the cleanup, as no HTTP reply can be sent.
    if (!ec) serve(s, slot, address);
    releaseSlot(slot);  // before the socket closes and its number can be reused
  } else {
    PlainStream s(std::move(sock));
    serve(s, slot, address);
    releaseSlot(slot);
  }
  std::lock_guard lock(mu_);
  // This also happens after a hand-over, so WebSocket members do not count towards maxConnections;
  // sessions_ covers them.
  --connections_;
  // Notified with mu_ still held, so shutdown() cannot go on to destroy cv_ during the call.
  cv_.notify_all();
}

template <class Stream>
void ServerImpl::serve(Stream& s, const std::shared_ptr<Slot>& slot, const std::string& address) {
  Connection<Stream> c(*this, s, slot);
  while (c.one(address)) {
    // Checked after each request: a stopping server lets the current one finish but takes no
    // further one.
    std::lock_guard lock(mu_);
    if (stopping_) break;
  }
  if (c.handedOver()) return;
  // A lingering close: a reply sent before the request body was read must reach the
  // client, which an immediate close with unread data (a reset) can destroy.
  auto& sock = beast::get_lowest_layer(s).socket();
  beast::error_code ec;
  sock.shutdown(tcp::socket::shutdown_send, ec);
  // Together with the 8 MiB bound below this limits the lingering: a client that neither closes
  // nor finishes sending is cut off after about two seconds.
  slot->arm(2);
  std::vector<char> drain(64 * 1024);
  for (size_t total = 0; !ec && total < (size_t{8} << 20);) total += sock.read_some(net::buffer(drain), ec);
  slot->deadline = 0;
}

void ServerImpl::watchLoop() {
  int64_t lastExpiry = 0;
  std::unique_lock lock(mu_);
  while (!stopped_) {
    // The wait gives up mu_, and its length sets the precision: a deadline may be overrun by about
    // a quarter of a second.
    cv_.wait_for(lock, std::chrono::milliseconds(250));
    int64_t now = steadyMillis();
    for (auto& s : slots_) {
      int64_t d = s->deadline;
      // A stopping server closes idle connections at once.
      if ((d != 0 && now > d) || (stopping_ && s->idle)) {
        ::shutdown(s->fd, SHUT_RDWR);
        // Disarmed so that the next rounds do not shut the same socket down for its deadline
        // again.
        s->deadline = 0;
      }
    }
    if (now - lastExpiry > 30000) {
      lastExpiry = now;
      // The sweep works on the records and takes the rooms' own lock; holding mu_ meanwhile would
      // stall new and ending connections.
      lock.unlock();
      rooms_.expire();
      service_.records().deleteExpiredSessions(unixSeconds());
      lock.lock();
    }
  }
}

// The order matters: stop accepting, ask the members to close, let requests finish, cut off the
// rest, and only then stop the watchdog and the I/O thread they depend on.
void ServerImpl::shutdown() {
  {
    std::lock_guard lock(mu_);
    // Makes a second call harmless, such as the destructor's after an explicit one, and covers a
    // server whose start() failed.
    if (stopping_ || base_.empty()) return;
    stopping_ = true;
  }
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocking accept
  // After this join no new connection can be counted, so waiting for zero below is meaningful.
  if (acceptThread_.joinable()) acceptThread_.join();
  rooms_.closeAll();
  {
    std::unique_lock lock(mu_);
    // Wakes the watchdog, which closes idle connections at once instead of leaving them to use up
    // the grace period.
    cv_.notify_all();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(service_.config().shutdownSeconds);
    cv_.wait_until(lock, until, [&] { return connections_ == 0; });
    for (auto& s : slots_) ::shutdown(s->fd, SHUT_RDWR);  // what is still running is cut off
    // The threads just cut off still need a moment to notice and leave.
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return connections_ == 0; });
    stopped_ = true;
    cv_.notify_all();
  }
  if (watchThread_.joinable()) watchThread_.join();
  // Waits at most 100 times 20 ms, about two seconds, for the members' closing handshakes, which
  // need the I/O thread still running.
  for (int i = 0; i < 100 && sessions_ > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rooms_.clear();  // no member may outlive the I/O context its socket belongs to
  work_.reset();
  // Makes run() return even if handlers are still pending, so the join below does not wait for a
  // slow member.
  ioc_.stop();
  if (ioThread_.joinable()) ioThread_.join();
  beast::error_code ec;
  acceptor_.close(ec);
}

// If start() fails, the half-built server is destroyed here; its destructor finds base_ empty and
// has no threads to join.
Result<std::unique_ptr<Server>> startServer(Service& service, const ListenOptions& opts) {
  auto s = std::make_unique<ServerImpl>(service, opts);
  TRY_STATUS(s->start());
  return std::unique_ptr<Server>(std::move(s));
}

}  // namespace tavik::cloudsvc
