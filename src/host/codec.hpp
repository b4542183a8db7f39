#pragma once
// Declaring bindings: parameter decoding from the JSON argument array and result
// encoding, by type. Heavy (nlohmann/json): include only from the .cpp files that
// declare bindings. A record is encoded by the `to_json(json::Ordered&, const T&)` its
// package defines beside it (fields in declaration order); a parameter type that is not
// a plain value gets a Codec specialisation with a decode().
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

// A result that is JSON text already, sent as it is: documents whose number literals must
// reach the page exactly as stored (a nlohmann value would round them).
struct RawJSON {
  std::string text;
};

// static Status decode(const json::Ordered&, std::string_view what, T&): null leaves the
// value as it is; static json::Ordered encode(const T&). Records are encoded through
// their to_json.
template <class T>
struct Codec {
  static json::Ordered encode(const T& v) { return json::Ordered(v); }
};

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

template <class V>
std::string encodeValue(const V& v) {
  if constexpr (std::is_same_v<V, RawJSON>) {
    return v.text;
  } else {
    return json::dump(Codec<V>::encode(v));
  }
}

template <class R>
Result<std::string> encodeResult(R&& r) {
  using Traits = ResultTraits<std::decay_t<R>>;
  if constexpr (Traits::fallible) {
    if (!r) return fail(std::move(r).error());
    if constexpr (std::is_void_v<typename Traits::Value>) {
      return std::string("null");
    } else {
      return encodeValue(*r);
    }
  } else {
    return encodeValue(r);
  }
}

// The invoker of a binding: checks the argument count, decodes the arguments in order
// and passes them to `call`, then encodes what it returns.
template <class Ret, class... Params, class Call>
Invoker invoker(std::string label, Call call) {
  return [label = std::move(label), call = std::move(call)](const Args& args) -> Result<std::string> {
    constexpr size_t n = sizeof...(Params);
    if (args.size() != n) {
      return fail(label + ": expected " + std::to_string(n) + (n == 1 ? " argument" : " arguments") + ", got " +
                  std::to_string(args.size()));
    }
    std::tuple<std::decay_t<Params>...> values;
    auto decoded = decodeAll(args, values, std::index_sequence_for<Params...>{});
    if (!decoded) return fail(Error::wrapPrefix(label, std::move(decoded).error()));
    if constexpr (std::is_void_v<Ret>) {
      std::apply([&](auto&... v) { call(std::move(v)...); }, values);
      return std::string("null");
    } else {
      return encodeResult(std::apply([&](auto&... v) -> Ret { return call(std::move(v)...); }, values));
    }
  };
}

}  // namespace detail

// Declares `name` as a call of `fn` on `obj` (not named "bind": argument-dependent
// look-up would find std::bind for methods with standard types in their signature).
// Parameters are decoded in order from the argument array, whose length must match
// exactly.
template <class Obj, class Ret, class... Params>
void declare(Registry& reg, std::string name, Obj& obj, Ret (Obj::*fn)(Params...)) {
  Obj* self = &obj;
  auto call = [self, fn](auto&&... v) -> Ret { return (self->*fn)(std::forward<decltype(v)>(v)...); };
  reg.add(name, detail::invoker<Ret, Params...>(name, std::move(call)));
}

// The same for a free function whose first parameter is `obj` (a binding that is no
// method of its own, e.g. one that encodes the method's result differently).
template <class Obj, class Ret, class... Params>
void declare(Registry& reg, std::string name, Obj& obj, Ret (*fn)(Obj&, Params...)) {
  Obj* self = &obj;
  auto call = [self, fn](auto&&... v) -> Ret { return fn(*self, std::forward<decltype(v)>(v)...); };
  reg.add(name, detail::invoker<Ret, Params...>(name, std::move(call)));
}

}  // namespace tavik::host
