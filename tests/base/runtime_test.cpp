/*
 * Tests the runtime primitives. spawn and spawn_blocking run a callable on a pooled thread and
 * return a move-only JoinHandle; join gives the result, or an Error when the callable threw.
 * flatten_join folds a task's failure and its body's own failure into one error. channel is
 * many-senders-to-one-receiver and closes when every sender or the receiver is gone. broadcast
 * keeps a bounded backlog for each receiver and reports what a slow receiver lost.
 * CancellationToken carries waits, callbacks and child tokens. The tests share one thread pool, so
 * pool_stats includes threads left by earlier tests.
 */
#include "base/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace murmo::base {
namespace {

using namespace std::chrono_literals;

// A std::exception's what() is added after "task panicked: ". Any other thrown value gives only
// "task panicked". A void task's join still succeeds with has_value.
TEST(Spawn, JoinGivesTheResultOrTheFailure) {
  auto value = spawn([] { return 42; });
  auto nothing = spawn([] {});
  auto thrown = spawn([]() -> int { throw std::runtime_error("boom"); });
  auto odd = spawn([]() -> int { throw 7; });

  auto v = value.join();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(*v, 42);
  EXPECT_TRUE(nothing.join().has_value());
  auto t = thrown.join();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "task panicked: boom");
  auto o = odd.join();
  ASSERT_FALSE(o.has_value());
  EXPECT_EQ(o.error().message(), "task panicked");
}

TEST(Spawn, MoveOnlyTasksAndResults) {
  auto p = std::make_unique<int>(5);
  // Both the captured pointer and the returned one are move-only, so the task and its result must
  // be moved, not copied.
  auto h = spawn_blocking([p = std::move(p)] { return std::make_unique<int>(*p + 1); });
  auto r = h.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(**r, 6);
}

// A copy would let two owners join the one result; a handle moves like std::future.
static_assert(!std::is_copy_constructible_v<JoinHandle<int>>);
static_assert(!std::is_copy_assignable_v<JoinHandle<int>>);
static_assert(std::is_nothrow_move_constructible_v<JoinHandle<int>>);
static_assert(std::is_nothrow_move_assignable_v<JoinHandle<void>>);

TEST(Spawn, AMovedHandleJoinsAndTheSourceIsEmpty) {
  auto h = spawn([] { return 7; });
  JoinHandle<int> moved = std::move(h);
  EXPECT_FALSE(h.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  ASSERT_TRUE(moved.valid());
  auto r = moved.join();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 7);
}

TEST(Spawn, IdleThreadsAreReused) {
  // Makes sure the pool has at least one thread before counting. Each task below is joined before
  // the next is spawned, so the count must not grow and no more distinct thread ids than threads
  // can appear.
  ASSERT_TRUE(spawn([] {}).join().has_value());
  const std::size_t threads = pool_stats().threads;
  std::set<std::thread::id> seen;
  for (int i = 0; i < 20; ++i) {
    auto id = spawn([] { return std::this_thread::get_id(); }).join();
    ASSERT_TRUE(id.has_value());
    seen.insert(*id);
  }
  EXPECT_EQ(pool_stats().threads, threads);
  EXPECT_LE(seen.size(), threads);
}

TEST(Spawn, PoolGrowsForConcurrentWork) {
  // Eight tasks that each wait for all the others can only finish if they run at once.
  constexpr int kTasks = 8;
  std::atomic<int> arrived{0};
  CancellationToken all_here;
  std::vector<JoinHandle<void>> handles;
  for (int i = 0; i < kTasks; ++i) {
    handles.push_back(spawn([&] {
      // The eighth arrival cancels the token and releases all eight. With fewer than eight threads
      // running at once, the waiting tasks would never finish.
      if (++arrived == kTasks) all_here.cancel();
      all_here.wait();
    }));
  }
  for (auto& h : handles) EXPECT_TRUE(h.join().has_value());
  EXPECT_GE(pool_stats().threads, static_cast<std::size_t>(kTasks));
}

TEST(Spawn, JoinWithDeadlineOrCancellation) {
  CancellationToken release;
  auto h = spawn([release] {
    release.wait();
    return 1;
  });
  // join_for returns empty on timeout. join_or_cancel returns empty at once with an
  // already-cancelled token. Neither one uses up the handle, so it can still be joined later.
  EXPECT_FALSE(h.join_for(10ms).has_value());
  CancellationToken give_up;
  give_up.cancel();
  EXPECT_FALSE(h.join_or_cancel(give_up).has_value());
  EXPECT_FALSE(h.is_finished());
  release.cancel();
  CancellationToken never;
  auto r = h.join_or_cancel(never);
  ASSERT_TRUE(r.has_value());
  // join_or_cancel wraps join's result in an optional, hence the double dereference.
  EXPECT_EQ(**r, 1);
}

