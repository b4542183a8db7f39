// A focused HTML5 tokenizer: it follows the tokenisation states of the HTML standard
// for text, tags (with their attributes, so a '>' inside a quoted value does not end
// the tag), comments, doctypes, bogus comments, the raw-text elements and character
// references, and keeps only what plain text needs. No tree is built.
#include "index/plain_text.hpp"

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"

namespace tavik::index {

namespace html {

const std::string_view* findNamedReference(std::string_view name) {
  const NamedReference* first = kNamedReferences;
  const NamedReference* last = kNamedReferences + kNamedReferenceCount;
  const NamedReference* it =
      std::lower_bound(first, last, name, [](const NamedReference& r, std::string_view n) { return r.name < n; });
  if (it == last || it->name != name) return nullptr;
  return &it->value;
}

}  // namespace html

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isAsciiAlpha(c) || isAsciiDigit(c); }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// White space inside tags: tab, line feed, form feed, space (carriage returns are gone
// by then, see normalizeNewlines).
bool isTagSpace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }

int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  return asciiLower(c) - 'a' + 10;
}

// Numeric references to the C1 range mean what Windows-1252 puts there.
char32_t c1Replacement(uint32_t code) {
  static constexpr char32_t table[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
  };
  return table[code - 0x80];
}

char32_t numericReferenceValue(uint32_t code) {
  if (code == 0 || code > 0x10FFFF) return text::kReplacement;
  if (code >= 0xD800 && code <= 0xDFFF) return text::kReplacement;
  if (code >= 0x80 && code <= 0x9F) return c1Replacement(code);
  // Noncharacters and other control characters are parse errors that keep their value.
  return static_cast<char32_t>(code);
}

}  // namespace

size_t decodeReference(std::string& out, std::string_view s, size_t amp) {
  const size_t n = s.size();
  size_t j = amp + 1;
  if (j < n && s[j] == '#') {
    size_t k = j + 1;
    const bool hex = k < n && (s[k] == 'x' || s[k] == 'X');
    if (hex) ++k;
    const size_t digitsStart = k;
    uint32_t code = 0;
    while (k < n && (hex ? isHexDigit(s[k]) : isAsciiDigit(s[k]))) {
      // Saturate: anything past U+10FFFF is replaced anyway.
      if (code <= 0x10FFFF) code = code * (hex ? 16 : 10) + static_cast<uint32_t>(hex ? hexValue(s[k]) : s[k] - '0');
      ++k;
    }
    if (k == digitsStart) {
      // "&#" or "&#x" without digits: not a reference, the characters stay text.
      out.append(s.substr(amp, k - amp));
      return k;
    }
    if (k < n && s[k] == ';') ++k;  // a missing ';' is a parse error, the value counts
    text::appendRune(out, numericReferenceValue(code));
    return k;
  }

  // Named reference: the longest name of the table that the following characters
  // spell, where only the complete alphanumeric run may be followed by its ';'.
  size_t run = 0;
  while (j + run < n && isAsciiAlnum(s[j + run])) ++run;
  if (run == 0) {
    out += '&';
    return j;
  }
  if (j + run < n && s[j + run] == ';' && run + 1 <= html::kLongestReferenceName) {
    // The references rich text is made of, without the table search.
    static constexpr std::pair<std::string_view, std::string_view> common[] = {
        {"amp;", "&"}, {"nbsp;", "\u00a0"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}};
    const std::string_view name = s.substr(j, run + 1);
    for (const auto& [k, v] : common) {
      if (name == k) {
        out.append(v);
        return j + run + 1;
      }
    }
    if (auto v = html::findNamedReference(name)) {
      out.append(*v);
      return j + run + 1;
    }
  }
  for (size_t len = std::min(run, html::kLongestReferenceName); len > 0; --len) {
    if (auto v = html::findNamedReference(s.substr(j, len))) {
      out.append(*v);
      return j + len;
    }
  }
  out += '&';  // an ambiguous ampersand stays as written
  return j;
}

