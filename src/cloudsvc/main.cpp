// tavik-cloud: the self-hostable cloud service and its operator commands.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cloudsvc/blobs.hpp"
#include "cloudsvc/config.hpp"
#include "cloudsvc/credentials.hpp"
#include "cloudsvc/records.hpp"
#include "cloudsvc/server.hpp"
#include "cloudsvc/service.hpp"
#include "core/flags.hpp"

namespace fs = std::filesystem;
using namespace tavik;
using namespace tavik::cloudsvc;

namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  tavik-cloud serve --data DIR [--listen HOST:PORT] [--config FILE] [--tls-cert FILE --tls-key FILE]\n"
    "  tavik-cloud user add --data DIR [--email ADDRESS] [--name DISPLAY-NAME]   (password on standard input)\n"
    "  tavik-cloud user list --data DIR\n"
    "  tavik-cloud user grant --data DIR ACCOUNT RIGHT\n"
    "  tavik-cloud user revoke --data DIR ACCOUNT RIGHT\n"
    "  tavik-cloud user delete --data DIR ACCOUNT\n"
    "ACCOUNT is an e-mail address, a nine-digit account number or id:N.\n";

// Returns the exit status so that callers can write "return die(...)". Failures at run time end
// with 1, wrong usage with 2.
int die(const std::string& m) {
  std::cerr << "tavik-cloud: " << m << "\n";
  return 1;
}

struct Stores {
  Config config;
  std::unique_ptr<RecordStore> records;
  std::unique_ptr<BlobStore> blobs;
};

// Shared by serve and the user commands. The folder is created first because both stores live in
// it, and an empty configFile gives the default settings.
Result<Stores> openStores(const std::string& data, const std::string& configFile) {
  if (data.empty()) return fail("--data DIR is required");
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) return fail("create " + data + ": " + ec.message());
  ::chmod(data.c_str(), 0700);  // accounts and backups are nobody else's business
  Stores s;
  TRY_ASSIGN(s.config, loadConfig(configFile));
  TRY_ASSIGN(s.records, openSqliteRecords(data));
  TRY_ASSIGN(s.blobs, openFileBlobs(data));
  return s;
}

Result<std::pair<std::string, uint16_t>> splitListen(const std::string& l) {
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:8787"
  // gives host "::1" and port 8787.
  auto colon = l.rfind(':');
  if (colon == std::string::npos) return fail("--listen must be HOST:PORT");
  std::string host = l.substr(0, colon), port = l.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The emptiness, length and digit checks come before stoi, which throws on text without a number
  // or on one too large for int. Five digits always fit, and 70000 then fails the range check.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) || std::stoi(port) > 65535) {
    return fail("--listen: bad port \"" + port + "\"");
  }
  // An empty host means all IPv4 interfaces: ":8787" listens on 0.0.0.0.
  return std::pair{host.empty() ? std::string("0.0.0.0") : host, static_cast<uint16_t>(std::stoi(port))};
}

// Everything that can be refused from the settings is checked before the server starts. After that
// this thread just waits for a signal, while the server does its work elsewhere, and then shuts it
// down.
int serve(const std::vector<std::string>& args) {
  std::string data, listen, config, cert, key;
  FlagSet f("serve");
  f.stringFlag("data", &data, "data folder (database and backups)");
  f.stringFlag("listen", &listen, "HOST:PORT to listen on (port 0 picks a free port)");
  f.stringFlag("config", &config, "JSON configuration file");
  f.stringFlag("tls-cert", &cert, "TLS certificate chain (PEM)");
  f.stringFlag("tls-key", &key, "TLS private key (PEM)");
  auto o = f.parse(args);
  // The comma operator prints first and makes the last value the exit status.
  if (o == FlagSet::Outcome::Help) return std::cout << f.diagnostics(), 0;
  if (o == FlagSet::Outcome::Error) return std::cerr << f.diagnostics(), 2;
  auto stores = openStores(data, config);
  if (!stores) return die(stores.error().message());
  auto& cfg = stores->config;
  // A flag on the command line wins over the same setting in the file.
  if (listen.empty()) listen = cfg.listen;
  if (cert.empty()) cert = cfg.tlsCert;
  if (key.empty()) key = cfg.tlsKey;
  // True when exactly one of the two is set; with neither, no TLS files are passed on.
  if (cert.empty() != key.empty()) return die("--tls-cert and --tls-key go together");
  auto hp = splitListen(listen);
  if (!hp) return die(hp.error().message());
  // Archives left by a crash between writing and recording are not backups.
  if (auto keys = stores->records->allBlobKeys(); keys) stores->blobs->sweep(*keys);
  // The key itself is dropped here. Reading it now makes an unreadable or too widely readable key
  // file stop the start; having no key at all gives an empty string and passes.
  if (auto ai = readAIKey(cfg); !ai) return die(ai.error().message());

  // Signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Must come before the server starts its threads. A thread without the mask could take SIGTERM
  // with its default action, ending the process before shutdown() runs.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  // Moves out of stores, so cfg must not be used below this line; listen, cert and key were copied
  // out above.
  Service service(std::move(cfg), std::move(stores->records), std::move(stores->blobs));
  auto server = startServer(service, ListenOptions{hp->first, hp->second, cert, key});
  if (!server) return die(server.error().message());
  // Standard output carries the bare URL, which tells a calling script the address in use; the
  // readable message goes to standard error. endl flushes, so a reader on a pipe gets the line
  // before sigwait blocks.
  std::cout << (*server)->baseURL() << std::endl;
  std::cerr << "tavik-cloud " << kServerVersion << " serving " << (*server)->baseURL() << " from " << data << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  std::cerr << "tavik-cloud: stopping" << std::endl;
  (*server)->shutdown();
  return 0;
}

