/*
 * Provides what the telemetry code needs to know about this installation: where its files live,
 * the platform label and the machine id. load_or_create_machine_id prefers the stored id;
 * otherwise new_machine_id hashes clock readings, a thread number and the process id, and formats
 * the two hashes as one text. TelemetryState::create combines a given id with the version, label
 * and tier.
 */
#include "telemetry/state.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/identity.hpp"
#include "telemetry/siphash.hpp"
#include "util/json_strict.hpp"
#include "util/utf8.hpp"

#ifndef ZV_TELEMETRY_ENDPOINT
#error "ZV_TELEMETRY_ENDPOINT must be set by the build"
#endif

namespace zentrovask::telemetry {

const char* const kDefaultTelemetryEndpoint = ZV_TELEMETRY_ENDPOINT;

namespace {

constexpr const char* kMachineIdFile = "machine_id.json";
constexpr const char* kQueueFile = "telemetry_queue.jsonl";

constexpr std::string_view kOperatingSystem =
#if defined(__linux__)
    "linux";
#elif defined(_WIN32)
    "windows";
#elif defined(__APPLE__)
    "macos";
#else
    "unknown";
#endif

constexpr std::string_view kArchitecture =
#if defined(__x86_64__) || defined(_M_X64)
    "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "aarch64";
#else
    "unknown";
#endif

// Writes the lowest `width` bytes, least significant first, so the hashed bytes are the same on
// any byte order: 0x0102 with width 4 gives 02 01 00 00.
void append_le(std::vector<uint8_t>& bytes, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The id in the file when it is a JSON object with exactly one member
// "machine_id" holding a non-empty string.
std::optional<std::string> read_machine_id(const std::filesystem::path& file) {
  auto text = platform::read_whole_file(file);
  if (!text || !util::is_valid_utf8(*text)) return std::nullopt;
  auto document = util::parse_strict(*text, util::HugeNumbers::infinity);
  if (!document || !document->is_object()) return std::nullopt;
  const util::json* id = util::unique_member(*document, "machine_id");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  return id->get<std::string>();
}

}  // namespace

// For example "linux/x86_64"; a platform outside the lists above yields "unknown" for its half.
std::string operating_system_label() { return std::string(kOperatingSystem) + "/" + std::string(kArchitecture); }

std::shared_ptr<TelemetryState> TelemetryState::create(std::string machine_id, std::string app_version,
                                                       TelemetryOptions options) {
  TelemetryInner inner{
      .machine_id = std::move(machine_id),
      .app_version = std::move(app_version),
      .os = operating_system_label(),
      .tier = std::string(kTierLabel),
      .sent_once = {},
  };
  return std::shared_ptr<TelemetryState>(new TelemetryState(std::move(inner), std::move(options)));
}

// Only computes the path. The folder may not exist yet, so a writer has to create it first.
std::optional<std::filesystem::path> telemetry_dir() {
  auto local = platform::local_data_dir();
  if (!local) return std::nullopt;
  return *local / identity::kTelemetryFolder;
}

std::optional<std::filesystem::path> telemetry_queue_path() {
  auto dir = telemetry_dir();
  if (!dir) return std::nullopt;
  return *dir / kQueueFile;
}

std::string load_or_create_machine_id() {
  auto dir = telemetry_dir();
  // Without a local data folder nothing can be stored, so each call yields a fresh id.
  if (!dir) return new_machine_id();
  const auto file = *dir / kMachineIdFile;

  // A missing, unreadable or malformed file is handled alike: a new id is made and the file is
  // replaced.
  if (auto id = read_machine_id(file)) return *id;

  std::string id = new_machine_id();
  std::error_code ignored;
  std::filesystem::create_directories(*dir, ignored);
  util::json content = util::json::object();
  content["machine_id"] = id;
  // Replaced in one step, never written into: whatever stood there (a FIFO,
  // a device) is not opened, and a cut-short write never leaves half an id.
  (void)platform::write_file_atomically(file, util::dump_compact(content));
  // Returned even when storing it failed; the next call then finds no valid file and makes another
  // id.
  return id;
}

// Numbers threads from 1 in the order they first call this. A thread keeps its number for life,
// and the atomic counter prevents two threads from getting the same one.
std::string current_thread_text() {
  static std::atomic<uint64_t> next_number{1};
  thread_local const uint64_t number = next_number.fetch_add(1);
  return "ThreadId(" + std::to_string(number) + ")";
}

MachineIdHashes machine_id_hashes(uint32_t subsec_nanos, std::string_view thread_text, uint32_t process_id,
                                  int64_t unix_nanos) {
  std::vector<uint8_t> first;
  append_le(first, subsec_nanos, 4);
  first.insert(first.end(), thread_text.begin(), thread_text.end());
  // Marks the end of the text; 0xff never occurs in valid UTF-8, so it cannot be mistaken for part
  // of it.
  first.push_back(0xff);

  std::vector<uint8_t> second;
  append_le(second, process_id, 4);
  append_le(second, static_cast<uint64_t>(unix_nanos), 8);

  return {siphash13_zero_key(first), siphash13_zero_key(second)};
}

// Lays out the hashes in groups of 8, 4, 4, 4 and 12 hex digits, with a fixed 4 opening the third
// group. With h1 = 0x0123456789abcdef and h2 = 0xfedcba9876543210 the text is
// "01234567-89ab-4def-fedc-ba9876543210". That is 36 characters, which fit the buffer with their
// terminator.
std::string format_machine_id(MachineIdHashes hashes) {
  const uint64_t h1 = hashes.h1;
  const uint64_t h2 = hashes.h2;
  char text[40];
  std::snprintf(text, sizeof text, "%08llx-%04llx-4%03llx-%04llx-%012llx", static_cast<unsigned long long>(h1 >> 32),
                static_cast<unsigned long long>((h1 >> 16) & 0xffff), static_cast<unsigned long long>(h1 & 0xfff),
                static_cast<unsigned long long>(((h2 >> 48) & 0xffff) | 0x8000),
                static_cast<unsigned long long>(h2 & 0xffffffffffffULL));
  return text;
}

std::string new_machine_id() {
  using namespace std::chrono;
  const auto since_epoch = system_clock::now().time_since_epoch();
  uint32_t subsec_nanos = 0;
  // A clock set before 1970 keeps the value 0, since a negative remainder would turn into a huge
  // number in the unsigned cast.
  if (since_epoch.count() >= 0) {
    subsec_nanos = static_cast<uint32_t>(duration_cast<nanoseconds>(since_epoch).count() % 1'000'000'000);
  }
  const std::string thread_text = current_thread_text();
  const auto process_id = static_cast<uint32_t>(::getpid());
  // system_clock counts nanoseconds in 64 bits here, so the value always fits.
  const int64_t unix_nanos = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return format_machine_id(machine_id_hashes(subsec_nanos, thread_text, process_id, unix_nanos));
}

}  // namespace zentrovask::telemetry
