// Timing companions: the integer parser against a reference of its own, the
// whole read of a companion (compressed by us, or arbitrary bytes), and the
// streaming zstd reader fed and drained in small pieces against libzstd used
// directly.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/saved_data.hpp"
#include "storage/settings.hpp"
#include "storage/zstd_reader.hpp"
#include "support/fuzz_support.hpp"
#include "util/utf8.hpp"

using namespace zentrovask;
namespace fs = std::filesystem;

namespace {

// Decompressed text beyond this is not compared (a small input can expand a
// lot); the piecewise reading, which is slow by design, stops sooner.
constexpr size_t kTextLimit = 16 << 20;
constexpr size_t kPieceLimit = 256 << 10;

// An optional sign, then digits only, within int64; computed in 128 bits.
bool reference_integer(std::string_view text, int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  __int128 n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > (__int128{1} << 64)) n = __int128{1} << 64;  // out of range either way; no overflow
  }
  if (negative) n = -n;
  if (n < INT64_MIN || n > INT64_MAX) return false;
  value = static_cast<int64_t>(n);
  return true;
}

std::vector<int64_t> reference_timing(std::string_view text) {
  std::vector<int64_t> values;
  for (auto line : fuzz::split_lines(text)) {
    line = fuzz::reference_trim(line);
    if (line.empty() || line[0] == '{') continue;
    int64_t value = 0;
    if (!reference_integer(line, value)) return {};
    values.push_back(value);
  }
  return values;
}

// What read_timing_file answers for a companion holding `bytes`.
std::vector<int64_t> expected_from_file(std::string_view bytes, bool& comparable) {
  std::string text;
  comparable = true;
  if (!fuzz::zstd_decompress_reference(bytes, kTextLimit, text)) {
    comparable = text.size() <= kTextLimit;
    return {};
  }
  if (!util::is_valid_utf8(text)) return {};
  return reference_timing(text);
}

const fs::path& data_dir() {
  static const fs::path dir = fuzz::private_home() / "rec";
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_home();  // first: the settings path depends on it
  const fs::path settings = *storage::settings_file_path();
  fuzz::write_bytes(settings, R"({"dataDir":")" + data_dir().string() + R"("})");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const fs::path companion = data_dir() / "7203" / "7203_20250131.timing.zst";

  // The parser, on text it is given only when it is valid UTF-8.
  if (util::is_valid_utf8(input)) {
    FUZZ_CHECK(storage::parse_timing_text(input) == reference_timing(input));
  }

  // The companion as the recorder service writes it: our input, compressed.
  fuzz::write_bytes(companion, fuzz::zstd_compress(input));
  auto read = storage::read_timing_file("7203/7203_20250131.jsonl.zst");
  FUZZ_CHECK(read.has_value());
  FUZZ_CHECK(*read == (util::is_valid_utf8(input) ? reference_timing(input) : std::vector<int64_t>{}));

  // The input itself as the companion's bytes: damaged, truncated, empty or
  // not zstd at all gives an empty list, never a failure.
  bool comparable = false;
  const auto expected = expected_from_file(input, comparable);
  if (comparable) {
    fuzz::write_bytes(companion, input);
    read = storage::read_timing_file("7203/7203_20250131.jsonl.zst");
    FUZZ_CHECK(read.has_value());
    FUZZ_CHECK(*read == expected);
  }

  // The streaming reader over the same bytes, fed in pieces of `in` bytes
  // and drained `out` bytes at a time, decodes what libzstd decodes whole,
  // and fails where it fails. (What comes out before a failure is not
  // compared: given the whole frame at once, libzstd may decode it in one
  // step and then give nothing of it.)
  std::string want;
  const bool whole = fuzz::zstd_decompress_reference(input, kPieceLimit, want);
  if (size >= 2 && want.size() <= kPieceLimit) {
    const size_t in = 1 + data[0] % 64;
    const size_t out = 1 + data[1] % 128;
    size_t offset = 0;
    auto reader = storage::ZstdReader::create([&](char* buffer, size_t room) -> std::expected<size_t, int> {
      size_t n = std::min({room, in, input.size() - offset});
      std::copy_n(input.data() + offset, n, buffer);
      offset += n;
      return n;
    });
    FUZZ_CHECK(reader.has_value());
    std::string got;
    std::vector<char> buffer(out);
    for (;;) {
      auto n = reader->read(buffer.data(), buffer.size());
      if (!n) {
        FUZZ_CHECK(!whole);
        break;
      }
      if (*n == 0) {
        FUZZ_CHECK(whole);
        FUZZ_CHECK(got == want);
        break;
      }
      FUZZ_CHECK(*n <= out);
      got.append(buffer.data(), *n);
      if (whole) FUZZ_CHECK(got.size() <= want.size());
      if (got.size() > 4 * kPieceLimit) break;  // damaged data that still decodes a lot
    }
  }
  return 0;
}
