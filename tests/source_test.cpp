/*
 * Runs the source commands against fake recorder and telemetry servers, first by calling them
 * directly and then by name through app::invoke_handler. The fixture writes settings that name the
 * recorder's port; source_connect picks them up, and a success makes that service the current
 * source in the shared SourceState, which later commands use. Tests then check the command's
 * answer, the requests the fakes recorded and the telemetry events received. Where overlap
 * matters, a command is spawned against a delayed reply while the test thread runs another, so the
 * order of steps in those tests counts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/dispatcher.hpp"
#include "fakes/fake_http_server.hpp"
#include "fakes/fake_recorder.hpp"
#include "recorder/errors.hpp"
#include "source/commands.hpp"
#include "source/source_state.hpp"
#include "support/temp_env.hpp"
#include "telemetry/state.hpp"
#include "util/json_strict.hpp"

using namespace zentrovask;
using namespace std::chrono_literals;
using fakes::Action;
using fakes::FakeHttpServer;
using fakes::FakeRecorder;
using source::CommandResult;
using testkit::TempEnv;
using util::json;
namespace fs = std::filesystem;

namespace {

// A port on 127.0.0.1 where nothing listens.
unsigned short closed_port() {
  // The number comes from a server that did listen and was then stopped, so a connection is
  // refused unless something else takes the port in between.
  FakeHttpServer server;
  unsigned short port = server.port();
  server.stop();
  return port;
}

// One usage event as the telemetry endpoint received it.
struct SeenEvent {
  std::string name;
  // Empty when the event has no payload key. Otherwise it is JSON kept as text, such as
  // {"symbol_count":3}, which tests compare literally.
  std::optional<std::string> payload;
};

// A call whose reply records its one answer.
struct FakeCall {
  // Shared by the test and the reply closure, so a late reply still has somewhere to write after
  // the FakeCall itself is gone.
  struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
    bool ok = false;
    json value;
  };
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  host::CommandCall call;

  FakeCall(std::string name, json args) {
    call.name = std::move(name);
    call.arguments = std::move(args);
    call.reply = host::Reply([a = answer](bool ok, json value) {
      std::lock_guard lock(a->mutex);
      a->ok = ok;
      a->value = std::move(value);
      ++a->count;
      a->done.notify_all();
    });
  }
  bool wait() {
    std::unique_lock lock(answer->mutex);
    // The predicate reads count under the lock, so a reply that came before the wait is noticed
    // too. Returns false after 10s without one.
    return answer->done.wait_for(lock, 10s, [&] { return answer->count > 0; });
  }
};

// Gives each test its own settings, recorder, telemetry server, runtime and state. Nothing is
// connected after SetUp; a test that needs a source calls source_connect itself.
class SourceCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before point_at, which writes this path into the settings.
    data = env.root() / "rec";
    point_at(recorder.port());
    auto identity = fakes::make_self_signed_identity();
    telemetry_server = std::make_unique<FakeHttpServer>(0, identity);
    // The telemetry server presents a self-signed certificate, so the client is given that same
    // certificate as its extra CA file.
    const fs::path ca = env.root() / "ca.pem";
    testkit::write_file(ca, identity.certificate_pem);
    telemetry::TelemetryOptions options;
    options.endpoint = telemetry_server->base_url() + "/api/telemetry";
    options.extra_ca_file = ca.string();
    state = source::SourceState::create(telemetry::TelemetryState::create("machine-1", "1.0.0", options));
  }

  // Settings that send the next recorder client to `port`.
  void point_at(unsigned short port) {
    // A source that is already connected keeps the port it was connected with; only a later
    // source_connect goes to the new one. The failed-connect and swap tests rely on this.
    env.write_settings(R"({"recorderPort":)" + std::to_string(port) + R"(,"dataDir":")" + data.string() + R"("})");
  }

  // Passes no bound, so it returns only when the task has finished. Since it blocks within the
  // caller's full expression, a temporary built from a braced list such as {"7203"} lives until
  // the command is done.
  CommandResult run(runtime::Task<CommandResult> task) { return *runtime::block_on(rt.executor(), std::move(task)); }

  // Every event the telemetry endpoint has received so far.
  std::vector<SeenEvent> events() const {
    std::vector<SeenEvent> seen;
    for (const auto& request : telemetry_server->requests()) {
      auto body = util::parse_strict(request.body);
      // A body that strict parsing rejects is left out, so it shows up in a test as a missing
      // event.
      if (!body) continue;
      for (const auto& event : (*body)["events"]) {
        SeenEvent e{event["event"].get<std::string>(), std::nullopt};
        if (event.contains("payload")) e.payload = event["payload"].get<std::string>();
        seen.push_back(e);
      }
    }
    return seen;
  }

  // Waits for `count` events, then a moment more so that an extra one shows.
  std::vector<SeenEvent> settled_events(size_t count) const {
    // This counts requests while the result counts events, and a timeout is not reported here, so
    // callers check the size or the names themselves.
    telemetry_server->wait_for_requests(count);
    std::this_thread::sleep_for(200ms);
    return events();
  }

  static json not_connected() { return json{{"kind", "other"}, {"message", "source not connected"}}; }

  // Members are destroyed in reverse order: the fixture's reference to state goes first, then the
  // runtime, then the two servers, and the temporary environment last.
  TempEnv env;
  fs::path data;
  FakeRecorder recorder;
  std::unique_ptr<FakeHttpServer> telemetry_server;
  runtime::Runtime rt{4};
  std::shared_ptr<source::SourceState> state;
};

}  // namespace

TEST_F(SourceCommands, WithoutASourceNothingIsSent) {
  // value() only unwraps what block_on returned; the source inside it is empty until a connect
  // succeeds.
  EXPECT_FALSE(runtime::block_on(rt.executor(), source::current_source(*state)).value());
  const std::vector<std::string> one = {"7203"};
  // All three commands have finished before the loop body first runs, as the list holds their
  // results.
  for (auto result : {run(source::source_register(*state, one)), run(source::source_unregister(*state, one)),
                      run(source::source_start(*state, 1))}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(recorder::recorder_error_json(result.error()), not_connected());
  }
  // Unlike the three commands above, stopping and unregistering everything succeed with null when
  // there is no source, so a caller can issue them at any time.
  EXPECT_EQ(run(source::source_stop(*state)).value(), json(nullptr));
  EXPECT_EQ(run(source::source_unregister_all(*state)).value(), json(nullptr));
  EXPECT_EQ(run(source::source_is_connected(*state)).value(), json(false));
  EXPECT_EQ(run(source::source_describe(*state)).value(),
            recorder::source_texts_json(recorder::recorder_source_texts()));
  // Leaves time for a stray request to arrive before the checks for emptiness.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorder.requests().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(SourceCommands, CommandsDriveTheConnectedService) {
  ASSERT_EQ(run(source::source_connect(*state)).value(), json(nullptr));
  EXPECT_EQ(recorder.data_dir(), data);
  EXPECT_EQ(run(source::source_describe(*state)).value(),
            recorder::source_texts_json(recorder::recorder_source_texts()));
  // This answer follows recording, not the connection: false after connect, true after start and
  // false again after stop.
  EXPECT_EQ(run(source::source_is_connected(*state)).value(), json(false));

  const std::vector<std::string> codes = {"7203", "6758", "7203"};
  const std::vector<std::string> none;
  ASSERT_TRUE(run(source::source_register(*state, none)));
  ASSERT_TRUE(run(source::source_register(*state, codes)));
  ASSERT_TRUE(run(source::source_unregister(*state, {"6758"})));
  ASSERT_EQ(run(source::source_start(*state, 2)).value(), json(nullptr));
  EXPECT_EQ(run(source::source_is_connected(*state)).value(), json(true));
  ASSERT_TRUE(run(source::source_stop(*state)));
  EXPECT_EQ(run(source::source_is_connected(*state)).value(), json(false));
  ASSERT_TRUE(run(source::source_start(*state, 2)));
  // A new connection starts as not recording, whatever the service does.
  ASSERT_TRUE(run(source::source_connect(*state)));
  EXPECT_TRUE(recorder.recording());
  EXPECT_EQ(run(source::source_is_connected(*state)).value(), json(false));
  ASSERT_TRUE(run(source::source_unregister_all(*state)));

  // source_describe and source_is_connected are absent from this list because they answer without
  // a request to the service.
  EXPECT_EQ(recorder.paths(), (std::vector<std::string>{"/connect", "/symbols/register", "/symbols/register",
                                                        "/symbols/unregister", "/recording/start", "/recording/stop",
                                                        "/recording/start", "/connect", "/symbols/unregister-all"}));
  // Index 0 is /connect, so 1 and 2 are the two registers. An empty list is still sent, and the
  // duplicate 7203 is passed on in its original order.
  EXPECT_EQ(recorder.requests()[1].body, R"({"symbols":[]})");
  EXPECT_EQ(recorder.requests()[2].body, R"({"symbols":["7203","6758","7203"]})");
}

TEST_F(SourceCommands, ServiceErrorsAreAnsweredUnchanged) {
  ASSERT_TRUE(run(source::source_connect(*state)));
  ASSERT_TRUE(run(source::source_start(*state, 1)));
  recorder.fail_path("/recording/stop", {.status = 503, .kind = "upstream-unreachable", .message = "feed lost"});
  auto stop = run(source::source_stop(*state));
  ASSERT_FALSE(stop);
  EXPECT_EQ(recorder::recorder_error_json(stop.error()),
            (json{{"kind", "upstream-unreachable"}, {"message", "feed lost"}}));
  EXPECT_EQ(run(source::source_is_connected(*state)).value(), json(true));  // a failed stop keeps the flag

  // One refused code, x/y, fails the call even with 7203 beside it.
  auto refused = run(source::source_register(*state, {"7203", "x/y"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, recorder::RecorderErrorKind::symbol_unsupported);
}

TEST_F(SourceCommands, AFailedConnectKeepsThePreviousSource) {
  ASSERT_TRUE(run(source::source_connect(*state)));
  // Kept to compare with the current source after both failed attempts.
  auto before = runtime::block_on(rt.executor(), source::current_source(*state)).value();

  FakeRecorder failing;
  failing.fail_path("/connect", {.status = 503, .kind = "upstream-unreachable", .message = "no feed"});
  point_at(failing.port());
  auto failed = run(source::source_connect(*state));
  ASSERT_FALSE(failed);
  EXPECT_EQ(recorder::recorder_error_json(failed.error()),
            (json{{"kind", "upstream-unreachable"}, {"message", "no feed"}}));

  // The second failure is of another sort: no service answers at all, so the kind is unreachable
  // instead of one taken from a reply.
  point_at(closed_port());
  auto unreachable = run(source::source_connect(*state));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind, recorder::RecorderErrorKind::unreachable);

  // Equality here means the very same source object, so connect may replace the current source
  // only after the new service has accepted.
  EXPECT_EQ(runtime::block_on(rt.executor(), source::current_source(*state)).value(), before);
  ASSERT_TRUE(run(source::source_register(*state, {"7203"})));
  EXPECT_EQ(recorder.registered(), std::vector<std::string>{"7203"});
  EXPECT_EQ(failing.paths(), std::vector<std::string>{"/connect"});
}

TEST_F(SourceCommands, EachTelemetryEventOncePerRun) {
  // A failed start reports nothing; the first successful one reports its count.
  recorder.fail_path("/recording/start", {.status = 500, .kind = "other"});
  ASSERT_TRUE(run(source::source_connect(*state)));
  EXPECT_FALSE(run(source::source_start(*state, 9)));
  recorder.clear_failures();
  ASSERT_TRUE(run(source::source_start(*state, 3)));
  ASSERT_TRUE(run(source::source_start(*state, 4)));
  ASSERT_TRUE(run(source::source_connect(*state)));

  FakeRecorder failing;
  failing.fail_path("/connect", {.status = 503, .kind = "upstream-unreachable"});
  point_at(failing.port());
  EXPECT_FALSE(run(source::source_connect(*state)));
  failing.fail_path("/connect", {.status = 401, .kind = "auth-failed"});
  EXPECT_FALSE(run(source::source_connect(*state)));

  // Two connects succeeded, two starts succeeded and two connects failed, but only the first of
  // each reports. That gives three events, with the count 3 rather than 4 and the kind of the 503
  // rather than auth-failed. The service's upstream-unreachable is written with an underscore in
  // the payload.
  auto seen = settled_events(3);
  ASSERT_EQ(seen.size(), 3u);
  std::map<std::string, std::optional<std::string>> by_name;
  // Keyed by name so that the test does not depend on the order in which events arrive.
  for (const auto& e : seen) by_name[e.name] = e.payload;
  EXPECT_EQ(by_name.at("connect"), std::nullopt);
  EXPECT_EQ(by_name.at("record"), R"({"symbol_count":3})");
  EXPECT_EQ(by_name.at("connect_failed"), R"({"error_kind":"upstream_unreachable"})");
}

TEST_F(SourceCommands, ARequestOnAReplacedSourceFinishesAgainstIt) {
  ASSERT_TRUE(run(source::source_connect(*state)));
  // The first value() unwraps block_on's result and the second the source. The strong reference is
  // a temporary that ends with this statement, so the test itself does not keep the old source
  // alive.
  std::weak_ptr<const recorder::DataSource> old_source =
      runtime::block_on(rt.executor(), source::current_source(*state)).value().value();
  // Returning nullopt leaves a request to the fake's usual handling. Only the register is held,
  // for 1500ms, so that the connect below can finish first.
  recorder.set_script([](const fakes::RecordedRequest& r) -> std::optional<Action> {
    if (r.target == "/symbols/register") return Action{.delay = 1500ms};
    return std::nullopt;
  });

  // A register on the old source, still waiting for its reply ...
  std::atomic<bool> registered = false;
  const std::vector<std::string> codes = {"7203"};
  // The coroutine shares ownership of the state, but codes and registered are passed by address
  // and must stay in scope until it ends.
  runtime::spawn_detached(rt.executor(),
                          [](std::shared_ptr<source::SourceState> s, const std::vector<std::string>* c,
                             std::atomic<bool>* done) -> runtime::Task<void> {
                            auto task = source::source_register(*s, *c);
                            auto result = co_await std::move(task);
                            *done = result.has_value();
                          }(state, &codes, &registered));
  // Two requests are /connect and the register, so the old service already has the register before
  // the swap begins.
  ASSERT_TRUE(recorder.wait_for_requests(2));

  // ... while a connect to another service swaps in a new source.
  FakeRecorder other;
  point_at(other.port());
  ASSERT_TRUE(run(source::source_connect(*state)));
  // Still false, which shows that the connect did not wait for the pending register.
  EXPECT_FALSE(registered);
  EXPECT_FALSE(old_source.expired());  // the running request holds it

  // Allows about 5s, well above the 1500ms delay.
  for (int i = 0; i < 500 && !registered; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(registered);
  // The flag is set while the coroutine is still finishing, so the last reference to the old
  // source can go slightly later; about 2s are allowed for that.
  for (int i = 0; i < 200 && !old_source.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(old_source.expired());
  std::this_thread::sleep_for(100ms);
  // Nothing was sent to the old service on the swap or the destruction.
  EXPECT_EQ(recorder.paths(), (std::vector<std::string>{"/connect", "/symbols/register"}));
  ASSERT_TRUE(run(source::source_unregister_all(*state)));
  EXPECT_EQ(other.paths(), (std::vector<std::string>{"/connect", "/symbols/unregister-all"}));
}

TEST_F(SourceCommands, OverlappingConnectsLastSwapWins) {
  // The first connect waits for its reply; the second, to another service,
  // completes meanwhile without waiting for the first.
  recorder.set_script([](const fakes::RecordedRequest& r) -> std::optional<Action> {
    if (r.target == "/connect") return Action{.delay = 1500ms};
    return std::nullopt;
  });
  // The result slot and the flag are shared with the coroutine, so they outlive the test body if
  // an assertion returns early. The slot is written before the flag, so it is read only once the
  // flag is true.
  auto slow = std::make_shared<std::optional<CommandResult>>();
  auto slow_done = std::make_shared<std::atomic<bool>>(false);
  runtime::spawn_detached(rt.executor(),
                          [](std::shared_ptr<source::SourceState> s, std::shared_ptr<std::optional<CommandResult>> out,
                             std::shared_ptr<std::atomic<bool>> done) -> runtime::Task<void> {
                            auto task = source::source_connect(*s);
                            *out = co_await std::move(task);
                            *done = true;
                          }(state, slow, slow_done));
  // Makes sure the slow connect has reached the first service before the settings change;
  // otherwise it might go to the second one.
  ASSERT_TRUE(recorder.wait_for_requests(1));

  FakeRecorder fast;
  point_at(fast.port());
  ASSERT_TRUE(run(source::source_connect(*state)));
  EXPECT_FALSE(*slow_done);
  // While the slow connect is pending, the fast service is current and receives this code.
  ASSERT_TRUE(run(source::source_register(*state, {"6758"})));
  EXPECT_EQ(fast.registered(), std::vector<std::string>{"6758"});

  for (int i = 0; i < 500 && !*slow_done; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(*slow_done);
  ASSERT_TRUE(slow->value());
  // The slow connect swapped last: its service is now current.
  ASSERT_TRUE(run(source::source_register(*state, {"7203"})));
  EXPECT_EQ(recorder.registered(), std::vector<std::string>{"7203"});
  EXPECT_EQ(fast.registered(), std::vector<std::string>{"6758"});

  // Both connects succeeded, yet a single connect event is expected; the pause in settled_events
  // gives a second one time to show.
  auto seen = settled_events(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "connect");
}

// ---------------------------------------------------------------------------
// Through the dispatcher

class SourceDispatch : public SourceCommands {
 protected:
  void SetUp() override {
    // Must run first, because it creates the state that is registered below. The handlers get the
    // state and the executor from this context.
    SourceCommands::SetUp();
    context.states = std::make_shared<host::StateRegistry>();
    context.states->manage(state);
    context.executor = rt.executor();
  }
  FakeCall call(std::string name, json args = json::object()) {
    FakeCall fake(std::move(name), std::move(args));
    // EXPECT is used because gtest's ASSERT macros need a void function, and this one returns the
    // call. The returned copy shares the same Answer, so the caller can read the reply from it.
    EXPECT_TRUE(app::invoke_handler(fake.call, context));
    EXPECT_TRUE(fake.wait());
    return fake;
  }
  // As a member of the derived class it is destroyed before the runtime in the base, whose
  // executor it holds.
  app::AppContext context;
};

TEST_F(SourceDispatch, RepliesAndRejections) {
  auto describe = call("source_describe");
  EXPECT_TRUE(describe.answer->ok);
  // Compared as text, so the exact serialised form counts, key order included.
  EXPECT_EQ(util::dump_compact(describe.answer->value),
            util::dump_compact(recorder::source_texts_json(recorder::recorder_source_texts())));

  auto early = call("source_register", json{{"symbols", json::array({"7203"})}});
  EXPECT_FALSE(early.answer->ok);
  EXPECT_EQ(util::dump_compact(early.answer->value), R"({"kind":"other","message":"source not connected"})");

  // An argument the command does not know does not make it fail.
  auto connect = call("source_connect", json{{"extra", 1}});
  EXPECT_TRUE(connect.answer->ok);
  EXPECT_TRUE(connect.answer->value.is_null());

  // Zero is an accepted count: recording starts, and the event below carries {"symbol_count":0}.
  auto start = call("source_start", json{{"symbolCount", 0}});
  EXPECT_TRUE(start.answer->ok);
  auto recording = call("source_is_connected");
  EXPECT_EQ(recording.answer->value, json(true));

  recorder.fail_path("/symbols/register", {.status = 422, .kind = "symbol-unsupported", .message = "9999"});
  auto refused = call("source_register", json{{"symbols", json::array({"9999"})}});
  EXPECT_FALSE(refused.answer->ok);
  EXPECT_EQ(util::dump_compact(refused.answer->value), R"({"kind":"symbol-unsupported","message":"9999"})");

  auto seen = settled_events(2);
  // Neither the early register nor the refused one adds an event, so connect and record are the
  // only names.
  std::set<std::string> names;
  for (const auto& e : seen) names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"connect", "record"}));
  for (const auto& e : seen) {
    if (e.name == "record") EXPECT_EQ(e.payload, R"({"symbol_count":0})");
  }
}

TEST_F(SourceDispatch, IllTypedArgumentsNeverReachTheService) {
  ASSERT_TRUE(call("source_connect").answer->ok);
  // Taken after the connect event has settled, and with the recorded requests cleared next, so
  // that anything beyond this comes from the rows below.
  const size_t telemetry_before = settled_events(1).size();
  recorder.clear_requests();

  struct Row {
    const char* command;
    json args;
  };
  // Covers missing keys, a negative, fractional, text or null count, and symbols that are no array
  // or hold something other than strings. The number 7203 in a list is refused, not turned into
  // "7203".
  const Row rows[] = {
      {"source_start", json::object()},
      {"source_start", json{{"symbolCount", -1}}},
      {"source_start", json{{"symbolCount", 1.5}}},
      {"source_start", json{{"symbolCount", "3"}}},
      {"source_start", json{{"symbolCount", nullptr}}},
      {"source_register", json::object()},
      {"source_register", json{{"symbols", "7203"}}},
      {"source_register", json{{"symbols", json::array({"7203", 7203})}}},
      {"source_register", json{{"symbols", json::array({nullptr})}}},
      {"source_unregister", json{{"symbols", json::object()}}},
  };
  for (const auto& row : rows) {
    auto answered = call(row.command, row.args);
    EXPECT_FALSE(answered.answer->ok) << row.command << " " << row.args.dump();
    // A rejected argument answers with a plain string that names the command, whereas service
    // errors are objects with kind and message.
    ASSERT_TRUE(answered.answer->value.is_string()) << row.args.dump();
    EXPECT_NE(answered.answer->value.get<std::string>().find(row.command), std::string::npos);
  }
  // Gives a wrongly forwarded command time to reach the recorder or telemetry before both are
  // checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(recorder.requests().empty());
  EXPECT_EQ(events().size(), telemetry_before);
}
