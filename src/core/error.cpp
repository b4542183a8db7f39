/*
 * Builds error values and searches the causes below them. Copies of an Error share one constant
 * Data block, and its address serves as the error's identity. The lookups go through visit, which
 * tests an error before its causes, so the outermost code or errno wins.
 */
#include "core/error.hpp"

#include <cerrno>
#include <cstring>

namespace tavik {

Error::Error(std::string message) : d_(std::make_shared<Data>(Data{std::move(message), {}, 0, {}, {}})) {}

Error Error::sys(int err, std::string message) {
  return Error(std::make_shared<Data>(Data{std::move(message), {}, err, {}, {}}));
}

std::string errnoText(int err) {
  // System texts in the lower case of every other message.
  std::string reason = std::strerror(err);
  // Acronyms such as "I/O" keep their capitals.
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z') &&
      reason[1] != '/') {
    // In ASCII a small letter lies 32 above its capital: 'N' is 78 and 'n' is 110.
    reason[0] = static_cast<char>(reason[0] + 32);
  }
  return reason;
}

Error Error::sysPath(int err, std::string_view op, std::string_view path) {
  std::string m;
  m.append(op).append(" ").append(path).append(": ").append(errnoText(err));
  return sys(err, std::move(m));
}

// The wrapper has no code or errno of its own, so lookups fall through to the cause.
Error Error::wrap(std::string message, Error cause) {
  return Error(std::make_shared<Data>(Data{std::move(message), {}, 0, {std::move(cause)}, {}}));
}

Error Error::wrapPrefix(std::string_view prefix, Error cause) {
  std::string m(prefix);
  // The cause's text must be copied before the cause is moved away below.
  m.append(": ").append(cause.message());
  return wrap(std::move(m), std::move(cause));
}

Error Error::coded(std::string code, std::string message) {
  return Error(std::make_shared<Data>(Data{std::move(message), std::move(code), 0, {}, {}}));
}

Error Error::typed(std::string message, std::shared_ptr<const ErrorDetail> detail, std::string code) {
  return Error(std::make_shared<Data>(Data{std::move(message), std::move(code), 0, {}, std::move(detail)}));
}

const std::string& Error::message() const { return d_->message; }

const std::vector<Error>& Error::causes() const { return d_->causes; }

std::string Error::ErrorCode() const {
  std::string code;
  visit([&](const Data& d) {
    if (!d.code.empty()) code = d.code;
    return !code.empty();
  });
  return code;
}

int Error::sysErrno() const {
  int err = 0;
  visit([&](const Data& d) {
    if (d.err != 0) err = d.err;
    return err != 0;
  });
  return err;
}

// Compares addresses, so two errors created separately with the same text do not match.
bool Error::is(const Error& target) const {
  const Data* t = target.d_.get();
  return visit([&](const Data& d) { return &d == t; });
}

bool Error::hasErrno(int err) const {
  return visit([&](const Data& d) { return d.err == err; });
}

std::optional<Error> join(std::vector<Error> errs) {
  if (errs.empty()) return std::nullopt;
  // Returned as it is, so it keeps its identity and code.
  if (errs.size() == 1) return std::move(errs.front());
  std::string m;
  for (size_t i = 0; i < errs.size(); ++i) {
    if (i) m += '\n';
    m += errs[i].message();
  }
  // The errors become causes in their given order, so ErrorCode and sysErrno report the first one
  // that has a value. They are moved only after their messages have been read.
  return Error(std::make_shared<Error::Data>(Error::Data{std::move(m), {}, 0, std::move(errs), {}}));
}

bool isNotFound(const Error& e) { return e.hasErrno(ENOENT); }
bool isExist(const Error& e) { return e.hasErrno(EEXIST); }

}  // namespace tavik
