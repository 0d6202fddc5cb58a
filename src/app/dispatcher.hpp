#pragma once
// Routes every call of an application command by its exact name: the three
// storage commands answer at once on the calling (UI) thread, every other
// command runs as a task on the worker threads and answers when it ends.
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "host/command.hpp"
#include "host/state_registry.hpp"
#include "runtime/event_sink.hpp"
#include "runtime/runtime.hpp"

namespace zentrovask::app {

// What a handler may reach: the shared states by type, the run time, and the
// application handle through which events leave.
struct AppContext {
  std::shared_ptr<host::StateRegistry> states;
  runtime::Executor executor;
  std::shared_ptr<runtime::EventSink> events;
};

using SyncHandler = void (*)(host::CommandCall& call, const AppContext& context);
using TaskHandler = runtime::Task<void> (*)(host::CommandCall call, AppContext context);

struct CommandRow {
  std::string_view name;
  std::variant<SyncHandler, TaskHandler> handler;
};

// The application's commands.
std::span<const CommandRow> command_table();

// Matches `call.name` against `table`. True when a row matched: the call is
// then answered (before returning for a synchronous row, by its task
// otherwise). False leaves the call untouched for the host to reject.
bool dispatch(std::span<const CommandRow> table, host::CommandCall& call, const AppContext& context);

// The host's invoke handler: `dispatch` over the application's table.
bool invoke_handler(host::CommandCall& call, const AppContext& context);

}  // namespace zentrovask::app
