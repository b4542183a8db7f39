#include "core/json_lossless.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

namespace tavik::json {
namespace {

// The compact dump of a parse, or "!" followed by the error message.
std::string roundTrip(std::string_view in, LosslessDumpOptions o = {}) {
  auto v = parseLossless(in);
  return v ? dumpLossless(*v, o) : "!" + v.error().message();
}

TEST(JsonLossless, NumbersKeepTheirLiteralText) {
  const char* literals[] = {"1.50",  "12345678901234567890123", "1e400", "-0",   "0.0", "1E+2",
                            "-1e-7", "100000000000000000000000", "3.14159265358979323846264338327950288"};
  for (const char* lit : literals) {
    std::string doc = std::string("{\"n\":") + lit + ",\"a\":[" + lit + "]}";
    EXPECT_EQ(roundTrip(doc), doc) << lit;
    // A number alone is a document too.
    EXPECT_EQ(roundTrip(std::string(" ") + lit + "\n"), lit) << lit;
  }
}

TEST(JsonLossless, KeyOrderAndDuplicatesAsReadSortedKeepsTheLast) {
  const std::string doc = R"({"z":1,"a":{"y":true,"b":null},"z":2,"m":[]})";
  EXPECT_EQ(roundTrip(doc), doc);
  EXPECT_EQ(roundTrip(doc, {.sortKeys = true}), R"({"a":{"b":null,"y":true},"m":[],"z":2})");

  auto v = parseLossless(doc);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members().size(), 4u);
  ASSERT_NE(v->find("z"), nullptr);
  EXPECT_EQ(v->find("z")->text(), "2");  // the last duplicate wins
  EXPECT_EQ(v->find("Z"), nullptr);      // lookups are exact

