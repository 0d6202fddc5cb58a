#pragma once
// An asynchronous mutual-exclusion lock with one holder. A task that has to
// wait is suspended without holding its worker thread, and waiters are let in
// first come, first served.
#include <cstddef>
#include <mutex>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/wait_queue.hpp"

namespace zentrovask::runtime {

class AsyncMutex {
 public:
  // Holds the lock until destroyed (or moved from).
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release();

   private:
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Task<Guard> lock();

  // Tasks suspended in lock() now; for tests and diagnostics.
  size_t waiter_count();

 private:
  void unlock();

  std::mutex state_mutex_;
  bool locked_ = false;
  WaitQueue waiters_;
};

}  // namespace zentrovask::runtime
