#pragma once
// The telemetry state shared by the whole process: the four values that every
// usage event carries (machine id, application version, operating-system
// label, tier label) and the names of the events already reported once. Also
// the machine id itself and where the telemetry files live.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace zentrovask::telemetry {

// The telemetry endpoint this program was built with (the CMake cache setting
// ZV_TELEMETRY_ENDPOINT).
extern const char* const kDefaultTelemetryEndpoint;

// A short fixed label that every event carries.
inline constexpr std::string_view kTierLabel = "free";

// "<operating system>/<processor architecture>", for example "linux/x86_64".
std::string operating_system_label();

struct TelemetryOptions {
  std::string endpoint = kDefaultTelemetryEndpoint;
  std::chrono::milliseconds timeout{10000};  // total, per request
  std::optional<std::string> extra_ca_file;  // tests only
};

// The record behind the state's lock. Only `sent_once` ever changes, and it
// only grows.
struct TelemetryInner {
  std::string machine_id;
  std::string app_version;
  std::string os;
  std::string tier;
  std::set<std::string, std::less<>> sent_once;
};

class TelemetryState {
 public:
  // Held through std::shared_ptr: one instance serves the whole process.
  static std::shared_ptr<TelemetryState> create(std::string machine_id, std::string app_version,
                                                TelemetryOptions options = {});

  TelemetryState(const TelemetryState&) = delete;
  TelemetryState& operator=(const TelemetryState&) = delete;

  // Runs `f` on the inner record under the lock. The lock is a plain blocking
  // mutex, so `f` must be short: copy fields, test and insert a name; never
  // wait, sleep or touch a file inside it.
  template <class F>
  decltype(auto) with_inner(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(inner_);
  }

  // Where and how events are sent; fixed at construction.
  const TelemetryOptions& options() const { return options_; }

 private:
  TelemetryState(TelemetryInner inner, TelemetryOptions options)
      : inner_(std::move(inner)), options_(std::move(options)) {}

  std::mutex mutex_;
  TelemetryInner inner_;
  const TelemetryOptions options_;
};

// The folder "Zentrovask" under the local application-data folder, or nothing
// when that folder cannot be determined.
std::optional<std::filesystem::path> telemetry_dir();

// <telemetry folder>/telemetry_queue.jsonl, or nothing. Touches no file.
std::optional<std::filesystem::path> telemetry_queue_path();

// The machine id kept in <telemetry folder>/machine_id.json: read back when
// the file holds a usable one, else made anew and (when possible) saved.
// Never fails.
std::string load_or_create_machine_id();

// A fresh id in the 8-4-4-4-12 form of lower-case hexadecimal digits, the
// third group starting with "4" and the fourth with 8 to f.
std::string new_machine_id();

// The calling thread's identity as text, "ThreadId(N)": N is a process-wide
// number counted from 1, given to each thread the first time it asks.
std::string current_thread_text();

// The two hashes that a machine id is written from, made from the sub-second
// nanoseconds of the clock, the thread text, the process id and the clock in
// nanoseconds since 1970 (exposed for tests).
struct MachineIdHashes {
  uint64_t h1;
  uint64_t h2;
};
MachineIdHashes machine_id_hashes(uint32_t subsec_nanos, std::string_view thread_text, uint32_t process_id,
                                  int64_t unix_nanos);

// Writes the id from the two hashes, with the forced digits.
std::string format_machine_id(MachineIdHashes hashes);

}  // namespace zentrovask::telemetry
