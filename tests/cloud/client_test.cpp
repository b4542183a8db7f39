// The cloud-service client against a scripted service on 127.0.0.1: request bodies,
// error envelopes, the version header, redirects, stalled transfers, and the rules for
// server addresses.
#include "cloud/client.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_cloud.hpp"

namespace tavik::cloud {
namespace {

using fixtures::FakeCloud;

TEST(ServerURLTest, Normalize) {
  // Scheme and host are lower-cased while the path keeps its case, and outer blanks and trailing
  // slashes go. Text that is no URL is only trimmed, not refused; refusing is left to
  // parseServerURL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  HTTPS://Cloud.Example.COM/// ", "https://cloud.example.com"},
      {"https://cloud.example.com/API/", "https://cloud.example.com/API"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"not a url/", "not a url"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeServerURL(in), want) << in;
}

TEST(ServerURLTest, OnlyEncryptedUnlessLoopback) {
  struct Case {
    std::string url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"https://cloud.example.com", true},   {"http://127.0.0.1:9000", true},    {"http://127.8.9.10", true},
      {"http://localhost:1/", true},         {"http://[::1]:80", true},          {"http://cloud.example.com", false},
      {"http://192.168.1.2", false},         {"http://localhost.evil.com", false}, {"ftp://cloud.example.com", false},
      {"https://user:pw@cloud.example.com", false}, {"https://cloud.example.com/?x=1", false},
      {"https://", false},                   {"cloud.example.com", false},       {"", false},
      {"https://host:99999", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseServerURL(c.url).has_value(), c.ok) << c.url;
  auto refused = Client::New("http://cloud.example.com");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("must use https"), std::string::npos);
}

TEST(ServerURLTest, VaultNamesAreOneSegment) {
  EXPECT_EQ(escapePathSegment("My Notes"), "My%20Notes");
  // An unescaped slash, question mark or hash would end the segment. The percent sign is escaped
  // too, so decoding gives back the same name.
  EXPECT_EQ(escapePathSegment("a/b?c#d%"), "a%2Fb%3Fc%23d%25");
  // Dots need no escaping as characters, but a segment of two dots would be a step up in the path.
  EXPECT_EQ(escapePathSegment(".."), "%2E%2E");
  EXPECT_EQ(escapePathSegment("\xe7\xac\x94"), "%E7%AC%94");
}

TEST(APIErrorTest, EnvelopeOrPageText) {
  auto coded = apiError(401, R"({"error":{"code":"AUTH_EXPIRED","message":"log in again","serverVersion":"3"}})");
  EXPECT_EQ(coded.message(), "AUTH_EXPIRED: log in again");
  const auto* d = coded.as<APIError>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Status, 401);
  EXPECT_EQ(d->ServerVersion, "3");
  EXPECT_EQ(coded.ErrorCode(), "AUTH_EXPIRED");

  // A body that is no JSON envelope is trimmed and used as the message, and the status supplies
  // the code. With an empty body only HTTP_500 remains, without a colon.
  auto page = apiError(502, "\n  <html>Bad Gateway</html>\n");
  EXPECT_EQ(page.message(), "HTTP_502: <html>Bad Gateway</html>");
  EXPECT_EQ(apiError(500, "").message(), "HTTP_500");
  // An empty code inside the envelope counts as no code.
  EXPECT_EQ(apiError(400, R"({"error":{"code":"","message":"x"}})").as<APIError>()->Code, "HTTP_400");
}

class ClientTest : public ::testing::Test {
 protected:
  FakeCloud cloud;
  // cloud must be declared first, because its port is part of this address. The added slash must
  // not keep requests from matching the fake's routes.
  Client client = *Client::New(cloud.url() + "/");
};

TEST_F(ClientTest, SignInBodiesAndResult) {
  auto reg = client.Register("a@example.com", "pw", "adult14");
  ASSERT_TRUE(reg) << reg.error().message();
  // The whole text is compared, so the order of the keys counts as well as their values.
  EXPECT_EQ(cloud.lastBody("/auth/register"),
            R"({"age":"adult14","email":"a@example.com","password":"pw","terms_version":"2026-10-07"})");
  EXPECT_EQ(reg->Token, "tok-1");
  EXPECT_EQ(reg->user.ID, 42);
  EXPECT_EQ(reg->user.Number, 100042);
  EXPECT_EQ(reg->user.Features, (std::vector<std::string>{"meeting"}));
  EXPECT_EQ(reg->user.TermsVersion, "2026-10-07");

  ASSERT_TRUE(client.RegisterByNumber("pw", "guardian"));
  EXPECT_EQ(cloud.lastBody("/auth/register/number"), R"({"age":"guardian","password":"pw","terms_version":"2026-10-07"})");
  ASSERT_TRUE(client.Login("100042", "pw"));
  EXPECT_EQ(cloud.lastBody("/auth/login"), R"({"account":"100042","password":"pw"})");

  auto wrong = client.Login("a@example.com", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "BAD_CREDENTIALS: wrong account or password");
}

