#pragma once
// Cloud AI: the chat route forwarded to an OpenAI-compatible upstream, and web search
// through a SearXNG instance with the upstream writing the summary.
#include <string>
#include <string_view>

#include "cloudsvc/service.hpp"

namespace tavik::cloudsvc {

// Where a reply goes while it arrives: start() once, then the body in pieces.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  virtual bool start(int status, const std::string& contentType) = 0;
  virtual bool write(std::string_view data) = 0;
};

// Forwards one chat request. Errors before anything was sent come back as ApiError; once
// the upstream answered, its reply (status and body) passes through as it arrives.
Api<void> forwardChat(Service& s, const Account& a, std::string_view body, std::string_view accept, ReplyStream& out);

// {summary, citations: [{title, url}]}
Api<std::string> webSearch(Service& s, const Account& a, std::string_view body);

}  // namespace tavik::cloudsvc
