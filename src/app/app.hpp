#pragma once
// The application object: one per process, bound to the page. Every public method
// named in upper camel case is a binding the page calls (declared in app/bindings.cpp);
// the lower-camel-case methods are the lifecycle hooks the host calls and the services
// other binding families use.
//
// Locks, always taken in this order: mapWriteMu (every binding that changes vault
// content), vaultChangeMu (replacing or closing the vault handle, shutdown),
// lifecycleMu (the fields below; held only for short reads and updates).
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai_session.hpp"
#include "app/desktop_request.hpp"
#include "app/seams.hpp"
#include "assets/store.hpp"
#include "cloud/client.hpp"
#include "cloud/config.hpp"
#include "cloud/restore.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "fileio/trash.hpp"
#include "host/context.hpp"
#include "fileio/history.hpp"
#include "host/menu.hpp"
#include "host/router.hpp"
#include "index/rename.hpp"
#include "settings/settings.hpp"
#include "settings/workspace.hpp"
#include "skin/install.hpp"
#include "vault/root.hpp"
#include "vault/templates.hpp"
#include "vault/tree.hpp"

namespace tavik::host {
class Registry;
struct RawJSON;
}

namespace tavik::app {

struct MeetingSession;

// What this program offers the page; JSON keys in this order.
struct Capabilities {
  bool LocalFileDialogs = false;
  bool VaultSwitching = false;
  bool SharePackages = false;
  bool SkinInstall = false;
  bool WebSearch = false;
  bool Meeting = false;
  bool CustomAIEndpoint = false;
  bool DesktopWindow = false;
  bool ServerBacked = false;
};

// Results of the map and folder bindings; a tree is absent when the scan after the
// change failed (the change still counts as done).
struct CreateResult {
  std::optional<vault::Node> Tree;
  std::string Path;  // forward slashes
};
struct DeleteResult {
  std::optional<vault::Node> Tree;
};
struct ShowcaseResult {
  std::optional<vault::Node> Tree;
  std::vector<std::string> Created;
  std::vector<std::string> Skipped;
};

// A space as the page lists it.
struct SpaceView {
  std::string Name;
  bool Current = false;
  bool External = false;  // the open vault lies outside the spaces folder
};

// A byte array; it travels between page and backend as Base64 text.
struct Bytes {
  std::string data;
};

// The JSON forms of the records above, keys in field order; a tree is null when absent.
void to_json(nlohmann::ordered_json& j, const Capabilities& c);
void to_json(nlohmann::ordered_json& j, const CreateResult& r);
void to_json(nlohmann::ordered_json& j, const DeleteResult& r);
void to_json(nlohmann::ordered_json& j, const ShowcaseResult& r);
void to_json(nlohmann::ordered_json& j, const SpaceView& v);
// The cloud account as the backup dialog shows it.
struct SyncStatusView {
  bool LoggedIn = false;
  std::string ServerURL;
  std::string Email;
  int64_t Number = 0;
  std::optional<cloud::Quota> quota;  // only when logged in
  std::string TermsVersion;
};

struct EditMenuCommand {
  std::string label;
  std::string action;
  std::string accelerator;  // "" for none
};

class App {
 public:
  explicit App(Seams seams = defaultSeams());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- Lifecycle hooks (called by the host) ---
  void startup(const Context& ctx);
  // startup, then opening `vaultPath` instead of the recent vault; the opening's error.
  Status startupWithVault(const Context& ctx, std::string_view vaultPath);
  // startup, then opening the named space instead of the recent vault.
  Status startupWithSpace(const Context& ctx, std::string_view space);
  // True keeps the window open (the page was asked to save and confirm).
  bool beforeClose(const Context& ctx);
  void shutdown(const Context& ctx);

  // --- Services for other binding families ---
  Context rootCtx() const;
  // A new handle on the open vault, owned by the caller; "no vault is open" otherwise.
  Result<vault::RootPtr> cloneVaultRoot() const;
  bool switchesVault(std::string_view path) const;
  Result<std::optional<Context>> swapVaultRoot(const std::string& path, vault::RootPtr handle);
  void closeVaultRoot();
  Result<vault::Node> openVault(std::string_view path);
  void openStartupVault(std::string_view path);
  static std::optional<vault::Node> scanTreeAfterMutation(const vault::Root* handle);
  uint64_t vaultGeneration() const;
  std::string blockedRestore() const;
  bool closed() const;
  // The AI task registry, chat bindings and background jobs (app_aitasks.cpp).
  AITasks& aiTasks() { return aiTasks_; }

