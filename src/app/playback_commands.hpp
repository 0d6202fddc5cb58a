#pragma once
// The replay command.
#include "app/dispatcher.hpp"

namespace zentrovask::app {

// Starts the "playback" usage report, detached.
void start_playback_report(const AppContext& context);

runtime::Task<void> load_data_stream_command(host::CommandCall call, AppContext context);

}  // namespace zentrovask::app
