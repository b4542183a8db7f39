#pragma once
// The MCP server: newline-delimited JSON-RPC 2.0 on a byte stream, serving one vault to
// an outside agent. Nothing but protocol lines goes to the output; logs go to stderr.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/line_reader.hpp"
#include "vault/root.hpp"

namespace tavik::mcp {

inline constexpr size_t kMaxLine = 8 * 1024 * 1024;
inline constexpr std::string_view kProtocolVersion = "2024-11-05";

// Writes one complete response line (with its line feed) and flushes it.
using WriteLine = std::function<Status(std::string_view line)>;

class Server {
 public:
  explicit Server(std::string rootPath) : rootPath_(std::move(rootPath)) {}

  // Serves requests from `in` until its end (no error) or a read failure, a line over
  // the maximum or a failed write (the error). One request at a time, in input order.
  Status Serve(LineReader& in, const WriteLine& out);

  // The response line for one input line, or "" when nothing is to be answered.
  // Exposed for tests; needs an open root for tool calls.
  std::string handleLine(std::string_view line);

 private:
  std::string rootPath_;
  std::mutex mu_;
  vault::RootPtr root_;
};

}  // namespace tavik::mcp
