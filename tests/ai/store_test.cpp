// Endpoints, keys in a real keyring (this binary runs in a private D-Bus session with
// an unlocked gnome-keyring), the vault's AI settings and the AI bindings.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ai/endpoints.hpp"
#include "ai/errors.hpp"
#include "ai/fake_service.hpp"
#include "ai/store.hpp"
#include "ai/url.hpp"
#include "app/ai_bindings.hpp"
#include "app/app.hpp"
#include "app/config_dir.hpp"
#include "app/fake_host.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "platform/secret_store.hpp"
#include "support/serve_process.hpp"

namespace tavik::ai {
namespace {

namespace fs = std::filesystem;
using namespace tavik::testing;
using namespace std::chrono_literals;

// Returns the raw bytes of the file. A file that cannot be opened gives an empty string and no
// error, so it is the comparison with the expected text that shows a missing file.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// True when any file below `dir` contains `needle`.
bool anyFileContains(const fs::path& dir, const std::string& needle) {
  // With an error code, a folder that cannot be opened yields the end iterator at once instead of
  // an exception, and the answer is then false.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file() && readAll(it->path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

// Each test gets its own configuration folder and vault, and leaves the keyring empty
// of what it stored.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal. It returns that same array, which dir_ copies before the
    // array goes out of scope.
    char tmpl[] = "/tmp/tavik-ai-store-XXXXXX";
    dir_ = mkdtemp(tmpl);
    config_ = dir_ / "config";
    vault_ = dir_ / "vault";
    fs::create_directories(config_);
    fs::create_directories(vault_);
    oldConfig_ = std::getenv("XDG_CONFIG_HOME");
    ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    // Lines are joined without a separator. The lock is there because the application and the
    // services used by some tests may log from other threads while a test reads the text.
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(logMu_);
      log_ += line;
    });
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it goes first: a line logged after the fixture
    // is destroyed would write into freed memory.
    setLogSink({});
    // The replacement is shared by the whole process. Dropping it here keeps a store that refuses
    // removals from reaching the next test. The deletions below call the platform directly and do
    // not pass through it.
    setKeyStoreForTesting(std::nullopt);
    // Many of these accounts are already gone or were never written. Deleting an absent one
    // succeeds, and the result is ignored because cleanup has nothing to report to.
    for (const auto& a : accounts_) (void)platform::secretDelete(kKeyService, a);
    if (oldConfig_) ::setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
    fs::remove_all(dir_);
  }
  // Derives the keyring account from the normalised URL and registers it for deletion in TearDown.
  // A test that stores a key for a URL calls this even when it ignores the result, or the key
  // would stay in the keyring for later tests. The URL must normalise, since the result is
  // dereferenced unchecked.
  std::string account(std::string_view base) {
    std::string a = keyAccount(*NormalizeBaseURL(base));
    accounts_.push_back(a);
    return a;
  }
  // Returns a copy made under the lock, because the sink may append to the text again as soon as
  // the lock is released.
  std::string logText() {
    std::lock_guard lock(logMu_);
    return log_;
  }
  std::string cfg() const { return config_.string(); }

  fs::path dir_, config_, vault_;
  std::optional<std::string> oldConfig_;
  // Starts with the legacy account, so it is cleared after each test without the tests that write
  // it having to register it.
  std::vector<std::string> accounts_{std::string(kLegacyKeyAccount)};
  std::mutex logMu_;
  std::string log_;
};

TEST_F(StoreTest, SecretStoreRoundTrip) {
  const std::string acc = "test-account-roundtrip";
  // Pushed directly and not through account(), because this name is not a URL and would not
  // normalise.
  accounts_.push_back(acc);
  // The result has two levels: the outer one says whether the keyring answered, the inner one
  // whether a secret exists. An absent secret is a successful answer with nothing in it.
  auto absent = platform::secretGet(kKeyService, acc);
  ASSERT_TRUE(absent.has_value()) << absent.error().message();
  EXPECT_FALSE(absent->has_value());
  ASSERT_TRUE(platform::secretSet(kKeyService, acc, "v1").has_value());
  EXPECT_EQ(platform::secretGet(kKeyService, acc)->value_or(""), "v1");
  // A second write to the same account must replace the value, not sit beside it.
  ASSERT_TRUE(platform::secretSet(kKeyService, acc, "v2").has_value());
  EXPECT_EQ(platform::secretGet(kKeyService, acc)->value_or(""), "v2");
  // Another service with the same account is another secret.
  EXPECT_FALSE(platform::secretGet("other-service", acc)->has_value());
  ASSERT_TRUE(platform::secretDelete(kKeyService, acc).has_value());
  EXPECT_FALSE(platform::secretGet(kKeyService, acc)->has_value());
  EXPECT_TRUE(platform::secretDelete(kKeyService, acc).has_value());  // absent: no error
}