// A task whose body can fail joins in one level; each failure becomes the
// error the caller names for it.
TEST(Spawn, AFallibleBodyJoinsInOneLevel) {
  auto task_failed = with_context("encode join");
  auto body_failed = with_context("encode failed");
  // with_context prefixes its text and ": " to an error. task_failed maps the thread's failure,
  // and body_failed maps the Result the body returned.
  auto joined = [&](auto body) { return flatten_join(spawn(body).join(), task_failed, body_failed); };

  Result<int> value = joined([]() -> Result<int> { return 7; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 7);
  Result<int> refused = joined([]() -> Result<int> { return fail("no room"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "encode failed: no room");
  Result<int> threw = joined([]() -> Result<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().message(), "encode join: task panicked: boom");

  // Passed up as it is, chain and all; and a thread that ended without a result.
  Result<void> cause = fail("outer", Error("inner"));
  // as_is passes the body's error through unchanged, so its chain "outer: inner" survives. An
  // empty optional, for a thread that ended with no result, goes to the task-failure mapper.
  Result<void> same = flatten_join(std::optional<Result<void>>(cause), task_failed, as_is);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().chain(), "outer: inner");
  Result<void> ended = flatten_join(
      std::optional<Result<void>>(), [](const Error&) { return Error("audio thread panicked"); }, as_is);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().message(), "audio thread panicked");

  // Another error type: what the caller makes of each.
  std::expected<std::string, std::string> read = flatten_join(
      spawn([]() -> std::expected<std::string, int> { return std::unexpected(2); }).join(),
      [](const Error&) { return std::string("background task failed"); },
      [](int code) { return "code " + std::to_string(code); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "code 2");
}

TEST(Channel, ManySendersOneReceiverKeepsEachSendersOrder) {
  auto [tx, rx] = channel<std::pair<int, int>>();
  constexpr int kSenders = 4, kEach = 500;
  std::vector<JoinHandle<void>> producers;
  for (int s = 0; s < kSenders; ++s) {
    // Each producer gets its own copy of the sender.
    producers.push_back(spawn([tx = tx, s] {
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(tx.send({s, i}));
    }));
  }
  { auto drop = std::move(tx); }
  std::vector<int> next(kSenders, 0);
  int count = 0;
  while (auto m = rx.recv()) {
    // next holds the index expected next from each sender, so any reordering within one sender
    // fails. Values from different senders may interleave.
    EXPECT_EQ(m->second, next[m->first]++);
    ++count;
  }
  EXPECT_EQ(count, kSenders * kEach);
  for (auto& p : producers) EXPECT_TRUE(p.join().has_value());
}

TEST(Channel, ClosesWhenTheLastSenderGoesAfterDraining) {
  auto [tx, rx] = channel<int>();
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  { auto drop = std::move(tx); }
  EXPECT_EQ(rx.try_recv().value(), 1);
  // With a sender still alive, an empty channel gives Timeout, not Closed.
  EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);
  ASSERT_TRUE(tx2.send(2));
  { auto drop = std::move(tx2); }
  // A value sent before the last sender is dropped is still delivered. Only after that does recv
  // return nullopt and recv_for report Closed.
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Closed);
}

TEST(Channel, WaitsEndByTimeoutCancellationOrAValue) {
  auto [tx, rx] = channel<std::string>();
  EXPECT_EQ(rx.recv_for(20ms).error(), RecvError::Timeout);

  CancellationToken cancel;
  auto canceller = spawn([cancel] {
    std::this_thread::sleep_for(20ms);
    cancel.cancel();
  });
  // recv(cancel) gives Cancelled instead of waiting forever. A token that is never cancelled still
  // lets a later value through.
  EXPECT_EQ(rx.recv(cancel).error(), RecvError::Cancelled);
  EXPECT_TRUE(canceller.join().has_value());

  auto sender = spawn([tx = tx] {
    std::this_thread::sleep_for(20ms);
    return tx.send("late");
  });
  CancellationToken never;
  EXPECT_EQ(rx.recv(never).value(), "late");
  EXPECT_TRUE(sender.join().value());
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<int>();
  EXPECT_FALSE(tx.is_closed());
  { auto drop = std::move(rx); }
  // Dropping the receiver closes the channel for senders, and send returns false.
  EXPECT_TRUE(tx.is_closed());
  EXPECT_FALSE(tx.send(1));
}

TEST(Broadcast, ReceiversSeeOnlyLaterValuesAndLearnWhatTheyLost) {
  auto [tx, first] = broadcast<int>(4);
  // send returns how many receivers were live: 1 before late subscribes, 2 after.
  EXPECT_EQ(tx.send(0), 1u);
  auto late = tx.subscribe();
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(tx.send(i), 2u);

  // `first` is 7 values behind with room for 4: it lost 0, 1 and 2.
  auto lag = first.try_recv();
  ASSERT_FALSE(lag.has_value());
  EXPECT_EQ(lag.error().kind, BroadcastError::Lagged);
  EXPECT_EQ(lag.error().lost, 3u);
  for (int want = 3; want <= 6; ++want) EXPECT_EQ(first.try_recv().value(), want);
  EXPECT_EQ(first.try_recv().error().kind, BroadcastError::Timeout);

  // `late` subscribed after 0 and missed 1 and 2 only.
  EXPECT_EQ(late.try_recv().error().lost, 2u);
  EXPECT_EQ(late.try_recv().value(), 3);
}

