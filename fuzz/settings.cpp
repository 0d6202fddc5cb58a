// The small JSON files the native side reads: the settings file (the data
// folder and the recorder port, the last of a repeated key deciding) and the
// machine id (its key once), over arbitrary content, against a plain JSON
// reader and a key count of its own.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/folders.hpp"
#include "recorder/recorder_source.hpp"
#include "storage/settings.hpp"
#include "support/fuzz_support.hpp"
#include "telemetry/state.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

using namespace zentrovask;
using util::json;
namespace fs = std::filesystem;

namespace {

struct Plain {
  bool ok = false;                    // one JSON object, no byte-order mark, valid UTF-8
  json value;                         // the last of a repeated key
  std::map<std::string, int> counts;  // top-level keys, repeats included
};

Plain read_plain(std::string_view text) {
  Plain plain;
  if (text.starts_with("\xEF\xBB\xBF") || !util::is_valid_utf8(text)) return plain;
  auto value = fuzz::plain_parse(text, [&](const std::string& key) { ++plain.counts[key]; });
  if (!value || !value->is_object()) return plain;
  plain.value = std::move(*value);
  plain.ok = true;
  return plain;
}

int count(const Plain& plain, const std::string& key) {
  auto it = plain.counts.find(key);
  return it == plain.counts.end() ? 0 : it->second;
}

// The last "dataDir" or "recorderPort" decides, as in a plain reader; null
// when the member is absent or the text is no object.
json last(const Plain& plain, const std::string& key) {
  return plain.ok && plain.value.contains(key) ? plain.value[key] : json();
}

// The data folder the settings name: a non-empty string under the last
// "dataDir"; else the default.
fs::path expected_data_dir(const Plain& plain) {
  const json member = last(plain, "dataDir");
  if (!member.is_string() || member.get_ref<const std::string&>().empty()) return platform::default_data_dir();
  return fs::path(member.get<std::string>());
}

std::uint16_t expected_port(const Plain& plain) {
  const json member = last(plain, "recorderPort");
  if (!member.is_number_unsigned() || member.get<std::uint64_t>() > 65535) return 19000;
  return static_cast<std::uint16_t>(member.get<std::uint64_t>());
}

bool has_machine_id_form(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = id[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return id[14] == '4' && std::string_view("89abcdef").find(id[19]) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Plain plain = read_plain(text);

  // StoreData straight from the text.
  const auto store = storage::parse_store_data(text);
  if (!plain.ok) {
    FUZZ_CHECK(!store);
  } else {
    const json member = last(plain, "dataDir");
    FUZZ_CHECK(store.has_value() == (member.is_null() || member.is_string()));
    if (store) FUZZ_CHECK(store->data_dir.has_value() == member.is_string());
    if (store && store->data_dir) FUZZ_CHECK(*store->data_dir == member.get<std::string>());
  }
  FUZZ_CHECK(recorder::parse_recorder_port(text) == expected_port(plain));

  // The same through the settings file, read afresh.
  fuzz::write_bytes(*storage::settings_file_path(), text);
  FUZZ_CHECK(storage::resolve_data_dir() == expected_data_dir(plain));
  FUZZ_CHECK(recorder::read_recorder_port() == expected_port(plain));

  // The same bytes as "machine_id.json": a non-empty string under
  // "machine_id", present once in an object, is the id and leaves the file
  // alone; anything else makes a new id and rewrites the file.
  const fs::path id_file = *telemetry::telemetry_dir() / "machine_id.json";
  fuzz::write_bytes(id_file, text);
  const std::string id = telemetry::load_or_create_machine_id();
  const bool usable_id = plain.ok && count(plain, "machine_id") == 1 && plain.value["machine_id"].is_string() &&
                         !plain.value["machine_id"].get_ref<const std::string&>().empty();
  if (usable_id) {
    FUZZ_CHECK(id == plain.value["machine_id"].get<std::string>());
    FUZZ_CHECK(fuzz::read_bytes(id_file) == text);
  } else {
    FUZZ_CHECK(has_machine_id_form(id));
    FUZZ_CHECK(fuzz::read_bytes(id_file) == R"({"machine_id":")" + id + R"("})");
  }
  return 0;
}
