#pragma once
// The queue file "telemetry_queue.jsonl": events that could not be delivered,
// one JSON text per line, oldest first, at most 1000 lines after an append.
#include <cstddef>
#include <span>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "telemetry/event.hpp"

namespace zentrovask::telemetry {

inline constexpr size_t kQueueLineCap = 1000;

// The one lock that every operation on the queue file holds for its whole
// read-modify-write. The flush holds it to read the file and again to
// rewrite or remove it, never while its batches are on the way, so a report
// that fails meanwhile is queued at once; an AppendJournal carries such events
// over into the flush's rewrite.
runtime::AsyncMutex& telemetry_queue_lock();

// Copies of the events appended while it is open, in their order. Opened and
// taken with telemetry_queue_lock() held, so that it sees exactly the appends
// between those two moments.
class AppendJournal {
 public:
  AppendJournal();
  ~AppendJournal();
  AppendJournal(const AppendJournal&) = delete;
  AppendJournal& operator=(const AppendJournal&) = delete;

  // The events appended since it was opened (or last taken).
  std::vector<TelemetryEvent> take();

 private:
  friend void append_telemetry_event(std::span<const TelemetryEvent> events);
  std::vector<TelemetryEvent> events_;
};

// Appends the events under the cap: when the file would exceed 1000 lines it
// is first cut to its newest valid UTF-8 lines. Failures drop events silently.
// The caller holds telemetry_queue_lock().
void append_telemetry_event(std::span<const TelemetryEvent> events);

// Replaces the whole file by these events, one per line. Does not create the
// telemetry folder; a failure is ignored. The caller holds
// telemetry_queue_lock().
void rewrite_telemetry_queue(std::span<const TelemetryEvent> events);

}  // namespace zentrovask::telemetry
