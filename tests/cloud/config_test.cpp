// The stored account: sync.json without the token, the token in the credential
// store, migration of the older layout, and the two never disagreeing.
#include "cloud/config.hpp"

#include "core/log.hpp"
#include "memory_secrets.hpp"
#include "snapshot_fixtures.hpp"

namespace tavik::cloud {
namespace {

using namespace fixtures;

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = tempDir("config") / "tavik"; }
  void TearDown() override {
    // A test's sink may refer to that test's local variables, which are gone by now, so it must
    // not stay installed.
    setLogSink({});
    // dir is the tavik folder inside the temporary one, hence the parent.
    fs::remove_all(dir.parent_path());
  }
  StoredConfig account(std::string token) {
    StoredConfig c;
    c.ServerURL = "https://cloud.example/";
    c.Email = "a@example.com";
    c.Number = 12;
    c.UserID = 7;
    c.Token = std::move(token);
    c.Features = {"meeting"};
    c.TermsVersion = "2026-10-07";
    return c;
  }
  fs::path dir;
  MemorySecrets secrets;
};

TEST_F(ConfigTest, MissingOrDamagedFileIsLoggedOut) {
  // A token left in the store without a sync.json must not count as signed in.
  secrets.entries["tavik/sync-token"] = "stale";
  auto none = LoadConfig(dir.string(), secrets);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->LoggedIn());
  writeFile(dir / "sync.json", "{broken");
  auto broken = LoadConfig(dir.string(), secrets);
  ASSERT_TRUE(broken);
  EXPECT_FALSE(broken->LoggedIn());
  EXPECT_EQ(broken->Email, "");
}

TEST_F(ConfigTest, SaveKeepsTheTokenOutOfTheFile) {
  ASSERT_TRUE(SaveConfig(dir.string(), secrets, account("tok")));
  EXPECT_EQ(secrets.token(), "tok");
  // Compared byte for byte, so indentation, key order and the final newline are part of the file
  // format.
  EXPECT_EQ(readFile(dir / "sync.json"), R"({
  "serverURL": "https://cloud.example/",
  "email": "a@example.com",
  "number": 12,
  "userID": 7,
  "features": [
    "meeting"
  ],
  "termsVersion": "2026-10-07"
}
)");
  auto loaded = LoadConfig(dir.string(), secrets);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->Token, "tok");
  EXPECT_EQ(loaded->UserID, 7);

  // Number, features and terms version are left out of the file when zero or empty; the email and
  // user id are written even then.
  StoredConfig bare;
  bare.ServerURL = "https://x";
  bare.Token = "t";
  ASSERT_TRUE(SaveConfig(dir.string(), secrets, bare));
  EXPECT_EQ(readFile(dir / "sync.json"), "{\n  \"serverURL\": \"https://x\",\n  \"email\": \"\",\n  \"userID\": 0\n}\n");
}

TEST_F(ConfigTest, FileWithoutStoreEntryIsLoggedOut) {
  ASSERT_TRUE(SaveConfig(dir.string(), secrets, account("tok")));
  // The load still succeeds and keeps the email; only the missing token makes it logged out.
  secrets.entries.clear();
  auto loaded = LoadConfig(dir.string(), secrets);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->LoggedIn());
  EXPECT_EQ(loaded->Email, "a@example.com");
}

TEST_F(ConfigTest, UnreadableStoreIsAnErrorWithTheFields) {
  ASSERT_TRUE(SaveConfig(dir.string(), secrets, account("tok")));
  // A store that fails to answer differs from one without an entry: loadConfigDetailed returns the
  // fields together with the error, while LoadConfig turns the same state into a failure.
  secrets.failGet = true;
  auto detailed = loadConfigDetailed(dir.string(), secrets);
  ASSERT_TRUE(detailed);
  ASSERT_TRUE(detailed->secretError);
  EXPECT_EQ(detailed->config.Email, "a@example.com");
  EXPECT_EQ(detailed->config.Token, "");
  EXPECT_FALSE(LoadConfig(dir.string(), secrets));
}

TEST_F(ConfigTest, PlaintextTokenMigrates) {
  writeFile(dir / "sync.json", R"({"serverURL":"https://c","email":"e","userID":3,"token":"plain"})");
  // Loading alone moves the token: it goes into the store, and sync.json is rewritten without it.
  auto first = LoadConfig(dir.string(), secrets);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Token, "plain");
  EXPECT_EQ(secrets.token(), "plain");
  EXPECT_EQ(readFile(dir / "sync.json").find("plain"), std::string::npos);
}

TEST_F(ConfigTest, FailedMigrationKeepsThePlaintextAndLogs) {
  const std::string file = R"({"serverURL":"https://c","email":"e","userID":3,"token":"plain"})";
  writeFile(dir / "sync.json", file);
  // The store refuses the token, so removing it from the file would lose it. The load still
  // returns it and leaves the file exactly as it was.
  secrets.failSet = true;
  std::vector<std::string> logged;
  setLogSink([&](const std::string& l) { logged.push_back(l); });
  auto r = LoadConfig(dir.string(), secrets);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Token, "plain");
  EXPECT_EQ(readFile(dir / "sync.json"), file);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("sync token migration failed, keeping the plaintext config: secret service: cannot store"),
            std::string::npos);
}

TEST_F(ConfigTest, TokenStoreFailureWritesNothing) {
  ASSERT_TRUE(SaveConfig(dir.string(), secrets, account("old")));
  const std::string before = readFile(dir / "sync.json");
  // A failure to store the token must leave the file untouched as well, or the new email would
  // stand beside the old token.
  secrets.failSet = true;
  StoredConfig next = account("new");
  next.Email = "b@example.com";
  EXPECT_FALSE(SaveConfig(dir.string(), secrets, next));
  EXPECT_EQ(readFile(dir / "sync.json"), before);
  EXPECT_EQ(secrets.token(), "old");
}

// The file cannot be written: the previous credential entry is put back (or the new
// one removed when there was none), so the store and the file still agree.
TEST_F(ConfigTest, FileWriteFailurePutsThePreviousTokenBack) {
  for (bool hadToken : {true, false}) {
    secrets.entries.clear();
    if (hadToken) secrets.entries["tavik/sync-token"] = "previous";
    fs::path blocked = dir.parent_path() / "blocked";
    // A plain file where a folder is needed makes the save fail whatever rights the user has,
    // which read-only permissions would not do for root.
    writeFile(blocked, "a file where the data folder should be");
    auto r = SaveConfig((blocked / "tavik").string(), secrets, account("new"));
    ASSERT_FALSE(r);
    EXPECT_EQ(secrets.token(), hadToken ? std::optional<std::string>("previous") : std::nullopt);
  }
}

TEST_F(ConfigTest, ClearRemovesBoth) {
  ASSERT_TRUE(SaveConfig(dir.string(), secrets, account("tok")));
  // With the file kept after a store failure, the clear can be run again, as happens below.
  secrets.failDelete = true;
  EXPECT_FALSE(ClearConfig(dir.string(), secrets));
  EXPECT_TRUE(fs::exists(dir / "sync.json")) << "a store failure stops before the file";
  secrets.failDelete = false;
  ASSERT_TRUE(ClearConfig(dir.string(), secrets));
  EXPECT_FALSE(fs::exists(dir / "sync.json"));
  EXPECT_EQ(secrets.token(), std::nullopt);
  EXPECT_TRUE(ClearConfig(dir.string(), secrets)) << "nothing stored is no error";
}

}  // namespace
}  // namespace tavik::cloud
