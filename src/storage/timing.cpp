// Timing companions: one signed integer per line, zstd-compressed. We hand
// the numbers over without reading meaning into them.
#include <charconv>

#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "storage/saved_data.hpp"
#include "storage/settings.hpp"
#include "storage/zstd_reader.hpp"
#include "util/utf8.hpp"

namespace zentrovask::storage {

namespace fs = std::filesystem;

namespace {

// An optional single sign, then one or more decimal digits, within int64.
std::optional<int64_t> parse_i64(std::string_view text) {
  // The sign is removed from a copy, and at most once, so "+-5" fails at the digit check because
  // its second sign is still there.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a minus sign but not a plus sign.
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  // Overflow shows up here as an error code: "9223372036854775808" is refused, while
  // "-9223372036854775808" is the smallest accepted value.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// All or nothing: one line that is not a number discards every value read so far. Blank lines and
// lines starting with '{' are skipped, so "5\r\n{}\n-3" gives 5 and -3.
std::vector<int64_t> parse_timing_text(std::string_view text) {
  std::vector<int64_t> values;
  while (!text.empty()) {
    size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    // The last line may lack a line feed. Without this case npos + 1 would wrap to 0 and the loop
    // would read the same text forever.
    text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = util::trim_unicode_white_space(line);
    if (line.empty() || line.front() == '{') continue;
    auto value = parse_i64(line);
    if (!value) return {};
    values.push_back(*value);
  }
  return values;
}

std::expected<std::vector<int64_t>, std::string> read_timing_file(std::string_view filename) {
  fs::path data_dir = resolve_data_dir();
  if (has_dot_dot(filename)) return std::unexpected(std::string(kInvalidFilePath));
  if (!filename.ends_with(kRecordingSuffix)) return std::vector<int64_t>{};
  std::string stem(filename.substr(0, filename.size() - kRecordingSuffix.size()));
  const std::string companion_name = stem + std::string(kTimingSuffix);
  fs::path companion = data_dir / fs::path(companion_name);
  // Checked after joining, because operator/ drops data_dir altogether when the name is an
  // absolute path.
  if (!is_inside(companion, data_dir)) return std::unexpected(std::string(kInvalidFilePath));
  if (!path_exists(companion)) return std::vector<int64_t>{};

  auto file = platform::open_for_reading(companion);
  if (!file) return std::unexpected(platform::file_error_text(companion_name, file.error()));
  auto text = zstd_decompress_all([&file](char* buffer, size_t size) { return file->read(buffer, size); });
  // Damaged, cut-short or non-UTF-8 content counts as having no timings, like an absent companion;
  // a failed open is reported above.
  if (!text || !util::is_valid_utf8(*text)) return std::vector<int64_t>{};
  return parse_timing_text(*text);
}

}  // namespace zentrovask::storage
