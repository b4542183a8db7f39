/*
 * Decodes, encodes and transforms UTF-8 text that may contain invalid bytes. The scanning
 * functions step through a string with decodeRune, which reports how many bytes to advance. An
 * invalid byte comes back as U+FFFD with width 1, while a properly encoded U+FFFD has width 3;
 * invalidAt relies on that difference. Case mapping and the printable test beyond ASCII come from
 * ICU.
 */
#include "core/text.hpp"

#include <unicode/uchar.h>

#include <cstdio>

namespace tavik::text {

// Needs i < s.size(), as the first byte is read unchecked. The width is set to 1 up front and
// raised only after a sequence passes its checks, so callers always move forward and retry at the
// next byte after an error.
char32_t decodeRune(std::string_view s, size_t i, size_t* width) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const size_t n = s.size() - i;
  unsigned char c0 = b(i);
  *width = 1;
  if (c0 < 0x80) return c0;
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. For C3 A9
  // the result is (3 << 6) | 0x29 = 0xE9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (n >= 2 && cont(i + 1)) {
      *width = 2;
      return ((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F);
    }
    return kReplacement;
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n < 3 || !cont(i + 1) || !cont(i + 2)) return kReplacement;
    unsigned char c1 = b(i + 1);
    if (c0 == 0xE0 && c1 < 0xA0) return kReplacement;  // overlong
    if (c0 == 0xED && c1 > 0x9F) return kReplacement;  // surrogate
    *width = 3;
    return ((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(i + 2) & 0x3F);
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return kReplacement;
    unsigned char c1 = b(i + 1);
    if (c0 == 0xF0 && c1 < 0x90) return kReplacement;  // overlong
    if (c0 == 0xF4 && c1 > 0x8F) return kReplacement;  // above U+10FFFF
    *width = 4;
    return ((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  }
  // Reached by stray continuation bytes, 0xC0, 0xC1 and 0xF5 to 0xFF.
  return kReplacement;
}

void appendRune(std::string& out, char32_t r) {
  // Surrogates and values above U+10FFFF have no valid UTF-8 form, so replacing them keeps the
  // appended bytes valid. U+20AC, for example, takes the three-byte branch and becomes E2 82 AC.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kReplacement;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

namespace {
// True when the rune at i decoded as U+FFFD because the byte is invalid (not a real
// encoded U+FFFD).
bool invalidAt(char32_t r, size_t width) { return r == kReplacement && width == 1; }
}  // namespace

bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t w;
    char32_t r = decodeRune(s, i, &w);
    if (invalidAt(r, w)) return false;
    i += w;
  }
  return true;
}

// Each bad byte grows to the three bytes of U+FFFD: the cut-off sequence E2 82 becomes two
// replacements, six bytes in all.
std::string toValidUtf8(std::string_view s) {
  if (validUtf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = decodeRune(s, i, &w);
    if (invalidAt(r, w)) {
      appendRune(out, kReplacement);
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
  return out;
}

// Returns a view into s that never splits a valid sequence. A bad byte counts as one rune, as in
// runeCount, and an n beyond the end gives the whole text.
std::string_view prefixRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    size_t w = 1;
    decodeRune(s, i, &w);
    i += w;
  }
  return s.substr(0, i);
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t w;
    decodeRune(s, i, &w);
    i += w;
  }
  return n;
}

bool isSpace(char32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Scans forward once, since decodeRune can't step backwards: start is the first rune that is not
// white space, and end moves past each later one. Text of white space alone gives an empty view at
// the end of s.
std::string_view trimSpace(std::string_view s) {
  size_t start = std::string_view::npos, end = 0;
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = decodeRune(s, i, &w);
    if (invalidAt(r, w) || !isSpace(r)) {
      if (start == std::string_view::npos) start = i;
      end = i + w;
    }
    i += w;
  }
  if (start == std::string_view::npos) return s.substr(s.size());
  return s.substr(start, end - start);
}

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// One rune maps to one rune, without locale or context.
char32_t toLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

// The length in bytes can change: the Kelvin sign U+212A shrinks from three bytes to the one-byte
// "k", and a bad byte grows to three.
std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {  // ASCII fast path
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    size_t w;
    char32_t r = decodeRune(s, i, &w);
    appendRune(out, invalidAt(r, w) ? kReplacement : toLowerRune(r));
    i += w;
  }
  return out;
}

// Two indexes are needed because matching runes may differ in width, as "k" and U+212A do. Runes
// match when their lower-case forms do, so "ß" does not equal "ss".
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t wa, wb;
    char32_t ra = decodeRune(a, i, &wa), rb = decodeRune(b, j, &wb);
    if (toLowerRune(ra) != toLowerRune(rb)) return false;
    i += wa;
    j += wb;
  }
  // Both must be used up, or "ab" would equal "abc".
  return i == a.size() && j == b.size();
}

std::string quote(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t w;
    char32_t r = decodeRune(s, i, &w);
    // The raw byte is written in hex, so 0xFF gives \xff and stays distinct from a real U+FFFD.
    if (invalidAt(r, w)) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      i += 1;
      continue;
    }
    // Must advance before the switch, whose continue statements go straight to the next pass of
    // the loop.
    i += w;
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    bool printable = r == ' ' || (r > 0x20 && r < 0x7F) ||
                     (r >= 0xA0 && u_isprint(static_cast<UChar32>(r)) && !isSpace(r));
    if (r < 0x20 || r == 0x7F) {
      out += "\\x";
      out += hex[r >> 4];
      out += hex[r & 15];
    } else if (printable) {
      appendRune(out, r);
    } else if (r < 0x10000) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      char buf[12];
      // Ten characters and the terminating null fit the 12-byte buffer; U+E0001 gives \U000e0001.
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
      out += buf;
    }
  }
  out += '"';
  return out;
}

}  // namespace tavik::text
