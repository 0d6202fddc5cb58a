#pragma once
// A generator of recordings: one trading day of one security as the recorder
// service writes it, record line by record line, for tests, benchmarks and
// demonstrations. Everything is derived from a seed, so the same options give
// the same bytes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrovask::make_recording {

// A recording span in seconds after midnight, Japan time.
struct Span {
  int start = 0;
  int end = 0;
};

struct Options {
  std::filesystem::path out_dir = ".";
  std::string code = "7203";
  std::string name = "トヨタ自動車";
  std::string exchange = "東証プライム";
  std::string date = "20250131";  // YYYYMMDD, the trading day
  double rate = 1.0;              // snapshots per second in continuous trading
  std::vector<Span> segments = {{8 * 3600, 15 * 3600 + 31 * 60}};
  uint64_t seed = 1;
  bool timing = false;  // also write the ".timing.zst" companion
  int level = 3;        // zstd compression level

  // Deliberate faults.
  std::optional<double> truncate;             // keep only this share of the file's bytes
  bool crlf = false;                          // "\r\n" line ends
  bool blank_lines = false;                   // empty, space-only and U+3000-only lines in between
  std::optional<uint64_t> invalid_utf8_line;  // this record line (from 1) gets a 0xFF byte
  std::optional<uint64_t> non_json_line;      // a cut-off line follows this record line (from 1)
  bool plain = false;                         // not compressed; the name ends ".jsonl"
};

// What was written.
struct Written {
  std::filesystem::path recording;
  std::optional<std::filesystem::path> timing;
  uint64_t record_lines = 0;  // lines of the day, faults not counted
  uint64_t snapshots = 0;     // "f" lines
  uint64_t text_bytes = 0;    // uncompressed text, faults and line ends included
  uint64_t file_bytes = 0;    // the recording file as written (after truncation)
};

// The record lines of the day in order, each without its line end, and for
// each "f" line its receive delay in milliseconds (the timing companion's
// numbers); the delay is absent for the other lines.
void generate_day(const Options& options,
                  const std::function<void(std::string_view line, std::optional<int64_t> delay_ms)>& emit);

// <out_dir>/<code>/<code>_<date>.jsonl.zst (".jsonl" when plain), with the
// faults applied; the companion <code>_<date>.timing.zst beside it.
std::expected<Written, std::string> write_recording(const Options& options);

// The command line. Nothing when --help was asked for.
std::expected<std::optional<Options>, std::string> parse_arguments(const std::vector<std::string>& args);
std::string help_text();

// Milliseconds since the epoch of a time of day (seconds) on a YYYYMMDD day in Japan time.
std::optional<int64_t> japan_epoch_ms(std::string_view date, int64_t ms_of_day);

}  // namespace zentrovask::make_recording
