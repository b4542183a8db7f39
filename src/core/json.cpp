/*
 * Writes JSON text, parses it and reads typed values out of parsed records. One templated writer
 * and one templated parser serve both document types, so the sorted and the insertion-ordered form
 * follow the same rules. Typed access goes through findField and then, for most types, decode;
 * both layers assign the output only after the checks pass, so a failed read keeps the caller's
 * value. firstValueEnd stands apart and scans raw text without building a document.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/text.hpp"

namespace tavik::json {

void appendQuoted(std::string& out, std::string_view s, bool htmlEscape) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
      }
      if (c < 0x20 || (htmlEscape && (c == '<' || c == '>' || c == '&'))) {
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
      continue;
    }
    size_t w;
    char32_t r = text::decodeRune(s, i, &w);
    // Width 1 marks a byte that did not decode. A genuine U+FFFD in the input takes three bytes
    // and is copied unchanged by the last branch.
    if (r == text::kReplacement && w == 1) {
      out += "\\ufffd";
    } else if (r == 0x2028) {
      out += "\\u2028";
    } else if (r == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, w));
    }
    i += w;
  }
  out += '"';
}

std::string quoteString(std::string_view s, bool htmlEscape) {
  std::string out;
  appendQuoted(out, s, htmlEscape);
  return out;
}

std::string formatNumber(double v) {
  // JSON has no notation for NaN or the infinities.
  if (!std::isfinite(v)) return "null";
  // Negative zero as "0": "-0" would read back as the integer 0 and so change on the
  // next write; numerically they are the same value.
  if (v == 0) return "0";
  char buf[64];
  double a = std::fabs(v);
  bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
  // Without a precision argument, to_chars yields the fewest digits that read back to the same
  // double. The cut-offs above also bound the fixed form to 21 integer digits, so the 64-byte
  // buffer is large enough.
  auto res = std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exp) {
    // "1e-07" -> "1e-7"; positive exponents are at least 21 here.
    auto e = s.find("e-0");
    if (e != std::string::npos && s.size() - e == 4) s.erase(e + 2, 1);
  }
  return s;
}

namespace {

// Appends one value and recurses into its children. The depth matters only for indentation:
// children are placed at depth + 1 and the closing bracket at depth.
template <class J>
void write(std::string& out, const J& v, const DumpOptions& o, int depth) {
  auto newline = [&](int d) {
    out += '\n';
    // Call this only when indent is not negative, since a negative product would turn into a huge
    // size_t. With indent 2, depth 3 gives six spaces.
    out.append(static_cast<size_t>(d * o.indent), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += v.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(v.template get<int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(v.template get<uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      out += formatNumber(v.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      appendQuoted(out, v.template get_ref<const std::string&>(), o.htmlEscape);
      return;
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::array: {
      // Handled before the bracket is opened, so an empty array stays "[]" in indented output too.
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (o.indent >= 0) newline(depth + 1);
        write(out, e, o, depth + 1);
      }
      if (o.indent >= 0) newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (o.indent >= 0) newline(depth + 1);
        appendQuoted(out, it.key(), o.htmlEscape);
        out += o.indent >= 0 ? ": " : ":";
        write(out, it.value(), o, depth + 1);
      }
      if (o.indent >= 0) newline(depth);
      out += '}';
      return;
    }
  }
}

template <class J>
std::string dumpImpl(const J& v, const DumpOptions& o) {
  std::string out;
  write(out, v, o, 0);
  if (o.finalNewline) out += '\n';
  return out;
}

template <class J>
Result<J> parseImpl(std::string_view text) {
  // The library's parser rejects invalid UTF-8, so bad bytes have to be replaced before it sees
  // the text.
  std::string clean = text::toValidUtf8(text);
  // In this mode a failure yields a discarded value, which has to be tested before the result is
  // used.
  J v = J::parse(clean, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) {
    // Parse again with exceptions only to obtain a precise message.
    try {
      J ignored = J::parse(clean);
      (void)ignored;
    } catch (const nlohmann::json::exception& e) {
      // Syntax errors and out-of-range numbers such as 1e400 both land here.
      std::string m = e.what();
      // Library messages start with a bracketed identifier, which is cut so that only the
      // description after "] " remains.
      auto p = m.find("] ");
      return fail("invalid JSON: " + (p == std::string::npos ? m : m.substr(p + 2)));
    }
    return fail("invalid JSON");
  }
  return v;
}

const char* kindName(const Ordered& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return "number";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    default: return "null";
  }
}

Error typeError(const Ordered& v, std::string_view what, std::string_view type) {
  std::string m = "json: cannot decode ";
  m += kindName(v);
  // Numbers are quoted in the message because the value itself may be the reason, as with 1.5 for
  // an int64 field.
  if (v.is_number()) m += " " + dumpImpl(v, DumpOptions{});
  m += " into ";
  m.append(what);
  m += " of type ";
  m.append(type);
  return Error(std::move(m));
}

}  // namespace

namespace {

// Rebuilds the tree node by node. Keys are inserted in the source's iteration order, and the
// target type decides whether that order is kept or replaced by sorting.
template <class To, class From>
To convert(const From& v) {
  if (v.is_object()) {
    To o = To::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = convert<To>(it.value());
    return o;
  }
  if (v.is_array()) {
    To a = To::array();
    for (const auto& e : v) a.push_back(convert<To>(e));
    return a;
  }
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return v.template get<bool>();
    case nlohmann::json::value_t::number_integer: return v.template get<int64_t>();
    case nlohmann::json::value_t::number_unsigned: return v.template get<uint64_t>();
    case nlohmann::json::value_t::number_float: return v.template get<double>();
    case nlohmann::json::value_t::string: return v.template get<std::string>();
    // Null lands here, and so do binary values, matching what the writer prints for them.
    default: return nullptr;
  }
}

}  // namespace

Ordered toOrdered(const Value& v) { return convert<Ordered>(v); }
Value toValue(const Ordered& v) { return convert<Value>(v); }

std::string dump(const Value& v, const DumpOptions& o) { return dumpImpl(v, o); }
std::string dump(const Ordered& v, const DumpOptions& o) { return dumpImpl(v, o); }
std::string dumpFile(const Value& v) { return dumpImpl(v, DumpOptions{2, true, true}); }
std::string dumpFile(const Ordered& v) { return dumpImpl(v, DumpOptions{2, true, true}); }

Result<Value> parse(std::string_view text) { return parseImpl<Value>(text); }
Result<Ordered> parseOrdered(std::string_view text) { return parseImpl<Ordered>(text); }

const Ordered* findField(const Ordered& obj, std::string_view name) {
  if (!obj.is_object()) return nullptr;
  // The exact match is tried first so that an object holding both "Name" and "name" gives each its
  // own value. Only then is every key compared without regard to case.
  auto exact = obj.find(std::string(name));
  if (exact != obj.end()) return &exact.value();
  const Ordered* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (text::equalFold(it.key(), name)) found = &it.value();  // the last one wins
  }
  return found;
}

Status decode(const Ordered& v, std::string_view what, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail(typeError(v, what, "string"));
  out = v.get<std::string>();
  return {};
}

Status decode(const Ordered& v, std::string_view what, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return fail(typeError(v, what, "bool"));
  out = v.get<bool>();
  return {};
}

Status decode(const Ordered& v, std::string_view what, int64_t& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    // is_number_integer is true for unsigned values as well, so the upper bound needs its own
    // check. 9223372036854775808 is one past the int64 maximum and is refused here instead of
    // turning negative.
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fail(typeError(v, what, "int64"));
    out = v.get<int64_t>();
    return {};
  }
  return fail(typeError(v, what, "int64"));
}

Status decode(const Ordered& v, std::string_view what, double& out) {
  if (v.is_null()) return {};
  if (!v.is_number()) return fail(typeError(v, what, "float64"));
  // Integers are accepted too, but those beyond 2^53 in size may be rounded.
  out = v.get<double>();
  return {};
}

namespace {
std::string fieldWhat(std::string_view name) { return "field " + std::string(name); }
}  // namespace

Status getField(const Ordered& obj, std::string_view name, std::string& out) {
  const Ordered* f = findField(obj, name);
  return f ? decode(*f, fieldWhat(name), out) : Status{};
}
Status getField(const Ordered& obj, std::string_view name, bool& out) {
  const Ordered* f = findField(obj, name);
  return f ? decode(*f, fieldWhat(name), out) : Status{};
}
Status getField(const Ordered& obj, std::string_view name, int64_t& out) {
  const Ordered* f = findField(obj, name);
  return f ? decode(*f, fieldWhat(name), out) : Status{};
}
Status getField(const Ordered& obj, std::string_view name, int& out) {
  const Ordered* f = findField(obj, name);
  // Null must be caught before decode, which would succeed without touching `wide`, and the 0 in
  // it would then overwrite the caller's value.
  if (!f || f->is_null()) return {};
  int64_t wide = 0;
  TRY_STATUS(decode(*f, fieldWhat(name), wide));
  // The range is checked at 64 bits, before narrowing: 2147483648 fits an int64 but not a 32-bit
  // int.
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
    return fail(typeError(*f, fieldWhat(name), "int"));
  out = static_cast<int>(wide);
  return {};
}
Status getField(const Ordered& obj, std::string_view name, uint64_t& out) {
  const Ordered* f = findField(obj, name);
  if (!f || f->is_null()) return {};
  // Parsed non-negative integers are stored as unsigned, while values built in code may be signed,
  // so a signed 7 is accepted. -1 and 1.5 are refused.
  if (!f->is_number_unsigned() && !(f->is_number_integer() && f->get<int64_t>() >= 0))
    return fail(typeError(*f, fieldWhat(name), "uint64"));
  out = f->get<uint64_t>();
  return {};
}
Status getField(const Ordered& obj, std::string_view name, double& out) {
  const Ordered* f = findField(obj, name);
  return f ? decode(*f, fieldWhat(name), out) : Status{};
}
Status getField(const Ordered& obj, std::string_view name, std::vector<std::string>& out) {
  const Ordered* f = findField(obj, name);
  if (!f || f->is_null()) return {};
  if (!f->is_array()) return fail(typeError(*f, fieldWhat(name), "[]string"));
  // Collected aside, so a bad element leaves the caller's list unchanged.
  std::vector<std::string> items;
  for (const auto& e : *f) {
    std::string s;
    // A null element passes with `s` still empty, so ["a", null] reads as "a" and "".
    TRY_STATUS(decode(e, fieldWhat(name), s));
    items.push_back(std::move(s));
  }
  out = std::move(items);
  return {};
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is an index into `s` just past the value, with leading white space counted: for a
// space followed by {"a":1} it is 8.
size_t firstValueEnd(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isWhiteSpace(s[i])) ++i;
  if (i == s.size()) return std::string_view::npos;
  // Numbers and words end at white space, a bracket, a quote, a comma or the end of input, so
  // "12,3" gives 2. strchr also matches its terminator, so a NUL byte stops the scan as well. Text
  // starting with a stop character such as ',' yields an empty token whose end is its start.
  if (s[i] != '{' && s[i] != '[' && s[i] != '"') {
    while (i < s.size() && !isWhiteSpace(s[i]) && std::strchr("{}[]\",", s[i]) == nullptr) ++i;
    return i;
  }
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character so that \" does not close the string. A backslash as the
        // last byte moves past the end, and the result is npos.
        ++i;
      } else if (c == '"') {
        inString = false;
        // At depth 0 the string is itself the whole value.
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Depth is at least 1 here, because the scan starts at an opening bracket or at a string
      // that returns when it closes. Bracket kinds are counted together, so "[}" ends at 2.
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace tavik::json
