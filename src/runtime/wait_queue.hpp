#pragma once
// Tasks suspended until their owner lets them go, first come, first served.
// A waiting task holds no worker thread: it is resumed on its own executor.
// The queue has no lock of its own: its owner guards it with the mutex that
// guards the condition the tasks wait for, so that no wake-up is lost between
// testing the condition and joining the queue.
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "runtime/runtime.hpp"
#include "util/move_only_function.hpp"

namespace zentrovask::runtime {

class WaitQueue {
 public:
  // Lets one waiting task go on; call it after unlocking the owner's mutex.
  using Resume = util::move_only_function<void()>;

  // Suspends the calling task unless `go_on()`, called with `mutex` held,
  // says that it need not wait (and may take what it waits for).
  template <class GoOn>
  Task<void> wait(std::mutex& mutex, GoOn go_on) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this, &mutex, go_on = std::move(go_on)](auto handler) mutable {
          auto resume = [handler = std::move(handler)]() mutable {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, std::move(handler));
          };
          std::unique_lock lock(mutex);
          if (go_on()) {
            lock.unlock();
            resume();
            return;
          }
          waiters_.emplace_back(std::move(resume));
        },
        asio::use_awaitable);
  }

  // With the owner's mutex held: takes the first waiter, or all of them, off
  // the queue (empty when none waits).
  Resume take_first() {
    if (waiters_.empty()) return nullptr;
    Resume first = std::move(waiters_.front());
    waiters_.pop_front();
    return first;
  }
  std::deque<Resume> take_all() { return std::exchange(waiters_, {}); }

  // With the owner's mutex held.
  size_t size() const { return waiters_.size(); }

 private:
  std::deque<Resume> waiters_;
};

}  // namespace zentrovask::runtime
