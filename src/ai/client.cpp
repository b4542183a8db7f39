/*
 * Sends chat, connection test and model list requests to the configured AI service and turns
 * replies into results or classified errors. Complete() and ChatStream() build the headers and
 * body, then hand over to completeRequest() and streamRequest(), which own the deadline or
 * cancellation. The collector gathers whole replies and error bodies, while a StreamReader takes
 * streamed ones. TestConnection() is a short ChatStream() under its own timeout.
 */
#include "ai/client.hpp"

#include "ai/sse.hpp"
#include "ai/url.hpp"
#include "ai/wire.hpp"

namespace tavik::ai {

namespace {

// Error bodies are read this far; the rest is not needed to classify them.
constexpr size_t kErrorBodyBytes = 4096;

// Collects the body of a non-streamed reply; an error status keeps only its head.
struct Collected {
  int status = 0;
  std::string body;
};

// The sink holds a reference, so c must outlive the request. An error body is cut at the limit:
// with 4000 of 4096 bytes held, a chunk of 500 adds 96, and the sink then returns false.
BodySink collector(Collected& c, size_t errorBodyBytes = kErrorBodyBytes) {
  return [&c, errorBodyBytes](int status, std::string_view chunk) {
    c.status = status;
    if (status != 200) {
      c.body.append(chunk.substr(0, errorBodyBytes - std::min(errorBodyBytes, c.body.size())));
      return c.body.size() < errorBodyBytes;
    }
    c.body.append(chunk);
    return true;
  };
}

}  // namespace

Result<Client> NewClient(Config cfg) {
  // Defaults go in before normalising, so a default address passes the same check as a configured
  // one.
  if (cfg.BaseURL.empty()) cfg.BaseURL = std::string(kDefaultBaseURL);
  if (cfg.Model.empty()) cfg.Model = std::string(kDefaultModel);
  TRY_ASSIGN(cfg.BaseURL, NormalizeBaseURL(cfg.BaseURL));
  Client c;
  c.cfg_ = std::move(cfg);
  c.http_ = NewStreamHTTPClient();
  return c;
}

Config Client::config() const {
  ai::Config c = cfg_;
  // The key is cleared in the copy, so callers can show or log the settings while the client keeps
  // its credentials.
  c.APIKey.clear();
  return c;
}

Result<std::vector<std::string>> Client::headers(bool stream) const {
  std::vector<std::string> h{"Content-Type: application/json"};
  if (!cfg_.APIKey.empty()) {
    h.push_back("Authorization: Bearer " + cfg_.APIKey);
  } else if (!isLoopbackURL(cfg_.BaseURL)) {
    // Servers on the local machine usually need no key; anywhere else one is required.
    return fail(errNoAPIKey());
  }
  if (stream) h.push_back("Accept: text/event-stream");
  return h;
}

Result<Completion> Client::Complete(const Context& ctx, const std::vector<Message>& messages,
                                    const std::vector<Tool>& tools) const {
  TRY_ASSIGN(auto hdrs, headers(false));
  ChatRequest body{cfg_.Model, messages, tools, false, false};
  HttpRequest req{"POST", chatURL(cfg_.BaseURL), std::move(hdrs), encodeChatRequest(body)};
  return detail::completeRequest(ctx, http_, req, "endpoint", cfg_.APIKey, kErrorBodyBytes);
}

Result<Usage> Client::ChatStream(const Context& ctx, const std::vector<Message>& messages,
                                 const std::function<void(std::string_view)>& onDelta) const {
  TRY_ASSIGN(auto hdrs, headers(true));
  ChatRequest body{cfg_.Model, messages, {}, true, true};
  HttpRequest req{"POST", chatURL(cfg_.BaseURL), std::move(hdrs), encodeChatRequest(body)};
  return detail::streamRequest(ctx, http_, req, onDelta, "endpoint", cfg_.APIKey, kErrorBodyBytes);
}

namespace detail {

Result<std::string> postForBody(const Context& ctx, const HttpClient& http, const HttpRequest& req,
                                std::string_view source, std::string_view secret, size_t errorBodyBytes) {
  Collected got;
  auto sent = http.send(ctx, req, collector(got, errorBodyBytes));
  // No usable reply and a reply with an error status are told apart here; the second keeps the
  // body's head for the message.
  if (!sent) return fail(Classify(sent.error()));
  if (*sent != 200) return fail(HTTPError(source, *sent, got.body, secret));
  return std::move(got.body);
}

Result<Completion> completeRequest(const Context& ctx, const HttpClient& http, const HttpRequest& req,
                                   std::string_view source, std::string_view secret, size_t errorBodyBytes) {
  Context cctx = Context::withTimeout(ctx, timeouts().completeTimeout);
  auto body = postForBody(cctx, http, req, source, secret, errorBodyBytes);
  // The deadline covers the transfer, not the decoding, so the context is released as soon as the
  // body is in.
  cctx.cancel();
  if (!body) return fail(std::move(body).error());
  return DecodeCompletion(*body);
}

Result<Usage> streamRequest(const Context& ctx, const HttpClient& http, const HttpRequest& req,
                            const std::function<void(std::string_view)>& onDelta, std::string_view source,
                            std::string_view secret, size_t errorBodyBytes) {
  // A child context lets the reader abort this transfer without cancelling the caller's context.
  Context sctx = Context::withCancel(ctx);
  StreamReader reader(sctx, [sctx] { sctx.cancel(); }, onDelta, std::string(secret));
  Collected errorReply;
  auto collectError = collector(errorReply, errorBodyBytes);
  auto sent = http.send(sctx, req, [&](int status, std::string_view chunk) {
    if (status != 200) return collectError(status, chunk);
    // The reader starts with the first chunk of a 200 reply, so an error reply never starts it.
    // The failure branch below uses started() to tell a broken stream from a request that got no
    // stream. An empty chunk starts the reader but is not fed to it.
    if (!reader.started()) reader.start();
    return chunk.empty() ? true : reader.feed(chunk);
  });
  auto finish = [&](std::optional<tavik::Error> readError) {
    auto r = reader.finish(std::move(readError));
    sctx.cancel();
    return r;
  };
  if (!sent) {
    // Failed while the reply was being read: the reader decides (a stop by the caller
    // or the watchdog ends it there).
    if (reader.started()) return finish(sent.error());
    // The state must be read before cancel(), which would itself make the context look stopped. A
    // cancelled task then ends as a success with empty usage, while an expired deadline is
    // reported as an error.
    auto err = sctx.err();
    sctx.cancel();
    if (err && !err->is(Context::deadlineExceededError())) return Usage{};  // the task was stopped
    return fail(Classify(sent.error()));
  }
  if (*sent != 200) {
    sctx.cancel();
    return fail(HTTPError(source, *sent, errorReply.body, secret));
  }
  return finish(std::nullopt);
}

}  // namespace detail

Status Client::TestConnection(const Context& ctx) const {
  Context tctx = Context::withTimeout(ctx, timeouts().testConnectionTimeout);
  bool gotText = false;
  auto r = ChatStream(tctx, {Message{"user", "hi", {}, {}, {}}}, [&](std::string_view) { gotText = true; });
  tctx.cancel();
  if (!r) return fail(Classify(r.error()));
  // A stream that ends without error is not enough: at least one delta must have arrived for the
  // test to pass.
  if (!gotText) return fail(makeError(code::UPSTREAM, "the AI service returned no content"));
  return {};
}

Result<std::vector<std::string>> FetchModels(const Context& ctx, std::string_view baseURL, std::string_view apiKey) {
  auto base = NormalizeBaseURL(baseURL);
  if (!base) return fail(makeError(code::CONFIG, cutMessage(base.error().message()), base.error()));
  Context fctx = Context::withTimeout(ctx, timeouts().fetchModelsTimeout);
  HttpRequest req{"GET", modelsURL(*base), {}, {}};
  // A missing key just leaves the header out here, whereas headers() refuses it for addresses that
  // are not local.
  if (!apiKey.empty()) req.headers.push_back("Authorization: Bearer " + std::string(apiKey));
  Collected got;
  auto sent = NewStreamHTTPClient().send(fctx, req, collector(got));
  fctx.cancel();
  if (!sent) return fail(Classify(sent.error()));
  if (*sent != 200) return fail(HTTPError("endpoint", *sent, got.body, apiKey));
  return decodeModelList(got.body);
}

}  // namespace tavik::ai
