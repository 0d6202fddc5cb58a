// The application's command table: one row per command. A subsystem that
// adds a command adds its row here and its handler beside its own module.
#include "app/dispatcher.hpp"
#include "app/storage_commands.hpp"
#include "app/telemetry_commands.hpp"

namespace zentrovask::app {

namespace {

const CommandRow kCommands[] = {
    {"list_saved_data", &list_saved_data_command},
    {"delete_saved_data", &delete_saved_data_command},
    {"load_timing", &load_timing_command},
    {"report_eula_accepted", &report_eula_accepted_command},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace zentrovask::app
