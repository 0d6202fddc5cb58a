/*
 * Splits a byte source into lines, handing out views into the read buffer where a line lies wholly
 * inside it and joining pieces in long_line_ where it does not. The unread bytes are those from
 * pos_ to end_, and the source is asked for more only when none are left.
 */
#include "platform/line_reader.hpp"

#include <cstring>

#include "platform/io_error.hpp"

namespace zentrovask::platform {

LineReader::LineReader(Source source) : source_(std::move(source)), buffer_(new char[kBufferSize]) {}

LineReader LineReader::over(File file) {
  return LineReader([file = std::move(file)](char* buffer, size_t size) mutable -> std::expected<size_t, std::string> {
    auto n = file.read(buffer, size);
    if (!n) return std::unexpected(io_error_text(n.error()));
    return *n;
  });
}

std::optional<LineReader> LineReader::open(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::nullopt;
  return over(std::move(*file));
}

std::expected<std::optional<std::string_view>, std::string> LineReader::next_line() {
  bool started = false;  // bytes of this line were taken into long_line_
  // Ends the life of a view returned from long_line_ by the previous call.
  long_line_.clear();
  for (;;) {
    if (pos_ == end_) {
      auto n = source_(buffer_.get(), kBufferSize);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) {
        // Input ending in a newline stops here, so "a\n" gives one line and no empty one after it.
        if (!started) return std::nullopt;
        return std::string_view(long_line_);
      }
      pos_ = 0;
      end_ = *n;
    }
    const char* start = buffer_.get() + pos_;
    size_t available = end_ - pos_;
    auto newline = static_cast<const char*>(std::memchr(start, '\n', available));
    if (newline == nullptr) {
      long_line_.append(start, available);
      started = true;
      pos_ = end_;
      continue;
    }
    std::string_view line(start, static_cast<size_t>(newline - start));
    pos_ += line.size() + 1;
    if (started) {
      long_line_.append(line);
      line = long_line_;
    }
    // Done after joining, so a "\r" that closes one buffer is still dropped when its "\n" opens
    // the next.
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  }
}

}  // namespace zentrovask::platform
