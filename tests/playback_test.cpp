#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.hpp"
#include "host/event_hub.hpp"
#include "platform/io_error.hpp"
#include "platform/line_reader.hpp"
#include "storage/playback.hpp"
#include "support/temp_env.hpp"
#include "support/ui_thread.hpp"
#include "support/zstd_file.hpp"
#include "tools/make_recording/recording.hpp"
#include "util/json_escape.hpp"
#include "util/json_strict.hpp"

using namespace zentrovask;
using namespace zentrovask::storage;
using testkit::TempEnv;
using testkit::write_file;
using testkit::zstd_compress;
using util::json;
namespace fs = std::filesystem;

namespace {

struct Event {
  std::string name;
  std::string payload;
  bool failed = false;  // the sink refused it
};

// Records every event in order; can refuse the n-th event of a name.
class FakeSink : public runtime::EventSink {
 public:
  std::expected<void, std::string> emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    Event event{std::string(name), std::string(payload)};
    for (auto& r : refusals_) {
      if (r.name == name && --r.countdown == 0) event.failed = true;
    }
    events_.push_back(event);
    if (name == kPlaybackComplete || name == kPlaybackError) ++ends_;
    changed_.notify_all();
    if (event.failed) return std::unexpected(std::string("window closed"));
    return {};
  }

  // The `nth` event named `name` fails with "window closed".
  void refuse(std::string name, int nth) { refusals_.push_back({std::move(name), nth}); }

  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until `count` streams have ended; false when that took implausibly long.
  bool wait_for_ends(int count = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ends_ >= count; });
  }

 private:
  struct Refusal {
    std::string name;
    int countdown;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int ends_ = 0;
  std::vector<Refusal> refusals_;
};

std::vector<std::string> chunk_lines(const Event& event) {
  auto parsed = util::parse_strict(event.payload);
  EXPECT_TRUE(parsed && parsed->is_array()) << event.payload.substr(0, 200);
  if (!parsed) return {};
  return parsed->get<std::vector<std::string>>();
}

// The events as one line of words: "chunk:5000 progress:46 complete",
// "error:incomplete frame". Progress values are left out when asked.
std::string shape(const std::vector<Event>& events, bool progress_values = true) {
  std::string out;
  for (const auto& e : events) {
    if (!out.empty()) out += ' ';
    if (e.name == kPlaybackDataChunk) {
      out += "chunk:" + std::to_string(chunk_lines(e).size());
    } else if (e.name == kPlaybackProgress) {
      out += progress_values ? "progress:" + e.payload : "progress";
    } else if (e.name == kPlaybackComplete) {
      out += e.payload == "null" ? "complete" : "complete:" + e.payload;
    } else if (e.name == kPlaybackError) {
      out += "error:" + json::parse(e.payload).get<std::string>();
    } else {
      out += "?" + e.name;
    }
    if (e.failed) out += "(refused)";
  }
  return out;
}

std::vector<std::string> all_lines(const std::vector<Event>& events) {
  std::vector<std::string> lines;
  for (const auto& e : events) {
    if (e.name != kPlaybackDataChunk) continue;
    for (auto& line : chunk_lines(e)) lines.push_back(std::move(line));
  }
  return lines;
}

// `count` distinct lines of ten bytes: "line00000\n", "line00001\n", ...
std::string numbered_lines(size_t count) {
  std::string text;
  char line[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "line%05zu\n", i);
    text += line;
  }
  return text;
}

class PlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data = env.root() / "rec";
    env.write_settings(R"({"dataDir":")" + data.string() + R"("})");
    fs::create_directories(data);
  }

  // Streams one file to the end and answers its events.
  std::vector<Event> stream(const fs::path& path, const std::string& filename) {
    auto sink = std::make_shared<FakeSink>();
    runtime::block_on(rt.executor(), stream_playback(sink, path, filename));
    return sink->events();
  }

  std::vector<Event> stream_text(const std::string& filename, std::string_view content) {
    write_file(data / filename, content);
    return stream(data / filename, filename);
  }

  TempEnv env;
  fs::path data;
  runtime::Runtime rt{2};
};

}  // namespace

