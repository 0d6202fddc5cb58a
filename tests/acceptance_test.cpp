// The native side as a whole under faults and bad input: every command goes
// through the dispatcher with a real AppContext (the shared source and
// telemetry states, the run time, an event sink that records), the recorder
// service and the telemetry endpoint are fakes on 127.0.0.1, and replies and
// events land in one timeline so that their order can be checked.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "fakes/fake_recorder.hpp"
#include "host/plugins/settings_store.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "recorder/errors.hpp"
#include "recorder/recorder_source.hpp"
#include "source/source_state.hpp"
#include "storage/playback.hpp"
#include "support/fifo.hpp"
#include "support/temp_env.hpp"
#include "support/zstd_file.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/startup.hpp"
#include "telemetry/state.hpp"
#include "tools/make_recording/recording.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

using namespace zentrovask;
using namespace std::chrono_literals;
using fakes::Action;
using fakes::FakeHttpServer;
using fakes::FakeRecorder;
using host::json;
using testkit::read_file;
using testkit::TempEnv;
using testkit::write_file;
namespace fs = std::filesystem;

namespace {

// One thing the front end would see: an event, or the answer to a call.
struct Entry {
  bool is_event = false;
  std::string name;     // the event's name
  std::string payload;  // the event's JSON text
  // Stays -1 for an event; the fixture numbers its calls from 0, so no call matches it.
  int call = -1;        // the answered call
  bool ok = false;
  json value;
};

// The front end's view: events and answers in the order they arrived.
class Timeline : public runtime::EventSink {
 public:
  // Copies both views, because the caller's buffers need not outlive the call. It reports success
  // every time, so no stream in these tests ends because its sink failed.
  std::expected<void, std::string> emit(std::string_view name, std::string_view payload) override {
    add(Entry{.is_event = true, .name = std::string(name), .payload = std::string(payload)});
    return {};
  }

  // The reply holds a plain pointer to this timeline, not a share in it, so the timeline has to
  // exist until the last answer has come.
  host::Reply reply_for(int call) {
    return host::Reply(
        [this, call](bool ok, json value) { add(Entry{.call = call, .ok = ok, .value = std::move(value)}); });
  }

  // Hands out a copy, so a test can walk the entries without the lock while other threads go on
  // adding to them.
  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // Waits until `done` holds for the entries; false when that took implausibly long.
  bool wait_until(const std::function<bool(const std::vector<Entry>&)>& done, std::chrono::seconds limit = 60s) const {
    // `done` runs with the mutex held. It must look only at the vector it is given: a call to
    // entries() or clear() from inside it would lock the same mutex twice.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done(entries_); });
  }

  // Drops the entries but leaves the fixture's call numbers running, so an answer that arrives
  // late cannot pass for the answer to a newer call.
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  void add(Entry entry) {
    {
      // The inner block releases the lock before the notification, so that a woken waiter can take
      // it at once.
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
};

// Returns every match and not just the first, which is what lets settle() notice a call that was
// answered twice.
std::vector<Entry> answers_to(const std::vector<Entry>& entries, int call) {
  std::vector<Entry> out;
  for (const auto& e : entries) {
    if (!e.is_event && e.call == call) out.push_back(e);
  }
  return out;
}

std::vector<Entry> events_of(const std::vector<Entry>& entries) {
  std::vector<Entry> out;
  for (const auto& e : entries) {
    if (e.is_event) out.push_back(e);
  }
  return out;
}

bool is_terminal(const Entry& e) {
  return e.is_event && (e.name == storage::kPlaybackComplete || e.name == storage::kPlaybackError);
}

std::vector<std::string> chunk_lines(const Entry& e) {
  auto parsed = util::parse_strict(e.payload);
  // A payload that is not a JSON array gives no lines, and check_stream then fails it for having
  // fewer than one.
  if (!parsed || !parsed->is_array()) return {};
  return parsed->get<std::vector<std::string>>();
}

// The rules every stream keeps, whatever it read: chunks of 1 to 5000 lines,
// a full one followed by its progress (0 to 99), a short one only last,
// and exactly one terminal event, at the end. Answers the terminal event.
Entry check_stream(const std::vector<Entry>& events) {
  EXPECT_FALSE(events.empty());
  // A fatal gtest assertion cannot be used in a function that returns a value, so the empty case
  // is left by hand, before events.back() would read past the start.
  if (events.empty()) return {};
  size_t terminals = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const Entry& e = events[i];
    if (is_terminal(e)) {
      ++terminals;
      continue;
    }
    if (e.name == storage::kPlaybackDataChunk) {
      const size_t n = chunk_lines(e).size();
      EXPECT_TRUE(n >= 1 && n <= storage::PLAYBACK_CHUNK_LINES) << n;
      // With chunks of 5000, a recording of 7000 lines must give a full chunk, progress, a chunk
      // of 2000 and the complete event. A short chunk followed by an error fails here: lines
      // gathered before an error must not be sent. A chunk that is itself the last event is caught
      // by the check on events.back() below.
      if (i + 1 < events.size()) {
        const std::string& next = events[i + 1].name;
        EXPECT_EQ(next, n == storage::PLAYBACK_CHUNK_LINES ? storage::kPlaybackProgress : storage::kPlaybackComplete);
      }
    } else if (e.name == storage::kPlaybackProgress) {
      const int percent = std::stoi(e.payload);
      EXPECT_TRUE(percent >= 0 && percent <= 99) << percent;
    } else {
      ADD_FAILURE() << "unexpected event " << e.name;
    }
  }
  EXPECT_EQ(terminals, 1u);
  EXPECT_TRUE(is_terminal(events.back())) << events.back().name;
  return events.back();
}

// The error text of a "playback-error" event.
std::string error_text(const Entry& e) {
  auto value = util::parse_strict(e.payload);
  // The fallback carries the raw payload, so it differs from the expected error texts and a failed
  // comparison shows what was really sent.
  return value && value->is_string() ? value->get<std::string>() : "(not a string: " + e.payload + ")";
}

// A flood of connections needs file descriptors on both ends of them.
rlim_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // A process may raise its soft limit as far as the hard one without privileges. The limit is
  // read back afterwards, so the result is the value in force; 0 stands for failure and makes the
  // caller skip its strict checks.
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// Runs commands the way the host would. call() hands a numbered command to the dispatcher, its
// answer and the stream's events land in `timeline`, and settle() or stream_events() waits there
// for them. gtest builds a new fixture for each test, so settings, fakes, states and numbering
// start afresh.
class Acceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    data = env.root() / "rec";
    fs::create_directories(data);
    write_settings_for(recorder.port());
    telemetry::TelemetryOptions options;
    options.endpoint = telemetry_server.base_url() + "/api/telemetry";
    telemetry_state = telemetry::TelemetryState::create("machine-1", "1.0.0", options);
    // The source state shares the telemetry state that is also registered below, so a test that
    // flushes `telemetry_state` directly works on the same object as the commands.
    source_state = source::SourceState::create(telemetry_state);
    context.states = std::make_shared<host::StateRegistry>();
    context.states->manage(source_state);
    context.states->manage(telemetry_state);
    context.executor = rt.executor();
    context.events = timeline;
  }

