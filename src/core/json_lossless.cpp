#include "core/json_lossless.hpp"

#include <algorithm>
#include <utility>

#include "core/json.hpp"
#include "core/text.hpp"

namespace tavik::json {

// Values may nest kMaxLosslessDepth deep, far more than the stack of a binding thread
// allows for recursion, so destruction, comparison, reading and writing all keep their
// own stack.

LosslessValue::LosslessValue() = default;
LosslessValue::LosslessValue(LosslessValue&&) noexcept = default;
LosslessValue& LosslessValue::operator=(LosslessValue&& other) noexcept {
  if (this != &other) {
    LosslessValue old(std::move(*this));  // torn down without recursion
    kind_ = other.kind_;
    bool_ = other.bool_;
    text_ = std::move(other.text_);
    items_ = std::move(other.items_);
    members_ = std::move(other.members_);
    other.kind_ = Kind::Null;
  }
  return *this;
}

LosslessValue LosslessValue::null() { return {}; }

LosslessValue::~LosslessValue() {
  if (items_.empty() && members_.empty()) return;
  // Children that have children of their own move to a flat list and are destroyed from
  // there once emptied; leaves go with their vector.
  std::vector<LosslessValue> pending;
  auto adopt = [&pending](LosslessValue& v) {
    auto take = [&pending](LosslessValue& child) {
      if (!child.items_.empty() || !child.members_.empty()) pending.push_back(std::move(child));
    };
    for (auto& item : v.items_) take(item);
    for (auto& m : v.members_) take(m.value);
    v.items_.clear();
    v.members_.clear();
  };
  adopt(*this);
  while (!pending.empty()) {
    LosslessValue v = std::move(pending.back());
    pending.pop_back();
    adopt(v);
  }
}

bool operator==(const LosslessValue& a, const LosslessValue& b) {
  std::vector<std::pair<const LosslessValue*, const LosslessValue*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind_ != y->kind_ || x->bool_ != y->bool_ || x->text_ != y->text_ ||
        x->items_.size() != y->items_.size() || x->members_.size() != y->members_.size())
      return false;
    for (size_t i = 0; i < x->items_.size(); ++i) pending.emplace_back(&x->items_[i], &y->items_[i]);
    for (size_t i = 0; i < x->members_.size(); ++i) {
      if (x->members_[i].key != y->members_[i].key) return false;
      pending.emplace_back(&x->members_[i].value, &y->members_[i].value);
    }
  }
  return true;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool validNumber(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i >= s.size()) return false;
  if (s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

}  // namespace

