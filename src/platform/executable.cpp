#include "platform/executable.hpp"

#include <unistd.h>

#include <vector>

namespace zentrovask::platform {

std::optional<std::filesystem::path> current_executable_path() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<size_t>(n));
  // Linux marks a file replaced since it was started; its old path is the one we want.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return std::filesystem::path(path);
}

}  // namespace zentrovask::platform
