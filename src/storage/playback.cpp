#include "storage/playback.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <optional>

#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "platform/line_reader.hpp"
#include "storage/saved_data.hpp"
#include "storage/settings.hpp"
#include "storage/zstd_reader.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

namespace zentrovask::storage {

namespace fs = std::filesystem;
using platform::LineReader;

namespace {

// A file reader that adds every byte it reads to a counter shared with
// whoever reports progress. A failed read adds nothing.
class CountingReader {
 public:
  CountingReader(platform::File file, std::shared_ptr<std::atomic<uint64_t>> bytes_read)
      : file_(std::move(file)), bytes_read_(std::move(bytes_read)) {}

  // Up to `size` bytes; 0 at the end; the errno value on failure.
  std::expected<size_t, int> read(char* buffer, size_t size) {
    auto n = file_.read(buffer, size);
    if (n) bytes_read_->fetch_add(*n, std::memory_order_relaxed);
    return n;
  }

 private:
  platform::File file_;
  std::shared_ptr<std::atomic<uint64_t>> bytes_read_;
};

constexpr const char* kSuperseded = "superseded by a newer stream";

// One "playback-data-chunk": the kept lines joined by "\n" (a line never
// holds one), written as they arrive. The text is handed over whole to the
// sink, which keeps it until the page has it, instead of a copy.
class ChunkLines {
 public:
  void add(std::string_view line) {
    if (lines_ > 0) text_ += '\n';
    text_.append(line);
    ++lines_;
    if (!sized_ && text_.size() >= kSampleBytes) size_for_a_full_chunk();
  }

  size_t lines() const { return lines_; }

  // The text, handed over; the next chunk starts with room for as much.
  std::string take() {
    std::string text = std::move(text_);
    text_ = std::string();
    if (sized_) text_.reserve(text.capacity());
    lines_ = 0;
    return text;
  }

 private:
  static constexpr size_t kSampleBytes = 64 * 1024;
  static constexpr size_t kMostReserved = 32 * 1024 * 1024;

  // Grows the storage once to about what a full chunk of such lines takes,
  // instead of doubling through copies of itself; later chunks begin the
  // same size.
  void size_for_a_full_chunk() {
    sized_ = true;
    size_t projected = text_.size() / lines_ * PLAYBACK_CHUNK_LINES / 8 * 9;
    text_.reserve(std::min(projected, kMostReserved));
  }

  std::string text_;
  size_t lines_ = 0;
  bool sized_ = false;
};

// A failure to send the error itself is ignored: the stream ends either way.
void send_error(const StreamTicket& ticket, runtime::EventSink& sink, std::string_view text) {
  (void)ticket.emit(sink, kPlaybackError, util::dump_compact(util::json(text)));
}

// The share of the file read so far, 0 to 99.
std::string progress_payload(uint64_t bytes_read, uint64_t total_size) {
  uint64_t percent = std::min<uint64_t>(bytes_read * 100 / total_size, 99);
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, percent);
  return std::string(digits, result.ptr);
}

// The line reader over the file, through the decompressor when the name ends
// with ".zst"; or the decompressor's text when it cannot be set up.
std::expected<LineReader, std::string> open_line_reader(platform::File file,
                                                        std::shared_ptr<std::atomic<uint64_t>> bytes_read,
                                                        std::string_view filename) {
  auto counting = std::make_shared<CountingReader>(std::move(file), std::move(bytes_read));
  if (!filename.ends_with(kCompressedSuffix)) {
    return LineReader([counting](char* buffer, size_t size) -> std::expected<size_t, std::string> {
      auto n = counting->read(buffer, size);
      if (!n) return std::unexpected(platform::io_error_text(n.error()));
      return *n;
    });
  }
  auto decompressor =
      ZstdReader::create([counting](char* buffer, size_t size) { return counting->read(buffer, size); });
  if (!decompressor) return std::unexpected(decompressor.error());
  return LineReader(
      [zstd = std::move(*decompressor)](char* buffer, size_t size) mutable { return zstd.read(buffer, size); });
}

}  // namespace

bool StreamTicket::is_current() const { return !streams_ || streams_->latest_.load() == id_; }

std::expected<void, std::string> StreamTicket::emit(runtime::EventSink& sink, std::string_view event,
                                                    std::string_view payload_json) const {
  if (!streams_) return sink.emit(event, payload_json);
  std::lock_guard lock(streams_->emit_mutex_);
  if (streams_->latest_.load() != id_) return std::unexpected(std::string(kSuperseded));
  return sink.emit(event, payload_json);
}

