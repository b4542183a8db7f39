// The asset routes over real HTTP: `tavik serve` with a vault of attachments and a
// skins folder, asked the way a browser's media player and image loader ask.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.hpp"
#include "assets/samples.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "host/http/static_responder.hpp"
#include "../support/serve_process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tavik {
namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;
using testing::ServeProcess;
using namespace std::chrono_literals;
using namespace samples;

// A video large enough for a media player to ask for it in pieces.
std::string video() { return isoMedia("isom", {"isom", "mp42"}) + filler(300000); }

// Each test gets its own folder and its own server process. SetUp fills the folder first, then
// starts the server and learns the port and token from its first line; after that the tests reach
// it through get() or the bindings' HTTP calls.
class AssetRoutesTest : public ::testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-routes"};

  void SetUp() override {
    dir_ = tmp_.path();
    vault_ = dir_ / "vault";
    writeFile(vault_ / "a.tavi", "{}");
    writeFile(vault_ / "assets/pic.png", png());
    writeFile(vault_ / "assets/clip.mp4", video());
    // PNG bytes under a .jpg name: the extension is an accepted one, so the refusal has to come
    // from the content.
    writeFile(vault_ / "assets/png-as.jpg", png());
    writeFile(vault_ / "assets/x.txt", "text");
    writeFile(vault_ / "assets/long-tag.mp3", mp3WithID3(70000));
    // The same tag length as long-tag.mp3, but filler follows where the audio frame should be, so
    // the tag alone must not pass as audio.
    writeFile(vault_ / "assets/no-frame.mp3", id3Tag(70000) + filler(10));
    writeFile(vault_ / "notes/x.png", png());
    writeFile(dir_ / "outside.png", png());
    // The link leads to the vault's parent, so assets/escape/outside.png names a file that really
    // exists. A 404 for it therefore comes from the link, not from a missing file.
    fs::create_directory_symlink(dir_, vault_ / "assets/escape");
    fs::create_symlink(dir_ / "outside.png", vault_ / "assets/link.png");
    fs::create_directories(vault_ / "assets/folder.png");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A route
    // that simply opened it would hang until the client's read timeout.
    EXPECT_EQ(::mkfifo((vault_ / "assets/pipe.mp3").c_str(), 0600), 0);
    int fd = ::open((vault_ / "assets/big.mp4").c_str(), O_CREAT | O_WRONLY, 0600);
    EXPECT_GE(fd, 0);
    // Sets the length without writing any data, so the file is cheap to make. 104857601 is 100 *
    // 1024 * 1024 + 1, one byte over 100 MiB.
    EXPECT_EQ(::ftruncate(fd, 104857601), 0);
    ::close(fd);

    fs::path skins = dir_ / "config/tavik/skins";
    // The skins lie under the config folder that is handed to the server below, not in the vault.
    writeFile(skins / "paper/style.css", "body{}");
    writeFile(skins / "paper/fonts/a.woff2", "wOF2" + filler(100));
    writeFile(skins / "paper/.hidden/x.css", "x{}");
    writeFile(skins / "paper/skin.svg", "<svg/>");
    writeFile(skins / "paper/notes.txt", "n");
    // This stylesheet exists so that the 404 for /skins/ab/style.css can't be explained by a
    // missing file.
    writeFile(skins / "ab/style.css", "body{}");

    proc_ = std::make_unique<ServeProcess>(std::vector<std::string>{"serve", "--vault", vault_.string()},
                                           dir_ / "config", /*captureStderr=*/false);
    std::string url = proc_->firstLine();
    auto at = url.find("/?token=");
    // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // with port 0 or an empty token.
    ASSERT_NE(at, std::string::npos) << url;
    port_ = std::stoi(url.substr(17, at - 17));
    token_ = url.substr(at + 8);
  }
  void TearDown() override {
    // Lets go of the server while its folder still exists; tmp_ is destroyed later, with the
    // fixture.
    proc_.reset();
  }

  // Sends one authorized request over a new client, so no connection state passes from one request
  // to the next. The result is false when no answer came at all, which is why callers assert it
  // before they read the status.
  httplib::Result get(const std::string& path, httplib::Headers extra = {}, bool head = false) {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    // Bounds a route that never answers: the request fails after this wait instead of stalling the
    // test run.
    c.set_read_timeout(10);
    extra.emplace("Authorization", "Bearer " + token_);
    return head ? c.Head(path.c_str(), extra) : c.Get(path.c_str(), extra);
  }

  fs::path dir_, vault_;
  std::unique_ptr<ServeProcess> proc_;
  std::string token_;
  int port_ = 0;
};