namespace {

// The HTML input stream turns CRLF and lone CR into LF before tokenising.
std::string normalizeNewlines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool startsWithFold(std::string_view s, size_t at, std::string_view lowerWord) {
  if (s.size() - at < lowerWord.size()) return false;
  for (size_t k = 0; k < lowerWord.size(); ++k) {
    if (asciiLower(s[at + k]) != lowerWord[k]) return false;
  }
  return true;
}

struct Tag {
  size_t end = 0;    // index after the tag's '>'
  bool eof = false;  // input ended inside the tag: the tag is dropped
  std::string name;  // lower case
};

// Tag name, attributes and self-closing flag, from the first letter of the name on.
// Attribute values are skipped with their quoting rules; their contents never reach
// the plain text.
Tag readTag(std::string_view s, size_t j) {
  const size_t n = s.size();
  Tag t;
  while (j < n && !isTagSpace(s[j]) && s[j] != '/' && s[j] != '>') t.name += asciiLower(s[j++]);
  for (;;) {
    // Before attribute name.
    while (j < n && isTagSpace(s[j])) ++j;
    if (j >= n) break;
    if (s[j] == '>') {
      t.end = j + 1;
      return t;
    }
    if (s[j] == '/') {  // self-closing start tag state; anything but '>' is reconsumed
      ++j;
      continue;
    }
    // Attribute name (a leading '=' is part of the name).
    ++j;
    while (j < n && !isTagSpace(s[j]) && s[j] != '/' && s[j] != '>' && s[j] != '=') ++j;
    // After attribute name.
    while (j < n && isTagSpace(s[j])) ++j;
    if (j >= n) break;
    if (s[j] != '=') continue;
    // Before attribute value.
    ++j;
    while (j < n && isTagSpace(s[j])) ++j;
    if (j >= n) break;
    if (s[j] == '"' || s[j] == '\'') {
      size_t close = s.find(s[j], j + 1);
      if (close == std::string_view::npos) break;
      j = close + 1;
    } else if (s[j] == '>') {  // missing value
      t.end = j + 1;
      return t;
    } else {
      while (j < n && !isTagSpace(s[j]) && s[j] != '>') ++j;
    }
  }
  t.eof = true;
  t.end = n;
  return t;
}

// True when an end tag for `name` starts at s[at] ("</name" followed by white space,
// '/' or '>'): the "appropriate end tag" that closes raw text.
bool appropriateEndTag(std::string_view s, size_t at, std::string_view name) {
  if (at + 2 + name.size() >= s.size()) return false;  // needs a character after the name
  if (s[at] != '<' || s[at + 1] != '/') return false;
  if (!startsWithFold(s, at + 2, name)) return false;
  char c = s[at + 2 + name.size()];
  return isTagSpace(c) || c == '/' || c == '>';
}

// RAWTEXT and RCDATA: the text runs to the appropriate end tag or the end of input.
size_t rawTextEnd(std::string_view s, size_t from, std::string_view name) {
  for (size_t at = s.find("</", from); at != std::string_view::npos; at = s.find("</", at + 1)) {
    if (appropriateEndTag(s, at, name)) return at;
  }
  return s.size();
}

// Script data: like raw text, but "<!--" enters the escaped states, in which a nested
// "<script" enters the double-escaped states where "</script>" does not end the
// element. This is the state machine of the HTML standard with the emitted characters
// left out, since script contents are dropped.
size_t scriptDataEnd(std::string_view s, size_t from) {
  enum State {
    Data,
    Escaped,
    EscapedDash,
    EscapedDashDash,
    DoubleEscaped,
    DoubleEscapedDash,
    DoubleEscapedDashDash,
  };
  const size_t n = s.size();
  State st = Data;
  size_t i = from;
  // Reads an ASCII word at i (for "<script" detection): its end index.
  auto wordEnd = [&](size_t at) {
    while (at < n && isAsciiAlpha(s[at])) ++at;
    return at;
  };
  auto isScriptWord = [&](size_t at, size_t end) { return end - at == 6 && startsWithFold(s, at, "script"); };
  while (i < n) {
    char c = s[i];
    switch (st) {
      case Data:
        if (c == '<') {
          if (appropriateEndTag(s, i, "script")) return i;
          if (s.substr(i, 4) == "<!--") {
            // Escape start, escape start dash: both dashes lead to escaped dash dash.
            st = EscapedDashDash;
            i += 4;
            continue;
          }
        }
        ++i;
        break;
      case Escaped:
      case EscapedDash:
      case EscapedDashDash:
        if (c == '-') {
          st = st == Escaped ? EscapedDash : EscapedDashDash;
          ++i;
        } else if (c == '<') {
          if (appropriateEndTag(s, i, "script")) return i;
          if (i + 1 < n && isAsciiAlpha(s[i + 1])) {
            // Double escape start: "<script" followed by white space, '/' or '>'.
            size_t e = wordEnd(i + 1);
            if (e < n && (isTagSpace(s[e]) || s[e] == '/' || s[e] == '>') && isScriptWord(i + 1, e)) {
              st = DoubleEscaped;
              i = e + 1;
              continue;
            }
            st = Escaped;
            i = e;
            continue;
          }
          st = Escaped;
          ++i;
        } else if (c == '>' && st == EscapedDashDash) {
          st = Data;
          ++i;
        } else {
          st = Escaped;
          ++i;
        }
        break;
      case DoubleEscaped:
      case DoubleEscapedDash:
      case DoubleEscapedDashDash:
        if (c == '-') {
          st = st == DoubleEscaped ? DoubleEscapedDash : DoubleEscapedDashDash;
          ++i;
        } else if (c == '<') {
          // Double escape end: "</script" followed by white space, '/' or '>' returns
          // to the escaped states without ending the element.
          if (i + 1 < n && s[i + 1] == '/') {
            size_t e = wordEnd(i + 2);
            if (e < n && (isTagSpace(s[e]) || s[e] == '/' || s[e] == '>') && isScriptWord(i + 2, e)) {
              st = Escaped;
              i = e + 1;
              continue;
            }
            st = DoubleEscaped;
            i = e > i + 2 ? e : i + 2;
            continue;
          }
          st = DoubleEscaped;
          ++i;
        } else if (c == '>' && st == DoubleEscapedDashDash) {
          st = Data;
          ++i;
        } else {
          st = DoubleEscaped;
          ++i;
        }
        break;
    }
  }
  return n;
}

// The end of a comment that starts at s[at] == "<!--".
size_t commentEnd(std::string_view s, size_t at) {
  size_t j = at + 4;
  if (j < s.size() && s[j] == '>') return j + 1;                         // "<!-->"
  if (j + 1 < s.size() && s[j] == '-' && s[j + 1] == '>') return j + 2;  // "<!--->"
  for (size_t k = s.find("--", j); k != std::string_view::npos; k = s.find("--", k + 1)) {
    if (s.substr(k, 3) == "-->") return k + 3;
    if (s.substr(k, 4) == "--!>") return k + 4;
  }
  return s.size();  // a comment still open at the end of input ends there
}

size_t upToGreater(std::string_view s, size_t from) {
  size_t gt = s.find('>', from);
  return gt == std::string_view::npos ? s.size() : gt + 1;
}

bool isDroppedRawText(std::string_view name) { return name == "script" || name == "style"; }
bool isKeptRawText(std::string_view name) {
  return name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" || name == "noscript";
}
bool isRcdata(std::string_view name) { return name == "title" || name == "textarea"; }

std::string tokenize(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int rawDepth = 0;  // open script/style elements; their text is dropped
  const size_t n = s.size();
  size_t i = 0;
  auto text = [&](std::string_view t) {
    if (rawDepth == 0) appendDecodedText(out, t);
  };
  while (i < n) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      text(s.substr(i));
      break;
    }
    if (lt > i) text(s.substr(i, lt - i));
    i = lt;
    if (i + 1 >= n) {  // "<" at the end of input is text
      text("<");
      break;
    }
    char c = s[i + 1];
    if (c == '!') {
      if (s.substr(i, 4) == "<!--") {
        i = commentEnd(s, i);
      } else {
        // DOCTYPE, CDATA outside foreign content and everything else after "<!"
        // end at the first '>'.
        i = upToGreater(s, i + 2);
      }
    } else if (c == '?') {
      i = upToGreater(s, i + 2);  // bogus comment
    } else if (c == '/') {
      if (i + 2 >= n) {  // "</" at the end of input is text
        text("</");
        break;
      }
      char d = s[i + 2];
      if (isAsciiAlpha(d)) {
        Tag t = readTag(s, i + 2);
        i = t.end;
        if (t.eof) break;
        if (isDroppedRawText(t.name)) rawDepth = std::max(0, rawDepth - 1);
      } else if (d == '>') {
        i += 3;  // "</>" is ignored
      } else {
        i = upToGreater(s, i + 2);  // bogus comment
      }
    } else if (isAsciiAlpha(c)) {
      Tag t = readTag(s, i + 1);
      i = t.end;
      if (t.eof) break;
      // A "/" before '>' is ignored on these elements, as the tree builder does: they
      // switch the tokenizer to their raw-text state all the same.
      if (t.name == "script") {
        ++rawDepth;
        i = scriptDataEnd(s, i);
      } else if (t.name == "style") {
        ++rawDepth;
        i = rawTextEnd(s, i, t.name);
      } else if (isKeptRawText(t.name)) {
        size_t e = rawTextEnd(s, i, t.name);
        if (rawDepth == 0) out.append(s.substr(i, e - i));
        i = e;
      } else if (isRcdata(t.name)) {
        size_t e = rawTextEnd(s, i, t.name);
        text(s.substr(i, e - i));
        i = e;
      } else if (t.name == "plaintext") {
        if (rawDepth == 0) out.append(s.substr(i));
        break;
      }
    } else {
      text("<");  // '<' not starting markup is text
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string_view trimWhiteSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[start]);
    if (c < 0x80) {
      if (!text::isSpace(c)) break;
      ++start;
      continue;
    }
    size_t w;
    char32_t r = text::decodeRune(s, start, &w);
    if (w == 1 || !text::isSpace(r)) break;  // an invalid byte is not white space
    start += w;
  }
  size_t end = s.size();
  while (end > start) {
    unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!text::isSpace(c)) break;
      --end;
      continue;
    }
    // The last character starts at the last byte that is not a continuation byte; a
    // lead byte always starts a character when the text is read from the front.
    size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    size_t w;
    char32_t r = text::decodeRune(s, k, &w);
    if (k + w != end || w == 1 || !text::isSpace(r)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

void appendDecodedText(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, amp - i));
    i = decodeReference(out, s, amp);
  }
}

std::string plainText(std::string_view t) {
  if (t.find('<') == std::string_view::npos && t.find('&') == std::string_view::npos) {
    return std::string(trimWhiteSpace(t));
  }
  std::string normalized;
  if (t.find('\r') != std::string_view::npos) {
    normalized = normalizeNewlines(t);
    t = normalized;
  }
  std::string out = tokenize(t);
  // U+00A0 is C2 A0; C2 is never a continuation byte, so the pair is always one NBSP.
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r) {
    if (out[r] == '\xC2' && r + 1 < out.size() && out[r + 1] == '\xA0') {
      out[w++] = ' ';
      ++r;
    } else {
      out[w++] = out[r];
    }
  }
  out.resize(w);
  std::string_view trimmed = trimWhiteSpace(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

}  // namespace tavik::index
