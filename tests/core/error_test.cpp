/*
 * Checks how error values carry information up a call chain. Prefixes added by wrapping extend the
 * message while identity, errno, code and typed detail stay reachable from the outermost error,
 * and joining puts several errors side by side under one value. The tests build their own errors
 * and share no state. Two small Result functions near the end give TRY_ASSIGN a success and a
 * failure to pass on.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavik {
namespace {

struct NotFoundDetail : ErrorDetail {
  std::string path;
  explicit NotFoundDetail(std::string p) : path(std::move(p)) {}
};

TEST(Error, WrappingKeepsIdentityAndErrno) {
  const Error sentinel("no vault is open");
  const Error lookalike("no vault is open");
  Error wrapped = Error::wrapPrefix("failed to read", Error::wrapPrefix("step", sentinel));
  EXPECT_EQ(wrapped.message(), "failed to read: step: no vault is open");
  EXPECT_TRUE(wrapped.is(sentinel));
  EXPECT_FALSE(wrapped.is(lookalike)) << "identity, not text";
  EXPECT_FALSE(lookalike.is(sentinel));

  Error sys = Error::wrap("failed to open directory: x", Error::sysPath(ENOENT, "open", "a/b"));
  EXPECT_TRUE(isNotFound(sys));
  EXPECT_FALSE(isExist(sys));
  EXPECT_EQ(sys.sysErrno(), ENOENT);
  EXPECT_EQ(Error::sysPath(ENOENT, "open", "a/b").message(), "open a/b: no such file or directory");
}

TEST(Error, JoinHoldsOnlyWhatOccurred) {
  EXPECT_FALSE(join({}).has_value());
  Error one("only");
  auto single = join({one});
  ASSERT_TRUE(single);
  EXPECT_EQ(single->message(), "only");
  EXPECT_TRUE(single->is(one));

  Error exists = Error::sys(EEXIST, "file already exists");
  // The errno sits in the second error alone, so the isExist check below shows that the search
  // goes past the first joined cause.
  auto both = join({Error("write failed"), exists});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->message(), "write failed\nfile already exists");
  EXPECT_TRUE(isExist(*both));
  EXPECT_TRUE(both->is(exists));
}

TEST(Error, CodesAndTypedDetails) {
  Error typed = Error::typed("map not found: a.tavi", std::make_shared<NotFoundDetail>("a.tavi"), "MAP_NOT_FOUND");
  Error outer = Error::wrapPrefix("open failed", typed);
  EXPECT_EQ(outer.ErrorCode(), "MAP_NOT_FOUND");
  const auto* d = outer.as<NotFoundDetail>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->path, "a.tavi");
  EXPECT_EQ(Error("plain").as<NotFoundDetail>(), nullptr);
  EXPECT_EQ(Error("plain").ErrorCode(), "");
}

Result<int> half(int v) {
  if (v % 2) return fail("odd");
  return v / 2;
}

Result<int> quarter(int v) {
  TRY_ASSIGN(int h, half(v));
  TRY_ASSIGN(int q, half(h));
  return q;
}

TEST(Error, TryMacrosPropagate) {
  EXPECT_EQ(quarter(8).value(), 2);
  // 6 halves to 3, which is odd, so the second TRY_ASSIGN returns the error of half() unchanged; 8
  // passes both steps as 4 and then 2.
  ASSERT_FALSE(quarter(6).has_value());
  EXPECT_EQ(quarter(6).error().message(), "odd");
}

}  // namespace
}  // namespace tavik
