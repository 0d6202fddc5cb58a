#include "host/plugins/settings_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

// The file's object; none when the file is missing; an error when it cannot
// be read or is not one JSON object.
std::expected<std::optional<json>, std::string> read_object(const std::filesystem::path& file) {
  auto text = platform::read_whole_file(file);
  if (!text) {
    if (text.error() == ENOENT) return std::optional<json>();
    return std::unexpected("failed to read " + file_label(file) + ": " + platform::io_error_text(text.error()));
  }
  auto object = parse_settings_object(*text);
  if (!object) {
    return std::unexpected("failed to read " + file_label(file) + ": the file does not hold one JSON object");
  }
  return std::optional<json>(std::move(*object));
}

}  // namespace

std::optional<json> parse_settings_object(std::string_view text) {
  auto parsed = util::parse_strict(text, kMaxSettingsDepth);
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

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& file, std::string_view content) {
  auto fail = [&](int error) -> std::expected<void, std::string> {
    return std::unexpected("failed to write " + file_label(file) + ": " + platform::io_error_text(error));
  };
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(ec.value());
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return fail(errno);
  platform::File out(fd);
  size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(out.fd(), content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::unlink(temp.c_str());
      return fail(error);
    }
    written += static_cast<size_t>(n);
  }
  if (::fsync(out.fd()) != 0 || ::close(out.release()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(error);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return fail(error);
  }
  // The rename itself survives a crash only once the folder is on disk.
  int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<SettingsStore, std::string> SettingsStore::load(std::filesystem::path file) {
  auto object = read_object(file);
  if (!object) return std::unexpected(object.error());
  SettingsStore store;
  store.file_ = std::move(file);
  if (*object) store.values_ = std::move(**object);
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
  // Start from the file as it is now; when it cannot be read, from what we hold.
  json merged = values_;
  if (auto current = read_object(file_); current && *current) {
    merged = std::move(**current);
    for (const auto& key : changed_) merged[key] = values_[key];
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
    if (command == "get") return with_store(call, [&](SettingsStore& store) {
      auto key = arg_string(call, "key");
      if (!key) return call.reply.reject(key.error());
      auto value = store.get(*key);
      call.reply.resolve(json::array({value.value_or(nullptr), value.has_value()}));
    }), true;
    if (command == "set") return with_store(call, [&](SettingsStore& store) {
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
    }), true;
    if (command == "save") return with_store(call, [&](SettingsStore& store) {
      auto saved = store.save();
      if (!saved) return call.reply.reject(saved.error());
      call.reply.resolve(nullptr);
    }), true;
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
    stores_.emplace(rid, std::make_unique<SettingsStore>(std::move(*store)));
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
