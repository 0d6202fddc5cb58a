#include "runtime/async_mutex.hpp"

namespace zentrovask::runtime {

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
  co_await waiters_.wait(state_mutex_, [this] {
    // Released since the test above: take it. Otherwise ownership is handed over by unlock(), which
    // leaves `locked_` true for the waiter it lets go.
    if (locked_) return false;
    locked_ = true;
    return true;
  });
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  WaitQueue::Resume next;
  {
    std::lock_guard lock(state_mutex_);
    next = waiters_.take_first();
    if (!next) {
      locked_ = false;
      return;
    }
  }
  next();
}

size_t AsyncMutex::waiter_count() {
  std::lock_guard lock(state_mutex_);
  return waiters_.size();
}

}  // namespace zentrovask::runtime
