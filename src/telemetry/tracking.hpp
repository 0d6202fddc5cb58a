#pragma once
// Reporting usage events: send at once, and queue the event on disk when it
// was not delivered.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "telemetry/event.hpp"
#include "telemetry/state.hpp"
#include "util/json_strict.hpp"

namespace zentrovask::telemetry {

// {"events":[<event JSON text>,...]} in the batch's order, compact.
std::string batch_body(const std::vector<TelemetryEvent>& events);

// Posts the batch to the endpoint with a new HTTP client of its own (the
// options' total time-out). True when the batch was NOT delivered: no reply,
// or a final status outside 200 to 299. Never fails; touches no file.
runtime::Task<bool> send_telemetry_batch(TelemetryOptions options, std::vector<TelemetryEvent> events);

// Builds the event from the state (under its lock) with the compact text of
// `payload`, if any, and the current time; sends it; appends it to the queue
// when it was not delivered. Never fails.
runtime::Task<void> track_event(std::shared_ptr<TelemetryState> state, std::string name,
                                std::optional<util::json> payload);

// Like track_event, but each name at most once per run: the name is taken
// before anything is sent, so the first call wins even when its event is
// only queued, and later calls with that name do nothing.
runtime::Task<void> track_event_once(std::shared_ptr<TelemetryState> state, std::string name,
                                     std::optional<util::json> payload);

}  // namespace zentrovask::telemetry
