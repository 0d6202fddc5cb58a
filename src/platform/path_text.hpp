#pragma once
// Paths as text for the front end and for the recorder service.
#include <filesystem>
#include <optional>
#include <string>

namespace zentrovask::platform {

// The path as UTF-8; every byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string path_to_text_lossy(const std::filesystem::path& path);

// Whether `path` begins with `base`, comparing whole components
// ("/a/bc" does not begin with "/a/b"); repeated separators and "." components
// after the first do not count.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base);

// `path` with the leading components of `base` removed, or nothing when it
// does not begin with them.
std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace zentrovask::platform
