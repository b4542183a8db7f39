#pragma once
// The cloud service's AI: its chat route speaks the model-service formats but picks the
// model itself and counts usage against the signed-in account; its search route gives
// the chat a web-search tool. Errors are classified with the source "proxy".
#include <atomic>
#include <string>
#include <string_view>

#include "ai/backend.hpp"
#include "ai/http.hpp"

namespace tavik::ai {

class CloudChat : public chatBackend {
 public:
  // `serverURL` as stored (trailing "/" removed here); `jobID` and `chatID` may be "".
  CloudChat(std::string_view serverURL, std::string token, std::string jobID, std::string chatID);

  Result<Usage> ChatStream(const Context& ctx, const std::vector<Message>& messages,
                           const std::function<void(std::string_view)>& onDelta) const override;
  Result<Completion> Complete(const Context& ctx, const std::vector<Message>& messages,
                              const std::vector<Tool>& tools) const override;
  void setToolErrors(int count) const override { toolErrors_ = count; }

 private:
  HttpRequest request(std::string_view accept, std::string body) const;

  std::string serverURL_;
  std::string token_;
  HttpClient client_;
  std::string jobID_;
  std::string chatID_;
  // Rewritten by the chat loop before each round while the task runs.
  mutable std::atomic<int> toolErrors_{0};
};

// The server URL without its trailing "/".
std::string trimServerURL(std::string_view serverURL);

// One web search through the cloud service: the JSON text {summary, citations} the
// model gets, the summary led by a note that it is data, not instructions.
Result<std::string> cloudWebSearch(const Context& ctx, std::string_view serverURL, std::string_view token,
                                   std::string_view jobID, std::string_view chatID, std::string_view query);

}  // namespace tavik::ai
