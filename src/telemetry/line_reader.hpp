#pragma once
// Reads the queue file line by line through an 8192-byte buffer.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"

namespace zentrovask::telemetry {

class LineReader {
 public:
  static constexpr size_t kBufferSize = 8192;

  // Nothing when the file cannot be opened for reading.
  static std::optional<LineReader> open(const std::filesystem::path& path);

  // The next line without its line feed (and a carriage return just before
  // it); a last line without a line feed is a line too. False at the end of
  // the file or at a read error.
  bool next(std::string& line);

 private:
  explicit LineReader(platform::File file) : file_(std::move(file)), buffer_(kBufferSize) {}

  platform::File file_;
  std::vector<char> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool done_ = false;
};

}  // namespace zentrovask::telemetry
