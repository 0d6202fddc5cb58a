#pragma once
// Streaming zstd decompression over any byte source. Frames that follow one
// another are decoded as one text.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/move_only_function.hpp"

struct ZSTD_DCtx_s;

namespace zentrovask::storage {

inline constexpr const char* kIncompleteFrame = "incomplete frame";

class ZstdReader {
 public:
  // Reads up to `size` bytes into `buffer`; 0 at the end; an errno value on failure.
  using Source = util::move_only_function<std::expected<size_t, int>(char* buffer, size_t size)>;

  // The error is the decompressor's own text when it cannot be set up.
  static std::expected<ZstdReader, std::string> create(Source source);

  ZstdReader(ZstdReader&&) noexcept;
  ZstdReader& operator=(ZstdReader&&) noexcept;
  ~ZstdReader();

  // Up to `size` decompressed bytes; 0 at the end of the last complete frame.
  // Errors: "incomplete frame" when the input ends inside a frame or is empty,
  // libzstd's error name for damaged data, the I/O error text of the source.
  std::expected<size_t, std::string> read(char* buffer, size_t size);

 private:
  ZstdReader(Source source, ZSTD_DCtx_s* context);

  Source source_;
  ZSTD_DCtx_s* context_ = nullptr;
  // Left unzeroed: only what the source wrote is ever read from it.
  std::unique_ptr<char[]> input_;
  size_t input_capacity_ = 0;
  size_t input_pos_ = 0;
  size_t input_size_ = 0;
  size_t last_result_ = 0;  // 0 when the last frame was complete
  bool seen_input_ = false;
  bool at_end_ = false;
  bool output_was_full_ = false;
};

// Decompresses a whole stream into memory.
std::expected<std::string, std::string> zstd_decompress_all(ZstdReader::Source source);

}  // namespace zentrovask::storage
