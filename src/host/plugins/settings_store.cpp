#include "host/plugins/settings_store.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "host/plugins/plugins.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/io_error.hpp"
#include "util/json_strict.hpp"

namespace zentrovask::host::plugins {

namespace {

std::string file_label(const std::filesystem::path& file) { return file.filename().string(); }

struct ReadFailure {
  std::string text;
  // Set aside rather than refused: the bytes were read but are not one JSON
  // object, or what stands there is no regular file (a FIFO, a device) and
  // cannot be read without waiting on whoever feeds it.
  std::optional<std::string> set_aside_because;
};

// The file's object; none when the file is missing.
std::expected<std::optional<json>, ReadFailure> read_object(const std::filesystem::path& file) {
  auto text = platform::read_whole_file(file);
  if (!text) {
    if (text.error() == ENOENT) return std::optional<json>();
    ReadFailure failure{"failed to read " + file_label(file) + ": " + platform::io_error_text(text.error()), {}};
    if (text.error() == platform::kNotRegularFile) failure.set_aside_because = "it is not a regular file";
    return std::unexpected(std::move(failure));
  }
  auto object = parse_settings_object(*text);
  if (!object) {
    return std::unexpected(
        ReadFailure{"failed to read " + file_label(file) + ": the file does not hold one JSON object",
                    "it does not hold one JSON object"});
  }
  return std::optional<json>(std::move(*object));
}

// The lock that keeps one instance's read, merge and write of the file
// whole against another's: "<name>.lock" beside it, which stays.
std::filesystem::path lock_path(const std::filesystem::path& file) {
  return file.parent_path() / (file.filename().string() + ".lock");
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc));
}

// Sets an unreadable file aside as "<name>.unreadable-<UTC time>" (then
// "-2", "-3", ... when that name is taken), so that nothing in it is lost
// and an earlier set-aside file is never replaced. Answers the new path.
std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& file) {
  const std::string base = file.filename().string() + ".unreadable-" + utc_stamp();
  for (int n = 1; n <= 1000; ++n) {
    auto aside = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    auto moved = platform::move_without_replacing(file, aside);
    if (moved) {
      platform::sync_folder(file.parent_path());
      return aside;
    }
    if (moved.error() != EEXIST) return std::unexpected(platform::io_error_text(moved.error()));
  }
  return std::unexpected(platform::io_error_text(EEXIST));
}

}  // namespace

std::optional<json> parse_settings_object(std::string_view text) {
  auto parsed = util::parse_strict(text, util::HugeNumbers::refuse, kMaxSettingsDepth);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // Values are moved, never copied: the members keep their first place and
  // take the last value of a repeated key.
  json object = json::object();
  for (auto& [key, value] : parsed->get_ref<json::object_t&>()) object[key] = std::move(value);
  return object;
}

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  auto written = platform::write_file_atomically(path, content);
  if (!written) {
    return std::unexpected("failed to write " + file_label(path) + ": " + platform::io_error_text(written.error()));
  }
  return {};
}

std::expected<SettingsStore, std::string> SettingsStore::load(std::filesystem::path file) {
  SettingsStore store;
  store.file_ = std::move(file);
  // Reading needs no lock: every writer replaces the file in one rename.
  auto object = read_object(store.file_);
  std::optional<platform::File> lock;
  if (!object && object.error().set_aside_because) {
    // Setting it aside does: another instance may be saving or setting it
    // aside right now. Read again under the lock; without one (a folder we
    // cannot write) nobody else can change it either.
    if (auto taken = platform::lock_file(lock_path(store.file_))) {
      lock = std::move(*taken);
      object = read_object(store.file_);
    }
  }
  if (object) {
    if (*object) store.values_ = std::move(**object);
    return store;
  }
  if (!object.error().set_aside_because) return std::unexpected(object.error().text);
  // Refusing the file would refuse every later start too, and keep nothing
  // the user saves: keep it aside and start empty.
  auto aside = set_aside(platform::follow_links(store.file_));
  if (!aside) return std::unexpected(object.error().text + "; it could not be set aside: " + aside.error());
  store.set_aside_as_ = std::move(*aside);
  store.set_aside_because_ = std::move(*object.error().set_aside_because);
  return store;
}

std::optional<json> SettingsStore::get(std::string_view key) const {
  auto it = values_.find(std::string(key));
  if (it == values_.end()) return std::nullopt;
  return *it;
}

void SettingsStore::set(std::string key, json value) {
  values_[key] = std::move(value);
  changed_.insert(std::move(key));
}