  void write_settings_for(unsigned short port) const {
    // The path goes into the JSON text unescaped, so it must not contain a quote or a backslash.
    env.write_settings(R"({"recorderPort":)" + std::to_string(port) + R"(,"dataDir":")" + data.string() + R"("})");
  }

  // Dispatches one call as the host would; answers its number.
  int call(std::string name, json arguments = json::object()) {
    // The number is tied to the reply before the dispatch, so an answer given while invoke_handler
    // is still running is recorded under the right call.
    const int id = next_call_++;
    host::CommandCall c;
    c.name = std::move(name);
    c.arguments = std::move(arguments);
    c.reply = timeline->reply_for(id);
    // Has to be true even when the arguments are bad: a refusal comes through the reply, not
    // through this result.
    EXPECT_TRUE(app::invoke_handler(c, context)) << c.name;
    return id;
  }

  // Waits until each of `calls` has an answer, then a moment more so that a
  // second answer would show; answers the one answer of each.
  std::vector<Entry> settle(const std::vector<int>& calls, std::chrono::milliseconds extra = 100ms) {
    EXPECT_TRUE(timeline->wait_until([&](const std::vector<Entry>& entries) {
      return std::all_of(calls.begin(), calls.end(), [&](int id) { return !answers_to(entries, id).empty(); });
    })) << "calls left unanswered";
    std::this_thread::sleep_for(extra);
    const auto entries = timeline->entries();
    std::vector<Entry> out;
    for (int id : calls) {
      auto answers = answers_to(entries, id);
      EXPECT_EQ(answers.size(), 1u) << "call " << id;
      // A call without an answer still takes a place in the result, which keeps it in step with
      // `calls`. Tests rely on this when they use an answer's index to find the name or label of
      // its call.
      out.push_back(answers.empty() ? Entry{} : answers.front());
    }
    return out;
  }

  Entry settle(int id, std::chrono::milliseconds extra = 100ms) { return settle(std::vector<int>{id}, extra).front(); }

  // Waits for a terminal playback event, then a moment for anything after it.
  std::vector<Entry> stream_events() {
    // Any terminal event in the timeline ends the wait, including one left from an earlier stream.
    // A test that plays several recordings in turn has to clear the timeline before each.
    EXPECT_TRUE(timeline->wait_until([](const std::vector<Entry>& entries) {
      return std::any_of(entries.begin(), entries.end(), is_terminal);
    })) << "no stream ended";
    std::this_thread::sleep_for(200ms);
    return events_of(timeline->entries());
  }

  // The names of the usage events the telemetry endpoint received.
  std::vector<std::string> telemetry_events() const {
    std::vector<std::string> names;
    for (const auto& request : telemetry_server.requests()) {
      auto body = util::parse_strict(request.body);
      // Skips a body that is not JSON. One request can carry several events, so the names are
      // flattened and repeats are kept, which lets tests count deliveries rather than requests.
      if (!body) continue;
      for (const auto& event : (*body)["events"]) names.push_back(event["event"].get<std::string>());
    }
    return names;
  }

  void connect() {
    auto answer = settle(call("source_connect"));
    // A failed ASSERT leaves only this helper and not the test that called it. On success the
    // connect request is forgotten, so the test counts the service's requests from zero.
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    recorder.clear_requests();
  }

  TempEnv env;
  fs::path data;
  FakeRecorder recorder;
  FakeHttpServer telemetry_server;
  // Declared before `context`, which holds its executor, and therefore destroyed after it.
  runtime::Runtime rt{4};
  std::shared_ptr<Timeline> timeline = std::make_shared<Timeline>();
  std::shared_ptr<telemetry::TelemetryState> telemetry_state;
  std::shared_ptr<source::SourceState> source_state;
  app::AppContext context;