TEST_F(StoreTest, SeedingAndTheFile) {
  // The configuration folder is empty at this point. Loading creates one default endpoint, selects
  // it and writes the file, which the rest of the test inspects.
  auto e = LoadEndpoints(cfg());
  ASSERT_TRUE(e.has_value()) << e.error().message();
  ASSERT_EQ(e->endpoints.size(), 1u);
  const auto& ep = e->endpoints[0];
  EXPECT_EQ(ep.Name, "DeepSeek");
  EXPECT_EQ(ep.BaseURL, kDefaultBaseURL);
  EXPECT_EQ(ep.Models, std::vector<std::string>{"deepseek-flash"});
  EXPECT_TRUE(ep.ID.starts_with("ep_"));
  // Three characters of prefix and sixteen hexadecimal digits make 19.
  EXPECT_EQ(ep.ID.size(), 19u);
  // The search starts at index 3, behind the prefix. Finding nothing means that the remaining
  // sixteen characters are all lower-case hexadecimal digits.
  EXPECT_EQ(ep.ID.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(e->selected.EndpointID, ep.ID);
  EXPECT_EQ(e->selected.Model, "deepseek-flash");
  fs::path file = config_ / "tavik" / "ai-endpoints.json";
  // Compared byte for byte, which fixes the order of the fields, the indentation by two spaces and
  // the final line feed. Only the generated id varies between runs.
  EXPECT_EQ(readAll(file), "{\n  \"endpoints\": [\n    {\n      \"id\": \"" + ep.ID +
                               "\",\n      \"name\": \"DeepSeek\",\n      \"baseURL\": \"" + std::string(kDefaultBaseURL) +
                               "\",\n      \"models\": [\n        \"deepseek-flash\"\n      ]\n    }\n  ],\n"
                               "  \"selected\": {\n    \"endpointId\": \"" +
                               ep.ID + "\",\n    \"model\": \"deepseek-flash\"\n  }\n}\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode. What is left must be read and write for the
  // owner and nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Loading again keeps it.
  EXPECT_EQ(LoadEndpoints(cfg())->endpoints[0].ID, ep.ID);

  // Opening truncates the old content, and the temporary stream closes at the end of the
  // statement, so the damaged text is on disk before the next load.
  std::ofstream(file) << "{not json";
  auto bad = LoadEndpoints(cfg());
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "AI endpoints file is invalid");
  // Adding an endpoint reads the existing list first. A damaged file therefore stops it with the
  // same error instead of being taken for an empty list.
  EXPECT_EQ(UpsertEndpoint(cfg(), "", "x", "https://a.example", {}).error().message(), "AI endpoints file is invalid");
}

TEST_F(StoreTest, UpsertDeleteSelect) {
  std::string first = LoadEndpoints(cfg())->endpoints[0].ID;
  // An empty id adds an endpoint, a known id changes that endpoint, and an unknown id is an error.
  // The three calls below go through these cases.
  auto added = UpsertEndpoint(cfg(), "", "Local", "HTTP://LOCALHOST:11434/v1/", {"llama3", "qwen"});
  ASSERT_TRUE(added.has_value()) << added.error().message();
  // Scheme and host become lower case and the trailing slash goes, while the port stays. Plain
  // HTTP is accepted here because the host is the local machine.
  EXPECT_EQ(added->BaseURL, "http://localhost:11434/v1");
  EXPECT_NE(added->ID, first);

  auto renamed = UpsertEndpoint(cfg(), added->ID, "Ollama", "http://127.0.0.1:11434/v1", {"llama3"});
  ASSERT_TRUE(renamed.has_value());
  // The seeded endpoint is at index 0 and the added one at index 1. An update keeps the position.
  EXPECT_EQ(LoadEndpoints(cfg())->endpoints[1].Name, "Ollama");
  EXPECT_EQ(UpsertEndpoint(cfg(), "ep_0000000000000000", "x", "https://a.example", {}).error().message(),
            "endpoint not found");
  EXPECT_EQ(UpsertEndpoint(cfg(), "", "x", "http://10.0.0.5/v1", {}).error().message(),
            "remote model service must use HTTPS");
  // Both refused calls left the list as it was: the seeded endpoint and the added one.
  EXPECT_EQ(LoadEndpoints(cfg())->endpoints.size(), 2u);

  // The model need not be in the endpoint's list, but the endpoint itself must exist.
  ASSERT_TRUE(SelectModel(cfg(), added->ID, "not-in-the-list").has_value());
  EXPECT_EQ(SelectModel(cfg(), "ep_nope", "m").error().message(), "endpoint not found");
  // Deleting the selected endpoint selects the first remaining one with its first model.
  ASSERT_TRUE(DeleteEndpoint(cfg(), added->ID).has_value());
  auto after = LoadEndpoints(cfg());
  EXPECT_EQ(after->selected.EndpointID, first);
  EXPECT_EQ(after->selected.Model, "deepseek-flash");
  // Deleting an unknown id counts as done and is not an error.
  EXPECT_TRUE(DeleteEndpoint(cfg(), "ep_unknown").has_value());

  // Deleting the last one leaves an empty list; the next load seeds a new default.
  ASSERT_TRUE(DeleteEndpoint(cfg(), first).has_value());
  // Reads the file itself, because LoadEndpoints would answer an empty list by seeding a new
  // default and so hide it.
  auto raw = json::parse(readAll(config_ / "tavik" / "ai-endpoints.json"));
  EXPECT_TRUE((*raw)["endpoints"].empty());
  auto reseeded = LoadEndpoints(cfg());
  ASSERT_EQ(reseeded->endpoints.size(), 1u);
  // The seeded id is generated anew each time, so nothing may rely on the default endpoint having
  // a fixed id.
  EXPECT_NE(reseeded->endpoints[0].ID, first);
  EXPECT_EQ(reseeded->selected.EndpointID, reseeded->endpoints[0].ID);
}

TEST_F(StoreTest, CloudSelectionSurvivesReseeding) {
  std::string only = LoadEndpoints(cfg())->endpoints[0].ID;
  // The cloud id never appears among the endpoints. Seeding after the last endpoint is deleted
  // must not mistake it for a selection that points nowhere and replace it.
  ASSERT_TRUE(SelectModel(cfg(), kCloudEndpointID, "").has_value());
  ASSERT_TRUE(DeleteEndpoint(cfg(), only).has_value());
  auto e = LoadEndpoints(cfg());
  ASSERT_EQ(e->endpoints.size(), 1u);
  EXPECT_EQ(e->selected.EndpointID, kCloudEndpointID);
}

TEST_F(StoreTest, KeysByNormalisedBaseURL) {
  const std::string acc = account("https://api.example.com/v1");
  // This spelling and the one passed to account() differ in letter case, the explicit port 443,
  // which is the default for HTTPS, and the trailing slash. Normalising removes all three
  // differences, so both lead to one keyring account.
  ASSERT_TRUE(SaveAPIKey("HTTPS://API.EXAMPLE.COM:443/v1/", "sk-one").has_value());
  EXPECT_EQ(platform::secretGet(kKeyService, acc)->value_or(""), "sk-one");
  EXPECT_EQ(LoadAPIKey("https://api.example.com/v1").value_or("?"), "sk-one");
  ASSERT_TRUE(SaveAPIKey("https://api.example.com/v1", "sk-two").has_value());
  EXPECT_EQ(LoadAPIKey("https://api.example.com/v1").value_or("?"), "sk-two");
  ASSERT_TRUE(SaveAPIKey("https://api.example.com/v1", "").has_value());
  // A missing key loads as an empty string, not as an error. The fallback "?" tells the two apart:
  // a failed load would give "?" and fail the comparison.
  EXPECT_EQ(LoadAPIKey("https://api.example.com/v1").value_or("?"), "");
  EXPECT_EQ(LoadAPIKey("https://other.example.com/v1").value_or("?"), "");
}

TEST_F(StoreTest, LegacyAccountOnlyForTheDefaultService) {
  const std::string perURL = account(kDefaultBaseURL);
  ASSERT_TRUE(platform::secretSet(kKeyService, kLegacyKeyAccount, "sk-legacy").has_value());
  // Only the legacy account is filled here. Another service must not receive that key, or it would
  // be sent to a host it was never entered for.
  EXPECT_EQ(LoadAPIKey("https://api.example.com/v1").value_or("?"), "");
  EXPECT_EQ(LoadAPIKey(kDefaultBaseURL).value_or("?"), "sk-legacy");
  EXPECT_EQ(platform::secretGet(kKeyService, perURL)->value_or(""), "sk-legacy");  // copied on first read
  ASSERT_TRUE(SaveAPIKey(kDefaultBaseURL, "").has_value());
  // Both accounts have to go. If the legacy one stayed, the next load for the default service
  // would copy it back and the cleared key would return.
  EXPECT_FALSE(platform::secretGet(kKeyService, perURL)->has_value());
  EXPECT_FALSE(platform::secretGet(kKeyService, kLegacyKeyAccount)->has_value());
}

// The desktop store, except that removing `failing` fails.
KeyStore storeFailingRemovalOf(std::string failing) {
  // The functions stand in the order read, write, remove. The failing account is captured by value
  // because the returned store outlives the parameter.
  return KeyStore{
      [](std::string_view a) { return platform::secretGet(kKeyService, a); },
      [](std::string_view a, std::string_view s) { return platform::secretSet(kKeyService, a, s); },
      [failing](std::string_view a) -> Status {
        if (a == failing) return fail("keyring refused");
        return platform::secretDelete(kKeyService, a);
      },
  };
}

TEST_F(StoreTest, FailedRemovalRestoresBothAccounts) {
  const std::string perURL = account(kDefaultBaseURL);
  ASSERT_TRUE(platform::secretSet(kKeyService, perURL, "sk-new").has_value());
  ASSERT_TRUE(platform::secretSet(kKeyService, kLegacyKeyAccount, "sk-old").has_value());
  // Installed only after both accounts are filled. The two different values then show that each
  // account gets its own key back, and the checks below read the keyring directly, past the
  // replacement.
  setKeyStoreForTesting(storeFailingRemovalOf(std::string(kLegacyKeyAccount)));
  auto st = SaveAPIKey(kDefaultBaseURL, "");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "keyring refused");
  EXPECT_EQ(platform::secretGet(kKeyService, perURL)->value_or(""), "sk-new");
  EXPECT_EQ(platform::secretGet(kKeyService, kLegacyKeyAccount)->value_or(""), "sk-old");
}

