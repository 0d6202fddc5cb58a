#include "app/playback_commands.hpp"

#include "storage/playback.hpp"
#include "telemetry/state.hpp"
#include "telemetry/tracking.hpp"

namespace zentrovask::app {

namespace {

// One front end, so one set of streams: a new replay supersedes the last.
const std::shared_ptr<storage::PlaybackStreams>& playback_streams() {
  static const auto streams = std::make_shared<storage::PlaybackStreams>();
  return streams;
}

}  // namespace

runtime::Task<void> playback_telemetry_task(std::shared_ptr<telemetry::TelemetryState> state) {
  // A task started from a worker runs on that worker until it first waits,
  // and the report's first sending reads and writes files before it does:
  // let the command go on to the replay first.
  co_await runtime::yield_once();
  std::string name = "playback";
  co_await telemetry::track_event_once(std::move(state), std::move(name), std::nullopt);
}

void start_playback_report(const AppContext& context) {
  auto state = context.states->get<telemetry::TelemetryState>();
  if (!state) return;
  runtime::spawn_detached(context.executor, playback_telemetry_task(std::move(state)));
}

namespace {

runtime::Task<void> load_data_stream_task(host::CommandCall call, AppContext context, uint64_t order,
                                          std::shared_ptr<runtime::EventSender> sender) {
  auto filename = host::arg_string(call, "filename");
  if (!filename) {
    call.reply.reject(filename.error());
    co_return;
  }
  storage::PlaybackApp app{
      .executor = context.executor,
      .events = context.events,
      .streams = playback_streams(),
      .start_report = [&context] { start_playback_report(context); },
      .order = order,
      .sender = std::move(sender),
  };
  auto started = storage::load_data_stream(app, *filename);
  if (!started) {
    call.reply.reject(started.error());
    co_return;
  }
  call.reply.resolve(nullptr);
}

}  // namespace

// Not a coroutine: its place among the replays is taken here, while the call
// is dispatched, because the tasks of calls made in a row may start in any
// order and the replay asked for last is the one to show. Its sender is
// opened here too, in the order of the page's messages: its events reach the
// listeners the page made before this call, never those a later replay makes
// while this one still streams.
runtime::Task<void> load_data_stream_command(host::CommandCall call, AppContext context) {
  const uint64_t order = playback_streams()->reserve();
  auto sender = context.events->open_sender();
  return load_data_stream_task(std::move(call), std::move(context), order, std::move(sender));
}

}  // namespace zentrovask::app
