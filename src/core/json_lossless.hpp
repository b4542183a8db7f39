#pragma once
// A JSON value that survives a decode and re-encode: numbers keep their exact literal
// text ("1.50", "12345678901234567890123", "1e400", "-0"), objects keep their members in
// the order read, duplicates included. Link rewriting stores maps that other programs
// wrote, so it must not round numbers or drop keys it does not know.
//
// Duplicate keys: all members are kept as read, so an unsorted dump gives them back;
// find() sees the last one, and a dump with sorted keys writes only the last one. That is
// the system's decoding rule (the last duplicate wins), so a rewritten file means to every
// reader what the original meant.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::json {

class LosslessValue {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };
  struct Member;

  // Defined out of line: Member is incomplete here, and a vector of it may only be
  // built and destroyed where it is complete.
  LosslessValue();  // null
  // Move-only: a copy of a deeply nested value would have to recurse.
  LosslessValue(const LosslessValue&) = delete;
  LosslessValue& operator=(const LosslessValue&) = delete;
  LosslessValue(LosslessValue&&) noexcept;
  LosslessValue& operator=(LosslessValue&&) noexcept;
  // Tears nested values down without recursion.
  ~LosslessValue();

  static LosslessValue null();
  static LosslessValue boolean(bool b);
  static LosslessValue string(std::string s);
  // A number from its literal; "invalid JSON number literal" unless it follows the JSON
  // number grammar exactly.
  static Result<LosslessValue> number(std::string_view literal);
  static LosslessValue array();
  static LosslessValue object();

  Kind kind() const { return kind_; }
  bool isNull() const { return kind_ == Kind::Null; }
  bool isBool() const { return kind_ == Kind::Bool; }
  bool isNumber() const { return kind_ == Kind::Number; }
  bool isString() const { return kind_ == Kind::String; }
  bool isArray() const { return kind_ == Kind::Array; }
  bool isObject() const { return kind_ == Kind::Object; }

  bool boolValue() const { return bool_; }
  // The decoded text of a string, or the literal of a number.
  const std::string& text() const { return text_; }

  // Elements of an array (empty for other kinds).
  const std::vector<LosslessValue>& items() const { return items_; }
  std::vector<LosslessValue>& items() { return items_; }
  void push(LosslessValue v);

  // Members of an object in the order read (empty for other kinds).
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  // The value of the last member named exactly `key`; nullptr when none (or not an object).
  const LosslessValue* find(std::string_view key) const;
  LosslessValue* find(std::string_view key);
  // Replaces the value of the last member named `key`, or appends a member.
  void set(std::string_view key, LosslessValue v);
  // Appends a member even when the key is already present.
  void append(std::string key, LosslessValue v);

  friend bool operator==(const LosslessValue& a, const LosslessValue& b);

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;
  std::vector<LosslessValue> items_;
  std::vector<Member> members_;
};

struct LosslessValue::Member {
  std::string key;
  LosslessValue value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Objects and arrays nested deeper than this are refused. Reading, writing, comparing and
// tearing down never recurse, so the limit does not depend on the thread's stack size.
inline constexpr size_t kMaxLosslessDepth = 10000;

// Decodes exactly one JSON value; only white space may follow. Invalid UTF-8 anywhere is
// read as U+FFFD per bad byte; an escaped lone surrogate (\ud800) reads as U+FFFD.
// Errors begin with "invalid JSON"; "invalid JSON: exceeded max depth" for nesting
// beyond kMaxLosslessDepth.
Result<LosslessValue> parseLossless(std::string_view text);

struct LosslessDumpOptions {
  int indent = -1;           // < 0: compact; otherwise spaces per level
  bool htmlEscape = true;    // write < > & as \u003c \u003e \u0026
  bool sortKeys = false;     // keys in byte order, duplicates collapsed to the last
  bool finalNewline = false;
};

// Writes `v` with the system's output rules (strings escaped as appendQuoted does, "{}" and
// "[]" for empty containers, `"key": value` when indented); numbers come out as read.
std::string dumpLossless(const LosslessValue& v, const LosslessDumpOptions& o = {});

}  // namespace tavik::json
