// Request routing, page files, authentication rules and address checks.
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/embedded.hpp"
#include "host/dialog_filter.hpp"
#include "host/http/auth.hpp"
#include "host/http/server.hpp"
#include "host/router.hpp"
#include "host/url.hpp"

namespace tavik::host {
namespace {

TEST(Middleware, PrefixesByteForByte) {
  std::string hit;
  auto mark = [&hit](std::string name) {
    return [&hit, name](const FileRequest&, FileResponse&) { hit = name; };
  };
  FileHandler handler = assetMiddleware(mark("skins"), mark("vault"))(mark("page"));
  const std::pair<const char*, const char*> cases[] = {
      {"/skins/paper/skin.json", "skins"},
      {"/skins/", "skins"},
      {"/vault-asset/assets/a.png", "vault"},
      {"/vault-asset/", "vault"},
      {"/skins", "page"},  // the prefix without its final slash
      {"/vault-asset", "page"},
      {"/Skins/x", "page"},  // letter case differs
      {"/VAULT-ASSET/x", "page"},
      {"/skinsx/y", "page"},
      {"/x/skins/y", "page"},
      {"//skins/x", "page"},
      {"/", "page"},
      {"/index.html", "page"},
  };
  for (const auto& [path, want] : cases) {
    hit.clear();
    FileResponse res;
    handler(FileRequest{"GET", path, {}}, res);
    EXPECT_EQ(hit, want) << path;
  }
  FileResponse res;
  notFound(res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
}

TEST(PageFiles, ServesIndexTypesAndRevalidation) {
  static const EmbeddedFile files[] = {
      {"app.js", "console.log(1)"},
      {"index.html", "<!doctype html>"},
      {"sub/index.html", "sub"},
  };
  EmbeddedTree tree{std::span<const EmbeddedFile>(files, 3)};
  FileHandler h = pageFiles(tree);

  FileResponse root;
  h(FileRequest{"GET", "/", {}}, root);
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, "<!doctype html>");
  EXPECT_EQ(root.contentType, "text/html; charset=utf-8");
  std::string etag;
  for (auto& [k, v] : root.headers) {
    if (k == "ETag") etag = v;
  }
  ASSERT_FALSE(etag.empty());

  FileResponse again;
  h(FileRequest{"GET", "/", {{"if-none-match", etag}}}, again);
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());

  FileResponse js;
  h(FileRequest{"GET", "/app.js", {{"If-None-Match", "\"other\""}}}, js);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.contentType, "text/javascript; charset=utf-8");

  FileResponse sub;
  h(FileRequest{"HEAD", "/sub/", {}}, sub);
  EXPECT_EQ(sub.body, "sub");

  for (const char* missing : {"/nope.js", "/../index.html", "/sub", "/app.js/"}) {
    FileResponse res;
    h(FileRequest{"GET", missing, {}}, res);
    EXPECT_EQ(res.status, 404) << missing;
  }
  FileResponse post;
  h(FileRequest{"POST", "/", {}}, post);
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(contentTypeFor("a/B.WOFF2"), "font/woff2");
  EXPECT_EQ(contentTypeFor("noext"), "application/octet-stream");
}

