#pragma once
// A UI thread of a test's own: posted work runs there, in order.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace zentrovask::testkit {

class UiThread {
 public:
  UiThread() : thread_([this] { loop(); }) {}
  ~UiThread() {
    post([this] { done_ = true; });
    thread_.join();
  }
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    ready_.notify_one();
  }
  // Waits until everything posted so far has run.
  void flush() {
    std::promise<void> done;
    post([&] { done.set_value(); });
    done.get_future().wait();
  }

 private:
  void loop() {
    while (!done_) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  bool done_ = false;  // UI thread only
  std::thread thread_;
};

}  // namespace zentrovask::testkit
