// Accounts and backups end to end over real HTTP: what a desktop client does, and what
// a hostile one tries.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "cloudsvc/cloud_fixture.hpp"

namespace tavik::cloudtest {
namespace {

// Fills n bytes by a fixed formula, so a test can rebuild the same archive later instead of
// storing it. The sum is cut to one byte: with seed 1, byte 0 is 1, byte 1 is 32, and byte 128 is
// 1 + 3968 + 1 = 3970, which wraps to 130. The i >> 7 term makes neighbouring 256-byte blocks
// differ, so a swapped or repeated block shows up in a comparison. The result contains zero bytes,
// so handle it by size and not as a C string.
std::string archiveBytes(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 7));
  return s;
}

TEST(CloudBackupFlow, RegisterLoginUploadListDownloadLogoutDelete) {
  Cloud cloud;
  // Register by e-mail and by number.
  auto alice = cloud.registerEmail("Alice@Example.org");
  // Stops the test here, because reading a string out of a missing token would throw in the lines
  // below.
  ASSERT_TRUE(alice.contains("token"));
  EXPECT_EQ(alice["token"].get<std::string>().size(), 64u);
  auto user = alice["user"];
  EXPECT_EQ(user["email"], "alice@example.org");
  EXPECT_GT(user["id"].get<int64_t>(), 0);
  // Account numbers have exactly nine digits.
  EXPECT_GE(user["number"].get<int64_t>(), 100000000);
  EXPECT_LE(user["number"].get<int64_t>(), 999999999);
  EXPECT_EQ(user["features"], json::array({"meeting", "webSearch"}));
  EXPECT_EQ(user["termsVersion"], "2026-10-07");
  EXPECT_EQ(user["minor"], false);

  // This form takes no e-mail address. The age value decides the minor flag: guardian gives true
  // here, while the account registered by e-mail above reports false.
  auto byNumber = cloud.post("/auth/register/number",
                             json{{"age", "guardian"}, {"password", "another secret"}, {"terms_version", "2026-10-07"}});
  ASSERT_EQ(byNumber.status, 200) << byNumber.body;
  auto numberUser = byNumber.parsed()["user"];
  EXPECT_EQ(numberUser["email"], "");
  EXPECT_EQ(numberUser["minor"], true);

  // Log in by e-mail (any case) and by number.
  auto login = cloud.post("/auth/login", json{{"account", "ALICE@example.org"}, {"password", "correct horse"}});
  ASSERT_EQ(login.status, 200) << login.body;
  std::string token = login.parsed()["token"];
  // A login opens a second session beside the one from registration. The logout step further down
  // needs two distinct tokens for the same account.
  EXPECT_NE(token, alice["token"].get<std::string>());
  auto loginNumber = cloud.post(
      "/auth/login", json{{"account", std::to_string(numberUser["number"].get<int64_t>())}, {"password", "another secret"}});
  // The account number travels as a string in the same field as an e-mail address; SignInRefusals
  // shows that a bare JSON number is refused.
  ASSERT_EQ(loginNumber.status, 200) << loginNumber.body;
  EXPECT_EQ(loginNumber.parsed()["user"]["id"], numberUser["id"]);

  // Upload, then a stale upload.
  std::string v1 = archiveBytes(300000, 1), v2 = archiveBytes(200001, 7);
  // The last argument is the If-Match version the client believes is stored. "0" means no backup
  // exists yet, and success moves the backup to version 1. The %20 in the path comes back as a
  // space in the name.
  auto up = cloud.put("/vaults/My%20Notes", token, v1, "0");
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_EQ(up.parsed()["name"], "My Notes");
  EXPECT_EQ(up.parsed()["version"], 1);
  EXPECT_EQ(up.parsed()["size"], 300000);
  // Version 1 is stored by now, so claiming "0" again must not overwrite it.
  auto stale = cloud.put("/vaults/My%20Notes", token, v2, "0");
  EXPECT_EQ(stale.status, 409);
  EXPECT_EQ(stale.code(), "VERSION_CONFLICT");
  // The conflict reply carries the version as a string, unlike the numeric version in a successful
  // upload.
  EXPECT_EQ(stale.parsed()["error"]["serverVersion"].is_string(), true);
  // The same bytes pass once the client names the version it is replacing, which makes this
  // version 2.
  auto next = cloud.put("/vaults/My%20Notes", token, v2, "1");
  ASSERT_EQ(next.status, 200) << next.body;
  EXPECT_EQ(next.parsed()["version"], 2);

  // List with quota.
  auto list = cloud.get("/vaults", token);
  ASSERT_EQ(list.status, 200) << list.body;
  auto l = list.parsed();
  // Quota counts the current archive and not its history: 200001 bytes for v2, rather than 500001
  // for v1 and v2 together.
  EXPECT_EQ(l["quota"]["used"], 200001);
  EXPECT_GT(l["quota"]["limit"].get<int64_t>(), 200001);
  ASSERT_EQ(l["vaults"].size(), 1u);
  EXPECT_EQ(l["vaults"][0]["name"], "My Notes");
  EXPECT_EQ(l["vaults"][0]["version"], 2);
  EXPECT_GT(l["vaults"][0]["updatedAt"].get<int64_t>(), 0);

  // Download byte-identical, with the version header.
  auto down = cloud.get("/vaults/My%20Notes", token);
  ASSERT_EQ(down.status, 200);
  // A plain comparison keeps a failure short; EXPECT_EQ would print both 200001-byte strings.
  EXPECT_TRUE(down.body == v2);
  auto version = down.headers.find("X-Vault-Version");
  // Guards the next line, since dereferencing end() is undefined.
  ASSERT_NE(version, down.headers.end());
  EXPECT_EQ(version->second, "2");

  // The other account sees none of it.
  std::string other = loginNumber.parsed()["token"];
  EXPECT_EQ(cloud.get("/vaults", other).parsed()["vaults"].size(), 0u);
  // A backup owned by someone else looks the same as one that does not exist: 404, not 403.
  EXPECT_EQ(cloud.get("/vaults/My%20Notes", other).status, 404);
  auto clobber = cloud.put("/vaults/My%20Notes", other, "x", "2");
  EXPECT_EQ(clobber.code(), "VERSION_CONFLICT");  // its own (empty) namespace
  EXPECT_EQ(cloud.get("/vaults/My%20Notes", token).body, v2);

  // Logout makes the token useless; the first token still works.
  EXPECT_EQ(cloud.post("/auth/logout", json::object(), token).status, 200);
  // Logout ends one session and not the account's other sessions, so the registration token can
  // still be used for the deletion below.
  auto after = cloud.get("/vaults", token);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.code(), "UNAUTHORIZED");
  std::string first = alice["token"];
  EXPECT_EQ(cloud.get("/vaults", first).status, 200);

  // Deleting needs the password, and removes every backup.
  auto wrong = cloud.del("/auth/me", first, json{{"password", "not it at all"}});
  // The token is valid but the password is not, hence 403 rather than 401. The account must still
  // be usable afterwards.
  EXPECT_EQ(wrong.status, 403);
  EXPECT_EQ(cloud.get("/vaults", first).status, 200);
  auto gone = cloud.del("/auth/me", first, json{{"password", "correct horse"}});
  ASSERT_EQ(gone.status, 200) << gone.body;
  // Deleting the account also ends its sessions, so the token that authorised the deletion stops
  // working.
  EXPECT_EQ(cloud.get("/vaults", first).status, 401);
  size_t archives = 0;
  // Adds 1 for a regular file and 0 for anything else. Checking the disk catches an archive left
  // behind after its record is gone, which no HTTP reply would show.
  for (auto& e : fs::directory_iterator(cloud.data() / "blobs")) archives += e.is_regular_file();
  EXPECT_EQ(archives, 0u);
  EXPECT_EQ(cloud.post("/auth/login", json{{"account", "alice@example.org"}, {"password", "correct horse"}}).status, 401);
  // The e-mail address can register again.
  auto again = cloud.registerEmail("alice@example.org", "a new password");
  // The address is reused but the id is not, so the new account is a separate one.
  EXPECT_NE(again["user"]["id"], user["id"]);
}

