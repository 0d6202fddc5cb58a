#include "host/plugins/settings_store.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>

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
  // What is set aside: the file read, a link's target; but a link to what
  // is no regular file is set aside itself, never its target (/dev/null).
  std::filesystem::path aside_what;
};

// The file's object; none when the file is missing.
std::expected<std::optional<json>, ReadFailure> read_object(const std::filesystem::path& file) {
  auto text = platform::read_whole_file(file);
  if (!text) {
    if (text.error() == ENOENT) return std::optional<json>();
    if (text.error() == platform::kNotRegularFile) {
      return std::unexpected(
          ReadFailure{platform::file_error_text(file_label(file), text.error()), "it is not a regular file", file});
    }
    return std::unexpected(
        ReadFailure{"failed to read " + file_label(file) + ": " + platform::io_error_text(text.error()), {}, {}});
  }
  auto object = parse_settings_object(*text);
  if (!object) {
    return std::unexpected(
        ReadFailure{"failed to read " + file_label(file) + ": the file does not hold one JSON object",
                    "it does not hold one JSON object", platform::follow_links(file)});
  }
  return std::optional<json>(std::move(*object));
}

// The lock that keeps one instance's read, merge and write of the file
// whole against another's: "<name>.lock" beside it, which stays.
std::filesystem::path lock_path(const std::filesystem::path& file) {
  return file.parent_path() / (file.filename().string() + ".lock");
}

// The folder the lock file goes into, made by the first save.
void make_folder(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
}

std::string write_failure_text(const std::filesystem::path& file, const LockFailure& failure) {
  return "failed to write " + file_label(file) + ": " + failure.text;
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

std::expected<StoreLock, LockFailure> StoreLock::from(const std::filesystem::path& file,
                                                      std::expected<platform::FileLock, int> outcome) {
  const auto path = lock_path(file);
  if (!outcome) {
    return std::unexpected(
        LockFailure{false, "cannot lock " + file_label(path) + ": " + platform::io_error_text(outcome.error())});
  }
  // Saves take turns where the file system lets them, and elsewhere save
  // as they did before they took turns at all.
  if (outcome->state == platform::FileLock::State::unsupported) return StoreLock(platform::File());
  return StoreLock(std::move(outcome->file));
}

std::expected<LockBegun, LockFailure> StoreLock::begin(const std::filesystem::path& file) {
  auto tried = platform::try_lock_file(lock_path(file));
  if (tried && tried->state == platform::FileLock::State::busy) {
    return LockBegun{std::nullopt, platform::LockWait::start(std::move(tried->file))};
  }
  auto lock = from(file, std::move(tried));
  if (!lock) return std::unexpected(std::move(lock.error()));
  return LockBegun{std::move(*lock), nullptr};
}

std::expected<StoreLock, LockFailure> StoreLock::end(const std::filesystem::path& file, platform::LockWait& wait,
                                                     std::chrono::milliseconds bound) {
  if (auto outcome = wait.finish()) return from(file, std::move(*outcome));
  const std::string held_for =
      bound.count() % 1000 == 0 ? std::to_string(bound.count() / 1000) + " s" : std::to_string(bound.count()) + " ms";
  return std::unexpected(LockFailure{true, std::string(kFileBusyText) + " (another program has held " +
                                               file_label(lock_path(file)) + " for " + held_for + ")"});
}

std::expected<StoreLock, LockFailure> StoreLock::take(const std::filesystem::path& file,
                                                      std::chrono::milliseconds bound) {
  auto begun = begin(file);
  if (!begun) return std::unexpected(std::move(begun.error()));
  if (begun->lock) return std::move(*begun->lock);
  begun->wait->wait_for(bound);
  return end(file, *begun->wait, bound);
}

std::expected<SettingsStore, std::string> SettingsStore::load(std::filesystem::path file,
                                                              std::chrono::milliseconds lock_bound) {
  auto first = load_unlocked(file);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first) return std::move(**first);
  return load_locked(file, StoreLock::take(file, lock_bound));
}

std::expected<std::optional<SettingsStore>, std::string> SettingsStore::load_unlocked(std::filesystem::path file) {
  // Reading needs no lock: every writer replaces the file in one rename.
  auto object = read_object(file);
  if (!object && object.error().set_aside_because) return std::optional<SettingsStore>();
  if (!object) return std::unexpected(std::move(object.error().text));
  SettingsStore store;
  store.file_ = std::move(file);
  if (*object) store.values_ = std::move(**object);
  return std::optional<SettingsStore>(std::move(store));
}

