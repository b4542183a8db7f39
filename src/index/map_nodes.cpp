// The decoding of a map's node subset. simdjson stays in this one translation unit: its
// header is heavy, and every reader of maps goes through decodeMapNodes.
#include "index/map_nodes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <simdjson.h>

#include "core/text.hpp"

namespace tavik::index {

static_assert(kContentPadding >= simdjson::SIMDJSON_PADDING);

size_t MapNodes::firstChild(size_t i) const { return i + 1 < nodes_[i].End ? i + 1 : npos; }

size_t MapNodes::nextSibling(size_t parent, size_t child) const {
  size_t next = nodes_[child].End;
  return next < nodes_[parent].End ? next : npos;
}

bool walkNode(const MapNodes& map, size_t index, const std::function<bool(const MapNode&)>& visit) {
  if (index >= map.size()) return true;
  const size_t end = map[index].End;
  for (size_t i = index; i < end; ++i) {
    if (!visit(map[i])) return false;
  }
  return true;
}

// Gives the per-instruction-set decoders write access to MapNodes.
struct MapNodesBuilder {
  static std::vector<MapNode>& nodes(MapNodes& m) { return m.nodes_; }
  static std::unique_ptr<char[]>& arena(MapNodes& m) { return m.arena_; }
  static bool& rootData(MapNodes& m) { return m.rootData_; }
};

namespace {

namespace dom = simdjson::dom;

// simdjson's DOM parser rather than its on-demand front end: the on-demand code is
// inlined into this file and so compiled for the portable instruction set, while the
// DOM parser runs entirely in the kernel simdjson picks at run time (AVX2, AVX-512).
// Measured on the search benchmark it decodes the maps about 2.5 times faster, and it
// checks the whole document as a side effect. Compiling the on-demand code for AVX-512
// does not change the verdict: the input rules need every value of a map checked (a
// bad number anywhere fails it), and visiting them all on demand took about 1.6 times
// as long as the DOM parse and the node subset read off its tape; reading only the
// subset, unchecked, was no faster than that either.

const char* kindWord(dom::element_type t) {
  switch (t) {
    case dom::element_type::ARRAY: return "array";
    case dom::element_type::OBJECT: return "object";
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
    case dom::element_type::DOUBLE: return "number";
    case dom::element_type::STRING: return "string";
    case dom::element_type::BOOL: return "bool";
    case dom::element_type::NULL_VALUE: return "null";
  }
  return "value";
}

std::unexpected<Error> decodeError(MapDecodeError::Kind kind, std::string message) {
  return fail(Error::typed(std::move(message), std::make_shared<MapDecodeError>(kind)));
}

// The values of the keys `names` (ASCII lower case) in one pass over the object: a key
// matches exactly first, otherwise without regard to letter case, and among several
// occurrences the last one wins. Absent keys stay empty.
template <size_t N>
void pick(dom::object o, const std::array<std::string_view, N>& names,
          std::array<std::optional<dom::element>, N>& out) {
  std::array<bool, N> exact{};
  for (auto kv : o) {
    const std::string_view key = kv.key;
    for (size_t i = 0; i < N; ++i) {
      const std::string_view name = names[i];
      if (key.size() == name.size()) {
        // Byte by byte: the names are a few letters, shorter than a call to memcmp.
        size_t k = 0;
        while (k < key.size() && key[k] == name[k]) ++k;
        if (k == key.size()) {
          out[i] = kv.value;
          exact[i] = true;
          continue;
        }
        if (exact[i]) continue;
        // Equal but for letter case: a byte beyond ASCII never lowers to a name's byte
        // without changing the length, so comparing bytes suffices.
        bool folds = true;
        for (size_t k = 0; folds && k < key.size(); ++k) {
          const char c = key[k];
          folds = (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == name[k];
        }
        if (folds) out[i] = kv.value;
      } else if (!exact[i] && key.size() > name.size() && key.size() <= name.size() * 3 &&
                 std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) &&
                 text::equalFold(key, name)) {
        // The Kelvin sign folds to "k": a non-ASCII key is longer than the name it
        // folds to, by at most two more bytes per letter.
        out[i] = kv.value;
      }
    }
  }
}

class MapDecoder {
 public:
  MapDecoder(const DecodeOptions& o, size_t arenaSize) : opts_(o) {
    if (!o.borrow) MapNodesBuilder::arena(out_) = std::make_unique_for_overwrite<char[]>(arenaSize + 1);
    // The editor writes a little over a hundred bytes per node.
    MapNodesBuilder::nodes(out_).reserve(arenaSize / 128 + 1);
  }

