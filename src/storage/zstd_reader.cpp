#include "storage/zstd_reader.hpp"

#include <zstd.h>
#include <zstd_errors.h>

#include <utility>

#include "platform/io_error.hpp"

namespace zentrovask::storage {

std::expected<ZstdReader, std::string> ZstdReader::create(Source source) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) return std::unexpected(std::string(ZSTD_getErrorString(ZSTD_error_memory_allocation)));
  return ZstdReader(std::move(source), context);
}

ZstdReader::ZstdReader(Source source, ZSTD_DCtx_s* context)
    : source_(std::move(source)),
      context_(context),
      input_(new char[ZSTD_DStreamInSize()]),
      input_capacity_(ZSTD_DStreamInSize()) {}

ZstdReader::ZstdReader(ZstdReader&& other) noexcept
    : source_(std::move(other.source_)),
      context_(std::exchange(other.context_, nullptr)),
      input_(std::move(other.input_)),
      input_capacity_(other.input_capacity_),
      input_pos_(other.input_pos_),
      input_size_(other.input_size_),
      last_result_(other.last_result_),
      seen_input_(other.seen_input_),
      at_end_(other.at_end_),
      output_was_full_(other.output_was_full_) {}

ZstdReader& ZstdReader::operator=(ZstdReader&& other) noexcept {
  if (this != &other) {
    if (context_ != nullptr) ZSTD_freeDCtx(context_);
    source_ = std::move(other.source_);
    context_ = std::exchange(other.context_, nullptr);
    input_ = std::move(other.input_);
    input_capacity_ = other.input_capacity_;
    input_pos_ = other.input_pos_;
    input_size_ = other.input_size_;
    last_result_ = other.last_result_;
    seen_input_ = other.seen_input_;
    at_end_ = other.at_end_;
    output_was_full_ = other.output_was_full_;
  }
  return *this;
}

ZstdReader::~ZstdReader() {
  if (context_ != nullptr) ZSTD_freeDCtx(context_);
}

std::expected<size_t, std::string> ZstdReader::read(char* buffer, size_t size) {
  if (size == 0) return 0;
  for (;;) {
    // The decoder may still hold output when it last filled the caller's
    // buffer; only fetch more input once it has none left to give.
    if (input_pos_ == input_size_ && !output_was_full_) {
      if (at_end_) {
        if (!seen_input_ || last_result_ != 0) return std::unexpected(std::string(kIncompleteFrame));
        return 0;
      }
      auto n = source_(input_.get(), input_capacity_);
      if (!n) return std::unexpected(platform::io_error_text(n.error()));
      if (*n == 0) {
        at_end_ = true;
        continue;
      }
      seen_input_ = true;
      input_pos_ = 0;
      input_size_ = *n;
    }
    ZSTD_inBuffer in{input_.get(), input_size_, input_pos_};
    ZSTD_outBuffer out{buffer, size, 0};
    size_t result = ZSTD_decompressStream(context_, &out, &in);
    const bool progressed = in.pos != input_pos_ || out.pos > 0;
    input_pos_ = in.pos;
    if (ZSTD_isError(result)) return std::unexpected(std::string(ZSTD_getErrorName(result)));
    // A call that took nothing and gave nothing only looked for more output
    // after a full buffer; its result is the decoder's wish for the next
    // frame's header, which must not turn a finished frame into an
    // unfinished one.
    if (progressed) last_result_ = result;
    output_was_full_ = out.pos == size;
    if (out.pos > 0) return out.pos;
  }
}

std::expected<std::string, std::string> zstd_decompress_all(ZstdReader::Source source) {
  auto reader = ZstdReader::create(std::move(source));
  if (!reader) return std::unexpected(reader.error());
  std::string text;
  char buffer[65536];
  for (;;) {
    auto n = reader->read(buffer, sizeof buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return text;
    text.append(buffer, *n);
  }
}

}  // namespace zentrovask::storage
