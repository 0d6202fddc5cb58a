/*
 * Decides which folder holds the recordings: the settings file is located, read and parsed for
 * "dataDir", and a step that yields nothing leads to the platform's default folder. Nothing is
 * cached, so a changed setting takes effect at the next resolve_data_dir call.
 */
#include "storage/settings.hpp"

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/identity.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

namespace zentrovask::storage {

std::optional<std::filesystem::path> settings_file_path() {
  auto roaming = platform::roaming_data_dir();
  if (!roaming) return std::nullopt;
  return *roaming / identity::kIdentifier / identity::kSettingsFileName;
}

std::optional<std::string> read_settings_text() {
  auto path = settings_file_path();
  if (!path) return std::nullopt;
  auto text = platform::read_whole_file(*path);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<StoreData> parse_store_data(std::string_view text) {
  auto value = util::parse_strict(text, util::HugeNumbers::infinity);
  if (!value || !value->is_object()) return std::nullopt;
  // A repeated "dataDir" is read as the settings store and the page read
  // it: the last one decides.
  const util::json* member = util::last_member(*value, "dataDir");
  // No choice made is still a valid result, unlike a "dataDir" of another type, which fails the
  // parse.
  if (member == nullptr || member->is_null()) return StoreData{};
  if (!member->is_string()) return std::nullopt;
  return StoreData{member->get<std::string>()};
}

std::filesystem::path resolve_data_dir() {
  auto text = read_settings_text();
  if (!text) return platform::default_data_dir();
  auto data = parse_store_data(*text);
  // An empty text would become an empty path, and names joined to it would be looked up in the
  // working directory.
  if (!data || !data->data_dir || data->data_dir->empty()) return platform::default_data_dir();
  return std::filesystem::path(*data->data_dir);
}

}  // namespace zentrovask::storage
