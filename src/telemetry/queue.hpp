#pragma once
// The queue file "telemetry_queue.jsonl": events that could not be delivered,
// one JSON text per line, oldest first, at most 1000 lines after an append.
#include <cstddef>
#include <span>

#include "runtime/async_mutex.hpp"
#include "telemetry/event.hpp"

namespace zentrovask::telemetry {

inline constexpr size_t kQueueLineCap = 1000;

// The one lock that every operation on the queue file holds for its whole
// read-modify-write, the flush included (it holds it across its sends), so
// that an event appended while a flush runs is never overwritten by the
// flush's rewrite or removal. Asynchronous because it is held across network
// waits.
runtime::AsyncMutex& telemetry_queue_lock();

// Appends the events under the cap: when the file would exceed 1000 lines it
// is first cut to its newest valid UTF-8 lines. Failures drop events silently.
// The caller holds telemetry_queue_lock().
void append_telemetry_event(std::span<const TelemetryEvent> events);

// Replaces the whole file by these events, one per line. Does not create the
// telemetry folder; a failure is ignored. The caller holds
// telemetry_queue_lock().
void rewrite_telemetry_queue(std::span<const TelemetryEvent> events);

}  // namespace zentrovask::telemetry