 private:
  int next_call_ = 0;
};

make_recording::Options small_day(const fs::path& out_dir) {
  make_recording::Options options;
  options.out_dir = out_dir;
  options.segments = {{9 * 3600, 9 * 3600 + 7000}};  // a little over one chunk of lines
  return options;
}

}  // namespace

// ---------------------------------------------------------------------------
// Damaged recordings

TEST_F(Acceptance, DamagedRecordingsEndWithOnePlaybackError) {
  // Each case writes its recording and names what the stream must end with.
  struct Case {
    std::string name;
    std::string filename;
    // Has to leave something at `file`. The cases that call write_recording pass only the folder,
    // so the name it builds there must match `filename`.
    std::function<void(const fs::path& file)> write;
    std::string end;  // the error text, or "complete"; "*" for any zstd error
  };
  const std::string big_line(10 << 20, 'x');
  const std::vector<Case> cases = {
      {"truncated", "7203/7203_20250131.jsonl.zst",
       [&](const fs::path&) {
         auto options = small_day(data);
         options.truncate = 0.8;
         ASSERT_TRUE(make_recording::write_recording(options));
       },
       "incomplete frame"},
      {"corrupted", "7203/7203_20250131.jsonl.zst",
       [&](const fs::path& file) {
         ASSERT_TRUE(make_recording::write_recording(small_day(data)));
         std::string bytes = read_file(file);
         // Overwrites 64 bytes in the middle and leaves the start alone, so the file still looks
         // like zstd. Which error the decoder reports depends on where the damage lands, hence the
         // "*".
         for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 64; ++i) bytes[i] = static_cast<char>(0xA5);
         write_file(file, bytes);
       },
       "*"},
      {"empty", "7203/7203_20250131.jsonl.zst", [](const fs::path& file) { write_file(file, ""); }, "incomplete frame"},
      {"not zstd", "7203/7203_20250131.jsonl.zst",
       [](const fs::path& file) { write_file(file, "{\"t\":\"h\"}\n{\"t\":\"f\"}\n"); }, "Unknown frame descriptor"},
      {"not UTF-8", "7203/7203_20250131.jsonl.zst",
       [&](const fs::path&) {
         auto options = small_day(data);
         options.invalid_utf8_line = 6000;
         ASSERT_TRUE(make_recording::write_recording(options));
       },
       storage::kNotUtf8},
      {"10 MB line, then a byte that is not UTF-8", "7203/big.jsonl.zst",
       [&](const fs::path& file) { write_file(file, testkit::zstd_compress("{}\n" + big_line + "\n\xC3\x28\n")); },
       storage::kNotUtf8},
      {"upper-case .ZST is not decompressed", "7203/7203_20250131.jsonl.ZST",
       [&](const fs::path& file) { write_file(file, testkit::zstd_compress("{\"t\":\"h\"}\n")); }, storage::kNotUtf8},
      {"a folder with a recording's name", "7203/folder.jsonl.zst",
       [](const fs::path& file) { fs::create_directories(file); }, platform::io_error_text(EISDIR)},
      // Not a fault: a line of 10 MB is a line like any other.
      {"10 MB line", "7203/big.jsonl.zst",
       [&](const fs::path& file) { write_file(file, testkit::zstd_compress("{}\n" + big_line + "\n{}\n")); },
       "complete"},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases use the same file name, so each starts with an empty folder.
    fs::remove_all(data);
    fs::create_directories(data / "7203");
    c.write(data / c.filename);
    timeline->clear();

    const int id = call("load_data_stream", json{{"filename", c.filename}});
    const auto events = stream_events();
    const Entry answer = settle(id);
    // The command succeeds with null even for a damaged recording. The fault is reported by the
    // terminal event alone.
    EXPECT_TRUE(answer.ok && answer.value.is_null()) << answer.value.dump();

    const Entry end = check_stream(events);
    if (c.end == "complete") {
      EXPECT_EQ(end.name, storage::kPlaybackComplete);
      std::vector<std::string> lines;
      for (const auto& e : events) {
        for (auto& line : chunk_lines(e)) lines.push_back(std::move(line));
      }
      // Three lines from text that ends in a line feed: the last feed closes a line and does not
      // open an empty fourth one.
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_EQ(lines[1], big_line);
      continue;
    }
    ASSERT_EQ(end.name, storage::kPlaybackError);
    if (c.end == "*") {
      EXPECT_FALSE(error_text(end).empty());
    } else {
      EXPECT_EQ(error_text(end), c.end);
    }
  }
}

// ---------------------------------------------------------------------------
// Unusable settings

