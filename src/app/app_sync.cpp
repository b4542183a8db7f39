// The cloud account and whole-vault backup bindings: status, sign-in, sign-out and
// account deletion, listing, upload, download with the transactional restore, and
// abandoning a restore that cannot be rolled back. The stored account is read afresh
// on every call. Network transfers run outside every lock; their local steps take
// mapWriteMu and first check that the same vault is still open.
#include <fcntl.h>

#include <atomic>
#include <chrono>

#include "app/codecs.hpp"
#include "app/config_dir.hpp"
#include "app/errors.hpp"
#include "app/events.hpp"
#include "cloud/pack.hpp"
#include "cloud/state.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "platform/secret_store.hpp"

namespace tavik::host {

template <>
struct Codec<cloud::Quota> {
  static json::Ordered encode(const cloud::Quota& q) {
    json::Ordered o = json::Ordered::object();
    o["used"] = q.Used;
    o["limit"] = q.Limit;
    return o;
  }
};

template <>
struct Codec<cloud::VaultInfo> {
  static json::Ordered encode(const cloud::VaultInfo& v) {
    json::Ordered o = json::Ordered::object();
    o["name"] = v.Name;
    o["size"] = v.Size;
    o["version"] = v.Version;
    o["updatedAt"] = v.UpdatedAt;
    return o;
  }
};

template <>
struct Codec<cloud::ListResult> {
  static json::Ordered encode(const cloud::ListResult& l) {
    json::Ordered o = json::Ordered::object();
    o["quota"] = Codec<cloud::Quota>::encode(l.quota);
    o["vaults"] = Codec<std::vector<cloud::VaultInfo>>::encode(l.Vaults);
    return o;
  }
};

template <>
struct Codec<cloud::UnpackResult> {
  // Lists with no element are null.
  static json::Ordered list(const std::vector<std::string>& v) {
    if (v.empty()) return nullptr;
    return Codec<std::vector<std::string>>::encode(v);
  }
  static json::Ordered encode(const cloud::UnpackResult& r) {
    json::Ordered o = json::Ordered::object();
    o["written"] = list(r.Written);
    o["deleted"] = list(r.Deleted);
    o["backedUp"] = list(r.BackedUp);
    o["backupDir"] = r.BackupDir;
    return o;
  }
};

template <>
struct Codec<app::SyncStatusView> {
  static json::Ordered encode(const app::SyncStatusView& s) {
    json::Ordered o = json::Ordered::object();
    o["loggedIn"] = s.LoggedIn;
    o["serverURL"] = s.ServerURL;
    o["email"] = s.Email;
    o["number"] = s.Number;
    // The key is left out, not null, when there is no quota, as for a signed-out account.
    if (s.quota) o["quota"] = Codec<cloud::Quota>::encode(*s.quota);
    o["termsVersion"] = s.TermsVersion;
    return o;
  }
};

}  // namespace tavik::host

