#pragma once
// Reading text line by line through one fixed buffer, for the telemetry queue
// and for recordings alike.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "util/move_only_function.hpp"

namespace zentrovask::platform {

// Lines split at "\n", each without the "\n" and without a "\r" right before
// it; a last line without "\n" counts, and a "\r" at its end is its text.
// The bytes are not checked: callers that need UTF-8 check each line.
class LineReader {
 public:
  // Up to `size` bytes into `buffer`; 0 at the end; the error's text on failure.
  using Source = util::move_only_function<std::expected<size_t, std::string>(char* buffer, size_t size)>;

  static constexpr size_t kBufferSize = 8192;

  explicit LineReader(Source source);

  // Over an open file; a read error's text is io_error_text's.
  static LineReader over(File file);
  // Nothing when the file cannot be opened for reading.
  static std::optional<LineReader> open(const std::filesystem::path& path);

  // The next line, valid until the next call; nothing at the end of input;
  // the source's error text.
  std::expected<std::optional<std::string_view>, std::string> next_line();

 private:
  Source source_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  std::string long_line_;  // a line that runs past the end of the buffer
};

}  // namespace zentrovask::platform
