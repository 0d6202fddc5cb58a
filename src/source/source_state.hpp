#pragma once
// The application's one current data source, behind an asynchronous lock
// that is held only to copy the handle out or to swap a new one in, never
// across a request.
#include <memory>
#include <optional>

#include "recorder/data_source.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace zentrovask::telemetry {
class TelemetryState;
}

namespace zentrovask::source {

// A shared handle to a data source; the source lives as long as any handle.
using SourceHandle = std::shared_ptr<const recorder::DataSource>;

class SourceState {
 public:
  // The shared state, with no current source.
  static std::shared_ptr<SourceState> create(std::shared_ptr<telemetry::TelemetryState> telemetry);

  explicit SourceState(std::shared_ptr<telemetry::TelemetryState> telemetry) : telemetry(std::move(telemetry)) {}
  SourceState(const SourceState&) = delete;
  SourceState& operator=(const SourceState&) = delete;

  // The process's telemetry state; fixed for the whole run, read without a lock.
  const std::shared_ptr<telemetry::TelemetryState> telemetry;

 private:
  friend runtime::Task<std::optional<SourceHandle>> current_source(SourceState& state);
  friend runtime::Task<void> replace_source(SourceState& state, SourceHandle new_source);

  runtime::AsyncMutex lock_;
  std::optional<SourceHandle> source_;  // empty until the first successful connect
};

// A copy of the current source's handle, or nothing. Takes the lock only for
// the copy. The caller keeps `state` alive until the task has finished.
runtime::Task<std::optional<SourceHandle>> current_source(SourceState& state);

// Makes `new_source` current. The previous handle is let go while the lock is
// held; a request still running on a copy of it keeps that source alive.
runtime::Task<void> replace_source(SourceState& state, SourceHandle new_source);

}  // namespace zentrovask::source
