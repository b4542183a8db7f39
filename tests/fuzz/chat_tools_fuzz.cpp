// Tool arguments come from a model and chat histories from disk: neither may crash the
// chat, spend more budget than there is, or produce a proposal that was not answered.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ai/chat_history.hpp"
#include "ai/chat_tools.hpp"
#include "core/json.hpp"

namespace {

// One small vault for the whole run.
const std::string& vaultDir() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/tavik-chat-fuzz-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    std::ofstream(d + "/m.tavi") << R"({"root":{"data":{"uid":"r","text":"Root"},"children":[)"
                                    R"({"data":{"uid":"a","text":"Alpha"},"children":[]}]}})";
    return d;
  }();
  return dir;
}

void checkAnswer(const tavik::ai::ChatToolSession::Answer& a) {
  auto v = tavik::json::parse(a.Result);
  if (!v || !v->is_object()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto root = tavik::vault::Root::open(vaultDir());
  if (!root) std::abort();
  tavik::ai::ChatToolSession session(std::move(*root), "current", "m.tavi", {{"S1", "m.tavi", "a", "Alpha"}});
  const auto ctx = tavik::Context::background();
  for (const char* tool : {"read_map", "search_nodes", "list_maps", "finish_context", "propose_changes"}) {
    const size_t before = session.remaining();
    auto a = session.execute(ctx, "c", "function", tool, in);
    checkAnswer(a);
    if (session.remaining() > before) std::abort();
  }
  if (session.proposal() && session.proposal()->Operations.empty()) std::abort();

  auto trimmed = tavik::ai::trimChatSessions(in, 64);
  if (trimmed && (trimmed->size() > 64 || !tavik::json::parse(*trimmed))) std::abort();
  return 0;
}
