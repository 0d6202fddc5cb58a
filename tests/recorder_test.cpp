/*
 * Exercises RecorderSource, the client of a local recorder service, with real HTTP over 127.0.0.1.
 * The first tests check the pure parts: kind texts, the strict error envelope, the display texts
 * and the port parser. The request tests run one source operation at a time to its end and compare
 * the request the fake server saw, or the result it led to. Throughout, the settings file must be
 * written before a source is built, because the source takes its port at construction. The last
 * tests check the fake recorder, in process and as a separate program, through that same client.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fakes/fake_http_server.hpp"
#include "fakes/fake_recorder.hpp"
#include "platform/files.hpp"
#include "recorder/errors.hpp"
#include "recorder/recorder_source.hpp"
#include "storage/settings.hpp"
#include "storage/zstd_reader.hpp"
#include "support/temp_env.hpp"
#include "util/json_strict.hpp"

using namespace zentrovask;
using namespace std::chrono_literals;
using fakes::Action;
using fakes::FakeHttpServer;
using fakes::FakeRecorder;
using recorder::RecorderError;
using recorder::RecorderErrorKind;
using recorder::RecorderSource;
using testkit::TempEnv;
namespace fs = std::filesystem;

namespace {

using Result = std::expected<void, RecorderError>;

// Blocks the calling test thread until the task has finished on the runtime's executor. The
// dereference unwraps what block_on returns, leaving the operation's own success or RecorderError.
Result run(runtime::Runtime& rt, recorder::RequestTask task) {
  return *runtime::block_on(rt.executor(), std::move(task));
}

// A port on 127.0.0.1 where nothing listens.
unsigned short closed_port() {
  FakeHttpServer server;
  // The port is read while the server still holds it. After stop() the number is a real one that
  // has just been given up, so a connection to it is refused.
  unsigned short port = server.port();
  server.stop();
  return port;
}

// Builds the settings text. Extra members go in straight after the port, so `extra` has to bring
// its own leading comma: port 8080 with `,"dataDir":"/x"` gives
// {"recorderPort":8080,"dataDir":"/x"}.
std::string settings_with_port(unsigned short port, const std::string& extra = "") {
  return R"({"recorderPort":)" + std::to_string(port) + extra + "}";
}

// Reads a whole zstd file as text. The open file moves into the reader callback, which owns it for
// the length of the call. Failed decompression marks the test as failed and gives an empty string,
// so the caller carries on and later checks may fail as well.
std::string decompress_file(const fs::path& path) {
  auto file = platform::open_for_reading(path);
  EXPECT_TRUE(file);
  auto text = storage::zstd_decompress_all(
      [f = std::move(*file)](char* buffer, size_t size) mutable { return f.read(buffer, size); });
  EXPECT_TRUE(text) << (text ? "" : text.error());
  return text ? *text : "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Error kinds, the error envelope and the service texts

TEST(RecorderErrorKind, TextFormsOfEveryKind) {
  // Pins the enum to one byte, so a change of its underlying type stops the build.
  static_assert(sizeof(RecorderErrorKind) == 1);
  struct Row {
    RecorderErrorKind kind;
    const char* text;
    // Same word as `text`, but with underscores where that has hyphens. The two spellings are not
    // interchangeable: the parser below accepts just the hyphenated one.
    const char* telemetry;
  };
  const Row rows[] = {
      {RecorderErrorKind::unreachable, "unreachable", "unreachable"},
      {RecorderErrorKind::upstream_unreachable, "upstream-unreachable", "upstream_unreachable"},
      {RecorderErrorKind::auth_failed, "auth-failed", "auth_failed"},
      {RecorderErrorKind::symbol_unsupported, "symbol-unsupported", "symbol_unsupported"},
      {RecorderErrorKind::other, "other", "other"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(recorder::error_kind_text(row.kind), row.text);
    EXPECT_EQ(recorder::error_kind_telemetry_text(row.kind), row.telemetry);
    EXPECT_EQ(recorder::error_kind_from_text(row.text), row.kind);
  }
  // Parsing is an exact match: a change of case, a space at either end, a trailing newline or the
  // telemetry spelling all end up as `other`. Unknown text is therefore not an error, and it can't
  // be told apart from a literal "other".
  for (const char* text : {"Auth-failed", "AUTH-FAILED", "auth_failed", " auth-failed", "auth-failed ", "other", "",
                           "upstream_unreachable", "unreachable\n"}) {
    EXPECT_EQ(recorder::error_kind_from_text(text), RecorderErrorKind::other) << '"' << text << '"';
  }
}

TEST(RecorderError, FrontEndFormHasKindFirst) {
  RecorderError error{RecorderErrorKind::symbol_unsupported, "symbol not supported: 9999"};
  // Compared as dumped text, since the order of the members is part of what is checked.
  EXPECT_EQ(util::dump_compact(recorder::recorder_error_json(error)),
            R"({"kind":"symbol-unsupported","message":"symbol not supported: 9999"})");
  EXPECT_EQ(util::dump_compact(recorder::recorder_error_json({RecorderErrorKind::other, ""})),
            R"({"kind":"other","message":""})");
}

// Reading takes two steps. read_err_envelope decides whether the body has the right shape, and
// error_from_envelope then turns the kind text into an enum value. An unknown kind such as
// "Auth-Failed" passes the first step, becomes `other` in the second and keeps its message.
TEST(ErrEnvelope, ReadsOnlyAStrictEnvelope) {
  struct Good {
    std::string body;
    RecorderErrorKind kind;
    std::string message;
  };
  const Good good[] = {
      {R"({"error":{"kind":"auth-failed","message":"login refused","code":7},"requestId":"x"})",
       RecorderErrorKind::auth_failed, "login refused"},
      {" \t\r\n{\"error\":{\"message\":\"m\",\"kind\":\"unreachable\"}}\n", RecorderErrorKind::unreachable, "m"},
      {R"({"error":{"kind":"Auth-Failed","message":"case"}})", RecorderErrorKind::other, "case"},
      {R"({"error":{"kind":"auth_failed","message":"telemetry form"}})", RecorderErrorKind::other, "telemetry form"},
      {R"({"error":{"kind":"upstream-unreachable","message":""}})", RecorderErrorKind::upstream_unreachable, ""},
      {R"({"error":{"kind":"symbol-\u0075nsupported","message":"\u30a8\u30e9\u30fc \"q\""}})",
       RecorderErrorKind::symbol_unsupported, "エラー \"q\""},
      // Members that are skipped may hold any well-formed value, numbers beyond a double's range too.
      {R"({"error":{"kind":"auth-failed","message":"m","code":1e400},"retryAfter":-1e400})",
       RecorderErrorKind::auth_failed, "m"},
  };
  for (const auto& row : good) {
    auto envelope = recorder::read_err_envelope(row.body);
    // Has to stop the test here, because the envelope is dereferenced next.
    ASSERT_TRUE(envelope) << row.body;
    auto error = recorder::error_from_envelope(*envelope);
    EXPECT_EQ(error.kind, row.kind) << row.body;
    EXPECT_EQ(error.message, row.message) << row.body;
  }

  // One broken rule per body, among them missing members, wrong types, repeated keys, text after
  // the object, a byte order mark and invalid UTF-8. A skipped member must still be well formed:
  // 1e400 is accepted as `code` above, but 01e400 is not, for its leading zero. The last body
  // needs the explicit length 49, which is 40 bytes of valid envelope, one NUL and the 8 of
  // "trailing"; without it the string would end at the NUL and be valid.
  const std::string bad[] = {
      "",
      "   ",
      R"({"error":{"kind":"other"}})",
      R"({"error":{"kind":null,"message":"m"}})",
      R"({"error":{"kind":"other","message":1e400}})",
      R"({"error":{"kind":"other","message":"m","code":01e400}})",
      R"({"error":{"kind":"other","message":7}})",
      R"({"error":"upstream-unreachable"})",
      R"({"error":{"kind":"other","message":"a"},"error":{"kind":"other","message":"b"}})",
      R"({"error":{"kind":"other","kind":"auth-failed","message":"m"}})",
      R"({"error":{"kind":"other","message":"m","message":"n"}})",
      R"({"error":{"kind":"other","message":"m"}} trailing)",
      R"({"error":{"kind":"other","message":"m"}}{})",
      R"([{"error":{"kind":"other","message":"m"}}])",
      R"({"Error":{"kind":"other","message":"m"}})",
      R"({"error":{"Kind":"other","message":"m"}})",
      "\xEF\xBB\xBF{\"error\":{\"kind\":\"other\",\"message\":\"m\"}}",
      "{\"error\":{\"kind\":\"other\",\"message\":\"\xff\"}}",
      "<html>503</html>",
      std::string("{\"error\":{\"kind\":\"other\",\"message\":\"m\"}}\0trailing", 49),
  };
  for (const auto& body : bad) EXPECT_FALSE(recorder::read_err_envelope(body)) << body;
}

TEST(SourceTexts, CompactJsonInTheirOrder) {
  RecorderSource source;
  EXPECT_EQ(source.describe(), recorder::recorder_source_texts());
  // Dumped to text so that both the member order and the exact wording are pinned.
  EXPECT_EQ(util::dump_compact(recorder::source_texts_json(source.describe())),
            "{\"displayName\":\"ヴァルトム\","
            "\"connectFailedHint\":\"ヴァルトムが起動しているか確認してください\","
            "\"upstreamUnreachableHint\":\"ヴァルトムは起動していますが、データ取得元に接続できません。"
            "取得元が起動・ログイン済みか確認してください\","
            "\"symbolUnsupportedHint\":\"は登録できません\"}");
}

// ---------------------------------------------------------------------------
// The recorder port

TEST(RecorderPort, OnlyAPlainUnsignedIntegerUpTo65535) {
  // A value that breaks a rule gives the default 19000 and no error. The upper edge lies between
  // 65535, which is kept, and 65536, which is not. Zero is kept as 0, yet -0 falls back, so the
  // sign alone rules a number out. The whole text must also parse: a good port followed by stray
  // text, or preceded by a byte order mark, is dropped.
  struct Row {
    std::string settings;
    unsigned port;
  };
  const Row rows[] = {
      {R"({"recorderPort":19001})", 19001},
      {R"({"recorderPort":65535})", 65535},
      {R"({"recorderPort":0})", 0},
      {" {\"dataDir\":\"/x\", \"recorderPort\": 8080 }\n", 8080},
      {R"({"recorderPort":65536})", 19000},
      {R"({"recorderPort":-1})", 19000},
      {R"({"recorderPort":-0})", 19000},
      {R"({"recorderPort":19001.5})", 19000},
      {R"({"recorderPort":19000.0})", 19000},
      {R"({"recorderPort":1.9e4})", 19000},
      {R"({"recorderPort":"19001"})", 19000},
      {R"({"recorderPort":null})", 19000},
      {R"({"recorderPort":true})", 19000},
      {R"({"recorderPort":99999999999999999999999})", 19000},
      {R"({"recorderPort":1e400})", 19000},
      {R"({"big":1e400,"recorderPort":19001,"small":-1e400})", 19001},
      {R"({"dataDir":"/x"})", 19000},
      {R"([19001])", 19000},
      {R"({"recorderPort":19001} x)", 19000},
      {"\xEF\xBB\xBF{\"recorderPort\":19001}", 19000},
      {"", 19000},
  };
  for (const auto& row : rows) EXPECT_EQ(recorder::parse_recorder_port(row.settings), row.port) << row.settings;
}

// For a repeated key the last value is the one judged, and a bad last value does not bring back an
// earlier good one. With ports 19001 and then 70000 the result is 19000, not 19001; with "/a" and
// then null the folder is the fallback.
TEST(SettingsReaders, TheLastOfARepeatedKeyDecidesByItsOwnRules) {
  TempEnv env;
  // Where the data folder lies when the settings give no usable "dataDir".
  const fs::path fallback = env.home() / "zentrovask" / "data";
  struct Row {
    std::string settings;
    fs::path data_dir;
    unsigned port;
  };
  const Row rows[] = {
      {R"({"dataDir":"/a","dataDir":"/b"})", "/b", 19000},
      {R"({"dataDir":5,"recorderPort":"x","dataDir":"/b","recorderPort":19002})", "/b", 19002},
      {R"({"dataDir":"/a","recorderPort":19001,"dataDir":null,"recorderPort":19002})", fallback, 19002},
      {R"({"dataDir":"/a","recorderPort":19001,"dataDir":5,"recorderPort":70000})", fallback, 19000},
      {R"({"dataDir":"/a","recorderPort":19001,"dataDir":"","recorderPort":"19002"})", fallback, 19000},
      // Only the top level counts.
      {R"({"dataDir":"/a","recorderPort":19001,"x":{"dataDir":"/c","recorderPort":19003}})", "/a", 19001},
  };
  for (const auto& row : rows) {
    // Both readers go to the file on each call, so rewriting it between rows is enough to switch
    // cases.
    env.write_settings(row.settings);
    EXPECT_EQ(storage::resolve_data_dir(), row.data_dir) << row.settings;
    EXPECT_EQ(recorder::read_recorder_port(), row.port) << row.settings;
  }
}

TEST(RecorderPort, ReadFromTheSettingsFileWhenASourceIsBuilt) {
  TempEnv env;
  EXPECT_EQ(RecorderSource().base_url(), "http://127.0.0.1:19000");  // no settings file
  // The port in this file is valid, but the byte order mark makes the whole file unreadable as
  // settings, hence the default on the next line.
  env.write_settings("\xEF\xBB\xBF{\"recorderPort\":19001}");
  EXPECT_EQ(RecorderSource().base_url(), "http://127.0.0.1:19000");
  env.write_settings(R"({"recorderPort":19001})");
  // Built while the file says 19001 and kept across the next rewrite, to show that the port is
  // read once at construction.
  RecorderSource first;
  EXPECT_EQ(first.base_url(), "http://127.0.0.1:19001");
  env.write_settings(R"({"recorderPort":65535})");
  EXPECT_EQ(first.base_url(), "http://127.0.0.1:19001");  // a built source keeps its port
  EXPECT_EQ(RecorderSource().base_url(), "http://127.0.0.1:65535");
}

// ---------------------------------------------------------------------------
// Requests

class RecorderRequests : public ::testing::Test {
 protected:
  // Points the settings at this test's server. The server is a member and so already has its port
  // here; sources are built in the test bodies, after this has run.
  void SetUp() override { env.write_settings(settings_with_port(server.port())); }
  // Replaces the server's handler, so the same reply goes to every request from now on, whatever
  // its path, until the next call. The action is captured by value and may be a temporary.
  void answer(Action action) {
    server.set_handler([action](const fakes::RecordedRequest&) { return action; });
  }

  // Declared first and therefore destroyed last, after the server and the runtime have gone.
  TempEnv env;
  runtime::Runtime rt{2};
  FakeHttpServer server;
};

TEST_F(RecorderRequests, EachOperationPostsItsPathAndCompactBody) {
  // Inside the raw string the doubled backslashes are JSON escapes, so the folder's value has
  // single ones. The /connect body escapes them again and ends up with the same text as the file.
  env.write_settings(settings_with_port(server.port(), R"(,"dataDir":"C:\\zentrovask\\data")"));
  RecorderSource source;
  const std::vector<std::string> none;
  // The repeated code is deliberate input: the client must send the list in its order, with no
  // sorting and no removal of duplicates.
  const std::vector<std::string> codes = {"7203", "6758", "7203"};
  ASSERT_TRUE(run(rt, source.connect()));
  ASSERT_TRUE(run(rt, source.register_symbols(none)));
  ASSERT_TRUE(run(rt, source.register_symbols(codes)));
  ASSERT_TRUE(run(rt, source.unregister_symbols({"6758"})));
  ASSERT_TRUE(run(rt, source.unregister_all()));
  ASSERT_TRUE(run(rt, source.start()));
  ASSERT_TRUE(run(rt, source.stop()));

  struct Expected {
    const char* path;
    // Empty means that the request must have neither a body nor a content type. That differs from
    // an empty symbol list, which is still sent as {"symbols":[]}.
    std::optional<std::string> body;
  };
  const Expected expected[] = {
      {"/connect", R"({"dataDir":"C:\\zentrovask\\data"})"},
      {"/symbols/register", R"({"symbols":[]})"},
      {"/symbols/register", R"({"symbols":["7203","6758","7203"]})"},
      {"/symbols/unregister", R"({"symbols":["6758"]})"},
      {"/symbols/unregister-all", std::nullopt},
      {"/recording/start", std::nullopt},
      {"/recording/stop", std::nullopt},
  };
  auto requests = server.requests();
  // Must hold before the loop, which uses the same index for both lists.
  ASSERT_EQ(requests.size(), std::size(expected));
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, expected[i].path);
    EXPECT_EQ(r.header("host"), "127.0.0.1:" + std::to_string(server.port()));
    if (expected[i].body) {
      EXPECT_EQ(r.body, *expected[i].body);
      EXPECT_EQ(r.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.header("content-type")) << r.target;
    }
    // No credentials or other headers of our own.
    for (const auto& [name, value] : r.headers) {
      EXPECT_TRUE(name == "host" || name == "content-type" || name == "content-length") << name;
    }
  }
}

TEST_F(RecorderRequests, ConnectSendsTheDefaultDataFolderAsLossyText) {
  // No "dataDir": the default folder under HOME, whose bytes here are not UTF-8.
  const fs::path home = env.root() / "h\xff";
  ::setenv("HOME", home.c_str(), 1);  // TempEnv puts it back
  RecorderSource source;
  ASSERT_TRUE(run(rt, source.connect()));
  // The byte 0xFF cannot stand in JSON text. It is replaced by one U+FFFD, so the body still
  // parses and the rest of the path is unchanged.
  auto body = util::parse_strict(server.requests().at(0).body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["dataDir"], (env.root() / "h\uFFFD" / "zentrovask" / "data").string());
}

TEST_F(RecorderRequests, NothingIsSentBeforeTheTaskIsAwaited) {
  RecorderSource source;
  {
    // Creating a task only prepares the operation. These two are destroyed at the end of the block
    // without having run.
    auto never_awaited = source.connect();
    auto also_never = source.start();
  }
  auto later = source.unregister_all();
  // Gives a request sent too early time to reach the server, so that the check for none means
  // something.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(run(rt, std::move(later)));
  // Exactly one: the awaited task sent its request, and the two dropped ones left nothing behind.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(source.is_recording());
}

TEST_F(RecorderRequests, RepliesBecomeSuccessOrARecorderError) {
  RecorderSource source;
  // A well-formed auth-failed envelope of more than 100 KiB. If it were read in full, the result
  // would be auth_failed with the long message; the table expects `other` with the status text
  // instead.
  const std::string big_envelope =
      R"({"error":{"kind":"auth-failed","message":")" + std::string(100 * 1024, 'x') + R"("}})";
  struct Row {
    Action action;
    std::optional<RecorderError> error;  // nothing: success
  };
  // The rows follow one decision. Any final 2xx status is success, whatever the body holds.
  // Otherwise a valid envelope supplies kind and message, and failing that the error is `other`
  // with "recorder error: " and the status. Codes without a known reason phrase, here 418 and 599,
  // get a placeholder. Redirects are not followed: 302 and 301 are treated like other failures.
  const Row rows[] = {
      {Action{.status = 200, .body = "not even json"}, std::nullopt},
      {Action{.status = 204}, std::nullopt},
      {Action{.status = 299}, std::nullopt},
      {Action{.status = 404}, RecorderError{RecorderErrorKind::other, "recorder error: 404 Not Found"}},
      {Action{.status = 599, .body = "<html>oops</html>", .content_type = "text/html"},
       RecorderError{RecorderErrorKind::other, "recorder error: 599 <unknown status code>"}},
      {Action{.status = 503, .body = R"({"error":{"kind":"upstream-unreachable","message":"no feed"}})"},
       RecorderError{RecorderErrorKind::upstream_unreachable, "no feed"}},
      // The content type does not matter: the body is what is read.
      {Action{.status = 401,
              .body = R"({"error":{"kind":"auth-failed","message":"login"}})",
              .content_type = "text/plain"},
       RecorderError{RecorderErrorKind::auth_failed, "login"}},
      {Action{.status = 500, .body = R"({"error":{"kind":"unreachable","message":"m"}})"},
       RecorderError{RecorderErrorKind::unreachable, "m"}},
      {Action{.status = 500, .body = R"({"error":{"kind":"upstream-unreachable"}})"},
       RecorderError{RecorderErrorKind::other, "recorder error: 500 Internal Server Error"}},
      {Action{.status = 302, .body = R"({"error":{"kind":"other","message":"moved"}})"},
       RecorderError{RecorderErrorKind::other, "moved"}},
      {Action{.raw =
                  "HTTP/1.1 301 Moved Permanently\r\nLocation: http://example.invalid/\r\nContent-Length: 0\r\n\r\n"},
       RecorderError{RecorderErrorKind::other, "recorder error: 301 Moved Permanently"}},
      // An oversize error body counts as unreadable.
      {Action{.status = 413, .body = big_envelope},
       RecorderError{RecorderErrorKind::other, "recorder error: 413 Payload Too Large"}},
      // Interim replies come before the final one.
      {Action{.raw = "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n"}, std::nullopt},
      {Action{.raw = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
                     "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 55\r\n\r\n"
                     R"({"error":{"kind":"upstream-unreachable","message":"x"}})"},
       RecorderError{RecorderErrorKind::upstream_unreachable, "x"}},
      {Action{.status = 418}, RecorderError{RecorderErrorKind::other, "recorder error: 418 <unknown status code>"}},
      // A big header block: read up to 64 KiB; beyond it the status still counts.
      {Action{.raw = "HTTP/1.1 401 Unauthorized\r\nX-Padding: " + std::string(40 * 1024, 'p') +
                     "\r\nContent-Length: 47\r\n\r\n" + R"({"error":{"kind":"auth-failed","message":"no"}})"},
       RecorderError{RecorderErrorKind::auth_failed, "no"}},
      {Action{.raw = "HTTP/1.1 200 OK\r\nX-Padding: " + std::string(100 * 1024, 'p') + "\r\n\r\n"}, std::nullopt},
      {Action{.raw = "HTTP/1.1 503 Service Unavailable\r\nX-Padding: " + std::string(100 * 1024, 'p') + "\r\n\r\n"},
       RecorderError{RecorderErrorKind::other, "recorder error: 503 Service Unavailable"}},
      // A body cut short by the service.
      {Action{.raw = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 1000\r\n\r\n{\"error\":"},
       RecorderError{RecorderErrorKind::other, "recorder error: 500 Internal Server Error"}},
  };
  for (const auto& row : rows) {
    answer(row.action);
    // One source serves all rows, so a reply that was cut short or too large must not spoil the
    // request after it.
    auto result = run(rt, source.unregister_all());
    if (!row.error) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(result) << row.action.status << ": " << result.error().message;
    } else {
      ASSERT_FALSE(result) << row.action.status;
      EXPECT_EQ(result.error(), *row.error) << result.error().message;
    }
  }
}

TEST_F(RecorderRequests, TransportFailuresAreUnreachableWithTheClientsText) {
  // The server behind this port has already stopped, which makes the first case a refused
  // connection.
  const unsigned short port = closed_port();
  env.write_settings(settings_with_port(port));
  RecorderSource refused;
  auto result = run(rt, refused.connect());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, RecorderErrorKind::unreachable);
  EXPECT_EQ(result.error().message,
            "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/connect)");

  env.write_settings(settings_with_port(server.port()));
  RecorderSource source;
  // Three ways to get no usable reply: a connection closed in silence, bytes that are not HTTP,
  // and two Content-Length values that disagree. The last one has status 200 and still counts as a
  // transport failure.
  for (Action action : {Action{.close_without_reply = true}, Action{.raw = "garbage\r\n\r\n"},
                        Action{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"}}) {
    answer(action);
    auto failed = run(rt, source.start());
    ASSERT_FALSE(failed);
    // The message is the same for all three and names just the full request URL, not the cause.
    EXPECT_EQ(failed.error(),
              (RecorderError{RecorderErrorKind::unreachable,
                             "error sending request for url (" + server.base_url() + "/recording/start)"}));
  }
  // Still false, although one of the replies to start() carried a 200 status line.
  EXPECT_FALSE(source.is_recording());
}

TEST_F(RecorderRequests, DefaultPortWhenNoSettings) {
  // SetUp has written a settings file, so it has to be removed before the source is built.
  std::filesystem::remove(env.settings_path());
  RecorderSource source;
  EXPECT_EQ(source.base_url(), "http://127.0.0.1:19000");
}

// The flag changes only when start or stop succeeds. A failed start leaves it false and a failed
// stop leaves it true, whether the service answered with an error or closed the connection.
// Connecting and changing symbols do not touch it.
TEST_F(RecorderRequests, RecordingFlagFollowsSuccessfulStartAndStop) {
  RecorderSource source;
  EXPECT_FALSE(source.is_recording());
  ASSERT_TRUE(run(rt, source.connect()));
  EXPECT_FALSE(source.is_recording());
  answer(Action{.status = 500});
  EXPECT_FALSE(run(rt, source.start()));
  EXPECT_FALSE(source.is_recording());
  answer(Action{.status = 200});
  ASSERT_TRUE(run(rt, source.start()));
  EXPECT_TRUE(source.is_recording());
  ASSERT_TRUE(run(rt, source.connect()));
  ASSERT_TRUE(run(rt, source.register_symbols({"7203"})));
  ASSERT_TRUE(run(rt, source.unregister_all()));
  EXPECT_TRUE(source.is_recording());
  answer(Action{.status = 503, .body = R"({"error":{"kind":"upstream-unreachable","message":"m"}})"});
  EXPECT_FALSE(run(rt, source.stop()));
  EXPECT_TRUE(source.is_recording());
  answer(Action{.close_without_reply = true});
  EXPECT_FALSE(run(rt, source.stop()));
  EXPECT_TRUE(source.is_recording());
  answer(Action{.status = 204});
  ASSERT_TRUE(run(rt, source.stop()));
  EXPECT_FALSE(source.is_recording());
}

TEST_F(RecorderRequests, ConcurrentRequestsOnOneSourceDoNotWaitForEachOther) {
  // Shared, because the detached coroutine below holds its own reference and so keeps the source
  // alive while its request is open.
  auto source = std::make_shared<RecorderSource>();
  server.set_handler([](const fakes::RecordedRequest& r) {
    // Holds back just the register reply for 1.5 seconds; other paths are answered at once.
    if (r.target == "/symbols/register") return Action{.delay = 1500ms};
    return Action{.status = 200};
  });
  const std::vector<std::string> codes = {"7203"};
  std::atomic<bool> slow_done = false;
  // The lambda captures nothing and takes its state as parameters. Parameters are copied into the
  // coroutine frame, while captures would live in the temporary lambda object, which is gone once
  // this statement ends. `codes` and `slow_done` are passed as pointers to locals, so the test
  // must not return before the coroutine has finished with them.
  runtime::spawn_detached(rt.executor(),
                          [](std::shared_ptr<RecorderSource> s, const std::vector<std::string>* c,
                             std::atomic<bool>* done) -> runtime::Task<void> {
                            auto task = s->register_symbols(*c);
                            co_await std::move(task);
                            *done = true;
                          }(source, &codes, &slow_done));
  // Makes sure the slow request has reached the server first. Otherwise stop() might run before
  // it, and the test would prove nothing.
  ASSERT_TRUE(server.wait_for_requests(1));
  // The register request is still waiting; a stop on the same source completes.
  ASSERT_TRUE(run(rt, source->stop()));
  // False here means that stop() completed inside the 1.5 second delay instead of queuing behind
  // the register request.
  EXPECT_FALSE(slow_done);
  // Waits at most 500 times 10 ms, about 5 seconds, which is well over the delay. It also keeps
  // the locals alive until the coroutine has set the flag through its pointer.
  for (int i = 0; i < 500 && !slow_done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(slow_done);
}

// ---------------------------------------------------------------------------
// The fake recorder service itself

class FakeRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must be set before the settings are written, since its path goes into them as "dataDir".
    data = env.root() / "rec";
    env.write_settings(settings_with_port(recorder.port(), R"(,"dataDir":")" + data.string() + R"(")"));
  }
  TempEnv env;
  runtime::Runtime rt{2};
  FakeRecorder recorder;
  fs::path data;
};

TEST_F(FakeRecorderTest, KeepsRegistrationsAndWritesRecordingsOnStop) {
  RecorderSource source;
  ASSERT_TRUE(run(rt, source.connect()));
  EXPECT_EQ(recorder.data_dir(), data);
  ASSERT_TRUE(run(rt, source.register_symbols({"7203", "6758"})));
  // Repeats two codes that are already registered. Together with the removal of 6758 this must
  // leave 7203 and 9984, once each and in the order they were first added.
  ASSERT_TRUE(run(rt, source.register_symbols({"7203", "6758", "9984"})));
  ASSERT_TRUE(run(rt, source.unregister_symbols({"6758"})));
  EXPECT_EQ(recorder.registered(), (std::vector<std::string>{"7203", "9984"}));
  ASSERT_TRUE(run(rt, source.start()));
  EXPECT_TRUE(recorder.recording());
  ASSERT_TRUE(run(rt, source.stop()));
  EXPECT_FALSE(recorder.recording());

  auto files = recorder.written_files();
  ASSERT_EQ(files.size(), 2u);
  char day[16];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // File names carry the local date, not the UTC one, as four digits for the year and two each for
  // month and day. With the closing NUL that is 9 of the 16 bytes.
  localtime_r(&now, &tm);
  std::strftime(day, sizeof day, "%Y%m%d", &tm);
  EXPECT_EQ(files[0], data / "7203" / ("7203_" + std::string(day) + ".jsonl.zst"));
  EXPECT_TRUE(fs::exists(data / "9984" / ("9984_" + std::string(day) + ".timing.zst")));

  std::istringstream lines(decompress_file(files[0]));
  std::vector<util::json> records;
  for (std::string line; std::getline(lines, line);) records.push_back(*util::parse_strict(line));
  // One header, one segStart, five records and one segEnd make 8. The count is asserted first
  // because the lines below index into the list.
  ASSERT_EQ(records.size(), 2u + 5u + 1u);
  EXPECT_EQ(records[0]["t"], "h");
  EXPECT_EQ(records[0]["instrument"]["symbol"], "7203");
  EXPECT_EQ(records[1]["t"], "segStart");
  EXPECT_EQ(records[2]["t"], "f");
  EXPECT_EQ(records[2]["board"]["quotes"]["asks"].size(), 10u);
  EXPECT_TRUE(records[2]["ms"].is_number());
  EXPECT_EQ(records.back()["t"], "segEnd");
  // Equal times are allowed, since stop follows start at once and both may fall in the same
  // millisecond.
  EXPECT_GE(records.back()["ms"].get<int64_t>(), records[1]["ms"].get<int64_t>());

  // A second segment of the same day is appended to the same file.
  ASSERT_TRUE(run(rt, source.start()));
  ASSERT_TRUE(run(rt, source.stop()));
  std::string both = decompress_file(files[0]);
  // Each segment adds 8 lines, so the second brings the file to 16. A file that was overwritten
  // would give 8.
  EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2 * 8);

  // Registrations survive a new connect; unregister-all clears them.
  RecorderSource again;
  ASSERT_TRUE(run(rt, again.connect()));
  // The fake holds the registrations, not the client, so a newly built source finds both still
  // there.
  EXPECT_EQ(recorder.registered().size(), 2u);
  ASSERT_TRUE(run(rt, again.unregister_all()));
  EXPECT_TRUE(recorder.registered().empty());
}

TEST_F(FakeRecorderTest, ScriptedFailuresAndUnsupportedCodes) {
  RecorderSource source;
  // Replies with this envelope to the given path until clear_failures() is called.
  recorder.fail_path("/connect", {.status = 503, .kind = "upstream-unreachable", .message = "no feed"});
  auto failed = run(rt, source.connect());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (RecorderError{RecorderErrorKind::upstream_unreachable, "no feed"}));
  EXPECT_FALSE(recorder.data_dir());  // a scripted reply leaves the state alone
  recorder.clear_failures();
  ASSERT_TRUE(run(rt, source.connect()));

  // One unsupported code refuses the whole request: 7203 is valid by itself, yet it is not
  // registered either.
  auto refused = run(rt, source.register_symbols({"7203", "../x"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, RecorderErrorKind::symbol_unsupported);
  EXPECT_TRUE(recorder.registered().empty());

  // The script sees each request first. Returning nothing hands the request on to the fake's
  // normal handling, so only start is affected.
  recorder.set_script([](const fakes::RecordedRequest& r) -> std::optional<Action> {
    if (r.target == "/recording/start") return Action{.status = 404};
    return std::nullopt;
  });
  EXPECT_EQ(run(rt, source.start()).error().message, "recorder error: 404 Not Found");
  // A request answered by the script is still recorded in the list of paths.
  EXPECT_EQ(recorder.paths().back(), "/recording/start");
}

TEST(FakeRecorderProgram, ServesLogsAndStopsOnSignal) {
  TempEnv env;
  const fs::path log = env.root() / "requests.jsonl";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe, which is how the test learns
  // its port. The child has no use for the read end and closes it.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = ZV_FAKE_RECORDER_PATH;
  std::string log_text = log.string();
  // Holds bare pointers into `program` and `log_text`, so both strings must outlive the spawn
  // call, and the list must end with a null pointer. Port 0 asks the system for a free port. The
  // --fail-path value reads as path, status and kind.
  std::vector<char*> argv = {program.data(),
                             const_cast<char*>("--port"),
                             const_cast<char*>("0"),
                             const_cast<char*>("--log"),
                             log_text.data(),
                             const_cast<char*>("--fail-path"),
                             const_cast<char*>("/recording/start=503:upstream-unreachable"),
                             nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number directly instead of setting errno; 0 means the child was
  // created.
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // Read byte by byte up to the newline. This blocks until the program announces its port, so no
  // sleep is needed. If it exits early, the read reports end of file, because the parent has
  // closed its own write end, and the prefix check then fails.
  std::string first_line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') first_line += c;
  ::close(out[0]);
  const std::string prefix = "fake_recorder listening on 127.0.0.1:";
  ASSERT_EQ(first_line.rfind(prefix, 0), 0u) << first_line;
  // What follows the prefix is the port number, pasted in as a JSON number. This has to come
  // before the source is built.
  env.write_settings(R"({"recorderPort":)" + first_line.substr(prefix.size()) + "}");

  runtime::Runtime rt(2);
  RecorderSource source;
  EXPECT_TRUE(run(rt, source.connect()));
  auto start = run(rt, source.start());
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().kind, RecorderErrorKind::upstream_unreachable);

  ::kill(pid, SIGTERM);
  int status = 0;
  // Collects the child and also ensures it has finished before its log is read below.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A normal exit with code 0 shows that the program handles SIGTERM itself; death by the signal
  // would make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::istringstream lines(testkit::read_file(log));
  std::vector<util::json> logged;
  for (std::string line; std::getline(lines, line);) logged.push_back(*util::parse_strict(line));
  // Both requests are logged, the one with the scripted failure too.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["path"], "/connect");
  EXPECT_EQ(logged[0]["headers"]["content-type"], "application/json");
  // The log stores the body as a string, so the JSON inside it needs a second parse.
  EXPECT_TRUE(util::parse_strict(logged[0]["body"].get<std::string>())->contains("dataDir"));
  EXPECT_EQ(logged[1]["path"], "/recording/start");
  // The index counts from 0, so the second request has 1.
  EXPECT_EQ(logged[1]["index"], 1);
}
