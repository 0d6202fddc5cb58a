#include "support/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zentrovask::testkit {

void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed: " + path.string());
}

bool make_null_device(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
}

namespace {

// Opens the FIFO for reading and writing, which never waits: a call blocked
// in its open for reading gets a writer, one blocked in its open for writing
// a reader. What it wrote is drained; closing then ends a blocked read. When
// the FIFO is gone (the call moved it), the call may still be on its way
// out: a moment's wait instead.
void open_both_ends_once(const std::filesystem::path& fifo) {
  int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return;
  }
  char buffer[4096];
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(fd);
}

}  // namespace

bool returns_within(const std::function<void()>& work, const std::filesystem::path& fifo, std::chrono::seconds bound) {
  // A call that writes into the FIFO after the helper closed it must fail
  // with EPIPE rather than end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  std::mutex mutex;
  std::condition_variable returned;
  bool done = false;
  std::thread runner([&] {
    work();
    std::lock_guard lock(mutex);
    done = true;
    returned.notify_all();
  });
  std::unique_lock lock(mutex);
  if (returned.wait_for(lock, bound, [&] { return done; })) {
    lock.unlock();
    runner.join();
    return true;
  }
  for (int attempt = 0; attempt < 200 && !done; ++attempt) {
    lock.unlock();
    open_both_ends_once(fifo);
    lock.lock();
  }
  if (!done) {
    std::fprintf(stderr, "a call stayed blocked on %s\n", fifo.c_str());
    std::abort();
  }
  lock.unlock();
  runner.join();
  return false;
}

}  // namespace zentrovask::testkit
