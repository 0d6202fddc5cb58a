#pragma once
// The recordings in the data folder: listing, deletion, and the checks that
// keep every file name inside the data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zentrovask::storage {

inline constexpr const char* kInvalidFilePath = "Invalid file path";
inline constexpr const char* kFileNotFoundPrefix = "File not found: ";
inline constexpr const char* kFailedToDeletePrefix = "Failed to delete file: ";

// The suffix of a recording whose timing companion we look for, and the companion's.
inline constexpr std::string_view kRecordingSuffix = ".jsonl.zst";
inline constexpr std::string_view kTimingSuffix = ".timing.zst";

// One recording of the listing. `id` and `filename` are the path relative to the data folder.
struct SavedDataEntry {
  std::string id;
  std::string filename;
  std::string stock_name;
  std::string date;
  std::string size;
};
nlohmann::ordered_json to_json(const SavedDataEntry& entry);

// A file name given by the front end, checked against the data folder.
// The dot-dot test: ".." anywhere in the name.
bool has_dot_dot(std::string_view filename);
// The containment test: `path` begins, component by component, with `data_dir`.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& data_dir);
// Whether the path's metadata can be read (following links). A name holding a
// NUL byte names no file.
bool path_exists(const std::filesystem::path& path);

// "1.2 KB", "1024.0 KB", "1.0 MB": kilobytes up to 1 MiB, megabytes above,
// one decimal, ties to even.
std::string size_text(uint64_t bytes);

// Local time as "%Y-%m-%d %H:%M:%S".
std::string local_time_text(int64_t seconds_since_epoch);

// The recordings of the data folder's first-level sub-folders, in the order
// the file system lists them; or the text of the first I/O error.
std::expected<std::vector<SavedDataEntry>, std::string> scan_saved_data();

// Removes a recording and, for a ".jsonl.zst" recording, its timing companion.
std::expected<void, std::string> delete_data_file(std::string_view filename);

// The integers of a recording's timing companion (see timing.cpp).
std::expected<std::vector<int64_t>, std::string> read_timing_file(std::string_view filename);

// The integers of a companion's decompressed text: one signed 64-bit decimal
// per line, blank lines and lines starting with "{" skipped; any other line
// makes the whole answer empty.
std::vector<int64_t> parse_timing_text(std::string_view text);

}  // namespace zentrovask::storage
