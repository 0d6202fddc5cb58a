#pragma once
// The user's folders. The Windows known folders map to the XDG base
// directories here; this is the only place that knows how.
#include <filesystem>
#include <optional>

namespace zentrovask::platform {

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> roaming_data_dir();

// Local application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_data_dir();

// The user's home folder: $HOME, else the password database.
std::optional<std::filesystem::path> home_dir();

// The data folder used when the settings name none: ~/zentrovask/data.
std::filesystem::path default_data_dir();

}  // namespace zentrovask::platform