Result<Account> findAccount(RecordStore& r, const std::string& which) {
  // Starts as a successful lookup that found nothing, so text matching none of the three forms
  // ends in "no account" below.
  Result<std::optional<Account>> found = std::optional<Account>();
  if (which.starts_with("id:")) {
    found = r.accountById(std::atoll(which.c_str() + 3));
  } else if (which.find('@') != std::string::npos) {
    std::string e = which;
    // Addresses are stored in lower case by "user add", so the lookup has to fold the same way.
    std::transform(e.begin(), e.end(), e.begin(), ::tolower);
    found = r.accountByEmail(e);
  } else if (which.size() == 9 && std::all_of(which.begin(), which.end(), ::isdigit)) {
    found = r.accountByNumber(std::stoll(which));
  }
  // A failed query and a missing account are told apart: the outer result holds the store's error,
  // the inner optional says whether a row was found.
  if (!found) return fail(found.error());
  if (!*found) return fail("no account " + which);
  return **found;
}

// The subcommand is taken off before the flags are parsed. list and add finish in their own
// blocks; what remains names an account, which is looked up once and then used by grant, revoke or
// delete.
int user(const std::vector<std::string>& args) {
  if (args.empty()) return std::cerr << kUsage, 2;
  std::string cmd = args[0], data, config, email, name;
  FlagSet f("user " + cmd);
  f.stringFlag("data", &data, "data folder");
  f.stringFlag("config", &config, "JSON configuration file");
  if (cmd == "add") {
    f.stringFlag("email", &email, "e-mail address (none: a number-only account)");
    f.stringFlag("name", &name, "display name shown to meeting members");
  }
  auto o = f.parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (o == FlagSet::Outcome::Help) return std::cout << f.diagnostics(), 0;
  if (o == FlagSet::Outcome::Error) return std::cerr << f.diagnostics(), 2;
  auto stores = openStores(data, config);
  if (!stores) return die(stores.error().message());
  auto& rec = *stores->records;
  const auto& rest = f.rest();

  if (cmd == "list") {
    auto list = rec.listAccounts();
    if (!list) return die(list.error().message());
    for (auto& a : *list) {
      std::string features;
      for (auto& x : a.features) features += (features.empty() ? "" : ",") + x;
      std::cout << "id:" << a.id << "\t" << a.number << "\t" << (a.email.empty() ? "-" : a.email) << "\t"
                << (features.empty() ? "-" : features) << "\n";
    }
    return 0;
  }
  if (cmd == "add") {
    // The password comes on standard input so that it never shows in a process list.
    std::string password;
    std::getline(std::cin, password);
    // Input with Windows line ends leaves a "\r" after getline, which would otherwise be hashed as
    // part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    if (password.size() < 8) return die("the password (first line of standard input) needs at least 8 characters");
    const Config& cfg = stores->config;
    Account a;
    a.email = email;
    std::transform(a.email.begin(), a.email.end(), a.email.begin(), ::tolower);
    auto hash = hashPassword(password, cfg.passwordOpsLimit, cfg.passwordMemLimitKiB);
    if (!hash) return die(hash.error().message());
    a.passwordHash = *hash;
    a.displayName = name;
    // Features and terms version are copied into the account, and "user grant" and "user revoke"
    // change that copy rather than the defaults.
    a.features = cfg.defaultFeatures;
    a.termsVersion = cfg.termsVersion;
    a.createdAt = unixSeconds();
    // Numbers are drawn at random and may collide, so a taken one is drawn again, up to 20 times.
    // Any other error, such as a taken e-mail, ends the command at once, as a new number would not
    // help.
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto number = randomNineDigits();
      if (!number) return die(number.error().message());
      a.number = *number;
      auto created = rec.createAccount(a);
      if (created) {
        std::cout << "id:" << created->id << "\t" << created->number << "\n";
        return 0;
      }
      if (created.error().ErrorCode() != "NUMBER_TAKEN") return die(created.error().message());
    }
    return die("no free account number");
  }
  // An unknown subcommand gets here too; given an existing account, it falls through to the usage
  // text at the end.
  if (rest.empty()) return std::cerr << kUsage, 2;
  auto a = findAccount(rec, rest[0]);
  if (!a) return die(a.error().message());
  if (cmd == "grant" || cmd == "revoke") {
    if (rest.size() != 2) return std::cerr << kUsage, 2;
    auto features = a->features;
    // Erasing first keeps a right from being listed twice: granting "meeting" to {meeting,
    // webSearch} gives {webSearch, meeting}. Revoking a right the account lacks changes nothing.
    std::erase(features, rest[1]);
    if (cmd == "grant") features.push_back(rest[1]);
    if (auto s = rec.setFeatures(a->id, features); !s) return die(s.error().message());
    return 0;
  }
  if (cmd == "delete") {
    // Records go before archives. If the command is cut off in between, the leftover files are
    // named by no record, and the sweep at the next serve clears them; the other order could leave
    // records pointing at missing archives.
    auto keys = rec.deleteAccount(a->id);
    if (!keys) return die(keys.error().message());
    for (auto& k : *keys) stores->blobs->remove(k);
    return 0;
  }
  return std::cerr << kUsage, 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  // Skips the program name, so args[0] is the command; it is erased below and each command sees
  // just its own arguments.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return std::cerr << kUsage, 2;
  std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd == "serve") return serve(args);
  if (cmd == "user") return user(args);
  if (cmd == "help" || cmd == "-h" || cmd == "--help") return std::cout << kUsage, 0;
  std::cerr << kUsage;
  return 2;
}
