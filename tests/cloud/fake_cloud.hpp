/*
 * Answers the cloud client's requests from memory, over a real local connection. The constructor
 * registers the routes, binds a port and only then starts the server thread; the destructor stops
 * the server and joins the thread. Each request is first recorded and offered to the override, and
 * goes on to its route only when the override declines. The handlers guard their records with mu_
 * but read the account fields without it, so a test should change those only while no request is
 * running.
 */
#pragma once
// A scripted cloud service on 127.0.0.1 speaking the service's HTTP wire (accounts,
// backups with versions), with a hook to answer any request with a fault the real
// service cannot produce (hostile or cut-off archives, error pages, redirects).
#include <httplib.h>

#include "support/httplib_thread.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tavik::cloud::fixtures {

class FakeCloud {
 public:
  // Version 0 stands for a backup that was never uploaded; the first accepted upload makes it 1.
  struct Stored {
    std::string data;
    int64_t version = 0;
  };
  // Returns true when it answered the request itself.
  using Override = std::function<bool(const httplib::Request&, httplib::Response&)>;

  FakeCloud() {
    srv_.Post("/auth/register", [this](const auto& req, auto& res) { signIn(req, res, "/auth/register"); });
    srv_.Post("/auth/register/number", [this](const auto& req, auto& res) { signIn(req, res, "/auth/register/number"); });
    srv_.Post("/auth/login", [this](const auto& req, auto& res) { signIn(req, res, "/auth/login"); });
    srv_.Post("/auth/logout", [this](const auto& req, auto& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu_);
      ++logouts;
      res.set_content("{}", "application/json");
    });
    srv_.Delete("/auth/me", [this](const auto& req, auto& res) {
      if (!authorised(req, res)) return;
      // The password is looked for as raw JSON text, so the body must have no blank after the
      // colon.
      if (req.body.find("\"password\":\"" + password + "\"") == std::string::npos) {
        return error(res, 403, "WRONG_PASSWORD", "wrong password");
      }
      std::lock_guard lock(mu_);
      vaults.clear();
      deleted = true;
      res.set_content("{}", "application/json");
    });
    srv_.Get("/vaults", [this](const auto& req, auto& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu_);
      // used() takes no lock of its own and relies on the one held here. Names go into the JSON
      // unescaped, so they must not contain quotes or backslashes.
      std::string out = R"({"quota":{"used":)" + std::to_string(used()) + R"(,"limit":104857600},"vaults":[)";
      bool first = true;
      for (const auto& [name, v] : vaults) {
        if (!first) out += ",";
        first = false;
        out += R"({"name":")" + name + R"(","size":)" + std::to_string(v.data.size()) + R"(,"version":)" +
               std::to_string(v.version) + R"(,"updatedAt":1700000000})";
      }
      res.set_content(out + "]}", "application/json");
    });
    srv_.Put(R"(/vaults/(.+))", [this](const auto& req, auto& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu_);
      const std::string name = req.matches[1];
      // The text (none) tells an absent header from an empty one, and it never equals a version
      // number, so such an upload is refused.
      lastIfMatch = req.has_header("If-Match") ? req.get_header_value("If-Match") : "(none)";
      lastUploadName = name;
      // Looking the name up creates it at version 0, which is why a first upload has to present 0.
      Stored& v = vaults[name];
      if (lastIfMatch != std::to_string(v.version)) {
        // Removes the entry that the lookup above just created, so a refused first upload does not
        // show up in the list.
        if (v.version == 0 && v.data.empty()) vaults.erase(name);
        return error(res, 409, "VERSION_CONFLICT", "the cloud has a newer backup");
      }
      v.data = req.body;
      v.version += 1;
      res.set_content(R"({"name":")" + name + R"(","size":)" + std::to_string(v.data.size()) + R"(,"version":)" +
                          std::to_string(v.version) + R"(,"updatedAt":1700000000})",
                      "application/json");
    });
    srv_.Get(R"(/vaults/(.+))", [this](const auto& req, auto& res) {
      if (!authorised(req, res)) return;
      std::lock_guard lock(mu_);
      auto it = vaults.find(req.matches[1]);
      if (it == vaults.end()) return error(res, 404, "NOT_FOUND", "no such backup");
      res.set_header("X-Vault-Version", std::to_string(it->second.version));
      res.set_content(it->second.data, "application/octet-stream");
    });
    srv_.set_pre_routing_handler([this](const auto& req, auto& res) {
      {
        std::lock_guard lock(mu_);
        requests.push_back(req.method + " " + req.path);
      }
      // The override is copied under the lock and called without it: it may stall for seconds, and
      // the other methods must stay usable meanwhile.
      Override o;
      {
        std::lock_guard lock(mu_);
        o = override_;
      }
      if (o && o(req, res)) return httplib::Server::HandlerResponse::Handled;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // The system picks the port, so url() is valid only from here on.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = tavik::testing::listenInBackground(srv_);
  }
  ~FakeCloud() {
    srv_.stop();
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void setOverride(Override o) {
    std::lock_guard lock(mu_);
    override_ = std::move(o);
  }
  // Returns the requests since the last call and empties the list in the same locked step.
  std::vector<std::string> takeRequests() {
    std::lock_guard lock(mu_);
    return std::exchange(requests, {});
  }
  // Gives an empty string for a path that was never posted to.
  std::string lastBody(const std::string& path) {
    std::lock_guard lock(mu_);
    return bodies[path];
  }

  // Static, so an override can answer with the same envelope the routes use.
  static void error(httplib::Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.set_content(R"({"error":{"code":")" + code + R"(","message":")" + message + R"(","serverVersion":"t1"}})",
                    "application/json");
  }

  // Account of this fake service.
  std::string token = "tok-1";
  std::string password = "pw";
  int64_t userID = 42;
  int64_t number = 100042;
  std::string email = "a@example.com";
  std::map<std::string, Stored> vaults;
  std::string lastIfMatch;
  std::string lastUploadName;
  int logouts = 0;
  bool deleted = false;
  std::vector<std::string> requests;

 private:
  int64_t used() const {
    int64_t n = 0;
    for (const auto& [k, v] : vaults) n += static_cast<int64_t>(v.data.size());
    return n;
  }
  // On a refusal the 401 is already written into res, so callers just return.
  bool authorised(const httplib::Request& req, httplib::Response& res) {
    if (req.get_header_value("Authorization") != "Bearer " + token) {
      error(res, 401, "AUTH_EXPIRED", "please log in again");
      return false;
    }
    return true;
  }
  void signIn(const httplib::Request& req, httplib::Response& res, const std::string& path) {
    {
      // Recorded before the password check, so lastBody also shows sign-ins that were refused.
      std::lock_guard lock(mu_);
      bodies[path] = req.body;
    }
    if (req.body.find("\"password\":\"" + password + "\"") == std::string::npos) {
      return error(res, 401, "BAD_CREDENTIALS", "wrong account or password");
    }
    res.set_content(R"({"token":")" + token + R"(","user":{"id":)" + std::to_string(userID) + R"(,"number":)" +
                        std::to_string(number) + R"(,"email":")" + (path == "/auth/register/number" ? "" : email) +
                        R"(","features":["meeting"],"termsVersion":"2026-10-07","minor":false,"extra":1}})",
                    "application/json");
  }

  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  Override override_;
  std::map<std::string, std::string> bodies;
};

}  // namespace tavik::cloud::fixtures
