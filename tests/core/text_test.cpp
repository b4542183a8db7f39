/*
 * Table checks for the UTF-8 text helpers: trimming, lower-casing, counting, validation and
 * quoting. Several rows mix in broken bytes, since what happens to those differs by function:
 * trimming keeps them, lower-casing replaces them with U+FFFD, and quoting writes them as hex
 * escapes.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

namespace tavik::text {
namespace {

TEST(TextTrim, UnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\u00a0\u3000中\u2003", "中"},
      {"\u0085a b\u2028\u2029\u202f\u205f\u1680", "a b"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\ufeffx", "\ufeffx"},
      {"   ", ""},
      {"", ""},
      {" \xff ", "\xff"},  // invalid bytes are kept, not trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(TextLower, SimpleMappingAndInvalidBytes) {
  EXPECT_EQ(toLower("ABC xyz"), "abc xyz");
  // Each capital sigma maps to the same small letter, even at the end of the word, because the
  // mapping ignores context.
  EXPECT_EQ(toLower("ÄÖÜ ΣΑΣ Ǆ"), "äöü σασ ǆ");
  EXPECT_EQ(toLower("İ"), "i");  // the simple mapping, not the special-casing "i̇"
  EXPECT_EQ(toLower("A\xffZ"), "a\uFFFDz");
  EXPECT_EQ(toLower("ẞ"), "ß");
  EXPECT_TRUE(equalFold("Straße", "STRAßE"));
  EXPECT_FALSE(equalFold("a", "ab"));
}

TEST(TextCount, RunesAndValidity) {
  EXPECT_EQ(runeCount("a中\xff"), 3u);
  EXPECT_TRUE(validUtf8("中文"));
  EXPECT_FALSE(validUtf8("\xc0\x80"));          // overlong
  EXPECT_FALSE(validUtf8("\xf4\x90\x80\x80"));  // above U+10FFFF
  // The two bytes of a cut-off three-byte character become two replacement characters, not one.
  EXPECT_EQ(toValidUtf8("a\xe4\xb8"), "a\uFFFD\uFFFD");
}

TEST(TextQuote, GoStyleEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"bad\xfe", R"("bad\xfe")"},
      {"中文 é", "\"中文 é\""},
      {"\u00a0\u200b", R"("\u00a0\u200b")"},
      {"\U000E0001", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace tavik::text
