#pragma once
// How often the window loads its page again after the page's process ended:
// a page that keeps ending its process (a crash at every start, say) would
// otherwise be loaded over and over.
#include <chrono>
#include <cstddef>
#include <deque>

namespace zentrovask::host {

class ReloadLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `most` reloads within any stretch of `within`.
  ReloadLimit(size_t most, Clock::duration within) : most_(most), within_(within) {}

  // Whether a reload at `now` stays within the limit; one that does counts.
  bool take(Clock::time_point now) {
    while (!taken_.empty() && now - taken_.front() >= within_) taken_.pop_front();
    if (taken_.size() >= most_) return false;
    taken_.push_back(now);
    return true;
  }

 private:
  size_t most_;
  Clock::duration within_;
  std::deque<Clock::time_point> taken_;
};

}  // namespace zentrovask::host
