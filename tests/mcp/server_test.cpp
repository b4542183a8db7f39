/*
 * Drives the server in process, from raw request lines to reply lines, and through its tools down
 * to the files of a vault. serve builds a Server on vault_, feeds it through a LineReader and
 * collects the lines it writes; call wraps one tool request around serve and hands back the result
 * object. As serve makes a new Server each time, successive calls in one test share state only
 * through the vault folder on disk. Tests therefore prepare and check that folder directly, next
 * to the replies they compare.
 */
#include "mcp/server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/hash.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace tavik::mcp {
namespace {

namespace fs = std::filesystem;

// Feeds `input` to a reader in small pieces so lines cross read boundaries.
LineReader stringReader(std::shared_ptr<std::string> input, size_t max = kMaxLine) {
  // The reader goes on using the callback after this function has returned, so position and input
  // are both held by shared pointers captured by value. A copy of the callback would also continue
  // from the same position.
  auto pos = std::make_shared<size_t>(0);
  return LineReader(
      [input, pos](char* buf, size_t n) -> long {
        // At most 7 bytes go out per read. The 25 bytes of {"id":1,"method":"ping"} with its line
        // feed thus take at least four reads: 7, 7, 7 and 4. Once the input is used up k is 0,
        // which tells the reader that the input has ended.
        size_t k = std::min({n, input->size() - *pos, size_t{7}});
        std::memcpy(buf, input->data() + *pos, k);
        *pos += k;
        return static_cast<long>(k);
      },
      max);
}

class McpServer : public testing::Test {
 protected:
  testsupport::TempDir tmp_{"tavik-mcp"};

  // The vault sits one level down, so that "outside the vault" is a private folder too
  // and a stray file in the shared temporary folder cannot decide the escape checks.
  void SetUp() override {
    vault_ = tmp_.str() + "/vault";
    fs::create_directories(vault_);
  }
  // Serves `input` and returns the output lines (without line feeds).
  std::vector<std::string> serve(const std::string& input, Status* status = nullptr) {
    Server server(vault_);
    LineReader in = stringReader(std::make_shared<std::string>(input));
    std::vector<std::string> lines;
    auto s = server.Serve(in, [&](std::string_view line) -> Status {
      // The server has to hand over a complete line with its line feed in one call; the feed is
      // cut off before the line is stored, so tests compare bare JSON.
      EXPECT_TRUE(line.ends_with("\n"));
      lines.emplace_back(line.substr(0, line.size() - 1));
      return {};
    });
    // Without a status pointer an error from Serve fails the test here, so ordinary tests need not
    // look at it themselves.
    if (status) *status = s;
    else EXPECT_TRUE(s) << s.error().message();
    return lines;
  }

  // The tools/call result of one call: {"content":[{"text":...}], "isError"?}.
  json::Value call(const std::string& tool, const json::Value& arguments) {
    // arguments is sent just as given. A null value therefore goes out as "arguments":null, which
    // is not the same request as one without that member.
    json::Value req = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                       {"params", {{"name", tool}, {"arguments", arguments}}}};
    auto lines = serve(json::dump(req) + "\n");
    EXPECT_EQ(lines.size(), 1u);
    // With no reply an empty string is parsed, rather than reading past the end of the vector. If
    // parsing fails, the check below records it and the caller gets a null value.
    auto v = json::parse(lines.empty() ? "" : lines[0]);
    EXPECT_TRUE(v);
    return v ? (*v)["result"] : json::Value();
  }
  static std::string text(const json::Value& result) { return result["content"][0]["text"].get<std::string>(); }
  // A successful result may leave isError out, so the member is looked for before its value is
  // read.
  static bool isError(const json::Value& result) { return result.contains("isError") && result["isError"] == true; }

