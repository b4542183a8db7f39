// The binding registry and its codecs, the event hub, and the JSON forms of the
// application's records.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "app/codecs.hpp"
#include "host/codec.hpp"
#include "host/events.hpp"
#include "host/registry.hpp"

namespace tavik::host {
namespace {

// A small object whose methods cover the shapes a binding can have: a plain value, void, Status,
// Result, an optional, and exceptions. Echo and Touch count their calls, so a test can tell
// whether a refused call got through.
struct Target {
  std::string last;
  int calls = 0;
  Result<std::string> Echo(std::string s, int64_t n) {
    ++calls;
    return s + ":" + std::to_string(n);
  }
  void Touch() { ++calls; }
  Status Refuse(bool really) {
    if (really) return fail(Error::wrapPrefix("refused", Error("because")));
    return {};
  }
  std::vector<std::string> List(std::vector<std::string> in) { return in; }
  int Throw() { throw std::runtime_error("boom"); }
  // Not a std::exception, so a handler for that type alone would miss it and the exception would
  // leave the registry.
  int ThrowOdd() { throw 42; }
  std::optional<std::string> Maybe(bool some) { return some ? std::optional<std::string>("x") : std::nullopt; }
  // The parameter is an int, narrower than JSON's numbers: 3000000000 is above 2147483647 and must
  // be refused, not cut down.
  Result<int> Small(int v) { return v * 2; }
  // With wrapped set, the code sits on the inner error only, so finding it takes a walk through
  // the causes.
  Status Coded(bool wrapped) {
    Error e = Error::coded("SOME_CODE", "coded failure");
    return fail(wrapped ? Error::wrapPrefix("outer", e) : e);
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    declare(reg, "Echo", t, &Target::Echo);
    declare(reg, "Touch", t, &Target::Touch);
    declare(reg, "Refuse", t, &Target::Refuse);
    declare(reg, "List", t, &Target::List);
    declare(reg, "Throw", t, &Target::Throw);
    declare(reg, "ThrowOdd", t, &Target::ThrowOdd);
    declare(reg, "Maybe", t, &Target::Maybe);
    declare(reg, "Small", t, &Target::Small);
    declare(reg, "Coded", t, &Target::Coded);
  }
  // Declared before reg, so it is destroyed after it and the registry never outlives the object
  // its bindings were declared with.
  Target t;
  Registry reg;
};

TEST_F(DispatchTest, Calls) {
  using K = CallOutcome::Kind;
  struct Case {
    const char* name;
    const char* body;
    K kind;
    std::string text;
    // Compared in every case, so a code that turns up on an ordinary failure is caught too.
    std::string code = "";
  };
  const Case cases[] = {
      {"Echo", R"(["a<b", 3])", K::Result, R"("a\u003cb:3")"},
      {"Touch", "[]", K::Result, "null"},
      {"Touch", " [ ] ", K::Result, "null"},
      {"Refuse", "[false]", K::Result, "null"},
      {"Refuse", "[true]", K::Failed, "refused: because"},
      {"List", R"([["x","y"]])", K::Result, R"(["x","y"])"},
      {"List", "[[]]", K::Result, "[]"},
      {"Maybe", "[true]", K::Result, R"("x")"},
      {"Maybe", "[false]", K::Result, "null"},
      {"Small", "[21]", K::Result, "42"},
      // null leaves a parameter at its zero value
      {"Echo", "[null, null]", K::Result, R"(":0")"},
      {"Echo", R"(["a"])", K::Failed, "Echo: expected 2 arguments, got 1"},
      {"Touch", "[1]", K::Failed, "Touch: expected 0 arguments, got 1"},
      {"Echo", R"([1, 2])", K::Failed, "Echo: json: cannot decode number 1 into argument 1 of type string"},
      {"Echo", R"(["a", 1.5])", K::Failed, "Echo: json: cannot decode number 1.5 into argument 2 of type int64"},
      {"List", R"([[1]])", K::Failed, "List: json: cannot decode number 1 into argument 1[0] of type string"},
      {"Small", "[3000000000]", K::Failed, "Small: argument 1: number out of range"},
      {"Throw", "[]", K::Failed, "internal error: boom"},
      {"ThrowOdd", "[]", K::Failed, "internal error: unknown exception"},
      {"Echo", R"({"a":1})", K::BadRequest, "body must be a JSON array of arguments"},
      {"Echo", "", K::BadRequest, ""},
      {"Echo", "[1,", K::BadRequest, ""},
      {"Nope", "[]", K::UnknownBinding, "unknown binding Nope"},
      // A failure carries its code, found along the chain of causes.
      {"Coded", "[false]", K::Failed, "coded failure", "SOME_CODE"},
      {"Coded", "[true]", K::Failed, "outer: coded failure", "SOME_CODE"},
  };
  for (const auto& c : cases) {
    CallOutcome out = reg.call(c.name, c.body);
    EXPECT_EQ(out.kind, c.kind) << c.name << " " << c.body;
    if (!c.text.empty()) {
      EXPECT_EQ(out.text, c.text) << c.name << " " << c.body;
    }
    EXPECT_EQ(out.code, c.code) << c.name << " " << c.body;
  }
}

// The three bodies have a wrong type, too few arguments and too many. The count staying at 0 shows
// that decoding finishes before the method is called, so a refused call has no side effects.
TEST_F(DispatchTest, BadArgumentsNeverReachTheBinding) {
  t.calls = 0;
  reg.call("Echo", "[1, 2]");
  reg.call("Echo", "[\"a\"]");
  reg.call("Touch", "[true]");
  EXPECT_EQ(t.calls, 0);
}

TEST_F(DispatchTest, DeclaringTwiceIsRefused) {
  EXPECT_THROW(declare(reg, "Echo", t, &Target::Echo), std::logic_error);
  EXPECT_TRUE(reg.has("Echo"));
  // Names are matched with their case.
  EXPECT_FALSE(reg.has("echo"));
}

TEST(Codecs, NodeAndCapabilities) {
  // The folder "d" has no children and is written without a "children" key, while isDir is written
  // even when false. Comparing the text also fixes the order of the keys.
  vault::Node tree{"v", "", true, {{"d", "d", true, {}}, {"m.tavi", "m.tavi", false, {}}}};
  EXPECT_EQ(json::dump(Codec<vault::Node>::encode(tree)),
            R"({"name":"v","path":"","isDir":true,"children":[{"name":"d","path":"d","isDir":true},)"
            R"({"name":"m.tavi","path":"m.tavi","isDir":false}]})");
  app::Capabilities c;
  // Only one flag is set, so the expected text shows that the others are written as false and not
  // left out.
  c.Meeting = true;
  EXPECT_EQ(json::dump(Codec<app::Capabilities>::encode(c)),
            R"({"localFileDialogs":false,"vaultSwitching":false,"sharePackages":false,"skinInstall":false,)"
            R"("webSearch":false,"meeting":true,"customAIEndpoint":false,"desktopWindow":false,"serverBacked":false})");
}

TEST(EventHub, FanOutInOrder) {
  EventHub hub;
  auto a = hub.subscribe();
  auto b = hub.subscribe();
  std::thread t1([&] {
    for (int i = 0; i < 100; ++i) hub.emit("x", "[" + std::to_string(i) + "]");
  });
  std::thread t2([&] {
    for (int i = 0; i < 100; ++i) hub.emit("y", "[" + std::to_string(i) + "]");
  });
  t1.join();
  t2.join();
  // Both emitters have finished, so everything is already queued and a wait of 0 is enough to
  // drain it.
  std::vector<std::string> seenA, seenB;
  while (auto e = a->next(std::chrono::milliseconds(0))) seenA.push_back(e->name + e->payload);
  while (auto e = b->next(std::chrono::milliseconds(0))) seenB.push_back(e->name + e->payload);
  EXPECT_EQ(seenA.size(), 200u);
  EXPECT_EQ(seenA, seenB);  // one order for every listener
  // Each emitter's own events stay in their order.
  int lastX = -1;
  for (const auto& s : seenA) {
    if (s[0] != 'x') continue;
    // For "x[17]" the text from position 2 is "17]", and stoi stops at the bracket. Each number
    // must be one more than the last, so a lost, repeated or swapped event fails.
    int n = std::stoi(s.substr(2));
    EXPECT_EQ(n, lastX + 1);
    lastX = n;
  }
  hub.unsubscribe(a);
  hub.emit("z", "[]");
  EXPECT_FALSE(a->next(std::chrono::milliseconds(0)));
  EXPECT_EQ(b->next(std::chrono::milliseconds(0))->name, "z");
}

TEST(EventHub, CloseAndOverflowEndStreams) {
  EventHub hub;
  auto slow = hub.subscribe();
  // The <= sends one event more than the queue holds. The listener that doesn't read is then
  // closed and dropped, so its queue can't grow without limit.
  for (size_t i = 0; i <= EventHub::MaxQueued; ++i) hub.emit("e", "[]");
  EXPECT_TRUE(slow->closed());
  EXPECT_EQ(hub.listenerCount(), 0u);

  auto waiting = hub.subscribe();
  std::thread closer([&] {
    // Gives the reader time to block first. If the close comes earlier, next() still has to return
    // empty, so the test doesn't depend on the timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hub.close();
  });
  // A blocked reader wakes up when the hub closes instead of waiting out its time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waiting->next(std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  closer.join();
  EXPECT_TRUE(waiting->closed());
  // Subscribing after the close still gives an object, one that is already closed, so a late
  // listener ends at once.
  EXPECT_TRUE(hub.subscribe()->closed());
}

}  // namespace
}  // namespace tavik::host