  void emitEditCommand(std::string_view action);
  bool desktopHasFeature(std::string_view name) const;

  Result<std::string> openDirectoryDialog(const host::DialogOptions& options);
  Result<std::string> openFileDialog(const host::DialogOptions& options);
  Result<std::string> saveFileDialog(const host::DialogOptions& options);

  // --- Bindings ---
  void ConfirmClose();
  Capabilities GetCapabilities();
  std::string GetVaultRoot();
  Result<std::string> SelectVaultDir();
  Result<vault::Node> OpenVault(std::string path);
  Result<vault::Node> GetTree();
  Result<std::string> ReadMap(std::string path);
  // Templates (app_showcase.cpp).
  std::vector<vault::Template> ListTemplates(std::string locale);
  // Trash (app_trash.cpp).
  Result<std::vector<fileio::TrashEntry>> ListTrash();
  Result<std::string> RestoreTrash(std::string id);
  Status EmptyTrash();
  // Installed skins (app_skin.cpp).
  Result<std::vector<skin::Info>> ListUserSkins();
  Result<skin::Info> InstallSkin(std::string path);
  Status RemoveSkin(std::string id);
  // Attachments (app_assets.cpp).
  Result<assets::Saved> SaveAsset(std::string name, std::string dataURL);
  Result<assets::Saved> PickAsset(std::string kind);
  // Share packages (app_pack.cpp).
  Result<std::string> ExportPack(std::string mapPath);
  Result<std::string> ImportPack();
  Result<Bytes> ExportPackBytes(std::string mapPath);
  Result<std::string> ImportPackBytes(Bytes bytes);
  // Vault settings and workspace (app_settings.cpp, app_workspace.cpp).
  Result<settings::AppSettingsView> GetSettings();
  Status SaveSettings(settings::AppSettingsView s);
  settings::Workspace GetWorkspace();
  Status SaveWorkspace(settings::Workspace w);
  // Spaces (app_space.cpp).
  Result<std::vector<SpaceView>> ListSpaces();
  std::string CurrentSpace();
  Result<vault::Node> OpenSpace(std::string name);
  Status CreateSpace(std::string name);
  Status RenameSpace(std::string oldName, std::string newName);
  Result<std::vector<SpaceView>> DeleteSpace(std::string name);
  // Ensures a space exists and opens the first one (start-up's fallback).
  Status openDefaultSpace();
  // Maps and folders (app_dir.cpp).
  Status WriteMap(std::string path, std::string content);
  Status WriteMapChecked(std::string path, std::string expected, std::string content);
  Result<CreateResult> CreateMap(std::string path, std::string templateID, std::string locale);
  Result<CreateResult> ImportMap(std::string path, std::string content);
  Result<DeleteResult> DeleteMap(std::string path);
  Result<CreateResult> CreateDir(std::string path);
  Result<DeleteResult> DeleteDir(std::string path);
  Result<ShowcaseResult> InitShowcase(std::vector<std::string> ids);
  // Map history (app_history.cpp).
  Result<std::vector<fileio::HistoryEntry>> ListMapHistory(std::string path);
  Status RestoreMapHistory(std::string path, std::string id);
  // Requests from the command line and the window for the page (app_desktop.cpp).
  // Queues `r` and tells the page ("desktop:request") when it can be told.
  void queueDesktopRequest(DesktopRequest r);
  std::vector<DesktopRequest> TakeDesktopRequests();
  // Imports the share package of a "pack" request into the open vault: the map's path.
  Result<std::string> ImportRequestedPack(int64_t id);
  // Renaming maps and folders with their links and history (app_rename.cpp).
  Result<index::RenameResult> RenameMap(std::string from, std::string to);
  Result<index::RenameResult> RenameDir(std::string from, std::string to);
  // Cloud account, backup and restore (app_sync.cpp).
  Result<SyncStatusView> SyncStatus();
  Status SyncRegister(std::string serverURL, std::string email, std::string password, std::string age);
  Status SyncRegisterByNumber(std::string serverURL, std::string password, std::string age);
  Status SyncLogin(std::string serverURL, std::string account, std::string password);
  Status SyncLogout();
  Status SyncDeleteAccount(std::string password);
  Result<cloud::ListResult> SyncList();
  Result<std::string> SyncUploadTarget();
  Result<cloud::VaultInfo> SyncUpload();
  Result<cloud::UnpackResult> SyncDownload(std::string remoteName);
  Status AbandonSyncRestore();
  // The build's default cloud service address; "" when this build has none (the
  // dialog then asks for the server).
  std::string SyncDefaultServer();
  // Meetings (app_meeting.cpp): room requests, and the relay of one room's signalling
  // channel ("meeting:signal" for each message, "meeting:closed" when it ends by itself).
  Result<cloud::MeetingRoom> MeetingCreateRoom();
  Result<cloud::MeetingRoomInfo> MeetingRoomInfo(std::string roomID);
  Result<host::RawJSON> MeetingICE();
  Status MeetingOpen(std::string roomID);
  Status MeetingSend(std::string text);
  Status MeetingClose();
  // Ends the meeting connection without "meeting:closed" (sign-in changes, shutdown).
  void stopMeetingSession();
  // The stored cloud account, read afresh (app_sync.cpp); the cloud AI uses it too.
  Result<cloud::StoredConfig> loadAccount();

