#pragma once
// The binding registry: every binding the page may call, by name, with the function
// that decodes its JSON argument array, runs it and encodes its result. Declaring a
// binding lives in host/codec.hpp (heavy); this header stays light for the hosts.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tavik::host {

class Args;  // the decoded argument array (host/codec.hpp)

// Runs one binding: the JSON text of the result ("null" for none) or the binding's error.
using Invoker = std::function<Result<std::string>(const Args&)>;

struct CallOutcome {
  enum class Kind {
    Result,          // `text` is the JSON text of the result value
    Failed,          // `text` is the error message the page sees
    UnknownBinding,  // no binding of that name
    BadRequest,      // the body is not a JSON array; `text` says why
  };
  Kind kind = Kind::Result;
  std::string text;
  std::string code{};  // Failed: the error's stable code, empty when it has none
};

class Registry {
 public:
  // Declares a binding; a second declaration of the same name is a programming error
  // and throws std::logic_error.
  void add(std::string name, Invoker invoke);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

  // Decodes `body` (a JSON array) and runs the binding. Anything thrown inside the
  // binding becomes "internal error: ..."; nothing escapes to the host.
  CallOutcome call(std::string_view name, std::string_view body) const;

 private:
  std::map<std::string, Invoker, std::less<>> bindings_;
};

}  // namespace tavik::host
