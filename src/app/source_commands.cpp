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

// A task that only rejects the call (an argument the host's check refused).
runtime::Task<void> reject_now(host::CommandCall call, host::json error) {
  call.reply.reject(std::move(error));
  co_return;
}

// Runs one source command on the source state and answers with its result.
// `operation` (not a coroutine itself) is kept in this frame while it runs.
template <class Operation>
runtime::Task<void> run_on_state(host::CommandCall call, AppContext context, Operation operation) {
  auto state = source_state(call, context);
  if (!state) co_return;
  auto task = operation(*state);
  auto result = co_await std::move(task);
  answer(call.reply, std::move(result));
}

}  // namespace

runtime::Task<void> source_describe_command(host::CommandCall call, AppContext context) {
  return run_on_state(std::move(call), std::move(context), &source::source_describe);
}

runtime::Task<void> source_connect_command(host::CommandCall call, AppContext context) {
  return run_on_state(std::move(call), std::move(context), &source::source_connect);
}

runtime::Task<void> source_is_connected_command(host::CommandCall call, AppContext context) {
  return run_on_state(std::move(call), std::move(context), &source::source_is_connected);
}

runtime::Task<void> source_register_command(host::CommandCall call, AppContext context) {
  auto symbols = host::arg_string_array(call, "symbols");
  if (!symbols) return reject_now(std::move(call), std::move(symbols.error()));
  return run_on_state(std::move(call), std::move(context), [symbols = std::move(*symbols)](source::SourceState& state) {
    return source::source_register(state, symbols);
  });
}

runtime::Task<void> source_unregister_command(host::CommandCall call, AppContext context) {
  auto symbols = host::arg_string_array(call, "symbols");
  if (!symbols) return reject_now(std::move(call), std::move(symbols.error()));
  return run_on_state(std::move(call), std::move(context), [symbols = std::move(*symbols)](source::SourceState& state) {
    return source::source_unregister(state, symbols);
  });
}

runtime::Task<void> source_unregister_all_command(host::CommandCall call, AppContext context) {
  return run_on_state(std::move(call), std::move(context), &source::source_unregister_all);
}

runtime::Task<void> source_start_command(host::CommandCall call, AppContext context) {
  auto symbol_count = host::arg_u64(call, "symbolCount");
  if (!symbol_count) return reject_now(std::move(call), std::move(symbol_count.error()));
  return run_on_state(std::move(call), std::move(context), [count = *symbol_count](source::SourceState& state) {
    return source::source_start(state, count);
  });
}

runtime::Task<void> source_stop_command(host::CommandCall call, AppContext context) {
  return run_on_state(std::move(call), std::move(context), &source::source_stop);
}

}  // namespace zentrovask::app