  // The usual case, read straight off simdjson's tape (its layout is described in
  // simdjson's doc/tape.md), which costs less than dom::element's accessors; the search
  // decodes most maps of a vault. Whatever this path does not handle (a key that
  // matches only without regard to letter case, a value of the wrong type) gives
  // nullopt with the output reset, and run() then decides.
  std::optional<Result<MapNodes>> runTape(const dom::document& doc) {
    tape_ = doc.tape.get();
    strings_ = doc.string_buf.get();
    if (fastDocument()) return std::move(out_);
    MapNodesBuilder::nodes(out_).clear();
    MapNodesBuilder::rootData(out_) = false;
    used_ = 0;
    return std::nullopt;
  }

  Result<MapNodes> run(dom::element doc) {
    if (doc.is_null()) return std::move(out_);
    dom::object top;
    if (doc.get(top)) {
      return decodeError(MapDecodeError::Kind::Shape,
                         std::string("json: cannot decode ") + kindWord(doc.type()) + " into a map");
    }
    std::array<std::optional<dom::element>, 1> found;
    pick<1>(top, {"root"}, found);
    auto& root = found[0];
    if (!root || root->is_null()) return std::move(out_);
    if (!root->is_object()) {
      return decodeError(MapDecodeError::Kind::Shape,
                         std::string("json: cannot decode ") + kindWord(root->type()) + " into field root");
    }
    if (auto err = node(*root, 0, true)) {
      // Without root.data there is nothing to outline, whatever else is wrong.
      auto kind = MapNodesBuilder::rootData(out_) ? MapDecodeError::Kind::Type : MapDecodeError::Kind::Shape;
      return decodeError(kind, std::move(*err));
    }
    return std::move(out_);
  }

 private:
  static std::string typeError(dom::element got, std::string_view name, std::string_view want) {
    return std::string("json: cannot decode ") + kindWord(got.type()) + " into field " + std::string(name) +
           " of type " + std::string(want);
  }

  std::string_view keep(std::string_view s) {
    if (opts_.borrow) return s;
    char* at = MapNodesBuilder::arena(out_).get() + used_;
    std::memcpy(at, s.data(), s.size());
    used_ += s.size();
    return std::string_view(at, s.size());
  }

  // A string field: absent or null leaves it empty.
  std::optional<std::string> stringField(const std::optional<dom::element>& v, std::string_view name,
                                         std::string_view& out) {
    if (!v || v->is_null()) return std::nullopt;
    std::string_view s;
    if (v->get(s)) return typeError(*v, name, "string");
    out = keep(s);
    return std::nullopt;
  }

  // A node: an object, or null for an empty node (which still counts as a level).
  // Returns the message of a wrongly typed value.
  std::optional<std::string> node(dom::element el, uint32_t depth, bool isRoot) {
    auto& nodes = MapNodesBuilder::nodes(out_);
    const size_t idx = nodes.size();
    nodes.push_back(MapNode{{}, {}, {}, depth, 0});
    dom::object o;
    if (!el.get(o)) {
      std::array<std::optional<dom::element>, 2> f;
      pick<2>(o, {"data", "children"}, f);
      if (auto& data = f[0]; data && !data->is_null()) {
        if (isRoot) MapNodesBuilder::rootData(out_) = true;
        dom::object d;
        if (data->get(d)) return typeError(*data, "data", "object");
        std::array<std::optional<dom::element>, 3> v;
        if (opts_.hyperlink) {
          pick<3>(d, {"text", "uid", "hyperlink"}, v);
        } else {
          std::array<std::optional<dom::element>, 2> two;
          pick<2>(d, {"text", "uid"}, two);
          v[0] = two[0];
          v[1] = two[1];
        }
        MapNode n{};
        if (auto e = stringField(v[0], "text", n.Text)) return e;
        if (auto e = stringField(v[1], "uid", n.UID)) return e;
        if (auto e = stringField(v[2], "hyperlink", n.Hyperlink)) return e;
        nodes[idx].Text = n.Text;
        nodes[idx].UID = n.UID;
        nodes[idx].Hyperlink = n.Hyperlink;
      }
      if (auto& children = f[1]; children && !children->is_null()) {
        dom::array a;
        if (children->get(a)) return typeError(*children, "children", "array");
        for (dom::element c : a) {
          if (!c.is_null() && !c.is_object()) return typeError(c, "children", "node");
          if (auto e = node(c, depth + 1, false)) return e;
        }
      }
    }
    nodes[idx].End = static_cast<uint32_t>(nodes.size());
    return std::nullopt;
  }

