/*
 * Plays a recorder service on top of FakeHttpServer and writes the recordings such a service would
 * leave behind. Each request passes through handle() to decide(), which logs it, offers it to the
 * script, checks the hang and failure lists and only then lets serve() act on the service's state.
 * That state and the changeable settings are guarded by one mutex, because tests read and change
 * them while the server's thread answers. A recording is written only after a connect, a
 * registration, a start and a stop; the free functions build its lines, compress them and append
 * them to the day's files.
 */
#include "fakes/fake_recorder.hpp"

#include <zstd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace zentrovask::fakes {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Uses localtime_r, which fills the caller's own struct, so the server's thread and a test's
// thread can format times at once.
std::tm local_time(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  return tm;
}

std::string format_local(std::int64_t ms, const char* format) {
  std::tm tm = local_time(ms);
  // Room for 31 characters. strftime returns 0 when the text does not fit, which would give an
  // empty string; the two formats used here need 8.
  char text[32];
  size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}

// One line without indentation, as the line-based files need. Bytes that are not valid UTF-8 are
// replaced instead of throwing, which matters because logged request bodies can hold anything.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Reserves the worst-case size, then cuts the string to what was used. Each call yields one
// complete zstd frame, which is what makes appending to a file work.
std::string compress(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

void append_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A code that can name a folder and a file without leaving the data folder.
bool usable_code(const std::string& code) {
  if (code.empty() || code.size() > 32) return false;
  // Only ASCII letters and digits pass, so "..", "a/b" and an empty code are all refused.
  return std::all_of(code.begin(), code.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// A price level of the book that moves a little with each frame.
json board(const std::string& code, unsigned frame, std::int64_t ms) {
  unsigned seed = 0;
  // The same code gives the same prices in every run. For "7203" the sum is 1688094, its remainder
  // by 9000 is 5094, and the base price is 6094. Unsigned overflow on longer codes simply wraps.
  for (char c : code) seed = seed * 31 + static_cast<unsigned char>(c);
  const double base = 1000 + seed % 9000;
  const double price = base + frame;
  json asks = json::array();
  json bids = json::array();
  // Best price first, one step apart: at price 6094 the asks run from 6095 to 6104 and the bids
  // from 6093 down to 6084.
  for (int level = 0; level < 10; ++level) {
    asks.push_back({{"price", price + 1 + level}, {"qty", 100 * (level + 1)}});
    bids.push_back({{"price", price - 1 - level}, {"qty", 100 * (level + 2)}});
  }
  // Keeps the figures consistent with each other. The price climbs by 1 per frame from `base`, so
  // `base` is the open and the low, and the current price is the high. For "7203" at frame 2 the
  // price is 6096 against a previous close of 6089, a change of 7. With 1000 traded per frame, the
  // average price so far is base + frame / 2.
  const double previous_close = base - 5;
  return json{
      {"quotes",
       {{"asks", asks},
        {"bids", bids},
        {"marketSellQty", 0},
        {"marketBuyQty", 0},
        {"overQty", 50000},
        {"underQty", 60000}}},
      {"trade",
       {{"price", price},
        {"time", format_local(ms, "%H:%M:%S")},
        {"change", price - previous_close},
        {"changePercent", (price - previous_close) / previous_close * 100}}},
      {"daily",
       {{"open", base},
        {"high", price},
        {"low", base},
        {"previousClose", previous_close},
        {"volume", 1000 * (frame + 1)},
        {"vwap", base + frame / 2.0}}},
      {"marketCap", 1.0e12},
  };
}

// Spreads the frames evenly with both ends included: 5 frames from 1000 to 2000 give 1000, 1250,
// 1500, 1750 and 2000. An end before the start is moved to the start, and 0 frames give an empty
// list.
std::vector<std::int64_t> frame_times(std::int64_t start_ms, std::int64_t end_ms, unsigned frames) {
  std::vector<std::int64_t> times;
  if (end_ms < start_ms) end_ms = start_ms;
  for (unsigned i = 0; i < frames; ++i) {
    // A single frame sits at the start; the general formula would divide by zero. Multiplying
    // before dividing keeps the integer steps exact.
    times.push_back(frames == 1 ? start_ms : start_ms + (end_ms - start_ms) * i / (frames - 1));
  }
  return times;
}

}  // namespace

unsigned status_for_kind(const std::string& kind) {
  if (kind == "upstream-unreachable") return 503;
  if (kind == "auth-failed") return 401;
  if (kind == "symbol-unsupported") return 422;
  return 500;
}

std::string error_envelope(const std::string& kind, const std::string& message) {
  return dump(json{{"error", {{"kind", kind}, {"message", message}}}});
}

std::vector<std::string> recording_lines(const std::string& code, std::int64_t start_ms, std::int64_t end_ms,
                                         unsigned frames) {
  std::vector<std::string> lines;
  lines.push_back(
      dump(json{{"t", "h"}, {"instrument", {{"symbol", code}, {"name", "Fake " + code}, {"exchange", "TSE"}}}}));
  lines.push_back(dump(json{{"t", "segStart"}, {"ms", start_ms}}));
  // Numbers the frames from 0 within this segment, so the prices start again at the base in each
  // segment.
  unsigned index = 0;
  for (std::int64_t ms : frame_times(start_ms, end_ms, frames)) {
    lines.push_back(dump(json{{"t", "f"}, {"ms", ms}, {"board", board(code, index++, ms)}}));
  }
  // The same correction as in frame_times(), so the segment never ends before its last frame.
  lines.push_back(dump(json{{"t", "segEnd"}, {"ms", std::max(start_ms, end_ms)}}));
  return lines;
}

fs::path write_recording(const fs::path& data_dir, const std::string& code, std::int64_t start_ms, std::int64_t end_ms,
                         unsigned frames) {
  const fs::path folder = data_dir / code;
  // Does nothing when the folder exists. It throws when the folder cannot be made, which
  // "/recording/stop" turns into a 500 reply.
  fs::create_directories(folder);
  const std::string stem = code + "_" + format_local(std::max(start_ms, end_ms), "%Y%m%d");
  const fs::path recording = folder / (stem + ".jsonl.zst");
  const fs::path timing = folder / (stem + ".timing.zst");

  std::string text;
  for (const auto& line : recording_lines(code, start_ms, end_ms, frames)) text += line + "\n";
  std::string timing_text = dump(json{{"symbol", code}}) + "\n";
  // Computed from the same arguments as the "f" lines, so both files list identical times. An
  // appended segment brings its own header line in each file.
  for (std::int64_t ms : frame_times(start_ms, end_ms, frames)) timing_text += std::to_string(ms) + "\n";

  // Concatenated zstd frames read as one text, so a second segment of the
  // same day is simply appended.
  append_file(recording, compress(text));
  append_file(timing, compress(timing_text));
  return recording;
}

// The port is read from `config_`, since the parameter has already been moved from. `server_` is
// the last member, so the state its handler uses exists by then. The handler keeps `this`, so the
// object must stay where it is.
FakeRecorder::FakeRecorder(FakeRecorderConfig config) : config_(std::move(config)), server_(config_.port) {
  server_.set_handler([this](const RecordedRequest& request) { return handle(request); });
}

FakeRecorder::~FakeRecorder() { server_.stop(); }

std::vector<std::string> FakeRecorder::paths() const {
  std::vector<std::string> out;
  for (const auto& request : requests()) out.push_back(request.target);
  return out;
}

void FakeRecorder::set_script(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

// Replaces an earlier failure of the same path. The path has to equal the whole request target,
// query included.
void FakeRecorder::fail_path(const std::string& path, ScriptedFailure failure) {
  std::lock_guard lock(mutex_);
  config_.fail_paths[path] = std::move(failure);
}

void FakeRecorder::hang_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  config_.hang_paths.insert(path);
}

// Drops the script as well, but leaves the reply delay and the unsupported codes in force.
void FakeRecorder::clear_failures() {
  std::lock_guard lock(mutex_);
  config_.fail_paths.clear();
  config_.hang_paths.clear();
  script_ = nullptr;
}

std::optional<fs::path> FakeRecorder::data_dir() const {
  std::lock_guard lock(mutex_);
  return data_dir_;
}

std::vector<std::string> FakeRecorder::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

bool FakeRecorder::recording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

// Returns a copy taken under the lock. Two recordings of one code on the same day go to one file,
// whose path is then listed twice.
std::vector<fs::path> FakeRecorder::written_files() const {
  std::lock_guard lock(mutex_);
  return written_;
}

// The caller holds `mutex_`. The file is opened and closed for each request, so the line can be
// read by another process before the reply leaves.
void FakeRecorder::log(const RecordedRequest& request) {
  if (!config_.log_file) return;
  json headers = json::object();
  for (const auto& [name, value] : request.headers) {
    // For a repeated header the first value is kept, as in RecordedRequest::header().
    if (!headers.contains(name)) headers[name] = value;
  }
  json line{{"index", request.index},
            {"method", request.method},
            {"path", request.target},
            {"headers", headers},
            {"body", request.body}};
  std::ofstream out(*config_.log_file, std::ios::app);
  out << dump(line) << '\n';
}

// Reads `config_`, so the caller holds `mutex_`. The status is the one given in the failure and is
// not derived from its kind.
Action FakeRecorder::scripted_failure(const std::string& path, const ScriptedFailure& failure) const {
  std::string message = failure.message.empty() ? "scripted failure of " + path : failure.message;
  if (config_.not_envelope) {
    return Action{.status = failure.status, .body = "fake recorder: " + message, .content_type = "text/plain"};
  }
  return Action{.status = failure.status, .body = error_envelope(failure.kind, message)};
}

void FakeRecorder::set_reply_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  config_.reply_delay = delay;
}

Action FakeRecorder::handle(const RecordedRequest& request) {
  Action action = decide(request);
  // Taken only after decide() has returned, because decide() locks the same non-recursive mutex.
  // The delay adds to the action's own: a scripted 200 ms and a configured 300 ms make 500 ms.
  std::lock_guard lock(mutex_);
  action.delay += config_.reply_delay;
  return action;
}

Action FakeRecorder::decide(const RecordedRequest& request) {
  // The server calls this on its one thread, one request at a time.
  Script script;
  {
    std::lock_guard lock(mutex_);
    log(request);
    // The script is copied and called without the lock, so it may call members such as
    // registered() or fail_path(). Logging comes first, so scripted and hanging requests are in
    // the file too.
    script = script_;
  }
  if (script) {
    if (auto action = script(request)) return *action;
  }
  std::lock_guard lock(mutex_);
  // Checked before the failures, so a path in both lists hangs.
  if (config_.hang_paths.contains(request.target)) return Action{.hang = true};
  if (auto it = config_.fail_paths.find(request.target); it != config_.fail_paths.end()) {
    return scripted_failure(request.target, it->second);
  }
  // Runs with `mutex_` held, file writing included. serve() must therefore not call the public
  // members that lock it, and a test reading the state waits until the request is done.
  return serve(request);
}

namespace {

Action ok() { return Action{.status = 200, .body = R"({"ok":true})"}; }

Action refused(unsigned status, const std::string& kind, const std::string& message) {
  return Action{.status = status, .body = error_envelope(kind, message)};
}

// The body of a request that must carry a JSON object.
std::optional<json> json_body(const RecordedRequest& request) {
  // The match is exact: a missing header, or one with a charset added, counts as no JSON body.
  if (request.header("content-type") != "application/json") return std::nullopt;
  // Parsing without exceptions; malformed text comes back as a discarded value.
  json value = json::parse(request.body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// One item that is not a string spoils the whole list. An empty array is valid and gives an empty
// list, which callers must tell apart from nothing.
std::optional<std::vector<std::string>> symbols_of(const RecordedRequest& request) {
  auto body = json_body(request);
  if (!body || !body->contains("symbols") || !(*body)["symbols"].is_array()) return std::nullopt;
  std::vector<std::string> codes;
  for (const auto& item : (*body)["symbols"]) {
    if (!item.is_string()) return std::nullopt;
    codes.push_back(item.get<std::string>());
  }
  return codes;
}

}  // namespace

Action FakeRecorder::serve(const RecordedRequest& request) {
  const std::string& path = request.target;
  // Checked before the path, so a GET of an unknown path gets 405 and not 404.
  if (request.method != "POST") return refused(405, "other", "method not allowed");
  // Requests without a body carry no content type.
  const bool bodyless = path == "/symbols/unregister-all" || path == "/recording/start" || path == "/recording/stop";
  if (bodyless && (!request.body.empty() || request.header("content-type"))) {
    return refused(400, "other", "unexpected body");
  }

  if (path == "/connect") {
    auto body = json_body(request);
    if (!body || !body->contains("dataDir") || !(*body)["dataDir"].is_string()) {
      return refused(400, "other", "invalid request body");
    }
    // A later connect replaces the folder, also during a recording. The folder is not created
    // until something is written.
    data_dir_ = fs::path((*body)["dataDir"].get<std::string>());
    return ok();
  }
  if (path == "/symbols/register") {
    auto codes = symbols_of(request);
    if (!codes) return refused(400, "other", "invalid request body");
    // Every code is checked before the first is added, so a refused list leaves the registrations
    // unchanged.
    for (const auto& code : *codes) {
      if (!usable_code(code) || config_.unsupported_symbols.contains(code)) {
        return refused(422, "symbol-unsupported", "symbol not supported: " + code);
      }
    }
    // Codes already registered stay registered: the application sends its
    // whole list on every addition.
    for (const auto& code : *codes) {
      if (std::find(registered_.begin(), registered_.end(), code) == registered_.end()) registered_.push_back(code);
    }
    return ok();
  }
  if (path == "/symbols/unregister") {
    auto codes = symbols_of(request);
    if (!codes) return refused(400, "other", "invalid request body");
    // Codes that are not registered are ignored, and the reply is still a success.
    std::erase_if(registered_, [&](const std::string& code) {
      return std::find(codes->begin(), codes->end(), code) != codes->end();
    });
    return ok();
  }
  if (path == "/symbols/unregister-all") {
    registered_.clear();
    return ok();
  }
  if (path == "/recording/start") {
    if (!data_dir_) return refused(409, "other", "not connected");
    // Starting again while recording succeeds but keeps the first start time.
    if (!recording_) {
      recording_ = true;
      recording_since_ms_ = now_ms();
    }
    return ok();
  }
  if (path == "/recording/stop") {
    // A stop without a start succeeds and writes nothing.
    if (recording_ && data_dir_) {
      // Taken once, so all codes share the same segment. The codes registered now are the ones
      // written, whatever the list was at the start.
      const std::int64_t end = now_ms();
      for (const auto& code : registered_) {
        try {
          written_.push_back(write_recording(*data_dir_, code, recording_since_ms_, end, config_.frames_per_recording));
        } catch (const std::exception& error) {
          // The first failure ends the recording. Files of the codes before it stay on disk and in
          // `written_`; the codes after it are not written.
          recording_ = false;
          return refused(500, "other", std::string("cannot write the recording: ") + error.what());
        }
      }
    }
    recording_ = false;
    return ok();
  }
  return refused(404, "other", "no such path: " + path);
}

}  // namespace zentrovask::fakes
