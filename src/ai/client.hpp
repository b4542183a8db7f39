#pragma once
// The model-service client: one non-streamed completion (tool calls possible), one
// streamed plain answer, the connection test, and the model listing.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/backend.hpp"
#include "ai/errors.hpp"
#include "ai/http.hpp"
#include "ai/types.hpp"
#include "core/context.hpp"

namespace tavik::ai {

class Client : public chatBackend {
 public:
  // The configuration with the key blanked.
  ai::Config config() const;

  Result<Completion> Complete(const Context& ctx, const std::vector<Message>& messages,
                              const std::vector<Tool>& tools) const override;
  // `onDelta` gets each non-empty piece of answer text, in order, on the calling thread.
  // A stop by the caller's context returns the usage so far and no error.
  Result<Usage> ChatStream(const Context& ctx, const std::vector<Message>& messages,
                           const std::function<void(std::string_view)>& onDelta) const override;
  Status TestConnection(const Context& ctx) const;

 private:
  friend Result<Client> NewClient(ai::Config cfg);
  // Request headers; fails with errNoAPIKey when a key is needed and missing.
  Result<std::vector<std::string>> headers(bool stream) const;

  ai::Config cfg_;
  HttpClient http_;
};

namespace detail {
// The request steps shared with the cloud backend; failures are classified with
// `source` ("endpoint" or "proxy"), `secret` is kept out of the log, and error bodies
// are read up to `errorBodyBytes`.
// The 200 reply's body.
Result<std::string> postForBody(const Context& ctx, const HttpClient& http, const HttpRequest& req,
                                std::string_view source, std::string_view secret, size_t errorBodyBytes);
// One completion, within the completion time limit.
Result<Completion> completeRequest(const Context& ctx, const HttpClient& http, const HttpRequest& req,
                                   std::string_view source, std::string_view secret, size_t errorBodyBytes);
// A streamed answer; a stop through `ctx` returns the usage so far and no error.
Result<Usage> streamRequest(const Context& ctx, const HttpClient& http, const HttpRequest& req,
                            const std::function<void(std::string_view)>& onDelta, std::string_view source,
                            std::string_view secret, size_t errorBodyBytes);
}  // namespace detail

// Fills the default base URL and model, normalises the base URL (its error is
// returned as it is). A missing key is no error here.
Result<Client> NewClient(Config cfg);

// The model ids of the service; `apiKey` may be empty.
Result<std::vector<std::string>> FetchModels(const Context& ctx, std::string_view baseURL, std::string_view apiKey);

}  // namespace tavik::ai