TEST_F(Acceptance, UnusableSettingsMeanTheDefaultFolderAndPort) {
  // The default folder holds only 1301 and the configured one only 7203, so the single name listed
  // below tells which folder was used.
  const fs::path default_dir = env.home() / "zentrovask" / "data";
  write_file(default_dir / "1301" / "1301_20250131.jsonl.zst", testkit::zstd_compress("{}\n"));
  write_file(data / "7203" / "7203_20250131.jsonl.zst", testkit::zstd_compress("{}\n"));
  // Valid settings for the other folder and port. Several cases spoil this text slightly, so a
  // reader that salvaged what it could would list 7203 and reach `recorder`.
  const std::string custom =
      R"({"recorderPort":)" + std::to_string(recorder.port()) + R"(,"dataDir":")" + data.string() + R"("})";

  // A recorder on the default port, when this machine lets us have it.
  std::unique_ptr<FakeRecorder> default_recorder;
  try {
    default_recorder = std::make_unique<FakeRecorder>(fakes::FakeRecorderConfig{.port = 19000});
  } catch (const std::exception&) {
    std::cerr << "port 19000 is taken: the default port is checked without a connect\n";
  }

  // The garbage gets an explicit length because its first byte is zero, which would otherwise end
  // the string at once. "cut short" loses the last two characters, the closing quote and brace.
  const std::pair<const char*, std::string> settings[] = {
      {"garbage", std::string("\x00\xFF\xFE garbage {\"dataDir\":", 21)},
      {"empty", ""},
      {"a JSON array", "[" + custom + "]"},
      {"a byte-order mark", "\xEF\xBB\xBF" + custom},
      {"wrong types", R"({"dataDir":7,"recorderPort":"19001"})"},
      {"empty folder, negative port", R"({"dataDir":"","recorderPort":-1})"},
      {"cut short", custom.substr(0, custom.size() - 2)},
      {"text after the object", custom + "x"},
  };
  for (const auto& [name, text] : settings) {
    SCOPED_TRACE(name);
    env.write_settings(text);
    recorder.clear_requests();
    if (default_recorder) default_recorder->clear_requests();

    const Entry listed = settle(call("list_saved_data"));
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    ASSERT_EQ(listed.value.size(), 1u) << listed.value.dump();
    EXPECT_EQ(listed.value[0]["filename"], "1301/1301_20250131.jsonl.zst");

    // Neither this recording nor a timing companion is in the default folder, and the answer is
    // still a success with an empty list.
    const Entry timing = settle(call("load_timing", json{{"filename", "7203/7203_20250131.jsonl.zst"}}));
    EXPECT_TRUE(timing.ok && timing.value == json::array());

    const Entry connected = settle(call("source_connect"));
    // The configured port must not be used in any case, including those where the settings text
    // still contains it.
    EXPECT_TRUE(recorder.requests().empty());
    if (default_recorder) {
      EXPECT_TRUE(connected.ok) << connected.value.dump();
      ASSERT_EQ(default_recorder->paths(), std::vector<std::string>{"/connect"});
      const json body = json{{"dataDir", default_dir.string()}};
      // Folder and port fall back together: the service on the default port is told the default
      // folder.
      EXPECT_EQ(default_recorder->requests()[0].body, body.dump());
    } else {
      // Without a fake on the default port, whatever holds it decides how the connect ends, so
      // only the port that was read is compared.
      EXPECT_EQ(recorder::read_recorder_port(), recorder::kDefaultRecorderPort);
    }
  }
}

// ---------------------------------------------------------------------------
// A repeated key in the settings file

TEST_F(Acceptance, TheSettingsPageAndTheCommandsTakeTheLastOfARepeatedKey) {
  // The page reads the file through the settings store, the commands read it
  // themselves: the folder the page shows is the one listed and sent.
  const fs::path first = env.root() / "first";
  write_file(first / "1301" / "1301_20250131.jsonl.zst", testkit::zstd_compress("{}\n"));
  write_file(data / "7203" / "7203_20250131.jsonl.zst", testkit::zstd_compress("{}\n"));
  // The first pair is a trap: a reader that kept the first of each key would list 1301 and try
  // port 1.
  env.write_settings(R"({"dataDir":")" + first.string() + R"(","recorderPort":1,"dataDir":")" + data.string() +
                     R"(","recorderPort":)" + std::to_string(recorder.port()) + "}");

  auto store = host::plugins::SettingsStore::load(env.settings_path());
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->get("dataDir"), json(data.string()));
  EXPECT_EQ(store->get("recorderPort"), json(recorder.port()));

  const Entry listed = settle(call("list_saved_data"));
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 1u) << listed.value.dump();
  EXPECT_EQ(listed.value[0]["filename"], "7203/7203_20250131.jsonl.zst");

  const Entry connected = settle(call("source_connect"));
  EXPECT_TRUE(connected.ok) << connected.value.dump();
  ASSERT_EQ(recorder.paths(), std::vector<std::string>{"/connect"});
  EXPECT_EQ(recorder.requests()[0].body, json({{"dataDir", data.string()}}).dump());
}

// ---------------------------------------------------------------------------
// Telemetry files full of garbage

