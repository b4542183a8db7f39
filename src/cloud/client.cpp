/*
 * Talks HTTP to the vault service through libcurl. A call on Client fills a Request and gives it
 * to perform, which blocks until the exchange ends; most answers are then decoded from JSON into a
 * result struct. While it runs, curl calls onHeader, onData, onProgress and onRead, which work on
 * an Exchange and an Upload living on perform's stack. A download streams into the caller's sink,
 * and other answers collect in memory under a cap. Transport failures carry the code NETWORK,
 * refused answers the service's own code or HTTP_ plus the status.
 */
#include "cloud/client.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tavik::cloud {

namespace {

// The most that is kept of an error answer; apiError parses no more than this either.
constexpr size_t kErrorBodyLimit = 8192;
// A sign-in or listing answer is small; more than this is not a valid answer.
constexpr size_t kJSONBodyLimit = 8u << 20;

// Guards limits. perform copies them once per request, so a change affects later requests only.
std::mutex limitsMu;
testing::TransferLimits limits;

testing::TransferLimits currentLimits() {
  std::lock_guard lock(limitsMu);
  return limits;
}

// libcurl's global setup must come before its other use, and call_once makes concurrent first
// callers wait until it is done.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// An empty variable counts as unset, so an empty http_proxy falls through to HTTP_PROXY.
std::string env(const char* a, const char* b) {
  for (const char* n : {a, b}) {
    const char* v = std::getenv(n);
    if (v && *v) return v;
  }
  return "";
}

// The body, sink and progress are borrowed, so what they refer to must live until perform returns.
struct Request {
  std::string method;
  std::string path;
  std::string token;  // empty: no Authorization header
  std::string contentType;
  std::string_view body;
  std::vector<std::string> headers;
  bool transfer = false;            // a snapshot: connect and low-speed limits instead of one overall limit
  size_t bodyLimit = 0;             // of a successful answer's body; 0: kJSONBodyLimit
  const ChunkWriter* sink = nullptr;  // the body of a successful answer goes here
  int64_t sinkLimit = 0;
  const Progress* progress = nullptr;
  bool uploadProgress = false;
};

struct Response {
  long status = 0;
  std::string body;  // the body (or its first bytes) when not streamed into a sink
  std::optional<std::string> version;
};

// The state of one request, shared by the callbacks and perform. The callbacks can only tell curl
// to stop, so they leave the real reason in sinkError or tooLarge for perform to report.
struct Exchange {
  const Request* req;
  Response res;
  std::optional<Error> sinkError;
  int64_t received = 0;
  bool tooLarge = false;
  long statusSeen = 0;
  CURL* curl = nullptr;
};

// Asks curl once per response and keeps the answer; 0 means not asked yet.
long responseStatus(Exchange* x) {
  if (x->statusSeen == 0) curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &x->statusSeen);
  return x->statusSeen;
}

// Returning anything but len makes curl abort the transfer. Only a 2xx body goes to the sink, so
// an error answer to a download still lands in res.body, where apiError can read it.
size_t onData(char* p, size_t size, size_t n, void* ctx) {
  auto* x = static_cast<Exchange*>(ctx);
  const size_t len = size * n;
  const long status = responseStatus(x);
  const bool streamed = x->req->sink && status >= 200 && status < 300;
  if (streamed) {
    x->received += static_cast<int64_t>(len);
    // Tested before the chunk is passed on, so the sink never gets a byte past the limit: with a
    // limit of 100 and 90 received, a chunk of 20 is refused whole.
    if (x->received > x->req->sinkLimit) {
      x->tooLarge = true;
      return 0;
    }
    auto st = (*x->req->sink)(std::string_view(p, len));
    if (!st) {
      x->sinkError = st.error();
      return 0;
    }
    return len;
  }
  // The body never grows past this cap, which keeps the subtraction below from wrapping.
  const size_t cap = status >= 400 || status < 200 ? kErrorBodyLimit
                     : x->req->bodyLimit        ? x->req->bodyLimit
                                                : kJSONBodyLimit;
  if (x->res.body.size() + len > cap) {
    // With 8000 bytes of an error page held and 500 arriving, 192 are kept and all 500 are
    // reported as taken. An oversized answer that is not an error ends the transfer instead.
    x->res.body.append(p, cap - x->res.body.size());
    if (status >= 400) return len;  // the rest of an error page is dropped
    x->tooLarge = true;
    return 0;
  }
  x->res.body.append(p, len);
  return len;
}