TEST_F(PlaybackTest, ChunksOfFiveThousandKeptLinesWithProgressBetween) {
  // Plain files of lines of ten bytes: the reader takes 8192 bytes at a time,
  // so after line 5000 (50,000 bytes) it has read seven buffers, 57,344 bytes.
  struct Case {
    size_t lines;
    const char* plain;       // exact progress values
    const char* compressed;  // progress counted in compressed bytes
  } cases[] = {
      {0, "complete", "error:incomplete frame"},
      {4999, "chunk:4999 complete", "chunk:4999 complete"},
      // Everything read by the time line 5000 arrives: 100 %, shown as 99.
      {5000, "chunk:5000 progress:99 complete", "chunk:5000 progress complete"},
      {12345, "chunk:5000 progress:46 chunk:5000 progress:86 chunk:2345 complete",
       "chunk:5000 progress chunk:5000 progress chunk:2345 complete"},
  };
  for (const auto& c : cases) {
    const std::string text = numbered_lines(c.lines);
    auto plain = stream_text("7203/plain.jsonl", text);
    EXPECT_EQ(shape(plain), c.plain) << c.lines;
    EXPECT_EQ(all_lines(plain).size(), c.lines);

    auto compressed = stream_text("7203/day.jsonl.zst", c.lines == 0 ? "" : zstd_compress(text));
    EXPECT_EQ(shape(compressed, false), c.compressed) << c.lines;
    auto lines = all_lines(compressed);
    ASSERT_EQ(lines.size(), c.lines);
    for (size_t i = 0; i < lines.size(); i += 997) EXPECT_EQ(lines[i] + "\n", text.substr(i * 10, 10));
    for (const auto& e : compressed) {
      if (e.name == kPlaybackProgress) {
        EXPECT_LE(std::stoi(e.payload), 99);
      }
    }
  }
}

TEST_F(PlaybackTest, BlankLinesAreLeftOutAndOtherLinesSentUntouched) {
  const std::string content =
      "\n"
      "   \n"
      "\xE3\x80\x80\n"               // U+3000 alone
      " \xE3\x80\x80\t\xC2\xA0\r\n"  // spaces, U+3000, tab, U+00A0, CRLF
      "  {\"t\":\"h\"}  \n"          // leading and trailing spaces stay
      "crlf line\r\n"
      "inner \r stays\n"
      "\xE6\x97\xA5\xE6\x9C\xAC \"quoted\" \\ back\n"
      "\r\n"
      "last line without a line end\r";  // its "\r" is text, not a line end
  const std::vector<std::string> kept = {"  {\"t\":\"h\"}  ", "crlf line", "inner \r stays",
                                         "\xE6\x97\xA5\xE6\x9C\xAC \"quoted\" \\ back",
                                         "last line without a line end\r"};
  for (const char* name : {"7203/blank.jsonl", "7203/blank.jsonl.zst"}) {
    std::string bytes = std::string(name).ends_with(".zst") ? zstd_compress(content) : content;
    auto events = stream_text(name, bytes);
    EXPECT_EQ(shape(events), "chunk:5 complete") << name;
    EXPECT_EQ(all_lines(events), kept) << name;
  }
}

TEST_F(PlaybackTest, LongLinesAndCharactersAcrossTheBufferEdgeComeThroughWhole) {
  // Two lines far longer than the reader's buffer, with three-byte characters
  // at every offset, so that some straddle each refill.
  std::string long_line;
  while (long_line.size() < 3 * platform::LineReader::kBufferSize) long_line += "\xE3\x81\x82x";
  std::string content = long_line + "\n" + long_line + "y\n";
  for (const char* name : {"7203/long.jsonl", "7203/long.jsonl.zst"}) {
    auto events = stream_text(name, std::string(name).ends_with(".zst") ? zstd_compress(content) : content);
    EXPECT_EQ(all_lines(events), (std::vector<std::string>{long_line, long_line + "y"})) << name;
  }
}

