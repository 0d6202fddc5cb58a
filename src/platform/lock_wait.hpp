#pragma once
// A wait for a lock that another process holds, blocked in the kernel on a
// thread of its own. Blocked there, the waiter gets the lock as soon as its
// holder lets go; one that slept between tries would lose it, again and
// again, to a holder that takes it anew at once. Whoever waits may give up
// when it likes: the thread then goes on waiting, and lets go of the lock
// the moment it comes.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/files.hpp"

namespace zentrovask::platform {

class LockWait {
 public:
  using Outcome = std::expected<FileLock, int>;

  // Starts waiting for the lock on the open lock file `file`.
  static std::shared_ptr<LockWait> start(File file);

  // Calls `ended` once the wait has ended: at once, here, when it has; else
  // on the waiting thread. Never after finish() gave the wait up.
  void when_ended(std::function<void()> ended);
  // Blocks the calling thread until the wait ends or `bound` has passed;
  // true when it ended.
  bool wait_for(std::chrono::steady_clock::duration bound);
  // The outcome once the wait has ended. While it goes on: nothing, and the
  // wait is given up.
  std::optional<Outcome> finish();

 private:
  void ended(Outcome outcome);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Outcome> outcome_;
  bool given_up_ = false;
  std::function<void()> on_end_;
};

}  // namespace zentrovask::platform