namespace tavik::app {

namespace {

// Shared by the upload, recovery and restore steps: each compares the open vault with the path it
// started from once it holds mapWriteMu.
const Error& vaultChangedError() {
  static const Error e("vault changed during download");
  return e;
}

// The Secret Service: without one running, signing in fails with its message and
// nothing is written; reading finds no token.
class PlatformSecretStore : public cloud::SecretStore {
 public:
  Result<std::optional<std::string>> Get(std::string_view service, std::string_view account) override {
    return platform::secretGet(service, account);
  }
  Status Set(std::string_view service, std::string_view account, std::string_view secret) override {
    return platform::secretSet(service, account, secret);
  }
  Status Delete(std::string_view service, std::string_view account) override {
    return platform::secretDelete(service, account);
  }
};

}  // namespace

std::shared_ptr<cloud::SecretStore> defaultSecretStore() { return std::make_shared<PlatformSecretStore>(); }

// The base of three stacked checks: this one only reads the account, loggedInConfig also demands a
// login, and identifiedConfig a user ID as well.
Result<cloud::StoredConfig> App::loadAccount() {
  TRY_ASSIGN(std::string dir, dataDir());
  if (!seams_.secrets) return fail("no credential store is available");
  return cloud::LoadConfig(dir, *seams_.secrets);
}

Result<cloud::StoredConfig> App::loggedInConfig() {
  TRY_ASSIGN(cloud::StoredConfig c, loadAccount());
  if (!c.LoggedIn()) return fail("not logged in");
  return c;
}

// Upload and download need the user ID because a vault's sync state is bound to server and user.
// An ID of 0 counts as not saved, even if the account is otherwise logged in.
Result<cloud::StoredConfig> App::identifiedConfig() {
  TRY_ASSIGN(cloud::StoredConfig c, loggedInConfig());
  if (c.UserID == 0) return fail("the saved sync account is incomplete, please log in again");
  return c;
}

// Call this only after the stored account has been saved or cleared, so that a page reacting to
// the event reads the new state. The meeting is stopped even when no event can be sent.
void App::accountChanged() {
  seams_.stopMeeting(*this);
  Context ctx = rootCtx();
  if (canEmit(ctx)) emitEvent(ctx, "account:changed");
}

// Returns an empty callback when the page cannot receive events. The time of the last event sits
// behind a shared pointer, so copies of the callback throttle together.
cloud::Progress App::progressReporter(const std::string& phase) {
  Context ctx = rootCtx();
  if (!canEmit(ctx)) return {};
  // Several events a second keep the dialog alive without flooding the page.
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [ctx, phase, last](int64_t done, int64_t total) {
    auto now = std::chrono::steady_clock::now();
    // The final step is exempt from the throttle so the page sees completion. An unknown total (0
    // or less) never counts as finished. After an event at 0 ms, one at 100 ms is dropped and one
    // at 160 ms is sent, because dropped calls do not move the time.
    const bool finished = total > 0 && done >= total;
    if (!finished && now - *last < std::chrono::milliseconds(150)) return;
    *last = now;
    emitEvent(ctx, "sync:progress", phase, done, total);
  };
}

// Signed out, this answers from the stored account without using the network. Signed in, loggedIn
// is set only after the server has accepted the token for a listing, so an unreachable server
// fails the whole call instead of reporting a signed-out state.
Result<SyncStatusView> App::SyncStatus() {
  TRY_ASSIGN(cloud::StoredConfig c, loadAccount());
  SyncStatusView v;
  v.ServerURL = c.ServerURL;
  v.Email = c.Email;
  v.Number = c.Number;
  v.TermsVersion = c.TermsVersion;
  if (!c.LoggedIn()) return v;
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));
  TRY_ASSIGN(cloud::ListResult list, client.List(c.Token));
  v.LoggedIn = true;
  v.quota = list.quota;
  return v;
}

// The common path of both registrations and the login; only `call` differs. The data folder and
// the credential store are checked before the server is contacted, so an account is not created
// when there is nowhere to keep its token.
Status App::authAndSave(const std::string& serverURL,
                        const std::function<Result<cloud::AuthResult>(const cloud::Client&)>& call) {
  TRY_ASSIGN(std::string dir, dataDir());
  if (!seams_.secrets) return fail("no credential store is available");
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(serverURL));
  TRY_ASSIGN(cloud::AuthResult auth, call(client));
  cloud::StoredConfig c;
  c.ServerURL = serverURL;
  c.Email = auth.user.Email;
  c.Number = auth.user.Number;
  c.UserID = auth.user.ID;
  c.Token = auth.Token;
  c.Features = auth.user.Features;
  c.TermsVersion = auth.user.TermsVersion;
  TRY_STATUS(cloud::SaveConfig(dir, *seams_.secrets, c));
  // Reached only once the account is saved; a failed save leaves the page and any meeting alone.
  accountChanged();
  return {};
}

Status App::SyncRegister(std::string serverURL, std::string email, std::string password, std::string age) {
  // The lambda may hold the arguments by reference because authAndSave runs it before returning.
  return authAndSave(serverURL, [&](const cloud::Client& c) { return c.Register(email, password, age); });
}

Status App::SyncRegisterByNumber(std::string serverURL, std::string password, std::string age) {
  return authAndSave(serverURL, [&](const cloud::Client& c) { return c.RegisterByNumber(password, age); });
}

Status App::SyncLogin(std::string serverURL, std::string account, std::string password) {
  return authAndSave(serverURL, [&](const cloud::Client& c) { return c.Login(account, password); });
}

// Signing out locally must work offline too: an unreadable account or a failed server logout is
// only logged, and the call fails only if the local data cannot be cleared.
Status App::SyncLogout() {
  TRY_ASSIGN(std::string dir, dataDir());
  if (!seams_.secrets) return fail("no credential store is available");
  auto c = loadAccount();
  if (!c) {
    logLine("sync config read failed before logout: " + c.error().message());
  } else if (c->LoggedIn()) {
    auto client = cloud::Client::New(c->ServerURL);
    // A client that could not be created is turned into a failed Status, so both failures share
    // the log line below.
    Status out = client ? client->Logout(c->Token) : Status(fail(client.error()));
    if (!out) logLine("server-side logout failed: " + out.error().message());
  }
  TRY_STATUS(cloud::ClearConfig(dir, *seams_.secrets));
  accountChanged();
  return {};
}