TEST_F(Acceptance, GarbageTelemetryFilesAreOutlived) {
  const fs::path folder = *telemetry::telemetry_dir();

  // A machine id file that holds no usable id is replaced by a new one.
  write_file(folder / "machine_id.json", std::string("\x00\xFF{\"machine_id\":", 15));
  const std::string id = telemetry::load_or_create_machine_id();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(read_file(folder / "machine_id.json"), R"({"machine_id":")" + id + R"("})");

  // A queue of 3000 lines of garbage, five events among them, and a long
  // last line without a line feed.
  telemetry::TelemetryEvent queued{.machine_id = id,
                                   .tier = "free",
                                   .app_version = "1.0.0",
                                   .os = "linux/x86_64",
                                   .event = "connect",
                                   .payload = std::nullopt,
                                   .client_ts = "2025-01-31T06:00:00+00:00"};
  std::vector<std::string> lines;
  for (int i = 0; i < 3000; ++i) {
    // True for 150, 450 and so on up to 2850, which puts ten events into the queue. Each of these
    // numbers is also divisible by 3, so this test has to come before the next one.
    if (i % 300 == 150) {
      lines.push_back(telemetry::event_json_text(queued));
    } else if (i % 3 == 0) {
      lines.push_back(std::string("\xFF\xFE\x00garbage ", 12) + std::to_string(i));
    } else {
      // Cut-off JSON, but valid UTF-8: such a line takes a place under the cap and yet must not be
      // delivered.
      lines.push_back("{\"machine_id\":" + std::to_string(i));
    }
  }
  std::string queue;
  for (const auto& line : lines) queue += line + "\n";
  // C0 cannot start a well-formed sequence, so this megabyte is one unusable line. It is left out
  // of `lines`, and the count below takes no account of it.
  queue += std::string(1 << 20, '\xC0');
  write_file(*telemetry::telemetry_queue_path(), queue);
  // Cutting the file to the cap keeps the newest 999 lines that are UTF-8.
  std::erase_if(lines, [](const std::string& line) { return !util::is_valid_utf8(line); });
  // The cap is 1000 lines and the report takes one. Of the 3000 lines, 990 are not UTF-8, which
  // leaves 2010. Each block of 300 numbers keeps 200 broken lines and one event, so the last 999
  // reach back into the block from 1500 and hold the events 1650, 1950, 2250, 2550 and 2850: five.
  const auto kept_events = std::count(lines.end() - 999, lines.end(), telemetry::event_json_text(queued));
  ASSERT_GT(kept_events, 1);

  // A report while the endpoint fails is queued: the command answers once,
  // and the file is cut to the cap with the report last.
  telemetry_server.set_handler([](const fakes::RecordedRequest&) { return Action{.status = 500}; });
  const Entry answer = settle(call("report_eula_accepted", json{{"version", 3}}));
  EXPECT_TRUE(answer.ok && answer.value.is_null());
  const std::string after = read_file(*telemetry::telemetry_queue_path());
  ASSERT_TRUE(after.ends_with("\n"));
  EXPECT_TRUE(util::is_valid_utf8(after));
  EXPECT_LE(std::count(after.begin(), after.end(), '\n'), 1000);
  // The search starts one character before the final line feed, so it finds the feed that ends the
  // line before. What follows from there is the last line.
  EXPECT_NE(after.substr(after.rfind('\n', after.size() - 2)).find("\"eula_accepted\""), std::string::npos);

  // The next flush delivers the events that were kept and removes the file.
  telemetry_server.set_handler([](const fakes::RecordedRequest&) { return Action{.status = 204}; });
  // Forgets the attempts that were answered with 500, so the names counted below come from this
  // flush alone.
  telemetry_server.clear();
  ASSERT_TRUE(runtime::block_on(rt.executor(), telemetry::flush_telemetry_queue(telemetry_state), 30s));
  auto names = telemetry_events();
  EXPECT_EQ(std::count(names.begin(), names.end(), "connect"), kept_events);
  EXPECT_EQ(std::count(names.begin(), names.end(), "eula_accepted"), 1);
  // The total leaves no room for anything else: no broken line was turned into an event.
  EXPECT_EQ(names.size(), static_cast<size_t>(kept_events) + 1);
  EXPECT_FALSE(fs::exists(*telemetry::telemetry_queue_path()));
}

// ---------------------------------------------------------------------------
// FIFOs where files are expected

