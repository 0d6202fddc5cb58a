/*
 * Runs a blocking lock wait on a detached thread that shares ownership of the LockWait, so the
 * object outlives a caller that drops its handle. The mutex guards the outcome, the callback and
 * the given-up flag, so ended and finish cannot miss each other.
 */
#include "platform/lock_wait.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

namespace zentrovask::platform {

std::shared_ptr<LockWait> LockWait::start(File file) {
  auto wait = std::make_shared<LockWait>();
  try {
    std::thread([wait, file = std::move(file)]() mutable { wait->ended(lock_file_waiting(std::move(file))); }).detach();
  } catch (const std::system_error& error) {
    // No thread started, so the failure is stored as the outcome and a later when_ended calls back
    // at once.
    wait->ended(std::unexpected(error.code().value()));
  }
  return wait;
}

void LockWait::ended(Outcome outcome) {
  std::function<void()> tell;
  {
    std::lock_guard lock(mutex_);
    // Nobody wants it any more: the outcome goes here, and the lock with it.
    if (given_up_) return;
    outcome_ = std::move(outcome);
    tell = std::move(on_end_);
  }
  changed_.notify_all();
  // Called with the mutex released, so the callback may itself call finish.
  if (tell) tell();
}

void LockWait::when_ended(std::function<void()> ended) {
  std::unique_lock lock(mutex_);
  if (!outcome_) {
    on_end_ = std::move(ended);
    return;
  }
  lock.unlock();
  ended();
}

bool LockWait::wait_for(std::chrono::steady_clock::duration bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return outcome_.has_value(); });
}

std::optional<LockWait::Outcome> LockWait::finish() {
  std::lock_guard lock(mutex_);
  if (!outcome_) {
    given_up_ = true;
    on_end_ = nullptr;
    return std::nullopt;
  }
  return std::move(outcome_);
}

}  // namespace zentrovask::platform