TEST_F(StoreTest, VaultConfigAndKeyChangeTogether) {
  auto root = vault::Root::open(vault_.string());
  ASSERT_TRUE(root.has_value());
  // A borrowed pointer: root owns the object and has to stay in scope for as long as r is used.
  const vault::Root* r = root->get();
  const std::string base = "https://models.example.com/v1";
  account(base);

  // No settings file exists in the fresh vault. That gives the default values and not an error.
  auto defaults = LoadConfigRoot(r);
  ASSERT_TRUE(defaults.has_value()) << defaults.error().message();
  EXPECT_EQ(defaults->BaseURL, kDefaultBaseURL);
  EXPECT_EQ(defaults->Model, kDefaultModel);
  EXPECT_FALSE(defaults->WebSearch);

  // The key travels in the last argument and the flag before it says whether to apply it. The key
  // field inside Config stays empty here, and LoadConfigRoot fills it from the keyring.
  ASSERT_TRUE(SaveConfigWithAPIKeyRoot(r, Config{base + "/", "m1", "", true}, true, "sk-vault").has_value());
  EXPECT_EQ(readAll(vault_ / ".tavik" / "ai.json"),
            "{\n  \"baseURL\": \"https://models.example.com/v1\",\n  \"model\": \"m1\",\n  \"webSearch\": true\n}\n");
  auto loaded = LoadConfigRoot(r);
  EXPECT_EQ(loaded->APIKey, "sk-vault");
  EXPECT_TRUE(loaded->WebSearch);

  // Without a key update the key stays; web search off is left out of the file.
  ASSERT_TRUE(SaveConfigWithAPIKeyRoot(r, Config{base, "m2", "", false}, false, "").has_value());
  EXPECT_EQ(LoadConfigRoot(r)->APIKey, "sk-vault");
  EXPECT_EQ(readAll(vault_ / ".tavik" / "ai.json").find("webSearch"), std::string::npos);

  // The file cannot be written (a folder in its place): the new key is rolled back.
  fs::remove(vault_ / ".tavik" / "ai.json");
  // A folder that has content can be neither replaced by a rename nor deleted by a plain remove,
  // so writing the settings is bound to fail.
  fs::create_directories(vault_ / ".tavik" / "ai.json" / "x");
  auto st = SaveConfigWithAPIKeyRoot(r, Config{base, "m3", "", false}, true, "sk-replaced");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(LoadAPIKey(base).value_or("?"), "sk-vault");
  // The same with a removal.
  ASSERT_FALSE(SaveConfigWithAPIKeyRoot(r, Config{base, "m3", "", false}, true, "").has_value());
  EXPECT_EQ(LoadAPIKey(base).value_or("?"), "sk-vault");
  fs::remove_all(vault_ / ".tavik" / "ai.json");

  // A damaged file is reported, and .tavik as a file stops a save before the key changes.
  std::ofstream(vault_ / ".tavik" / "ai.json") << "[1,2";
  EXPECT_EQ(LoadConfigRoot(r).error().message(), "AI config file is invalid");
  fs::remove_all(vault_ / ".tavik");
  std::ofstream(vault_ / ".tavik") << "x";
  ASSERT_FALSE(SaveConfigWithAPIKeyRoot(r, Config{base, "m", "", false}, true, "sk-never").has_value());
  EXPECT_EQ(LoadAPIKey(base).value_or("?"), "sk-vault");
  fs::remove(vault_ / ".tavik");

  // A null root is answered with an error before it is used.
  EXPECT_EQ(LoadConfigRoot(nullptr).error().message(), "vault root is not open");
}