// Called once per header line, status lines included. Field names are compared without regard to
// case, as HTTP requires.
size_t onHeader(char* p, size_t size, size_t n, void* ctx) {
  auto* x = static_cast<Exchange*>(ctx);
  std::string_view line(p, size * n);
  if (line.starts_with("HTTP/")) {
    x->res.version.reset();  // a new response (after 100 Continue)
    // Makes responseStatus ask again, or the body would be judged by the status of the interim
    // response.
    x->statusSeen = 0;
    return size * n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && text::equalFold(line.substr(0, colon), "X-Vault-Version")) {
    x->res.version = std::string(text::trimSpace(line.substr(colon + 1)));
  }
  return size * n;
}

// Passes on the pair for the direction that matters, done first and total second, the reverse of
// curl's order. Returning 0 lets the transfer go on; another value would abort it.
int onProgress(void* ctx, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* x = static_cast<Exchange*>(ctx);
  if (x->req->progress && *x->req->progress) {
    if (x->req->uploadProgress) {
      (*x->req->progress)(ulNow, ulTotal);
    } else {
      (*x->req->progress)(dlNow, dlTotal);
    }
  }
  return 0;
}

struct Upload {
  std::string_view data;
  size_t pos = 0;
};

// Copies as much as fits and is left; once the data is used up it returns 0, which tells curl the
// body has ended.
size_t onRead(char* buf, size_t size, size_t n, void* ctx) {
  auto* u = static_cast<Upload*>(ctx);
  size_t k = std::min(size * n, u->data.size() - u->pos);
  std::memcpy(buf, u->data.data() + u->pos, k);
  u->pos += k;
  return k;
}