TEST(CloudBackupFlow, SignInRefusals) {
  Cloud cloud;
  cloud.registerEmail("bob@example.org");
  // One refused request and its expected answer; name appears only in failure messages.
  struct Case {
    const char* name;
    const char* path;
    json body;
    int status;
    const char* code;
  };
  // The first row differs from the registered address in case alone, so the uniqueness check must
  // ignore case. The last two rows expect an identical status and code, so a caller cannot learn
  // from them whether an address has an account.
  const Case cases[] = {
      {"taken e-mail", "/auth/register",
       json{{"age", "adult14"}, {"email", "BOB@example.org"}, {"password", "long enough"}, {"terms_version", "x"}}, 409,
       "EMAIL_TAKEN"},
      {"not an e-mail", "/auth/register",
       json{{"age", "adult14"}, {"email", "bob"}, {"password", "long enough"}, {"terms_version", "x"}}, 400,
       "INVALID_EMAIL"},
      {"short password", "/auth/register/number", json{{"age", "adult14"}, {"password", "short"}}, 400, "WEAK_PASSWORD"},
      {"unknown age", "/auth/register/number", json{{"age", "child"}, {"password", "long enough"}}, 400, "BAD_REQUEST"},
      {"number as a JSON number", "/auth/login", json{{"account", 123456789}, {"password", "x"}}, 400, "BAD_REQUEST"},
      {"body not an object", "/auth/login", json::array({1, 2}), 400, "BAD_REQUEST"},
      {"wrong password", "/auth/login", json{{"account", "bob@example.org"}, {"password", "wrong one"}}, 401,
       "INVALID_CREDENTIALS"},
      {"no such account", "/auth/login", json{{"account", "nobody@example.org"}, {"password", "wrong one"}}, 401,
       "INVALID_CREDENTIALS"},
  };
  for (const auto& c : cases) {
    auto r = cloud.post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.code(), c.code) << c.name;
  }
}

