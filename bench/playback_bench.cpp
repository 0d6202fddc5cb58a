// Streams a recording through the playback task and compares it with the
// zstd command line decompressing the same file to /dev/null, measured in the
// same run. Reports the ratio, the kept lines per second and the peak
// resident memory of this process. ZV_BENCH_VERBOSE=1 prints every round.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/event_sink.hpp"
#include "runtime/runtime.hpp"
#include "storage/playback.hpp"
#include "util/json_escape.hpp"
#include "util/utf8.hpp"

extern char** environ;

using namespace zentrovask;
using Clock = std::chrono::steady_clock;

namespace {

// Turns every JSON event into the script text the host hands to the web
// view, in a fresh buffer per event as the host does, and drops it as the UI
// thread does once it has run it. A chunk's joined lines are checked to be
// UTF-8 and taken over whole, as the host does.
class HostLikeSink : public runtime::EventSink {
 public:
  explicit HostLikeSink(bool count_lines) : count_lines_(count_lines) {}

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json) override {
    std::string script;
    script.reserve(payload_json.size() + event.size() + 64);
    script += "window.__zentrovask.dispatchEvent(";
    util::append_json_string(script, event);
    script += ',';
    script += payload_json;
    script += ");";
    if (event == storage::kPlaybackDataChunk) {
      ++chunks;
      if (count_lines_) lines += count_elements(payload_json);
    } else if (event == storage::kPlaybackComplete) {
      completed = true;
    } else if (event == storage::kPlaybackError) {
      error = std::string(payload_json);
    }
    return {};
  }

  std::expected<void, std::string> emit_lines(std::string_view event, std::string text) override {
    if (!util::is_valid_utf8(text)) return std::unexpected(std::string("event payload is not valid UTF-8"));
    std::string held = std::move(text);
    if (event == storage::kPlaybackDataChunk) {
      ++chunks;
      if (count_lines_) lines += std::count(held.begin(), held.end(), '\n') + 1;
    }
    return {};
  }

  uint64_t chunks = 0;
  uint64_t lines = 0;
  bool completed = false;
  std::string error;

 private:
  // The elements of a JSON array of strings: the commas outside the strings, plus one.
  static uint64_t count_elements(std::string_view array) {
    bool in_string = false;
    uint64_t commas = 0;
    for (size_t i = 0; i < array.size(); ++i) {
      char c = array[i];
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = !in_string;
      } else if (c == ',' && !in_string) {
        ++commas;
      }
    }
    return commas + 1;
  }

  bool count_lines_;
};

struct Times {
  double wall = 0;  // seconds
  double cpu = 0;   // seconds of user and system time
};

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One run of `zstd -dc -q <file>` with its output to /dev/null; nothing when it fails.
std::optional<Times> time_zstd_cli(const std::string& file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>("zstd"), const_cast<char*>("-dc"), const_cast<char*>("-q"),
                             const_cast<char*>(file.c_str()), nullptr};
  const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, "zstd", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  waitpid(pid, &status, 0);
  Times times{seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return times;
}

struct StreamRun {
  Times times;
  uint64_t lines = 0;
  uint64_t chunks = 0;
};

std::optional<StreamRun> time_stream(runtime::Runtime& rt, const std::filesystem::path& path, bool count_lines) {
  auto sink = std::make_shared<HostLikeSink>(count_lines);
  const double cpu_before = cpu_seconds(RUSAGE_SELF);
  auto start = Clock::now();
  runtime::block_on(rt.executor(), storage::stream_playback(sink, path, path.filename().string()));
  Times times{seconds_since(start), cpu_seconds(RUSAGE_SELF) - cpu_before};
  if (!sink->completed) {
    std::fprintf(stderr, "stream did not complete: %s\n", sink->error.c_str());
    return std::nullopt;
  }
  return StreamRun{times, sink->lines, sink->chunks};
}

double median(const std::vector<double>& sorted) { return sorted[sorted.size() / 2]; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: playback_bench <recording.jsonl.zst> [rounds]\n");
    return 2;
  }
  const std::filesystem::path path = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;

  // Both sides run on one processor, this one: the worker thread and the zstd
  // child inherit it, so that neither gains or loses by where it is placed.
  const int cpu = sched_getcpu();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");

  runtime::Runtime rt(1);
  // Warms the page cache, so that both sides read from memory.
  if (!time_zstd_cli(path.string())) {
    std::fprintf(stderr, "zstd -dc failed on %s\n", path.c_str());
    return 1;
  }
  // One untimed run counts the lines that reach the front end.
  auto counted = time_stream(rt, path, true);
  if (!counted) return 1;

  // The two alternate, so that each round's pair meets the same load on the machine.
  std::vector<double> floor_wall, floor_cpu, stream_wall, stream_cpu, round_ratios;
  for (int i = 0; i < rounds; ++i) {
    auto floor = time_zstd_cli(path.string());
    auto run = time_stream(rt, path, false);
    if (!floor || !run) return 1;
    floor_wall.push_back(floor->wall);
    floor_cpu.push_back(floor->cpu);
    stream_wall.push_back(run->times.wall);
    stream_cpu.push_back(run->times.cpu);
    round_ratios.push_back(run->times.wall / floor->wall);
  }
  if (std::getenv("ZV_BENCH_VERBOSE") != nullptr) {
    for (int i = 0; i < rounds; ++i) {
      std::printf("round %2d           zstd %.1f ms, stream %.1f ms\n", i, floor_wall[i] * 1e3, stream_wall[i] * 1e3);
    }
  }
  for (auto* v : {&floor_wall, &floor_cpu, &stream_wall, &stream_cpu, &round_ratios}) std::sort(v->begin(), v->end());
  // The median of the rounds' ratios; the best times are those least disturbed
  // by other work on the machine.
  const double ratio = median(round_ratios);
  const double best_ratio = stream_wall.front() / floor_wall.front();
  const double cpu_ratio = stream_cpu.front() / floor_cpu.front();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;

  std::printf("processor            %d (both sides)\n", cpu);
  std::printf("file                 %s (%ju bytes)\n", path.c_str(),
              static_cast<uintmax_t>(std::filesystem::file_size(path)));
  std::printf("kept lines           %ju in %ju chunks\n", static_cast<uintmax_t>(counted->lines),
              static_cast<uintmax_t>(counted->chunks));
  std::printf("zstd -dc (floor)     wall best %.1f ms, median %.1f ms; cpu best %.1f ms (%d rounds)\n",
              floor_wall.front() * 1e3, median(floor_wall) * 1e3, floor_cpu.front() * 1e3, rounds);
  std::printf("stream_playback      wall best %.1f ms, median %.1f ms; cpu best %.1f ms\n", stream_wall.front() * 1e3,
              median(stream_wall) * 1e3, stream_cpu.front() * 1e3);
  std::printf("ratio to zstd        %.2fx (median of the rounds; target at most 1.50x): %s\n", ratio,
              ratio <= 1.5 ? "met" : "MISSED");
  std::printf("                     %.2fx best wall against best wall, %.2fx best cpu against best cpu\n", best_ratio,
              cpu_ratio);
  std::printf("lines per second     %.0f\n", static_cast<double>(counted->lines) / stream_wall.front());
  std::printf("peak resident memory %.1f MiB (target under 64 MiB): %s\n", peak_mib, peak_mib < 64 ? "met" : "MISSED");
  return 0;
}