// A FIFO blocks whoever opens it until another process opens its other end,
// forever if none does. Wherever the application expects a file, one is
// taken for a file that cannot be read, and nothing waits on it.
TEST_F(Acceptance, AFifoWhereAFileIsExpectedBlocksNothing) {
  const fs::path default_dir = env.home() / "zentrovask" / "data";
  write_file(default_dir / "1301" / "1301_20250131.jsonl.zst", testkit::zstd_compress("{}\n"));
  const fs::path machine_id = *telemetry::telemetry_dir() / "machine_id.json";
  const fs::path recording = data / "7203" / "7203_20250131.jsonl.zst";

  auto listed_names = [&] {
    const Entry listed = settle(call("list_saved_data"));
    EXPECT_TRUE(listed.ok) << listed.value.dump();
    std::vector<std::string> names;
    for (const auto& entry : listed.value) names.push_back(entry["filename"].get<std::string>());
    return names;
  };
  struct Case {
    std::string name;
    fs::path fifo;
    std::function<void()> check;  // runs with the FIFO in place
  };
  const std::vector<Case> cases = {
      {"settings.json: the default folder and port", env.settings_path(),
       [&] {
         EXPECT_EQ(listed_names(), std::vector<std::string>{"1301/1301_20250131.jsonl.zst"});
         EXPECT_EQ(recorder::read_recorder_port(), recorder::kDefaultRecorderPort);
       }},
      {"machine_id.json: a new id, kept from then on", machine_id,
       [&] {
         const std::string id = telemetry::load_or_create_machine_id();
         EXPECT_EQ(id.size(), 36u);
         // symlink_status does not follow links, so this holds only if the FIFO itself has given
         // way to a regular file.
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(machine_id)));
         EXPECT_EQ(read_file(machine_id), R"({"machine_id":")" + id + R"("})");
         // The second call must find the id just written instead of making another.
         EXPECT_EQ(telemetry::load_or_create_machine_id(), id);
       }},
      {"telemetry_queue.jsonl: no queue", *telemetry::telemetry_queue_path(),
       [&] {
         // The endpoint fails and the queue's path is a FIFO, so the report can be neither
         // delivered nor queued. The command must succeed all the same.
         telemetry_server.set_handler([](const fakes::RecordedRequest&) { return Action{.status = 500}; });
         const Entry answer = settle(call("report_eula_accepted", json{{"version", 1}}));
         EXPECT_TRUE(answer.ok && answer.value.is_null());
         telemetry_server.clear();
         EXPECT_TRUE(runtime::block_on(rt.executor(), telemetry::flush_telemetry_queue(telemetry_state), 30s));
         EXPECT_TRUE(telemetry_server.requests().empty());  // nothing was read from it
         // Unlike the machine id's FIFO, this one is neither replaced nor removed.
         EXPECT_TRUE(fs::is_fifo(*telemetry::telemetry_queue_path()));
       }},
      {"a recording: a playback error", recording,
       [&] {
         const int id = call("load_data_stream", json{{"filename", "7203/7203_20250131.jsonl.zst"}});
         const auto events = stream_events();
         EXPECT_TRUE(settle(id).ok);
         const Entry end = check_stream(events);
         EXPECT_EQ(end.name, storage::kPlaybackError);
         EXPECT_EQ(error_text(end), "7203/7203_20250131.jsonl.zst is not a regular file");
       }},
      {"a timing companion: it cannot be opened", data / "7203" / "7203_20250131.timing.zst",
       [&] {
         write_file(recording, testkit::zstd_compress("{}\n"));
         const Entry timing = settle(call("load_timing", json{{"filename", "7203/7203_20250131.jsonl.zst"}}));
         // A companion that is there but cannot be read is an error, whereas a missing one gives
         // an empty list.
         EXPECT_FALSE(timing.ok);
         EXPECT_EQ(timing.value, "7203/7203_20250131.timing.zst is not a regular file");
       }},
      {"a recording's name: not listed", data / "7203" / "7203_20250201.jsonl.zst",
       [&] {
         write_file(recording, testkit::zstd_compress("{}\n"));
         // The FIFO's name would pass for a recording's, so it is the kind of file that keeps it
         // off the list. The real recording beside it still shows.
         EXPECT_EQ(listed_names(), std::vector<std::string>{"7203/7203_20250131.jsonl.zst"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data);
    fs::create_directories(data);
    write_settings_for(recorder.port());
    // Comes after the settings are written, because in the first case the FIFO takes the place of
    // that very file.
    fs::remove(c.fifo);
    testkit::make_fifo(c.fifo);
    timeline->clear();
    // A check that hangs on the FIFO is reported here as a failure of its case, and the remaining
    // cases still run.
    EXPECT_TRUE(testkit::returns_within(c.check, c.fifo)) << "blocked on " << c.fifo;
    // By now the path may hold a regular file, as it does for machine_id.json; remove takes
    // either.
    fs::remove(c.fifo);
  }
}

// ---------------------------------------------------------------------------
// Names that leave the data folder

TEST_F(Acceptance, NamesThatLeaveTheDataFolderAreRefusedAndTouchNothing) {
  const fs::path outside = env.root() / "outside";
  const std::string recording = testkit::zstd_compress("{\"t\":\"h\"}\n");
  const std::string companion = testkit::zstd_compress("1\n2\n");
  // Real files stand at the targets, so a refusal cannot be put down to a missing file, and a
  // deletion would show.
  write_file(outside / "x.jsonl.zst", recording);
  write_file(outside / "x.timing.zst", companion);
  // This file lies inside the data folder and exists, yet its name is refused too: two dots in a
  // row are enough, wherever the path leads.
  write_file(data / "7203" / "a..b.jsonl.zst", recording);
  write_file(data / "7203" / "a..b.timing.zst", companion);

  const std::string names[] = {
      "../outside/x.jsonl.zst",
      "7203/../../outside/x.jsonl.zst",
      "7203\\..\\..\\outside\\x.jsonl.zst",
      "7203/a..b.jsonl.zst",
      "..",
      "../",
      (outside / "x.jsonl.zst").string(),
      "/" + (outside / "x.jsonl.zst").string(),
      (data / ".." / "outside" / "x.jsonl.zst").string(),
  };
  std::vector<int> calls;
  for (const auto& name : names) {
    // Three calls for each name, always in this order, so answer i belongs to names[i / 3] and
    // command i % 3. Answer 14 is load_data_stream for "..".
    for (const char* command : {"delete_saved_data", "load_timing", "load_data_stream"}) {
      calls.push_back(call(command, json{{"filename", name}}));
    }
  }
  const auto answers = settle(calls, 300ms);
  for (size_t i = 0; i < answers.size(); ++i) {
    EXPECT_FALSE(answers[i].ok) << names[i / 3] << " #" << i % 3;
    EXPECT_EQ(answers[i].value, "Invalid file path") << names[i / 3] << " #" << i % 3;
  }
  EXPECT_EQ(read_file(outside / "x.jsonl.zst"), recording);
  EXPECT_EQ(read_file(outside / "x.timing.zst"), companion);
  EXPECT_TRUE(fs::exists(data / "7203" / "a..b.jsonl.zst"));
  EXPECT_TRUE(events_of(timeline->entries()).empty());
  // Telemetry may be sent after a command has been answered, so a stray report gets time to arrive
  // before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(telemetry_events().empty());  // no "playback" report for a refused name
}

// ---------------------------------------------------------------------------
// Ill-typed arguments

TEST_F(Acceptance, EveryCommandRefusesIllTypedArgumentsOnceWithoutRunning) {
  // With the source connected, a refusal below cannot be blamed on a missing connection.
  connect();
  write_file(data / "7203" / "7203_20250131.jsonl.zst", testkit::zstd_compress("{}\n"));
  write_file(data / "7203" / "7203_20250131.timing.zst", testkit::zstd_compress("1\n"));
  std::this_thread::sleep_for(200ms);  // the connect's own report
  telemetry_server.clear();

  // Nothing stands for a missing key.
  using Values = std::vector<std::optional<json>>;
  // Two to the power of 64, one more than the largest unsigned 64-bit number.
  const json too_large_for_u64 = json::parse("18446744073709551616");
  const Values not_a_string = {
      std::nullopt,  json(nullptr), json(7),       json(-1),
      json(1.5),     json(true),    json::array(), json::array({"7203/7203_20250131.jsonl.zst"}),
      json::object()};
  const Values not_a_string_list = {std::nullopt,
                                    json(nullptr),
                                    json("7203"),
                                    json(7),
                                    json::object(),
                                    json::array({7203}),
                                    json::array({"7203", 7}),
                                    json::array({"7203", nullptr}),
                                    json::array({json::array()})};
  // A number with a fraction part is refused even when its value is whole, as in 1.0.
  const Values not_a_u64 = {std::nullopt, json(nullptr),     json("3"),  json(-1),        json(1.5),
                            json(1.0),    too_large_for_u64, json(true), json::array({3})};
  // 4294967296 is two to the power of 32, the first value that no longer fits 32 bits.
  const Values not_a_u32 = {std::nullopt,        json(nullptr),     json("3"),   json(-1),        json(2.5),
                            json(4294967296ull), too_large_for_u64, json(false), json::array({3})};
  struct Row {
    const char* command;
    const char* key;
    const Values* values;
  };
  const Row rows[] = {
      {"source_register", "symbols", &not_a_string_list}, {"source_unregister", "symbols", &not_a_string_list},
      {"source_start", "symbolCount", &not_a_u64},        {"delete_saved_data", "filename", &not_a_string},
      {"load_timing", "filename", &not_a_string},         {"load_data_stream", "filename", &not_a_string},
      {"report_eula_accepted", "version", &not_a_u32},
  };

  std::vector<int> calls;
  std::vector<std::string> labels;
  for (const auto& row : rows) {
    std::vector<json> argument_sets;
    for (const auto& value : *row.values) {
      // Every object carries a key the command does not know, so the call with the missing key is
      // not simply an empty object.
      json arguments = json{{"unrelated", "7203"}};
      if (value) arguments[row.key] = *value;
      argument_sets.push_back(std::move(arguments));
    }
    // Arguments that are not an object at all hold no key.
    argument_sets.push_back(json(nullptr));
    // The key sits in an object inside the array and must not be found there. With the nine values
    // of its table and these two, each row makes 11 calls, 77 in all.
    argument_sets.push_back(json::array({json{{row.key, "x"}}}));
    for (auto& arguments : argument_sets) {
      // Built before the arguments are moved into the call. The command's name comes first and
      // ends at the first space, which is how the loop below gets it back.
      labels.push_back(std::string(row.command) + " " + arguments.dump());
      calls.push_back(call(row.command, std::move(arguments)));
    }
  }
  const auto answers = settle(calls, 300ms);
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    EXPECT_FALSE(answers[i].ok);
    ASSERT_TRUE(answers[i].value.is_string()) << answers[i].value.dump();
    const auto text = answers[i].value.get<std::string>();
    const std::string command = labels[i].substr(0, labels[i].find(' '));
    EXPECT_NE(text.find("`" + command + "`"), std::string::npos) << text;
  }
  // No handler ran: nothing reached the service or the endpoint, no stream
  // started, nothing was deleted.
  EXPECT_TRUE(recorder.requests().empty());
  EXPECT_TRUE(telemetry_events().empty());
  EXPECT_TRUE(events_of(timeline->entries()).empty());
  EXPECT_TRUE(fs::exists(data / "7203" / "7203_20250131.jsonl.zst"));
  EXPECT_TRUE(fs::exists(data / "7203" / "7203_20250131.timing.zst"));

  // The commands without arguments ignore whatever they are given.
  const char* plain[] = {"source_describe", "source_is_connected", "list_saved_data", "source_unregister_all",
                         "source_stop"};
  std::vector<int> more;
  for (const char* command : plain) {
    // None of these commands reads its arguments, so an unknown key, null and an array must all
    // succeed.
    for (const json& junk : {json{{"symbols", 7}}, json(nullptr), json::array({1, "a"})})
      more.push_back(call(command, junk));
  }
  for (const auto& answer : settle(more)) EXPECT_TRUE(answer.ok) << answer.value.dump();
}

