/*
 * Takes bytes from its source in blocks of up to 8192 and cuts them into lines. A line that lies
 * wholly in one block is returned as a view into buffer_, without a copy; one that crosses a
 * refill is first gathered in long_line_. Either way the view points into the reader's own
 * storage, which the next call may overwrite.
 */
#include "storage/line_reader.hpp"

#include <cstring>

#include "util/utf8.hpp"

namespace zentrovask::storage {

std::expected<size_t, int> CountingReader::read(char* buffer, size_t size) {
  auto n = file_.read(buffer, size);
  if (n) bytes_read_->fetch_add(*n, std::memory_order_relaxed);
  return n;
}

LineReader::LineReader(Source source) : source_(std::move(source)), buffer_(new char[kBufferSize]) {}

std::expected<std::optional<std::string_view>, std::string> LineReader::next_line() {
  bool started = false;  // bytes of this line were taken into long_line_
  long_line_.clear();
  for (;;) {
    if (pos_ == end_) {
      auto n = source_(buffer_.get(), kBufferSize);
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) {
        if (!started) return std::nullopt;
        // The last line has no "\n"; a "\r" at its end is part of its text.
        if (!util::is_valid_utf8(long_line_)) return std::unexpected(std::string(kNotUtf8));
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
    // Both steps wait until the line is joined: "ab\r" ending one block and "\n" opening the next
    // still give "ab", and a character split between two blocks is checked whole.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!util::is_valid_utf8(line)) return std::unexpected(std::string(kNotUtf8));
    return line;
  }
}

}  // namespace zentrovask::storage
