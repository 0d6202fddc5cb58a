#include "source/source_state.hpp"

namespace zentrovask::source {

std::shared_ptr<SourceState> SourceState::create(std::shared_ptr<telemetry::TelemetryState> telemetry) {
  return std::make_shared<SourceState>(std::move(telemetry));
}

runtime::Task<std::optional<SourceHandle>> current_source(SourceState& state) {
  std::optional<SourceHandle> copy;
  {
    auto guard = co_await state.lock_.lock();
    copy = state.source_;
  }
  co_return copy;
}

runtime::Task<void> replace_source(SourceState& state, SourceHandle new_source) {
  auto guard = co_await state.lock_.lock();
  // Assigning releases the previous handle here, under the lock; when it was
  // the last one the old source is destroyed now, which sends nothing.
  state.source_ = std::move(new_source);
}

}  // namespace zentrovask::source