std::expected<void, std::string> StreamTicket::emit_lines(runtime::EventSink& sink, std::string_view event,
                                                          std::string lines) const {
  if (!streams_) return sink.emit_lines(event, std::move(lines));
  std::lock_guard lock(streams_->emit_mutex_);
  if (streams_->latest_.load() != id_) return std::unexpected(std::string(kSuperseded));
  return sink.emit_lines(event, std::move(lines));
}

StreamTicket PlaybackStreams::begin_stream(uint64_t order, std::shared_ptr<runtime::EventSender> sender) {
  // An earlier stream may be sending right now; it leaves before we do.
  std::lock_guard wait_for_send_in_flight(emit_mutex_);
  if (order > latest_.load()) {
    latest_.store(order);
    // Whatever the superseded stream left waiting for the front end (a slow
    // page holds a chunk or two back) is dropped, not handed to the page.
    if (auto superseded = std::exchange(sending_, std::move(sender))) superseded->withdraw();
  }
  return StreamTicket(shared_from_this(), order);
}

std::expected<void, std::string> load_data_stream(const PlaybackApp& app, std::string_view filename) {
  fs::path data_dir = resolve_data_dir();
  if (has_dot_dot(filename)) return std::unexpected(std::string(kInvalidFilePath));
  fs::path path = data_dir / fs::path(std::string(filename));
  if (!path_exists(path)) return std::unexpected(kFileNotFoundPrefix + std::string(filename));
  if (!is_inside(path, data_dir)) return std::unexpected(std::string(kInvalidFilePath));

  if (app.start_report) app.start_report();
  std::shared_ptr<runtime::EventSender> sender = app.sender ? app.sender : app.events->open_sender();
  StreamTicket ticket;
  if (app.streams) ticket = app.streams->begin_stream(app.order ? *app.order : app.streams->reserve(), sender);
  runtime::spawn_detached(app.executor, stream_playback(sender, std::move(path), std::string(filename), ticket));
  return {};
}

runtime::Task<void> stream_playback(std::shared_ptr<runtime::EventSink> events, fs::path path, std::string filename,
                                    StreamTicket ticket) {
  runtime::EventSink& sink = *events;

  auto size = platform::file_size(path);
  if (!size) {
    send_error(ticket, sink, platform::io_error_text(size.error()));
    co_return;
  }
  const uint64_t total_size = *size;

  auto bytes_read = std::make_shared<std::atomic<uint64_t>>(0);

  auto file = platform::open_for_reading(path);
  if (!file) {
    send_error(ticket, sink, platform::file_error_text(filename, file.error()));
    co_return;
  }

  auto opened = open_line_reader(std::move(*file), bytes_read, filename);
  if (!opened) {
    send_error(ticket, sink, opened.error());
    co_return;
  }
  std::optional<LineReader> reader(std::move(*opened));

  ChunkLines chunk;
  size_t full_chunks_sent = 0;
  for (;;) {
    if (!ticket.is_current()) co_return;
    auto line = reader->next_line();
    if (!line) {
      send_error(ticket, sink, line.error());
      co_return;
    }
    if (!*line) {
      reader.reset();  // closes the file
      if (chunk.lines() > 0) {
        auto sent = ticket.emit_lines(sink, kPlaybackDataChunk, chunk.take());
        if (!sent) {
          send_error(ticket, sink, sent.error());
          co_return;
        }
      }
      (void)ticket.emit(sink, kPlaybackComplete, "null");
      co_return;
    }
    if (!util::is_valid_utf8(**line)) {
      send_error(ticket, sink, kNotUtf8);
      co_return;
    }
    if (!util::is_blank(**line)) chunk.add(**line);

    if (chunk.lines() >= PLAYBACK_CHUNK_LINES) {
      if (full_chunks_sent == 1) {
        // The first percentage shows at once: the reader takes the first
        // chunk and its progress, and so draws, before it is given more
        // (the second chunk is read meanwhile). Later ones show whenever
        // the sink lets the reader draw.
        co_await sink.settled();
        if (!ticket.is_current()) co_return;
      }
      ++full_chunks_sent;
      auto sent = ticket.emit_lines(sink, kPlaybackDataChunk, chunk.take());
      if (!sent) {
        send_error(ticket, sink, sent.error());
        co_return;
      }
      if (total_size != 0) {
        sent = ticket.emit(sink, kPlaybackProgress, progress_payload(bytes_read->load(), total_size));
        if (!sent) {
          send_error(ticket, sink, sent.error());
          co_return;
        }
      }
      co_await runtime::yield_once();
      // The reader is slower than this task: wait, holding no thread, until
      // it has taken enough of what was sent, so that only a few chunks wait
      // for it in memory instead of the rest of the day.
      co_await sink.room();
    }
  }
}

}  // namespace zentrovask::storage
