// The settings store's file, read and written back, over arbitrary content:
// a file it cannot read as one object is set aside byte for byte as it was
// and the store starts empty (no scratch file is left beside it); a file it
// takes gives the values a plain JSON reader finds (last repeat wins); after
// keys are set and saved, the file and a fresh load hold exactly the old
// values with the set ones over them, also when another writer replaced the
// file between load and save (an unreadable replacement is set aside too).
// Besides the file, only the lock file "settings.json.lock" appears: made by
// the first save or set-aside, and left in place.
//
// Input: byte 0 holds flags (bit 0: another writer replaces the file before
// the save), bytes 1-2 the length of the file's content (little-endian, cut
// to what there is), then the content, then the keys to set as one JSON
// object, then after a NUL byte the other writer's file.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/plugins/settings_store.hpp"
#include "support/fuzz_support.hpp"
#include "util/json_strict.hpp"

using namespace zentrovask;
namespace fs = std::filesystem;
using plain_json = nlohmann::json;  // keys sorted, so that key order never matters
using host::plugins::SettingsStore;

namespace {

// The files in the store's folder, by name.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<fs::path> sorted(std::vector<fs::path> files) {
  std::sort(files.begin(), files.end());
  return files;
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
  const fs::path lock = folder / "settings.json.lock";
  fuzz::write_bytes(file, content);

  auto store = SettingsStore::load(file);
  FUZZ_CHECK(store.has_value());
  const auto plain = plain_object(content);
  plain_json want = plain_json::object();
  if (const auto& aside = store->set_aside_as()) {
    // Not one object: kept aside exactly as it was (under the lock), and
    // the store is empty.
    FUZZ_CHECK(files_in(folder) == sorted({*aside, lock}));
    FUZZ_CHECK(fuzz::read_bytes(*aside) == content);
    fs::remove(*aside);
  } else {
    // Taken: it was one JSON object, and the store holds what a plain
    // reader reads from it. The file is as it was.
    FUZZ_CHECK(plain.has_value());
    for (const auto& [key, value] : plain->items()) {
      auto got = store->get(key);
      FUZZ_CHECK(got.has_value());
      FUZZ_CHECK(plain_json::parse(got->dump()) == value);
    }
    FUZZ_CHECK(files_in(folder) == std::vector<fs::path>{file});
    FUZZ_CHECK(fuzz::read_bytes(file) == content);
    want = *plain;
  }

  // The keys set from the page: values a plain reader took, so always valid
  // UTF-8 and finite numbers. The store's set command refuses a value nested
  // deeper than the file may hold, so none such is set here.
  const auto sets = plain_object(sets_text).value_or(plain_json::object());
  std::vector<std::pair<std::string, host::json>> kept_sets;
  for (const auto& [key, value] : sets.items()) {
    auto stored = host::json::parse(value.dump());
    if (util::nests_deeper_than(stored, host::plugins::kMaxSettingsDepth - 1)) continue;
    kept_sets.emplace_back(key, std::move(stored));
  }
  for (const auto& [key, value] : kept_sets) store->set(key, value);

  std::optional<std::string> other_aside;
  if (other_writer) {
    // Another writer's file: taken into the save when it is one object,
    // else set aside by the save, which then starts from what it holds.
    fuzz::write_bytes(file, other_text);
    if (host::plugins::parse_settings_object(other_text)) {
      const auto other = plain_object(other_text);
      FUZZ_CHECK(other.has_value());
      want = *other;
    } else {
      other_aside = other_text;
    }
  }
  for (const auto& [key, value] : kept_sets) want[key] = plain_json::parse(value.dump());

  auto saved = store->save();
  FUZZ_CHECK(saved.has_value());
  if (other_aside) {
    auto files = files_in(folder);
    std::erase(files, file);
    std::erase(files, lock);
    FUZZ_CHECK(files.size() == 1);
    const fs::path aside = files[0];
    FUZZ_CHECK(aside.filename().string().starts_with("settings.json.unreadable-"));
    FUZZ_CHECK(fuzz::read_bytes(aside) == *other_aside);
    fs::remove(aside);
  }
  FUZZ_CHECK(files_in(folder) == sorted({file, lock}));
  check_holds(*store, file, want);

  // What it wrote it reads back equal; saving again changes nothing.
  const std::string written = fuzz::read_bytes(file);
  auto again = SettingsStore::load(file);
  FUZZ_CHECK(again.has_value() && !again->set_aside_as());
  check_holds(*again, file, want);
  FUZZ_CHECK(again->save().has_value());
  FUZZ_CHECK(fuzz::read_bytes(file) == written);
  return 0;
}
