#include "app/lifecycle.hpp"

#include "telemetry/startup.hpp"

namespace zentrovask::app {

std::expected<void, std::string> setup_hook(std::shared_ptr<telemetry::TelemetryState> telemetry,
                                            const runtime::Executor& executor) {
  runtime::spawn_detached(executor, telemetry::startup_telemetry_task(std::move(telemetry)));
  return {};
}

void on_run_event(const AppContext& context, const host::RunEvent& event, std::chrono::milliseconds bound) {
  if (event.kind != host::RunEvent::Kind::ExitRequested) return;
  auto state = context.states->get<source::SourceState>();
  if (!state) return;
  // The exit goes on whether the hook completed or the bound passed first.
  (void)runtime::block_on(context.executor, exit_hook(std::move(state)), bound);
}

runtime::Task<void> exit_hook(std::shared_ptr<source::SourceState> state) {
  auto current = co_await source::current_source(*state);
  if (!current) co_return;
  const source::SourceHandle source = *current;
  auto unregistered = co_await source->unregister_all();
  (void)unregistered;
  auto stopped = co_await source->stop();
  (void)stopped;
}

}  // namespace zentrovask::app