// Two kinds of refusal: 403 for a path, type or content that breaks a rule, and 404 for a name
// that passes those but can't be served. A folder, a pipe, an oversized file and a link get the
// same answer as a missing file. notes/x.png is a real PNG, so only its place outside assets can
// refuse it.
TEST_F(AssetRoutesTest, VaultRouteTable) {
  struct Case {
    std::string path;
    int status;
    const char* body;
  } cases[] = {
      {"/vault-asset/", 404, "404 page not found\n"},
      {"/vault-asset/assets/../a.tavi", 403, "asset path must be under assets\n"},
      {"/vault-asset/notes/x.png", 403, "asset path must be under assets\n"},
      // The backslash is a separator to the vault's path rules: it must not climb out.
      {"/vault-asset/assets/..%5Cnotes%5Cx.png", 403, "asset path must be under assets\n"},
      {"/vault-asset/assets/x.txt", 403, "unsupported asset type\n"},
      {"/vault-asset/assets/png-as.jpg", 403, "unsupported asset content\n"},
      {"/vault-asset/assets/no-frame.mp3", 403, "unsupported asset content\n"},
      {"/vault-asset/assets/pic.png:stream.png", 403, "invalid asset path\n"},
      {"/vault-asset/assets/missing.png", 404, "404 page not found\n"},
      {"/vault-asset/assets/folder.png", 404, "404 page not found\n"},
      {"/vault-asset/assets/pipe.mp3", 404, "404 page not found\n"},
      {"/vault-asset/assets/big.mp4", 404, "404 page not found\n"},
      {"/vault-asset/assets/link.png", 404, "404 page not found\n"},
      {"/vault-asset/assets/escape/outside.png", 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    auto r = get(c.path, {{"Range", "bytes=0-3"}});
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    // Error bodies are whole, whatever the Range header asked for.
    EXPECT_EQ(r->body, c.body) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.path;
  }
}

TEST_F(AssetRoutesTest, ServesAttachmentsWithTheirHeaders) {
  auto r = get("/vault-asset/assets/pic.png");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, png());
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->get_header_value("Content-Security-Policy"), "default-src 'none'");
  // 31536000 seconds is 365 days. A browser may keep the attachment that long without asking
  // again, so a path must keep standing for the same bytes.
  EXPECT_EQ(r->get_header_value("Cache-Control"), "private, max-age=31536000, immutable");
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(png().size()));
  // get_header_value returns a single value and would hide a header that was sent twice, so the
  // counts are checked as well.
  EXPECT_EQ(r->get_header_value_count("Content-Length"), 1u);
  EXPECT_EQ(r->get_header_value_count("Content-Type"), 1u);
  EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
  struct stat st;
  ASSERT_EQ(::stat((vault_ / "assets/pic.png").c_str(), &st), 0);
  // HTTP dates have whole seconds, so only tv_sec is compared and the nanoseconds of the file time
  // are left out.
  EXPECT_EQ(r->get_header_value("Last-Modified"), host::http::httpDate(st.st_mtim.tv_sec));

  // A tag longer than the usual sniffing prefix still finds its frame.
  auto mp3 = get("/vault-asset/assets/long-tag.mp3");
  ASSERT_TRUE(mp3);
  EXPECT_EQ(mp3->status, 200);
  EXPECT_EQ(mp3->get_header_value("Content-Type"), "audio/mpeg");
  EXPECT_EQ(mp3->body.size(), mp3WithID3(70000).size());

  auto head = get("/vault-asset/assets/clip.mp4", {}, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD announces the length a GET would send, while the body stays empty.
  EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(video().size()));
  EXPECT_EQ(head->body, "");
}

