// The account and backup bindings end to end against a scripted service on
// 127.0.0.1: sign-in, upload with the version rule, restore into the open vault, a
// second device's stale upload, and the failures the dialog shows.
#include <clocale>

#include "app/app.hpp"
#include "app/config_dir.hpp"
#include "app/fake_host.hpp"
#include "cloud/state.hpp"
#include "fake_cloud.hpp"
#include "memory_secrets.hpp"
#include "snapshot_fixtures.hpp"

namespace tavik::cloud {
namespace {

using namespace fixtures;

// The error text of a result, or a marker when it unexpectedly succeeded.
template <class R>
std::string errorOf(const R& r) {
  return r ? std::string("(succeeded)") : r.error().message();
}

// Each test starts with an app that has the vault Notes open, talks to a FakeCloud owned by the
// test, and keeps its token in a MemorySecrets object that the test can read as well.
class SyncBindingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    work = tempDir("sync");
    // The folder name matters: without a matching state file the vault is uploaded under it.
    vaultDir = work / "Notes";
    writeFile(vaultDir / "a.tavi", mapJSON("a"));
    writeFile(vaultDir / "assets/pic.png", "PNG1");
    writeFile(vaultDir / "folder/b.tavi", mapJSON("b"));
    app = newApp(secrets);
    host = tavik::testing::attachHost(*app);
    ASSERT_TRUE(app->startupWithVault(host->ctx, vaultDir.string()));
    // Drops the startup events, so a test sees only what comes after them.
    host->takeEvents();
  }
  void TearDown() override {
    app->shutdown(host->ctx);
    std::error_code ec;
    fs::remove_all(work, ec);
    auto dir = app::dataDir();
    // The account file lies in the app's data folder, outside work, and would otherwise carry an
    // account into the next test.
    if (dir) fs::remove(fs::path(*dir) / "sync.json", ec);
  }
  static std::unique_ptr<app::App> newApp(std::shared_ptr<MemorySecrets> store) {
    app::Seams s = app::defaultSeams();
    s.secrets = std::move(store);
    return std::make_unique<app::App>(s);
  }
  // Takes the events out of the host, so a second call returns only newer ones. The two vault
  // events are left out because the tests change vault files themselves and compare exact lists.
  std::vector<std::string> eventNames() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : host->takeEvents()) {
      if (name != "vault:tree-changed" && name != "vault:file-changed") out.push_back(name);
    }
    return out;
  }

  // Declared before app, so it is destroyed after it and the app does not outlive the service it
  // calls.
  FakeCloud cloud;
  std::shared_ptr<MemorySecrets> secrets = std::make_shared<MemorySecrets>();
  fs::path work, vaultDir;
  std::unique_ptr<app::App> app;
  std::shared_ptr<tavik::testing::FakeHost> host;
};

TEST_F(SyncBindingsTest, BackUpChangeRestore) {
  // The trailing slash is on purpose: the account keeps it, while the state file written by the
  // upload must not.
  ASSERT_TRUE(app->SyncRegister(cloud.url() + "/", "a@example.com", "pw", "adult14"));
  EXPECT_EQ(eventNames(), (std::vector<std::string>{"account:changed"}));
  EXPECT_EQ(secrets->token(), "tok-1");
  EXPECT_EQ(readFile(fs::path(*app::dataDir()) / "sync.json").find("tok-1"), std::string::npos);

  auto status = app->SyncStatus();
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_TRUE(status->LoggedIn);
  EXPECT_EQ(status->ServerURL, cloud.url() + "/") << "stored as sent";
  ASSERT_TRUE(status->quota);
  EXPECT_EQ(status->quota->Limit, 104857600);

  auto target = app->SyncUploadTarget();
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, "Notes");
  auto up = app->SyncUpload();
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->Version, 1);
  // No state file existed before this upload, so it presented version 0.
  EXPECT_EQ(cloud.lastIfMatch, "0");
  auto names = eventNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "sync:progress"), names.end());
  auto state = LoadState(vaultDir.string());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->ServerURL, cloud.url()) << "state files keep the normalised form";
  EXPECT_EQ(state->Version, 1);
  const auto backedUp = filesOf(readTree(vaultDir, true));

  // Local changes after the backup.
  writeFile(vaultDir / "a.tavi", mapJSON("changed"));
  fs::remove(vaultDir / "folder/b.tavi");
  writeFile(vaultDir / "later.tavi", mapJSON("later"));

  auto restored = app->SyncDownload("Notes");
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(filesOf(readTree(vaultDir, true)), backedUp);
  EXPECT_EQ(restored->Written, (std::vector<std::string>{"a.tavi", "folder/b.tavi"}));
  EXPECT_EQ(restored->Deleted, (std::vector<std::string>{"later.tavi"}));
  // folder/b.tavi is written but not backed up, because no local copy was left to save.
  EXPECT_EQ(restored->BackedUp, (std::vector<std::string>{"later.tavi", "a.tavi"}));
  EXPECT_EQ(readFile(vaultDir / restored->BackupDir / "a.tavi"), mapJSON("changed"));
  EXPECT_EQ(readFile(vaultDir / restored->BackupDir / "later.tavi"), mapJSON("later"));
  EXPECT_FALSE(fs::exists(vaultDir / ".tavik/sync-incoming")) << "the staged download is removed";

  // Up to date again: the next backup presents version 1.
  writeFile(vaultDir / "a.tavi", mapJSON("edited"));
  auto second = app->SyncUpload();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(cloud.lastIfMatch, "1");
  EXPECT_EQ(second->Version, 2);
}

