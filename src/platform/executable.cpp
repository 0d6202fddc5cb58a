#include "platform/executable.hpp"

#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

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

std::expected<void, int> start_program(const std::filesystem::path& path) {
  std::string program = path.string();
  char* argv[] = {program.data(), nullptr};
  pid_t child = 0;
  // The C library reports a failed exec here as well, not only a failed fork.
  int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return std::unexpected(error);
  return {};
}

}  // namespace zentrovask::platform