  // set() replaces what find() sees, so a sorted dump shows the new value.
  v->set("z", LosslessValue::string("x"));
  EXPECT_EQ(dumpLossless(*v, {.sortKeys = true}), R"({"a":{"b":null,"y":true},"m":[],"z":"x"})");
  EXPECT_EQ(dumpLossless(*v), R"({"z":1,"a":{"y":true,"b":null},"z":"x","m":[]})");
}

TEST(JsonLossless, IndentedLayoutFollowsTheOutputRules) {
  const std::string in = R"({"b":[1,{"c":"<p>x&y</p>"},[],{}],"a":1.50})";
  EXPECT_EQ(roundTrip(in, {.indent = 2, .sortKeys = true, .finalNewline = true}),
            "{\n"
            "  \"a\": 1.50,\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": \"\\u003cp\\u003ex\\u0026y\\u003c/p\\u003e\"\n"
            "    },\n"
            "    [],\n"
            "    {}\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(roundTrip(R"(["<&>"])", {.htmlEscape = false}), R"(["<&>"])");
}

TEST(JsonLossless, StringsAreDecodedAndReencoded) {
  struct Case {
    std::string in;
    std::string decoded;  // the text of the string value
    std::string out;      // compact dump
  } cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d", R"("a\"b\\c/d")"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t", R"("\u0008\u000c\n\r\t")"},
      {R"("\u00e9\u4E2D")", "é中", "\"é中\""},
      {R"("\ud83d\ude00")", "\U0001F600", "\"\U0001F600\""},
      {R"("\u2028")", "\u2028", R"("\u2028")"},
      // Escaped surrogates without their partner read as U+FFFD.
      {R"("\ud800x")", "\uFFFDx", "\"\uFFFDx\""},
      {R"("\udc00")", "\uFFFD", "\"\uFFFD\""},
      {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000", "\"\uFFFD\U00010000\""},
      // Invalid UTF-8 bytes read as U+FFFD, one per byte.
      {"\"a\xff\xc3z\"", "a\uFFFD\uFFFDz", "\"a\uFFFD\uFFFDz\""},
      {"\"\xed\xa0\x80\"", "\uFFFD\uFFFD\uFFFD", "\"\uFFFD\uFFFD\uFFFD\""},
  };
  for (const auto& c : cases) {
    auto v = parseLossless(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().message();
    ASSERT_TRUE(v->isString()) << c.in;
    EXPECT_EQ(v->text(), c.decoded) << c.in;
    EXPECT_EQ(dumpLossless(*v), c.out) << c.in;
  }
  // Keys are decoded the same way.
  EXPECT_EQ(roundTrip(R"({"a\"b\u00e9\/":1})"), R"({"a\"bé/":1})");
  // Invalid bytes inside keys and outside strings.
  EXPECT_EQ(roundTrip("{\"k\xfe\":1}"), "{\"k\uFFFD\":1}");
  EXPECT_EQ(roundTrip("[1]\xff").substr(0, 14), "!invalid JSON:");
}

TEST(JsonLossless, MalformedInputIsRefused) {
  const char* bad[] = {
      "",          "   ",         "{",          "[1,2",       "{\"a\" 1}",   "{\"a\":1,}", "[1 2]",
      "{\"a\":nul}", "[tru]",     "[nulls]",    "[01]",       "[1.]",        "[.5]",       "[+1]",
      "[1e]",      "[-]",         "[1.5.3]",    "[0x10]",     "[\"\\x\"]",   "[\"\\u12\"]", "[\"a\tb\"]",
      "[\"a",      "{\"a\":1} {}", "{} x",      "1 2",        "\"a\" \"b\"", "[1]]",       "{1:2}",
      "[NaN]",     "[Infinity]",
      // A separator missing after a value inside a container.
      "{\"k\":\"z\":[true]}", "[1,2,\"b\":\"x\"}]", "{\"a\":{\"b\":1 \"c\":2}}",
  };
  for (const char* in : bad) {
    auto v = parseLossless(in);
    ASSERT_FALSE(v) << "accepted: " << in << " -> " << dumpLossless(*v);
    EXPECT_TRUE(v.error().message().starts_with("invalid JSON")) << in << ": " << v.error().message();
  }
  // White space around the value is fine.
  EXPECT_EQ(roundTrip(" \t\r\n{ \"a\" : [ 1 , true ] }\n\n"), R"({"a":[1,true]})");
}

TEST(JsonLossless, NumberConstructorChecksTheGrammar) {
  EXPECT_TRUE(LosslessValue::number("-0.5e+10"));
  for (const char* bad : {"", "1 ", " 1", "01", "1.", "--1", "1e", "abc", "0x1"}) {
    EXPECT_FALSE(LosslessValue::number(bad)) << bad;
  }
}

std::string nested(size_t depth, std::string_view open, std::string_view close) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// Runs `f` on a thread with a small stack, where a recursion per nesting level would
// overflow long before kMaxLosslessDepth.
void onSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t t;
  auto* arg = const_cast<std::function<void()>*>(&f);
  ASSERT_EQ(pthread_create(&t, &attr, [](void* p) -> void* {
              (*static_cast<std::function<void()>*>(p))();
              return nullptr;
            }, arg), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JsonLossless, DeepNestingIsRefusedWithoutRecursion) {
  // 100k levels: refused with an error, not a stack overflow.
  for (auto [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}}) {
    auto v = parseLossless(nested(100'000, open, close));
    ASSERT_FALSE(v) << open;
    EXPECT_EQ(v.error().message(), "invalid JSON: exceeded max depth");
  }
  EXPECT_EQ(roundTrip(nested(kMaxLosslessDepth + 1, "[", "]")), "!invalid JSON: exceeded max depth");

  // At the limit a value reads, writes, compares, moves and is destroyed on a small stack.
  const std::string limit = nested(kMaxLosslessDepth / 2, "{\"k\":[", "]}");
  std::string compact, indented;
  bool equal = false;
  onSmallStack([&] {
    auto v = parseLossless(limit);
    if (!v) {
      compact = "!" + v.error().message();
      return;
    }
    compact = dumpLossless(*v);
    indented = dumpLossless(*v, {.indent = 0, .sortKeys = true});
    auto again = parseLossless(indented);
    equal = again && *again == *v;
    LosslessValue moved = std::move(*v);
    moved = std::move(moved.members()[0].value);  // a value replaced by its own child
  });
  EXPECT_EQ(compact, limit);
  EXPECT_TRUE(equal);
  EXPECT_TRUE(indented.starts_with("{\n\"k\": [\n{\n\"k\": [\n")) << indented.substr(0, 40);
}

}  // namespace
}  // namespace tavik::json