// The application with a host that records events, on this test's vault.
struct AppUnderTest {
  explicit AppUnderTest(const fs::path& vault) : host(attachHost(app, false)) {
    // The expectation below is the non-fatal kind because a fatal assertion returns from its
    // function and cannot be used in a constructor.
    auto st = app.startupWithVault(host->ctx, vault.string());
    EXPECT_TRUE(st.has_value());
    // Drops the events of the start itself, so that the counts in the tests begin at zero.
    host->takeEvents();
  }
  ~AppUnderTest() { app.shutdown(host->ctx); }
  // Counts the endpoint events since the previous call. Taking the events empties the recording,
  // so events of other kinds are lost as well.
  size_t endpointEvents() {
    size_t n = 0;
    for (const auto& [name, payload] : host->takeEvents()) n += name == "ai:endpoints";
    return n;
  }
  // Declared before host, because attachHost in the initialiser needs a constructed application.
  // Both still exist while the destructor body shuts the application down.
  app::App app;
  std::shared_ptr<FakeHost> host;
};

TEST_F(StoreTest, EndpointBindingsWithKeys) {
  AppUnderTest t(vault_);
  app::App& app = t.app;
  FakeModelService fake;
  account(fake.base());
  const std::string secret = "sk-binding-7f3a9";

  auto first = tavik::app::GetAIModels(app);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  ASSERT_EQ(first->Endpoints.size(), 1u);
  EXPECT_FALSE(first->Cloud.Available);

  // Two endpoints on one base URL share the key.
  ASSERT_TRUE(tavik::app::SaveAIEndpoint(app, "", "One", fake.base() + "/", secret, {"m1"}).has_value());
  ASSERT_TRUE(tavik::app::SaveAIEndpoint(app, "", "Two", fake.base(), "", {}).has_value());
  // One event for each save. "Two" was saved with an empty key, which leaves the stored key alone,
  // and that is why it has a key below.
  EXPECT_EQ(t.endpointEvents(), 2u);
  auto models = tavik::app::GetAIModels(app);
  ASSERT_EQ(models->Endpoints.size(), 3u);
  // The seeded default comes first. Its base URL has no key stored.
  EXPECT_FALSE(models->Endpoints[0].HasKey);
  EXPECT_TRUE(models->Endpoints[1].HasKey);
  EXPECT_TRUE(models->Endpoints[2].HasKey);
  const std::string id = models->Endpoints[1].ID;

  // The stored key goes to the service; the list is returned, not stored.
  fake.models = [](const Captured&) { return jsonReply(200, R"({"data":[{"id":"x1"},{"id":"x2"}]})"); };
  auto ids = tavik::app::FetchEndpointModels(app, id);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  EXPECT_EQ(*ids, (std::vector<std::string>{"x1", "x2"}));
  // The call passed only the endpoint id, so this header shows that the key was read from the
  // keyring.
  EXPECT_EQ(fake.requests().back().authorization, "Bearer " + secret);
  EXPECT_EQ(tavik::app::GetAIModels(app)->Endpoints[1].Models, std::vector<std::string>{"m1"});
  EXPECT_EQ(tavik::app::FetchEndpointModels(app, "ep_gone").error().message(),
            "CONFIG: the selected AI endpoint no longer exists");

  // Selection, the cloud id included.
  ASSERT_TRUE(tavik::app::SelectAIModel(app, id, "x2").has_value());
  EXPECT_EQ(tavik::app::GetAIModels(app)->Selected.Model, "x2");
  ASSERT_TRUE(tavik::app::SelectAIModel(app, "__cloud__", "").has_value());
  EXPECT_FALSE(tavik::app::SelectAIModel(app, "ep_gone", "m").has_value());

  // Nothing about the key on disk or in the log.
  EXPECT_FALSE(anyFileContains(config_, secret));
  EXPECT_FALSE(anyFileContains(vault_, secret));
  EXPECT_EQ(logText().find(secret), std::string::npos);

  // "-" clears the key for every endpoint with that base URL; deleting keeps keys.
  ASSERT_TRUE(tavik::app::SaveAIEndpoint(app, id, "One", fake.base(), "-", {"m1"}).has_value());
  auto cleared = tavik::app::GetAIModels(app);
  EXPECT_FALSE(cleared->Endpoints[1].HasKey);
  EXPECT_FALSE(cleared->Endpoints[2].HasKey);
  ASSERT_TRUE(tavik::app::SaveAIEndpoint(app, id, "One", fake.base(), secret, {"m1"}).has_value());
  ASSERT_TRUE(tavik::app::DeleteAIEndpoint(app, id).has_value());
  // Counted since the last call: the save that cleared the key, the save that set it again, and
  // the deletion. The selections in between sent none.
  EXPECT_EQ(t.endpointEvents(), 3u);
  EXPECT_TRUE(tavik::app::GetAIModels(app)->Endpoints[1].HasKey);  // "Two" still finds it

  // A bad URL changes nothing and sends no event.
  EXPECT_EQ(tavik::app::SaveAIEndpoint(app, "", "Bad", "http://192.168.0.9/v1", "k", {}).error().message(),
            "remote model service must use HTTPS");
  EXPECT_EQ(t.endpointEvents(), 0u);
}