// ---------------------------------------------------------------------------
// Load

TEST_F(Acceptance, AThousandSourceCommandsAgainstASlowServiceAreEachAnsweredOnce) {
  const rlim_t descriptors = raise_open_file_limit();
  connect();
  // Set after connect(), so that the setup is not slowed. The calls below are sent without waiting
  // for answers, so the delay makes many requests overlap.
  recorder.set_reply_delay(300ms);

  struct Kind {
    const char* command;
    // Whether the command makes a request to the service. Seven of the nine rows do, so 1000 calls
    // give 111 * 7 + 1 = 778 requests; the last call starts the table again with a
    // source_register.
    bool sends;
  };
  const Kind kinds[] = {{"source_register", true},  {"source_unregister", true}, {"source_unregister_all", true},
                        {"source_start", true},     {"source_stop", true},       {"source_is_connected", false},
                        {"source_describe", false}, {"source_register", true},   {"source_connect", true}};
  std::vector<int> calls;
  size_t sending = 0;
  for (int i = 0; i < 1000; ++i) {
    const Kind& kind = kinds[i % std::size(kinds)];
    json arguments = json::object();
    if (std::string_view(kind.command) == "source_start") arguments["symbolCount"] = i;
    // Matches source_register and source_unregister but not source_unregister_all, which takes no
    // symbols.
    if (std::string_view(kind.command).ends_with("register"))
      arguments["symbols"] = json::array({std::to_string(1000 + i % 7)});
    calls.push_back(call(kind.command, arguments));
    sending += kind.sends;
  }
  const auto answers = settle(calls, 500ms);
  // With descriptors enough for both ends of every connection, every
  // request reaches the service; else some fail as unreachable, but each
  // call is still answered exactly once.
  if (descriptors >= 2 * 1000 + 256) {
    for (const auto& answer : answers) EXPECT_TRUE(answer.ok) << answer.value.dump();
    // The wait covers requests still on their way; the comparison after it catches any sent in
    // excess.
    EXPECT_TRUE(recorder.wait_for_requests(sending));
    EXPECT_EQ(recorder.requests().size(), sending);
  }
}

