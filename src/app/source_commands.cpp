#include "app/source_commands.hpp"

#include "source/commands.hpp"

namespace zentrovask::app {

namespace {

// The host holds the state from start-up on; without it the call is refused
// like any call the host cannot serve.
inline constexpr const char* kNoSourceState = "state not managed for SourceState";

void answer(host::Reply& reply, source::CommandResult result) {
  if (result) return reply.resolve(std::move(*result));
  reply.reject(recorder::recorder_error_json(result.error()));
}

// The source state; when the host holds none the call is refused here.
std::shared_ptr<source::SourceState> source_state(host::CommandCall& call, const AppContext& context) {
  auto state = context.states->get<source::SourceState>();
  if (!state) call.reply.reject(host::json(kNoSourceState));
  return state;
}

}  // namespace

runtime::Task<void> source_describe_command(host::CommandCall call, AppContext context) {
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_describe(*state);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

runtime::Task<void> source_connect_command(host::CommandCall call, AppContext context) {
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_connect(*state);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

runtime::Task<void> source_is_connected_command(host::CommandCall call, AppContext context) {
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_is_connected(*state);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

runtime::Task<void> source_register_command(host::CommandCall call, AppContext context) {
  auto symbols = host::arg_string_array(call, "symbols");
  if (!symbols) {
    call.reply.reject(std::move(symbols.error()));
    co_return;
  }
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_register(*state, *symbols);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

runtime::Task<void> source_unregister_command(host::CommandCall call, AppContext context) {
  auto symbols = host::arg_string_array(call, "symbols");
  if (!symbols) {
    call.reply.reject(std::move(symbols.error()));
    co_return;
  }
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_unregister(*state, *symbols);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

runtime::Task<void> source_unregister_all_command(host::CommandCall call, AppContext context) {
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_unregister_all(*state);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

runtime::Task<void> source_start_command(host::CommandCall call, AppContext context) {
  auto symbol_count = host::arg_u64(call, "symbolCount");
  if (!symbol_count) {
    call.reply.reject(std::move(symbol_count.error()));
    co_return;
  }
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_start(*state, *symbol_count);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

runtime::Task<void> source_stop_command(host::CommandCall call, AppContext context) {
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = source::source_stop(*state);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

}  // namespace zentrovask::app
