#pragma once
// Errors are values: a message, an optional stable code, an optional errno, and the
// causes they wrap. Checks look through the whole chain, so a caller can ask "is this
// the not-found error?" however deeply the failure was wrapped.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

// Base for typed errors that carry fields (found with Error::as<T>()).
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // A plain error with a message.
  explicit Error(std::string message);

  // A system error: `message` is the full text; `err` is the errno it carries.
  static Error sys(int err, std::string message);
  // "op path: strerror(err)", the usual form for failed system calls on a path.
  static Error sysPath(int err, std::string_view op, std::string_view path);
  // `message` is the whole text (the caller has already put the cause's text where it
  // belongs); the cause stays reachable for is()/as().
  static Error wrap(std::string message, Error cause);
  // "prefix: <cause message>".
  static Error wrapPrefix(std::string_view prefix, Error cause);
  // An error with a stable code (ErrorCode()).
  static Error coded(std::string code, std::string message);
  // A typed error; `detail` is found again by as<T>().
  static Error typed(std::string message, std::shared_ptr<const ErrorDetail> detail,
                     std::string code = {});

  const std::string& message() const;
  // The first non-empty code along the chain.
  std::string ErrorCode() const;
  // The first errno along the chain, 0 when none.
  int sysErrno() const;

  // Identity: true when this error or any cause is the very value `target`
  // (copies of one Error share identity).
  bool is(const Error& target) const;
  // True when this error or any cause carries `err`.
  bool hasErrno(int err) const;

  template <class T>
  const T* as() const {
    const T* found = nullptr;
    visit([&](const Data& d) {
      if (!found && d.detail) found = dynamic_cast<const T*>(d.detail.get());
      return found != nullptr;
    });
    return found;
  }

  const std::vector<Error>& causes() const;

 private:
  struct Data {
    std::string message;
    std::string code;
    int err = 0;
    std::vector<Error> causes;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  // Depth-first over the chain; stops as soon as f returns true.
  template <class F>
  bool visit(F&& f) const {
    if (f(*d_)) return true;
    for (const auto& c : d_->causes) {
      if (c.visit(f)) return true;
    }
    return false;
  }

  std::shared_ptr<const Data> d_;
  friend std::optional<Error> join(std::vector<Error> errs);
};

// Joins the errors that occurred; nullopt when there were none. One error comes back
// unchanged; several give one error whose message is theirs joined by line feeds.
std::optional<Error> join(std::vector<Error> errs);

// strerror in lower case ("no such file or directory").
std::string errnoText(int err);

bool isNotFound(const Error& e);  // ENOENT anywhere in the chain
bool isExist(const Error& e);     // EEXIST anywhere in the chain

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}

}  // namespace tavik

// Propagates the error of an expression returning Result<T>/Status.
#define TAVIK_CONCAT_(a, b) a##b
#define TAVIK_CONCAT(a, b) TAVIK_CONCAT_(a, b)
#define TRY_STATUS(expr)                                                   \
  do {                                                                     \
    auto&& tavik_try_r_ = (expr);                                          \
    if (!tavik_try_r_) return std::unexpected(std::move(tavik_try_r_).error()); \
  } while (0)
#define TRY_ASSIGN(lhs, expr)                                              \
  auto&& TAVIK_CONCAT(tavik_try_v_, __LINE__) = (expr);                    \
  if (!TAVIK_CONCAT(tavik_try_v_, __LINE__))                               \
    return std::unexpected(std::move(TAVIK_CONCAT(tavik_try_v_, __LINE__)).error()); \
  lhs = std::move(*TAVIK_CONCAT(tavik_try_v_, __LINE__))
