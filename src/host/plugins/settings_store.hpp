#pragma once
// A key-value store kept in one JSON file. Saving writes atomically (a
// temporary file renamed over the old one) and merges the keys set since the
// last load or save into what the file holds then, so keys that others wrote
// meanwhile stay as they were. Saves of several stores of the same file, in
// this process or another, take turns: each holds an advisory lock on
// "<name>.lock" beside the file from its read to its rename.
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/command.hpp"

namespace zentrovask::host::plugins {

// How deeply a stored value may nest arrays and objects. Settings are
// shallow; the limit keeps the recursive copying and printing of values
// bounded, whatever a file or a caller holds.
inline constexpr size_t kMaxSettingsDepth = 128;

// The store's reading of a settings file's text: its one JSON object, the
// last member winning for a repeated key; nothing when the text is not one
// JSON object (a byte-order mark, trailing text, invalid UTF-8, nesting
// deeper than kMaxSettingsDepth). Never recurses on the text's nesting.
std::optional<json> parse_settings_object(std::string_view text);

class SettingsStore {
 public:
  // Reads the file; a missing file is an empty store. A file whose text is
  // not one JSON object, or that is not a regular file (a FIFO, a device),
  // is set aside (set_aside_as) and the store starts empty. Fails when the
  // file cannot be read at all (a folder, no permission), or cannot be set
  // aside (the file is then left alone). A symbolic link is followed: the
  // file it names is read, set aside and written, and the link stays.
  static std::expected<SettingsStore, std::string> load(std::filesystem::path file);

  std::optional<json> get(std::string_view key) const;
  void set(std::string key, json value);
  std::expected<void, std::string> save();

  const std::filesystem::path& file() const { return file_; }
  // Where the load put the unreadable file it found, and why it could not be
  // read ("it does not hold one JSON object").
  const std::optional<std::filesystem::path>& set_aside_as() const { return set_aside_as_; }
  const std::string& set_aside_because() const { return set_aside_because_; }

 private:
  std::filesystem::path file_;
  std::optional<std::filesystem::path> set_aside_as_;
  std::string set_aside_because_;
  json values_ = json::object();
  std::set<std::string, std::less<>> changed_;
};

// A store's file name must stay inside the application's folder: one plain
// file name, no folder part.
bool is_plain_file_name(std::string_view name);

// Writes `content` to `file` atomically: other readers see the old or the
// new file, never a part of one. When `file` is a symbolic link, the file it
// names is written (beside itself) and the link stays.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace zentrovask::host::plugins