TEST_F(PlaybackTest, ReadErrorsEndTheStreamAndDropTheUnsentLines) {
  const std::string text = numbered_lines(3000);
  const std::string frame = zstd_compress(text);
  struct Case {
    const char* name;
    std::string bytes;
    const char* shape;
  } cases[] = {
      // Only the exact ending ".zst" means compressed: these bytes are not UTF-8.
      {"7203/upper.jsonl.ZST", frame, "error:stream did not contain valid UTF-8"},
      {"7203/bad.jsonl", text + "ok\n\xFF\n" + text, "error:stream did not contain valid UTF-8"},
      {"7203/garbage.zst", "not a zstd frame at all\n", "error:Unknown frame descriptor"},
      // Two frames are one text; what follows them must be a frame too.
      {"7203/two.zst", frame + frame, "chunk:5000 progress chunk:1000 complete"},
      {"7203/tail.zst", frame + frame + "junk", "chunk:5000 progress error:Unknown frame descriptor"},
      {"7203/cut.zst", frame.substr(0, frame.size() - 3), "error:incomplete frame"},
      // Text exactly as long as the line reader's buffer (found by fuzzing).
      {"7203/exact.zst", zstd_compress(numbered_lines(819) + "x\n"), "chunk:820 complete"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(stream_text(c.name, c.bytes), false), c.shape) << c.name;
  }
}

TEST_F(PlaybackTest, TruncatedRecordingKeepsItsFullChunksThenFails) {
  make_recording::Options options;
  options.out_dir = data;
  options.rate = 0.5;
  options.truncate = 0.6;
  auto written = make_recording::write_recording(options);
  ASSERT_TRUE(written) << written.error();
  ASSERT_GT(written->record_lines, 2 * PLAYBACK_CHUNK_LINES);

  auto events = stream(written->recording, "7203/7203_20250131.jsonl.zst");
  std::string s = shape(events, false);
  EXPECT_TRUE(s.starts_with("chunk:5000 progress")) << s;
  EXPECT_TRUE(s.ends_with("progress error:incomplete frame")) << s;
  // Only full chunks went out before the error.
  for (const auto& e : events) {
    if (e.name == kPlaybackDataChunk) {
      EXPECT_EQ(chunk_lines(e).size(), PLAYBACK_CHUNK_LINES);
    }
  }
}

TEST_F(PlaybackTest, AGeneratedDayArrivesLineForLine) {
  make_recording::Options options;
  options.out_dir = data;
  options.rate = 0.25;  // a little over one chunk
  options.crlf = true;
  options.blank_lines = true;
  auto written = make_recording::write_recording(options);
  ASSERT_TRUE(written) << written.error();
  std::vector<std::string> expected;
  make_recording::generate_day(options, [&](std::string_view line, auto) { expected.emplace_back(line); });

  auto events = stream(written->recording, "7203/7203_20250131.jsonl.zst");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, kPlaybackComplete);
  EXPECT_EQ(all_lines(events), expected);
}

TEST_F(PlaybackTest, FileAndReadFailuresGiveTheSystemsText) {
  // The name passed the command's check, then the file went away.
  EXPECT_EQ(shape(stream(data / "7203" / "gone.jsonl.zst", "7203/gone.jsonl.zst")),
            "error:" + platform::io_error_text(ENOENT));
  // A folder is no file to read.
  fs::create_directories(data / "7203" / "folder.jsonl");
  EXPECT_EQ(shape(stream(data / "7203" / "folder.jsonl", "7203/folder.jsonl")),
            "error:" + platform::io_error_text(EISDIR));
}