 private:
  Result<vault::RootPtr> prepareVaultRoot(const std::string& path);
  // Cloud backup internals (app_sync.cpp).
  Result<cloud::StoredConfig> loggedInConfig();
  Result<cloud::StoredConfig> identifiedConfig();
  // The stored server URL and token for a meeting request; `rightRequired`: the
  // account must also hold the "meeting" right.
  Result<cloud::StoredConfig> meetingAccount(bool rightRequired);
  Status authAndSave(const std::string& serverURL,
                     const std::function<Result<cloud::AuthResult>(const cloud::Client&)>& call);
  void accountChanged();
  Status recoverPendingRestore(const std::string& vaultDir);
  Result<cloud::UnpackResult> applyDownload(const std::string& vaultDir, const std::string& staged,
                                            const cloud::State& state);
  void rememberBlockedRestore(const std::string& path);
  std::string blockedRestoreDir() const;
  // A throttled "sync:progress" reporter for one phase of a backup or restore.
  cloud::Progress progressReporter(const std::string& phase);
  Result<std::string> runDialog(host::DialogKind kind, const host::DialogOptions& options);
  void storeContext(const Context& ctx, bool* wasClosed);
  // Saves a map under mapWriteMu: `expected` set is the checked form (conflict
  // detection, throttled snapshot, never creates a file), unset the unchecked one.
  static Status writeMapLocked(const vault::Root* root, std::string_view path, std::string_view content,
                               const std::string* expected);

  Seams seams_;

  // Lock order: mapWriteMu, vaultChangeMu, lifecycleMu.
  std::mutex mapWriteMu;
  std::mutex vaultChangeMu;
  mutable std::shared_mutex lifecycleMu;

  // Guarded by lifecycleMu.
  std::optional<Context> ctx_;
  bool closed_ = false;
  bool closeApproved_ = false;
  std::string vaultRoot_;
  std::string blockedRestore_;
  vault::RootPtr vaultHandle_;
  uint64_t vaultGeneration_ = 0;
  std::unique_ptr<VaultWatcher> watcher_;

  DesktopRequests desktopRequests_;  // its own lock
  AITasks aiTasks_;                   // their own locks

  // Last: its tasks are joined before the fields above go away. Its own lock.
  std::unique_ptr<MeetingSession> meeting_;
};

// True when `ctx` is set and carries the host's event facility.
bool canEmit(const std::optional<Context>& ctx);
bool canEmit(const Context& ctx);
// Sends `name` with `payload` (the JSON text of an array of values) through the host.
// Does not check canEmit: callers that may run without a host context check first.
void emitEventJSON(const Context& ctx, const std::string& name, std::string payload);

// The Edit menu's commands, in menu order.
std::vector<EditMenuCommand> editMenuCommands();
// The application menu: one "Edit" submenu whose items emit "desktop:edit".
host::Menu newDesktopMenu(App& app);

// Declares every binding of `app` in `reg`.
void registerBindings(App& app, host::Registry& reg);

// The asset routes (asset_routes.cpp): attachments of the open vault of the App that
// `appOf` yields, and the files of installed skins in the folder `dirOf` yields.
host::FileHandler vaultAssetHandler(std::function<App*()> appOf);
host::FileHandler skinAssetHandler(std::function<Result<std::string>()> dirOf);
// Serves one attachment (`name` already checked) through `root`.
void serveVaultAsset(const vault::Root& root, std::string_view name, host::FileResponse& res,
                     const host::FileRequest& req);

}  // namespace tavik::app
