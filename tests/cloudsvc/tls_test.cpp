// tavik-cloud serving HTTPS on a certificate made for the test: a client trusting that
// certificate signs up and lists its backups; one that does not is refused at the
// handshake, and a plain-HTTP client gets no answer.
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>

#include "cloudsvc/cloud_fixture.hpp"

namespace tavik::cloudtest {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

// A self-signed certificate for localhost and 127.0.0.1, made with the openssl command.
struct Certificate {
  fs::path cert, key;
};
Certificate makeCertificate(const fs::path& dir, const std::string& name) {
  Certificate c{dir / (name + ".pem"), dir / (name + "-key.pem")};
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost"
                    " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                    c.key.string() + " -out " + c.cert.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return c;
}

struct Reply {
  beast::error_code error;  // of the connection or the handshake
  int status = 0;
  std::string body;
  json parsed() const { return json::parse(body, nullptr, false); }
};

// One HTTPS request to 127.0.0.1:`port`, checking the server's certificate for the name
// localhost against `caFile`, or against the system's roots when it is empty.
Reply httpsRequest(int port, const fs::path& caFile, http::verb method, const std::string& target,
                   const std::string& body = "", const std::string& token = "") {
  Reply out;
  net::io_context ioc;
  ssl::context ctx(ssl::context::tls_client);
  if (caFile.empty()) {
    ctx.set_default_verify_paths();
  } else {
    ctx.load_verify_file(caFile.string());
  }
  ctx.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> s(ioc, ctx);
  SSL_set_tlsext_host_name(s.native_handle(), "localhost");
  SSL_set1_host(s.native_handle(), "localhost");
  beast::get_lowest_layer(s).expires_after(20s);
  beast::get_lowest_layer(s).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)),
                                     out.error);
  if (out.error) return out;
  s.handshake(ssl::stream_base::client, out.error);
  if (out.error) return out;
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "localhost");
  if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(s, req, out.error);
  if (out.error) return out;
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(s, buf, res, out.error);
  if (out.error) return out;
  out.status = static_cast<int>(res.result_int());
  out.body = res.body();
  beast::error_code ignored;
  s.shutdown(ignored);
  return out;
}

// `tavik-cloud serve` with the given extra arguments; the first line of its output.
struct TlsService {
  TlsService(const TempDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> args{"serve", "--data", (dir.path() / "data").string(), "--listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc = std::make_unique<testing::ServeProcess>(args, dir.path());
    first = proc->firstLine();
  }
  int port() const { return std::stoi(first.substr(first.rfind(':') + 1)); }
  std::unique_ptr<testing::ServeProcess> proc;
  std::string first;
};

TEST(CloudTls, TrustedClientTalksAndOthersAreRefused) {
  TempDir dir;
  auto cert = makeCertificate(dir.path(), "server");
  auto stranger = makeCertificate(dir.path(), "stranger");
  TlsService svc(dir, {"--tls-cert", cert.cert.string(), "--tls-key", cert.key.string()});
  ASSERT_TRUE(svc.first.starts_with("https://127.0.0.1:")) << svc.first << svc.proc->stderrText();

  // A client trusting the certificate signs up and lists its (empty) backups.
  auto reg = httpsRequest(svc.port(), cert.cert, http::verb::post, "/auth/register",
                          json{{"age", "adult14"},
                               {"email", "tls@example.org"},
                               {"password", "correct horse"},
                               {"terms_version", "2026-10-07"}}
                              .dump());
  ASSERT_FALSE(reg.error) << reg.error.message();
  ASSERT_EQ(reg.status, 200) << reg.body;
  std::string token = reg.parsed()["token"];
  auto list = httpsRequest(svc.port(), cert.cert, http::verb::get, "/vaults", "", token);
  ASSERT_FALSE(list.error) << list.error.message();
  EXPECT_EQ(list.status, 200) << list.body;
  EXPECT_TRUE(list.parsed()["vaults"].empty());

  // Clients that do not trust this certificate never get as far as sending a request.
  for (const fs::path& ca : {fs::path(), stranger.cert}) {
    auto refused = httpsRequest(svc.port(), ca, http::verb::get, "/vaults", "", token);
    EXPECT_TRUE(refused.error) << "trusting " << (ca.empty() ? "the system roots" : ca.string());
    EXPECT_EQ(refused.status, 0);
  }

  // Plain HTTP on the TLS port gets no HTTP answer.
  {
    net::io_context ioc;
    beast::tcp_stream plain(ioc);
    plain.expires_after(20s);
    beast::error_code ec;
    plain.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(svc.port())), ec);
    ASSERT_FALSE(ec) << ec.message();
    http::request<http::empty_body> req(http::verb::get, "/vaults", 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token);
    http::write(plain, req, ec);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    if (!ec) http::read(plain, buf, res, ec);
    EXPECT_TRUE(ec) << "answered plain HTTP with " << res.result_int();
  }

  // The refused handshakes did not take the service down.
  auto again = httpsRequest(svc.port(), cert.cert, http::verb::get, "/vaults", "", token);
  EXPECT_FALSE(again.error) << again.error.message();
  EXPECT_EQ(again.status, 200);
}

// A TLS setting that cannot work stops the service at start-up with a message, instead of
// failing every handshake later.
TEST(CloudTls, UnusableCertificateSettingsStopTheStart) {
  TempDir dir;
  auto cert = makeCertificate(dir.path(), "server");
  auto other = makeCertificate(dir.path(), "other");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"certificate without key", {"--tls-cert", cert.cert.string()}, "go together"},
      {"missing certificate", {"--tls-cert", (dir.path() / "none.pem").string(), "--tls-key", cert.key.string()},
       "TLS certificate"},
      {"key of another certificate", {"--tls-cert", cert.cert.string(), "--tls-key", other.key.string()}, "TLS key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TlsService svc(dir, c.args);
    EXPECT_EQ(svc.first, "");
    EXPECT_NE(svc.proc->waitExit(20s), 0);
    auto err = svc.proc->stderrText();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace tavik::cloudtest