  void write(const std::string& rel, const std::string& content) {
    // Missing parent folders are made first, so rel may name a file in a folder such as sub that
    // does not exist yet.
    fs::create_directories(fs::path(vault_ + "/" + rel).parent_path());
    std::ofstream(vault_ + "/" + rel, std::ios::binary) << content;
  }
  std::string read(const std::string& rel) {
    std::ifstream f(vault_ + "/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // historyDir is the map's path without its .tavi ending: notes/a for notes/a.tavi. The
  // error_code form of the iterator does not throw when the folder is missing; the loop then runs
  // zero times and the count is 0.
  size_t snapshots(const std::string& historyDir) {
    std::error_code ec;
    size_t n = 0;
    for (auto& e : fs::directory_iterator(vault_ + "/.tavik/history/" + historyDir, ec)) n += e.is_regular_file();
    return n;
  }

  std::string vault_;
};

TEST_F(McpServer, WireForms) {
  // out is the complete expected output, and an empty list means that no reply may be written. A
  // request that cannot be parsed is answered without an id member. An unknown method gives a
  // protocol error, while an unknown tool gives an ordinary result with isError set, since the
  // call itself was well formed. The ID and Method case shows that member names match in either
  // letter case and that jsonrpc may be left out.
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", {R"({"jsonrpc":"2.0","id":7,"result":{}})"}},
      {R"({"jsonrpc":"2.0","id":"a","method":"nope"})",
       {R"({"jsonrpc":"2.0","id":"a","error":{"code":-32601,"message":"method not supported: nope"}})"}},
      {R"({"jsonrpc":"2.0","method":"nope"})", {}},
      // Notifications are never answered, whatever their method.
      {R"({"jsonrpc":"2.0","method":"ping"})", {}},
      {R"({"jsonrpc":"2.0","method":"tools/list"})", {}},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", {}},
      // An id of null is still an id; number literals are echoed exactly.
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", {R"({"jsonrpc":"2.0","id":null,"result":{}})"}},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", {R"({"jsonrpc":"2.0","id":1.50,"result":{}})"}},
      {R"({"ID":3,"Method":"ping"})", {R"({"jsonrpc":"2.0","id":3,"result":{}})"}},
      {"[1,2]", {R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"failed to parse request"}})"}},
      {"{not json", {R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"failed to parse request"}})"}},
      {R"({"id":1,"method":5})", {R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"failed to parse request"}})"}},
      {"   \t", {}},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})",
       {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"failed to parse parameters"}})"}},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":[1]})",
       {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"failed to parse parameters"}})"}},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":3}})",
       {R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"failed to parse parameters"}})"}},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x<y"}})",
       {R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"text":"unknown tool: x\u003cy","type":"text"}],"isError":true}})"}},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"whatever":1}})",
       {R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tavik","version":"0.1.0"}}})"}},
  };
  // Each request ends with a carriage return and a line feed, so a stray carriage return must
  // neither break parsing nor turn the blank line of spaces and a tab into a request.
  for (const auto& c : cases) EXPECT_EQ(serve(c.in + "\r\n"), c.out) << c.in;
}

TEST_F(McpServer, RequestsAnsweredInOrderAndLastLineWithoutFeed) {
  // Three lines: a request, an empty line that gets no reply, and a request closed by the end of
  // the input instead of a line feed.
  auto lines = serve("{\"id\":1,\"method\":\"ping\"}\n\n{\"id\":2,\"method\":\"ping\"}");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(lines[1], R"({"jsonrpc":"2.0","id":2,"result":{}})");
}

TEST_F(McpServer, LineOverTheLimitEndsServing) {
  Server server(vault_);
  auto input = std::make_shared<std::string>("{\"id\":1,\"method\":\"ping\"}\n" + std::string(100, 'x') + "\n");
  // With a limit of 64 the first request, 24 characters long, fits, and the run of 100 does not.
  LineReader in = stringReader(input, 64);
  std::vector<std::string> lines;
  auto s = server.Serve(in, [&](std::string_view l) -> Status {
    lines.emplace_back(l);
    return {};
  });
  // The overlong line is not skipped: Serve itself returns the error, and the caller has to treat
  // serving as over.
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "token too long");
  EXPECT_EQ(lines.size(), 1u) << "the request before the long line is still answered";
}