  // Tape words: the type character in the top byte, a payload below (for '{' and '['
  // the index after the matching close in the low 32 bits, for '"' the offset of a
  // 32-bit length and the bytes in the string buffer); numbers take two words.
  static char kind(uint64_t w) { return static_cast<char>(w >> 56); }

  size_t after(size_t i) const {
    switch (kind(tape_[i])) {
      case '{':
      case '[': return static_cast<uint32_t>(tape_[i]);
      case 'l':
      case 'u':
      case 'd': return i + 2;
      default: return i + 1;
    }
  }

  std::string_view str(size_t i) const {
    const uint8_t* at = strings_ + (tape_[i] & simdjson::internal::JSON_VALUE_MASK);
    uint32_t len;
    std::memcpy(&len, at, sizeof len);
    return std::string_view(reinterpret_cast<const char*>(at + sizeof len), len);
  }

  // For each key of the object at tape index `obj` equal to one of `names`, the index
  // of its value in `out` (the last occurrence wins); false when a key could match a
  // name only without regard to letter case, which pick() handles.
  template <size_t N>
  bool fastPick(size_t obj, const std::array<std::string_view, N>& names, std::array<size_t, N>& out) const {
    out.fill(0);
    for (size_t j = obj + 1; kind(tape_[j]) != '}'; j = after(j + 1)) {
      const std::string_view key = str(j);
      size_t hit = N;
      for (size_t i = 0; i < N && hit == N; ++i) {
        // Byte by byte: the names are a few letters, shorter than a call to memcmp.
        if (key.size() != names[i].size()) continue;
        size_t k = 0;
        while (k < key.size() && key[k] == names[i][k]) ++k;
        if (k == key.size()) hit = i;
      }
      if (hit < N) {
        out[hit] = j + 1;
      } else if (mayFold(key, names)) {
        return false;
      }
    }
    return true;
  }

