#pragma once
// JSON output and input with the system's exact rules. Heavy header (nlohmann/json):
// include it from .cpp files, not from widely included headers.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::json {

// Dictionaries and generic documents: keys come out in byte order.
using Value = nlohmann::json;
// Records: keys come out in the order they were added (field declaration order).
using Ordered = nlohmann::ordered_json;

struct DumpOptions {
  int indent = -1;          // < 0: compact; otherwise spaces per level
  bool htmlEscape = true;   // write < > & as \u003c \u003e \u0026
  bool finalNewline = false;
};

// Appends `s` as a JSON string: \" \\ \n \r \t, other controls \u00XX, U+2028/U+2029
// escaped, invalid UTF-8 bytes as \ufffd, and (htmlEscape) < > & as \u003c \u003e \u0026.
void appendQuoted(std::string& out, std::string_view s, bool htmlEscape = true);
std::string quoteString(std::string_view s, bool htmlEscape = true);
// Shortest round-trip form; exponent form below 1e-6 and from 1e21 ("1e+21", "1e-7").
std::string formatNumber(double v);

std::string dump(const Value& v, const DumpOptions& o = {});
std::string dump(const Ordered& v, const DumpOptions& o = {});
// Two-space indentation with a final line feed: the form of files people read.
std::string dumpFile(const Value& v);
std::string dumpFile(const Ordered& v);

// The same value with keys in insertion order / in byte order.
Ordered toOrdered(const Value& v);
Value toValue(const Ordered& v);

// Parses exactly one JSON value (only white space may follow). Invalid UTF-8 inside
// strings is accepted and read as U+FFFD; duplicate keys: the last one wins.
Result<Value> parse(std::string_view text);
Result<Ordered> parseOrdered(std::string_view text);

// JSON white space: space, tab, line feed, carriage return.
bool isWhiteSpace(char c);
// The end of the first JSON value in `s` (strings and nesting followed, nothing
// checked), or npos when it does not end.
size_t firstValueEnd(std::string_view s);

// Lenient record decoding: a field's key matches exactly first, otherwise without
// regard to letter case; null (or absence) leaves `out` untouched; a value of the
// wrong type is an error ("1.5" into an integer too).
const Ordered* findField(const Ordered& obj, std::string_view name);
Status getField(const Ordered& obj, std::string_view name, std::string& out);
Status getField(const Ordered& obj, std::string_view name, bool& out);
Status getField(const Ordered& obj, std::string_view name, int64_t& out);
Status getField(const Ordered& obj, std::string_view name, int& out);
Status getField(const Ordered& obj, std::string_view name, uint64_t& out);
Status getField(const Ordered& obj, std::string_view name, double& out);
Status getField(const Ordered& obj, std::string_view name, std::vector<std::string>& out);

// Value conversions with the same rules, for values that are not object fields.
Status decode(const Ordered& v, std::string_view what, std::string& out);
Status decode(const Ordered& v, std::string_view what, bool& out);
Status decode(const Ordered& v, std::string_view what, int64_t& out);
Status decode(const Ordered& v, std::string_view what, double& out);

}  // namespace tavik::json
