/*
 * Connects coroutines with plain threads and time limits, and runs the worker pool. Both bounded
 * waits spawn the task on its own and merely stop waiting at the bound. The promise or channel is
 * therefore shared with the completion handler, which may still use it after the waiter has left.
 */
#include "runtime/runtime.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

namespace zentrovask::runtime {

namespace asio = boost::asio;

bool block_on(const Executor& executor, Task<void> task, std::optional<Duration> bound) {
  auto promise = std::make_shared<std::promise<void>>();
  auto future = promise->get_future();
  asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr error) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value();
    }
  });
  if (bound && future.wait_for(*bound) != std::future_status::ready) return false;
  // Rethrows an exception that ended the task, so true also means that it did not fail.
  future.get();
  return true;
}

Task<bool> complete_within(Task<void> task, Duration bound) {
  using namespace asio::experimental::awaitable_operators;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  // Errors arrive as values instead of exceptions, so whichever operation ends first settles the
  // || below and the other is cancelled.
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  auto executor = co_await asio::this_coro::executor;
  // The task runs apart from this one, so that giving up on it at the bound
  // needs nothing of it; it reports its end through the channel.
  auto done = std::make_shared<Done>(executor, 1);
  // The exception is dropped: a task that throws within the bound counts as completed. The
  // channel's one slot keeps the signal even if nobody is receiving yet.
  asio::co_spawn(executor, std::move(task),
                 [done](std::exception_ptr) { done->try_send(boost::system::error_code{}); });
  asio::steady_timer timer(executor, bound);
  auto first = co_await (done->async_receive(use_tuple) || timer.async_wait(use_tuple));
  co_return first.index() == 0;
}

Task<void> sleep_for(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> yield_once() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

Runtime::Runtime(unsigned threads) : pool_(threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  // join() alone would wait for outstanding work to finish; stopping first abandons it. A pool
  // thread must not call this, as it would wait for itself.
  pool_.stop();
  pool_.join();
}

unsigned Runtime::default_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency() may return 0 when the count is unknown; 0 and 1 both give 2, and 8
  // stays 8.
  return n < 2 ? 2 : n;
}

}  // namespace zentrovask::runtime
