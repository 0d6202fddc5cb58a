#pragma once
#include <filesystem>
#include <optional>

namespace zentrovask::platform {

// The path of the running executable, read while it still names the file
// that was started (a replaced file keeps its path, not its name).
std::optional<std::filesystem::path> current_executable_path();

}  // namespace zentrovask::platform
