#include "host/http/server.hpp"

#include <httplib.h>
#include <sys/socket.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "host/http/auth.hpp"

namespace tavik::host::http {

namespace {

constexpr std::string_view CallPrefix = "/api/call/";
constexpr std::string_view HostPrefix = "/api/host/";
constexpr std::string_view EventsPath = "/api/events";
// Comments on an idle stream find clients that went away.
constexpr auto HeartbeatEvery = std::chrono::seconds(15);

bool validBindingName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool isJSONContentType(std::string_view ct) {
  auto semi = ct.find(';');
  std::string_view base = ct.substr(0, semi);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  if (base.size() != 16) return false;
  std::string lower(base);
  for (auto& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "application/json";
}

void plain(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
}

void jsonBody(httplib::Response& res, int status, std::string body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(body), "application/json");
}

// {"error": message, "code": code}; the code is left out when the error has none.
std::string errorBody(std::string_view message, std::string_view code = {}) {
  std::string body = "{\"error\":" + json::quoteString(message);
  if (!code.empty()) body += ",\"code\":" + json::quoteString(code);
  return body + "}";
}

// The room of an invite link's path, "/meet/" and nine digits with an optional "/".
std::optional<std::string> inviteRoom(std::string_view path) {
  constexpr std::string_view prefix = "/meet/";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view room = path.substr(prefix.size());
  if (room.ends_with('/')) room.remove_suffix(1);
  if (room.size() != 9) return std::nullopt;
  for (char c : room)
    if (c < '0' || c > '9') return std::nullopt;
  return std::string(room);
}

}  // namespace

struct Server::Impl {
  ServerConfig cfg;
  httplib::Server svr;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopped{false};
  std::atomic<bool> listenReturned{false};
  bool started = false;
  HandoffCodes handoffs;

  explicit Impl(ServerConfig c) : cfg(std::move(c)) {}

  void install() {
    size_t workers = cfg.workers;
    svr.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // The library's default adds SO_REUSEPORT, with which a second instance binds the
    // same port and the kernel hands it some of the first one's connections (each
    // refused for the other's token). Only SO_REUSEADDR: a port in use stays taken.
    svr.set_socket_options([](int sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Short idle keep-alive so that stop() does not wait long for idle connections.
    svr.set_keep_alive_timeout(2);
    svr.set_default_headers({
        {"X-Content-Type-Options", "nosniff"},
        {"X-Frame-Options", "SAMEORIGIN"},
        {"Referrer-Policy", "no-referrer"},
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      plain(res, 500, "internal error");
    });
    // Every decision is made here, before the library's own routing (whose patterns are
    // std::regex and must never see long paths). Only authenticated, well-formed calls
    // go on to the POST route below, which needs the body.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      // Only loopback clients: compression saves nothing here and the library's brotli
      // (at its slowest level, on every request) held each page script back for seconds.
      // The request object is ours; only the handler's view of it is const.
      const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
      return preRoute(req, res) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
    });
    svr.Post("/api/(call|host)/([A-Za-z0-9_]+)", [this](const httplib::Request& req, httplib::Response& res) {
      call(req, res);
    });
  }

  // True when the request was answered here.
  bool preRoute(const httplib::Request& req, httplib::Response& res) {
    AuthRequest ar;
    ar.method = req.method;
    ar.target = req.target;
    ar.host = req.get_header_value("Host");
    ar.origin = req.get_header_value("Origin");
    ar.cookie = req.get_header_value("Cookie");
    ar.authorization = req.get_header_value("Authorization");
    if (req.get_header_value_count("Host") != 1 || req.get_header_value_count("Origin") > 1) {
      plain(res, 403, "forbidden");
      return true;
    }
    AuthDecision d = authenticate(cfg.token, port, ar, &handoffs);
    switch (d.kind) {
      case AuthDecision::Kind::Forbidden: plain(res, 403, "forbidden"); return true;
      case AuthDecision::Kind::Redirect:
        res.status = 303;
        res.set_header("Location", d.location);
        res.set_header("Set-Cookie", d.setCookie);
        res.set_header("Cache-Control", "no-store");
        return true;
      case AuthDecision::Kind::Allow: break;
    }

    std::string_view path = req.path;
    bool isCall = path.starts_with(CallPrefix) || path.starts_with(HostPrefix);
    if (isCall) {
      if (req.method != "POST") {
        res.set_header("Allow", "POST");
        plain(res, 405, "method not allowed");
        return true;
      }
      std::string_view name = path.substr(CallPrefix.size());
      const Registry* reg = path.starts_with(CallPrefix) ? cfg.bindings : cfg.hostServices;
      if (!validBindingName(name) || !reg || !reg->has(name)) {
        jsonBody(res, 404, errorBody("unknown binding " + std::string(name.substr(0, 64))));
        return true;
      }
      if (!isJSONContentType(req.get_header_value("Content-Type"))) {
        jsonBody(res, 400, errorBody("content type must be application/json"));
        return true;
      }
      return false;  // the POST route reads the body and calls
    }
    if (path == EventsPath) {
      if (req.method != "GET") {
        res.set_header("Allow", "GET");
        plain(res, 405, "method not allowed");
        return true;
      }
      eventStream(res);
      return true;
    }
    if (path.starts_with("/api/")) {
      plain(res, 404, "404 page not found");
      return true;
    }
    if (req.method != "GET" && req.method != "HEAD") {
      res.set_header("Allow", "GET, HEAD");
      plain(res, 405, "method not allowed");
      return true;
    }
    if (auto room = inviteRoom(path)) {
      // The page's files are addressed from "/", so an invite link opens the page there
      // with the room in the fragment, which the page reads once at start-up.
      res.status = 303;
      res.set_header("Location", "/#/meet/" + *room);
      res.set_header("Cache-Control", "no-store");
      return true;
    }
    serveFile(req, res);
    return true;
  }

