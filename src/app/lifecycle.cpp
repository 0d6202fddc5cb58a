#include "app/lifecycle.hpp"

namespace zentrovask::app {

std::expected<void, std::string> setup_hook(const AppContext&) { return {}; }

void on_run_event(const AppContext& context, const host::RunEvent& event) {
  if (event.kind != host::RunEvent::Kind::ExitRequested) return;
  // The exit goes on whether the hook completed or the bound passed first.
  (void)runtime::block_on(context.executor, exit_hook(context), kExitHookBound);
}

runtime::Task<void> exit_hook(AppContext) { co_return; }

}  // namespace zentrovask::app
