/*
 * Drives command calls through the app's dispatcher and checks how each one is answered. A test
 * builds a call whose reply writes into a shared record, hands it to the handler or to a table of
 * its own, then reads the record, at once for synchronous commands and by polling for those run as
 * tasks. The argument extractors are tested directly, with no dispatcher. The last group adds a
 * local HTTP server and telemetry state, to follow one command from its arguments to the request
 * sent or the queue file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/dispatcher.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/temp_env.hpp"
#include "telemetry/state.hpp"
#include "util/json_strict.hpp"

using namespace zentrovask;
using host::json;
using testkit::TempEnv;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// A call whose reply records every answer, so a test can insist on exactly one.
struct FakeCall {
  // Written by whichever thread answers and read by the test. Only the count is atomic; the other
  // two fields may be read once it is seen to be nonzero.
  struct Answers {
    std::atomic<int> count = 0;
    bool ok = false;
    json value;
  };
  // Shared with the reply's closure, so the record outlives this object when the call has been
  // moved into a task or the test keeps only the answers.
  std::shared_ptr<Answers> answers = std::make_shared<Answers>();
  host::CommandCall call;

  FakeCall(std::string name, json args) {
    call.name = std::move(name);
    call.arguments = std::move(args);
    call.reply = host::Reply([a = answers](bool ok, json value) {
      a->ok = ok;
      a->value = std::move(value);
      // Raised last: a polling test that sees the new count then also sees the outcome and value
      // stored above.
      ++a->count;
    });
  }
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = env.root() / "rec";
    // Must come before the first command, so that the files a test puts under this folder are the
    // ones the commands work on.
    env.write_settings(R"({"dataDir":")" + data.string() + R"("})");
    context.states = std::make_shared<host::StateRegistry>();
    context.executor = rt.executor();
  }
  TempEnv env;
  fs::path data;
  // Declared after the temporary environment and before the context, so on teardown the context
  // goes first, then the runtime, and the environment last.
  runtime::Runtime rt{2};
  app::AppContext context;
};

}  // namespace

// A wrong capital, a space or newline at either end, and the empty name must all miss. A miss
// returns false and leaves the reply unanswered.
TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
  for (const char* name : {"List_saved_data", "list_saved_data ", "list_saved_data\n", " list_saved_data", ""}) {
    FakeCall fake(name, json::object());
    EXPECT_FALSE(app::invoke_handler(fake.call, context)) << name;
    EXPECT_EQ(fake.answers->count, 0);
    EXPECT_FALSE(fake.call.reply.answered());  // untouched, for the host to reject
  }
  EXPECT_EQ(host::command_not_found_text("source_Stop"), "command source_Stop not found");
}

// No waiting here: each count is read straight after the handler returns. The file holds just "x",
// so listing cannot depend on valid compressed content. Unknown extra arguments are tolerated, and
// timing for an absent file is an empty array, not an error.
TEST_F(DispatcherTest, SynchronousCommandsAnswerBeforeReturning) {
  write_file(data / "7203" / "7203_20250131.jsonl.zst", "x");
  FakeCall list("list_saved_data", json{{"ignored", true}});
  ASSERT_TRUE(app::invoke_handler(list.call, context));
  ASSERT_EQ(list.answers->count, 1);
  EXPECT_TRUE(list.answers->ok);
  ASSERT_EQ(list.answers->value.size(), 1u);
  EXPECT_EQ(list.answers->value[0]["filename"], "7203/7203_20250131.jsonl.zst");

  FakeCall del("delete_saved_data", json{{"filename", "7203/7203_20250131.jsonl.zst"}, {"other", 1}});
  ASSERT_TRUE(app::invoke_handler(del.call, context));
  ASSERT_EQ(del.answers->count, 1);
  EXPECT_TRUE(del.answers->ok);
  EXPECT_TRUE(del.answers->value.is_null());
  EXPECT_FALSE(fs::exists(data / "7203" / "7203_20250131.jsonl.zst"));

  FakeCall timing("load_timing", json{{"filename", "7203/none.jsonl.zst"}});
  ASSERT_TRUE(app::invoke_handler(timing.call, context));
  EXPECT_EQ(timing.answers->value, json::array());
}

// The first path climbs out of the data folder and is refused as a path; the second is well formed
// and fails only because nothing is there. Both rejections are bare strings, not objects.
TEST_F(DispatcherTest, StoreErrorsRejectWithPlainStrings) {
  FakeCall del("delete_saved_data", json{{"filename", "../x.jsonl.zst"}});
  app::invoke_handler(del.call, context);
  EXPECT_FALSE(del.answers->ok);
  EXPECT_EQ(del.answers->value, "Invalid file path");

  FakeCall missing("delete_saved_data", json{{"filename", "a/b.jsonl.zst"}});
  app::invoke_handler(missing.call, context);
  EXPECT_EQ(missing.answers->value, "File not found: a/b.jsonl.zst");
}

// The handler still returns true, since the name matched; the refusal travels through the reply.
// The file exists so that the array case, which names it, would show up as a deletion if it were
// taken for a string.
TEST_F(DispatcherTest, IllTypedArgumentsAreRefusedBeforeTheStore) {
  write_file(data / "7203" / "x.jsonl.zst", "x");
  const json bad[] = {json::object(), json{{"filename", 7}}, json{{"filename", nullptr}},
                      json{{"filename", json::array({"7203/x.jsonl.zst"})}}, json(nullptr)};
  for (const auto& args : bad) {
    FakeCall del("delete_saved_data", args);
    ASSERT_TRUE(app::invoke_handler(del.call, context));
    ASSERT_EQ(del.answers->count, 1) << args.dump();
    EXPECT_FALSE(del.answers->ok);
    std::string text = del.answers->value.get<std::string>();
    EXPECT_NE(text.find("`filename`"), std::string::npos) << text;
    EXPECT_NE(text.find("`delete_saved_data`"), std::string::npos) << text;
  }
  EXPECT_TRUE(fs::exists(data / "7203" / "x.jsonl.zst"));
}

// The edges are 4294967295, the largest u32, and 18446744073709551615, the largest u64; one past
// the first fits u64 only. 1.0 is refused although whole, because JSON parsing keeps it as a
// floating-point number.
TEST(ArgumentExtraction, NumbersMustFitTheirType) {
  auto call_with = [](json value) {
    host::CommandCall call;
    call.name = "cmd";
    call.arguments = json{{"n", std::move(value)}};
    return call;
  };
  struct Case {
    json value;
    bool u64_ok;
    bool u32_ok;
  } cases[] = {
      {json(0), true, true},
      {json(4294967295ull), true, true},
      {json(4294967296ull), true, false},
      {json(18446744073709551615ull), true, false},
      {json(-1), false, false},
      {json(1.5), false, false},
      {json(1.0), false, false},
      {json("1"), false, false},
      {json(nullptr), false, false},
      {json(true), false, false},
  };
  for (const auto& c : cases) {
    auto call = call_with(c.value);
    EXPECT_EQ(host::arg_u64(call, "n").has_value(), c.u64_ok) << c.value.dump();
    EXPECT_EQ(host::arg_u32(call, "n").has_value(), c.u32_ok) << c.value.dump();
  }
  auto negative = call_with(json(-1));
  EXPECT_EQ(host::arg_u64(negative, "n").error(),
            "invalid args `n` for command `cmd`: invalid value: integer `-1`, expected u64");
}

// Order and duplicates survive extraction. One element that is not a string refuses the whole
// list, and a lone string is not wrapped into a list.
TEST(ArgumentExtraction, SymbolListsAreArraysOfStrings) {
  host::CommandCall call;
  call.name = "source_register";
  call.arguments = json{{"symbols", json::array({"7203", "7203", "130A"})}};
  EXPECT_EQ(*host::arg_string_array(call, "symbols"), (std::vector<std::string>{"7203", "7203", "130A"}));
  call.arguments = json{{"symbols", json::array({"7203", 1})}};
  EXPECT_FALSE(host::arg_string_array(call, "symbols"));
  call.arguments = json{{"symbols", "7203"}};
  EXPECT_FALSE(host::arg_string_array(call, "symbols"));
}

namespace {
// Takes the call by value, so the coroutine owns it across the sleep. The 20 ms leave the test
// time to see that no answer has come yet.
runtime::Task<void> slow_echo(host::CommandCall call, app::AppContext) {
  co_await runtime::sleep_for(std::chrono::milliseconds(20));
  call.reply.resolve(call.arguments);
}
// Ends without touching its reply; the caller must still get exactly one answer, a rejection.
runtime::Task<void> forgets_to_answer(host::CommandCall, app::AppContext) { co_return; }
const app::CommandRow kTestTable[] = {{"slow_echo", &slow_echo}, {"forgets", &forgets_to_answer}};
}  // namespace

TEST_F(DispatcherTest, TaskRouteReturnsAtOnceAndAnswersOnceLater) {
  FakeCall fake("slow_echo", json{{"a", 1}});
  ASSERT_TRUE(app::dispatch(kTestTable, fake.call, context));
  EXPECT_EQ(fake.answers->count, 0);  // the task has not answered yet
  // Polls for about a second at least (500 times 2 ms), stopping at the first answer.
  for (int i = 0; i < 500 && fake.answers->count == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(fake.answers->count, 1);
  EXPECT_EQ(fake.answers->value, (json{{"a", 1}}));

  FakeCall forgetful("forgets", json::object());
  ASSERT_TRUE(app::dispatch(kTestTable, forgetful.call, context));
  for (int i = 0; i < 500 && forgetful.answers->count == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(forgetful.answers->count, 1);
  EXPECT_FALSE(forgetful.answers->ok);
}

// ---- report_eula_accepted ----------------------------------------------------

namespace {

class EulaCommandTest : public DispatcherTest {
 protected:
  void SetUp() override {
    // Runs first because it creates the state registry that the telemetry state is added to below.
    DispatcherTest::SetUp();
    server.set_handler([](const auto&) { return fakes::Action{.status = 204}; });
    state = telemetry::TelemetryState::create("id-1", "1.0.0", {.endpoint = server.base_url() + "/api/telemetry"});
    context.states->manage(state);
  }

  // Sends the call and waits for its one answer.
  std::shared_ptr<FakeCall::Answers> call(json args) {
    FakeCall fake("report_eula_accepted", std::move(args));
    EXPECT_TRUE(app::invoke_handler(fake.call, context));
    // Allows at least 10 s (5000 times 2 ms), as this command makes an HTTP request before it
    // answers.
    for (int i = 0; i < 5000 && fake.answers->count == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(fake.answers->count, 1);
    return fake.answers;
  }

  fs::path queue_file() const { return env.data_home() / "Zentrovask" / "telemetry_queue.jsonl"; }

  fakes::FakeHttpServer server;
  std::shared_ptr<telemetry::TelemetryState> state;
};

}  // namespace

// 0 and the largest u32 are valid versions, and the repeated 1 is reported again, not merged. Each
// call waits for its answer, so the requests arrive in the order of the payloads.
TEST_F(EulaCommandTest, ReportsEveryAcceptanceAndAnswersNull) {
  for (json version : {json(1), json(0), json(4294967295ull), json(1)}) {
    auto answer = call(json{{"version", version}});
    EXPECT_TRUE(answer->ok);
    EXPECT_TRUE(answer->value.is_null());
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  const char* payloads[] = {R"({"eula_version":1})", R"({"eula_version":0})", R"({"eula_version":4294967295})",
                            R"({"eula_version":1})"};
  for (size_t i = 0; i < 4; ++i) {
    auto body = util::parse_strict(requests[i].body);
    ASSERT_TRUE(body);
    ASSERT_EQ((*body)["events"].size(), 1u);
    EXPECT_EQ((*body)["events"][0]["event"], "eula_accepted");
    // The payload is a string that itself holds JSON, so it is compared as text.
    EXPECT_EQ((*body)["events"][0]["payload"], payloads[i]);
  }
  EXPECT_FALSE(fs::exists(queue_file()));
}

// With the server answering 500, the command still succeeds with null, and the event lands in the
// queue file, its payload's quotes escaped as a string inside JSON.
TEST_F(EulaCommandTest, UndeliveredReportIsQueuedAndStillAnswersNull) {
  server.set_handler([](const auto&) { return fakes::Action{.status = 500}; });
  auto answer = call(json{{"version", 1}});
  EXPECT_TRUE(answer->ok);
  EXPECT_TRUE(answer->value.is_null());
  auto queued = testkit::read_file(queue_file());
  EXPECT_NE(queued.find(R"("event":"eula_accepted","payload":"{\"eula_version\":1}")"), std::string::npos) << queued;
}

// Covers a negative, a string, one past the u32 limit, a fraction, null and a missing version.
// Each refusal names the argument, and the server must have seen no request at all.
TEST_F(EulaCommandTest, BadVersionsAreRefusedAndReportNothing) {
  for (json args : {json{{"version", -1}}, json{{"version", "1"}}, json{{"version", 4294967296ull}},
                    json{{"version", 1.5}}, json{{"version", nullptr}}, json::object()}) {
    auto answer = call(args);
    EXPECT_FALSE(answer->ok) << args.dump();
    EXPECT_NE(answer->value.get<std::string>().find("`version`"), std::string::npos) << answer->value;
  }
  EXPECT_TRUE(server.requests().empty());
}
