#pragma once
// The settings file "settings.json" that the front end writes through the
// host's settings store; the native side only reads it, afresh on every use.
#include <filesystem>
#include <optional>
#include <string>

namespace zentrovask::storage {

// <roaming>/com.zentrovask.app/settings.json, or nothing without a roaming folder.
std::optional<std::filesystem::path> settings_file_path();

// The settings file as UTF-8 text, or nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> read_settings_text();

// What the native side reads for the data folder.
struct StoreData {
  std::optional<std::string> data_dir;  // "dataDir"
};

// Reads `StoreData` from the settings text: one JSON object; "dataDir" absent
// or null gives no value, a string gives it; any other type or text that is
// not one JSON object fails. Of a repeated "dataDir" the last one counts.
std::optional<StoreData> parse_store_data(std::string_view text);

// The data folder: the non-empty "dataDir" of the settings file, else the
// platform's default. Never fails; no cache.
std::filesystem::path resolve_data_dir();

}  // namespace zentrovask::storage
