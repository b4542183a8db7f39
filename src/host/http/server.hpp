#pragma once
// The loopback HTTP server both hosts use: the page's files (behind the asset
// middleware), binding calls at POST /api/call/<Name>, host services at
// POST /api/host/<Name> and the event stream at GET /api/events. Bound to 127.0.0.1
// only; every request is authenticated (host/http/auth.hpp).
#include <memory>
#include <string>

#include "core/error.hpp"
#include "host/events.hpp"
#include "host/registry.hpp"
#include "host/router.hpp"

namespace tavik::host::http {

struct ServerConfig {
  const Registry* bindings = nullptr;
  const Registry* hostServices = nullptr;  // null: no host services (serve mode)
  std::shared_ptr<EventHub> events;
  FileHandler files;  // the page's files, already wrapped by the middleware
  std::string token;
  int port = 0;           // 0: any free port
  int preferredPort = 0;  // with port 0: tried first, then any free port
  size_t workers = 16;    // bindings and open event streams each hold one while they run
};

class Server {
 public:
  explicit Server(ServerConfig config);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1; the port is known afterwards. Connections wait until start().
  Status bind();
  // Serves on a background thread.
  void start();
  // Ends every event stream, stops accepting, and joins every thread of the server
  // (requests in progress finish first). Idempotent.
  void stop();

  int port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The first navigation's address: origin + "/?token=<token>".
  std::string startURL() const;
  // An address of this server at `path` for another program, usually the system
  // browser: it carries a one-time code (host/http/auth.hpp), not the token.
  Result<std::string> handoffURL(std::string_view path);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik::host::http