TEST_F(ClientTest, UploadPresentsTheVersionAndListShowsIt) {
  auto first = client.Upload("tok-1", "My Vault", "archive-1", 0);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(cloud.lastIfMatch, "0");
  EXPECT_EQ(first->Version, 1);
  EXPECT_EQ(first->Name, "My Vault");

  // The fake already holds version 1, so presenting 0 is answered with 409. Presenting 1 below is
  // accepted and makes it version 2.
  auto stale = client.Upload("tok-1", "My Vault", "archive-2", 0);
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().message().find("VERSION_CONFLICT"), std::string::npos);
  ASSERT_TRUE(client.Upload("tok-1", "My Vault", "archive-2", 1));

  auto list = client.List("tok-1");
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->Vaults.size(), 1u);
  EXPECT_EQ(list->Vaults[0].Version, 2);
  EXPECT_EQ(list->quota.Limit, 104857600);
  // The length of archive-2, the only backup: the second upload replaced the first instead of
  // adding to it.
  EXPECT_EQ(list->quota.Used, 9);

  std::string body;
  auto version = client.Download("tok-1", "My Vault", [&](std::string_view c) -> Status {
    body.append(c);
    return {};
  });
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(*version, 2);
  EXPECT_EQ(body, "archive-2");

  auto unauth = client.List("other");
  ASSERT_FALSE(unauth);
  EXPECT_EQ(unauth.error().message(), "AUTH_EXPIRED: please log in again");
}

TEST_F(ClientTest, DownloadVersionHeader) {
  // An empty string here means that no header is sent. Text that is no number, or a number beyond
  // int64_t, gives version 0, while -3 comes through unchanged.
  for (const auto& [header, want] : std::vector<std::pair<std::string, int64_t>>{
           {"17", 17}, {"", 0}, {"x1", 0}, {"99999999999999999999", 0}, {"-3", -3}}) {
    // The handler stays installed and runs on a server thread, so it holds its own copy of the
    // header text.
    cloud.setOverride([h = header](const httplib::Request&, httplib::Response& res) {
      if (!h.empty()) res.set_header("X-Vault-Version", h);
      res.set_content("data", "application/octet-stream");
      return true;
    });
    auto v = client.Download("tok-1", "v", [](std::string_view) -> Status { return {}; });
    ASSERT_TRUE(v) << header;
    EXPECT_EQ(*v, want) << header;
  }
}

TEST_F(ClientTest, RedirectsAreNotFollowed) {
  FakeCloud other;
  cloud.setOverride([&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", other.url() + "/vaults");
    return true;
  });
  auto r = client.List("tok-1");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("redirect"), std::string::npos) << r.error().message();
  // FakeCloud records each request before answering it, so an empty list means that nothing was
  // asked of the second server.
  EXPECT_TRUE(other.takeRequests().empty()) << "the token never reaches the other server";
}

TEST_F(ClientTest, CutOffDownloadFails) {
  cloud.setOverride([](const httplib::Request&, httplib::Response& res) {
    // 1000 bytes are announced and 100 are sent; returning false then ends the transfer 900 bytes
    // short.
    res.set_content_provider(1000, "application/octet-stream", [](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset > 0) return false;  // the connection drops after the first part
      sink.write(std::string(100, 'x').data(), 100);
      return true;
    });
    return true;
  });
  auto r = client.Download("tok-1", "v", [](std::string_view) -> Status { return {}; });
  EXPECT_FALSE(r);
}

TEST_F(ClientTest, StalledTransferIsCutOff) {
  // The limits are not tied to this client, so they are put back before the assertions, which
  // could leave the test early. One slow second is to be enough, long before the 60 seconds
  // allowed for the whole exchange.
  testing::setTransferLimits({.connectSeconds = 5, .lowSpeedBytes = 1000, .lowSpeedSeconds = 1, .exchangeSeconds = 60});
  std::atomic<bool> done{false};
  cloud.setOverride([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      sink.write("x", 1);
      // A trickle far below the limit, for at most 20 seconds.
      for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return !done;
    });
    return true;
  });
  auto r = client.Download("tok-1", "v", [](std::string_view) -> Status { return {}; });
  // Lets the provider leave its sleep loop within about 100 ms, so the fake's destructor does not
  // have to wait for the full 20 seconds.
  done = true;
  testing::setTransferLimits({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().ErrorCode(), "NETWORK");
}

}  // namespace
}  // namespace tavik::cloud
