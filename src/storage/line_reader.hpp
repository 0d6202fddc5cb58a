#pragma once
// Reading a recording line by line: a file reader that counts what it takes
// from the file, and a buffered line reader over any byte source.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.hpp"
#include "util/move_only_function.hpp"

namespace zentrovask::storage {

inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// A file reader that adds every byte it reads to a counter shared with
// whoever reports progress. A failed read adds nothing.
class CountingReader {
 public:
  CountingReader(platform::File file, std::shared_ptr<std::atomic<uint64_t>> bytes_read)
      : file_(std::move(file)), bytes_read_(std::move(bytes_read)) {}

  // Up to `size` bytes; 0 at the end; the errno value on failure.
  std::expected<size_t, int> read(char* buffer, size_t size);

 private:
  platform::File file_;
  std::shared_ptr<std::atomic<uint64_t>> bytes_read_;
};

// Lines split at "\n", each without the "\n" and without a "\r" right before
// it; a last line without "\n" counts. Every line must be UTF-8.
class LineReader {
 public:
  // Up to `size` bytes into `buffer`; 0 at the end; the error's text on failure.
  using Source = util::move_only_function<std::expected<size_t, std::string>(char* buffer, size_t size)>;

  static constexpr size_t kBufferSize = 8192;

  explicit LineReader(Source source);

  // The next line, valid until the next call; nothing at the end of input;
  // the source's error text, or "stream did not contain valid UTF-8".
  std::expected<std::optional<std::string_view>, std::string> next_line();

 private:
  Source source_;
  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  std::string long_line_;  // a line that runs past the end of the buffer
};

}  // namespace zentrovask::storage