TEST(Auth, Decisions) {
  const std::string token(64, 'a');
  const int port = 4242;
  using K = http::AuthDecision::Kind;
  struct Case {
    const char* name;
    http::AuthRequest req;
    K kind;
    std::string location = "";
  };
  const std::string cookie = http::cookieName(port) + "=" + token;
  const std::string bearer = "Bearer " + token;
  const Case cases[] = {
      {"nothing", {"GET", "/", "127.0.0.1:4242", "", "", ""}, K::Forbidden},
      {"cookie", {"GET", "/", "127.0.0.1:4242", "", "x=1; " + cookie, ""}, K::Allow},
      {"cookie of another port", {"GET", "/", "127.0.0.1:4242", "", "tavik_token_4243=" + token, ""}, K::Forbidden},
      {"wrong cookie", {"GET", "/", "127.0.0.1:4242", "", http::cookieName(port) + "=" + std::string(64, 'b'), ""},
       K::Forbidden},
      {"bearer", {"POST", "/api/call/X", "localhost:4242", "", "", bearer}, K::Allow},
      {"bearer lower case", {"POST", "/api/call/X", "LOCALHOST:4242", "", "", "bearer " + token}, K::Allow},
      {"wrong bearer beats a good cookie", {"GET", "/", "127.0.0.1:4242", "", cookie, "Bearer x"}, K::Forbidden},
      {"basic auth", {"GET", "/", "127.0.0.1:4242", "", "", "Basic " + token}, K::Forbidden},
      {"foreign host", {"GET", "/", "evil.example:4242", "", cookie, ""}, K::Forbidden},
      {"host without port", {"GET", "/", "127.0.0.1", "", cookie, ""}, K::Forbidden},
      {"other port in host", {"GET", "/", "127.0.0.1:80", "", cookie, ""}, K::Forbidden},
      {"no host", {"GET", "/", "", "", cookie, ""}, K::Forbidden},
      {"own origin", {"POST", "/api/call/X", "127.0.0.1:4242", "http://127.0.0.1:4242", cookie, ""}, K::Allow},
      {"localhost origin", {"POST", "/api/call/X", "127.0.0.1:4242", "http://localhost:4242", cookie, ""}, K::Allow},
      {"foreign origin", {"POST", "/api/call/X", "127.0.0.1:4242", "http://evil.example", cookie, ""}, K::Forbidden},
      {"null origin", {"POST", "/api/call/X", "127.0.0.1:4242", "null", cookie, ""}, K::Forbidden},
      {"https origin", {"POST", "/api/call/X", "127.0.0.1:4242", "https://127.0.0.1:4242", cookie, ""}, K::Forbidden},
      {"token query", {"GET", "/?token=" + token, "127.0.0.1:4242", "", "", ""}, K::Redirect, "/"},
      {"token keeps other parameters",
       {"GET", "/app?lang=en&token=" + token + "&x=%20", "127.0.0.1:4242", "", "", ""},
       K::Redirect,
       "/app?lang=en&x=%20"},
      {"wrong token query", {"GET", "/?token=abc", "127.0.0.1:4242", "", cookie, ""}, K::Forbidden},
      {"two tokens", {"GET", "/?token=" + token + "&token=" + token, "127.0.0.1:4242", "", "", ""}, K::Forbidden},
      {"empty token", {"GET", "/?token=", "127.0.0.1:4242", "", "", ""}, K::Forbidden},
      {"token query on a call", {"POST", "/api/call/X?token=" + token, "127.0.0.1:4242", "", "", ""}, K::Forbidden},
      {"token query from a foreign origin",
       {"GET", "/?token=" + token, "127.0.0.1:4242", "http://evil.example", "", ""},
       K::Forbidden},
  };
  for (const auto& c : cases) {
    auto d = http::authenticate(token, port, c.req);
    EXPECT_EQ(d.kind, c.kind) << c.name;
    if (c.kind == K::Redirect) {
      EXPECT_EQ(d.location, c.location) << c.name;
      EXPECT_EQ(d.setCookie, cookie + "; Path=/; HttpOnly; SameSite=Strict") << c.name;
    }
  }
}

TEST(Auth, TokensAreFreshAndLong) {
  auto a = http::newToken();
  auto b = http::newToken();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);  // 256 bits
  EXPECT_NE(*a, *b);
  EXPECT_FALSE(http::tokenEquals("", ""));
  EXPECT_FALSE(http::tokenEquals("abc", "abd"));
  EXPECT_TRUE(http::tokenEquals("abc", "abc"));
}