TEST_F(PlaybackTest, ARefusedEventEndsTheStreamWithTheHostsText) {
  write_file(data / "day.jsonl", numbered_lines(12345));
  struct Case {
    std::vector<std::pair<const char*, int>> refused;  // event name, which one
    const char* shape;
  } cases[] = {
      {{{kPlaybackDataChunk, 2}}, "chunk:5000 progress:46 chunk:5000(refused) error:window closed"},
      {{{kPlaybackProgress, 1}}, "chunk:5000 progress:46(refused) error:window closed"},
      {{{kPlaybackDataChunk, 3}},
       "chunk:5000 progress:46 chunk:5000 progress:86 chunk:2345(refused) error:window closed"},
      // The end itself failing changes nothing more.
      {{{kPlaybackComplete, 1}}, "chunk:5000 progress:46 chunk:5000 progress:86 chunk:2345 complete(refused)"},
      {{{kPlaybackDataChunk, 1}, {kPlaybackError, 1}}, "chunk:5000(refused) error:window closed(refused)"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<FakeSink>();
    for (const auto& [name, nth] : c.refused) sink->refuse(name, nth);
    runtime::block_on(rt.executor(), stream_playback(sink, data / "day.jsonl", "day.jsonl"));
    EXPECT_EQ(shape(sink->events()), c.shape);
  }
}

TEST_F(PlaybackTest, CommandChecksTheNameBeforeStartingAnything) {
  write_file(data / "7203" / "day.jsonl", "x\n");
  write_file(env.root() / "outside.jsonl", "x\n");
  struct Case {
    std::string filename;
    std::string error;
  } cases[] = {
      {"../rec/7203/day.jsonl", "Invalid file path"},
      {"7203/a..b.jsonl", "Invalid file path"},
      {(env.root() / "outside.jsonl").string(), "Invalid file path"},  // absolute, existing, outside
      {"/no/such/file.jsonl", "File not found: /no/such/file.jsonl"},
      {"7203/missing.jsonl.zst", "File not found: 7203/missing.jsonl.zst"},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<FakeSink>();
    int reports = 0;
    PlaybackApp app{rt.executor(), sink, std::make_shared<PlaybackStreams>(), [&] { ++reports; }};
    auto result = load_data_stream(app, c.filename);
    ASSERT_FALSE(result) << c.filename;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(reports, 0) << c.filename;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a wrongly started stream would show by now
    EXPECT_TRUE(sink->events().empty()) << c.filename;
  }
}

TEST_F(PlaybackTest, CommandAnswersAtOnceAndTheStreamFollows) {
  write_file(data / "7203" / "day.jsonl", "a\nb\n");
  boost::asio::io_context io;  // nothing runs until the test says so
  auto sink = std::make_shared<FakeSink>();
  int reports = 0;
  PlaybackApp app{io.get_executor(), sink, std::make_shared<PlaybackStreams>(), [&] { ++reports; }};

  ASSERT_TRUE(load_data_stream(app, "7203/day.jsonl"));
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(sink->events().empty());  // answered before any data
  io.run();
  EXPECT_EQ(shape(sink->events()), "chunk:2 complete");

  // Accepted, then deleted before the task reads it.
  ASSERT_TRUE(load_data_stream(app, "7203/day.jsonl"));
  fs::remove(data / "7203" / "day.jsonl");
  io.restart();
  io.run();
  EXPECT_EQ(shape(sink->events()), "chunk:2 complete error:" + platform::io_error_text(ENOENT));
}

TEST_F(PlaybackTest, ANewStreamSupersedesTheOneStillRunning) {
  write_file(data / "a.jsonl", numbered_lines(12345));
  write_file(data / "b.jsonl", "b1\nb2\n");
  boost::asio::io_context io;
  auto sink = std::make_shared<FakeSink>();
  PlaybackApp app{io.get_executor(), sink, std::make_shared<PlaybackStreams>(), {}};

  ASSERT_TRUE(load_data_stream(app, "a.jsonl"));
  // Run the first stream until it pauses after its first chunk.
  while (sink->events().empty()) ASSERT_EQ(io.run_one(), 1u);
  EXPECT_EQ(shape(sink->events()), "chunk:5000 progress:46");

  ASSERT_TRUE(load_data_stream(app, "b.jsonl"));
  io.run();
  // The first stream sent nothing more, not even its end; the second all of it.
  auto events = sink->events();
  EXPECT_EQ(shape(events), "chunk:5000 progress:46 chunk:2 complete");
  EXPECT_EQ(all_lines({events[2]}), (std::vector<std::string>{"b1", "b2"}));
}

TEST_F(PlaybackTest, TheReplayAskedForLastWinsWhicheverTaskBeginsFirst) {
  // Two calls in a row whose tasks run in the other order: the second call's
  // stream begins first, the first call's then begins already superseded.
  write_file(data / "a.jsonl", "a1\n");
  write_file(data / "b.jsonl", "b1\n");
  boost::asio::io_context io;
  auto sink = std::make_shared<FakeSink>();
  auto streams = std::make_shared<PlaybackStreams>();
  PlaybackApp first{io.get_executor(), sink, streams, {}, streams->reserve()};
  PlaybackApp second{io.get_executor(), sink, streams, {}, streams->reserve()};

  ASSERT_TRUE(load_data_stream(second, "b.jsonl"));
  ASSERT_TRUE(load_data_stream(first, "a.jsonl"));
  io.run();
  auto events = sink->events();
  EXPECT_EQ(shape(events), "chunk:1 complete");
  EXPECT_EQ(all_lines(events), std::vector<std::string>{"b1"});
}

namespace {

// A page that holds every event it is given until it is told to run them.
// Its clock stands still, so the hub never holds an event back for the page
// to draw: what the stream sent is what the page holds.
class HeldPage {
 public:
  HeldPage()
      : hub_(std::make_shared<host::EventHub>([](std::function<void()> work) { work(); },
                                              [] { return std::chrono::steady_clock::time_point{}; })) {
    hub_->set_deliver([this](std::string_view event, const std::vector<host::Listener>&, std::string_view payload,
                             host::PayloadForm form, host::Settle settle) {
      std::lock_guard lock(mutex_);
      std::string json = form == host::PayloadForm::Lines ? util::json_array_of_lines(payload) : std::string(payload);
      held_.push_back({Event{std::string(event), std::move(json)}, std::move(settle)});
    });
    for (const char* name : {kPlaybackDataChunk, kPlaybackProgress, kPlaybackComplete, kPlaybackError}) {
      hub_->listen(name, 1);
    }
  }
  std::shared_ptr<host::EventHub> hub() const { return hub_; }

  // The events held now, once their number has stayed the same for a while.
  std::vector<Event> held_when_still() {
    size_t last = SIZE_MAX;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(mutex_);
      if (held_.size() == last) break;
      last = held_.size();
    }
    std::lock_guard lock(mutex_);
    std::vector<Event> events;
    for (const auto& [event, settle] : held_) events.push_back(event);
    return events;
  }
  // Runs what it holds; every event it ever ran, in order.
  const std::vector<Event>& run() {
    std::vector<std::pair<Event, host::Settle>> done;
    {
      std::lock_guard lock(mutex_);
      for (auto& [event, settle] : held_) ran_.push_back(event);
      done.swap(held_);
    }
    // Settled outside the lock: the hub may hand over the next event at once.
    done.clear();
    return ran_;
  }

 private:
  std::shared_ptr<host::EventHub> hub_;
  std::mutex mutex_;
  std::vector<std::pair<Event, host::Settle>> held_;
  std::vector<Event> ran_;
};

}  // namespace