std::expected<SettingsStore, std::string> SettingsStore::load_locked(
    std::filesystem::path file, const std::expected<StoreLock, LockFailure>& lock) {
  // Setting it aside needs the lock: another instance may be saving or
  // setting it aside right now. Read again under it.
  auto object = read_object(file);
  if (!object && object.error().set_aside_because && !lock && lock.error().busy) {
    return std::unexpected(object.error().text + "; it could not be set aside: " + lock.error().text);
  }
  SettingsStore store;
  store.file_ = std::move(file);
  if (object) {
    if (*object) store.values_ = std::move(**object);
    return store;
  }
  if (!object.error().set_aside_because) return std::unexpected(object.error().text);
  // Refusing the file would refuse every later start too, and keep nothing
  // the user saves: keep it aside and start empty.
  auto aside = set_aside(object.error().aside_what);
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

std::expected<void, std::string> SettingsStore::save(std::chrono::milliseconds lock_bound) {
  // Another instance saving at the same time must not write between our read
  // and our write, or its keys would be lost: the whole of it under the lock.
  make_folder(file_);
  auto lock = StoreLock::take(file_, lock_bound);
  if (!lock) return std::unexpected(write_failure_text(file_, lock.error()));
  return save_locked(*lock);
}

std::expected<void, std::string> SettingsStore::save_locked(const StoreLock&) {
  // Start from the file as it is now; when it cannot be read, from what we hold.
  json merged = values_;
  auto current = read_object(file_);
  if (current && *current) {
    merged = std::move(**current);
    for (const auto& key : changed_) merged[key] = values_[key];
  } else if (!current && current.error().set_aside_because) {
    // Spoilt since the load: keep it, as a load would.
    if (auto aside = set_aside(current.error().aside_what); !aside) {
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

// The plug-in's stores, shared with the tasks that wait for a lock, so that
// a task outliving the plug-in finds them still there.
struct Stores {
  std::mutex mutex;
  std::map<uint64_t, std::unique_ptr<SettingsStore>> by_rid;
  uint64_t next_rid = 1;
};

// StoreLock::take for a task: the task is suspended, not its thread, until
// the wait ends or the bound passes.
runtime::Task<std::expected<StoreLock, LockFailure>> wait_for_lock(std::filesystem::path file,
                                                                   std::chrono::milliseconds bound) {
  namespace asio = boost::asio;
  using Ended = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto begun = StoreLock::begin(file);
  if (!begun) co_return std::unexpected(std::move(begun.error()));
  if (begun->lock) co_return std::move(*begun->lock);
  auto executor = co_await asio::this_coro::executor;
  auto ended = std::make_shared<Ended>(executor, 1);
  begun->wait->when_ended([ended] { ended->try_send(boost::system::error_code{}); });
  asio::steady_timer timer(executor, bound);
  using namespace asio::experimental::awaitable_operators;
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  co_await (ended->async_receive(use_tuple) || timer.async_wait(use_tuple));
  co_return StoreLock::end(file, *begun->wait, bound);
}

class Store final : public Plugin {
 public:
  explicit Store(StoreOptions options) : options_(options) {}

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
    if (command == "save") {
      std::optional<std::filesystem::path> file;
      with_store(call, [&](SettingsStore& store) { file = store.file(); });
      if (file) {
        auto rid = *arg_u64(call, "rid");
        runtime::spawn_detached(host_->executor(),
                                save(stores_, rid, std::move(*file), options_.lock_bound, std::move(call)));
      }
      return true;
    }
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
    std::lock_guard lock(stores_->mutex);
    for (const auto& [rid, store] : stores_->by_rid) {
      if (store->file() == file) return call.reply.resolve(rid);
    }
    auto store = SettingsStore::load_unlocked(file);
    if (!store) return call.reply.reject(store.error());
    if (!*store) {
      // It must be set aside, under the lock, which may take a while.
      runtime::spawn_detached(host_->executor(),
                              load_aside(stores_, std::move(file), options_.lock_bound, std::move(call)));
      return;
    }
    keep(*stores_, std::move(**store), call.reply);
  }

  static runtime::Task<void> load_aside(std::shared_ptr<Stores> stores, std::filesystem::path file,
                                        std::chrono::milliseconds bound, CommandCall call) {
    auto lock = co_await wait_for_lock(file, bound);
    auto store = SettingsStore::load_locked(file, lock);
    if (!store) co_return call.reply.reject(store.error());
    std::lock_guard guard(stores->mutex);
    keep(*stores, std::move(*store), call.reply);
  }

  // Answers the new store's id. An unreadable file was set aside and the
  // store starts empty: this load says so, once; the next one opens it.
  static void keep(Stores& stores, SettingsStore store, Reply& reply) {
    std::optional<std::string> set_aside;
    if (const auto& aside = store.set_aside_as()) {
      set_aside = file_label(store.file()) + " could not be read (" + store.set_aside_because() +
                  "); it was set aside as " + file_label(*aside) + " and the settings start empty";
    }
    uint64_t rid = 0;
    // Another load of the same file may have been quicker.
    for (const auto& [id, kept] : stores.by_rid) {
      if (kept->file() == store.file()) rid = id;
    }
    if (rid == 0) {
      rid = stores.next_rid++;
      stores.by_rid.emplace(rid, std::make_unique<SettingsStore>(std::move(store)));
    }
    if (set_aside) return reply.reject(*set_aside);
    reply.resolve(rid);
  }

  // The wait for another instance's lock happens here, off the UI thread;
  // the store itself is saved under the plug-in's lock, with what it holds
  // by then.
  static runtime::Task<void> save(std::shared_ptr<Stores> stores, uint64_t rid, std::filesystem::path file,
                                  std::chrono::milliseconds bound, CommandCall call) {
    make_folder(file);
    auto lock = co_await wait_for_lock(file, bound);
    if (!lock) co_return call.reply.reject(write_failure_text(file, lock.error()));
    std::expected<void, std::string> saved;
    {
      std::lock_guard guard(stores->mutex);
      saved = stores->by_rid.at(rid)->save_locked(*lock);
    }
    if (!saved) co_return call.reply.reject(saved.error());
    call.reply.resolve(nullptr);
  }

  template <class F>
  void with_store(CommandCall& call, F&& work) {
    auto rid = arg_u64(call, "rid");
    if (!rid) return call.reply.reject(rid.error());
    std::lock_guard lock(stores_->mutex);
    auto it = stores_->by_rid.find(*rid);
    if (it == stores_->by_rid.end()) return call.reply.reject("resource id " + std::to_string(*rid) + " is invalid");
    work(*it->second);
  }

  StoreOptions options_;
  HostServices* host_ = nullptr;
  std::shared_ptr<Stores> stores_ = std::make_shared<Stores>();
};

}  // namespace

PluginPtr store(StoreOptions options) { return std::make_unique<Store>(options); }

}  // namespace zentrovask::host::plugins
