#pragma once
// A stand-in for the recorder service on 127.0.0.1, for unit tests (this
// library) and for end-to-end tests of the application (the fake_recorder
// executable built from it). It answers the six POST paths the application
// uses, keeps registrations and a recording state, records every request, can
// be scripted to fail or hang, and on "/recording/stop" writes a small
// recording of every registered code into the data folder it got from
// "/connect". README.md beside this file describes it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_http_server.hpp"

namespace zentrovask::fakes {

// A scripted error reply.
struct ScriptedFailure {
  unsigned status = 500;
  std::string kind = "other";
  std::string message;  // empty: a message naming the path
};

struct FakeRecorderConfig {
  unsigned short port = 0;  // 0: a free port
  // Each request is appended to this file as one JSON line:
  // {"index","method","path","headers":{lower-case name: value},"body"}.
  std::optional<std::filesystem::path> log_file;
  // Paths answered with an error reply instead of doing their work.
  std::map<std::string, ScriptedFailure> fail_paths;
  // Paths whose requests are never answered.
  std::set<std::string> hang_paths;
  // Scripted failures carry a plain-text body instead of the error envelope.
  bool not_envelope = false;
  // Codes that "/symbols/register" refuses with kind "symbol-unsupported".
  std::set<std::string> unsupported_symbols;
  // "f" lines per code in each written recording.
  unsigned frames_per_recording = 5;
  // Every reply (the service's own, scripted and failing ones alike) leaves
  // this long after its request arrived: a slow service.
  std::chrono::milliseconds reply_delay{0};
};

// The usual status of a failure of that kind ("upstream-unreachable": 503,
// "auth-failed": 401, "symbol-unsupported": 422, anything else: 500).
unsigned status_for_kind(const std::string& kind);

// The service's error reply {"error":{"kind","message"}} as compact JSON.
std::string error_envelope(const std::string& kind, const std::string& message);

// Writes (or, when it exists, extends by one more zstd frame) the recording
// <data_dir>/<code>/<code>_<YYYYMMDD>.jsonl.zst of a recording segment from
// `start_ms` to `end_ms` (epoch milliseconds; the day is the local date of
// `end_ms`): an "h" line, "segStart", `frames` "f" lines spread over the
// segment, "segEnd"; and its companion .timing.zst (a JSON header line, then
// the "ms" of each frame). Returns the recording's path.
std::filesystem::path write_recording(const std::filesystem::path& data_dir, const std::string& code,
                                      std::int64_t start_ms, std::int64_t end_ms, unsigned frames);

// The record lines that `write_recording` compresses, for tests that look at them.
std::vector<std::string> recording_lines(const std::string& code, std::int64_t start_ms, std::int64_t end_ms,
                                         unsigned frames);

class FakeRecorder {
 public:
  // Decides a request's reply before the service does; nothing means "let
  // the service answer". A scripted reply leaves the service's state alone.
  using Script = std::function<std::optional<Action>(const RecordedRequest&)>;

  explicit FakeRecorder(FakeRecorderConfig config = {});
  ~FakeRecorder();
  FakeRecorder(const FakeRecorder&) = delete;
  FakeRecorder& operator=(const FakeRecorder&) = delete;

  unsigned short port() const { return server_.port(); }
  std::string base_url() const { return server_.base_url(); }

  // Every request in arrival order (scripted ones too).
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return server_.wait_for_requests(count, limit);
  }
  // The paths of `requests()`, in order.
  std::vector<std::string> paths() const;
  void clear_requests() { server_.clear(); }

  // Any Action of FakeHttpServer, decided per request (replaces the last script).
  void set_script(Script script);
  // Shorthands over the config's lists, changeable while running.
  void fail_path(const std::string& path, ScriptedFailure failure);
  void hang_path(const std::string& path);
  void clear_failures();
  void set_reply_delay(std::chrono::milliseconds delay);

  // The service's state.
  std::optional<std::filesystem::path> data_dir() const;
  std::vector<std::string> registered() const;  // in registration order
  bool recording() const;
  std::vector<std::filesystem::path> written_files() const;  // recordings, in writing order

  // Stops answering; open connections (hanging requests) are closed when
  // the recorder is destroyed.
  void stop() { server_.stop(); }

 private:
  Action handle(const RecordedRequest& request);
  Action decide(const RecordedRequest& request);
  Action serve(const RecordedRequest& request);  // the service's own behaviour
  Action scripted_failure(const std::string& path, const ScriptedFailure& failure) const;
  void log(const RecordedRequest& request);

  mutable std::mutex mutex_;
  FakeRecorderConfig config_;
  Script script_;
  std::optional<std::filesystem::path> data_dir_;
  std::vector<std::string> registered_;
  bool recording_ = false;
  std::int64_t recording_since_ms_ = 0;
  std::vector<std::filesystem::path> written_;
  // Declared last so that it stops (joining its thread) before the state
  // that its handler uses goes away.
  FakeHttpServer server_;
};

}  // namespace zentrovask::fakes
