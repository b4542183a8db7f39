/*
 * Checks how cancellation, deadlines and values pass through a tree of contexts, and how a flag
 * set parses its arguments. Cancellation and deadlines travel from parent to child and not back,
 * and values are looked up from child to parent. Callbacks may run on another thread when a
 * deadline passes, so that test polls an atomic. The flag cases run from one table, each with a
 * new flag set.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/context.hpp"
#include "core/flags.hpp"

namespace tavik {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesDescendantsAndCallbacks) {
  auto parent = Context::withCancel(Context::background());
  auto child = Context::withCancel(parent);
  int calls = 0;
  child.onCancel([&] { ++calls; });
  // Adds 100 so that a callback that was not removed would show up clearly in the count.
  auto removed = child.onCancel([&] { calls += 100; });
  child.removeOnCancel(removed);
  EXPECT_FALSE(child.done());
  parent.cancel();
  // The second cancel must do nothing: calls stays at 1, which also shows that the removed
  // callback did not run.
  parent.cancel();
  EXPECT_TRUE(child.done());
  ASSERT_TRUE(child.err());
  EXPECT_TRUE(child.err()->is(Context::canceledError()));
  EXPECT_EQ(calls, 1);
  // Registering after cancellation runs at once; a child of a cancelled parent starts cancelled.
  child.onCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(Context::withCancel(parent).done());
  // Cancelling a child leaves the parent alone.
  auto p2 = Context::withCancel(Context::background());
  Context::withCancel(p2).cancel();
  EXPECT_FALSE(p2.done());
  // The background context is the root of the contexts here, so cancelling it must have no effect.
  Context::background().cancel();
  EXPECT_FALSE(Context::background().done());
}

TEST(Context, DeadlineFiresCallbacksAndIsInherited) {
  auto ctx = Context::withTimeout(Context::background(), 20ms);
  std::atomic<bool> fired{false};
  ctx.onCancel([&] { fired = true; });
  // The child's own limit is 10 s but the wait below ends after 5 s, so only the parent's 20 ms
  // deadline can make that wait succeed.
  auto child = Context::withTimeout(ctx, 10s);
  EXPECT_TRUE(child.waitFor(5s));  // bounded wait; ends when the inherited deadline passes
  EXPECT_TRUE(ctx.waitFor(5s));
  // Callbacks run on the timer thread right after the context is marked done.
  for (int i = 0; i < 500 && !fired.load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fired.load());
  EXPECT_TRUE(child.err()->is(Context::deadlineExceededError()));
  // A deadline already in the past gives a context that is done from the start.
  EXPECT_TRUE(Context::withDeadline(Context::background(), std::chrono::steady_clock::now() - 1s).done());
}

TEST(Context, ValuesAreFoundThroughParents) {
  auto events = std::make_shared<int>(7);
  auto withEvents = Context::withValue(Context::background(), "events", events);
  auto derived = Context::withCancel(withEvents);
  // Compares pointers: the lookup returns the stored object itself, through a child that holds no
  // value of its own.
  EXPECT_EQ(derived.value("events"), events);
  EXPECT_EQ(derived.value("other"), nullptr);
  EXPECT_EQ(Context::background().value("events"), nullptr);
}

TEST(Flags, Forms) {
  // "--vault=x=y" is split at the first equals sign, giving "x=y". Parsing stops at the first
  // argument that is not a flag, so a later "-vault" lands in rest, and a flag's value may itself
  // start with a dash. A repeated flag keeps the last value.
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string vault, space, diag;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-vault", "a"}, FlagSet::Outcome::Ok, "a", "", "", {}},
      {{"-vault=a", "--vault", "b"}, FlagSet::Outcome::Ok, "b", "", "", {}},
      {{"--vault=x=y", "--space", "s", "rest", "-vault", "z"}, FlagSet::Outcome::Ok, "x=y", "s", "", {"rest", "-vault", "z"}},
      {{"--", "-vault", "a"}, FlagSet::Outcome::Ok, "", "", "", {"-vault", "a"}},
      {{"-", "x"}, FlagSet::Outcome::Ok, "", "", "", {"-", "x"}},
      {{"-vault", "-space"}, FlagSet::Outcome::Ok, "-space", "", "", {}},
      {{"-vault"}, FlagSet::Outcome::Error, "", "", "flag needs an argument: -vault\n", {}},
      {{"-x"}, FlagSet::Outcome::Error, "", "", "flag provided but not defined: -x\n", {}},
      {{"---vault"}, FlagSet::Outcome::Error, "", "", "bad flag syntax: ---vault\n", {}},
      {{"-h"}, FlagSet::Outcome::Help, "", "", "", {}},
      {{"--help"}, FlagSet::Outcome::Help, "", "", "", {}},
      {{"-help"}, FlagSet::Outcome::Help, "", "", "", {}},
  };
  for (const auto& c : cases) {
    std::string vault, space;
    FlagSet fs("mcp");
    // The flag set writes through these pointers during parse(), so the strings must still exist
    // then.
    fs.stringFlag("vault", &vault, "vault directory path");
    fs.stringFlag("space", &space, "space name under the built-in data directory");
    auto out = fs.parse(c.args);
    std::string label = c.args.empty() ? "" : c.args.front();
    EXPECT_EQ(out, c.outcome) << label;
    EXPECT_EQ(vault, c.vault) << label;
    EXPECT_EQ(space, c.space) << label;
    if (out == FlagSet::Outcome::Ok) EXPECT_EQ(fs.rest(), c.rest) << label;
    // Help has no message of its own, so its output is the usage text alone. The usage lists space
    // before vault although vault was registered first.
    if (out != FlagSet::Outcome::Ok) {
      const std::string usage =
          "Usage of mcp:\n  -space string\n    \tspace name under the built-in data directory\n"
          "  -vault string\n    \tvault directory path\n";
      EXPECT_EQ(fs.diagnostics(), c.diag + usage) << label;
    }
  }
}

}  // namespace
}  // namespace tavik
