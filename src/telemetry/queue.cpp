#include "telemetry/queue.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/line_reader.hpp"
#include "telemetry/state.hpp"
#include "util/utf8.hpp"

namespace zentrovask::telemetry {

namespace {

// Every line of the file, valid UTF-8 or not; 0 when it cannot be read.
size_t count_lines(const std::filesystem::path& path) {
  if (!platform::file_size(path)) return 0;
  auto reader = platform::LineReader::open(path);
  if (!reader) return 0;
  size_t count = 0;
  for (auto line = reader->next_line(); line && *line; line = reader->next_line()) ++count;
  return count;
}

// Cuts the file to its newest `keep` lines that are valid UTF-8.
void trim_queue(size_t keep) {
  auto path = telemetry_queue_path();
  if (!path) return;
  auto reader = platform::LineReader::open(*path);
  if (!reader) return;
  std::vector<std::string> lines;
  for (auto line = reader->next_line(); line && *line; line = reader->next_line()) {
    if (util::is_valid_utf8(**line)) lines.emplace_back(**line);
  }
  const size_t first = lines.size() > keep ? lines.size() - keep : 0;
  std::string content;
  for (size_t i = first; i < lines.size(); ++i) {
    content += lines[i];
    content += '\n';
  }
  (void)platform::write_whole_file(*path, content);
}

}  // namespace

runtime::AsyncMutex& telemetry_queue_lock() {
  static runtime::AsyncMutex lock;
  return lock;
}

namespace {

// The open journals. Their own mutex, beside the queue lock, keeps a journal
// that goes away from racing an append.
std::mutex journals_mutex;
std::vector<AppendJournal*>& open_journals() {
  static std::vector<AppendJournal*> journals;
  return journals;
}

}  // namespace

AppendJournal::AppendJournal() {
  std::lock_guard lock(journals_mutex);
  open_journals().push_back(this);
}

AppendJournal::~AppendJournal() {
  std::lock_guard lock(journals_mutex);
  std::erase(open_journals(), this);
}

std::vector<TelemetryEvent> AppendJournal::take() {
  std::lock_guard lock(journals_mutex);
  return std::exchange(events_, {});
}

namespace {

bool ends_without_line_feed(platform::File& file) {
  auto size = file.size();
  if (!size || *size == 0) return false;
  char last = '\n';
  auto n = file.read_at(&last, 1, *size - 1);
  return n && *n == 1 && last != '\n';
}

}  // namespace

void append_telemetry_event(std::span<const TelemetryEvent> events) {
  auto path = telemetry_queue_path();
  if (!path) return;
  {
    std::lock_guard lock(journals_mutex);
    for (AppendJournal* journal : open_journals())
      journal->events_.insert(journal->events_.end(), events.begin(), events.end());
  }
  std::error_code ignored;
  std::filesystem::create_directories(path->parent_path(), ignored);

  const size_t existing = count_lines(*path);
  if (existing + events.size() > kQueueLineCap) {
    trim_queue(events.size() >= kQueueLineCap ? 0 : kQueueLineCap - events.size());
  }

  // Read and write: the last byte is looked at before appending.
  auto file = platform::open_for_appending(*path);
  if (!file) return;
  // A last line cut short (an interrupted write) would swallow the next event
  // into one unreadable line: end it first, in the same write as the event.
  // One write(2) per line, so that a line never mixes with another writer's;
  // a short write is completed, a failed one is given up.
  std::string separator = ends_without_line_feed(*file) ? "\n" : "";
  for (const auto& event : events) {
    (void)file->write_all(separator + event_json_text(event) + "\n");
    separator.clear();
  }
}

void rewrite_telemetry_queue(std::span<const TelemetryEvent> events) {
  auto path = telemetry_queue_path();
  if (!path) return;
  std::string content;
  for (const auto& event : events) {
    content += event_json_text(event);
    content += '\n';
  }
  (void)platform::write_whole_file(*path, content);
}

}  // namespace zentrovask::telemetry