LosslessValue LosslessValue::boolean(bool b) {
  LosslessValue v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

LosslessValue LosslessValue::string(std::string s) {
  LosslessValue v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Result<LosslessValue> LosslessValue::number(std::string_view literal) {
  if (!validNumber(literal)) return fail("invalid JSON number literal");
  LosslessValue v;
  v.kind_ = Kind::Number;
  v.text_ = std::string(literal);
  return v;
}

LosslessValue LosslessValue::array() {
  LosslessValue v;
  v.kind_ = Kind::Array;
  return v;
}

LosslessValue LosslessValue::object() {
  LosslessValue v;
  v.kind_ = Kind::Object;
  return v;
}

void LosslessValue::push(LosslessValue v) { items_.push_back(std::move(v)); }

const LosslessValue* LosslessValue::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

LosslessValue* LosslessValue::find(std::string_view key) {
  return const_cast<LosslessValue*>(std::as_const(*this).find(key));
}

void LosslessValue::set(std::string_view key, LosslessValue v) {
  if (LosslessValue* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  members_.push_back(Member{std::string(key), std::move(v)});
}

void LosslessValue::append(std::string key, LosslessValue v) {
  members_.push_back(Member{std::move(key), std::move(v)});
}

// --- Reading ---
//
// A parser of our own rather than simdjson's on-demand API: in the version we build
// against, an on-demand loop ends silently at a missing comma or brace after a value
// ({"a":"b":1} reads as {"a":"b"}), and a rewrite would then store a truncated map.

namespace {

Error invalid(std::string_view why) { return Error("invalid JSON: " + std::string(why)); }

Error unexpected(std::string_view s, size_t i) {
  if (i >= s.size()) return invalid("unexpected end of input");
  return invalid("unexpected character at offset " + std::to_string(i));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits of a \u escape at s[i] (just after "\u"); -1 when malformed.
int32_t hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(s[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Decodes the body of a string (between the quotes). The input is valid UTF-8 already;
// an escaped surrogate without its partner reads as U+FFFD, as other decoders of these
// files do.
Status decodeString(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\\') {
      size_t j = s.find('\\', i);
      if (j == std::string_view::npos) j = s.size();
      out.append(s.substr(i, j - i));
      i = j;
      continue;
    }
    if (i + 1 >= s.size()) return fail(invalid("bad escape in string"));
    const char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return fail(invalid("bad escape in string"));
    }
    int32_t cp = hex4(s, i);
    if (cp < 0) return fail(invalid("bad escape in string"));
    i += 4;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int32_t lo = (i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') ? hex4(s, i + 2) : -1;
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 6;
      } else {
        cp = text::kReplacement;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = text::kReplacement;
    }
    text::appendRune(out, static_cast<char32_t>(cp));
  }
  return {};
}

// One open container: the value being filled.
struct ReadFrame {
  LosslessValue* target;
  bool isObject;
};

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  Status read(LosslessValue& out) {
    std::vector<ReadFrame> stack;
    LosslessValue* slot = &out;
    for (;;) {
      // A value goes into `slot`: a scalar whole, a container opened as a frame.
      skipSpace();
      if (i_ >= s_.size()) return fail(s_.empty() || stack.empty() ? invalid("no value") : unexpected(s_, i_));
      const char c = s_[i_];
      bool opened = false;
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxLosslessDepth) return fail(invalid("exceeded max depth"));
        ++i_;
        *slot = c == '{' ? LosslessValue::object() : LosslessValue::array();
        skipSpace();
        if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;  // empty
        } else {
          stack.push_back(ReadFrame{slot, c == '{'});
          opened = true;
        }
      } else {
        TRY_ASSIGN(*slot, scalar());
      }
      if (opened) {
        TRY_ASSIGN(slot, nextSlot(stack.back()));
        continue;
      }
      // After a complete value: a separator and the next slot, or the end of containers.
      for (;;) {
        skipSpace();
        if (stack.empty()) {
          if (i_ != s_.size()) return fail(invalid("trailing content after value"));
          return {};
        }
        ReadFrame& f = stack.back();
        if (i_ >= s_.size()) return fail(unexpected(s_, i_));
        const char sep = s_[i_++];
        if (sep == ',') {
          TRY_ASSIGN(slot, nextSlot(f));
          break;
        }
        if (sep == (f.isObject ? '}' : ']')) {
          stack.pop_back();
          continue;
        }
        return fail(unexpected(s_, i_ - 1));
      }
    }
  }

 private:
  void skipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // The slot of the next element, or of the next member after reading its key and colon.
  Result<LosslessValue*> nextSlot(ReadFrame& f) {
    if (!f.isObject) {
      f.target->push(LosslessValue());
      return &f.target->items().back();
    }
    skipSpace();
    if (i_ >= s_.size() || s_[i_] != '"') return fail(unexpected(s_, i_));
    std::string key;
    TRY_STATUS(readString(key));
    skipSpace();
    if (i_ >= s_.size() || s_[i_] != ':') return fail(unexpected(s_, i_));
    ++i_;
    f.target->append(std::move(key), LosslessValue());
    return &f.target->members().back().value;
  }

  // A string starting at the opening quote at i_.
  Status readString(std::string& out) {
    const size_t start = ++i_;
    for (;;) {
      if (i_ >= s_.size()) return fail(invalid("unclosed string"));
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') break;
      if (c < 0x20) return fail(invalid("control character in string"));
      i_ += c == '\\' ? 2 : 1;
    }
    TRY_STATUS(decodeString(s_.substr(start, i_ - start), out));
    ++i_;
    return {};
  }

  Result<LosslessValue> scalar() {
    const char c = s_[i_];
    if (c == '"') {
      std::string text;
      TRY_STATUS(readString(text));
      return LosslessValue::string(std::move(text));
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      // The longest run of number characters; the grammar check rejects "1.2.3", "01".
      const size_t start = i_;
      while (i_ < s_.size() && std::string_view("0123456789+-.eE").find(s_[i_]) != std::string_view::npos) ++i_;
      auto n = LosslessValue::number(s_.substr(start, i_ - start));
      if (!n) return fail(invalid("bad number literal"));
      return n;
    }
    for (auto [word, value] : {std::pair{std::string_view("true"), 1}, {"false", 0}, {"null", -1}}) {
      if (s_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return value < 0 ? LosslessValue::null() : LosslessValue::boolean(value == 1);
      }
    }
    return fail(unexpected(s_, i_));
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

Result<LosslessValue> parseLossless(std::string_view input) {
  // Invalid UTF-8 reads as U+FFFD, one per bad byte (outside strings it stays an error).
  std::string cleaned;
  if (!text::validUtf8(input)) {
    cleaned = text::toValidUtf8(input);
    input = cleaned;
  }
  LosslessValue out;
  TRY_STATUS(Reader(input).read(out));
  return out;
}

// --- Writing ---

namespace {

// One open container being written: its children in output order and the next one.
struct WriteFrame {
  const LosslessValue* value;
  std::vector<const LosslessValue::Member*> members;  // objects only
  size_t next = 0;
};

// The members of an object in output order: as read, or sorted by key with only the last
// of each duplicate (stable, so the last one read stays last among equals).
std::vector<const LosslessValue::Member*> memberOrder(const LosslessValue& v, bool sortKeys) {
  std::vector<const LosslessValue::Member*> order;
  order.reserve(v.members().size());
  for (const auto& m : v.members()) order.push_back(&m);
  if (!sortKeys) return order;
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->key < b->key; });
  std::vector<const LosslessValue::Member*> unique;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1]->key == order[i]->key) continue;
    unique.push_back(order[i]);
  }
  return unique;
}