// ---------------------------------------------------------------------------
// Replays in a row

TEST_F(Acceptance, TenReplaysInARowOnlyTheLastOneCompletes) {
  constexpr int kStreams = 10;
  // Three chunks per stream, of 5000, 5000 and 2000 lines, so a later replay can cut in between
  // two chunks of an earlier one.
  constexpr int kLines = 12000;
  for (int s = 0; s < kStreams; ++s) {
    std::string text;
    for (int n = 0; n < kLines; ++n)
      text += "r" + std::to_string(s) + " line " + std::to_string(n) + " {\"t\":\"f\"}\n";
    write_file(data / "7203" / ("r" + std::to_string(s) + ".jsonl"), text);
  }

  std::vector<int> calls;
  for (int s = 0; s < kStreams; ++s) {
    // No wait between the calls: each replay is asked for while earlier ones may still be starting
    // or sending.
    calls.push_back(call("load_data_stream", json{{"filename", "7203/r" + std::to_string(s) + ".jsonl"}}));
  }
  for (const auto& answer : settle(calls)) EXPECT_TRUE(answer.ok && answer.value.is_null()) << answer.value.dump();
  ASSERT_TRUE(timeline->wait_until([](const std::vector<Entry>& entries) {
    return std::any_of(entries.begin(), entries.end(),
                       [](const Entry& e) { return e.is_event && e.name == storage::kPlaybackComplete; });
  }));
  // The first complete event ends the wait above; this pause lets events that should not follow it
  // show up.
  std::this_thread::sleep_for(500ms);

  // Which stream each event belongs to: a chunk names it in its lines, the
  // events that follow a chunk are its stream's.
  const auto entries = timeline->entries();
  std::map<int, int> stream_of_call;
  for (int s = 0; s < kStreams; ++s) stream_of_call[calls[s]] = s;
  std::map<int, std::vector<std::string>> lines_of;
  std::map<int, size_t> answered_at;  // stream -> its answer's place in the timeline
  // Stays -1 until the first chunk arrives, as events before it cannot be tied to a stream.
  int current = -1;
  int last_complete = -1;
  for (size_t t = 0; t < entries.size(); ++t) {
    const Entry& e = entries[t];
    if (!e.is_event) {
      answered_at[stream_of_call.at(e.call)] = t;
      continue;
    }
    if (e.name == storage::kPlaybackDataChunk) {
      auto lines = chunk_lines(e);
      ASSERT_FALSE(lines.empty());
      current = std::stoi(lines.front().substr(1));
      for (auto& line : lines) {
        EXPECT_EQ(std::stoi(line.substr(1)), current) << "lines of two streams in one chunk";
        lines_of[current].push_back(std::move(line));
      }
    }
    if (e.name == storage::kPlaybackComplete) last_complete = current;
    // Once a later replay has been answered, an earlier one sends nothing.
    for (const auto& [later, at] : answered_at) {
      // Once replay 4 has its answer, a chunk of replay 3 fails here while one of replay 4 passes.
      // So a replay may be answered only after the one before it can send nothing more.
      EXPECT_FALSE(later > current && current >= 0 && at < t)
          << "an event of replay " << current << " after replay " << later << " was answered";
    }
  }
  // The replay asked for last arrives whole and completes.
  EXPECT_EQ(last_complete, kStreams - 1);
  // Fatal, because the loop below indexes this many lines.
  ASSERT_EQ(lines_of[kStreams - 1].size(), static_cast<size_t>(kLines));
  for (int n = 0; n < kLines; ++n) {
    EXPECT_EQ(lines_of[kStreams - 1][n], "r9 line " + std::to_string(n) + " {\"t\":\"f\"}");
    // One wrong line is enough to report; without this, a shifted stream would print thousands of
    // failures.
    if (HasFailure()) break;
  }
  const auto names = telemetry_events();
  // Ten replays may leave at most one usage report, so replays that were overtaken are not each
  // counted.
  EXPECT_LE(std::count(names.begin(), names.end(), "playback"), 1);
}
