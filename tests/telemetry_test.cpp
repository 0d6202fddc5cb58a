/*
 * Checks telemetry from the hash up to the start-up flush: machine ids, the text form of events,
 * the capped queue file, delivery over HTTP and the retry of queued events. File and network cases
 * share the TelemetryTest fixture, whose temporary environment holds the id and queue files and
 * whose runtime drives the coroutines. Typically events go out to a fake server with scripted
 * replies, and the test compares the recorded requests with what is left on disk. Cases about
 * overlap spawn their tasks, hold the flush at a gate and wait on shared counters before they read
 * the file.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "fakes/fake_http_server.hpp"
#include "support/fifo.hpp"
#include "support/temp_env.hpp"
#include "telemetry/event.hpp"
#include "telemetry/queue.hpp"
#include "telemetry/siphash.hpp"
#include "telemetry/startup.hpp"
#include "telemetry/state.hpp"
#include "telemetry/tracking.hpp"
#include "util/json_strict.hpp"

using namespace zentrovask;
using namespace std::chrono_literals;
using fakes::Action;
using fakes::FakeHttpServer;
using fakes::RecordedRequest;
using telemetry::TelemetryEvent;
using telemetry::TelemetryState;
using testkit::read_file;
using testkit::TempEnv;
using testkit::write_file;
using util::json;
namespace fs = std::filesystem;

namespace {

// The third group opens with a fixed 4. The fourth may open with 8 to f, wider than the usual 8 to
// b, because just its top bit is forced.
const std::regex kIdForm("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89a-f][0-9a-f]{3}-[0-9a-f]{12}$");

// A port on 127.0.0.1 where nothing listens.
unsigned short closed_port() {
  // The server takes a port and gives it up again, so the number was usable a moment ago and a
  // connection to it should now be refused quickly instead of timing out.
  FakeHttpServer server;
  unsigned short port = server.port();
  server.stop();
  return port;
}

// Each call starts and stops a server of its own, so two calls may name different ports.
std::string unreachable_endpoint() { return "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/telemetry"; }

// Id, version and time are fixed, so equal names and payloads give equal text and queue lines can
// be compared byte for byte. The payload is JSON already written out as text, not a JSON value.
TelemetryEvent make_event(const std::string& name, std::optional<std::string> payload = std::nullopt) {
  return TelemetryEvent{.machine_id = "0badcafe-0000-4000-8000-000000000000",
                        .tier = "free",
                        .app_version = "1.0.0",
                        .os = "linux/x86_64",
                        .event = name,
                        .payload = std::move(payload),
                        .client_ts = "2025-01-31T00:00:00.123+00:00"};
}

// Both "a\nb" and "a\nb\n" give {a, b}: a final line feed adds no empty line, and a last line
// without one still counts. Carriage returns stay in the line, so a CRLF left in the queue would
// show up in a comparison.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Left at npos, end + 1 would wrap round to 0 and the loop would start over without end.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The last line gets its line feed too, so split_lines undoes this as long as no line holds a line
// feed itself.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// The names of the events in a request body, in order.
std::vector<std::string> event_names(const RecordedRequest& request) {
  // A body that fails the strict parse gives an empty list, so the caller's comparison fails with
  // a readable difference.
  std::vector<std::string> names;
  auto body = util::parse_strict(request.body);
  if (!body) return names;
  for (const auto& event : (*body)["events"]) names.push_back(event["event"].get<std::string>());
  return names;
}

// The range is half open: numbered("q", 100, 200) gives q100 to q199, the names of a second batch
// of 100.
std::vector<std::string> numbered(const std::string& prefix, size_t from, size_t to) {
  std::vector<std::string> names;
  for (size_t i = from; i < to; ++i) names.push_back(prefix + std::to_string(i));
  return names;
}

// GoogleTest builds a new fixture for each test, so files, ids and tasks of one test do not carry
// over into the next.
class TelemetryTest : public ::testing::Test {
 protected:
  fs::path queue_file() const { return env.data_home() / "Zentrovask" / "telemetry_queue.jsonl"; }
  fs::path machine_id_file() const { return env.data_home() / "Zentrovask" / "machine_id.json"; }

  // Machine id and version match those in make_event. The ten-second time-out also bounds how long
  // a test may hold back a reply before the sender gives up on it.
  std::shared_ptr<TelemetryState> state_for(std::string endpoint, std::chrono::milliseconds timeout = 10s) {
    return TelemetryState::create("0badcafe-0000-4000-8000-000000000000", "1.0.0",
                                  {.endpoint = std::move(endpoint), .timeout = timeout});
  }
  std::shared_ptr<TelemetryState> state_for(const FakeHttpServer& server) {
    return state_for(server.base_url() + "/api/telemetry");
  }

  // Drives one coroutine to its end from the test's own thread. Tests that need several at once,
  // or need to look on while one is running, use rt.spawn with counted instead.
  template <class T>
  T run(runtime::Task<T> task) {
    // A void task has no value to hand back, so the outcome of block_on is just tested for truth;
    // for other types the outcome wraps the value, which is unwrapped and returned.
    if constexpr (std::is_void_v<T>) {
      EXPECT_TRUE(runtime::block_on(rt.executor(), std::move(task), std::chrono::seconds(120)));
    } else {
      auto result = runtime::block_on(rt.executor(), std::move(task), std::chrono::seconds(120));
      EXPECT_TRUE(result.has_value());
      return *result;
    }
  }

  // Queue lines of events named <prefix>0 ... <prefix>(count-1).
  std::vector<std::string> event_lines(const std::string& prefix, size_t count) {
    // The texts contain no raw line feed, so they can be written with join_lines and compared with
    // the output of split_lines directly.
    std::vector<std::string> lines;
    for (const auto& name : numbered(prefix, 0, count)) lines.push_back(telemetry::event_json_text(make_event(name)));
    return lines;
  }

  // Declared before the runtime and so destroyed after it: the temporary folders outlive the
  // runtime that works in them.
  TempEnv env;
  runtime::Runtime rt{4};
};

// The 64-bit value of eight hash bytes written as hexadecimal in output order.
uint64_t from_le_hex(std::string hex) {
  // Spaces just group the digits; without them, byte i starts at position 2 * i.
  std::erase(hex, ' ');
  uint64_t value = 0;
  // Taking the last byte first leaves the first one lowest: "dcc40f05 5801acab" becomes
  // 0xabac0158050fc4dc.
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | std::stoull(hex.substr(static_cast<size_t>(i) * 2, 2), nullptr, 16);
  return value;
}

}  // namespace

// ---- SipHash ----------------------------------------------------------------

TEST(SipHash, ReferenceVectors) {
  // Key 00 01 ... 0f, messages 00 01 ... (n-1) for n = 0, 1, 2, ...
  const uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  // One buffer serves both tables, as first(n) takes a prefix of it. It must be at least as long
  // as the longest prefix asked for, which is 23 bytes in the first table.
  std::vector<uint8_t> message;
  for (uint8_t i = 0; i < 64; ++i) message.push_back(i);

  // SipHash-2-4: the reference implementation's vectors; n = 15 is the
  // worked example of the SipHash paper.
  const uint64_t sip24[] = {
      0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d, 0xcf2794e0277187b7,
      0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137, 0x93f5f5799a932462, 0x9e0082df0ba9e4b0,
      0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7, 0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee,
      0xa129ca6149be45e5, 0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
      0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8,
  };
  // Lengths 0 to 23 cover the empty message, partial blocks and the step over the 8-byte block
  // size at 8 and again at 16.
  for (size_t n = 0; n < std::size(sip24); ++n) {
    EXPECT_EQ(telemetry::siphash(2, 4, k0, k1, std::span(message).first(n)), sip24[n]) << "SipHash-2-4, n=" << n;
  }

  // SipHash-1-3: output bytes as published with the reference implementation.
  const char* sip13[] = {
      "dcc40f05 5801acab", "93ca577d f39bf4c9", "4dd4c74d 029bcb82", "fbf7dde7 b80af88b", "2883d388 605775cf",
      "673b5349 2fd5f9de", "a7229fc5 502b0dc5", "4011b19b 987d92d3", "8e9a298d 11959036", "e43d066c b38ea425",
      "7f09ff92 ee85de79", "52c34df9 c118c170", "a2d9b457 b184a378", "a7ff2912 0c766f30", "345df9c0 11a15a60",
  };
  for (size_t n = 0; n < std::size(sip13); ++n) {
    EXPECT_EQ(telemetry::siphash(1, 3, k0, k1, std::span(message).first(n)), from_le_hex(sip13[n]))
        << "SipHash-1-3, n=" << n;
  }
}

// ---- machine id -------------------------------------------------------------

TEST(MachineId, GroupsComeFromTheHashesWithTheForcedDigits) {
  // H1 gives 01234567 and 89ab, then a forced 4 in place of the digit c, then def. H2 starts with
  // 0fed, which becomes 8fed once its top bit is set, and its remaining digits cba987654321 follow
  // unchanged.
  EXPECT_EQ(telemetry::format_machine_id({0x0123456789abcdefULL, 0x0fedcba987654321ULL}),
            "01234567-89ab-4def-8fed-cba987654321");
  // Bits 15..12 of H1 are not used; only the top bit of H2's group is forced.
  EXPECT_EQ(telemetry::format_machine_id({0xffffffffffffffffULL, 0xffffffffffffffffULL}),
            "ffffffff-ffff-4fff-ffff-ffffffffffff");
  // With zero hashes the forced digits stand alone: the 4 of the third group and the 8 of the
  // fourth.
  EXPECT_EQ(telemetry::format_machine_id({0, 0}), "00000000-0000-4000-8000-000000000000");
}

TEST(MachineId, HashesCoverClockThreadAndProcess) {
  // The bytes hashed for H1: 0x01020304 with its lowest byte first, then the characters of the
  // thread text, then one 0xff that closes the text.
  const uint8_t first[] = {0x04, 0x03, 0x02, 0x01, 'T', 'h', 'r', 'e', 'a', 'd', 'I', 'd', '(', '7', ')', 0xff};
  // The bytes hashed for H2: 0x0a0b0c0d with its lowest byte first, then -2 as a 64-bit two's
  // complement number, which is fe followed by seven ff.
  const uint8_t second[] = {0x0d, 0x0c, 0x0b, 0x0a, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  auto hashes = telemetry::machine_id_hashes(0x01020304, "ThreadId(7)", 0x0a0b0c0d, -2);
  EXPECT_EQ(hashes.h1, telemetry::siphash(1, 3, 0, 0, first));
  EXPECT_EQ(hashes.h2, telemetry::siphash(1, 3, 0, 0, second));
}

TEST(MachineId, FreshIdsHaveTheFormAndDiffer) {
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    auto id = telemetry::new_machine_id();
    EXPECT_TRUE(std::regex_match(id, kIdForm)) << id;
    ids.insert(id);
  }
  // Ids made in a tight loop are allowed to repeat; the test asks just that fifty of them are not
  // all the same.
  EXPECT_GT(ids.size(), 1u);
}

TEST(MachineId, ThreadNumbersAreStablePerThreadAndDistinct) {
  // The number starts at 1 and has no leading zeros.
  const std::regex form("^ThreadId\\([1-9][0-9]*\\)$");
  auto mine = telemetry::current_thread_text();
  EXPECT_TRUE(std::regex_match(mine, form)) << mine;
  EXPECT_EQ(telemetry::current_thread_text(), mine);
  std::string other;
  // The join comes before other is read, so the plain string needs no lock.
  std::thread([&] { other = telemetry::current_thread_text(); }).join();
  EXPECT_TRUE(std::regex_match(other, form)) << other;
  EXPECT_NE(other, mine);
}

TEST_F(TelemetryTest, MachineIdIsCreatedOnceThenReadBack) {
  auto id = telemetry::load_or_create_machine_id();
  EXPECT_TRUE(std::regex_match(id, kIdForm)) << id;
  // The file is one compact object, without spaces and without a final line feed.
  EXPECT_EQ(read_file(machine_id_file()), R"({"machine_id":")" + id + R"("})");

  // A time two days back makes a rewrite visible even where the file system keeps coarse time
  // stamps.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(machine_id_file(), old_time);
  EXPECT_EQ(telemetry::load_or_create_machine_id(), id);
  EXPECT_EQ(fs::last_write_time(machine_id_file()), old_time);  // read, not written
}

TEST_F(TelemetryTest, UsableMachineIdFilesAreReadUnchanged) {
  // Extra members, white space, CRLF and an unrelated number too large for a double do not spoil
  // the file. The stored id is taken as it stands: "abc" is accepted although new_machine_id would
  // not produce it.
  for (const char* content : {R"({"machine_id":"abc","x":1})", " {\"x\":[1,{}],\r\n \"machine_id\" : \"abc\"}\n",
                              R"({"x":1e400,"machine_id":"abc"})"}) {
    write_file(machine_id_file(), content);
    EXPECT_EQ(telemetry::load_or_create_machine_id(), "abc") << content;
    EXPECT_EQ(read_file(machine_id_file()), content);
  }
}

TEST_F(TelemetryTest, UnusableMachineIdFilesAreReplaced) {
  // One flaw is enough to discard the file: an id that is empty or not text, a root that is not an
  // object, text after the object, a byte order mark, bytes that are not UTF-8, or the key given
  // twice. No attempt is made to rescue the "abc" inside.
  const std::string contents[] = {
      R"({"machine_id":""})",
      R"({"machine_id":5})",
      R"({"machine_id":null})",
      R"(["abc"])",
      "",
      "not json",
      R"({"machine_id":"abc"} x)",
      "\xEF\xBB\xBF{\"machine_id\":\"abc\"}",
      "{\"machine_id\":\"ab\xff\"}",
      "\xff\xfe\x00\x01",
      R"({"machine_id":"abc","machine_id":"def"})",
      R"({"id":"abc"})",
  };
  for (const auto& content : contents) {
    write_file(machine_id_file(), content);
    auto id = telemetry::load_or_create_machine_id();
    EXPECT_TRUE(std::regex_match(id, kIdForm)) << content;
    EXPECT_EQ(read_file(machine_id_file()), R"({"machine_id":")" + id + R"("})") << content;
  }
}

// machine_id.json as a link: a new id is written through it to a regular
// file, but a link to a FIFO or a device (as to /dev/null, which run as root
// once became a regular file) is replaced itself, and what it points to
// stays as it was. The device is made in the test's folder, never the
// system's.
TEST_F(TelemetryTest, AMachineIdLinkToASpecialFileIsReplacedNotItsTarget) {
  enum class Target { regular, fifo, device };
  for (Target kind : {Target::regular, Target::fifo, Target::device}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The target gets a folder of its own so that the count of entries further down can show
    // whether a file was left beside it.
    const fs::path target = env.root() / "elsewhere" / "target";
    // The link and target of the previous round have to go first, or creating them again would
    // fail.
    fs::remove_all(target.parent_path());
    fs::remove_all(machine_id_file().parent_path());
    fs::create_directories(machine_id_file().parent_path());
    // An empty array is valid JSON but holds no id, so a new one has to be written through the
    // link.
    if (kind == Target::regular) write_file(target, "[]");
    if (kind == Target::fifo) testkit::make_fifo(target);
    if (kind == Target::device && !testkit::make_null_device(target)) continue;  // not allowed to make one here
    fs::create_symlink(target, machine_id_file());
    struct stat before {};
    // The node is recorded before the call, so that inode, mode and device number can be compared
    // with it afterwards.
    ASSERT_EQ(::lstat(target.c_str(), &before), 0);

    std::string id;
    // Opening a FIFO can block until its other end is opened, so the call goes through
    // returns_within, and its verdict is asserted before id is read.
    ASSERT_TRUE(testkit::returns_within([&] { id = telemetry::load_or_create_machine_id(); }, target));
    EXPECT_TRUE(std::regex_match(id, kIdForm));
    const std::string written = R"({"machine_id":")" + id + R"("})";
    if (kind == Target::regular) {
      EXPECT_TRUE(fs::is_symlink(machine_id_file()));
      EXPECT_EQ(read_file(target), written);
    } else {
      // symlink_status looks at the link itself. Plain is_regular_file on the path would follow a
      // link and could not tell whether it was replaced.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(machine_id_file())));
      EXPECT_EQ(read_file(machine_id_file()), written);
      struct stat after {};
      ASSERT_EQ(::lstat(target.c_str(), &after), 0);
      // The same inode rules out a node that was deleted and made again, the mode covers type and
      // permissions, and st_rdev covers which device it stands for.
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_rdev, before.st_rdev);
      EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1)
          << "something was made beside the target";
    }
    EXPECT_EQ(telemetry::load_or_create_machine_id(), id);  // kept from then on
  }
}

TEST_F(TelemetryTest, WithoutAFolderEveryRunGetsANewIdAndNothingIsWritten) {
  // A regular file where the telemetry folder should be.
  write_file(env.data_home() / "Zentrovask", "not a folder");
  // With nowhere to store an id, both calls still have to return a well-formed one, and the two
  // differ because nothing could be remembered between them.
  auto first = telemetry::load_or_create_machine_id();
  auto second = telemetry::load_or_create_machine_id();
  EXPECT_TRUE(std::regex_match(first, kIdForm));
  EXPECT_TRUE(std::regex_match(second, kIdForm));
  EXPECT_NE(first, second);
  // The file in the way must not be removed to make room for a folder.
  EXPECT_TRUE(fs::is_regular_file(env.data_home() / "Zentrovask"));
  EXPECT_EQ(read_file(env.data_home() / "Zentrovask"), "not a folder");
}

TEST(TelemetryStateTest, HoldsTheRunsValues) {
  auto state = TelemetryState::create("id-1", "1.0.0");
  state->with_inner([](const telemetry::TelemetryInner& inner) {
    EXPECT_EQ(inner.machine_id, "id-1");
    EXPECT_EQ(inner.app_version, "1.0.0");
    EXPECT_EQ(inner.os, "linux/x86_64");  // this build's platform
    EXPECT_EQ(inner.tier, telemetry::kTierLabel);
    EXPECT_FALSE(inner.tier.empty());
    // A new state has no once-only names taken, so the first report of each such event can go out.
    EXPECT_TRUE(inner.sent_once.empty());
  });
  const std::string endpoint = telemetry::kDefaultTelemetryEndpoint;
  EXPECT_EQ(state->options().endpoint, endpoint);
  // Tests that set just an endpoint depend on this default, as do those that use state_for without
  // a time-out.
  EXPECT_EQ(state->options().timeout, 10s);
  // No build names a real server unless its builder says so: the default is a
  // reserved example domain, and the test build (scripts/test) names a
  // stand-in on the loopback address.
  EXPECT_TRUE(endpoint.ends_with(".example/api/telemetry") || endpoint.ends_with(".example.com/api/telemetry") ||
              (endpoint.starts_with("http://127.0.0.1:") && endpoint.ends_with("/api/telemetry")))
      << endpoint;
}

// ---- event record -----------------------------------------------------------

TEST(TelemetryEventText, MembersInOrderWithThePayloadAsText) {
  // The payload is a string member that contains JSON, not a nested object, hence the escaped
  // quotes in the expected text.
  auto event = make_event("connect_failed", R"({"error_kind":"auth_failed"})");
  EXPECT_EQ(telemetry::event_json_text(event),
            R"({"machine_id":"0badcafe-0000-4000-8000-000000000000","tier":"free","app_version":"1.0.0",)"
            R"("os":"linux/x86_64","event":"connect_failed","payload":"{\"error_kind\":\"auth_failed\"}",)"
            R"("client_ts":"2025-01-31T00:00:00.123+00:00"})");

  // Without a payload the member is left out altogether instead of being written as null.
  auto bare = make_event("app_start");
  auto text = telemetry::event_json_text(bare);
  EXPECT_EQ(text.find("payload"), std::string::npos) << text;

  // Escapes as JSON requires; other characters stay UTF-8.
  auto odd = make_event("x\"\\\n\x01/\u00e9\u3042");
  EXPECT_NE(telemetry::event_json_text(odd).find(R"("event":"x\"\\\n\u0001/)"
                                                 "\u00e9\u3042\""),
            std::string::npos)
      << telemetry::event_json_text(odd);

  // Reading back must restore an equal event, with and without a payload. The line feed in the odd
  // name is escaped, so that event still fits on one queue line.
  for (const auto& e : {event, bare, odd}) EXPECT_EQ(telemetry::read_event_line(telemetry::event_json_text(e)), e);
}

TEST(TelemetryEventText, ClientTimeStamps) {
  using namespace std::chrono;
  // The last second of a leap day, where a slip in the calendar or a carry into the next day would
  // show.
  const auto base = sys_days{2024y / 2 / 29} + 23h + 59min + 59s;
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 500 ms gives .500, 120 us
  // gives .000120 and 1 ns gives .000000001. A whole second has no fraction at all.
  struct Case {
    system_clock::time_point time;
    const char* text;
  } cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00+00:00"},
      {base, "2024-02-29T23:59:59+00:00"},
      {base + 500ms, "2024-02-29T23:59:59.500+00:00"},
      {base + 1ms, "2024-02-29T23:59:59.001+00:00"},
      {base + 120us, "2024-02-29T23:59:59.000120+00:00"},
      {base + 123456us, "2024-02-29T23:59:59.123456+00:00"},
      {base + 1ns, "2024-02-29T23:59:59.000000001+00:00"},
      {base + 123456789ns, "2024-02-29T23:59:59.123456789+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(telemetry::format_client_ts(c.time), c.text);
}

TEST(TelemetryEventText, ReadingAQueueLine) {
  // The five members that must be present. The cases add "os", "payload" or unknown members to it,
  // or repeat one of its keys.
  const std::string base =
      R"("machine_id":"m","tier":"t","app_version":"1.0.0","event":"e","client_ts":"2025-01-31T00:00:00+00:00")";
  // Unknown members are skipped, even when repeated, but a known key may appear just once, even
  // with the same value. "os" may be missing but not null; "payload" may be missing or null but
  // otherwise has to be text. White space around the object is accepted, while other trailing text
  // or a byte order mark is not.
  struct Case {
    std::string line;
    bool is_event;
    std::string os = "";
    std::optional<std::string> payload = std::nullopt;
  } cases[] = {
      {"{" + base + R"(,"os":"w","payload":"{}"})", true, "w", "{}"},
      {" \t{" + base + R"(,"x":{"deep":[1,2]},"x":null} )", true},
      {"{" + base + "}", true},                            // no "os": empty
      {"{" + base + R"(,"payload":null})", true},          // null payload: none
      {"{" + base + R"(,"x":1e400,"y":[-1e999]})", true},  // skipped, whatever their value
      {"{" + base + R"(,"os":null})", false},
      {"{" + base + R"(,"payload":{"a":1}})", false},
      {"{" + base + R"(,"payload":3})", false},
      {"{" + base + R"(,"payload":1e400})", false},
      {"{" + base + "} x", false},
      {"{" + base + "}{}", false},
      {"{" + base + R"(,"event":"f"})", false},  // a key of the seven twice
      {"{" + base + R"(,"os":"a","os":"a"})", false},
      {"{" + base + R"(,"payload":"a","payload":null})", false},
      {R"({"machine_id":"m","tier":1,"app_version":"1.0.0","event":"e","client_ts":"c"})", false},
      {R"({"machine_id":"m","tier":"t","app_version":"1.0.0","event":"e"})", false},
      {R"(["m","t","1.0.0","linux","e",null,"c"])", false},
      {"\xEF\xBB\xBF{" + base + "}", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto event = telemetry::read_event_line(c.line);
    // A mismatch ends the test here, before an empty result could be dereferenced below.
    ASSERT_EQ(event.has_value(), c.is_event) << c.line;
    if (!event) continue;
    EXPECT_EQ(event->machine_id, "m");
    EXPECT_EQ(event->tier, "t");
    EXPECT_EQ(event->event, "e");
    EXPECT_EQ(event->client_ts, "2025-01-31T00:00:00+00:00");
    EXPECT_EQ(event->os, c.os) << c.line;
    EXPECT_EQ(event->payload, c.payload) << c.line;
  }
}

// ---- queue file -------------------------------------------------------------

TEST_F(TelemetryTest, AppendCreatesTheFolderAndOneLine) {
  // The fixture starts without the telemetry folder, so the append has to create it before it can
  // write.
  auto event = make_event("playback");
  telemetry::append_telemetry_event(std::span(&event, 1));
  EXPECT_EQ(read_file(queue_file()), telemetry::event_json_text(event) + "\n");
}

TEST_F(TelemetryTest, AppendKeepsTheFileWithinTheCap) {
  const auto fresh = make_event("fresh");
  const std::string fresh_line = telemetry::event_json_text(fresh);
  // Exactly the cap: with 1000 lines on file one has to go for the new event, while 999 leave room
  // for it.
  auto lines = event_lines("old", 1000);
  std::vector<std::string> with_bad_bytes = lines;
  // Broken lines at the front, in the middle and near the end show that the trim picks by content
  // and not just by age.
  for (size_t i : {0u, 1u, 500u, 998u}) with_bad_bytes[i] = "\xff\xfe broken " + std::to_string(i);

  // The rule behind the table: below 1000 lines the old text is left alone and the event is added.
  // From 1000 lines on, lines that are not UTF-8 are dropped, the newest 999 of the others are
  // kept and the event becomes the last, so the file ends with at most 1000.
  struct Case {
    const char* name;
    std::string before;
    std::vector<std::string> after;
  } cases[] = {
      {"999 lines: no trim", join_lines({lines.begin(), lines.begin() + 999}),
       [&] {
         std::vector<std::string> v(lines.begin(), lines.begin() + 999);
         v.push_back(fresh_line);
         return v;
       }()},
      {"1000 lines: the oldest goes", join_lines(lines),
       [&] {
         std::vector<std::string> v(lines.begin() + 1, lines.end());
         v.push_back(fresh_line);
         return v;
       }()},
      {"non-UTF-8 lines go first, then the oldest valid ones", join_lines(with_bad_bytes),
       [&] {
         std::vector<std::string> v;
         for (const auto& line : with_bad_bytes) {
           if (!line.starts_with("\xff")) v.push_back(line);
         }
         v.push_back(fresh_line);
         return v;  // 996 valid old lines fit under 999: all kept
       }()},
      {"a file over the cap keeps its newest valid lines",
       [&] {
         auto many = event_lines("many", 1002);
         // The later position is filled first, because the insertion at the front moves everything
         // after it by one.
         many.insert(many.begin() + 1000, "\xed\xa0\x80 surrogate");
         many.insert(many.begin(), "\xff first");
         return join_lines(many);
       }(),
       [&] {
         auto many = event_lines("many", 1002);
         std::vector<std::string> v(many.begin() + 3, many.end());
         v.push_back(fresh_line);
         return v;
       }()},
      {"a last line without a line feed counts and gets one",
       join_lines({lines.begin(), lines.begin() + 999}) + "tail without line feed",
       [&] {
         // 999 full lines and the unfinished one make 1000, so the trim runs: 998 of the old lines
         // and the tail are kept, which again makes 999 before the event.
         std::vector<std::string> v(lines.begin() + 1, lines.begin() + 999);
         v.push_back("tail without line feed");
         v.push_back(fresh_line);
         return v;
       }()},
      {"a cut-short last line is ended before the event, without a trim",
       join_lines({lines.begin(), lines.begin() + 3}) + "{\"machine_id\":\"cut",
       [&] {
         // The cut piece stays as a line of its own. Without the added line feed the new event
         // would be glued to it and both would be unreadable.
         std::vector<std::string> v(lines.begin(), lines.begin() + 3);
         v.push_back("{\"machine_id\":\"cut");
         v.push_back(fresh_line);
         return v;
       }()},
      {"CRLF line ends are dropped by the trim",
       [&] {
         // 1000 lines, so the trim runs and rewrites them with plain line feeds; the expected
         // lines carry no carriage return.
         std::string text;
         for (const auto& line : lines) text += line + "\r\n";
         return text;
       }(),
       [&] {
         std::vector<std::string> v(lines.begin() + 1, lines.end());
         v.push_back(fresh_line);
         return v;
       }()},
      {"only non-UTF-8 lines", join_lines(std::vector<std::string>(1000, "\xc3\x28\xa0\xa1")), {fresh_line}},
  };
  for (const auto& c : cases) {
    write_file(queue_file(), c.before);
    telemetry::append_telemetry_event(std::span(&fresh, 1));
    // split_lines gives the same list with or without a final line feed, so the raw text is kept
    // to check the ending separately.
    auto text = read_file(queue_file());
    EXPECT_EQ(split_lines(text), c.after) << c.name;
    EXPECT_TRUE(text.ends_with("\n")) << c.name;
  }
}

TEST_F(TelemetryTest, AppendCopesWithHugeAndManyGarbageLines) {
  const auto fresh = make_event("fresh");
  // A 3 MB line among a few events: counted as one line, no trim needed.
  auto lines = event_lines("old", 3);
  // The long line sits between events, so it has to be stepped over to count the lines after it
  // and must come through unchanged.
  lines.insert(lines.begin() + 1, std::string(3 << 20, 'x'));
  write_file(queue_file(), join_lines(lines));
  telemetry::append_telemetry_event(std::span(&fresh, 1));
  lines.push_back(telemetry::event_json_text(fresh));
  EXPECT_EQ(split_lines(read_file(queue_file())), lines);

  // Thousands of garbage lines: cut to the newest 999, then the event.
  std::vector<std::string> garbage = numbered("garbage ", 0, 5000);
  // These lines are not events but are valid UTF-8, which is all the trim looks at, so age alone
  // decides here.
  write_file(queue_file(), join_lines(garbage));
  telemetry::append_telemetry_event(std::span(&fresh, 1));
  auto after = split_lines(read_file(queue_file()));
  ASSERT_EQ(after.size(), 1000u);
  EXPECT_EQ(after.front(), "garbage 4001");
  EXPECT_EQ(after.back(), telemetry::event_json_text(fresh));
}

TEST_F(TelemetryTest, AppendWithoutAFolderDropsTheEvent) {
  write_file(env.data_home() / "Zentrovask", "not a folder");
  auto event = make_event("lost");
  // The append returns normally although it cannot write, so reporting code has no error to
  // handle.
  telemetry::append_telemetry_event(std::span(&event, 1));
  EXPECT_EQ(read_file(env.data_home() / "Zentrovask"), "not a folder");
}

TEST_F(TelemetryTest, RewriteReplacesTheWholeFile) {
  // Broken bytes and a missing final line feed in the old content make no difference, since none
  // of it is carried over.
  write_file(queue_file(), "old\nlines\n\xff\nand more without end");
  const TelemetryEvent events[] = {make_event("a"), make_event("b", "{}")};
  telemetry::rewrite_telemetry_queue(events);
  EXPECT_EQ(read_file(queue_file()),
            telemetry::event_json_text(events[0]) + "\n" + telemetry::event_json_text(events[1]) + "\n");
}

// ---- sending and tracking ---------------------------------------------------

TEST_F(TelemetryTest, BatchIsDeliveredExactlyOnA2xxStatus) {
  FakeHttpServer server;
  const auto event = make_event("app_start");
  // 299 and 300 mark the upper edge of success. Redirects and 304 count as failures like the 4xx
  // and 5xx replies.
  for (unsigned status : {200u, 201u, 204u, 299u, 300u, 301u, 304u, 400u, 404u, 500u, 503u}) {
    server.set_handler([status](const auto&) { return Action{.status = status}; });
    // The result has an inverted sense: true means that the batch was not delivered and its events
    // still have to be kept.
    bool not_delivered =
        run(telemetry::send_telemetry_batch({.endpoint = server.base_url() + "/api/telemetry"}, {event}));
    EXPECT_EQ(not_delivered, status < 200 || status > 299) << status;
  }
  // Only the final status counts: interim replies come before it, and a
  // header block too big to read whole still has its status.
  struct Raw {
    std::string reply;
    bool not_delivered;
  };
  // The third row holds an interim reply and nothing after it; without a final status the batch
  // counts as not delivered.
  const Raw raw[] = {
      {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", false},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.1 102 Processing\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nX-Padding: " + std::string(100 * 1024, 'p') + "\r\n\r\n", false},
  };
  for (const auto& row : raw) {
    // The reply is copied into the handler, which therefore does not depend on the row it was made
    // from.
    server.set_handler([reply = row.reply](const auto&) { return Action{.raw = reply}; });
    bool not_delivered =
        run(telemetry::send_telemetry_batch({.endpoint = server.base_url() + "/api/telemetry"}, {event}));
    EXPECT_EQ(not_delivered, row.not_delivered) << row.reply.substr(0, 40);
  }
  // The same event was sent each time, so the first request can stand for the others; at(0) throws
  // if none was recorded.
  auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/telemetry");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_EQ(request.body, R"({"events":[)" + telemetry::event_json_text(event) + "]}");
}

TEST_F(TelemetryTest, TransportFailuresAreNotDelivered) {
  FakeHttpServer server;
  const std::string endpoint = server.base_url() + "/api/telemetry";
  const auto event = make_event("app_start");
  // Three failures after the connection is made: no reply, a close without a reply, and bytes that
  // are not an HTTP status line.
  for (Action action : {Action{.hang = true}, Action{.close_without_reply = true}, Action{.raw = "garbage\r\n\r\n"}}) {
    server.set_handler([action](const auto&) { return action; });
    // The short time-out keeps the hanging case from costing the default ten seconds.
    EXPECT_TRUE(run(telemetry::send_telemetry_batch({.endpoint = endpoint, .timeout = 300ms}, {event})));
  }
  // Here the failure comes earlier, at the connection and then at the address itself. Both must
  // give the same result and not an exception, as callers just look at the flag.
  EXPECT_TRUE(run(telemetry::send_telemetry_batch({.endpoint = unreachable_endpoint()}, {event})));
  EXPECT_TRUE(run(telemetry::send_telemetry_batch({.endpoint = "not an address"}, {event})));
}

TEST_F(TelemetryTest, BatchOverTlsWithTheTestAuthority) {
  // A self-signed certificate acts as its own authority, so writing the server's certificate to a
  // file is enough for the client to accept it.
  auto identity = fakes::make_self_signed_identity();
  FakeHttpServer server(0, identity);
  write_file(env.root() / "ca.pem", identity.certificate_pem);
  const auto event = make_event("app_start");
  telemetry::TelemetryOptions trusted{.endpoint = server.base_url() + "/api/telemetry",
                                      .extra_ca_file = (env.root() / "ca.pem").string()};
  EXPECT_FALSE(run(telemetry::send_telemetry_batch(trusted, {event})));
  // Without the authority the certificate is refused: not delivered.
  EXPECT_TRUE(run(telemetry::send_telemetry_batch({.endpoint = server.base_url() + "/api/telemetry"}, {event})));
}

TEST_F(TelemetryTest, TrackEventSendsOrQueues) {
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.status = 204}; });
  auto state = state_for(server);
  // track_event takes the payload as a JSON value, and the record carries it as text, which is why
  // it is compared with a string below.
  run(telemetry::track_event(state, "record", json{{"symbol_count", 3}}));
  run(telemetry::track_event(state, "app_start", std::nullopt));
  // Delivered events must leave nothing behind in the queue.
  EXPECT_FALSE(fs::exists(queue_file()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  auto first = util::parse_strict(requests[0].body);
  ASSERT_TRUE(first);
  ASSERT_EQ((*first)["events"].size(), 1u);
  const auto& sent = (*first)["events"][0];
  EXPECT_EQ(sent["event"], "record");
  EXPECT_EQ(sent["payload"], R"({"symbol_count":3})");
  EXPECT_EQ(sent["machine_id"], "0badcafe-0000-4000-8000-000000000000");
  EXPECT_EQ(sent["tier"], "free");
  EXPECT_EQ(sent["app_version"], "1.0.0");
  EXPECT_EQ(sent["os"], "linux/x86_64");
  // The time is taken when the event is reported, so just its form can be checked: a fraction of
  // 3, 6 or 9 digits or none, and a zero offset.
  EXPECT_TRUE(std::regex_match(sent["client_ts"].get<std::string>(),
                               std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$)")))
      << sent["client_ts"];
  auto second = util::parse_strict(requests[1].body);
  EXPECT_FALSE((*second)["events"][0].contains("payload"));

  server.set_handler([](const auto&) { return Action{.status = 500}; });
  // Two kinds of failure lead to the queue, an error status here and a refused connection next.
  // Both states write to the same file, in the order of the reports.
  run(telemetry::track_event(state, "eula_accepted", json{{"eula_version", 1}}));
  auto unreachable = state_for(unreachable_endpoint());
  run(telemetry::track_event(unreachable, "app_start", std::nullopt));
  auto lines = split_lines(read_file(queue_file()));
  ASSERT_EQ(lines.size(), 2u);
  auto queued = telemetry::read_event_line(lines[0]);
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->event, "eula_accepted");
  EXPECT_EQ(queued->payload, R"({"eula_version":1})");
  EXPECT_EQ(telemetry::read_event_line(lines[1])->event, "app_start");
}

TEST_F(TelemetryTest, OnceOnlyEventsTakeTheirNameBeforeSending) {
  FakeHttpServer server;
  server.set_handler([](const auto&) { return Action{.status = 503}; });
  auto state = state_for(server);
  // The first "playback" fails and is queued; the second does nothing.
  run(telemetry::track_event_once(state, "playback", std::nullopt));
  run(telemetry::track_event_once(state, "playback", std::nullopt));
  // The name stays taken although the send failed: the event is already in the queue, and a second
  // report would duplicate it.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(split_lines(read_file(queue_file())).size(), 1u);

  server.set_handler([](const auto&) { return Action{.status = 200}; });
  run(telemetry::track_event_once(state, "connect_failed", json{{"error_kind", "unreachable"}}));
  run(telemetry::track_event_once(state, "connect", std::nullopt));
  // The name alone decides, so a different payload does not make this a new event. With playback,
  // connect_failed, connect and two eula_accepted the server sees five requests.
  run(telemetry::track_event_once(state, "connect_failed", json{{"error_kind", "other"}}));
  run(telemetry::track_event(state, "eula_accepted", json{{"eula_version", 1}}));
  run(telemetry::track_event(state, "eula_accepted", json{{"eula_version", 1}}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(event_names(requests[1]), std::vector<std::string>{"connect_failed"});
  EXPECT_EQ(util::parse_strict(requests[1].body).value()["events"][0]["payload"], R"({"error_kind":"unreachable"})");
  EXPECT_EQ(event_names(requests[2]), std::vector<std::string>{"connect"});
  EXPECT_EQ(event_names(requests[3]), std::vector<std::string>{"eula_accepted"});
  EXPECT_EQ(event_names(requests[4]), std::vector<std::string>{"eula_accepted"});
  state->with_inner([](const telemetry::TelemetryInner& inner) {
    // "playback" is listed despite its failure. "eula_accepted" is missing because track_event
    // does not take names, which is why it could be sent twice.
    EXPECT_EQ(inner.sent_once, (std::set<std::string, std::less<>>{"connect", "connect_failed", "playback"}));
  });
}

namespace {
// Both parameters are held by value in the coroutine frame, so the counter exists as long as a
// task may still raise it, even if the test has returned. A task that throws is not counted, and
// the wait for it then runs out.
runtime::Task<void> counted(runtime::Task<void> task, std::shared_ptr<std::atomic<int>> done) {
  co_await std::move(task);
  done->fetch_add(1);
}

// Polls, so the condition is called many times and should have no side effects. It is tested
// before the clock, so one that already holds succeeds without a pause.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}
}  // namespace

TEST_F(TelemetryTest, ConcurrentOnceOnlyReportsSendOneEvent) {
  FakeHttpServer server;
  auto state = state_for(server);
  auto done = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 16; ++i) rt.spawn(counted(telemetry::track_event_once(state, "playback", std::nullopt), done));
  // All sixteen have to finish before the requests are counted, or a late second send could go
  // unnoticed.
  ASSERT_TRUE(wait_until([&] { return *done == 16; }));
  EXPECT_EQ(server.requests().size(), 1u);
}

// ---- start-up report and flush ----------------------------------------------

TEST_F(TelemetryTest, StartupWithoutAQueueSendsOnlyAppStart) {
  FakeHttpServer server;
  run(telemetry::startup_telemetry_task(state_for(server), 0ms));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(event_names(requests[0]), std::vector<std::string>{"app_start"});
  // A delivered report with no queue to flush must not even create the folder.
  EXPECT_FALSE(fs::exists(env.data_home() / "Zentrovask"));
}

TEST_F(TelemetryTest, StartupFlushDeliversItsOwnQueuedAppStart) {
  FakeHttpServer server;
  // Unreachable at first, answering by the time of the flush.
  server.set_handler([](const RecordedRequest& r) { return Action{.status = r.index == 0 ? 503u : 200u}; });
  // The first request is the app_start report, which fails and is queued; the second is the flush
  // that picks it up again.
  run(telemetry::startup_telemetry_task(state_for(server), 10ms));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(event_names(requests[1]), std::vector<std::string>{"app_start"});
  // Equality includes client_ts: a queued event keeps the time of its report and does not take
  // that of the flush.
  EXPECT_EQ(util::parse_strict(requests[0].body).value()["events"][0],
            util::parse_strict(requests[1].body).value()["events"][0]);  // the same event, queued and sent
  EXPECT_FALSE(fs::exists(queue_file()));
}

TEST_F(TelemetryTest, FlushSendsBatchesInFileOrderAndRemovesTheFile) {
  FakeHttpServer server;
  // 250 events make batches of 100, 100 and 50, so the last one shows that a partial batch is sent
  // too.
  write_file(queue_file(), join_lines(event_lines("q", 250)));
  run(telemetry::flush_telemetry_queue(state_for(server)));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(event_names(requests[0]), numbered("q", 0, 100));
  EXPECT_EQ(event_names(requests[1]), numbered("q", 100, 200));
  EXPECT_EQ(event_names(requests[2]), numbered("q", 200, 250));
  EXPECT_EQ(
      requests[2].body, R"({"events":[)" + [&] {
        std::string joined;
        auto lines = event_lines("q", 250);
        for (size_t i = 200; i < 250; ++i) joined += (i > 200 ? "," : "") + lines[i];
        return joined;
      }() + "]}");
  EXPECT_FALSE(fs::exists(queue_file()));
}

TEST_F(TelemetryTest, FlushRewritesTheFailedMiddleBatchAlone) {
  FakeHttpServer server;
  // Index 1 is the second batch, q100 to q199. The third is still sent after that failure, so one
  // bad reply does not end the flush.
  server.set_handler([](const RecordedRequest& r) { return Action{.status = r.index == 1 ? 500u : 200u}; });
  auto lines = event_lines("q", 250);
  write_file(queue_file(), join_lines(lines) + "not an event\n");
  run(telemetry::flush_telemetry_queue(state_for(server)));
  EXPECT_EQ(server.requests().size(), 3u);
  // The rewrite leaves the failed hundred alone. The line that is no event goes too, since just
  // events are written back.
  EXPECT_EQ(read_file(queue_file()), join_lines({lines.begin() + 100, lines.begin() + 200}));
}

TEST_F(TelemetryTest, FlushThatDeliversNothingLeavesTheFileByteForByte) {
  FakeHttpServer server;
  std::string content;
  // CRLF ends, garbage and an unfinished last line would each change in a rewrite, so an identical
  // file shows that none took place.
  for (const auto& line : event_lines("q", 120)) content += line + "\r\n";
  content += "garbage\n\xff\xfe\n" + telemetry::event_json_text(make_event("last"));  // no final line feed
  write_file(queue_file(), content);
  server.set_handler([](const auto&) { return Action{.status = 500}; });
  run(telemetry::flush_telemetry_queue(state_for(server)));
  // 121 events make batches of 100 and 21. The last event is among them although its line has no
  // line feed.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(event_names(server.requests()[1]).back(), "last");
  EXPECT_EQ(read_file(queue_file()), content);

  // An endpoint that hangs costs one time-out per batch, then the same.
  server.clear();
  server.set_handler([](const auto&) { return Action{.hang = true}; });
  run(telemetry::flush_telemetry_queue(state_for(server.base_url() + "/api/telemetry", 200ms)));
  // The second batch is tried even though the first one timed out.
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(read_file(queue_file()), content);
}

TEST_F(TelemetryTest, FlushSkipsLinesThatAreNotEvents) {
  FakeHttpServer server;
  // Only garbage: no request, the file untouched.
  const std::string garbage = join_lines(numbered("garbage ", 0, 3000)) + "\xff\xff\n" + std::string(1 << 20, '{');
  write_file(queue_file(), garbage);
  run(telemetry::flush_telemetry_queue(state_for(server)));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(read_file(queue_file()), garbage);

  // 1000 events mixed with 5 lines that are not events, then 200 more: ten
  // batches of the first 1000, and the file goes with everything in it.
  auto lines = event_lines("q", 1200);
  // Positions rise, so a later insertion does not move an earlier one. If these lines counted
  // towards the thousand, the last batch would end at q995 instead of q999.
  for (size_t at : {0u, 10u, 500u, 999u, 1000u})
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "\xc0 not an event");
  write_file(queue_file(), join_lines(lines));
  run(telemetry::flush_telemetry_queue(state_for(server)));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(event_names(requests[0]), numbered("q", 0, 100));
  EXPECT_EQ(event_names(requests[9]), numbered("q", 900, 1000));
  EXPECT_FALSE(fs::exists(queue_file()));
}

TEST_F(TelemetryTest, FlushWithoutAFileOrFolderDoesNothing) {
  FakeHttpServer server;
  run(telemetry::flush_telemetry_queue(state_for(server)));
  write_file(env.data_home() / "Zentrovask", "not a folder");
  run(telemetry::flush_telemetry_queue(state_for(server)));
  // The regular file has to go before folders can be created under the same name.
  fs::remove(env.data_home() / "Zentrovask");
  fs::create_directories(queue_file());  // a folder where the file should be
  run(telemetry::flush_telemetry_queue(state_for(server)));
  EXPECT_TRUE(server.requests().empty());
  // fs::remove would delete an empty folder as readily as a file, so the test checks that this one
  // survives.
  EXPECT_TRUE(fs::is_directory(queue_file()));
}

namespace {
// Holds back the replies of a server until opened; opens itself when it goes,
// so the server's thread can always be stopped.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    // Both a test and the destructor may open the gate, and a second set_value on the same promise
    // would throw.
    std::call_once(once_, [this] { promise_.set_value(); });
  }
  // Returns at once when the gate is already open, so requests that arrive later are not held.
  void wait() const { future_.wait(); }

 private:
  std::promise<void> promise_;
  // Initialised from promise_, which therefore has to be declared first. It is shared because
  // several requests may wait on it, while a plain future can be read just once.
  std::shared_future<void> future_ = promise_.get_future().share();
  std::once_flag once_;
};
}  // namespace

// Reports that fail while a flush is under way are queued at once, without
// waiting for it, and its rewrite or removal keeps them, so none is lost.
TEST_F(TelemetryTest, ReportsFailingDuringAFlushAreKept) {
  for (bool second_batch_fails : {false, true}) {
    SCOPED_TRACE(second_batch_fails ? "rewrite" : "removal");
    fs::remove_all(env.data_home() / "Zentrovask");
    FakeHttpServer flush_server;
    // Declared after the server, so it is destroyed first: if an assertion ends the test early,
    // the gate opens and the waiting handler returns before the server is stopped.
    Gate gate;
    flush_server.set_handler([&gate, second_batch_fails](const RecordedRequest& r) {
      if (r.index == 0) gate.wait();  // the flush's first batch waits for the test
      return Action{.status = (second_batch_fails && r.index == 1) ? 500u : 200u};
    });
    // Two batches, q0 to q99 and q100 to q149; the second one decides whether the flush rewrites
    // the file or removes it.
    auto lines = event_lines("q", 150);
    write_file(queue_file(), join_lines(lines));

    auto flushed = std::make_shared<std::atomic<int>>(0);
    rt.spawn(counted(telemetry::flush_telemetry_queue(state_for(flush_server)), flushed));
    // Once the first request has arrived the flush has already read its events, so the reports
    // below come after that reading and can survive only if the flush looks at the file again.
    ASSERT_TRUE(flush_server.wait_for_requests(1));

    auto failing = state_for(unreachable_endpoint());
    auto reported = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 20; ++i) {
      rt.spawn(counted(telemetry::track_event(failing, "during" + std::to_string(i), std::nullopt), reported));
    }
    // Every failed report is over and on disk while the flush still waits.
    EXPECT_TRUE(wait_until([&] { return *reported == 20; }));
    // Together with the line count this shows that the reports did not wait for the flush: it is
    // unfinished while 150 old lines and 20 new ones are on disk.
    EXPECT_EQ(*flushed, 0);
    EXPECT_EQ(split_lines(read_file(queue_file())).size(), lines.size() + 20);
    gate.open();
    ASSERT_TRUE(wait_until([&] { return *flushed == 1 && *reported == 20; }));

    auto after = split_lines(read_file(queue_file()));
    std::vector<std::string> expected_head;
    // When the second batch fails, its 50 events come first and the file holds 70 lines. Otherwise
    // just the 20 new reports remain.
    if (second_batch_fails) expected_head.assign(lines.begin() + 100, lines.end());
    ASSERT_EQ(after.size(), expected_head.size() + 20);
    EXPECT_TRUE(std::equal(expected_head.begin(), expected_head.end(), after.begin()));
    // The reports race each other, so their order is not fixed and the names are compared as a
    // set. Exactly 20 lines with 20 different names also rule out duplicates.
    std::set<std::string> during;
    for (size_t i = expected_head.size(); i < after.size(); ++i) {
      auto event = telemetry::read_event_line(after[i]);
      ASSERT_TRUE(event) << after[i];
      during.insert(event->event);
    }
    auto names = numbered("during", 0, 20);
    EXPECT_EQ(during, std::set<std::string>(names.begin(), names.end()));
  }
}

// A flush whose endpoint does not answer keeps no report waiting: a report
// that fails meanwhile is in the queue file in a moment, and stays there.
TEST_F(TelemetryTest, AReportFailingDuringAHangingFlushIsOnDiskAtOnce) {
  FakeHttpServer flush_server;
  Gate gate;
  flush_server.set_handler([&gate](const RecordedRequest&) {
    gate.wait();
    return Action{.status = 503};
  });
  // Ten events make a single batch, so the flush stays at the gate on its one request.
  write_file(queue_file(), join_lines(event_lines("q", 10)));
  auto flushed = std::make_shared<std::atomic<int>>(0);
  rt.spawn(counted(telemetry::flush_telemetry_queue(state_for(flush_server)), flushed));
  ASSERT_TRUE(flush_server.wait_for_requests(1));

  auto reported = std::make_shared<std::atomic<int>>(0);
  rt.spawn(counted(
      telemetry::track_event(state_for(unreachable_endpoint()), "eula_accepted", json{{"eula_version", 1}}), reported));
  // A bounded wait for the report (generous for a busy machine); the flush's
  // first batch is held until afterwards.
  ASSERT_TRUE(wait_until([&] { return *reported == 1; }, 5s));
  auto lines = split_lines(read_file(queue_file()));
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(telemetry::read_event_line(lines.back())->event, "eula_accepted");
  EXPECT_EQ(*flushed, 0);

  // Nothing delivered: the file stays as it is now.
  gate.open();
  ASSERT_TRUE(wait_until([&] { return *flushed == 1; }));
  // The flush had read ten events, but the file now has eleven lines. Writing back just what it
  // had read would lose the new report.
  EXPECT_EQ(split_lines(read_file(queue_file())), lines);
}

// The rewrite keeps the undelivered events and then those queued while the
// batches were on the way, the newest 1000 of them.
TEST_F(TelemetryTest, FlushRewriteKeepsReportsQueuedMeanwhileWithinTheCap) {
  FakeHttpServer flush_server;
  Gate gate;
  // Nine batches fail, the tenth is delivered.
  flush_server.set_handler([&gate](const RecordedRequest& r) {
    if (r.index == 0) gate.wait();
    return Action{.status = r.index == 9 ? 200u : 500u};
  });
  auto lines = event_lines("q", 1000);
  // The file is full from the start, so each report queued below pushes out the oldest line.
  write_file(queue_file(), join_lines(lines));
  auto flushed = std::make_shared<std::atomic<int>>(0);
  rt.spawn(counted(telemetry::flush_telemetry_queue(state_for(flush_server)), flushed));
  ASSERT_TRUE(flush_server.wait_for_requests(1));

  auto failing = state_for(unreachable_endpoint());
  auto reported = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 150; ++i) {
    rt.spawn(counted(telemetry::track_event(failing, "during" + std::to_string(i), std::nullopt), reported));
  }
  ASSERT_TRUE(wait_until([&] { return *reported == 150; }));
  // Meanwhile each append kept the file within the cap.
  EXPECT_EQ(split_lines(read_file(queue_file())).size(), 1000u);
  // By now q0 to q149 have been pushed out of the file, yet the flush still holds them in memory
  // and can write back those that the cap leaves room for.
  gate.open();
  ASSERT_TRUE(wait_until([&] { return *flushed == 1; }));

  // 900 undelivered and 150 queued meanwhile: the oldest 50 go.
  auto after = split_lines(read_file(queue_file()));
  ASSERT_EQ(after.size(), 1000u);
  // q900 to q999 were delivered and q0 to q49 fall to the cap, so q50 to q899 remain, 850 lines in
  // their old order.
  EXPECT_TRUE(std::equal(lines.begin() + 50, lines.begin() + 900, after.begin()));
  std::set<std::string> during;
  // The new reports start at index 850, after the 900 undelivered events less the 50 dropped. They
  // raced, so they are compared as a set.
  for (size_t i = 850; i < after.size(); ++i) during.insert(telemetry::read_event_line(after[i]).value().event);
  auto names = numbered("during", 0, 150);
  EXPECT_EQ(during, std::set<std::string>(names.begin(), names.end()));
}

// ---- the stand-in endpoint for end-to-end runs ------------------------------

TEST_F(TelemetryTest, FakeTelemetryEndpointLogsEveryRequest) {
  const std::string log = (env.root() / "requests.jsonl").string();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, through which the test learns
  // the port.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Port 0 lets the system pick a free one, so parallel runs do not collide; the program prints
  // the port it got.
  std::vector<std::string> args = {ZV_FAKE_TELEMETRY, "--port", "0", "--log", log, "--status", "503"};
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must not be changed or moved until the spawn
  // is done. The list has to end with a null pointer.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so 0 means success and errno need not be read.
  ASSERT_EQ(posix_spawn(&pid, ZV_FAKE_TELEMETRY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The parent has closed its copy of the write end, so if the child dies early the read meets end
  // of file and the loop stops instead of blocking.
  std::string banner;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') banner += c;
  ::close(out[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  // The banner also serves as the signal that the program is ready to take the request below.
  ASSERT_TRUE(banner.starts_with(prefix)) << banner;
  const std::string endpoint = "http://127.0.0.1:" + banner.substr(prefix.size()) + "/api/telemetry";

  const auto event = make_event("app_start");
  EXPECT_TRUE(run(telemetry::send_telemetry_batch({.endpoint = endpoint}, {event})));  // 503: not delivered
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The program has to catch SIGTERM and exit with 0; being killed by the signal would make
  // WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The log is read after waitpid, when the program has ended and can write nothing more.
  auto lines = split_lines(read_file(log));
  ASSERT_EQ(lines.size(), 1u);
  auto logged = util::parse_strict(lines[0]);
  ASSERT_TRUE(logged);
  // The body is logged as text inside JSON, so parsing the log line removes one level of escaping
  // and leaves the exact bytes that were sent.
  EXPECT_EQ(*logged, (json{{"method", "POST"},
                           {"path", "/api/telemetry"},
                           {"content_type", "application/json"},
                           {"body", R"({"events":[)" + telemetry::event_json_text(event) + "]}"}}));
}
