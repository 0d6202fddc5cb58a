#include "app/lifecycle.hpp"

#include "telemetry/startup.hpp"

namespace zentrovask::app {

std::expected<void, std::string> setup_hook(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                            const runtime::Executor& executor) {
  runtime::spawn_detached(executor, telemetry::startup_telemetry_task(std::move(telemetry)));
  return {};
}

void on_run_event(const AppContext& context, const host::RunEvent& event, ExitBounds bounds) {
  if (event.kind != host::RunEvent::Kind::ExitRequested) return;
  auto state = context.states->get<source::SourceState>();
  if (!state) return;
  // The exit goes on whether the hook completed or the bound passed first.
  (void)runtime::block_on(context.executor, exit_hook(std::move(state), bounds.unregister_all), bounds.whole());
}

namespace {

// The request on its own handle of the source, so that it may outlive the
// hook's wait for it.
runtime::Task<void> unregister_all_of(source::SourceHandle source) {
  auto result = co_await source->unregister_all();
  (void)result;
}

}  // namespace

runtime::Task<void> exit_hook(std::shared_ptr<source::SourceState> state,
                              std::chrono::milliseconds unregister_all_bound) {
  auto current = co_await source::current_source(*state);
  if (!current) co_return;
  const source::SourceHandle source = *current;
  // The outcome is ignored, and so is a reply that has not come by the bound.
  (void)co_await runtime::complete_within(unregister_all_of(source), unregister_all_bound);
  auto stopped = co_await source->stop();
  (void)stopped;
}

}  // namespace zentrovask::app
