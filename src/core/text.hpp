#pragma once
// Unicode text helpers on UTF-8 byte strings. An invalid byte always counts as one
// character and reads as U+FFFD.
#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::text {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at s[i]; `width` gets its byte length (1 for an invalid byte,
// which decodes as U+FFFD). Overlong forms, surrogates and values above U+10FFFF are
// invalid.
char32_t decodeRune(std::string_view s, size_t i, size_t* width);
void appendRune(std::string& out, char32_t r);
bool validUtf8(std::string_view s);
// Every invalid byte replaced by U+FFFD.
std::string toValidUtf8(std::string_view s);
// Number of characters (code points, invalid bytes one each).
size_t runeCount(std::string_view s);
// The first `n` characters of `s` (all of it when it is shorter).
std::string_view prefixRunes(std::string_view s, size_t n);

// Unicode white space: space, \t \n \v \f \r, U+0085, U+00A0, U+1680, U+2000-U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t r);
std::string_view trimSpace(std::string_view s);

// Lower case of ASCII letters only (protocol tokens, header values).
std::string toLowerASCII(std::string_view s);

// Simple per-character lower case (invalid bytes become U+FFFD).
std::string toLower(std::string_view s);
char32_t toLowerRune(char32_t r);
// Equal under simple lower-case folding.
bool equalFold(std::string_view a, std::string_view b);

// Double-quoted with Go-style escapes: \a \b \f \n \r \t \v \\ \", \xNN for invalid
// bytes, \uNNNN / \UNNNNNNNN for non-printable code points, printable text as is.
std::string quote(std::string_view s);

}  // namespace tavik::text
