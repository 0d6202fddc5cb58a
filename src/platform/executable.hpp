#pragma once
#include <expected>
#include <filesystem>
#include <optional>

namespace zentrovask::platform {

// The path of the running executable, read while it still names the file
// that was started (a replaced file keeps its path, not its name).
std::optional<std::filesystem::path> current_executable_path();

// Starts the program at `path` with no arguments and this process's
// environment, without waiting for it. The error number when it cannot be
// started (missing, not executable, not a program this system runs).
std::expected<void, int> start_program(const std::filesystem::path& path);

}  // namespace zentrovask::platform
