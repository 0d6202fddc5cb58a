// The settings store's file, read and written back, over arbitrary content:
// a file it refuses stays byte for byte as it was (and no scratch file is
// left beside it); a file it takes gives the values a plain JSON reader
// finds (last repeat wins); after keys are set and saved, the file and a
// fresh load hold exactly the old values with the set ones over them, also
// when another writer replaced the file between load and save.
//
// Input: byte 0 holds flags (bit 0: another writer replaces the file before
// the save), bytes 1-2 the length of the file's content (little-endian, cut
// to what there is), then the content, then the keys to set as one JSON
// object, then after a NUL byte the other writer's file.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/plugins/settings_store.hpp"
#include "support/fuzz_support.hpp"

using namespace zentrovask;
namespace fs = std::filesystem;
using plain_json = nlohmann::json;  // keys sorted, so that key order never matters
using host::plugins::SettingsStore;

namespace {

// Only the store's own file is left in its folder.
void check_folder_holds_only(const fs::path& file) {
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    FUZZ_CHECK(entry.path() == file);
  }
}

// A JSON object as a plain reader reads it, or nothing.
std::optional<plain_json> plain_object(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  plain_json value = plain_json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Every key of `want` reads back equal through `store`, and `file` holds
// exactly `want`.
void check_holds(const SettingsStore& store, const fs::path& file, const plain_json& want) {
  for (const auto& [key, value] : want.items()) {
    auto got = store.get(key);
    FUZZ_CHECK(got.has_value());
    FUZZ_CHECK(plain_json::parse(got->dump()) == value);
  }
  auto on_disk = plain_object(fuzz::read_bytes(file));
  FUZZ_CHECK(on_disk.has_value());
  FUZZ_CHECK(*on_disk == want);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const bool other_writer = data[0] & 1;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const size_t length = std::min<size_t>(data[1] | (size_t{data[2]} << 8), rest.size());
  const std::string_view content = rest.substr(0, length);
  const std::string_view tail = rest.substr(length);
  const size_t nul = tail.find('\0');
  const std::string_view sets_text = tail.substr(0, nul);
  const std::string_view other_text = nul == std::string_view::npos ? std::string_view() : tail.substr(nul + 1);

  const fs::path folder = fuzz::private_home() / "store";
  fs::remove_all(folder);
  const fs::path file = folder / "settings.json";
  fuzz::write_bytes(file, content);

  auto store = SettingsStore::load(file);
  const auto plain = plain_object(content);
  if (!store) {
    // Refused: the file is left exactly as it was.
    FUZZ_CHECK(fuzz::read_bytes(file) == content);
    check_folder_holds_only(file);
    return 0;
  }
  // Taken: it was one JSON object, and the store holds what a plain reader
  // reads from it.
  FUZZ_CHECK(plain.has_value());
  for (const auto& [key, value] : plain->items()) {
    auto got = store->get(key);
    FUZZ_CHECK(got.has_value());
    FUZZ_CHECK(plain_json::parse(got->dump()) == value);
  }

  // The keys set from the page: values a plain reader took, so always valid
  // UTF-8 and finite numbers.
  const auto sets = plain_object(sets_text).value_or(plain_json::object());
  for (const auto& [key, value] : sets.items()) store->set(key, host::json::parse(value.dump()));

  plain_json want = *plain;
  if (other_writer) {
    if (auto other = plain_object(other_text)) {
      fuzz::write_bytes(file, other->dump());
      want = *other;
    }
  }
  for (const auto& [key, value] : sets.items()) want[key] = value;

  auto saved = store->save();
  FUZZ_CHECK(saved.has_value());
  check_folder_holds_only(file);
  check_holds(*store, file, want);

  // What it wrote it reads back equal; saving again changes nothing.
  const std::string written = fuzz::read_bytes(file);
  auto again = SettingsStore::load(file);
  FUZZ_CHECK(again.has_value());
  check_holds(*again, file, want);
  FUZZ_CHECK(again->save().has_value());
  FUZZ_CHECK(fuzz::read_bytes(file) == written);
  return 0;
}
