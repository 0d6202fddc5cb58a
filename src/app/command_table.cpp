// The application's command table: one row per command. A subsystem that
// adds a command adds its row here and its handler beside its own module.
#include "app/dispatcher.hpp"
#include "app/playback_commands.hpp"
#include "app/source_commands.hpp"
#include "app/storage_commands.hpp"
#include "app/telemetry_commands.hpp"

namespace zentrovask::app {

namespace {

const CommandRow kCommands[] = {
    {"source_describe", &source_describe_command},
    {"source_connect", &source_connect_command},
    {"source_is_connected", &source_is_connected_command},
    {"source_register", &source_register_command},
    {"source_unregister", &source_unregister_command},
    {"source_unregister_all", &source_unregister_all_command},
    {"source_start", &source_start_command},
    {"source_stop", &source_stop_command},
    {"list_saved_data", &list_saved_data_command},
    {"delete_saved_data", &delete_saved_data_command},
    {"load_timing", &load_timing_command},
    {"load_data_stream", &load_data_stream_command},
    {"report_eula_accepted", &report_eula_accepted_command},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zentrovask::app