TEST_F(StoreTest, VaultAIConfigBindings) {
  AppUnderTest t(vault_);
  app::App& app = t.app;
  FakeModelService fake;
  account(fake.base());

  auto initial = tavik::app::GetAIConfig(app);
  ASSERT_TRUE(initial.has_value()) << initial.error().message();
  EXPECT_EQ(initial->BaseURL, kDefaultBaseURL);
  EXPECT_FALSE(initial->WebSearch);

  ASSERT_TRUE(tavik::app::SaveAIConfig(app, fake.base(), "m1", "sk-conn", true).has_value());
  auto view = tavik::app::GetAIConfig(app);
  EXPECT_TRUE(view->HasKey);
  EXPECT_TRUE(view->WebSearch);
  EXPECT_EQ(view->Model, "m1");

  // The connection test uses the vault's settings and its stored key.
  ASSERT_TRUE(tavik::app::TestAIConnection(app).has_value());
  EXPECT_EQ(fake.requests().back().authorization, "Bearer sk-conn");
  fake.chat = [](const Captured&) { return jsonReply(401, "{}"); };
  // The error text is the code, a colon and the message. Status 401 is reported as a configuration
  // problem, not as a failure of the service.
  EXPECT_EQ(tavik::app::TestAIConnection(app).error().message(), "CONFIG: the AI service rejected the API key");

  // "" keeps the key, "-" removes it.
  ASSERT_TRUE(tavik::app::SaveAIConfig(app, fake.base(), "m1", "", false).has_value());
  EXPECT_TRUE(tavik::app::GetAIConfig(app)->HasKey);
  ASSERT_TRUE(tavik::app::SaveAIConfig(app, fake.base(), "m1", "-", false).has_value());
  EXPECT_FALSE(tavik::app::GetAIConfig(app)->HasKey);
  // A local service without a key still answers.
  fake.chat = [](const Captured&) { return streamReply({{0ms, deltaFrame("hi")}, {0ms, "data: [DONE]\n\n"}}); };
  ASSERT_TRUE(tavik::app::TestAIConnection(app).has_value());
  // The header is absent altogether, not sent with an empty key.
  EXPECT_FALSE(fake.requests().back().hasAuthorization);

  // A damaged settings file stops saving with its own error.
  std::ofstream(vault_ / ".tavik" / "ai.json") << "nope";
  // The existing file is read before saving, so even a complete set of new settings does not
  // overwrite a damaged one.
  EXPECT_EQ(tavik::app::SaveAIConfig(app, fake.base(), "m", "k", false).error().message(), "AI config file is invalid");
  EXPECT_EQ(tavik::app::TestAIConnection(app).error().message(), "AI config file is invalid");
}