  // Whether a key that equals none of `names` could still match one without regard to
  // letter case: equal but for ASCII case, or beyond ASCII (the Kelvin sign folds to
  // "k") and at most three bytes per letter of the name.
  template <size_t N>
  static bool mayFold(std::string_view key, const std::array<std::string_view, N>& names) {
    bool high = false;
    for (char c : key) high |= static_cast<unsigned char>(c) >= 0x80;
    for (const std::string_view name : names) {
      if (key.size() == name.size()) {
        bool folds = true;
        for (size_t k = 0; folds && k < key.size(); ++k) {
          const char c = key[k];
          folds = (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == name[k];
        }
        if (folds) return true;
      } else if (high && key.size() > name.size() && key.size() <= name.size() * 3) {
        return true;
      }
    }
    return false;
  }

  bool fastDocument() {
    if (kind(tape_[1]) == 'n') return true;
    if (kind(tape_[1]) != '{') return false;
    std::array<size_t, 1> root;
    if (!fastPick<1>(1, {"root"}, root)) return false;
    if (!root[0] || kind(tape_[root[0]]) == 'n') return true;
    if (kind(tape_[root[0]]) != '{') return false;
    return fastNode(root[0], 0, true);
  }

  bool fastString(size_t at, std::string_view& out) {
    if (!at || kind(tape_[at]) == 'n') return true;
    if (kind(tape_[at]) != '"') return false;
    out = keep(str(at));
    return true;
  }

  bool fastNode(size_t at, uint32_t depth, bool isRoot) {
    auto& nodes = MapNodesBuilder::nodes(out_);
    const size_t idx = nodes.size();
    nodes.push_back(MapNode{{}, {}, {}, depth, 0});
    if (kind(tape_[at]) == '{') {
      std::array<size_t, 2> f;
      if (!fastPick<2>(at, {"data", "children"}, f)) return false;
      if (const size_t data = f[0]; data && kind(tape_[data]) != 'n') {
        if (kind(tape_[data]) != '{') return false;
        if (isRoot) MapNodesBuilder::rootData(out_) = true;
        std::array<size_t, 3> v{};
        if (opts_.hyperlink) {
          if (!fastPick<3>(data, {"text", "uid", "hyperlink"}, v)) return false;
        } else {
          std::array<size_t, 2> two;
          if (!fastPick<2>(data, {"text", "uid"}, two)) return false;
          v[0] = two[0];
          v[1] = two[1];
        }
        MapNode n{};
        if (!fastString(v[0], n.Text) || !fastString(v[1], n.UID) || !fastString(v[2], n.Hyperlink)) return false;
        nodes[idx].Text = n.Text;
        nodes[idx].UID = n.UID;
        nodes[idx].Hyperlink = n.Hyperlink;
      }
      if (const size_t children = f[1]; children && kind(tape_[children]) != 'n') {
        if (kind(tape_[children]) != '[') return false;
        for (size_t c = children + 1; kind(tape_[c]) != ']'; c = after(c)) {
          if (kind(tape_[c]) != 'n' && kind(tape_[c]) != '{') return false;
          if (!fastNode(c, depth + 1, false)) return false;
        }
      }
    }
    nodes[idx].End = static_cast<uint32_t>(nodes.size());
    return true;
  }

  DecodeOptions opts_;
  MapNodes out_;
  size_t used_ = 0;
  const uint64_t* tape_ = nullptr;
  const uint8_t* strings_ = nullptr;
};

// Whether `s` is exactly one JSON number literal.
bool numberLiteral(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > from;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// A copy of `s` with every well-formed number literal outside strings overwritten by a 0
// and spaces. simdjson refuses literals it cannot hold (an integer beyond 64 bits, 1e400)
// although they are JSON, and the node subset never reads a number's value, so the copy
// decodes to the same nodes and the same errors. Malformed literals stay as they are.
std::string numbersAsZero(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size();) {
    const char c = out[i];
    if (c == '"') {
      for (++i; i < out.size() && out[i] != '"'; ++i) {
        if (out[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      while (end < out.size() && std::string_view("0123456789+-.eE").find(out[end]) != std::string_view::npos) ++end;
      if (numberLiteral(std::string_view(out).substr(i, end - i))) {
        out[i] = '0';
        std::fill(out.begin() + static_cast<ptrdiff_t>(i) + 1, out.begin() + static_cast<ptrdiff_t>(end), ' ');
      }
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

Result<MapNodes> decodeWith(const char* data, size_t len, bool padded, const DecodeOptions& o,
                            bool numbersZeroed = false) {
  // One parser per thread: its buffers grow to the largest map and are then reused.
  thread_local dom::parser parser;
  thread_local dom::document tape;
  dom::element doc;
  auto err = parser.parse_into_document(tape, data, len, /*realloc_if_needed=*/!padded).get(doc);
  if (err == simdjson::UTF8_ERROR) return fail(Error("invalid UTF-8"));  // the caller retries
  if (err == simdjson::NUMBER_ERROR && !numbersZeroed) {
    const std::string zeroed = numbersAsZero(std::string_view(data, len));
    return decodeWith(zeroed.data(), zeroed.size(), false, o, true);
  }
  if (err)
    return decodeError(MapDecodeError::Kind::Syntax, std::string("invalid JSON: ") + simdjson::error_message(err));
  MapDecoder d(o, len);
  if (auto r = d.runTape(tape)) return std::move(*r);
  return d.run(doc);
}

}  // namespace

Result<MapNodes> decodeMapNodes(std::string_view content, const DecodeOptions& options, bool padded) {
  auto r = decodeWith(content.data(), content.size(), padded, options);
  if (r || r.error().as<MapDecodeError>()) return r;
  // Invalid UTF-8: read each bad byte as U+FFFD (outside strings it stays an error).
  const std::string clean = text::toValidUtf8(content);
  r = decodeWith(clean.data(), clean.size(), false, options);
  if (r || r.error().as<MapDecodeError>()) return r;
  return decodeError(MapDecodeError::Kind::Syntax, "invalid JSON: " + r.error().message());
}

}  // namespace tavik::index
