// The program's life-cycle hooks: the start-up report after the window
// exists, the exit hook's two requests, and the "playback" report.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/lifecycle.hpp"
#include "app/playback_commands.hpp"
#include "fakes/fake_recorder.hpp"
#include "source/commands.hpp"
#include "support/temp_env.hpp"
#include "telemetry/state.hpp"
#include "util/json_strict.hpp"

using namespace zentrovask;
using namespace std::chrono_literals;
using fakes::Action;
using fakes::FakeHttpServer;
using fakes::FakeRecorder;
namespace fs = std::filesystem;

namespace {

// Points the application at two local fakes, a recorder and a telemetry endpoint, so each test can
// judge a hook by the requests those fakes have kept.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    data = env.root() / "rec";
    // Members are built before SetUp() runs, so the recorder's port is known here; the settings
    // are on disk before any state is created.
    env.write_settings(R"({"recorderPort":)" + std::to_string(recorder.port()) + R"(,"dataDir":")" + data.string() +
                       R"("})");
    telemetry::TelemetryOptions options;
    options.endpoint = telemetry_server.base_url() + "/api/telemetry";
    telemetry_state = telemetry::TelemetryState::create("machine-1", "1.0.0", options);
    // The source state is given the telemetry state, so the telemetry state has to be created
    // first.
    source_state = source::SourceState::create(telemetry_state);
    context.states = std::make_shared<host::StateRegistry>();
    context.states->manage(source_state);
    context.states->manage(telemetry_state);
    context.executor = rt.executor();
  }

  void connect() {
    auto result = runtime::block_on(rt.executor(), source::source_connect(*source_state));
    ASSERT_TRUE(result && *result) << (result && !*result ? result->error().message : "");
    // Drops the requests made by connecting, so the exact path lists in the tests start with what
    // exit sends.
    recorder.clear_requests();
  }

  void request_exit(app::ExitBounds bounds = {}) {
    app::on_run_event(context, host::RunEvent{.kind = host::RunEvent::Kind::ExitRequested}, bounds);
  }

  // Flattens the batches: one request may carry several events, and names keep the order of
  // requests and of events inside each. Bodies that do not parse are skipped.
  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& request : telemetry_server.requests()) {
      auto body = util::parse_strict(request.body);
      if (!body) continue;
      for (const auto& event : (*body)["events"]) names.push_back(event["event"].get<std::string>());
    }
    return names;
  }

  // Destruction runs in reverse order: the context and the states go first, then the runtime, then
  // the fakes and the environment.
  testkit::TempEnv env;
  fs::path data;
  FakeRecorder recorder;
  FakeHttpServer telemetry_server;
  runtime::Runtime rt{4};
  std::shared_ptr<telemetry::TelemetryState> telemetry_state;
  std::shared_ptr<source::SourceState> source_state;
  app::AppContext context;
};

}  // namespace

TEST_F(Lifecycle, ExitWithoutAConnectSendsNothing) {
  request_exit();
  // There is no request to wait for, so a fixed pause gives an unwanted one time to arrive.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorder.requests().empty());
}

TEST_F(Lifecycle, ExitAfterAConnectUnregistersAllThenStops) {
  connect();
  request_exit();
  // The paths are read without a wait, so this also needs exit to return only after both requests
  // have reached the recorder.
  EXPECT_EQ(recorder.paths(), (std::vector<std::string>{"/symbols/unregister-all", "/recording/stop"}));
}

TEST_F(Lifecycle, AFailingUnregisterAllDoesNotKeepTheStopBack) {
  connect();
  recorder.set_script([](const fakes::RecordedRequest& request) -> std::optional<Action> {
    if (request.target == "/symbols/unregister-all") return Action{.status = 503, .body = "{}"};
    return std::nullopt;
  });
  request_exit();
  EXPECT_EQ(recorder.paths(), (std::vector<std::string>{"/symbols/unregister-all", "/recording/stop"}));
}

// Each request has its own share of the bound: a service that never answers
// unregister-all is still asked to stop, and exit returns whatever hangs.
TEST_F(Lifecycle, AServiceThatNeverAnswersStillGetsTheStopAndExitIsBounded) {
  struct Row {
    const char* name;
    std::set<std::string> hanging;
    app::ExitBounds bounds;
  };
  // In the first row the stop request answers, so its 60 s bound is never used up; only the 300 ms
  // for unregister-all passes.
  const Row rows[] = {
      {"unregister-all hangs", {"/symbols/unregister-all"}, {.unregister_all = 300ms, .stop = 60s}},
      {"both hang", {"/symbols/unregister-all", "/recording/stop"}, {.unregister_all = 300ms, .stop = 300ms}},
      {"stop hangs", {"/recording/stop"}, {.unregister_all = 300ms, .stop = 300ms}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    connect();
    recorder.set_script([hanging = row.hanging](const fakes::RecordedRequest& request) -> std::optional<Action> {
      if (hanging.contains(request.target)) return Action{.hang = true};
      return std::nullopt;
    });
    request_exit(row.bounds);  // returns: the wait is bounded
    ASSERT_TRUE(recorder.wait_for_requests(2));
    EXPECT_EQ(recorder.paths(), (std::vector<std::string>{"/symbols/unregister-all", "/recording/stop"}));
    // The next row connects to the same recorder, so this row's hanging answers must not outlast
    // it.
    recorder.clear_failures();
  }
}

TEST_F(Lifecycle, SetUpHookReportsAppStartWithoutWaiting) {
  ASSERT_TRUE(app::setup_hook(telemetry_state, rt.executor()));
  ASSERT_TRUE(telemetry_server.wait_for_requests(1));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"app_start"}));
}

TEST_F(Lifecycle, PlaybackIsReportedOncePerRun) {
  app::start_playback_report(context);
  app::start_playback_report(context);
  ASSERT_TRUE(telemetry_server.wait_for_requests(1));
  // The wait above ends at the first request; this pause lets a second report show up, which would
  // add another name to the list.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"playback"}));
}
