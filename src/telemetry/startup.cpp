#include "telemetry/startup.hpp"

#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/tracking.hpp"
#include "util/utf8.hpp"

namespace zentrovask::telemetry {

namespace {

// The first events of the file in file order, skipping lines that are not
// UTF-8 or not events; nothing when the file cannot be read at all.
std::vector<TelemetryEvent> read_queued_events(const std::filesystem::path& path) {
  if (!platform::file_size(path)) return {};
  auto reader = platform::LineReader::open(path);
  if (!reader) return {};
  std::vector<TelemetryEvent> events;
  while (events.size() < kFlushMaxEvents) {
    auto line = reader->next_line();
    if (!line || !*line) break;
    if (!util::is_valid_utf8(**line)) continue;
    if (auto event = read_event_line(**line)) events.push_back(std::move(*event));
  }
  return events;
}

}  // namespace

runtime::Task<void> startup_telemetry_task(std::shared_ptr<TelemetryState> state, std::chrono::milliseconds delay) {
  std::string name = "app_start";
  std::optional<util::json> no_payload;
  co_await track_event(state, std::move(name), std::move(no_payload));
  co_await runtime::sleep_for(delay);
  co_await flush_telemetry_queue(std::move(state));
}

runtime::Task<void> flush_telemetry_queue(std::shared_ptr<TelemetryState> state) {
  // Collects the events that reports queue while the batches are on the way.
  AppendJournal appended;
  auto guard = co_await telemetry_queue_lock().lock();
  auto path = telemetry_queue_path();
  if (!path) co_return;
  std::vector<TelemetryEvent> events = read_queued_events(*path);
  if (events.empty()) co_return;
  (void)appended.take();  // from here on only: every append so far was read
  guard.release();

  size_t delivered = 0;
  std::vector<TelemetryEvent> failed;
  for (size_t first = 0; first < events.size(); first += kFlushBatchSize) {
    const size_t last = std::min(events.size(), first + kFlushBatchSize);
    std::vector<TelemetryEvent> batch(events.begin() + static_cast<std::ptrdiff_t>(first),
                                      events.begin() + static_cast<std::ptrdiff_t>(last));
    TelemetryOptions options = state->options();
    const bool not_delivered = co_await send_telemetry_batch(std::move(options), batch);
    if (not_delivered) {
      failed.insert(failed.end(), batch.begin(), batch.end());
    } else {
      delivered += batch.size();
    }
  }

  guard = co_await telemetry_queue_lock().lock();
  std::vector<TelemetryEvent> queued_meanwhile = appended.take();
  // Nothing delivered: the file holds what was read and what came since.
  if (delivered == 0) co_return;
  // The undelivered events, then those queued meanwhile; as after an append,
  // the newest 1000 at most.
  std::vector<TelemetryEvent> keep = std::move(failed);
  keep.insert(keep.end(), std::make_move_iterator(queued_meanwhile.begin()),
              std::make_move_iterator(queued_meanwhile.end()));
  if (keep.size() > kQueueLineCap) keep.erase(keep.begin(), keep.end() - static_cast<std::ptrdiff_t>(kQueueLineCap));
  if (!keep.empty()) {
    rewrite_telemetry_queue(keep);
  } else {
    std::error_code ignored;
    std::filesystem::remove(*path, ignored);
  }
}

}  // namespace zentrovask::telemetry
