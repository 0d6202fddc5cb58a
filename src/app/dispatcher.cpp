/*
 * Scans the table in order, so the first row with the call's name wins, and its handler's type
 * decides between running in place and spawning a task.
 */
#include "app/dispatcher.hpp"

namespace zentrovask::app {

bool dispatch(std::span<const CommandRow> table, host::CommandCall& call, const AppContext& context) {
  for (const auto& row : table) {
    if (row.name != call.name) continue;
    if (auto sync = std::get_if<SyncHandler>(&row.handler)) {
      (*sync)(call, context);
    } else {
      // The task owns the moved call and a copy of the context, as it may outlive both references;
      // the caller's `call` is moved-from afterwards.
      runtime::spawn_detached(context.executor, std::get<TaskHandler>(row.handler)(std::move(call), context));
    }
    return true;
  }
  return false;
}

bool invoke_handler(host::CommandCall& call, const AppContext& context) {
  return dispatch(command_table(), call, context);
}

}  // namespace zentrovask::app
