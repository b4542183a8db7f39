// The chat history store: loading, quarantine of a damaged file, saving, and trimming
// of documents over the size limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "ai/chat_history.hpp"
#include "app/ai_bindings.hpp"
#include "app/app.hpp"
#include "app/fake_host.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace tavik::ai {
namespace {

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Opens a vault on a temporary folder and collects log lines for the tests to search. The log is
// written and read under logMu_, so a line may arrive from another thread. dir_ is declared before
// root_, so root_ is destroyed first.
class ChatHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = vault::Root::open(dir_.path().string());
    ASSERT_TRUE(opened.has_value());
    root_ = std::move(*opened);
    setLogSink([this](const std::string& line) {
      std::lock_guard lock(logMu_);
      log_ += line;
    });
  }
  // The sink holds a pointer to this fixture, so it has to be removed before the fixture's members
  // are destroyed.
  void TearDown() override { setLogSink({}); }
  fs::path store() const { return dir_.path() / ".tavik" / "chat.json"; }
  std::string logText() {
    std::lock_guard lock(logMu_);
    return log_;
  }

  TempDir dir_{"tavik-chat-history"};
  vault::RootPtr root_;
  std::mutex logMu_;
  std::string log_;
};

// A message object with `size` characters of content.
std::string message(const std::string& id, size_t size) {
  // The id is inserted without escaping, so it must need none. Content comes last because
  // documentOfSize() looks for the closing characters right after it. With a 2-character id and
  // 100 characters of content the object has 138 bytes.
  return R"({"role":"user","id":")" + id + R"(","content":")" + std::string(size, 'x') + R"("})";
}
// A session object holding the given message objects.
std::string session(const std::string& id, const std::vector<std::string>& messages) {
  std::string out = R"({"id":")" + id + R"(","messages":[)";
  for (size_t i = 0; i < messages.size(); ++i) out += (i ? "," : "") + messages[i];
  return out + "]}";
}
std::string sessions(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

// The ids of the messages of each session in a trimmed document.
std::vector<std::vector<std::string>> messageIDs(const std::string& doc) {
  std::vector<std::vector<std::string>> out;
  const json::Value parsed = json::parse(doc).value();
  for (const auto& s : parsed) {
    std::vector<std::string> ids;
    // A session without messages still yields an empty list, so positions in the result match
    // positions in the document. A message without an id shows as "?".
    if (s.contains("messages")) {
      for (const auto& m : s["messages"]) ids.push_back(m.value("id", "?"));
    }
    out.push_back(ids);
  }
  return out;
}

TEST_F(ChatHistoryTest, LoadWithoutFileGivesEmptyListAndCreatesNothing) {
  EXPECT_EQ(LoadChatSessionsRoot(root_.get()).value(), "[]");
  // Reading must leave no trace: a vault without chats does not gain a file from being opened.
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(ChatHistoryTest, LoadReturnsAnyJSONByteForByte) {
  // Parsing and writing these again could lose the spacing, the final newline or the zero in 1.50.
  // The store need not hold an array, and a byte that is not UTF-8 inside a string does not make
  // the file count as damaged.
  for (const std::string& stored : {std::string("[ {\"n\": 1.50, \"t\": \"<b>\"} ]\n"), std::string("\"text\""),
                                   std::string("{\"a\":[]}"), std::string("[\"\xff\"]")}) {
    writeFile(store(), stored);
    EXPECT_EQ(LoadChatSessionsRoot(root_.get()).value(), stored);
  }
}

TEST_F(ChatHistoryTest, DamagedFileIsKeptAsideAndReplaced) {
  writeFile(store(), "[{\"messages\": [");
  EXPECT_EQ(LoadChatSessionsRoot(root_.get()).value(), "[]");
  EXPECT_EQ(readFile(store()), "[]");
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(store().parent_path())) {
    if (e.path().filename().string().starts_with("chat.json.corrupt-")) kept.push_back(e.path());
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(readFile(kept[0]), "[{\"messages\": [");
  // What follows the fixed prefix must be digits only. The same suffix is then looked for in the
  // log, so the message names the file that was really kept.
  const std::string suffix = kept[0].filename().string().substr(std::string("chat.json.corrupt-").size());
  EXPECT_FALSE(suffix.empty());
  EXPECT_EQ(suffix.find_first_not_of("0123456789"), std::string::npos) << suffix;
  EXPECT_NE(logText().find("chat history is corrupted, kept as .tavik/chat.json.corrupt-" + suffix), std::string::npos)
      << logText();
  // The fresh file is what the next load reads.
  EXPECT_EQ(LoadChatSessionsRoot(root_.get()).value(), "[]");
}

// Two damaged files within one second must both survive.
TEST_F(ChatHistoryTest, QuarantineNeverOverwritesAnEarlierDamagedFile) {
  const fs::path dir = store().parent_path();
  writeFile(dir / "chat.json.corrupt-1700000000", "first");
  writeFile(dir / "chat.json.corrupt-1700000000-1", "second");
  writeFile(store(), "third{");
  // With the time fixed, the plain name and the one ending in -1 are both taken, so the damaged
  // file must go to -2. The store then starts again as an empty list.
  ASSERT_TRUE(quarantineChatStore(root_.get(), 1700000000).has_value());
  EXPECT_EQ(readFile(dir / "chat.json.corrupt-1700000000"), "first");
  EXPECT_EQ(readFile(dir / "chat.json.corrupt-1700000000-1"), "second");
  EXPECT_EQ(readFile(dir / "chat.json.corrupt-1700000000-2"), "third{");
  EXPECT_EQ(readFile(store()), "[]");
}

TEST_F(ChatHistoryTest, QuarantineFailureLeavesNoFreshFile) {
  // Nothing to move aside: the rename fails and no "[]" may replace what is not there.
  auto st = quarantineChatStore(root_.get(), 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("failed to preserve the corrupted chat history: ")) << st.error().message();
  // The message gains a prefix, but the cause must survive the wrapping so that callers can still
  // tell a missing file from other failures.
  EXPECT_TRUE(isNotFound(st.error()));
  EXPECT_FALSE(fs::exists(store()));
}

TEST_F(ChatHistoryTest, SaveRefusesTextThatIsNotJSON) {
  writeFile(store(), "[1]");
  // Covers empty text, an unclosed array, two values in a row, a key without a value and a broken
  // literal. Each must be refused before the store is touched, which the final read confirms.
  for (const char* bad : {"", "[", "[1] [2]", "{\"a\":}", "nul"}) {
    auto st = SaveChatSessionsRoot(root_.get(), bad);
    ASSERT_FALSE(st.has_value()) << bad;
    EXPECT_EQ(st.error().message(), "chat sessions must be valid JSON");
  }
  EXPECT_EQ(readFile(store()), "[1]");
}

TEST_F(ChatHistoryTest, SaveCreatesTheStateFolderAndStoresTheTextAsGiven) {
  const std::string text = "[ {\"id\": \"s\", \"n\": 1.50, \"messages\": [] } ]";
  // The state folder does not exist yet, so saving has to create it. The odd spacing and 1.50
  // would reveal any rewriting of the text.
  ASSERT_TRUE(SaveChatSessionsRoot(root_.get(), text).has_value());
  EXPECT_EQ(readFile(store()), text);
  EXPECT_EQ(LoadChatSessionsRoot(root_.get()).value(), text);
}

// A document of `size` bytes: 40 sessions of 20 messages, the last message padded.
std::string documentOfSize(size_t size) {
  // The 800 messages come to about 1.95 million bytes before padding. The requested size must not
  // be smaller than that, because the unsigned subtraction below would wrap.
  std::vector<std::string> items;
  for (int s = 0; s < 40; ++s) {
    std::vector<std::string> msgs;
    for (int m = 0; m < 20; ++m) msgs.push_back(message(std::to_string(s) + "-" + std::to_string(m), 2400));
    items.push_back(session("s" + std::to_string(s), msgs));
  }
  std::string doc = sessions(items);
  // Grow the content of the very last message until the size is reached.
  const size_t at = doc.rfind("\"}]}]");
  // The position found is that of the quote closing the last content, so the padding lands inside
  // the string and the document stays valid JSON.
  doc.insert(at, size - doc.size(), 'y');
  return doc;
}

TEST_F(ChatHistoryTest, SaveStoresTheLimitExactlyAndTrimsOneByteMore) {
  // At the limit exactly, the text must be stored untouched and nothing logged as trimmed. One
  // byte more brings it down to the trim target, not merely back to the limit.
  const std::string atLimit = documentOfSize(kChatStoreMaxBytes);
  ASSERT_EQ(atLimit.size(), kChatStoreMaxBytes);
  ASSERT_TRUE(SaveChatSessionsRoot(root_.get(), atLimit).has_value());
  EXPECT_EQ(readFile(store()), atLimit);
  EXPECT_EQ(logText().find("trimmed"), std::string::npos);

  const std::string over = documentOfSize(kChatStoreMaxBytes + 1);
  ASSERT_TRUE(SaveChatSessionsRoot(root_.get(), over).has_value());
  const std::string stored = readFile(store());
  EXPECT_LE(stored.size(), kChatStoreTrimTarget);
  // The oldest messages went: the last sessions lost theirs first, the first is whole.
  auto ids = messageIDs(stored);
  ASSERT_FALSE(ids.empty());
  // Messages are taken from the end of the session list, so the first session must keep all 20,
  // including its oldest.
  EXPECT_EQ(ids.front().size(), 20u);
  EXPECT_EQ(ids.front().front(), "0-0");
  // 2097153 is the limit plus one written out, so this text has to change along with
  // kChatStoreMaxBytes.
  EXPECT_NE(logText().find("chat history trimmed from 2097153 to " + std::to_string(stored.size()) + " bytes"),
            std::string::npos)
      << logText();
}

TEST_F(ChatHistoryTest, TrimDropsOldestMessagesOfTheLastSessionsFirst) {
  // Each session has 303 bytes and the whole document 913, so the limit is 613. Without c1 and c2
  // it is 636 bytes while the emptied session is still there, and 609 once that is gone. Losing b1
  // as well therefore fits a count that still includes the empty session.
  const std::string doc = sessions({
      session("new", {message("a1", 100), message("a2", 100)}),
      session("mid", {message("b1", 100), message("b2", 100)}),
      session("old", {message("c1", 100), message("c2", 100)}),
  });
  // Room for about four messages: the old session goes entirely, then b1.
  auto trimmed = trimChatSessions(doc, doc.size() - 300);
  ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();
  EXPECT_LE(trimmed->size(), doc.size() - 300);
  EXPECT_EQ(messageIDs(*trimmed), (std::vector<std::vector<std::string>>{{"a1", "a2"}, {"b2"}}));
  // Compact, keys of sessions and messages in byte order.
  EXPECT_TRUE(trimmed->starts_with(R"([{"id":"new","messages":[{"content":")")) << trimmed->substr(0, 60);
}

TEST_F(ChatHistoryTest, TrimKeepsTheFirstSessionAndOneMessage) {
  const std::string doc = sessions({
      session("first", {}),
      session("second", {message("b1", 500), message("b2", 500)}),
      session("third", {message("c1", 500)}),
      R"({"id":"loose","note":"no messages key"})",
  });
  // b2 alone carries 500 characters, more than the whole limit, so dropping messages cannot be
  // enough and its content has to be shortened.
  auto trimmed = trimChatSessions(doc, 400);
  ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();
  EXPECT_LE(trimmed->size(), 400u);
  // c1 and b1 went; b2 is the one message kept over the document and was shortened.
  // The emptied third session is gone; the first stays although empty, and the one
  // without a messages array is left alone.
  auto parsed = json::parse(*trimmed).value();
  // Three of the four sessions remain. Being empty does not remove the first one, while the third
  // is removed once its only message has gone, so "loose" moves up to index 2.
  ASSERT_EQ(parsed.size(), 3u);
  EXPECT_EQ(parsed[0]["id"], "first");
  EXPECT_TRUE(parsed[0]["messages"].empty());
  ASSERT_EQ(parsed[1]["messages"].size(), 1u);
  EXPECT_EQ(parsed[1]["messages"][0]["id"], "b2");
  EXPECT_TRUE(parsed[1]["messages"][0]["content"].get<std::string>().ends_with(" [truncated]"));
  EXPECT_EQ(parsed[2]["note"], "no messages key");
}

TEST_F(ChatHistoryTest, TrimShortensTheOnlyHugeMessage) {
  // The letters at the start take two bytes each and must come through the cut intact. The 30000
  // that follow make shortening unavoidable, as there is no other message to drop.
  const std::string huge = "Ünïcode " + std::string(30000, 'z');
  const std::string doc = "[{\"messages\":[{\"role\":\"assistant\",\"content\":" + json::quoteString(huge) +
                          ",\"n\":1.50}],\"title\":\"t\"}]";
  auto trimmed = trimChatSessions(doc, 1000);
  ASSERT_TRUE(trimmed.has_value()) << trimmed.error().message();
  EXPECT_LE(trimmed->size(), 1000u);
  auto parsed = json::parse(*trimmed).value();
  const std::string content = parsed[0]["messages"][0]["content"];
  EXPECT_TRUE(content.starts_with("Ünïcode zzz")) << content.substr(0, 20);
  EXPECT_TRUE(content.ends_with(" [truncated]"));
  // Only the long content is cut; the short role string in the same message keeps its value.
  EXPECT_EQ(parsed[0]["messages"][0]["role"], "assistant");
  // Other values keep their literal form.
  EXPECT_NE(trimmed->find("\"n\":1.50"), std::string::npos) << *trimmed;
}

TEST_F(ChatHistoryTest, TrimErrors) {
  struct Case {
    const char* name;
    std::string doc;
    std::string error;
  };
  const std::string big(3000, 'q');
  // The first three documents are not an array of objects and are refused as impossible to trim.
  // The others have the right outer form but offer nothing to drop or shorten: a long number, a
  // bare string in place of a message object, and a long title outside the messages. Each is over
  // 1000 bytes, so none passes simply by fitting.
  const Case cases[] = {
      {"top level object", "{\"messages\":[\"" + big + "\"]}", "chat history is too large and cannot be trimmed"},
      {"element not an object", "[\"" + big + "\"]", "chat history is too large and cannot be trimmed"},
      {"not JSON", "[{" + big, "chat history is too large and cannot be trimmed"},
      // Nothing to drop and nothing to shorten: no string in the only message.
      {"no string to shorten", "[{\"messages\":[{\"n\":[" + std::string(1500, '1') + "]}]}]",
       "chat history exceeds the size limit"},
      {"messages not objects", "[{\"messages\":[\"" + big + "\"]}]", "chat history exceeds the size limit"},
      {"no messages at all", "[{\"title\":\"" + big + "\"}]", "chat history exceeds the size limit"},
  };
  for (const auto& c : cases) {
    auto trimmed = trimChatSessions(c.doc, 1000);
    ASSERT_FALSE(trimmed.has_value()) << c.name;
    EXPECT_EQ(trimmed.error().message(), c.error) << c.name;
  }
}

TEST(ChatHistoryBindings, SaveAndLoadThroughTheApp) {
  app::App app;
  auto host = testing::attachHost(app, false);
  // Both calls come before a vault is opened, so they must return an error rather than fall back
  // to some default place.
  EXPECT_EQ(app::LoadChatSessions(app).error().message(), "no vault is open");
  EXPECT_EQ(app::SaveChatSessions(app, "[]").error().message(), "no vault is open");

  TempDir vault("tavik-chat-bindings");
  ASSERT_TRUE(app.startupWithVault(host->ctx, vault.path().string()).has_value());
  ASSERT_TRUE(app::SaveChatSessions(app, R"([{"id":"s1","messages":[]}])").has_value());
  EXPECT_EQ(app::LoadChatSessions(app).value(), R"([{"id":"s1","messages":[]}])");
  // vault is declared after app and so is destroyed before it. Shutting down here lets the app
  // finish while the folder object still exists.
  app.shutdown(host->ctx);
}

}  // namespace
}  // namespace tavik::ai