TEST_F(SyncBindingsTest, SecondDeviceWithAStaleVersionIsRefused) {
  ASSERT_TRUE(app->SyncLogin(cloud.url(), "a@example.com", "pw"));
  ASSERT_TRUE(app->SyncUpload());

  // Another vault of the same name that never downloaded this backup.
  fs::path other = work / "elsewhere" / "Notes";
  writeFile(other / "x.tavi", mapJSON("x"));
  // The open vault changes but the account stays. The folder is also called Notes, so both vaults
  // share one remote name.
  ASSERT_TRUE(app->OpenVault(other.string()));
  // This vault has no state and so presents version 0, while the service already holds version 1.
  auto stale = app->SyncUpload();
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().message().find("VERSION_CONFLICT"), std::string::npos) << stale.error().message();
  EXPECT_FALSE(fs::exists(other / ".tavik/sync-state.json")) << "a refused upload records nothing";

  // After restoring it, the upload goes through.
  ASSERT_TRUE(app->SyncDownload("Notes"));
  writeFile(other / "x.tavi", mapJSON("x again"));
  auto up = app->SyncUpload();
  ASSERT_TRUE(up) << up.error().message();
  EXPECT_EQ(up->Version, 2);
}

TEST_F(SyncBindingsTest, UploadTargetFollowsTheState) {
  ASSERT_TRUE(app->SyncLogin(cloud.url(), "a@example.com", "pw"));
  struct Case {
    std::string label, state, wantName, wantIfMatch;
  };
  // The saved name and version count only if both server and user match the account. In the first
  // case they do, giving Other and 5; a different user or another server falls back to the folder
  // name and version 0, so a version from elsewhere is not presented.
  const std::vector<Case> cases = {
      {"bound to this account", R"({"serverURL":")" + cloud.url() + R"(","userID":42,"remoteName":"Other","version":5})",
       "Other", "5"},
      {"other account", R"({"serverURL":")" + cloud.url() + R"(","userID":9,"remoteName":"Other","version":5})", "Notes",
       "0"},
      {"other server", R"({"serverURL":"https://elsewhere.example","userID":42,"remoteName":"Other","version":5})",
       "Notes", "0"},
  };
  for (const auto& c : cases) {
    writeFile(vaultDir / ".tavik/sync-state.json", c.state);
    auto t = app->SyncUploadTarget();
    ASSERT_TRUE(t) << c.label;
    EXPECT_EQ(*t, c.wantName) << c.label;
    (void)app->SyncUpload();
    // The result of the upload is ignored; what counts is the name and version the service was
    // sent.
    EXPECT_EQ(cloud.lastUploadName, c.wantName) << c.label;
    EXPECT_EQ(cloud.lastIfMatch, c.wantIfMatch) << c.label;
  }
  // A state that cannot be parsed must stop both calls. Falling back to version 0 would hide the
  // damage, so the message names the file.
  writeFile(vaultDir / ".tavik/sync-state.json", "{oops");
  for (const std::string& m : {errorOf(app->SyncUploadTarget()), errorOf(app->SyncUpload())}) {
    EXPECT_NE(m.find("the sync state file is corrupted"), std::string::npos) << m;
    EXPECT_NE(m.find((vaultDir / ".tavik/sync-state.json").string()), std::string::npos) << m;
  }
}