TEST_F(PlaybackTest, AStreamGoesNoFurtherThanTwoChunksAheadOfThePage) {
  write_file(data / "a.jsonl", numbered_lines(27000));
  write_file(data / "b.jsonl", "b1\nb2\n");
  auto streams = std::make_shared<PlaybackStreams>();

  // Followed to the end: the page takes the first chunk alone, so that it
  // draws the first percentage, then two chunks at a time.
  {
    HeldPage page;
    PlaybackApp app{rt.executor(), page.hub(), streams, {}, std::nullopt};
    ASSERT_TRUE(load_data_stream(app, "a.jsonl"));
    std::string seen;
    for (int round = 0; round < 10; ++round) {
      auto held = page.held_when_still();
      if (!seen.empty()) seen += " | ";
      seen += shape(held, false);
      if (held.empty() || held.back().name == kPlaybackComplete) break;
      page.run();
    }
    EXPECT_EQ(seen,
              "chunk:5000 progress | chunk:5000 progress chunk:5000 progress | "
              "chunk:5000 progress chunk:5000 progress | chunk:2000 complete");
    std::string every_line = numbered_lines(27000);
    every_line.pop_back();
    EXPECT_EQ(all_lines(page.run()), all_lines({Event{kPlaybackDataChunk, util::json_array_of_lines(every_line)}}));
  }
  // A newer stream supersedes one that waits for the page: the older one
  // sends nothing more once the page has taken what it held.
  {
    HeldPage page;
    PlaybackApp first{rt.executor(), page.hub(), streams, {}, std::nullopt};
    PlaybackApp second = first;
    ASSERT_TRUE(load_data_stream(first, "a.jsonl"));
    EXPECT_EQ(shape(page.held_when_still(), false), "chunk:5000 progress");
    page.run();
    EXPECT_EQ(shape(page.held_when_still(), false), "chunk:5000 progress chunk:5000 progress");
    ASSERT_TRUE(load_data_stream(second, "b.jsonl"));
    // The page holds no more than four events: the newer stream's wait in
    // the hub behind the older one's.
    EXPECT_EQ(shape(page.held_when_still(), false), "chunk:5000 progress chunk:5000 progress");
    EXPECT_EQ(page.hub()->waiting(), 6u);
    page.run();
    EXPECT_EQ(shape(page.held_when_still(), false), "chunk:2 complete");
    page.run();
    EXPECT_EQ(shape(page.held_when_still(), false), "");
    EXPECT_EQ(page.hub()->waiting(), 0u);
  }
}

