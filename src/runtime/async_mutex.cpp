#include "runtime/async_mutex.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

namespace zentrovask::runtime {

namespace asio = boost::asio;

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    std::lock_guard lock(state_mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        std::unique_lock lock(state_mutex_);
        if (!locked_) {
          // Released between the fast path and here: take it now.
          locked_ = true;
          lock.unlock();
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
          return;
        }
        waiters_.emplace_back([handler = std::move(handler)]() mutable {
          auto executor = asio::get_associated_executor(handler);
          asio::post(executor, std::move(handler));
        });
      },
      asio::use_awaitable);
  // Ownership was handed over by unlock(): `locked_` stayed true for us.
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  util::move_only_function<void()> next;
  {
    std::lock_guard lock(state_mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

size_t AsyncMutex::waiter_count() {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

}  // namespace zentrovask::runtime