TEST(Server, APortInUseIsNeverShared) {
  http::ServerConfig first;
  http::Server a(first);
  ASSERT_TRUE(a.bind());
  // A second instance asking for the same port gets another one, or an error when
  // that port is required: never a share of the first one's connections.
  http::ServerConfig preferred;
  preferred.preferredPort = a.port();
  http::Server b(preferred);
  ASSERT_TRUE(b.bind());
  EXPECT_NE(b.port(), a.port());
  http::ServerConfig required;
  required.port = a.port();
  http::Server c(required);
  EXPECT_FALSE(c.bind());
}

TEST(Auth, HandoffCodesWorkOnceAndBriefly) {
  const std::string token(64, 'a');
  const int port = 4242;
  using K = http::AuthDecision::Kind;
  http::HandoffCodes codes;
  auto t0 = http::HandoffCodes::Clock::now();
  auto nav = [&](const std::string& target, std::string method = "GET") {
    return http::authenticate(token, port, {method, target, "127.0.0.1:4242", "", "", ""}, &codes);
  };
  auto issue = [&](auto at) {
    auto c = codes.issue(at);
    EXPECT_TRUE(c);
    return c.value_or("");
  };

  std::string a = issue(t0);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(nav("/meet/x?handoff=" + std::string(64, '0')).kind, K::Forbidden);
  auto d = nav("/meet/123456789?handoff=" + a);
  ASSERT_EQ(d.kind, K::Redirect);
  EXPECT_EQ(d.location, "/meet/123456789");
  // The browser is signed in with the process token, kept in an HttpOnly cookie.
  EXPECT_EQ(d.setCookie, http::cookieName(port) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(nav("/meet/123456789?handoff=" + a).kind, K::Forbidden) << "used twice";

  std::string old = issue(t0);
  EXPECT_FALSE(codes.redeem(old, t0 + http::HandoffCodes::Lifetime)) << "expired";
  EXPECT_FALSE(codes.redeem(old, t0)) << "an expired code is gone too";

  std::string b = issue(t0);
  EXPECT_EQ(nav("/?handoff=" + b, "POST").kind, K::Forbidden);
  EXPECT_EQ(nav("/?token=" + token + "&handoff=" + b).kind, K::Forbidden) << "two credentials";
  EXPECT_EQ(http::authenticate(token, port, {"GET", "/?handoff=" + issue(t0), "127.0.0.1:4242", "", "", ""}).kind,
            K::Forbidden)
      << "a server without codes";

  // Only the newest few wait; the oldest make way.
  std::vector<std::string> many;
  for (size_t i = 0; i <= http::HandoffCodes::MaxWaiting; ++i) many.push_back(issue(t0));
  EXPECT_FALSE(codes.redeem(many.front(), t0));
  EXPECT_TRUE(codes.redeem(many.back(), t0));
}

TEST(Auth, HandoffPaths) {
  const std::pair<const char*, bool> cases[] = {
      {"/", true},           {"/meet/123456789", true}, {"/a-b_c.d~e/", true}, {"", false},
      {"meet", false},       {"//evil.example/", false}, {"/a?token=x", false}, {"/a#b", true},
      {"/a\\b", false},    {"/a b", false},            {"/a%2f", false},      {"/\n", false},
      {"https://x/", false},  {"/#/meet/123456789", true}, {"/#a#b", false},          {"#x", false},
      {"/#a?b", false},
  };
  for (const auto& [path, ok] : cases) EXPECT_EQ(http::handoffPathAllowed(path), ok) << path;
}

TEST(Server, HandoffURLSignsInOneBrowserOnce) {
  http::ServerConfig cfg;
  cfg.token = std::string(64, 'c');
  cfg.files = [](const FileRequest&, FileResponse& res) {
    res.status = 200;
    res.body = "page";
  };
  http::Server server(cfg);
  ASSERT_TRUE(server.bind());
  server.start();
  EXPECT_FALSE(server.handoffURL("//evil.example/x"));
  auto url = server.handoffURL("/meet/#room");
  ASSERT_TRUE(url) << url.error().message();
  const std::string prefix = server.origin() + "/meet/?handoff=";
  ASSERT_TRUE(url->starts_with(prefix) && url->ends_with("#room")) << *url;
  EXPECT_EQ(url->find(cfg.token), std::string::npos) << "the token stays out of the address";
  // What the browser asks for: the fragment stays with it.
  std::string target = url->substr(server.origin().size(), url->size() - server.origin().size() - 5);

  httplib::Client c("127.0.0.1", server.port());
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  auto first = c.Get(target);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/meet/");
  std::string cookie = first->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  auto page = c.Get("/meet/", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto again = c.Get(target);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  server.stop();
}

TEST(Server, InviteLinksOpenThePageWithTheirRoom) {
  http::ServerConfig cfg;
  cfg.token = std::string(64, 'c');
  cfg.files = [](const FileRequest& req, FileResponse& res) {
    res.status = 200;
    res.contentType = "text/plain";
    res.body = "file " + req.path;
  };
  http::Server server(cfg);
  ASSERT_TRUE(server.bind());
  server.start();
  httplib::Client c("127.0.0.1", server.port());
  c.set_connection_timeout(5);
  c.set_read_timeout(10);
  const httplib::Headers auth{{"Authorization", "Bearer " + cfg.token}};
  const std::pair<const char*, const char*> cases[] = {
      {"/meet/123456789", "/#/meet/123456789"},
      {"/meet/123456789/", "/#/meet/123456789"},
      // Anything else is an ordinary page file.
      {"/meet/12345678", nullptr},
      {"/meet/1234567890", nullptr},
      {"/meet/12345678x", nullptr},
      {"/meet/", nullptr},
      {"/x/meet/123456789", nullptr},
  };
  for (const auto& [path, location] : cases) {
    auto r = c.Get(path, auth);
    ASSERT_TRUE(r) << path;
    if (location) {
      EXPECT_EQ(r->status, 303) << path;
      EXPECT_EQ(r->get_header_value("Location"), location) << path;
    } else {
      EXPECT_EQ(r->status, 200) << path;
      EXPECT_EQ(r->body, std::string("file ") + path) << path;
    }
  }
  // The redirect is for signed-in pages only, like every other address.
  auto stranger = c.Get("/meet/123456789");
  ASSERT_TRUE(stranger);
  EXPECT_EQ(stranger->status, 403);
  server.stop();
}

TEST(Urls, Openable) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/a?b#c", true},
      {"HTTP://example.org", true},
      {"mailto:someone@example.org", true},
      {"http://", false},
      {"http:///x", false},
      {"http:example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"/relative", false},
      {"https://exa mple.org", false},
      {"https://example.org/\n", false},
      {"mailto:", false},
      {"", false},
      {"x-scheme-handler:foo", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(isOpenableURL(url), ok) << url;
}

TEST(Urls, SameOrigin) {
  const std::string o = "http://127.0.0.1:4242";
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:4242", true},       {"http://127.0.0.1:4242/", true},
      {"HTTP://127.0.0.1:4242/x?y", true},   {"http://127.0.0.1:4242#f", true},
      {"http://127.0.0.1:42421/", false},    {"http://127.0.0.1:4242.evil.example/", false},
      {"http://127.0.0.1:4242@evil/", false}, {"https://127.0.0.1:4242/", false},
      {"http://127.0.0.1/", false},
  };
  for (const auto& [url, same] : cases) EXPECT_EQ(sameOrigin(url, o), same) << url;
}

TEST(DialogFilter, CaseInsensitiveGlobs) {
  EXPECT_EQ(caseInsensitiveGlobs("*.png;*.JPG; *.tavipack ;;"),
            (std::vector<std::string>{"*.[pP][nN][gG]", "*.[jJ][pP][gG]", "*.[tT][aA][vV][iI][pP][aA][cC][kK]"}));
  EXPECT_EQ(caseInsensitiveGlobs("*.mp4"), std::vector<std::string>{"*.[mM][pP]4"});
  EXPECT_TRUE(caseInsensitiveGlobs("").empty());
}

}  // namespace
}  // namespace tavik::host