TEST(PlaybackStreams, SupersedingWaitsForAnEventInFlight) {
  // A sink that holds the first event until released.
  struct SlowSink : runtime::EventSink {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool released = false;
    int calls = 0;
    std::expected<void, std::string> emit(std::string_view, std::string_view) override {
      std::unique_lock lock(mutex);
      ++calls;
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
      return {};
    }
  } sink;
  auto streams = std::make_shared<PlaybackStreams>();
  StreamTicket first = streams->begin_stream();
  std::thread sender([&] { EXPECT_TRUE(first.emit(sink, kPlaybackDataChunk, "[]")); });
  {
    std::unique_lock lock(sink.mutex);
    sink.cv.wait(lock, [&] { return sink.entered; });
  }
  std::atomic<bool> begun = false;
  std::thread superseder([&] {
    streams->begin_stream();
    begun = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(begun);  // still waiting for the first stream's event to leave
  {
    std::lock_guard lock(sink.mutex);
    sink.released = true;
  }
  sink.cv.notify_all();
  superseder.join();
  sender.join();
  EXPECT_TRUE(begun);
  EXPECT_FALSE(first.is_current());
  EXPECT_FALSE(first.emit(sink, kPlaybackComplete, "null"));
  EXPECT_EQ(sink.calls, 1);  // dropped, not sent
}

namespace {

struct Answer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::pair<bool, json>> value;
};

host::CommandCall make_call(json arguments, const std::shared_ptr<Answer>& answer) {
  host::CommandCall call;
  call.name = "load_data_stream";
  call.arguments = std::move(arguments);
  call.reply = host::Reply([answer](bool ok, json value) {
    std::lock_guard lock(answer->mutex);
    answer->value.emplace(ok, std::move(value));
    answer->cv.notify_all();
  });
  return call;
}

std::pair<bool, json> wait_for(Answer& answer) {
  std::unique_lock lock(answer.mutex);
  answer.cv.wait_for(lock, std::chrono::seconds(30), [&] { return answer.value.has_value(); });
  return answer.value.value_or(std::pair<bool, json>{false, "no answer"});
}

}  // namespace

TEST_F(PlaybackTest, DispatchedCommandAnswersNullAndStreams) {
  write_file(data / "7203" / "7203_20250131.jsonl.zst", zstd_compress("{\"t\":\"h\"}\n\n{\"t\":\"f\"}\n"));
  auto sink = std::make_shared<FakeSink>();
  app::AppContext context{std::make_shared<host::StateRegistry>(), rt.executor(), sink};

  auto ok = std::make_shared<Answer>();
  auto call = make_call(json{{"filename", "7203/7203_20250131.jsonl.zst"}}, ok);
  ASSERT_TRUE(app::invoke_handler(call, context));
  EXPECT_EQ(wait_for(*ok), (std::pair<bool, json>{true, nullptr}));
  ASSERT_TRUE(sink->wait_for_ends());
  EXPECT_EQ(all_lines(sink->events()), (std::vector<std::string>{"{\"t\":\"h\"}", "{\"t\":\"f\"}"}));

  struct Case {
    json arguments;
    std::string rejection;  // a prefix of it
  } cases[] = {
      {json{{"filename", "../x.jsonl.zst"}}, "Invalid file path"},
      {json{{"filename", "7203/none.jsonl.zst"}}, "File not found: 7203/none.jsonl.zst"},
      {json{{"filename", 7}}, "invalid args `filename` for command `load_data_stream`"},
      {json::object(), "invalid args `filename` for command `load_data_stream`"},
  };
  for (const auto& c : cases) {
    auto answer = std::make_shared<Answer>();
    auto bad = make_call(c.arguments, answer);
    ASSERT_TRUE(app::invoke_handler(bad, context));
    auto [resolved, value] = wait_for(*answer);
    EXPECT_FALSE(resolved) << c.arguments.dump();
    ASSERT_TRUE(value.is_string()) << value.dump();
    EXPECT_TRUE(value.get<std::string>().starts_with(c.rejection)) << value.dump();
  }
  EXPECT_EQ(sink->events().size(), 2u);  // nothing from the refused calls
}

namespace {

// The page of the replay view in the window, driven the way the view drives
// the host: each load subscribes its four handlers (the page forgets a
// handler at once when it unsubscribes, as the bridge does) and then makes
// its call; its handlers take in events only from their call on, as the
// view's do. Deliveries reach the page through a UI thread of its own, which
// the test can hold (the window busy); the page holds what it is given until
// the test runs it (the page slow). The clock stands still, so the hub never
// holds the page back to draw.
class ViewPage {
 public:
  struct View {
    bool called = false;
    std::vector<std::string> lines;
    std::string ends;  // "complete", "error:..."
  };

  ViewPage()
      : hub_(std::make_shared<host::EventHub>([this](std::function<void()> work) { ui_.post(std::move(work)); },
                                              [] { return std::chrono::steady_clock::time_point{}; })) {
    hub_->set_deliver([this](std::string_view event, const std::vector<host::Listener>& listeners, std::string payload,
                             host::PayloadForm form, host::Settle settle) {
      std::lock_guard lock(mutex_);
      std::vector<uint64_t> handlers;
      for (const auto& listener : listeners) handlers.push_back(listener.handler);
      std::string json = form == host::PayloadForm::Lines ? util::json_array_of_lines(payload) : std::move(payload);
      held_.push_back({Event{std::string(event), std::move(json)}, std::move(handlers), std::move(settle)});
    });
  }
  ~ViewPage() {
    // A stream still running sends to nobody from here on, and nothing the
    // page held counts any more.
    hub_->set_deliver(nullptr);
    hub_->forget_page();
    release_ui();
  }

  std::shared_ptr<host::EventHub> hub() const { return hub_; }

  // The view's four subscriptions, each in place before the next.
  void subscribe(View& view) {
    for (const char* name : {kPlaybackDataChunk, kPlaybackProgress, kPlaybackComplete, kPlaybackError}) {
      uint64_t handler = next_handler_++;
      {
        std::lock_guard lock(mutex_);
        handlers_[handler] = &view;
      }
      subscriptions_[&view].emplace_back(name, hub_->listen(name, handler));
    }
  }
  void unsubscribe(View& view) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(handlers_, [&](const auto& entry) { return entry.second == &view; });
    }
    for (const auto& [name, id] : subscriptions_[&view]) hub_->unlisten(name, id);
    subscriptions_.erase(&view);
  }

  // Holds the UI thread until `release_ui`: nothing reaches the page meanwhile.
  void hold_ui() {
    held_ui_ = std::make_shared<std::promise<void>>();
    ui_.post([hold = held_ui_->get_future().share()] { hold.wait(); });
  }
  void release_ui() {
    if (held_ui_) std::exchange(held_ui_, nullptr)->set_value();
  }

  // How many events the page holds, once that has stayed the same a while.
  size_t held_when_still() {
    size_t last = SIZE_MAX;
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(mutex_);
      if (held_.size() == last) break;
      last = held_.size();
    }
    std::lock_guard lock(mutex_);
    return held_.size();
  }

  // Runs what the page holds: each event goes to those of its handlers the
  // page still has, whose view has made its call.
  void run() {
    std::vector<Held> ran;
    {
      std::lock_guard lock(mutex_);
      ran.swap(held_);
      for (const auto& held : ran) {
        for (uint64_t handler : held.handlers) {
          auto found = handlers_.find(handler);
          if (found == handlers_.end() || !found->second->called) continue;
          View& view = *found->second;
          if (held.event.name == kPlaybackDataChunk) {
            for (auto& line : chunk_lines(held.event)) view.lines.push_back(std::move(line));
          } else if (held.event.name == kPlaybackComplete) {
            view.ends += "complete";
          } else if (held.event.name == kPlaybackError) {
            view.ends += "error:" + held.event.payload;
          }
        }
      }
    }
    ran.clear();  // settled outside the lock: the hub may hand over more at once
  }

 private:
  struct Held {
    Event event;
    std::vector<uint64_t> handlers;
    host::Settle settle;
  };

  std::shared_ptr<host::EventHub> hub_;
  std::mutex mutex_;
  std::vector<Held> held_;
  std::map<uint64_t, View*> handlers_;
  std::map<View*, std::vector<std::pair<std::string, uint64_t>>> subscriptions_;  // test thread only
  uint64_t next_handler_ = 1;
  std::shared_ptr<std::promise<void>> held_ui_;
  testkit::UiThread ui_;
};

