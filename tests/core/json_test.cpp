/*
 * Pins down the JSON helpers: string quoting, number formatting, parsing, dumping, finding where a
 * first value ends, and reading typed fields out of a record. Most tests are tables of input and
 * exact expected text, because the written bytes themselves are the contract. Parsing is checked
 * together with dumping, so that text once written stays stable when it is read and written again.
 * Bad input has to come back as an error value with a useful message.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace tavik::json {
namespace {

TEST(JsonQuote, EscapeTable) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string("\x01\x08\x0c\x1f", 4), R"("\u0001\u0008\u000c\u001f")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is three invalid bytes
      {"中文 é \x7f", "\"中文 é \x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteString(c.in), c.want) << c.in;
  // Switching HTML escaping off frees <, > and &, while the line separator U+2028 in the next
  // check is still escaped.
  EXPECT_EQ(quoteString("<&>", /*htmlEscape=*/false), "\"<&>\"");
  EXPECT_EQ(quoteString("\u2028", false), R"("\u2028")");
}

// The table fixes both switching points: 0.000001 and 1e20 are written out in digits, 1e-7 and
// 1e21 with an exponent. Exponents carry no padding zero.
TEST(JsonNumbers, ShortestWithExponentOutsideRange) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {0, "0"},       {1.5, "1.5"},       {0.1, "0.1"},        {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {1e-7, "1e-7"},    {0.000001, "0.000001"}, {-2.5e-8, "-2.5e-8"},
      {123456789.125, "123456789.125"},  {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.v), c.want) << c.v;
}

TEST(JsonNumbers, WrittenFormReadsBackToTheSameWrittenForm) {
  for (const char* in : {"-0E0", "-0.0", "[-0e5,0.0,-1e-400]", "-0", "-2.5e-8", "1e21", "-1.5"}) {
    auto v = parse(in);
    ASSERT_TRUE(v) << in << ": " << v.error().message();
    // The first dump may differ from the input, as -0.0 turns into 0. From then on, reading and
    // writing must change nothing.
    const std::string once = dump(*v);
    auto again = parse(once);
    ASSERT_TRUE(again) << once;
    EXPECT_EQ(dump(*again), once) << in;
  }
  EXPECT_EQ(dump(*parse("[-0.0,-0E0]")), "[0,0]");
}

TEST(JsonDump, RecordsKeepOrderDictionariesSortAndIndent) {
  Ordered rec;
  rec["zeta"] = 1;
  rec["alpha"] = Ordered::array();
  rec["mid"] = Ordered::object();
  EXPECT_EQ(dump(rec), R"({"zeta":1,"alpha":[],"mid":{}})");

  // Unlike the record above, these keys come out in byte order, which puts "B" (0x42) ahead of "a"
  // (0x61).
  Value dict;
  dict["b"] = "x<";
  dict["B"] = true;
  dict["a"] = {1, 2};
  EXPECT_EQ(dump(dict), R"({"B":true,"a":[1,2],"b":"x\u003c"})");
  EXPECT_EQ(dumpFile(dict), "{\n  \"B\": true,\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": \"x\\u003c\"\n}\n");
  // An empty object stays on one line even in the indented file form, and still gets the final
  // newline.
  EXPECT_EQ(dumpFile(Value::object()), "{}\n");
}

TEST(JsonParse, LenientInputRules) {
  auto v = parse("{\"a\":\"x\xff\",\"a\":2}");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ((*v)["a"], 2) << "last duplicate wins";
  auto s = parse("\"x\xffy\"");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->get<std::string>(), "x\uFFFDy");
  EXPECT_FALSE(parse("{} x"));
  EXPECT_FALSE(parse(""));
  EXPECT_TRUE(parse("  [1]  \n"));
  auto huge = parse("[1e400]");  // out of range is an error value, never an exception
  ASSERT_FALSE(huge);
  EXPECT_NE(huge.error().message().find("1e400"), std::string::npos);
  auto err = parse("{\"a\":}");
  ASSERT_FALSE(err);
  EXPECT_NE(err.error().message().find("invalid JSON"), std::string::npos);
}

// The result is the offset just past the first complete value, or npos if there is none. In the
// first row the brace inside the string does not close the object, so the end is 9; in the second,
// two leading spaces plus 17 characters give 19.
TEST(JsonScan, FirstValueEnd) {
  constexpr size_t npos = std::string_view::npos;
  struct Case {
    std::string_view in;
    size_t want;
  } cases[] = {
      {R"({"a":"}"} tail)", 9},
      {R"(  [1,[2],{"b":[3]}]x)", 19},
      {R"("q\"uote" 1)", 9},
      {"12 34", 2},
      {"true,", 4},
      {R"({"open":1)", npos},
      {R"("unterminated)", npos},
      {"7\t\n", 1},
      {"", npos},
      {" \r\n ", npos},
  };
  for (const auto& c : cases) EXPECT_EQ(firstValueEnd(c.in), c.want) << c.in;
  EXPECT_TRUE(isWhiteSpace('\r'));
  EXPECT_FALSE(isWhiteSpace('\v'));
}

TEST(JsonRecord, FieldMatchingAndTypes) {
  auto obj = parseOrdered(R"({"Name":"folded","name":"exact","COUNT":3,"flag":null,"ratio":1.5,"list":["a","b"]})").value();
  std::string name;
  ASSERT_TRUE(getField(obj, "name", name));
  EXPECT_EQ(name, "exact");
  int64_t count = 0;
  // No key is spelled "count", so the lookup falls back to COUNT by ignoring case.
  ASSERT_TRUE(getField(obj, "count", count));
  EXPECT_EQ(count, 3);
  bool flag = true;
  ASSERT_TRUE(getField(obj, "flag", flag));
  EXPECT_TRUE(flag) << "null leaves the field alone";
  int64_t ratioAsInt = 0;
  // A fraction is refused for an integer target, not cut to 1, and the message quotes the value.
  auto bad = getField(obj, "ratio", ratioAsInt);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("1.5"), std::string::npos);
  std::string wrong;
  EXPECT_FALSE(getField(obj, "COUNT", wrong));
  std::vector<std::string> list;
  ASSERT_TRUE(getField(obj, "list", list));
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  std::string missing = "keep";
  ASSERT_TRUE(getField(obj, "absent", missing));
  EXPECT_EQ(missing, "keep");

  auto folded = parseOrdered(R"({"NAME":"first","nAmE":"second"})").value();
  ASSERT_TRUE(getField(folded, "name", name));
  EXPECT_EQ(name, "second") << "without an exact key, the last case-insensitive match wins";

  // 18446744073709551615 is 2^64 - 1: too large for int64_t but the largest uint64_t. The -1 must
  // fail for an unsigned target and not wrap around to that same number.
  auto big = parseOrdered(R"({"n":18446744073709551615,"neg":-1})").value();
  int64_t n = 0;
  EXPECT_FALSE(getField(big, "n", n));
  uint64_t u = 0;
  EXPECT_FALSE(getField(big, "neg", u));
  ASSERT_TRUE(getField(big, "n", u));
  EXPECT_EQ(u, 18446744073709551615ull);
}

}  // namespace
}  // namespace tavik::json
