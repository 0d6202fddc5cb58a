/*
 * Exercises the coroutine runtime and AsyncMutex on real worker threads. Test bodies stay on the
 * gtest thread and enter coroutines through block_on, which waits for a result, or rt.spawn, whose
 * tasks report through atomics or a locked vector that wait_until polls. Both mutex tests take the
 * lock first, let the waiters queue up, and release it only once waiter_count shows them all.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

using namespace zentrovask::runtime;
using namespace std::chrono_literals;

namespace {

// The predicate is tested before the deadline, so a condition that already holds succeeds even
// with a zero limit.
template <class Predicate>
bool wait_until(Predicate predicate, std::chrono::milliseconds limit = 5000ms) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(Runtime, BlockOnReturnsTheResult) {
  Runtime rt(2);
  auto value = block_on(rt.executor(), []() -> Task<int> {
    co_await sleep_for(5ms);
    co_return 42;
  }());
  EXPECT_EQ(value, 42);
}

TEST(Runtime, BlockOnGivesUpAtItsBound) {
  Runtime rt(2);
  // The 50ms bound runs out long before the 10s sleep, so the result tests false; a Task<void>
  // that ends in time tests true.
  EXPECT_FALSE(block_on(
      rt.executor(), []() -> Task<void> { co_await sleep_for(10s); }(), 50ms));
  EXPECT_TRUE(block_on(
      rt.executor(), []() -> Task<void> { co_return; }(), 5s));
}

// Coroutine lambdas take everything as parameters: a capture would live in
// the closure object, which is gone once the task is started.
TEST(Runtime, YieldLetsAnotherReadyTaskRun) {
  Runtime rt(1);
  std::vector<int> order;
  block_on(rt.executor(), [](std::vector<int>* order) -> Task<void> {
    // With one worker the posted handler cannot run until this coroutine suspends, so 1 goes in
    // before 2, and yield_once lets 2 in before 3.
    boost::asio::post(co_await boost::asio::this_coro::executor, [order] { order->push_back(2); });
    order->push_back(1);
    co_await yield_once();
    order->push_back(3);
  }(&order));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(AsyncMutex, AdmitsWaitersFirstComeFirstServed) {
  Runtime rt(4);
  AsyncMutex mutex;
  auto held = block_on(rt.executor(), mutex.lock());
  ASSERT_TRUE(held);

  std::vector<int> admitted;
  std::mutex m;
  std::atomic<int> done = 0;
  constexpr int kWaiters = 8;
  for (int i = 0; i < kWaiters; ++i) {
    rt.spawn(
        [](AsyncMutex* mutex, std::mutex* m, std::vector<int>* admitted, std::atomic<int>* done, int i) -> Task<void> {
          auto guard = co_await mutex->lock();
          {
            std::lock_guard lock(*m);
            admitted->push_back(i);
          }
          // The guard is still held during this sleep, so the next waiter gets in only after it.
          co_await sleep_for(1ms);
          ++*done;
        }(&mutex, &m, &admitted, &done, i));
    // The next waiter starts only once this one is queued.
    ASSERT_TRUE(wait_until([&] { return mutex.waiter_count() == static_cast<size_t>(i + 1); }));
  }
  held->release();
  // Each increment of done follows its push, so at 8 the vector is complete and can be read
  // without m.
  ASSERT_TRUE(wait_until([&] { return done == kWaiters; }));
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(admitted, expected);
}

TEST(AsyncMutex, WaitersDoNotHoldTheirThread) {
  Runtime rt(1);  // one worker: a blocked waiter would stall everything
  AsyncMutex mutex;
  auto held = block_on(rt.executor(), mutex.lock());
  std::atomic<int> admitted = 0;
  for (int i = 0; i < 5; ++i) {
    rt.spawn([](AsyncMutex* mutex, std::atomic<int>* admitted) -> Task<void> {
      auto guard = co_await mutex->lock();
      ++*admitted;
    }(&mutex, &admitted));
  }
  ASSERT_TRUE(wait_until([&] { return mutex.waiter_count() == 5; }));
  // Another task still runs on the single worker while five wait.
  auto other = block_on(
      rt.executor(), []() -> Task<int> { co_return 7; }(), 5s);
  EXPECT_EQ(other, 7);
  EXPECT_EQ(admitted, 0);
  held->release();
  ASSERT_TRUE(wait_until([&] { return admitted == 5; }));
}
