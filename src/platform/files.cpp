#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zentrovask::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<size_t, int> File::read(void* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<File, int> open_for_reading(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return File(fd);
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  std::string content;
  char buffer[65536];
  for (;;) {
    auto n = file->read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    content.append(buffer, *n);
  }
  return content;
}

std::expected<void, int> write_whole_file(const std::filesystem::path& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  File file(fd);
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace zentrovask::platform