TEST_F(McpServer, ToolsListHasTheFiveToolsInOrder) {
  auto lines = serve(R"({"id":1,"method":"tools/list"})" "\n");
  ASSERT_EQ(lines.size(), 1u);
  auto v = json::parse(lines[0]).value();
  std::vector<std::string> names;
  for (const auto& t : v["result"]["tools"]) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"list_maps", "read_map", "write_map", "search", "backlinks"}));
  const auto& listMaps = v["result"]["tools"][0]["inputSchema"];
  EXPECT_EQ(json::dump(listMaps), R"({"properties":{},"type":"object"})");
  // The braces hold two plain strings, so this value is the array of path and content.
  // expected_sha256 is not among the required arguments, which is what lets a client create a new
  // map without a baseline.
  EXPECT_EQ(v["result"]["tools"][2]["inputSchema"]["required"], (json::Value{"path", "content"}));
  EXPECT_NE(lines[0].find("\\u003cp\\u003etext\\u003c/p\\u003e"), std::string::npos) << "HTML escapes in output";
}

TEST_F(McpServer, WriteMapBaselineRules) {
  const std::string v1 = R"({"root":{"data":{"text":"one"}}})";
  const std::string v2 = R"({"root":{"data":{"text":"two"}}})";

  auto created = call("write_map", {{"path", "notes/a.tavi"}, {"content", v1}});
  ASSERT_FALSE(isError(created)) << text(created);
  EXPECT_EQ(text(created), "{\n  \"ok\": true,\n  \"path\": \"notes/a.tavi\"\n}");
  EXPECT_EQ(read("notes/a.tavi"), v1);

  // The map exists now, so a write without a baseline is refused even though its content equals
  // the file's. The message tells the agent how to get a baseline.
  auto again = call("write_map", {{"path", "notes/a.tavi"}, {"content", v1}});
  ASSERT_TRUE(isError(again));
  EXPECT_EQ(text(again),
            "this map already exists: call read_map first, compute the sha256 of the returned content and pass it "
            "as expected_sha256");

  // Upper-case hexadecimal with surrounding spaces is the same baseline.
  std::string upper = hash::sha256Hex(v1);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto updated = call("write_map", {{"path", "notes/a.tavi"}, {"content", v2}, {"expected_sha256", "  " + upper + "\n"}});
  ASSERT_FALSE(isError(updated)) << text(updated);
  EXPECT_EQ(read("notes/a.tavi"), v2);
  EXPECT_EQ(snapshots("notes/a"), 1u) << "the replaced version is kept in the history";

  // The file holds v2 by now, which makes the hash of v1 out of date. The write is refused and v2
  // stays in place.
  auto stale = call("write_map", {{"path", "notes/a.tavi"}, {"content", v1}, {"expected_sha256", hash::sha256Hex(v1)}});
  ASSERT_TRUE(isError(stale));
  EXPECT_EQ(text(stale), "map changed since it was read, re-read and retry");
  EXPECT_EQ(read("notes/a.tavi"), v2);

  // A baseline says that the caller has read the map. When there is no such map the write is
  // refused instead of creating one.
  auto missing = call("write_map", {{"path", "b.tavi"}, {"content", v1}, {"expected_sha256", hash::sha256Hex(v1)}});
  EXPECT_EQ(text(missing), "map changed since it was read, re-read and retry: the map does not exist");
  EXPECT_FALSE(fs::exists(vault_ + "/b.tavi"));

  // Identical content with a correct baseline: rewritten, no snapshot.
  auto same = call("write_map", {{"path", "notes/a.tavi"}, {"content", v2}, {"expected_sha256", hash::sha256Hex(v2)}});
  ASSERT_FALSE(isError(same)) << text(same);
  // Still the one snapshot from the change of v1 to v2.
  EXPECT_EQ(snapshots("notes/a"), 1u);
}

