#pragma once
// A key-value store kept in one JSON file. Saving writes atomically (a
// temporary file renamed over the old one) and merges the keys set since the
// last load or save into what the file holds then, so keys that others wrote
// meanwhile stay as they were. Saves of several stores of the same file, in
// this process or another, take turns: each holds an advisory lock on
// "<name>.lock" beside the file from its read to its rename. Nobody waits
// for that lock without a bound, and the plug-in's commands never wait for
// it on the UI thread.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/command.hpp"
#include "platform/files.hpp"
#include "platform/lock_wait.hpp"

namespace zentrovask::host::plugins {

// How deeply a stored value may nest arrays and objects. Settings are
// shallow; the limit keeps the recursive copying and printing of values
// bounded, whatever a file or a caller holds.
inline constexpr size_t kMaxSettingsDepth = 128;

// The store's reading of a settings file's text: its one JSON object, the
// last member winning for a repeated key; nothing when the text is not one
// JSON object (a byte-order mark, trailing text, invalid UTF-8, nesting
// deeper than kMaxSettingsDepth). Never recurses on the text's nesting.
std::optional<json> parse_settings_object(std::string_view text);

// How long a load or save waits for the lock that another instance holds:
// far longer than any save takes (a read, a write and a rename of a small
// file), and short enough that the page hears of a stuck holder soon.
inline constexpr std::chrono::milliseconds kLockBound = std::chrono::seconds(5);

// What a save fails with when the lock stays taken past the bound, before
// the reason: "the file is busy (another program has held settings.json.lock
// for 5 s)".
inline constexpr std::string_view kFileBusyText = "the file is busy";

// Why the lock could not be had.
struct LockFailure {
  bool busy = false;  // another held it all through the bound
  std::string text;   // "cannot lock settings.json.lock: ...", or the busy text
};

struct LockBegun;

// The lock of a store's file, "<name>.lock" beside it, while held. Where the
// file system keeps no locks, it is held without one, as before there were
// any.
class StoreLock {
 public:
  // Takes it when it is free; else starts waiting for it (LockWait), for
  // the caller to await in its own way and then end().
  static std::expected<LockBegun, LockFailure> begin(const std::filesystem::path& file);
  // The lock, once the wait has ended; when it still goes on (`bound` has
  // passed), the wait is given up and the lock is busy: "the file is busy
  // (another program has held settings.json.lock for 5 s)".
  static std::expected<StoreLock, LockFailure> end(const std::filesystem::path& file, platform::LockWait& wait,
                                                   std::chrono::milliseconds bound);
  // Both, waiting on the calling thread. Only for a thread that may wait.
  static std::expected<StoreLock, LockFailure> take(const std::filesystem::path& file, std::chrono::milliseconds bound);

 private:
  explicit StoreLock(platform::File file) : file_(std::move(file)) {}
  static std::expected<StoreLock, LockFailure> from(const std::filesystem::path& file,
                                                    std::expected<platform::FileLock, int> outcome);
  platform::File file_;
};

struct LockBegun {
  std::optional<StoreLock> lock;             // taken at once
  std::shared_ptr<platform::LockWait> wait;  // else waited for
};

class SettingsStore {
 public:
  // Reads the file; a missing file is an empty store. A file whose text is
  // not one JSON object, or that is not a regular file (a FIFO, a device),
  // is set aside (set_aside_as) and the store starts empty. Fails when the
  // file cannot be read at all (a folder, no permission), or cannot be set
  // aside (the file is then left alone). A symbolic link is followed: the
  // file it names is read, set aside and written, and the link stays; but a
  // link to something that is not a regular file (a FIFO, /dev/null) is set
  // aside itself, and its target is never touched. Setting aside waits for
  // the lock, at most `lock_bound`.
  static std::expected<SettingsStore, std::string> load(std::filesystem::path file,
                                                        std::chrono::milliseconds lock_bound = kLockBound);

  std::optional<json> get(std::string_view key) const;
  void set(std::string key, json value);
  // Waits for the lock at most `lock_bound`; past it, fails with kFileBusyText.
  std::expected<void, std::string> save(std::chrono::milliseconds lock_bound = kLockBound);

  // The same in steps, for a caller that waits for the lock its own way.
  // A load's first read, without the lock: the store, or nothing when the
  // file must be set aside, which load_locked then does.
  static std::expected<std::optional<SettingsStore>, std::string> load_unlocked(std::filesystem::path file);
  // The load with the lock held, or with the reason it could not be had: the
  // file is then set aside all the same, unless another held the lock (a
  // lock that cannot be had at all, in a folder we cannot write, means that
  // nobody else can change the file either).
  static std::expected<SettingsStore, std::string> load_locked(std::filesystem::path file,
                                                               const std::expected<StoreLock, LockFailure>& lock);
  // The save with the lock held.
  std::expected<void, std::string> save_locked(const StoreLock& lock);

  const std::filesystem::path& file() const { return file_; }
  // Where the load put the unreadable file it found, and why it could not be
  // read ("it does not hold one JSON object").
  const std::optional<std::filesystem::path>& set_aside_as() const { return set_aside_as_; }
  const std::string& set_aside_because() const { return set_aside_because_; }

 private:
  std::filesystem::path file_;
  std::optional<std::filesystem::path> set_aside_as_;
  std::string set_aside_because_;
  json values_ = json::object();
  std::set<std::string, std::less<>> changed_;
};

// A store's file name must stay inside the application's folder: one plain
// file name, no folder part.
bool is_plain_file_name(std::string_view name);

// Writes `content` to `file` atomically: other readers see the old or the
// new file, never a part of one. When `file` is a symbolic link, the file it
// names is written (beside itself) and the link stays.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content);

}  // namespace zentrovask::host::plugins