// Runs one request on a handle of its own and blocks until it ends. Success means that curl
// finished and the status is neither a redirect nor an error, so callers need not look at the
// status.
Result<Response> perform(const ServerURL& server, const Request& req) {
  globalInit();
  CURL* curl = curl_easy_init();
  if (!curl) return fail("cannot start an HTTP request");
  // Frees the header list and the handle on every return path below.
  struct Cleanup {
    CURL* c;
    curl_slist* h = nullptr;
    ~Cleanup() {
      curl_slist_free_all(h);
      curl_easy_cleanup(c);
    }
  } cleanup{curl};

  const std::string url = server.base + req.path;
  Exchange x{&req, {}, std::nullopt, 0, false, 0, curl};
  Upload up{req.body, 0};
  char errbuf[CURL_ERROR_SIZE] = {0};
  const auto lim = currentLimits();

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is reported as an error below, so the token and the body are not sent on to another
  // address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for its timeouts, which does not suit a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "tavik");
  if (req.progress && *req.progress) {
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x);
  }
  if (req.transfer) {
    // A large snapshot on a slow line takes longer than any fixed limit; a stalled
    // one is cut off instead.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, lim.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, lim.lowSpeedBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, lim.lowSpeedSeconds);
  } else {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, lim.exchangeSeconds);
    // The empty string offers every encoding this curl can unpack, so the caps in onData count
    // unpacked bytes. Transfers do not ask for compression.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  }

  // Proxy: curl reads only the lower-case http_proxy and would proxy loopback; the
  // environment is read here instead, and loopback and the default service go direct.
  std::string proxy;
  if (!server.loopback && !directServer(server.base)) {
    // The scheme's own variable goes first, and all_proxy is the fallback for both schemes.
    proxy = server.base.starts_with("https:") ? env("https_proxy", "HTTPS_PROXY") : env("http_proxy", "HTTP_PROXY");
    if (proxy.empty()) proxy = env("all_proxy", "ALL_PROXY");
  }
  // Set even when empty: an empty string turns proxies off, while leaving the option unset would
  // let curl read the environment itself.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
  std::string noProxy = env("no_proxy", "NO_PROXY");
  if (!proxy.empty() && !noProxy.empty()) curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());

  curl_slist*& h = cleanup.h;
  // An empty value removes the header curl adds to larger uploads, which would make it wait for a
  // 100 Continue answer.
  h = curl_slist_append(h, "Expect:");
  h = curl_slist_append(h, "Accept: application/json");
  std::string auth;
  if (!req.token.empty()) {
    auth = "Authorization: Bearer " + req.token;
    h = curl_slist_append(h, auth.c_str());
  }
  std::string ctype;
  if (!req.contentType.empty()) {
    ctype = "Content-Type: " + req.contentType;
    h = curl_slist_append(h, ctype.c_str());
  }
  for (const auto& extra : req.headers) h = curl_slist_append(h, extra.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h);

  if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "PUT") {
    // The body is pulled through onRead, and the size is stated up front so that curl can send a
    // Content-Length.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &up);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  } else {
    // Methods other than GET and PUT go out as a POST with a body. curl does not copy that body,
    // so req.body must stay valid until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Never NULL: curl would then read the body from standard input.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.empty() ? "" : req.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    // Changes only the method word, so a DELETE still carries its body.
    if (req.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &x.res.status);
  // The callbacks' reasons come before rc, because an abort from onData shows up there only as a
  // general write error.
  if (x.sinkError) return fail(*x.sinkError);
  if (x.tooLarge) {
    return fail(req.sink ? "the download exceeds the size limit of " + std::to_string(req.sinkLimit) + " bytes"
                         : std::string("the server's answer is too large"));
  }
  if (rc != CURLE_OK) {
    // The buffer holds curl's detailed message when there is one; otherwise the general text for
    // the code is used.
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return fail(Error::coded("NETWORK", req.method + " " + url + ": " + detail));
  }
  // With redirects not followed, curl counts a 3xx answer as a success, so it has to be caught
  // here.
  if (x.res.status >= 300 && x.res.status < 400) {
    return fail(Error::coded("HTTP_" + std::to_string(x.res.status),
                             "HTTP_" + std::to_string(x.res.status) + ": the server redirected the request to " +
                                 "another address, which is not followed"));
  }
  if (x.res.status >= 400) return fail(apiError(static_cast<int>(x.res.status), x.res.body));
  return std::move(x.res);
}

// A result body: one JSON object.
Result<json::Ordered> decodeObject(const std::string& body) {
  TRY_ASSIGN(json::Ordered v, json::parseOrdered(body));
  if (!v.is_object()) return fail("json: cannot unmarshal " + std::string(v.type_name()) + " into an object");
  return v;
}

// Expects an object; the caller checks that first. It stops at the first field that fails to
// decode.
Status decodeUser(const json::Ordered& o, User& u) {
  TRY_STATUS(json::getField(o, "id", u.ID));
  TRY_STATUS(json::getField(o, "number", u.Number));
  TRY_STATUS(json::getField(o, "email", u.Email));
  TRY_STATUS(json::getField(o, "features", u.Features));
  TRY_STATUS(json::getField(o, "termsVersion", u.TermsVersion));
  TRY_STATUS(json::getField(o, "minor", u.Minor));
  return {};
}

// Checks the type itself, since the entries of a list can be any JSON value. List and Upload both
// use it.
Status decodeVaultInfo(const json::Ordered& o, VaultInfo& v) {
  if (!o.is_object()) return fail("json: cannot unmarshal " + std::string(o.type_name()) + " into VaultInfo");
  TRY_STATUS(json::getField(o, "name", v.Name));
  TRY_STATUS(json::getField(o, "size", v.Size));
  TRY_STATUS(json::getField(o, "version", v.Version));
  TRY_STATUS(json::getField(o, "updatedAt", v.UpdatedAt));
  return {};
}