TEST(CloudBackupFlow, RepeatedFailedLoginsAreSlowedDown) {
  // Lowers the limit to 3 failures so that five guesses are enough to pass it.
  Cloud cloud(json{{"loginFailuresPerAccount", 3}});
  cloud.registerEmail("carol@example.org");
  std::vector<int> statuses;
  for (int i = 0; i < 5; ++i) {
    statuses.push_back(cloud.post("/auth/login", json{{"account", "carol@example.org"}, {"password", "guess " + std::to_string(i)}}).status);
  }
  // The first two answers and the last are pinned. The third and fourth are left open, so the test
  // does not fix the exact attempt at which 401 turns into 429.
  EXPECT_EQ(statuses[0], 401);
  EXPECT_EQ(statuses[1], 401);
  EXPECT_EQ(statuses.back(), 429);
  // While slowed down even the right password waits.
  auto r = cloud.post("/auth/login", json{{"account", "carol@example.org"}, {"password", "correct horse"}});
  // A correct password gets the same 429, so a guesser cannot tell a hit from a miss while the
  // account is slowed down.
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.code(), "TOO_MANY_ATTEMPTS");
}

// A raw exchange: the request bytes as they are, the whole reply until the server closes
// or `limit` bytes arrived.
std::string rawExchange(int port, const std::string& request, bool shutWrite) {
  // A bare socket can send what an HTTP client would not, such as a body shorter than its
  // Content-Length.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // A receive that waits 20 seconds fails and ends the loop below, so a silent server cannot hang
  // the test. MSG_NOSIGNAL on the send keeps a server that closes early from killing the test
  // process with SIGPIPE.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Closes the sending half only: the server sees the end of the request, while its reply can
  // still be read.
  if (shutWrite) ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

TEST(CloudBackupFlow, HostileInputStoresNothing) {
  // Small limits keep the oversized inputs small: 100001 bytes break the quota and a
  // 2000-character account name breaks the JSON limit.
  Cloud cloud(json{{"storageQuotaBytes", 100000}, {"jsonBodyLimit", 1024}});
  std::string token = cloud.registerEmail("dave@example.org")["token"];
  std::string victim = cloud.registerEmail("erin@example.org")["token"];
  ASSERT_EQ(cloud.put("/vaults/private", victim, "erin's notes", "0").status, 200);

  // One refused upload. The fields are strings rather than pointers because some paths, tokens and
  // bodies are computed.
  struct Case {
    const char* name;
    std::string path;
    std::string token;
    std::string body;
    std::string ifMatch;
    int status;
    const char* code;
  };
  // One byte more than the quota set above.
  const std::string big(100001, 'x');
  // The encoded rows show that the name is judged after decoding: %2F is a slash, %2E a dot, %00 a
  // NUL and %0A a newline. 129 characters is one past the limit. The 64-character token has the
  // right length but belongs to no session. In the last row the victim's backup is at version 1,
  // yet "1" conflicts because names are separate for each account and this account has no backup
  // called private.
  const Case cases[] = {
      {"over quota", "/vaults/big", token, big, "0", 413, "QUOTA_EXCEEDED"},
      {"dot-dot", "/vaults/..", token, "x", "0", 400, "INVALID_NAME"},
      {"dot-dot inside", "/vaults/a..b", token, "x", "0", 400, "INVALID_NAME"},
      {"encoded slash", "/vaults/a%2Fb", token, "x", "0", 400, "INVALID_NAME"},
      {"encoded dot-dot slash", "/vaults/%2E%2E%2Fprivate", token, "x", "0", 400, "INVALID_NAME"},
      {"NUL", "/vaults/a%00b", token, "x", "0", 400, "INVALID_NAME"},
      {"control character", "/vaults/a%0Ab", token, "x", "0", 400, "INVALID_NAME"},
      {"broken escape", "/vaults/a%zz", token, "x", "0", 400, "INVALID_NAME"},
      {"too long", "/vaults/" + std::string(129, 'n'), token, "x", "0", 400, "INVALID_NAME"},
      {"wrong token", "/vaults/ok", std::string(64, 'a'), "x", "0", 401, "UNAUTHORIZED"},
      {"short token", "/vaults/ok", "abc", "x", "0", 401, "UNAUTHORIZED"},
      {"bad If-Match", "/vaults/ok", token, "x", "one", 400, "BAD_REQUEST"},
      {"another account's backup", "/vaults/private", token, "mine now", "1", 409, "VERSION_CONFLICT"},
  };
  for (const auto& c : cases) {
    // The replies alone do not prove that nothing was stored; the listing and the file count at
    // the end of the test do.
    auto r = cloud.put(c.path, c.token, c.body, c.ifMatch);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    EXPECT_EQ(r.code(), c.code) << c.name;
  }
  // Exactly at the 128-byte limit is fine.
  EXPECT_EQ(cloud.put("/vaults/" + std::string(128, 'n'), token, "x", "0").status, 200);

  // A JSON body over the limit, and one cut off before its announced length.
  auto huge = cloud.post("/auth/login", json{{"account", std::string(2000, 'a')}, {"password", "x"}});
  // Shares status 413 with the quota refusal, so the code is what tells them apart.
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(huge.code(), "PAYLOAD_TOO_LARGE");
  // Announces 500 bytes, sends 40 and then closes the sending half.
  std::string truncated = rawExchange(cloud.port(),
                                      "POST /auth/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                                      "Content-Length: 500\r\n\r\n{\"age\":\"adult14\",\"email\":\"t@example.org\"",
                                      true);
  EXPECT_EQ(truncated, "");
  EXPECT_EQ(cloud.post("/auth/login", json{{"account", "t@example.org"}, {"password", "whatever1"}}).code(),
            "INVALID_CREDENTIALS");

  // An upload cut off mid-body and one chunked past the quota leave nothing behind.
  std::string cut = rawExchange(cloud.port(),
                                "PUT /vaults/cut HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                                    "\r\nIf-Match: 0\r\nContent-Length: 5000\r\n\r\n" + std::string(1000, 'c'),
                                true);
  // 1000 of 5000 announced bytes arrived. The empty result means no reply was received for the
  // broken upload.
  EXPECT_EQ(cut, "");
  std::string chunked = "PUT /vaults/chunky HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token +
                        "\r\nIf-Match: 0\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal, so 1000 means 4096 bytes, and 30 chunks make 122880. With no
  // Content-Length the total is not known in advance. One byte of quota is already used, so 24
  // chunks (98304 bytes) still fit and the 25th (102400) goes over.
  for (int i = 0; i < 30; ++i) chunked += "1000\r\n" + std::string(4096, 'k') + "\r\n";
  chunked += "0\r\n\r\n";
  std::string over = rawExchange(cloud.port(), chunked, false);
  // The spaces around 413 match it as the status in the reply's first line rather than as digits
  // inside some other value.
  EXPECT_NE(over.find(" 413 "), std::string::npos) << over.substr(0, 200);
  EXPECT_NE(over.find("QUOTA_EXCEEDED"), std::string::npos);

  auto list = cloud.get("/vaults", token).parsed();
  ASSERT_EQ(list["vaults"].size(), 1u);  // only the 128-byte name
  // The one byte is the "x" stored under the 128-character name; none of the refused or broken
  // uploads is charged.
  EXPECT_EQ(list["quota"]["used"], 1);
  EXPECT_EQ(cloud.get("/vaults/private", victim).body, "erin's notes");
  // Nothing half-written is kept.
  size_t files = 0;
  // Searches subdirectories too, so a partial upload kept below blobs would be counted. The two
  // expected files are the one-byte backup and the victim's private one.
  for (auto& e : fs::recursive_directory_iterator(cloud.data() / "blobs")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST(CloudBackupFlow, ExpiredSessionIsRefused) {
  // A lifetime of zero days makes a session expired as soon as it is created. Registration still
  // hands out a token, and the refusal comes when it is used.
  Cloud cloud(json{{"sessionDays", 0}});
  std::string token = cloud.registerEmail("fay@example.org")["token"];
  auto r = cloud.get("/vaults", token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.code(), "UNAUTHORIZED");
}

TEST(CloudBackupFlow, UnknownRoutesAndMethodsUseTheEnvelope) {
  Cloud cloud;
  std::string token = cloud.registerEmail("gus@example.org")["token"];
  auto c = cloud.client();
  auto missing = Cloud::reply(c.Get("/nothing/here"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.code(), "NOT_FOUND");
  // The path exists but not with this method, so the answer is 405 and not 404.
  auto method = Cloud::reply(c.Delete("/vaults", Cloud::bearer(token)));
  EXPECT_EQ(method.status, 405);
  EXPECT_EQ(method.code(), "METHOD_NOT_ALLOWED");
  auto noMatch = Cloud::reply(c.Put("/vaults/x", Cloud::bearer(token), "x", "application/octet-stream"));
  // An upload without If-Match is refused with 428: a client has to say which version it means to
  // replace, or it could overwrite a newer one unknowingly.
  EXPECT_EQ(noMatch.status, 428);
}

// `tavik-cloud user VERB --data DATA REST...` with `input` on standard input: {status, output}.
std::pair<int, std::string> operatorCommand(const std::string& data, const std::string& args,
                                            const std::string& input = "") {
  // Splits at the first space, because --data has to go between the verb and the rest. "delete
  // a@b" gives "delete" and " a@b", whose leading space then separates it from the data path;
  // "list" has no space and gives an empty rest.
  auto space = args.find(' ');
  std::string verb = args.substr(0, space), rest = space == std::string::npos ? "" : args.substr(space);
  // The shell parses this line. Input sits in single quotes and must not contain one; data and
  // args are unquoted, so spaces in them split words. Standard error is merged into the output so
  // tests can search for messages.
  std::string cmd = "printf '%s\\n' '" + input + "' | " + std::string(TAVIK_BINARY) + " user " + verb + " --data " +
                    data + rest + " 2>&1";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  // pclose returns a wait status and not the exit code: exit code 1 arrives as 256. Compare it
  // with zero and nothing else. A failed popen gives -1.
  int rc = p ? ::pclose(p) : -1;
  return std::pair{rc, out};
}

TEST(CloudBackupFlow, OperatorCommandsGrantAndRevokeRights) {
  TempDir dir;
  // The commands and the service started later share this directory, which is how the service sees
  // the accounts and rights set here.
  auto data = (dir.path() / "data").string();
  auto run = [&](const std::string& args, const std::string& input = "") { return operatorCommand(data, args, input); };
  auto [rc, out] = run("add --email Op@Example.org --name Teacher", "operator secret");
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(run("revoke op@example.org meeting").first, 0);
  auto listed = run("list").second;
  // The tab ties webSearch directly to the address, so meeting no longer stands before it in the
  // list.
  EXPECT_NE(listed.find("op@example.org\twebSearch"), std::string::npos) << listed;
  EXPECT_EQ(run("grant op@example.org meeting").first, 0);
  // A right granted again goes to the end, so the order is now the reverse of that for a newly
  // registered account.
  EXPECT_NE(run("list").second.find("webSearch,meeting"), std::string::npos);
  EXPECT_NE(run("grant nobody@example.org meeting").first, 0);

  // The service honours the revoked right and lets the account sign in.
  EXPECT_EQ(run("revoke op@example.org meeting").first, 0);
  Cloud cloud(json::object(), data);
  auto login = cloud.post("/auth/login", json{{"account", "op@example.org"}, {"password", "operator secret"}});
  ASSERT_EQ(login.status, 200) << login.body;
  auto room = cloud.post("/meet/rooms", json::object(), login.parsed()["token"]);
  // The session is valid but the right is missing, hence 403 and not 401.
  EXPECT_EQ(room.status, 403);
  EXPECT_EQ(room.code(), "FORBIDDEN");
}

// The operator deletes an account while the service runs: its sessions, its backups and
// its archives go; another account's stay; the address can register again.
TEST(CloudBackupFlow, OperatorDeletesAnAccountWithItsBackups) {
  Cloud cloud;
  auto data = cloud.data().string();
  // Counts afresh on each call, so the same lambda serves before and after the deletion.
  auto archives = [&] {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(cloud.data() / "blobs")) n += e.is_regular_file();
    return n;
  };
  std::string gone = cloud.registerEmail("gone@example.org", "gone password")["token"];
  std::string kept = cloud.registerEmail("kept@example.org")["token"];
  ASSERT_EQ(cloud.put("/vaults/Notes", gone, archiveBytes(4096, 'g'), "0").status, 200);
  ASSERT_EQ(cloud.put("/vaults/Biology", gone, archiveBytes(2048, 'b'), "0").status, 200);
  ASSERT_EQ(cloud.put("/vaults/Notes", kept, archiveBytes(1024, 'k'), "0").status, 200);
  ASSERT_EQ(archives(), 3u);

  auto [missingRc, missingOut] = operatorCommand(data, "delete nobody@example.org");
  EXPECT_NE(missingRc, 0);
  EXPECT_NE(missingOut.find("no account nobody@example.org"), std::string::npos) << missingOut;

  // Upper case on purpose: the command must find the account whatever the case of the address.
  auto [rc, out] = operatorCommand(data, "delete GONE@example.org");
  ASSERT_EQ(rc, 0) << out;
  // Two of the three archives belonged to the deleted account, although one of them shared the
  // name Notes with the one that stays.
  EXPECT_EQ(archives(), 1u);
  auto listed = operatorCommand(data, "list").second;
  EXPECT_EQ(listed.find("gone@example.org"), std::string::npos) << listed;
  EXPECT_NE(listed.find("kept@example.org"), std::string::npos) << listed;

  // Its token and password are useless now.
  EXPECT_EQ(cloud.get("/vaults", gone).status, 401);
  auto login = cloud.post("/auth/login", json{{"account", "gone@example.org"}, {"password", "gone password"}});
  EXPECT_EQ(login.status, 401) << login.body;

  // The other account keeps its backup byte for byte.
  auto other = cloud.get("/vaults/Notes", kept);
  EXPECT_EQ(other.status, 200);
  // Generated again from the same size and seed, so this compares the full content.
  EXPECT_EQ(other.body, archiveBytes(1024, 'k'));

  // The address is free again, and the new account starts empty.
  std::string fresh = cloud.registerEmail("gone@example.org")["token"];
  auto mine = cloud.get("/vaults", fresh);
  ASSERT_EQ(mine.status, 200);
  EXPECT_TRUE(mine.parsed()["vaults"].empty());
  // The 6144 bytes of the deleted account (4096 + 2048) are not charged to its successor.
  EXPECT_EQ(mine.parsed()["quota"]["used"], 0);
}

TEST(CloudBackupFlow, SigtermFinishesAndExitsZero) {
  Cloud cloud;
  cloud.registerEmail("hal@example.org");
  cloud.process().signal(SIGTERM);
  // Zero means the service handled the signal and ended by itself; SIGTERM's default action would
  // have killed it.
  EXPECT_EQ(cloud.process().waitExit(std::chrono::seconds(30)), 0);
}

}  // namespace
}  // namespace tavik::cloudtest