Status App::SyncDeleteAccount(std::string password) {
  if (password.empty()) return fail("password is required");
  TRY_ASSIGN(std::string dir, dataDir());
  TRY_ASSIGN(cloud::StoredConfig c, loggedInConfig());
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));
  // The server goes first: if it refuses, for instance over a wrong password, the local account
  // and its token remain and the user can try again.
  TRY_STATUS(client.DeleteAccount(c.Token, password));
  TRY_STATUS(cloud::ClearConfig(dir, *seams_.secrets));
  accountChanged();
  std::string vaultDir = GetVaultRoot();
  if (!vaultDir.empty()) {
    // Only the vault open now is cleaned up. A failure is just logged, because the account is
    // already deleted and the call has done its main job.
    if (auto removed = cloud::RemoveState(vaultDir); !removed) {
      logLine("sync state cleanup failed for " + vaultDir + ": " + removed.error().message());
    }
  }
  return {};
}

Result<cloud::ListResult> App::SyncList() {
  TRY_ASSIGN(cloud::StoredConfig c, loggedInConfig());
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));
  return client.List(c.Token);
}

namespace {

// The remembered remote name counts only for the account it was made with. A vault in folder
// "notes" bound to "work" uploads to "work", but after signing in as another user it uploads to
// "notes".
std::string uploadTargetName(const std::string& vaultDir, const cloud::State& state, const cloud::StoredConfig& c) {
  if (!state.RemoteName.empty() && state.BoundToAccount(c.ServerURL, c.UserID)) return state.RemoteName;
  return path::base(vaultDir);
}

}  // namespace

Result<std::string> App::SyncUploadTarget() {
  TRY_ASSIGN(cloud::StoredConfig c, identifiedConfig());
  std::string vaultDir = GetVaultRoot();
  if (vaultDir.empty()) return fail(noVaultOpenError());
  TRY_ASSIGN(cloud::State state, cloud::LoadState(vaultDir));
  return uploadTargetName(vaultDir, state, c);
}

// Works in three steps: pack under mapWriteMu, transfer without it, then record the new version
// under it again. Editing can go on during the transfer; such changes are not in this upload.
Result<cloud::VaultInfo> App::SyncUpload() {
  TRY_ASSIGN(cloud::StoredConfig c, identifiedConfig());
  const std::string vaultDir = GetVaultRoot();
  if (vaultDir.empty()) return fail(noVaultOpenError());

  // The snapshot: taken under mapWriteMu, so no save, import or restore interleaves.
  std::string archive;
  cloud::State state;
  {
    std::lock_guard write(mapWriteMu);
    // The path was read before the lock was taken, so a switch in between must be caught before
    // cloneVaultRoot hands out the other vault.
    if (GetVaultRoot() != vaultDir) return fail(vaultChangedError());
    TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
    // Recovery comes before LoadState and PackVault, so that both read the vault as it stands
    // after a pending restore has been dealt with.
    TRY_STATUS(cloud::RecoverVault(root.get()));
    TRY_ASSIGN(state, cloud::LoadState(vaultDir));
    // The whole archive is collected in memory, which is what allows the lock to be released
    // before the upload starts.
    auto sink = [&](std::string_view chunk) -> Status {
      archive.append(chunk);
      return {};
    };
    TRY_STATUS(cloud::PackVault(*root, sink, progressReporter("pack")));
  }

  const std::string remoteName = uploadTargetName(vaultDir, state, c);
  // The version this vault last saw is sent along only if server, user and remote name all match;
  // otherwise 0 is sent. A vault bound at version 7 sends 7, and the same vault under another
  // account sends 0.
  const int64_t ifMatch = state.BoundTo(c.ServerURL, c.UserID, remoteName) ? state.Version : 0;
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));
  TRY_ASSIGN(cloud::VaultInfo info, client.Upload(c.Token, remoteName, archive, ifMatch, progressReporter("upload")));

  Status recorded;
  {
    std::lock_guard write(mapWriteMu);
    // The vault may have been switched during the transfer; the state is then not written.
    if (GetVaultRoot() != vaultDir) {
      recorded = fail(vaultChangedError());
    } else {
      recorded = cloud::SaveState(vaultDir, c.ServerURL, c.UserID, remoteName, info.Version);
    }
  }
  // The upload itself cannot be taken back here, so the error says what follows. If the state
  // still holds 7 while the server is at 8, the next upload sends 7 and is rejected.
  if (!recorded) {
    return fail(Error::wrap(
        "upload succeeded but the cloud version was not recorded locally, the next upload will be rejected until you "
        "download again: " +
            recorded.error().message(),
        recorded.error()));
  }
  return info;
}

// Kept apart from SyncDownload so that mapWriteMu is released again before the transfer begins.
Status App::recoverPendingRestore(const std::string& vaultDir) {
  std::lock_guard write(mapWriteMu);
  if (GetVaultRoot() != vaultDir) return fail(vaultChangedError());
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  return cloud::RecoverVault(root.get());
}