Result<std::string> vaultPath(std::string_view remoteName) {
  if (remoteName.empty()) return fail("vault name is empty");
  // Path steps, not names: an HTTP library would fold them and reach another endpoint.
  if (remoteName == "." || remoteName == "..") return fail("invalid vault name " + text::quote(remoteName));
  if (remoteName.find('\0') != std::string_view::npos) return fail("vault name contains a NUL byte");
  return "/vaults/" + escapePathSegment(remoteName);
}

}  // namespace

namespace testing {
void setTransferLimits(const TransferLimits& l) {
  std::lock_guard lock(limitsMu);
  limits = l;
}
}  // namespace testing

// Lets the global curl setup run before the first request does it.
void initHTTP() { globalInit(); }

// Takes code, message and server version from {"error": {...}} when the body has that shape. The
// details travel with the error as an APIError, and the code is set on the error as well.
Error apiError(int status, std::string_view body) {
  // A body cut here may no longer parse as JSON and is then treated as plain text.
  if (body.size() > kErrorBodyLimit) body = body.substr(0, kErrorBodyLimit);
  auto detail = std::make_shared<APIError>();
  detail->Status = status;
  auto v = json::parseOrdered(body);
  if (v && v->is_object()) {
    if (const auto* e = json::findField(*v, "error"); e && e->is_object()) {
      (void)json::getField(*e, "code", detail->Code);
      (void)json::getField(*e, "message", detail->Message);
      (void)json::getField(*e, "serverVersion", detail->ServerVersion);
    }
  }
  // Without a code the trimmed body becomes the message: status 502 with the body "Bad Gateway"
  // gives "HTTP_502: Bad Gateway". Whatever else was read from the error object is replaced, so
  // the parts do not mix.
  if (detail->Code.empty()) {
    detail->Code = "HTTP_" + std::to_string(status);
    detail->Message = std::string(text::trimSpace(body));
    detail->ServerVersion.clear();
  }
  std::string msg = detail->Code;
  if (!detail->Message.empty()) msg += ": " + detail->Message;
  // Copied before detail is moved into the error.
  std::string code = detail->Code;
  return Error::typed(std::move(msg), std::move(detail), std::move(code));
}

// Builds the same kind of error as apiError without a response body. An empty message leaves the
// code alone as the text.
Error makeAPIError(int status, std::string code, std::string message) {
  auto detail = std::make_shared<APIError>();
  detail->Status = status;
  detail->Code = code;
  detail->Message = message;
  std::string msg = message.empty() ? code : code + ": " + message;
  return Error::typed(std::move(msg), std::move(detail), std::move(code));
}

// An address that parseServerURL refuses yields its error and no client.
Result<Client> Client::New(std::string_view serverURL) {
  TRY_ASSIGN(ServerURL s, parseServerURL(serverURL));
  return Client(std::move(s));
}

// The shared exchange behind both registrations and the sign-in. The body is taken by value and
// stays alive here while req.body refers to it.
Result<AuthResult> Client::auth(std::string_view path, std::string body) const {
  Request req;
  req.method = "POST";
  req.path = std::string(path);
  req.contentType = "application/json";
  req.body = body;
  TRY_ASSIGN(Response res, perform(server_, req));
  TRY_ASSIGN(json::Ordered o, decodeObject(res.body));
  AuthResult out;
  TRY_STATUS(json::getField(o, "token", out.Token));
  // A missing or null user leaves the default User in the result; any other value that is not an
  // object is an error.
  if (const auto* u = json::findField(o, "user"); u && !u->is_null()) {
    if (!u->is_object()) return fail("json: cannot unmarshal " + std::string(u->type_name()) + " into User");
    TRY_STATUS(decodeUser(*u, out.user));
  }
  return out;
}

namespace {
// Bodies with their keys in the order given (alphabetical, as the service documents).
std::string body(std::initializer_list<std::pair<const char*, std::string_view>> fields) {
  json::Ordered o = json::Ordered::object();
  for (const auto& [k, v] : fields) o[k] = std::string(v);
  return json::dump(o);
}
}  // namespace

// The accepted terms version is sent along with both kinds of registration.
Result<AuthResult> Client::Register(std::string_view email, std::string_view password, std::string_view age) const {
  return auth("/auth/register",
              body({{"age", age}, {"email", email}, {"password", password}, {"terms_version", kTermsVersion}}));
}