TEST_F(McpServer, WriteMapRefusesBadInputWithNothingWritten) {
  struct Case {
    json::Value args;
    std::string message;
  } cases[] = {
      {{{"path", "../x.tavi"}, {"content", R"({"root":{"data":{}}})"}}, "path escapes the vault"},
      {{{"path", "x.txt"}, {"content", R"({"root":{"data":{}}})"}}, "map file must end with .tavi"},
      {{{"path", ".tavik/x.tavi"}, {"content", R"({"root":{"data":{}}})"}}, "map path cannot contain hidden directories"},
      {{{"path", "x.tavi"}, {"content", R"({"root":{}})"}}, "map is missing object root.data"},
      {{{"path", "x.tavi"}, {"content", 5}}, "json: cannot decode number into field content of type string"},
      {json::Value::array(), "json: cannot decode array into the tool arguments"},
  };
  for (const auto& c : cases) {
    // Each refusal comes back as a tool result with isError set, not as a protocol error, so call
    // can read the message as usual.
    auto r = call("write_map", c.args);
    EXPECT_TRUE(isError(r)) << c.message;
    EXPECT_EQ(text(r), c.message);
  }
  EXPECT_FALSE(fs::exists(vault_ + "/x.tavi"));
  EXPECT_FALSE(fs::exists(vault_ + "/.tavik/x.tavi"));
  // This is where ../x.tavi would land: beside the vault, inside the test's own temporary folder.
  EXPECT_FALSE(fs::exists(fs::path(vault_).parent_path() / "x.tavi"));
}

TEST_F(McpServer, ReadListSearchAndBacklinks) {
  // The markup and the &amp; in this text matter twice: read_map has to return them byte for byte,
  // and the search below has to find the word between them.
  const std::string a = R"({"root":{"data":{"text":"<p>Markov &amp; chains</p>","uid":"u1"},"children":[]}})";
  const std::string b =
      R"({"root":{"data":{"text":"see","uid":"u2","hyperlink":"a.tavi"},"children":[]}})";
  write("a.tavi", a);
  write("sub/b.tavi", b);
  write("notes.txt", "not a map");

  auto read = call("read_map", {{"path", "a.tavi"}});
  EXPECT_EQ(text(read), a) << "the file's exact content";
  auto missing = call("read_map", {{"path", "zzz.tavi"}});
  ASSERT_TRUE(isError(missing));
  EXPECT_TRUE(text(missing).starts_with("read failed: ")) << text(missing);
  auto nullArgs = call("read_map", json::Value());  // null arguments decode as empty fields
  EXPECT_EQ(text(nullArgs), "path is empty");
  // Here the arguments member is left out altogether. That is a decoding error, whereas the null
  // sent above counts as an empty set of fields and gets as far as the path check.
  auto noArgs = serve(R"({"id":1,"method":"tools/call","params":{"name":"read_map"}})" "\n");
  ASSERT_EQ(noArgs.size(), 1u);
  EXPECT_NE(noArgs[0].find("unexpected end of JSON input"), std::string::npos) << noArgs[0];

  auto list = json::parse(text(call("list_maps", json::Value()))).value();
  // notes.txt is in the vault too but is not counted as a map.
  EXPECT_EQ(list["count"], 2);
  // The order is part of the check: the map in the subfolder comes before the one at the top.
  EXPECT_EQ(list["maps"], (json::Value{"sub/b.tavi", "a.tavi"}));

  auto hits = json::parse(text(call("search", {{"keyword", "MARKOV"}}))).value();
  // The keyword is in capitals and the text is not, so the match has to ignore letter case. The
  // other map's text, see, must not match.
  EXPECT_EQ(hits["count"], 1);
  EXPECT_EQ(hits["hits"][0]["path"], "a.tavi");
  EXPECT_EQ(hits["hits"][0]["uid"], "u1");
  // An empty keyword finds nothing, rather than matching every node.
  EXPECT_EQ(text(call("search", {{"keyword", ""}})), "{\n  \"count\": 0,\n  \"hits\": []\n}");

  auto links = json::parse(text(call("backlinks", {{"path", "a.tavi"}}))).value();
  EXPECT_EQ(links["count"], 1);
  // The link in sub/b.tavi reads a.tavi, with no step up to the parent folder, and still has to
  // count for the map at the top of the vault.
  EXPECT_EQ(links["backlinks"][0]["fromPath"], "sub/b.tavi");
}

}  // namespace
}  // namespace tavik::mcp
