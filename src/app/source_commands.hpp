#pragma once
// The source commands as the dispatcher runs them: each a task that reads its
// arguments, fetches the source state and answers with the domain's result.
#include "app/dispatcher.hpp"

namespace zentrovask::app {

runtime::Task<void> source_describe_command(host::CommandCall call, AppContext context);
runtime::Task<void> source_connect_command(host::CommandCall call, AppContext context);
runtime::Task<void> source_is_connected_command(host::CommandCall call, AppContext context);
runtime::Task<void> source_register_command(host::CommandCall call, AppContext context);
runtime::Task<void> source_unregister_command(host::CommandCall call, AppContext context);
runtime::Task<void> source_unregister_all_command(host::CommandCall call, AppContext context);
runtime::Task<void> source_start_command(host::CommandCall call, AppContext context);
runtime::Task<void> source_stop_command(host::CommandCall call, AppContext context);

}  // namespace zentrovask::app
