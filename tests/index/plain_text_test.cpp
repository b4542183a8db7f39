/*
 * Checks the conversion of node HTML to plain text with a table of inputs and expected results,
 * run as one parameterized test per row. Two further tests cover what the conversion leans on:
 * white space trimming, held against the general text helper, and the named character references,
 * checked for size, sample values and sort order.
 */
#include "index/plain_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace tavik::index {
namespace {

// GoogleTest takes the name as the test's suffix, so it must be unique in the table and hold only
// letters, digits and underscores.
struct Case {
  const char* name;
  std::string in;
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PlainTextTest : public testing::TestWithParam<Case> {};

TEST_P(PlainTextTest, Converts) {
  const Case& c = GetParam();
  EXPECT_EQ(plainText(c.in), c.want) << "input: " << c.in;
}

// Some rows worth tracing: "a<b" gives "a" because '<' before a letter opens a tag that never
// closes, while '<' before a space, a digit or the end is text. "&notit;" matches the legacy name
// "not" and leaves "it;" behind. The last number in numeric_replaced does not fit in 64 bits, so
// reading digits must cope with overflow and still give U+FFFD. In cr_cr_lf the first CR is one
// line break and the CRLF after it another, hence two line feeds.
INSTANTIATE_TEST_SUITE_P(
    PlainText, PlainTextTest,
    testing::Values(
        // Text without '<' or '&' is only trimmed: inner white space, CR and NBSP stay.
        Case{"plain_trimmed_only", "  two  spaces\tinside \n", "two  spaces\tinside"},
        Case{"plain_keeps_nbsp_inside", "a\u00a0b", "a\u00a0b"},
        Case{"plain_keeps_cr", " a\r\nb ", "a\r\nb"},
        Case{"plain_trims_unicode_space", "\u3000\u00a0x\u2029", "x"},
        // Tags contribute nothing, not even a space.
        Case{"tags_dropped", "<p><b>plan</b> B</p>", "plan B"},
        Case{"paragraphs_join", "<p>a</p><p>b</p>", "ab"},
        Case{"br_joins", "a<br>b<br/>c<BR />d", "abcd"},
        Case{"quoted_gt_in_attribute", "<a title=\"x>y\" b='1>2'>t</a>", "t"},
        Case{"unquoted_attribute", "<a href=x.html>d</a>", "d"},
        Case{"attribute_without_space", "<a b=\"1\"c=2>e</a>", "e"},
        Case{"lt_not_markup", "a < b, 1<2, x<", "a < b, 1<2, x<"},
        Case{"tag_cut_by_end_of_input", "a<b", "a"},
        Case{"end_tag_open_at_end", "a</", "a</"},
        // Stray and odd end tags.
        Case{"stray_end_tag", "a</b>c", "ac"},
        Case{"empty_end_tag_ignored", "a</>b", "ab"},
        Case{"end_tag_bogus_comment", "a</ b>c", "ac"},
        // Comments, doctypes, bogus comments.
        Case{"comment", "a<!-- x > y -->b", "ab"},
        Case{"abrupt_comments", "a<!-->b<!--->c", "abc"},
        Case{"comment_bang_end", "a<!-- x --!>b", "ab"},
        Case{"comment_dashes_not_end", "a<!-- -- > still -->b", "ab"},
        Case{"unclosed_comment", "a<!-- b", "a"},
        Case{"doctype", "<!DOCTYPE html>a", "a"},
        Case{"processing_instruction", "a<?php echo 1 ?>b", "ab"},
        Case{"cdata_is_bogus_comment", "a<![CDATA[x]]>b", "ab"},
        // Character references.
        Case{"amp", "a&amp;b", "a&b"},
        Case{"nbsp_becomes_space", "a&nbsp;b", "a b"},
        Case{"nbsp_trimmed", "<p>&nbsp;x&nbsp;</p>", "x"},
        Case{"lt_gt", "&lt;p&gt;", "<p>"},
        Case{"legacy_without_semicolon", "&amp &copy 2024 &AMP", "& \u00a9 2024 &"},
        Case{"legacy_longest_prefix", "&ampx &notit; &frac12x", "&x \u00acit; \u00bdx"},
        Case{"semicolon_form_preferred", "&notin; &noti", "\u2209 \u00aci"},
        Case{"non_legacy_needs_semicolon", "&hellip &hellip;", "&hellip \u2026"},
        Case{"unknown_names_stay", "&bogus; & x &; &", "&bogus; & x &; &"},
        Case{"two_code_points", "&NotEqualTilde;", "\u2242\u0338"},
        Case{"case_matters", "&AMP; &Amp;", "& &Amp;"},
        Case{"numeric", "&#65;&#x42;&#X43;&#68", "ABCD"},
        Case{"numeric_c1_table", "&#128;&#150;&#x9f;", "\u20ac\u2013\u0178"},
        Case{"numeric_c1_unmapped", "&#129;", "\u0081"},
        Case{"numeric_replaced", "&#0;&#xD800;&#x110000;&#99999999999999999999;", "\ufffd\ufffd\ufffd\ufffd"},
        Case{"numeric_without_digits", "&#; &#x; &#xg", "&#; &#x; &#xg"},
        // Raw text: script and style dropped whole, the counter never below zero.
        Case{"script_dropped", "<p>x<script>plan</script></p>", "x"},
        Case{"style_dropped", "a<style>p { color: red }</style>b", "ab"},
        Case{"script_upper_case", "<SCRIPT type='x'>a</SCRIPT>b", "b"},
        Case{"script_holds_tags", "<script>if (a<b) { s = '</p>'; }</script>ok", "ok"},
        Case{"script_end_needs_delimiter", "<script>x</scripty>y</script>ok", "ok"},
        Case{"script_double_escaped", "<script><!--<script></script>hidden--></script>after", "after"},
        Case{"script_self_closing_still_raw", "<script/>abc</script>z", "z"},
        Case{"unclosed_style", "a<style>b", "a"},
        Case{"stray_end_before_start", "</style>after", "after"},
        Case{"stray_ends_clamp", "</style></script>a<style>b</style>c", "ac"},
        // Other raw-text elements keep their text: RCDATA decodes references, RAWTEXT not.
        Case{"textarea_rcdata", "<textarea><b>x</b>&amp;</textarea>", "<b>x</b>&"},
        Case{"title_rcdata", "<title>a<b</title>", "a<b"},
        Case{"xmp_rawtext", "<xmp>&amp;<b></xmp>", "&amp;<b>"},
        // Line breaks: CR and CRLF become LF; a CR from a reference stays.
        Case{"crlf", "<p>a\r\nb</p>", "a\nb"},
        Case{"lone_cr", "<b>a\rb</b>", "a\nb"},
        Case{"cr_cr_lf", "<b>a\r\r\nb</b>", "a\n\nb"},
        Case{"cr_reference_kept", "<b>a&#13;b</b>", "a\rb"},
        Case{"non_ascii_text", "<p>数学&amp;逻辑</p>", "数学&逻辑"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TrimWhiteSpace, AgreesWithTheTextHelper) {
  // Only agreement is checked, not a fixed result. The list includes cut-off UTF-8, such as the
  // first two bytes of U+3000, and stray continuation bytes. One literal is split before its 'a'
  // because 'a' is a hex digit and would be read as part of the \x85 escape.
  for (std::string s : {"", " ", "\u3000", "a", " a ", "\u00a0a\u00a0", "\u2028x\u2029", "\u200bx\u200b",
                        "\xe3\x80", "x\xe3\x80", "\xe3\x80\x80x\xe3\x80\x80", "\x80 a \x80", "a\xc2",
                        "\xc2\x85" "a\xc2\x85", "\t\n\v\f\r a b \t", "\xf0\x9f\x98\x80 ", " \xa0"}) {
    EXPECT_EQ(trimWhiteSpace(s), text::trimSpace(s)) << text::quote(s);
  }
}

TEST(NamedReferences, FullTableIsGenerated) {
  // The whole HTML5 table, not a hand-picked subset: every name with its value.
  EXPECT_EQ(html::kNamedReferenceCount, 2231u);
  // The semicolon belongs to the stored name, so the length compared here is 32, not 31.
  EXPECT_EQ(html::kLongestReferenceName, std::string("CounterClockwiseContourIntegral;").size());
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_NE(html::findNamedReference("CounterClockwiseContourIntegral;"), nullptr);
  EXPECT_EQ(*html::findNamedReference("CounterClockwiseContourIntegral;"), "\u2233");
  ASSERT_NE(html::findNamedReference("zwnj;"), nullptr);
  EXPECT_EQ(*html::findNamedReference("zwnj;"), "\u200c");
  EXPECT_EQ(html::findNamedReference("zwnj"), nullptr);  // not a legacy name
  // Starts at 1 so that each entry has a predecessor. The comparison is strict, so two equal
  // neighbours fail as well.
  for (size_t i = 1; i < html::kNamedReferenceCount; ++i) {
    ASSERT_LT(html::kNamedReferences[i - 1].name, html::kNamedReferences[i].name) << "sorted for binary search";
  }
}

}  // namespace
}  // namespace tavik::index
