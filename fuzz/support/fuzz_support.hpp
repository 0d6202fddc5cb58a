#pragma once
// Helpers shared by the fuzz targets.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A failed invariant: say which and abort, so that libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (0)

namespace zentrovask::fuzz {

// A private HOME, XDG_CONFIG_HOME and XDG_DATA_HOME under $TMPDIR (or /tmp)
// for the whole run, so that a target that reads or writes the application's
// files never reaches the user's. Removed at exit.
const std::filesystem::path& private_home();

// Writes `bytes` to `path`, creating its folder.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);

// Lines split the way the readers do: at "\n", a "\r" right before it
// dropped, a last line without "\n" kept (with any "\r" at its end).
std::vector<std::string_view> split_lines(std::string_view text);

// A second, plainer implementation of the Unicode White_Space trim, for
// comparing against the one under test. `text` must be valid UTF-8.
bool reference_is_blank(std::string_view text);
std::string_view reference_trim(std::string_view text);

// A plain JSON reader for the references: nlohmann's own parser and DOM (a
// repeated key keeps its first place and its last value), except that a
// number beyond the range of a double, which that parser refuses, is read as
// an infinity of its sign, as the readers that skip members they do not know
// take it. Where such numbers are is found by the parser itself (its overflow
// error), not by looking at the text. `on_top_level_key` sees every key of a
// top-level object in order, repeats included. Nothing when the text is not
// one JSON value, or holds a NUL byte (the parser would stop there). Like the
// parser, it skips a byte-order mark.
std::optional<nlohmann::ordered_json> plain_parse(std::string_view text,
                                                  const std::function<void(const std::string&)>& on_top_level_key = {});

// zstd helpers over libzstd directly.
std::string zstd_compress(std::string_view text, int level = 1);
// Decompresses frame after frame into `out`; false when the data is damaged,
// empty, ends inside a frame, or decompresses to more than `limit` bytes
// (`out` then holds what came out before that).
bool zstd_decompress_reference(std::string_view data, size_t limit, std::string& out);

}  // namespace zentrovask::fuzz
