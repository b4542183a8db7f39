#pragma once
// The HTTP and WebSocket listener. Heavy Boost headers stay in server.cpp.
#include <cstdint>
#include <memory>
#include <string>

#include "cloudsvc/service.hpp"

namespace tavik::cloudsvc {

struct ListenOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port
  std::string tlsCert, tlsKey;
};

class Server {
 public:
  virtual ~Server() = default;
  // "http://HOST:PORT" or "https://HOST:PORT".
  virtual std::string baseURL() const = 0;
  // Stops accepting, lets running requests finish within the configured bound, closes
  // the rest and returns.
  virtual void shutdown() = 0;
};

Result<std::unique_ptr<Server>> startServer(Service& service, const ListenOptions& opts);

}  // namespace tavik::cloudsvc
