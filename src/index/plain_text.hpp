#pragma once
// Node text to plain text. A node's text is either plain text or a rich-text HTML
// fragment; search, outlines and backlinks all compare and show the plain form.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavik::index {

// The plain text of one node text.
//
// Text without '<' and '&' is only trimmed (inner white space stays exactly). Anything
// else is tokenised as an HTML5 fragment (no tree): text tokens contribute their text
// with character references decoded and CR / CRLF turned into LF; tags, comments and
// doctypes contribute nothing (so "<p>a</p><p>b</p>" gives "ab"); the contents of
// script and style are dropped whole. Finally U+00A0 becomes a space and the result is
// trimmed of Unicode white space.
std::string plainText(std::string_view text);

// Appends `text` (the text of a text token) to `out` with character references
// decoded the way the HTML5 tokenizer decodes them outside attributes: named
// references longest match first (legacy names also without ";"), numeric references
// decimal or hex with the replacement table for 0x80-0x9F, and anything that is not a
// reference kept as it is.
void appendDecodedText(std::string& out, std::string_view text);

// Decodes the character reference that starts at s[amp] == '&' as appendDecodedText
// does, appending its value (or the '&' alone when no reference starts there) to `out`;
// returns the index after what it consumed.
size_t decodeReference(std::string& out, std::string_view s, size_t amp);

// Unicode white space trimmed from both ends (the set of text::isSpace), looking only
// at the ends of `s`.
std::string_view trimWhiteSpace(std::string_view s);

namespace html {

struct NamedReference {
  std::string_view name;   // e.g. "amp;" or "amp"
  std::string_view value;  // UTF-8 of the characters it stands for
};

// The HTML5 named character reference table, generated at build time from Python's
// html.entities.html5 (cmake/gen_html_entities.py). Sorted by name in byte order.
extern const NamedReference kNamedReferences[];
extern const size_t kNamedReferenceCount;
// Length of the longest name, ";" included.
extern const size_t kLongestReferenceName;

// The value of `name` exactly as given (";" included when present), or nullptr.
const std::string_view* findNamedReference(std::string_view name);

}  // namespace html

}  // namespace tavik::index
