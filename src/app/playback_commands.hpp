#pragma once
// The replay command.
#include <memory>

#include "app/dispatcher.hpp"

namespace zentrovask::telemetry {
class TelemetryState;
}

namespace zentrovask::app {

// Reports "playback" once per run.
runtime::Task<void> playback_telemetry_task(std::shared_ptr<telemetry::TelemetryState> state);

// Starts the "playback" usage report, detached.
void start_playback_report(const AppContext& context);

runtime::Task<void> load_data_stream_command(host::CommandCall call, AppContext context);

}  // namespace zentrovask::app
