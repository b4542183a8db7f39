#pragma once
// Declaring bindings: parameter decoding from the JSON argument array and result
// encoding, by type. Heavy (nlohmann/json): include only from the .cpp files that
// declare bindings. A record type gets a Codec specialisation whose encode() adds the
// fields in declaration order.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "host/registry.hpp"

namespace tavik::host {

class Args {
 public:
  explicit Args(const json::Ordered& array) : array_(array) {}
  const json::Ordered& array() const { return array_; }
  size_t size() const { return array_.size(); }
  const json::Ordered& at(size_t i) const { return array_[i]; }

 private:
  const json::Ordered& array_;
};

inline const char* detailTypeWord(const json::Ordered& v) {
  switch (v.type()) {
    case json::Ordered::value_t::null: return "null";
    case json::Ordered::value_t::boolean: return "bool";
    case json::Ordered::value_t::string: return "string";
    case json::Ordered::value_t::array: return "array";
    case json::Ordered::value_t::object: return "object";
    default: return "number";
  }
}

// static Status decode(const json::Ordered&, std::string_view what, T&): null leaves the
// value as it is; static json::Ordered encode(const T&).
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static Status decode(const json::Ordered& v, std::string_view what, std::string& out) { return json::decode(v, what, out); }
  static json::Ordered encode(const std::string& v) { return v; }
};
template <>
struct Codec<bool> {
  static Status decode(const json::Ordered& v, std::string_view what, bool& out) { return json::decode(v, what, out); }
  static json::Ordered encode(bool v) { return v; }
};
template <>
struct Codec<int64_t> {
  static Status decode(const json::Ordered& v, std::string_view what, int64_t& out) { return json::decode(v, what, out); }
  static json::Ordered encode(int64_t v) { return v; }
};
template <>
struct Codec<int> {
  static Status decode(const json::Ordered& v, std::string_view what, int& out) {
    int64_t wide = out;
    TRY_STATUS(json::decode(v, what, wide));
    if (wide < INT32_MIN || wide > INT32_MAX) return fail(std::string(what) + ": number out of range");
    out = static_cast<int>(wide);
    return {};
  }
  static json::Ordered encode(int v) { return v; }
};
template <>
struct Codec<uint64_t> {
  static json::Ordered encode(uint64_t v) { return v; }
};
template <>
struct Codec<double> {
  static Status decode(const json::Ordered& v, std::string_view what, double& out) { return json::decode(v, what, out); }
  static json::Ordered encode(double v) { return v; }
};
template <class T>
struct Codec<std::vector<T>> {
  static Status decode(const json::Ordered& v, std::string_view what, std::vector<T>& out) {
    if (v.is_null()) {
      out.clear();
      return {};
    }
    if (!v.is_array()) return fail(std::string(what) + ": expected an array, got " + detailTypeWord(v));
    std::vector<T> items(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      TRY_STATUS(Codec<T>::decode(v[i], std::string(what) + "[" + std::to_string(i) + "]", items[i]));
    }
    out = std::move(items);
    return {};
  }
  // An empty list is written [] (a binding that means "absent" returns std::optional).
  static json::Ordered encode(const std::vector<T>& v) {
    json::Ordered a = json::Ordered::array();
    for (const auto& x : v) a.push_back(Codec<T>::encode(x));
    return a;
  }
};
template <class T>
struct Codec<std::optional<T>> {
  static Status decode(const json::Ordered& v, std::string_view what, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T x{};
    TRY_STATUS(Codec<T>::decode(v, what, x));
    out = std::move(x);
    return {};
  }
  static json::Ordered encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : json::Ordered(nullptr); }
};

namespace detail {

template <class T>
struct ResultTraits {
  using Value = T;
  static constexpr bool fallible = false;
};
template <class T>
struct ResultTraits<std::expected<T, Error>> {
  using Value = T;
  static constexpr bool fallible = true;
};

template <class Tuple, size_t... I>
Status decodeAll(const Args& args, Tuple& out, std::index_sequence<I...>) {
  Status st;
  // Stops at the first argument that fails; positions are one-based for people.
  (void)((st = Codec<std::tuple_element_t<I, Tuple>>::decode(args.at(I), "argument " + std::to_string(I + 1),
                                                             std::get<I>(out)),
          st.has_value()) &&
         ...);
  return st;
}

template <class R>
Result<std::string> encodeResult(R&& r) {
  using Traits = ResultTraits<std::decay_t<R>>;
  if constexpr (Traits::fallible) {
    if (!r) return fail(std::move(r).error());
    if constexpr (std::is_void_v<typename Traits::Value>) {
      return std::string("null");
    } else {
      return json::dump(Codec<std::decay_t<typename Traits::Value>>::encode(*r));
    }
  } else {
    return json::dump(Codec<std::decay_t<R>>::encode(r));
  }
}

}  // namespace detail

// Declares `name` as a call of `fn` on `obj` (not named "bind": argument-dependent
// look-up would find std::bind for methods with standard types in their signature);
// parameters are decoded in order from
// the argument array, whose length must match exactly.
template <class Obj, class Ret, class... Params>
void declare(Registry& reg, std::string name, Obj& obj, Ret (Obj::*fn)(Params...)) {
  std::string label = name;
  reg.add(std::move(name), [&obj, fn, label](const Args& args) -> Result<std::string> {
    constexpr size_t n = sizeof...(Params);
    if (args.size() != n) {
      return fail(label + ": expected " + std::to_string(n) + (n == 1 ? " argument" : " arguments") + ", got " +
                  std::to_string(args.size()));
    }
    std::tuple<std::decay_t<Params>...> values;
    auto decoded = detail::decodeAll(args, values, std::index_sequence_for<Params...>{});
    if (!decoded) return fail(Error::wrapPrefix(label, std::move(decoded).error()));
    if constexpr (std::is_void_v<Ret>) {
      std::apply([&](auto&... v) { (obj.*fn)(std::move(v)...); }, values);
      return std::string("null");
    } else {
      return detail::encodeResult(std::apply([&](auto&... v) { return (obj.*fn)(std::move(v)...); }, values));
    }
  });
}

}  // namespace tavik::host
