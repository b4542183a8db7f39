#pragma once
// What an AI task talks to: a model service (Client) or the cloud AI backend
// (CloudChat). Both speak the same two calls with the same meaning.
#include <functional>
#include <string_view>
#include <vector>

#include "ai/types.hpp"
#include "core/context.hpp"
#include "core/error.hpp"

namespace tavik::ai {

class chatBackend {
 public:
  virtual ~chatBackend() = default;
  // `onDelta` gets each non-empty piece of answer text, in order, on the calling thread.
  // A stop through `ctx` returns the usage so far and no error.
  virtual Result<Usage> ChatStream(const Context& ctx, const std::vector<Message>& messages,
                                   const std::function<void(std::string_view)>& onDelta) const = 0;
  virtual Result<Completion> Complete(const Context& ctx, const std::vector<Message>& messages,
                                      const std::vector<Tool>& tools) const = 0;
  // The chat's running count of failed tool calls, sent with the next request by
  // backends that report it (the cloud's); others ignore it.
  virtual void setToolErrors(int /*count*/) const {}
};

}  // namespace tavik::ai