TEST_F(StoreTest, WithoutSecretServiceSavingAKeyFailsAndWritesNothingOfIt) {
  // A serve process whose session bus does not exist: no Secret Service at all.
  const char* oldBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the setenv below may invalidate the pointer that getenv returned.
  std::string saved = oldBus ? oldBus : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_ / "no-bus").string()).c_str(), 1);
  // The child takes over the environment when it starts. The variable is put back right afterwards
  // so that the keyring calls in TearDown still use the real session bus.
  ServeProcess proc({"serve", "--vault", vault_.string()}, config_);
  if (oldBus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::string url = proc.firstLine();
  auto at = url.find("/?token=");
  ASSERT_NE(at, std::string::npos) << url;
  int port = std::stoi(url.substr(17, at - 17));
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(30);
  // The text "/?token=" has eight characters, and the token is everything behind it.
  httplib::Headers auth{{"Authorization", "Bearer " + url.substr(at + 8)}};
  const std::string secret = "sk-nowhere-55c1";
  auto r = c.Post("/api/call/SaveAIEndpoint", auth,
                  R"(["", "Hosted", "https://models.example.com/v1", ")" + secret + R"(", ["m"]])", "application/json");
  // The result is empty when no reply arrived, so this must hold before the body is read.
  ASSERT_TRUE(r);
  auto body = json::parse(r->body);
  ASSERT_TRUE(body.has_value());
  ASSERT_TRUE(body->contains("error")) << r->body;
  EXPECT_NE((*body)["error"].get<std::string>().find("Secret Service"), std::string::npos) << r->body;
  auto r2 = c.Post("/api/call/SaveAIConfig", auth, R"(["https://models.example.com/v1", "m", ")" + secret + R"(", false])",
                   "application/json");
  ASSERT_TRUE(r2);
  EXPECT_NE(r2->body.find("Secret Service"), std::string::npos) << r2->body;
  proc.signal(SIGTERM);
  // The process has to end before the checks: its error output is then complete, and it can no
  // longer write to either folder.
  proc.waitExit(10s);
  EXPECT_FALSE(anyFileContains(config_, secret));
  EXPECT_FALSE(anyFileContains(vault_, secret));
  EXPECT_EQ(proc.stderrText().find(secret), std::string::npos);
  // The vault's settings were not changed either: the key failed first.
  EXPECT_FALSE(fs::exists(vault_ / ".tavik" / "ai.json"));
}

}  // namespace
}  // namespace tavik::ai
