#pragma once
// Replaying a recording: the command's checks, and the streaming task that
// sends the recording's non-blank lines to the front end as events, in chunks
// of up to `PLAYBACK_CHUNK_LINES`, with progress after every full chunk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/event_sink.hpp"
#include "runtime/runtime.hpp"

namespace zentrovask::storage {

inline constexpr size_t PLAYBACK_CHUNK_LINES = 5000;

inline constexpr const char* kPlaybackDataChunk = "playback-data-chunk";
inline constexpr const char* kPlaybackProgress = "playback-progress";
inline constexpr const char* kPlaybackComplete = "playback-complete";
inline constexpr const char* kPlaybackError = "playback-error";

// The error of a recording line that is not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// Only the name's ending decides whether a recording is decompressed.
inline constexpr std::string_view kCompressedSuffix = ".zst";

class PlaybackStreams;

// One stream's right to send events. Once a newer stream has begun, every
// send through an older ticket is dropped.
class StreamTicket {
 public:
  // A stream that nothing supersedes.
  StreamTicket() = default;

  bool is_current() const;

  // Sends through `sink` while this stream is the latest; a superseded
  // stream's event is not sent and the result is an error.
  std::expected<void, std::string> emit(runtime::EventSink& sink, std::string_view event,
                                        std::string_view payload_json) const;
  // The same for an array of texts joined by "\n" (`EventSink::emit_lines`).
  std::expected<void, std::string> emit_lines(runtime::EventSink& sink, std::string_view event,
                                              std::string lines) const;

 private:
  friend class PlaybackStreams;
  StreamTicket(std::shared_ptr<PlaybackStreams> streams, uint64_t id) : streams_(std::move(streams)), id_(id) {}

  std::shared_ptr<PlaybackStreams> streams_;
  uint64_t id_ = 0;
};

// The streams that feed one front end. Its events carry no stream identity,
// so the events of two streams at once would mix into one replay: the stream
// asked for last supersedes every earlier one, which stops at its next line
// and sends nothing more, not even its end; what it sent and the front end
// has not taken yet is withdrawn.
//
// "Asked for last" is the order of the calls, not of their tasks: calls made
// in a row start tasks that may run in any order, so each call takes its
// place with `reserve` when it is dispatched and begins its stream in that
// place.
class PlaybackStreams : public std::enable_shared_from_this<PlaybackStreams> {
 public:
  // The next place, in the order replays are asked for.
  uint64_t reserve() { return reserved_.fetch_add(1) + 1; }

  // Begins the stream of the replay in place `order`, which sends through
  // `sender`: it supersedes every stream of an earlier place, and is itself
  // superseded from the start when a later place has begun already. When
  // this returns, no event of a superseded stream is being sent, none will
  // be, and those its sender still held for the front end are withdrawn.
  StreamTicket begin_stream(uint64_t order, std::shared_ptr<runtime::EventSender> sender = nullptr);
  // The same in the next place.
  StreamTicket begin_stream() { return begin_stream(reserve()); }

  // The place of the stream that may send now (0 before the first).
  uint64_t latest() const { return latest_.load(); }

 private:
  friend class StreamTicket;
  std::atomic<uint64_t> reserved_{0};
  std::atomic<uint64_t> latest_{0};
  // Held while an event is sent, so that superseding waits for one in flight.
  std::mutex emit_mutex_;
  // The latest stream's sender; under `emit_mutex_`.
  std::shared_ptr<runtime::EventSender> sending_;
};

// What a replay needs of the application.
struct PlaybackApp {
  runtime::Executor executor;
  std::shared_ptr<runtime::EventSink> events;
  std::shared_ptr<PlaybackStreams> streams;
  // Starts the "playback" usage report without waiting for it.
  std::function<void()> start_report;
  // The replay's place among those asked for (`PlaybackStreams::reserve`),
  // taken when the call was dispatched; nothing takes the next one.
  std::optional<uint64_t> order;
  // The replay's own way into `events` (`EventSink::open_sender`), opened
  // when the call was dispatched, so that its events reach the listeners the
  // front end made before its call and none it makes after (a later
  // replay's); opened by the command when there is none.
  std::shared_ptr<runtime::EventSender> sender;
};

// The command: checks the name against the data folder, starts the usage
// report and the streaming task, and returns at once; or "Invalid file path",
// "File not found: {filename}".
std::expected<void, std::string> load_data_stream(const PlaybackApp& app, std::string_view filename);

// The streaming task: reports only through the events; every stream ends with
// exactly one of "playback-complete" and "playback-error", unless a newer
// stream superseded it.
runtime::Task<void> stream_playback(std::shared_ptr<runtime::EventSink> events, std::filesystem::path path,
                                    std::string filename, StreamTicket ticket = {});

}  // namespace zentrovask::storage