TEST_F(SyncBindingsTest, HostileDownloadChangesNothing) {
  ASSERT_TRUE(app->SyncLogin(cloud.url(), "a@example.com", "pw"));
  // Includes hidden entries, so neither a staged download nor a state file may be left after a
  // failure.
  const auto before = readTree(vaultDir);
  std::string full = snapshot({{"a.tavi", mapJSON("a")}});
  struct Case {
    std::string label;
    FakeCloud::Override answer;
  };
  std::vector<Case> cases = {
      {"cut-off connection",
       [full](const httplib::Request&, httplib::Response& res) {
         // Announces 100 bytes more than the archive has, sends half of it on the first call and
         // gives up on the second, so the connection ends before the announced length is reached.
         res.set_content_provider(full.size() + 100, "application/octet-stream",
                                  [full](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    sink.write(full.data(), full.size() / 2);
                                    return true;
                                  });
         return true;
       }},
      {"truncated archive",
       [full](const httplib::Request&, httplib::Response& res) {
         // The HTTP transfer is complete here; only the archive lacks its 8-byte gzip trailer, so
         // the restore's own checks must notice.
         res.set_content(full.substr(0, full.size() - 8), "application/octet-stream");
         return true;
       }},
      {"escaping entry",
       [](const httplib::Request&, httplib::Response& res) {
         res.set_content(snapshot({{"../../evil.tavi", mapJSON("x")}}), "application/octet-stream");
         return true;
       }},
      {"server error",
       [](const httplib::Request&, httplib::Response& res) {
         res.status = 502;
         res.set_content("<html>bad gateway</html>", "text/html");
         return true;
       }},
  };
  for (const auto& c : cases) {
    cloud.setOverride(c.answer);
    auto r = app->SyncDownload("Notes");
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(readTree(vaultDir), before) << c.label << ": " << r.error().message();
  }
  EXPECT_FALSE(fs::exists(work / "evil.tavi"));
}

TEST_F(SyncBindingsTest, AccountFailures) {
  EXPECT_EQ(errorOf(app->SyncDownload("Notes")), "not logged in");
  EXPECT_EQ(errorOf(app->SyncDeleteAccount("")), "password is required");
  // Both refusals above come from local checks, before a request is sent.
  EXPECT_TRUE(cloud.takeRequests().empty());

  // A stored account without a user id.
  StoredConfig partial;
  // The user id is left at its default, which counts as missing even though address and token are
  // present.
  partial.ServerURL = cloud.url();
  partial.Token = "tok-1";
  ASSERT_TRUE(SaveConfig(*app::dataDir(), *secrets, partial));
  EXPECT_EQ(errorOf(app->SyncDownload("Notes")), "the saved sync account is incomplete, please log in again");
  EXPECT_EQ(errorOf(app->SyncUpload()), "the saved sync account is incomplete, please log in again");

  // Signing in with a wrong password stores nothing.
  ASSERT_TRUE(app->SyncLogout());
  // Clears the logout's events, so the empty list below speaks for the failed login alone.
  host->takeEvents();
  auto wrong = app->SyncLogin(cloud.url(), "a@example.com", "nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(secrets->token(), std::nullopt);
  EXPECT_TRUE(eventNames().empty());

  // Plain http to another machine is refused before any request.
  auto plain = app->SyncLogin("http://cloud.example.com", "a@example.com", "pw");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message().find("https"), std::string::npos);
}

TEST_F(SyncBindingsTest, StatusOfflineFailsAndLogoutAlwaysClears) {
  ASSERT_TRUE(app->SyncLogin(cloud.url(), "a@example.com", "pw"));
  // Returning true means that the override has answered, so from here on requests get a 503.
  cloud.setOverride([](const httplib::Request&, httplib::Response& res) {
    res.status = 503;
    return true;
  });
  EXPECT_FALSE(app->SyncStatus()) << "logged in and offline fails rather than showing no quota";
  ASSERT_TRUE(app->SyncLogout()) << "the server's failure does not keep the user logged in";
  EXPECT_EQ(secrets->token(), std::nullopt);
  // The service still answers 503, so a logged-out status must not depend on it.
  auto status = app->SyncStatus();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->LoggedIn);
}

TEST_F(SyncBindingsTest, DeleteAccountRemovesTheVaultState) {
  ASSERT_TRUE(app->SyncLogin(cloud.url(), "a@example.com", "pw"));
  ASSERT_TRUE(app->SyncUpload());
  // Makes sure there is a state file to remove, or the last check would prove nothing.
  ASSERT_TRUE(fs::exists(vaultDir / ".tavik/sync-state.json"));
  auto wrong = app->SyncDeleteAccount("nope");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(secrets->token(), "tok-1") << "a refused deletion changes nothing locally";
  ASSERT_TRUE(app->SyncDeleteAccount("pw"));
  EXPECT_TRUE(cloud.deleted);
  EXPECT_EQ(secrets->token(), std::nullopt);
  EXPECT_FALSE(fs::exists(vaultDir / ".tavik/sync-state.json"));
}

}  // namespace
}  // namespace tavik::cloud
