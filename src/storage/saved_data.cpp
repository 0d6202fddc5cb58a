/*
 * Lists and deletes the recordings under the data folder, which each call resolves anew from the
 * settings. A listing walks the first-level sub-folders, filters their files, and turns name, size
 * and birth time into display text; the first error from the walk or from a file's facts discards
 * the entries gathered so far. A deletion joins the given name to the same folder and removes the
 * file only after the name and path checks have passed.
 */
#include "storage/saved_data.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "platform/path_text.hpp"
#include "storage/settings.hpp"

namespace zentrovask::storage {

namespace fs = std::filesystem;

// ordered_json keeps the keys in the order written here; the library's plain json type would sort
// them.
nlohmann::ordered_json to_json(const SavedDataEntry& entry) {
  return {{"id", entry.id},
          {"filename", entry.filename},
          {"stock_name", entry.stock_name},
          {"date", entry.date},
          {"size", entry.size}};
}

// A plain substring test, so "a..b.zst" is refused too, although its dots are no step to a parent
// folder.
bool has_dot_dot(std::string_view filename) { return filename.find("..") != std::string_view::npos; }

bool is_inside(const fs::path& path, const fs::path& data_dir) {
  return platform::starts_with_components(path, data_dir);
}

bool path_exists(const fs::path& path) {
  // System calls take C strings and stop at the first NUL, so "a.zst\0b" would otherwise be
  // answered for "a.zst".
  if (path.native().find('\0') != std::string::npos) return false;
  return platform::file_size(path).has_value();
}

std::string size_text(uint64_t bytes) {
  double n = static_cast<double>(bytes);
  char buffer[64];
  // printf rounds the exact binary value to the nearest, ties to even.
  if (bytes <= 1048576) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", n / 1024.0);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", n / 1024.0 / 1024.0);
  }
  return buffer;
}

std::string local_time_text(int64_t seconds_since_epoch) {
  std::time_t t = static_cast<std::time_t>(seconds_since_epoch);
  std::tm local{};
  // The _r form fills the caller's own tm, so calls on several threads do not share a result.
  localtime_r(&t, &local);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

namespace {

struct FileFacts {
  uint64_t size = 0;
  int64_t created = 0;  // seconds since the epoch
};

// Size and birth time, following links. File systems that keep no birth
// time give the current time.
std::expected<FileFacts, std::string> file_facts(const fs::path& path) {
  auto found = platform::file_facts(path);
  if (!found) return std::unexpected(platform::io_error_text(found.error()));
  FileFacts facts;
  facts.size = found->size;
  if (found->created) {
    facts.created = *found->created;
  } else {
    // The date shown for such a file therefore changes from one listing to the next.
    facts.created =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  return facts;
}

// The part before the first "_": "ABC_1.jsonl.zst" gives "ABC". A name without "_" comes back
// whole, with its ending.
std::string stock_name_of(const std::string& file_name) {
  auto underscore = file_name.find('_');
  return underscore == std::string::npos ? file_name : file_name.substr(0, underscore);
}

// extension() sees only the last suffix, so "a.jsonl.zst" passes, but so would the companion
// "a.timing.zst"; the last test keeps companions out of the listing. A file whose type cannot be
// read counts as no recording.
bool is_recording_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  if (path.extension().native() != ".zst") return false;
  return !platform::path_to_text_lossy(path).ends_with(kTimingSuffix);
}

}  // namespace

std::expected<std::vector<SavedDataEntry>, std::string> scan_saved_data() {
  fs::path data_dir = resolve_data_dir();
  std::error_code ec;
  if (!fs::exists(data_dir, ec)) fs::create_directories(data_dir, ec);  // a failure shows in the listing

  std::vector<SavedDataEntry> entries;
  fs::directory_iterator top(data_dir, ec);
  if (ec) return std::unexpected(platform::io_error_text(ec));
  for (; top != fs::directory_iterator(); top.increment(ec)) {
    if (ec) return std::unexpected(platform::io_error_text(ec));
    // An entry whose type cannot be read is skipped like a plain file; its error stays out of ec,
    // which follows the iteration.
    std::error_code kind_ec;
    if (!fs::is_directory(top->path(), kind_ec)) continue;

    fs::directory_iterator inner(top->path(), ec);
    if (ec) return std::unexpected(platform::io_error_text(ec));
    for (; inner != fs::directory_iterator(); inner.increment(ec)) {
      if (ec) return std::unexpected(platform::io_error_text(ec));
      const fs::path& path = inner->path();
      if (!is_recording_file(path)) continue;
      auto facts = file_facts(path);
      if (!facts) return std::unexpected(facts.error());
      // The relative form, such as "ABC/ABC_1.jsonl.zst", is what delete_data_file joins to the
      // data folder again.
      auto relative = platform::strip_prefix(path, data_dir);
      std::string name = platform::path_to_text_lossy(relative ? *relative : path);
      entries.push_back(SavedDataEntry{
          .id = name,
          .filename = name,
          .stock_name = stock_name_of(platform::path_to_text_lossy(path.filename())),
          .date = local_time_text(facts->created),
          .size = size_text(facts->size),
      });
    }
    // A failed increment makes the iterator equal to the end iterator, so the loop stops as if the
    // folder were finished; only ec tells the two apart. The same holds for the outer loop.
    if (ec) return std::unexpected(platform::io_error_text(ec));
  }
  if (ec) return std::unexpected(platform::io_error_text(ec));
  return entries;
}

std::expected<void, std::string> delete_data_file(std::string_view filename) {
  fs::path data_dir = resolve_data_dir();
  if (has_dot_dot(filename)) return std::unexpected(std::string(kInvalidFilePath));
  fs::path path = data_dir / fs::path(std::string(filename));
  if (!path_exists(path)) return std::unexpected(kFileNotFoundPrefix + std::string(filename));
  // Joining an absolute name drops data_dir altogether, which the ".." test does not notice. As
  // existence is tested first, a missing file outside the folder is reported as not found.
  if (!is_inside(path, data_dir)) return std::unexpected(std::string(kInvalidFilePath));
  // unlink, not remove: a folder must fail here rather than vanish when empty.
  if (auto removed = platform::remove_file(path); !removed) {
    return std::unexpected(kFailedToDeletePrefix + platform::io_error_text(removed.error()));
  }
  if (filename.size() >= kRecordingSuffix.size() && filename.ends_with(kRecordingSuffix)) {
    // "d/a.jsonl.zst" has the stem "d/a" and the companion "d/a.timing.zst".
    std::string stem(filename.substr(0, filename.size() - kRecordingSuffix.size()));
    fs::path companion = data_dir / fs::path(stem + std::string(kTimingSuffix));
    // The recording is already gone here, so a companion that is missing or cannot be removed does
    // not change the result.
    if (is_inside(companion, data_dir) && path_exists(companion)) (void)platform::remove_file(companion);
  }
  return {};
}

}  // namespace zentrovask::storage