Result<AuthResult> Client::RegisterByNumber(std::string_view password, std::string_view age) const {
  return auth("/auth/register/number", body({{"age", age}, {"password", password}, {"terms_version", kTermsVersion}}));
}

Result<AuthResult> Client::Login(std::string_view account, std::string_view password) const {
  return auth("/auth/login", body({{"account", account}, {"password", password}}));
}

Status Client::Logout(std::string_view token) const {
  Request req;
  req.method = "POST";
  req.path = "/auth/logout";
  req.token = std::string(token);
  // Only success matters here, so the answer's body is not decoded.
  TRY_STATUS(perform(server_, req));
  return {};
}

Status Client::DeleteAccount(std::string_view token, std::string_view password) const {
  // Kept in a local because req.body is only a view of it.
  std::string b = body({{"password", password}});
  Request req;
  req.method = "DELETE";
  req.path = "/auth/me";
  req.token = std::string(token);
  req.contentType = "application/json";
  req.body = b;
  TRY_STATUS(perform(server_, req));
  return {};
}

Result<ListResult> Client::List(std::string_view token) const {
  Request req;
  req.method = "GET";
  req.path = "/vaults";
  req.token = std::string(token);
  TRY_ASSIGN(Response res, perform(server_, req));
  TRY_ASSIGN(json::Ordered o, decodeObject(res.body));
  ListResult out;
  // A missing or null quota or list leaves its default in place, while a wrong type fails the
  // call.
  if (const auto* q = json::findField(o, "quota"); q && !q->is_null()) {
    if (!q->is_object()) return fail("json: cannot unmarshal " + std::string(q->type_name()) + " into Quota");
    TRY_STATUS(json::getField(*q, "used", out.quota.Used));
    TRY_STATUS(json::getField(*q, "limit", out.quota.Limit));
  }
  if (const auto* vs = json::findField(o, "vaults"); vs && !vs->is_null()) {
    if (!vs->is_array()) return fail("json: cannot unmarshal " + std::string(vs->type_name()) + " into vaults");
    // One malformed entry fails the whole listing rather than being left out.
    for (const auto& v : *vs) {
      VaultInfo info;
      TRY_STATUS(decodeVaultInfo(v, info));
      out.Vaults.push_back(std::move(info));
    }
  }
  return out;
}

Result<AIQuota> Client::FetchAIQuota(std::string_view token) const {
  Request req;
  req.method = "GET";
  req.path = "/ai/quota";
  req.token = std::string(token);
  TRY_ASSIGN(Response res, perform(server_, req));
  TRY_ASSIGN(json::Ordered o, decodeObject(res.body));
  AIQuota q;
  TRY_STATUS(json::getField(o, "period", q.Period));
  TRY_STATUS(json::getField(o, "limitPeriod", q.LimitPeriod));
  TRY_STATUS(json::getField(o, "usedPercent", q.UsedPercent));
  TRY_STATUS(json::getField(o, "reservedPercent", q.ReservedPercent));
  TRY_STATUS(json::getField(o, "exhausted", q.Exhausted));
  TRY_STATUS(json::getField(o, "unlimited", q.Unlimited));
  TRY_STATUS(json::getField(o, "resetAt", q.ResetAt));
  TRY_STATUS(json::getField(o, "retryAt", q.RetryAt));
  // TierID is assigned only when the service sends a value, so an absent or null tier is not
  // turned into tier 0.
  if (const auto* tier = json::findField(o, "tierId"); tier && !tier->is_null()) {
    int64_t id = 0;
    TRY_STATUS(json::decode(*tier, "tierId", id));
    q.TierID = id;
  }
  TRY_STATUS(json::getField(o, "tierName", q.TierName));
  TRY_STATUS(json::getField(o, "pro", q.Pro));
  TRY_STATUS(json::getField(o, "paymentTest", q.PaymentTest));
  TRY_STATUS(json::getField(o, "model", q.Model));
  TRY_STATUS(json::getField(o, "calls", q.Calls));
  return q;
}