TEST(Broadcast, NoReceiverDropsTheValueAndTheLastSenderCloses) {
  auto [tx, rx] = broadcast<int>(8);
  { auto drop = std::move(rx); }
  // With no receiver, send returns 0 and the value is gone: sub, which subscribes next, first
  // receives 2, not 1.
  EXPECT_EQ(tx.send(1), 0u);
  auto sub = tx.subscribe();
  EXPECT_EQ(tx.receiver_count(), 1u);
  auto tx2 = tx;
  EXPECT_EQ(tx2.send(2), 1u);
  { auto drop = std::move(tx); }
  { auto drop = std::move(tx2); }
  EXPECT_EQ(sub.recv().value(), 2);
  // The channel closes only when both sender copies are gone, and only after the buffered 2 has
  // been received.
  EXPECT_EQ(sub.recv().error().kind, BroadcastError::Closed);
}

TEST(Broadcast, ABlockedReceiverWakesForAValueOrCancellation) {
  auto [tx, rx] = broadcast<int>(8);
  auto sender = spawn([tx = tx] {
    std::this_thread::sleep_for(20ms);
    tx.send(9);
  });
  // recv blocks until the spawned sender's value arrives, about 20 ms later.
  EXPECT_EQ(rx.recv().value(), 9);
  EXPECT_TRUE(sender.join().has_value());
  CancellationToken cancel;
  auto canceller = spawn([cancel] {
    std::this_thread::sleep_for(20ms);
    cancel.cancel();
  });
  EXPECT_EQ(rx.recv(cancel).error().kind, BroadcastError::Cancelled);
  EXPECT_TRUE(canceller.join().has_value());
}

TEST(Cancellation, WaitsEndOnCancelFromAnotherThread) {
  CancellationToken token;
  EXPECT_FALSE(token.is_cancelled());
  // Before cancel, wait_for times out and returns false.
  EXPECT_FALSE(token.wait_for(10ms));
  auto canceller = spawn([token] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  // A one-minute sleep that must end with the cancellation, not run out.
  EXPECT_FALSE(sleep_for(std::chrono::minutes(1), token));
  EXPECT_TRUE(token.is_cancelled());
  EXPECT_TRUE(token.wait_for(0s));
  // Once cancelled, wait returns at once.
  token.wait();
  EXPECT_TRUE(canceller.join().has_value());
  CancellationToken other;
  EXPECT_TRUE(sleep_for(1ms, other));
}

TEST(Cancellation, CallbacksRunOnceAndNotAfterUnregistering) {
  CancellationToken token;
  int fired = 0, dropped = 0;
  // The registration stays alive until the end of the test, so this callback should run.
  auto reg = token.on_cancel([&] { ++fired; });
  {
    // Destroying a registration before cancel unregisters it, so ++dropped never runs.
    auto gone = token.on_cancel([&] { ++dropped; });
  }
  token.cancel();
  token.cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  // A callback registered after cancel runs at once on the registering thread, before on_cancel
  // returns.
  auto now = token.on_cancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Cancellation, UnregisteringWaitsForARunningCallback) {
  CancellationToken token;
  CancellationToken entered, release;
  std::atomic<bool> finished{false};
  // The callback runs on the canceller's thread. It signals entered, then blocks until release.
  auto reg = std::make_unique<CancelRegistration>(token.on_cancel([&] {
    entered.cancel();
    release.wait();
    finished = true;
  }));
  auto canceller = spawn([token] { token.cancel(); });
  entered.wait();
  auto releaser = spawn([release] {
    std::this_thread::sleep_for(20ms);
    release.cancel();
  });
  // entered ensures the callback is already running. The reset must block until the releaser lets
  // it finish, so finished is true afterwards.
  reg.reset();  // returns only after the callback is done
  EXPECT_TRUE(finished);
  EXPECT_TRUE(canceller.join().has_value());
  EXPECT_TRUE(releaser.join().has_value());
}

// Cancelling a child reaches neither its parent nor its siblings. Cancelling the parent reaches
// every descendant, and a child of a cancelled token starts out cancelled.
TEST(Cancellation, ChildTokensFollowTheirParentOnly) {
  CancellationToken parent;
  auto a = parent.child_token();
  auto b = parent.child_token();
  auto grandchild = a.child_token();
  b.cancel();
  EXPECT_TRUE(b.is_cancelled());
  EXPECT_FALSE(parent.is_cancelled());
  EXPECT_FALSE(a.is_cancelled());
  parent.cancel();
  EXPECT_TRUE(a.is_cancelled());
  EXPECT_TRUE(grandchild.is_cancelled());
  CancellationToken done;
  done.cancel();
  EXPECT_TRUE(done.child_token().is_cancelled());
}

}  // namespace
}  // namespace murmo::base
