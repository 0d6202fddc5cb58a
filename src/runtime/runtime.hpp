#pragma once
// The asynchronous run time: one pool of worker threads running C++20
// coroutines (Boost.Asio awaitables). Tasks are lazy: nothing runs before they
// are awaited or spawned.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>

namespace zentrovask::runtime {

template <class T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;
using Duration = std::chrono::steady_clock::duration;

// Starts `task` on `executor` and forgets it: nothing waits for it, and a
// failure inside it ends only the task.
template <class T>
void spawn_detached(const Executor& executor, Task<T> task) {
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr) {});
  } else {
    boost::asio::co_spawn(executor, std::move(task), [](std::exception_ptr, T) {});
  }
}

// Blocks the calling thread (never a worker of `executor`) until `task` has
// completed on `executor`, or until `bound` has passed. The result, or nothing
// when the bound passed first; the task itself goes on in that case.
template <class T>
std::optional<T> block_on(const Executor& executor, Task<T> task, std::optional<Duration> bound = std::nullopt) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(executor, std::move(task), [promise](std::exception_ptr error, T value) {
    if (error) {
      promise->set_exception(error);
    } else {
      promise->set_value(std::move(value));
    }
  });
  if (bound && future.wait_for(*bound) != std::future_status::ready) return std::nullopt;
  return future.get();
}

// The same for a task without a result: true when it completed within the bound.
bool block_on(const Executor& executor, Task<void> task, std::optional<Duration> bound = std::nullopt);

// Awaits `task` for at most `bound`: true when it completed in time. When the
// bound passes first the task goes on by itself, so it must own what it uses.
Task<bool> complete_within(Task<void> task, Duration bound);

// Suspends the current task for `duration` without holding its thread.
Task<void> sleep_for(Duration duration);

// Lets the other ready tasks run once, then continues.
Task<void> yield_once();

// The worker threads.
class Runtime {
 public:
  explicit Runtime(unsigned threads = default_thread_count());
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return pool_.get_executor(); }

  template <class T>
  void spawn(Task<T> task) {
    spawn_detached(executor(), std::move(task));
  }

  // Stops the threads and waits for them; running tasks end where they stand.
  void shutdown();

  static unsigned default_thread_count();

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace zentrovask::runtime
