// The meeting signalling WebSocket on Boost.Beast, plain or over TLS, optionally through
// an HTTP proxy tunnel. Beast stays in this one file: it is slow to compile.
//
// Each connection runs its own io_context on one thread. The relay's reader and writer
// threads post their operations to it and wait for the outcome, so Beast sees a single
// strand, one read and one write may be pending together, and a ping that arrives
// while a read is pending is answered by Beast itself.
#include <utility>  // before asio: its coroutine header uses std::exchange without including it

#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "cloud/client.hpp"
#include "core/text.hpp"

namespace tavik::cloud {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

using Plain = websocket::stream<beast::tcp_stream>;
using Secure = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// The parts of a ws:// or wss:// URL the dial needs.
struct Target {
  bool secure = false;
  std::string host;      // without brackets
  std::string port;
  std::string hostport;  // as written in the URL, for the Host header and CONNECT
  std::string path;
};

Result<Target> splitSignalURL(const std::string& url) {
  Target t;
  std::string_view rest = url;
  if (rest.starts_with("wss://")) {
    t.secure = true;
    rest.remove_prefix(6);
  } else if (rest.starts_with("ws://")) {
    rest.remove_prefix(5);
  } else {
    return fail("invalid meeting URL");
  }
  const auto slash = rest.find('/');
  t.hostport = std::string(rest.substr(0, slash));
  t.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string_view hp = t.hostport;
  if (hp.starts_with("[")) {
    const auto close = hp.find(']');
    if (close == std::string_view::npos) return fail("invalid meeting URL");
    t.host = std::string(hp.substr(1, close - 1));
    hp.remove_prefix(close + 1);
    if (hp.starts_with(":")) t.port = std::string(hp.substr(1));
  } else {
    const auto colon = hp.rfind(':');
    t.host = std::string(hp.substr(0, colon));
    if (colon != std::string_view::npos) t.port = std::string(hp.substr(colon + 1));
  }
  if (t.port.empty()) t.port = t.secure ? "443" : "80";
  if (t.host.empty()) return fail("invalid meeting URL");
  return t;
}

std::string env(const char* a, const char* b) {
  for (const char* n : {a, b}) {
    const char* v = std::getenv(n);
    if (v && *v) return v;
  }
  return "";
}

// NO_PROXY: a comma-separated list of host names (a leading "." allowed) matching the
// host and its subdomains, or "*" for every host.
bool noProxyMatches(std::string_view host) {
  const std::string list = env("no_proxy", "NO_PROXY");
  std::string_view rest = list;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view entry = text::trimSpace(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entry.starts_with(".")) entry.remove_prefix(1);
    const std::string e = text::toLowerASCII(entry);
    if (host == e || (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

struct Proxy {
  std::string host, port, hostport;
  std::string authorization;  // "Basic ..." when the proxy URL carries a user
};

std::string base64(std::string_view s) {
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The environment's proxy for `t`, if any. Only HTTP proxies (CONNECT tunnels) are
// spoken; another kind is an error rather than a silent direct connection.
Result<std::optional<Proxy>> proxyFor(const Target& t, bool direct) {
  if (direct) return std::optional<Proxy>();
  std::string raw = t.secure ? env("https_proxy", "HTTPS_PROXY") : env("http_proxy", "HTTP_PROXY");
  if (raw.empty()) raw = env("all_proxy", "ALL_PROXY");
  if (raw.empty() || noProxyMatches(text::toLowerASCII(t.host))) return std::optional<Proxy>();
  std::string_view rest = raw;
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    const std::string scheme = text::toLowerASCII(rest.substr(0, sep));
    if (scheme != "http") return fail("proxy " + text::quote(raw) + ": only http proxies are supported for meetings");
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  Proxy p;
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    p.authorization = "Basic " + base64(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  auto split = splitSignalURL("ws://" + std::string(rest) + "/");
  if (!split || rest.empty()) return fail("invalid proxy address " + text::quote(raw));
  p.host = split->host;
  p.port = split->port;
  p.hostport = split->hostport;
  return std::optional<Proxy>(std::move(p));
}

Error transport(std::string_view what, const beast::error_code& ec) {
  return Error::coded("NETWORK", std::string(what) + ": " + ec.message());
}

template <class Ws>
class Conn final : public MeetingConn, public std::enable_shared_from_this<Conn<Ws>> {
 public:
  Conn() : work_(net::make_work_guard(ioc_)), ws_(makeStream()) {
    thread_ = std::thread([this] { ioc_.run(); });
  }

  ~Conn() override {
    closed_ = true;
    net::post(ioc_, [this] { shut(); });
    // Every operation ends once the socket is closed; stop() makes sure run() returns.
    net::post(ioc_, [this] { ioc_.stop(); });
    work_.reset();
    thread_.join();
  }

  Result<std::string> read() override {
    if (closed_) return fail(Error::coded("NETWORK", "meeting connection closed"));
    std::promise<Result<std::string>> done;
    auto result = done.get_future();
    net::post(ioc_, [this, &done] {
      ws_.async_read(rbuf_, [this, &done](beast::error_code ec, size_t) {
        if (ec) {
          done.set_value(fail(transport("meeting read", ec)));
          return;
        }
        std::string msg = beast::buffers_to_string(rbuf_.data());
        rbuf_.consume(rbuf_.size());
        done.set_value(std::move(msg));
      });
    });
    return result.get();
  }

  Status write(std::string_view text, std::chrono::steady_clock::duration limit) override {
    if (closed_) return fail(Error::coded("NETWORK", "meeting connection closed"));
    std::promise<Status> done;
    auto result = done.get_future();
    net::post(ioc_, [this, &done, text, limit] {
      // A peer that stops reading would hold the writer for ever: past the limit the
      // connection is given up.
      wtimer_.expires_after(limit);
      wtimer_.async_wait([this](beast::error_code ec) {
        if (!ec) {
          writeTimedOut_ = true;
          shut();
        }
      });
      ws_.text(true);
      ws_.async_write(net::buffer(text.data(), text.size()), [this, &done](beast::error_code ec, size_t) {
        wtimer_.cancel();
        if (!ec) {
          done.set_value(Status{});
        } else if (writeTimedOut_) {
          done.set_value(fail(Error::coded("NETWORK", "meeting write: not done within the time limit")));
        } else {
          done.set_value(fail(transport("meeting write", ec)));
        }
      });
    });
    return result.get();
  }

  void close() override {
    if (closed_.exchange(true)) return;
    net::post(ioc_, [this] { shut(); });
  }

  // Dials `t` (through `proxy` when set) and runs the opening handshake with `token`.
  // Cancelling `ctx` or passing kMeetingHandshakeLimit closes the socket at once.
  Status dial(const Context& ctx, const Target& t, const std::optional<Proxy>& proxy, const std::string& token,
              const std::string& url) {
    // The cancellation may run on another thread just as the dial ends and the
    // connection goes away: it holds the connection only while it acts.
    const uint64_t hook = ctx.onCancel([weak = this->weak_from_this()] {
      if (auto self = weak.lock()) {
        self->canceled_ = true;
        net::post(self->ioc_, [raw = self.get()] { raw->shut(); });
      }
    });
    // The timer lives and dies on the loop's thread.
    std::optional<net::steady_timer> limit;
    net::post(ioc_, [&] {
      limit.emplace(ioc_);
      limit->expires_after(kMeetingHandshakeLimit);
      limit->async_wait([this](beast::error_code ec) {
        if (!ec) {
          timedOut_ = true;
          shut();
        }
      });
    });

    std::promise<void> finished;
    beast::error_code ec;
    websocket::response_type res;
    std::string failure;  // a failure that is not a transport error code
    net::co_spawn(ioc_, handshake(t, proxy, token, res, ec, failure), [&](std::exception_ptr e) {
      if (e) failure = "meeting dial failed unexpectedly";
      finished.set_value();
    });
    finished.get_future().wait();
    ctx.removeOnCancel(hook);
    std::promise<void> stopped;
    net::post(ioc_, [&] {
      limit.reset();
      stopped.set_value();
    });
    stopped.get_future().wait();

    if (canceled_) return fail(Context::canceledError());
    if (timedOut_) return fail(Error::coded("NETWORK", "meeting handshake with " + url + " did not finish within 45 seconds"));
    if (!failure.empty()) return fail(failure);
    if (ec == websocket::error::upgrade_declined) {
      // The refusal's body is the service's error envelope (ROOM_FULL and the like).
      return fail(apiError(static_cast<int>(res.result_int()), res.body()));
    }
    if (ec) return fail(transport("meeting dial " + url, ec));
    // From now on the relay bounds writes itself and reads wait as long as it takes.
    beast::get_lowest_layer(ws_).expires_never();
    return {};
  }

 private:
  static constexpr bool kSecure = std::is_same_v<Ws, Secure>;

  Ws makeStream() {
    if constexpr (kSecure) {
      tls_.set_default_verify_paths();
      tls_.set_verify_mode(ssl::verify_peer);
      return Ws(ioc_, tls_);
    } else {
      return Ws(ioc_);
    }
  }

  net::awaitable<void> handshake(Target t, std::optional<Proxy> proxy, std::string token,
                                 websocket::response_type& res, beast::error_code& ec, std::string& failure) {
    auto& tcpStream = beast::get_lowest_layer(ws_);
    tcp::resolver resolver(ioc_);
    const std::string& host = proxy ? proxy->host : t.host;
    const std::string& port = proxy ? proxy->port : t.port;
    auto found = co_await resolver.async_resolve(host, port, net::redirect_error(net::use_awaitable, ec));
    if (ec || aborted()) co_return;
    // Connecting opens a new socket, so a close that came before it is repeated here.
    co_await tcpStream.async_connect(found, net::redirect_error(net::use_awaitable, ec));
    if (ec) co_return;
    if (aborted()) {
      shut();
      co_return;
    }

    if (proxy) {
      http::request<http::empty_body> req{http::verb::connect, t.hostport, 11};
      req.set(http::field::host, t.hostport);
      if (!proxy->authorization.empty()) req.set(http::field::proxy_authorization, proxy->authorization);
      co_await http::async_write(tcpStream, req, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      beast::flat_buffer buf;
      http::response_parser<http::empty_body> parser;
      parser.skip(true);  // a tunnel's answer has no body
      co_await http::async_read_header(tcpStream, buf, parser, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
      if (parser.get().result_int() != 200) {
        failure = "proxy " + proxy->hostport + " refused the tunnel to " + t.hostport + " (HTTP " +
                  std::to_string(parser.get().result_int()) + ")";
        co_return;
      }
    }

    if constexpr (kSecure) {
      auto& tls = ws_.next_layer();
      if (!SSL_set_tlsext_host_name(tls.native_handle(), t.host.c_str())) {
        failure = "cannot set the TLS server name " + t.host;
        co_return;
      }
      tls.set_verify_callback(ssl::host_name_verification(t.host));
      co_await tls.async_handshake(ssl::stream_base::client, net::redirect_error(net::use_awaitable, ec));
      if (ec) co_return;
    }

    ws_.read_message_max(kMeetingReadLimit);
    ws_.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
      req.set(http::field::authorization, "Bearer " + token);
      req.set(http::field::user_agent, "tavik");
    }));
    co_await ws_.async_handshake(res, t.hostport, t.path, net::redirect_error(net::use_awaitable, ec));
  }

  bool aborted() const { return canceled_ || timedOut_; }

  // On the loop's thread only.
  void shut() {
    beast::error_code ignored;
    auto& sock = beast::get_lowest_layer(ws_).socket();
    if (sock.is_open()) {
      sock.shutdown(tcp::socket::shutdown_both, ignored);
      sock.close(ignored);
    }
    wtimer_.cancel();
  }

  // Declaration order is destruction order reversed: the stream goes before the loop.
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  ssl::context tls_{ssl::context::tls_client};
  Ws ws_;
  net::steady_timer wtimer_{ioc_};
  beast::flat_buffer rbuf_;
  std::atomic<bool> closed_ = false;
  bool writeTimedOut_ = false;  // on the loop's thread
  std::atomic<bool> canceled_ = false, timedOut_ = false;  // while dialling
  std::thread thread_;
};

template <class Ws>
Result<std::shared_ptr<MeetingConn>> dialWith(const Context& ctx, const Target& t, const std::optional<Proxy>& proxy,
                                              const std::string& token, const std::string& url) {
  auto conn = std::make_shared<Conn<Ws>>();
  TRY_STATUS(conn->dial(ctx, t, proxy, token, url));
  return std::shared_ptr<MeetingConn>(std::move(conn));
}

}  // namespace

Result<std::shared_ptr<MeetingConn>> Client::DialMeeting(const Context& ctx, std::string_view token,
                                                         std::string_view roomID) const {
  TRY_ASSIGN(std::string url, meetingSignalURL(server_.base, roomID));
  TRY_ASSIGN(Target t, splitSignalURL(url));
  TRY_ASSIGN(std::optional<Proxy> proxy, proxyFor(t, server_.loopback || directServer(server_.base)));
  if (auto err = ctx.err()) return fail(*err);
  if (t.secure) return dialWith<Secure>(ctx, t, proxy, std::string(token), url);
  return dialWith<Plain>(ctx, t, proxy, std::string(token), url);
}

}  // namespace tavik::cloud