// The local half of a download. The vault is checked again because the transfer ran unlocked, and
// the lock is held until unpackVault is done, so no save can mix with the restore.
Result<cloud::UnpackResult> App::applyDownload(const std::string& vaultDir, const std::string& staged,
                                               const cloud::State& state) {
  std::lock_guard write(mapWriteMu);
  if (GetVaultRoot() != vaultDir) return fail(vaultChangedError());
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  // O_NOFOLLOW makes the open fail if the staged name has been replaced by a symbolic link.
  TRY_ASSIGN(Fd f, root->openFile(staged, O_RDONLY | O_NOFOLLOW));
  return cloud::unpackVault(root.get(), f.get(), state, progressReporter("restore"));
}

Result<cloud::UnpackResult> App::SyncDownload(std::string remoteName) {
  TRY_ASSIGN(cloud::StoredConfig c, identifiedConfig());
  const std::string vaultDir = GetVaultRoot();
  if (vaultDir.empty()) return fail(noVaultOpenError());
  TRY_STATUS(recoverPendingRestore(vaultDir));
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(c.ServerURL));

  // The transfer runs without any lock, into a staging file under .tavik/.
  TRY_ASSIGN(vault::RootPtr root, cloneVaultRoot());
  int64_t version = 0;
  cloud::Progress progress = progressReporter("download");
  // The client writes each chunk through `write` into the staging file and yields the version at
  // the end, so `version` is meaningful only once staging has succeeded.
  auto staged = cloud::StageDownload(root.get(), [&](const cloud::ChunkWriter& write) -> Status {
    TRY_ASSIGN(version, client.Download(c.Token, remoteName, write, progress));
    return {};
  });
  if (!staged) return fail(std::move(staged).error());
  // Removes the staging file on every return from here on, whether or not the restore worked. It
  // uses the same root handle that staged the file, so cleanup reaches the right folder even after
  // a vault switch. It borrows `root` and `staged` and must be declared after both.
  struct Unstage {
    const vault::Root* root;
    const std::string& name;
    ~Unstage() { cloud::RemoveStaged(root, name); }
  } unstage{root.get(), *staged};

  // Ties the restored vault to this server, user, name and version, the same fields a later upload
  // compares.
  cloud::State state{c.ServerURL, c.UserID, remoteName, version};
  return applyDownload(vaultDir, *staged, state);
}

// An empty path clears the memory. The exclusive lock pairs with the shared one in
// blockedRestoreDir.
void App::rememberBlockedRestore(const std::string& p) {
  std::unique_lock lock(lifecycleMu);
  blockedRestore_ = p;
}

// A remembered blocked vault takes precedence over the open one.
std::string App::blockedRestoreDir() const {
  std::shared_lock lock(lifecycleMu);
  return blockedRestore_.empty() ? vaultRoot_ : blockedRestore_;
}

// Opens the folder by path instead of cloning the open vault's handle, so it also works when the
// blocked restore has kept the vault from opening.
Status App::AbandonSyncRestore() {
  std::lock_guard write(mapWriteMu);
  const std::string dir = blockedRestoreDir();
  if (dir.empty()) return fail(noVaultOpenError());
  TRY_ASSIGN(vault::RootPtr root, vault::Root::open(dir));
  TRY_STATUS(cloud::AbandonRestore(root.get()));
  // Forgotten only after success, so a failed attempt can be repeated on the same folder.
  rememberBlockedRestore("");
  return {};
}

std::string App::SyncDefaultServer() { return std::string(cloud::defaultServerURL()); }

void registerSyncBindings(App& app, host::Registry& reg) {
  host::declare(reg, "SyncStatus", app, &App::SyncStatus);
  host::declare(reg, "SyncRegister", app, &App::SyncRegister);
  host::declare(reg, "SyncRegisterByNumber", app, &App::SyncRegisterByNumber);
  host::declare(reg, "SyncLogin", app, &App::SyncLogin);
  host::declare(reg, "SyncLogout", app, &App::SyncLogout);
  host::declare(reg, "SyncDeleteAccount", app, &App::SyncDeleteAccount);
  host::declare(reg, "SyncList", app, &App::SyncList);
  host::declare(reg, "SyncUploadTarget", app, &App::SyncUploadTarget);
  host::declare(reg, "SyncUpload", app, &App::SyncUpload);
  host::declare(reg, "SyncDownload", app, &App::SyncDownload);
  host::declare(reg, "AbandonSyncRestore", app, &App::AbandonSyncRestore);
  host::declare(reg, "SyncDefaultServer", app, &App::SyncDefaultServer);
}

}  // namespace tavik::app