std::expected<void, std::string> SettingsStore::save() {
  // Another instance saving at the same time must not write between our read
  // and our write, or its keys would be lost: the whole of it under the lock.
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  auto lock = platform::lock_file(lock_path(file_));
  if (!lock) {
    return std::unexpected("failed to write " + file_label(file_) + ": cannot lock " + file_label(lock_path(file_)) +
                           ": " + platform::io_error_text(lock.error()));
  }
  // Start from the file as it is now; when it cannot be read, from what we hold.
  json merged = values_;
  auto current = read_object(file_);
  if (current && *current) {
    merged = std::move(**current);
    for (const auto& key : changed_) merged[key] = values_[key];
  } else if (!current && current.error().set_aside_because) {
    // Spoilt since the load: keep it, as a load would.
    if (auto aside = set_aside(platform::follow_links(file_)); !aside) {
      return std::unexpected(current.error().text + "; it could not be set aside: " + aside.error());
    }
  }
  auto written = write_file_atomically(file_, merged.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  if (!written) return written;
  values_ = std::move(merged);
  changed_.clear();
  return {};
}

namespace {

class Store final : public Plugin {
 public:
  std::string_view name() const override { return "store"; }
  std::expected<void, std::string> initialize(HostServices& host) override {
    host_ = &host;
    return {};
  }

  bool handle(std::string_view command, CommandCall& call) override {
    if (command == "load") return load(call), true;
    if (command == "get")
      return with_store(call,
                        [&](SettingsStore& store) {
                          auto key = arg_string(call, "key");
                          if (!key) return call.reply.reject(key.error());
                          auto value = store.get(*key);
                          call.reply.resolve(json::array({value.value_or(nullptr), value.has_value()}));
                        }),
             true;
    if (command == "set")
      return with_store(
                 call,
                 [&](SettingsStore& store) {
                   auto key = arg_string(call, "key");
                   if (!key) return call.reply.reject(key.error());
                   // Checked before the value is copied out of the call: a value that the
                   // file (one more level around it) could not hold is refused.
                   constexpr size_t max_value_depth = kMaxSettingsDepth - 1;
                   if (auto it = call.arguments.find("value");
                       it != call.arguments.end() && util::nests_deeper_than(*it, max_value_depth)) {
                     return call.reply.reject("value nests deeper than " + std::to_string(max_value_depth) + " levels");
                   }
                   auto value = arg_value(call, "value");
                   if (!value) return call.reply.reject(value.error());
                   store.set(std::move(*key), std::move(*value));
                   call.reply.resolve(nullptr);
                 }),
             true;
    if (command == "save")
      return with_store(call,
                        [&](SettingsStore& store) {
                          auto saved = store.save();
                          if (!saved) return call.reply.reject(saved.error());
                          call.reply.resolve(nullptr);
                        }),
             true;
    return false;
  }

 private:
  void load(CommandCall& call) {
    auto path = arg_string(call, "path");
    if (!path) return call.reply.reject(path.error());
    if (!is_plain_file_name(*path)) return call.reply.reject("store path must be a plain file name: " + *path);
    auto roaming = platform::roaming_data_dir();
    if (!roaming) return call.reply.reject("unknown path: the roaming application-data folder");
    auto file = *roaming / host_->context().identity.identifier / *path;
    std::lock_guard lock(mutex_);
    for (const auto& [rid, store] : stores_) {
      if (store->file() == file) return call.reply.resolve(rid);
    }
    auto store = SettingsStore::load(file);
    if (!store) return call.reply.reject(store.error());
    uint64_t rid = next_rid_++;
    auto& kept = *stores_.emplace(rid, std::make_unique<SettingsStore>(std::move(*store))).first->second;
    // An unreadable file was set aside and the store starts empty. This
    // load says so, once; the next one opens the store.
    if (const auto& aside = kept.set_aside_as()) {
      return call.reply.reject(file_label(file) + " could not be read (" + kept.set_aside_because() +
                               "); it was set aside as " + file_label(*aside) + " and the settings start empty");
    }
    call.reply.resolve(rid);
  }

  template <class F>
  void with_store(CommandCall& call, F&& work) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    std::lock_guard lock(mutex_);
    auto it = stores_.find(*rid);
    if (it == stores_.end()) return call.reply.reject("resource id " + std::to_string(*rid) + " is invalid");
    work(*it->second);
  }

  HostServices* host_ = nullptr;
  std::mutex mutex_;
  std::map<uint64_t, std::unique_ptr<SettingsStore>> stores_;
  uint64_t next_rid_ = 1;
};

}  // namespace

PluginPtr store() { return std::make_unique<Store>(); }

}  // namespace zentrovask::host::plugins
