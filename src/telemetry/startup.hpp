#pragma once
// The start-up report and the one flush of the queue per run.
#include <chrono>
#include <memory>

#include "runtime/runtime.hpp"
#include "telemetry/state.hpp"

namespace zentrovask::telemetry {

inline constexpr std::chrono::milliseconds kFlushDelay = std::chrono::seconds(30);
inline constexpr size_t kFlushMaxEvents = 1000;
inline constexpr size_t kFlushBatchSize = 100;

// Reports "app_start", waits `delay` once that report is over (delivered or
// queued), then flushes the queue. Started once per run and never awaited.
runtime::Task<void> startup_telemetry_task(std::shared_ptr<TelemetryState> state,
                                           std::chrono::milliseconds delay = kFlushDelay);

// Sends up to 1000 queued events in batches of 100, one after another, then
// removes the file (all delivered), rewrites it with the undelivered events
// (some delivered), or leaves it untouched (none delivered). Holds the queue
// lock to read the file and to rewrite or remove it, not while the batches
// are on the way: reports that fail meanwhile are queued at once, and the
// rewrite keeps them after the undelivered events (the newest 1000 in all);
// the removal becomes a rewrite with them alone.
runtime::Task<void> flush_telemetry_queue(std::shared_ptr<TelemetryState> state);

}  // namespace zentrovask::telemetry
