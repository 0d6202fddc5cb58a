#pragma once
// The recordings store's synchronous commands.
#include "app/dispatcher.hpp"

namespace zentrovask::app {

void list_saved_data_command(host::CommandCall& call, const AppContext& context);
void delete_saved_data_command(host::CommandCall& call, const AppContext& context);
void load_timing_command(host::CommandCall& call, const AppContext& context);

}  // namespace zentrovask::app
