/*
 * Splits a file into lines of any length through a fixed buffer. Each call to next copies pieces
 * from the unread range between start_ and end_ into the caller's string, and refills the buffer
 * once that range is empty.
 */
#include "telemetry/line_reader.hpp"

#include <cstring>

namespace zentrovask::telemetry {

std::optional<LineReader> LineReader::open(const std::filesystem::path& path) {
  auto file = platform::open_for_reading(path);
  if (!file) return std::nullopt;
  return LineReader(std::move(*file));
}

bool LineReader::next(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    if (start_ == end_) {
      if (done_) break;
      auto n = file_.read(buffer_.data(), buffer_.size());
      if (!n || *n == 0) {
        done_ = true;
        break;
      }
      start_ = 0;
      end_ = *n;
    }
    any = true;
    const char* begin = buffer_.data() + start_;
    const void* feed = std::memchr(begin, '\n', end_ - start_);
    if (feed == nullptr) {
      line.append(begin, end_ - start_);
      start_ = end_;
      continue;
    }
    const size_t length = static_cast<const char*>(feed) - begin;
    line.append(begin, length);
    start_ += length + 1;
    // Done on the joined line, so a "\r\n" split across two buffer fills is still recognised.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
  }
  return any;
}

}  // namespace zentrovask::telemetry
