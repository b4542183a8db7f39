// The cloud AI through the signed-in cloud account: the chat backend of the tasks, the
// chat's web-search tool, and the quota the AI dialogs show. The account is read afresh
// for each, so signing in or out applies to the next task.
#include "ai/cloud_chat.hpp"
#include "ai/errors.hpp"
#include "ai/store.hpp"
#include "app/ai_bindings.hpp"
#include "app/ai_tasks.hpp"
#include "cloud/client.hpp"
#include "cloud/config.hpp"

namespace tavik::app {

namespace {

// Holds its own copies of the address and token, so the web-search closure can keep them after the
// loaded configuration is gone.
struct CloudAccount {
  std::string serverURL;
  std::string token;
};

// One shared error value, so GetCloudQuota can recognise the signed-out case with is() and tell it
// apart from a failure to load the account.
const Error& errNotSignedIn() {
  static const Error e = ai::makeError(ai::code::AUTH_EXPIRED, "sign in to use the cloud AI quota");
  return e;
}

Result<CloudAccount> cloudAccount(App& app) {
  TRY_ASSIGN(cloud::StoredConfig c, app.loadAccount());
  if (c.Token.empty()) return fail(errNotSignedIn());
  return CloudAccount{c.ServerURL, c.Token};
}

}  // namespace

Result<BackendPtr> newCloudChat(App& app, const std::string& jobID, const std::string& chatID) {
  TRY_ASSIGN(CloudAccount a, cloudAccount(app));
  return std::make_shared<const ai::CloudChat>(a.serverURL, std::move(a.token), jobID, chatID);
}

// Yields an empty function when the account cannot be loaded or holds no token, so callers must
// test it before calling. The account is copied into the closure: signing out later does not
// change a function already handed out.
ai::WebSearchFn newWebToolset(App& app, const std::string& jobID, const std::string& chatID) {
  auto a = cloudAccount(app);
  if (!a) return {};
  return [a = *a, jobID, chatID](const Context& ctx, std::string_view query) {
    return ai::cloudWebSearch(ctx, a.serverURL, a.token, jobID, chatID, query);
  };
}

bool webSearchAllowed(App& app) { return app.desktopHasFeature("webSearch"); }

// No open vault and an unreadable configuration both count as off. The cloned root is closed
// before the result is looked at, so it is released whether or not loading worked.
bool webSearchEnabled(App& app) {
  if (!webSearchAllowed(app)) return false;
  auto root = app.cloneVaultRoot();
  if (!root) return false;
  auto cfg = ai::LoadConfigRoot(root->get());
  (void)(*root)->close();
  return cfg && cfg->WebSearch;
}

Result<ai::AICloudView> GetCloudQuota(App& app) {
  auto a = cloudAccount(app);
  if (!a) {
    // Being signed out is a normal state for the dialogs and gives a default view; any other
    // account failure is passed on as an error.
    if (a.error().is(errNotSignedIn())) return ai::AICloudView{};
    return fail(std::move(a).error());
  }
  TRY_ASSIGN(cloud::Client client, cloud::Client::New(a->serverURL));
  TRY_ASSIGN(cloud::AIQuota q, client.FetchAIQuota(a->token));
  ai::AICloudView v;
  v.Available = true;
  v.Period = q.Period;
  v.LimitPeriod = q.LimitPeriod;
  v.UsedPercent = q.UsedPercent;
  v.ReservedPercent = q.ReservedPercent;
  v.Exhausted = q.Exhausted;
  v.Unlimited = q.Unlimited;
  v.ResetAt = q.ResetAt;
  v.RetryAt = q.RetryAt;
  v.TierID = q.TierID;
  v.TierName = q.TierName;
  v.Pro = q.Pro;
  v.PaymentTest = q.PaymentTest;
  v.Model = q.Model;
  v.Calls = q.Calls;
  return v;
}

// Tells only that a token is stored, not that the server still accepts it.
bool cloudAIAvailable(App& app) { return static_cast<bool>(cloudAccount(app)); }

void registerCloudAIBindings(App& app, host::Registry& reg) {
  host::declare(reg, "GetCloudQuota", app, &GetCloudQuota);
}

}  // namespace tavik::app
