#include "runtime/runtime.hpp"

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
  future.get();
  return true;
}

Task<void> sleep_for(Duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<void> yield_once() {
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
}

Runtime::Runtime(unsigned threads) : pool_(threads) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  pool_.stop();
  pool_.join();
}

unsigned Runtime::default_thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n < 2 ? 2 : n;
}

}  // namespace zentrovask::runtime
