#pragma once
// File access. POSIX opens never lock a file against other readers, writers
// or its deletion, which is the sharing the recorder service relies on while
// we read a recording it still writes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentrovask::platform {

// An open file descriptor that closes itself.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

  // Reads up to `size` bytes; 0 at the end. Retries on EINTR.
  std::expected<size_t, int> read(void* buffer, size_t size);

 private:
  int fd_ = -1;
};

// Opens for reading; the error is the errno value.
std::expected<File, int> open_for_reading(const std::filesystem::path& path);

// Reads a whole file; the error is the errno value.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Writes `content` to the file, creating it or cutting it to nothing first.
std::expected<void, int> write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zentrovask::platform