// `count` lines "<tag>00000", "<tag>00001", ... each ending in "\n".
std::string tagged_lines(std::string_view tag, size_t count) {
  std::string text;
  char line[32];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line, "%s%05zu\n", std::string(tag).c_str(), i);
    text += line;
  }
  return text;
}

}  // namespace

TEST_F(PlaybackTest, AReplayOpenedRightAfterAnotherTakesInOnlyItsOwnLines) {
  // Day A streams while the page is slow, so that some of its events wait in
  // the host; the user leaves it and opens day B at once. Day B's view must
  // take in day B's lines, all of them, in order, and nothing more of day A.
  write_file(data / "7203" / "a.jsonl", tagged_lines("A", 27000));
  const std::string b_text = tagged_lines("B", 12345);
  write_file(data / "7203" / "b.jsonl", b_text);
  std::vector<std::string> b_lines;
  for (size_t i = 0; i < 12345; ++i) b_lines.push_back(b_text.substr(i * 7, 6));

  struct Case {
    const char* what;
    // B's call goes out on A's subscriptions, not on four of its own.
    bool one_subscription;
    // The page runs what reaches it while B's view subscribes, before its call.
    bool page_runs_before_the_call;
  } cases[] = {
      {"the page is slow until B's call", false, false},
      {"the page runs day A's events while B's view subscribes", false, true},
      {"one view asks for A and then for B", true, false},
  };
  for (const auto& c : cases) {
    ViewPage page;
    app::AppContext context{std::make_shared<host::StateRegistry>(), rt.executor(), page.hub()};
    auto call = [&](ViewPage::View& view, const char* filename) {
      view.called = true;
      auto answer = std::make_shared<Answer>();
      auto load = make_call(json{{"filename", filename}}, answer);
      ASSERT_TRUE(app::invoke_handler(load, context));
      EXPECT_EQ(wait_for(*answer), (std::pair<bool, json>{true, nullptr})) << c.what;
    };

    ViewPage::View a, other;
    ViewPage::View& b = c.one_subscription ? a : other;
    page.subscribe(a);
    call(a, "7203/a.jsonl");
    // A's first chunk and its progress reach the page; the page runs them
    // while the window is busy, so that A's next events wait in the host.
    ASSERT_EQ(page.held_when_still(), 2u) << c.what;
    page.hold_ui();
    page.run();
    for (int i = 0; i < 200 && page.hub()->waiting() < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(page.hub()->waiting(), 4u) << c.what;
    ASSERT_EQ(a.lines.size(), PLAYBACK_CHUNK_LINES) << c.what;
    const std::vector<std::string> a_taken = a.lines;

    // Leaving A, opening B.
    if (!c.one_subscription) {
      page.unsubscribe(a);
      page.subscribe(b);
    }
    if (c.page_runs_before_the_call) {
      page.release_ui();
      page.held_when_still();
      page.run();
      page.held_when_still();  // left held: the page runs it after B's call
    }
    call(b, "7203/b.jsonl");
    page.release_ui();
    for (int round = 0; round < 100 && b.ends.empty(); ++round) {
      page.held_when_still();
      page.run();
    }
    EXPECT_EQ(b.ends, "complete") << c.what;
    std::vector<std::string> expected = c.one_subscription ? a_taken : std::vector<std::string>{};
    expected.insert(expected.end(), b_lines.begin(), b_lines.end());
    EXPECT_EQ(b.lines.size(), expected.size()) << c.what;
    EXPECT_TRUE(b.lines == expected) << c.what;
    if (!c.one_subscription) {
      EXPECT_EQ(a.lines, a_taken) << c.what;
      EXPECT_TRUE(b.lines.empty() || b.lines.front() == "B00000") << c.what << ": first line " << b.lines.front();
    }
    EXPECT_EQ(page.hub()->waiting(), 0u) << c.what;
  }
}