  void call(const httplib::Request& req, httplib::Response& res) {
    std::string_view path = req.path;
    const Registry* reg = path.starts_with(CallPrefix) ? cfg.bindings : cfg.hostServices;
    std::string_view name = path.substr(CallPrefix.size());
    CallOutcome out = reg->call(name, req.body);
    switch (out.kind) {
      case CallOutcome::Kind::Result: jsonBody(res, 200, "{\"result\":" + out.text + "}"); break;
      case CallOutcome::Kind::Failed: jsonBody(res, 200, errorBody(out.text, out.code)); break;
      case CallOutcome::Kind::UnknownBinding: jsonBody(res, 404, errorBody(out.text)); break;
      case CallOutcome::Kind::BadRequest: jsonBody(res, 400, errorBody(out.text)); break;
    }
  }

  void eventStream(httplib::Response& res) {
    auto hub = cfg.events;
    auto sub = hub->subscribe();
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    struct StreamState {
      bool greeted = false;
      std::chrono::steady_clock::time_point lastWrite = std::chrono::steady_clock::now();
    };
    auto state = std::make_shared<StreamState>();
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub, state](size_t, httplib::DataSink& sink) {
          if (!state->greeted) {
            // Tells the client the stream is subscribed: events from now on reach it.
            state->greeted = true;
            return sink.write(": connected\n\n", 13);
          }
          if (stopped.load() || sub->closed()) {
            sink.done();
            return true;
          }
          auto ev = sub->next(std::chrono::milliseconds(500));
          if (ev) {
            std::string msg = "event: " + ev->name + "\ndata: " + ev->payload + "\n\n";
            state->lastWrite = std::chrono::steady_clock::now();
            return sink.write(msg.data(), msg.size());
          }
          if (sub->closed() || stopped.load()) {
            sink.done();
            return true;
          }
          if (std::chrono::steady_clock::now() - state->lastWrite >= HeartbeatEvery) {
            state->lastWrite = std::chrono::steady_clock::now();
            return sink.write(": keep-alive\n\n", 14);
          }
          return sink.is_writable();
        },
        [hub, sub](bool) { hub->unsubscribe(sub); });
  }

  void serveFile(const httplib::Request& req, httplib::Response& res) {
    FileRequest fr;
    fr.method = req.method;
    fr.path = req.path;
    for (const auto& [k, v] : req.headers) fr.headers.emplace_back(k, v);
    FileResponse out;
    cfg.files(fr, out);
    // The library would cut the body by the request's ranges a second time; the request
    // object is ours (only the handler's view of it is const).
    if (out.rangesApplied) const_cast<httplib::Request&>(req).ranges.clear();
    res.status = out.status;
    for (auto& [k, v] : out.headers) {
      // The library writes Content-Length itself, from the body it sends.
      if (out.rangesApplied && ::strcasecmp(k.c_str(), "Content-Length") == 0) continue;
      res.set_header(k, v);
    }
    if (out.status == 304 || out.contentType.empty()) {
      res.body.clear();
    } else if (out.stream && out.stream->size() > 0) {
      auto body = out.stream;
      res.set_content_provider(static_cast<size_t>(body->size()), out.contentType,
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 char buf[65536];
                                 int64_t n = body->readAt(offset, buf, std::min(length, sizeof buf));
                                 return n > 0 && sink.write(buf, static_cast<size_t>(n));
                               });
    } else {
      res.set_content(std::move(out.body), out.contentType);
    }
  }
};

Server::Server(ServerConfig config) : impl_(std::make_unique<Impl>(std::move(config))) { impl_->install(); }

Server::~Server() { stop(); }

Status Server::bind() {
  auto& im = *impl_;
  if (im.cfg.port > 0) {
    if (!im.svr.bind_to_port("127.0.0.1", im.cfg.port)) {
      return fail("cannot listen on 127.0.0.1:" + std::to_string(im.cfg.port));
    }
    im.port = im.cfg.port;
    return {};
  }
  if (im.cfg.preferredPort > 0 && im.svr.bind_to_port("127.0.0.1", im.cfg.preferredPort)) {
    im.port = im.cfg.preferredPort;
    return {};
  }
  int p = im.svr.bind_to_any_port("127.0.0.1");
  if (p <= 0) return fail("cannot listen on 127.0.0.1");
  im.port = p;
  return {};
}

void Server::start() {
  auto& im = *impl_;
  if (im.started) return;
  im.started = true;
  im.thread = std::thread([&im] {
    im.svr.listen_after_bind();
    im.listenReturned = true;
  });
  // The library's stop() does nothing until its accept loop runs; wait for it so that a
  // stop right after start is never lost.
  while (!im.svr.is_running() && !im.listenReturned.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void Server::stop() {
  auto& im = *impl_;
  if (im.stopped.exchange(true)) return;
  if (im.cfg.events) im.cfg.events->close();
  im.svr.stop();
  if (im.thread.joinable()) im.thread.join();
}

int Server::port() const { return impl_->port; }

std::string Server::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::string Server::startURL() const { return origin() + "/?token=" + impl_->cfg.token; }

Result<std::string> Server::handoffURL(std::string_view path) {
  if (!handoffPathAllowed(path)) return fail("not a page address: " + std::string(path));
  TRY_ASSIGN(std::string code, impl_->handoffs.issue());
  // The fragment goes after the query; the browser keeps it across the sign-in redirect.
  auto hash = path.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : path.substr(hash);
  return origin() + std::string(path.substr(0, hash)) + "?handoff=" + code + std::string(fragment);
}

}  // namespace tavik::host::http