// Sends the whole snapshot from memory, so data must stay valid until the call returns. An empty
// progress function is allowed, as perform then installs no callback.
Result<VaultInfo> Client::Upload(std::string_view token, std::string_view remoteName, std::string_view data,
                                 int64_t ifMatch, const Progress& progress) const {
  TRY_ASSIGN(std::string p, vaultPath(remoteName));
  Request req;
  req.method = "PUT";
  req.path = p;
  req.token = std::string(token);
  req.contentType = "application/octet-stream";
  req.body = data;
  // Makes the upload conditional on the given version: 7 is sent as "If-Match: 7".
  req.headers = {"If-Match: " + std::to_string(ifMatch)};
  req.transfer = true;
  req.progress = &progress;
  req.uploadProgress = true;
  TRY_ASSIGN(Response res, perform(server_, req));
  TRY_ASSIGN(json::Ordered o, decodeObject(res.body));
  VaultInfo info;
  TRY_STATUS(decodeVaultInfo(o, info));
  return info;
}

// Returns the version from the X-Vault-Version header. Chunks reach the sink as they arrive, so a
// call that fails late has already delivered some, and the caller has to discard them.
Result<int64_t> Client::Download(std::string_view token, std::string_view remoteName, const ChunkWriter& sink,
                                 const Progress& progress) const {
  TRY_ASSIGN(std::string p, vaultPath(remoteName));
  Request req;
  req.method = "GET";
  req.path = p;
  req.token = std::string(token);
  req.transfer = true;
  req.sink = &sink;
  req.sinkLimit = kDownloadLimit;
  req.progress = &progress;
  TRY_ASSIGN(Response res, perform(server_, req));
  int64_t version = 0;
  // A missing header or one that is not a plain number gives 0, and the download still succeeds.
  if (res.version) {
    const std::string& v = *res.version;
    char* end = nullptr;
    // strtoll reports overflow only through errno and does not clear an older value.
    errno = 0;
    long long parsed = std::strtoll(v.c_str(), &end, 10);
    // The whole text must be consumed: "12" gives 12, "12a" gives 0. strtoll itself would accept a
    // leading plus sign or space, so these are refused separately.
    if (!v.empty() && end == v.c_str() + v.size() && errno == 0 && v[0] != '+' && v[0] != ' ') version = parsed;
  }
  return version;
}

// A POST without a body; only the new room's id is taken from the answer.
Result<std::string> Client::CreateMeetingRoom(std::string_view token) const {
  Request req;
  req.method = "POST";
  req.path = "/meet/rooms";
  req.token = std::string(token);
  TRY_ASSIGN(Response res, perform(server_, req));
  TRY_ASSIGN(json::Ordered o, decodeObject(res.body));
  std::string id;
  TRY_STATUS(json::getField(o, "id", id));
  return id;
}

// The return type needs its cloud:: prefix because inside the class the plain name means this
// method.
Result<cloud::MeetingRoomInfo> Client::MeetingRoomInfo(std::string_view token, std::string_view roomID) const {
  TRY_ASSIGN(std::string p, meetingRoomPath(roomID));
  Request req;
  req.method = "GET";
  req.path = p;
  req.token = std::string(token);
  TRY_ASSIGN(Response res, perform(server_, req));
  TRY_ASSIGN(json::Ordered o, decodeObject(res.body));
  cloud::MeetingRoomInfo info;
  TRY_STATUS(json::getField(o, "id", info.ID));
  TRY_STATUS(json::getField(o, "peers", info.Peers));
  return info;
}

// Hands back the answer's text as received, without parsing it, so a caller cannot assume that it
// is valid JSON.
Result<std::string> Client::MeetingICE(std::string_view token) const {
  Request req;
  req.method = "GET";
  req.path = "/meet/ice";
  req.token = std::string(token);
  // Replaces the general cap for JSON answers; a longer body fails the call as too large.
  req.bodyLimit = kMeetingICELimit;
  TRY_ASSIGN(Response res, perform(server_, req));
  return std::move(res.body);
}

}  // namespace tavik::cloud