TEST_F(AssetRoutesTest, RangesForMediaPlayers) {
  const std::string v = video();
  const std::string size = std::to_string(v.size());
  // An open-ended range from 0 covers the whole file, yet it is answered as a range, with 206. The
  // last position in Content-Range is inclusive, hence size - 1.
  auto first = get("/vault-asset/assets/clip.mp4", {{"Range", "bytes=0-"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 206);
  EXPECT_EQ(first->get_header_value("Content-Range"), "bytes 0-" + std::to_string(v.size() - 1) + "/" + size);
  EXPECT_EQ(first->body, v);

  // Both ends are inclusive: 200000 to 200099 is 100 bytes, which is the Content-Length here
  // rather than the size of the file.
  auto seek = get("/vault-asset/assets/clip.mp4", {{"Range", "bytes=200000-200099"}});
  ASSERT_TRUE(seek);
  EXPECT_EQ(seek->status, 206);
  EXPECT_EQ(seek->get_header_value("Content-Range"), "bytes 200000-200099/" + size);
  EXPECT_EQ(seek->get_header_value("Content-Length"), "100");
  EXPECT_EQ(seek->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(seek->body, v.substr(200000, 100));

  // Without a start, the number counts back from the end: this asks for the last 10 bytes, not for
  // bytes 0 to 10.
  auto tail = get("/vault-asset/assets/clip.mp4", {{"Range", "bytes=-10"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, v.substr(v.size() - 10));

  auto multi = get("/vault-asset/assets/clip.mp4", {{"Range", "bytes=0-3,100-104"}});
  ASSERT_TRUE(multi);
  EXPECT_EQ(multi->status, 206);
  EXPECT_EQ(multi->get_header_value_count("Content-Type"), 1u);
  std::string type = multi->get_header_value("Content-Type");
  ASSERT_TRUE(type.starts_with("multipart/byteranges; boundary=")) << type;
  // "multipart/byteranges; boundary=" is 31 characters, and the assertion above guarantees that
  // they are there, so substr can't throw.
  std::string boundary = type.substr(31);
  // The body is compared whole because the framing matters byte for byte. Each part has its own
  // type and range, then an empty line and its data: 0-3 gives 4 bytes and 100-104 gives 5. The
  // first delimiter has no line break before it, and the last one ends in "--".
  EXPECT_EQ(multi->body, "--" + boundary + "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 0-3/" + size +
                             "\r\n\r\n" + v.substr(0, 4) + "\r\n--" + boundary +
                             "\r\nContent-Type: video/mp4\r\nContent-Range: bytes 100-104/" + size + "\r\n\r\n" +
                             v.substr(100, 5) + "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(multi->get_header_value("Content-Length"), std::to_string(multi->body.size()));

  // Positions count from 0, so a start equal to the size is the first one past the end. The 416
  // answer still tells the client the real size.
  auto beyond = get("/vault-asset/assets/clip.mp4", {{"Range", "bytes=" + size + "-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);
  EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */" + size);
}

TEST_F(AssetRoutesTest, ConditionalRequests) {
  auto r = get("/vault-asset/assets/clip.mp4");
  ASSERT_TRUE(r);
  std::string lastModified = r->get_header_value("Last-Modified");
  ASSERT_FALSE(lastModified.empty());
  time_t t = 0;
  ASSERT_TRUE(host::http::parseHTTPDate(lastModified, &t));
  // One second is the smallest step an HTTP date can show, so this stands for a copy just older
  // than the file.
  std::string earlier = host::http::httpDate(t - 1);

  // An equal date counts as not modified. The 304 has no body but repeats Last-Modified.
  auto same = get("/vault-asset/assets/clip.mp4", {{"If-Modified-Since", lastModified}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  EXPECT_EQ(same->get_header_value("Last-Modified"), lastModified);

  auto changed = get("/vault-asset/assets/clip.mp4", {{"If-Modified-Since", earlier}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);

  // The file is newer than the date the client insists on, so the precondition fails with 412 and
  // no content is sent.
  auto guarded = get("/vault-asset/assets/clip.mp4", {{"If-Unmodified-Since", earlier}});
  ASSERT_TRUE(guarded);
  EXPECT_EQ(guarded->status, 412);

  // If-Range makes the range depend on the date. A matching date gives the piece; an older one
  // gives the whole file with 200, so a client never joins pieces of two different versions.
  auto rangeSame = get("/vault-asset/assets/clip.mp4", {{"Range", "bytes=0-9"}, {"If-Range", lastModified}});
  ASSERT_TRUE(rangeSame);
  EXPECT_EQ(rangeSame->status, 206);
  auto rangeOld = get("/vault-asset/assets/clip.mp4", {{"Range", "bytes=0-9"}, {"If-Range", earlier}});
  ASSERT_TRUE(rangeOld);
  EXPECT_EQ(rangeOld->status, 200);
  EXPECT_EQ(rangeOld->body.size(), video().size());
}

// Several refused paths name things that SetUp did create, such as .hidden/x.css, skin.svg,
// notes.txt and the fonts folder. Their 404 must come from the route's rules on names and types,
// and it reads the same as for a skin that doesn't exist.
TEST_F(AssetRoutesTest, SkinRoute) {
  struct Case {
    const char* path;
    int status;
  } refused[] = {
      {"/skins/My-Skin/style.css", 404}, {"/skins/ab/style.css", 404},      {"/skins/paper/./style.css", 404},
      {"/skins/paper/.hidden/x.css", 404}, {"/skins/paper/skin.svg", 404},  {"/skins/paper/notes.txt", 404},
      {"/skins/paper", 404},             {"/skins/paper/fonts", 404},      {"/skins/none/style.css", 404},
  };
  for (const auto& c : refused) {
    auto r = get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->body, "404 page not found\n") << c.path;
  }
  auto font = get("/skins/paper/fonts/a.woff2");
  ASSERT_TRUE(font);
  EXPECT_EQ(font->status, 200);
  EXPECT_EQ(font->get_header_value("Content-Type"), "font/woff2");
  // Unlike attachments, which may be cached for a year, skin files must be fetched again each
  // time, so an edited skin shows up on the next load.
  EXPECT_EQ(font->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(font->get_header_value("Content-Security-Policy"), "default-src 'none'");
  EXPECT_EQ(font->body, "wOF2" + filler(100));
  auto css = get("/skins/paper/style.css", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(css);
  EXPECT_EQ(css->status, 206);
  EXPECT_EQ(css->body, "body");
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
}

// The bindings as the browser page of `tavik serve` uses them.
TEST_F(AssetRoutesTest, AttachmentAndPackageBindings) {
  // Posts the arguments as a JSON array and returns the answer object, which holds "result" or
  // "error". It uses EXPECT because ASSERT can't be used in a function that returns a value; with
  // no readable answer it returns a null value, and the caller's comparison then fails.
  auto call = [&](const std::string& name, const json::Value& args) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(20);
    auto r = c.Post(("/api/call/" + name).c_str(), {{"Authorization", "Bearer " + token_}}, json::dump(args),
                    "application/json");
    EXPECT_TRUE(r);
    auto body = r ? json::parse(r->body) : Result<json::Value>(fail("no answer"));
    return body ? *body : json::Value();
  };
  std::string url = "data:image/gif;base64," + hash::base64Encode(gif());
  auto saved = call("SaveAsset", json::Value::array({"Drop.GIF", url}));
  // The stored name is made from the content: the first 16 hex digits of its SHA-1, with the
  // extension in lower case. The name the user gave, "Drop.GIF", only comes back in the answer.
  std::string path = "assets/" + hash::sha1Hex(gif()).substr(0, 16) + ".gif";
  EXPECT_EQ(saved, (json::Value{{"result", {{"path", path}, {"kind", "image"}, {"name", "Drop.GIF"}}}}));
  auto served = get("/vault-asset/" + path);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->body, gif());
  EXPECT_EQ(call("PickAsset", json::Value::array({"audio"})), (json::Value{{"error", "native dialogs are not available"}}));

  // The map refers to the image just saved, so the package is made from a map with an attachment.
  writeFile(vault_ / "Trip.tavi", R"({"root":{"data":{"image":")" + path + R"("}}})");
  auto exported = call("ExportPackBytes", json::Value::array({"Trip.tavi"}));
  ASSERT_TRUE(exported["result"].is_string()) << exported;
  // The package goes back into the vault it came from. Trip.tavi is still there, so the import
  // takes the next free name and doesn't overwrite it.
  EXPECT_EQ(call("ImportPackBytes", json::Value::array({exported["result"]})), (json::Value{{"result", "Trip-1.tavi"}}));
  EXPECT_EQ(call("ImportPackBytes", json::Value::array({""})), (json::Value{{"error", "share package is empty"}}));
  EXPECT_EQ(call("ExportPackBytes", json::Value::array({""})), (json::Value{{"error", "Open a map first"}}));
  // Text that isn't base64 fails while the arguments are decoded, so the message names the binding
  // and the argument. The empty string above decodes well and is refused by the binding itself.
  EXPECT_EQ(call("ImportPackBytes", json::Value::array({"@@@@"}))["error"], "ImportPackBytes: argument 1: illegal base64 data");
}

// The estimate from the text's length comes before anything else, even the vault.
TEST(AppAssetsTest, OversizedDataURLIsRefusedByItsLength) {
  app::App a;
  // Base64 turns 4 characters into 3 bytes: 139810136 / 4 * 3 = 104857602, two bytes over 100 MiB.
  // In whole megabytes both numbers in the message read 100. The text isn't even a data URL, so an
  // earlier check of its form would give another error.
  auto r = a.SaveAsset("a.png", std::string(139810136, 'A'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "attachment is 100 MB, over the 100 MB limit");
  // A short URL passes the size check, and only then does the missing vault matter.
  EXPECT_EQ(a.SaveAsset("a.png", "data:image/png;base64,").error().message(), "no vault is open");
}

// Calls the handler directly, without a server or a token. The body differs from the usual "404
// page not found", which tells a vault that isn't open from a missing file.
TEST(VaultAssetHandlerTest, NoVaultOpen) {
  app::App a;
  auto handler = app::vaultAssetHandler([&a] { return &a; });
  host::FileRequest req{"GET", "/vault-asset/assets/x.png", {}};
  host::FileResponse res;
  handler(req, res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "no vault is open\n");
}

}  // namespace
}  // namespace tavik