void write(std::string& out, const LosslessValue& root, const LosslessDumpOptions& o) {
  std::vector<WriteFrame> stack;
  auto newline = [&] {
    out += '\n';
    out.append(stack.size() * static_cast<size_t>(o.indent), ' ');
  };
  // Writes a scalar or an empty container whole; opens a frame for any other container.
  auto begin = [&](const LosslessValue& v) {
    switch (v.kind()) {
      case LosslessValue::Kind::Null: out += "null"; return;
      case LosslessValue::Kind::Bool: out += v.boolValue() ? "true" : "false"; return;
      case LosslessValue::Kind::Number: out += v.text(); return;
      case LosslessValue::Kind::String: appendQuoted(out, v.text(), o.htmlEscape); return;
      case LosslessValue::Kind::Array:
        if (v.items().empty()) {
          out += "[]";
          return;
        }
        out += '[';
        stack.push_back(WriteFrame{&v, {}});
        return;
      case LosslessValue::Kind::Object:
        if (v.members().empty()) {
          out += "{}";
          return;
        }
        out += '{';
        stack.push_back(WriteFrame{&v, memberOrder(v, o.sortKeys)});
        return;
    }
  };

  begin(root);
  while (!stack.empty()) {
    WriteFrame& f = stack.back();
    const bool isObject = f.value->isObject();
    const size_t count = isObject ? f.members.size() : f.value->items().size();
    if (f.next == count) {
      stack.pop_back();
      if (o.indent >= 0) newline();
      out += isObject ? '}' : ']';
      continue;
    }
    if (f.next > 0) out += ',';
    const size_t i = f.next++;
    if (o.indent >= 0) newline();
    if (isObject) {
      const LosslessValue::Member* m = f.members[i];
      appendQuoted(out, m->key, o.htmlEscape);
      out += o.indent >= 0 ? ": " : ":";
      begin(m->value);  // may grow the stack: `f` is not used after this
    } else {
      begin(f.value->items()[i]);
    }
  }
}

}  // namespace

std::string dumpLossless(const LosslessValue& v, const LosslessDumpOptions& o) {
  std::string out;
  write(out, v, o);
  if (o.finalNewline) out += '\n';
  return out;
}

}  // namespace tavik::json
