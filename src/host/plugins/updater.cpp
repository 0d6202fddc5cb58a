// The updater: asks the configured endpoints for a newer release, downloads
// it with progress events, refuses it unless its signature verifies against
// the configured public key, and installs it by atomically replacing the
// executable, keeping the program it replaces beside it until the new one has
// shown that it starts (the page restarts into it afterwards, through the
// process plug-in).
#include <map>
#include <mutex>

#include "host/plugins/pending_update.hpp"
#include "host/plugins/plugins.hpp"
#include "host/plugins/release.hpp"
#include "host/plugins/settings_store.hpp"
#include "host/plugins/signature.hpp"
#include "net/http_client.hpp"
#include "platform/executable.hpp"
#include "platform/files.hpp"
#include "platform/io_error.hpp"
#include "util/json_strict.hpp"

namespace zentrovask::host::plugins {

namespace {

constexpr std::string_view kProgressEvent = "updater://download-progress";
constexpr uint64_t kManifestLimit = 1 << 20;
constexpr uint64_t kDownloadLimit = uint64_t(1) << 30;
constexpr std::chrono::seconds kStepTimeout{30};
constexpr unsigned kMaxRedirects = 5;

net::GetOptions get_options(uint64_t limit) {
  return {.body_limit = limit, .max_redirects = kMaxRedirects, .user_agent = "zentrovask-updater"};
}

// A check's request, bound as a whole by what is left of the check's time.
net::HttpClient check_client(std::chrono::milliseconds left) {
  net::ClientOptions options;
  options.timeout = left;
  options.step_timeout = kStepTimeout;
  return net::HttpClient(std::move(options));
}

class TextSink final : public net::BodySink {
 public:
  void started(std::optional<uint64_t>) override {}
  std::expected<void, std::string> chunk(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  std::string text;
};

// Writes the download to a temporary file beside the target, hashing it on
// the way, and reports progress to the page.
class FileSink final : public net::BodySink {
 public:
  FileSink(platform::File file, runtime::EventSink& events) : file_(std::move(file)), events_(events) {}

  void started(std::optional<uint64_t> length) override {
    json data = json::object();
    if (length) data["contentLength"] = *length;
    emit(json{{"event", "Started"}, {"data", std::move(data)}});
  }

  std::expected<void, std::string> chunk(std::string_view bytes) override {
    auto written = file_.write_all(bytes);
    if (!written) return std::unexpected("cannot store the update: " + platform::io_error_text(written.error()));
    hash_.update(bytes);
    emit(json{{"event", "Progress"}, {"data", {{"chunkLength", bytes.size()}}}});
    return {};
  }

  void finished() { emit(json{{"event", "Finished"}}); }
  std::array<uint8_t, 64> hash() { return hash_.finish(); }
  platform::File& file() { return file_; }

 private:
  void emit(const json& payload) { (void)events_.emit(kProgressEvent, payload.dump()); }

  platform::File file_;
  runtime::EventSink& events_;
  Blake2b512 hash_;
};

class Updater final : public Plugin {
 public:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}

  std::string_view name() const override { return "updater"; }

  std::expected<void, std::string> initialize(HostServices& host) override {
    host_ = &host;
    if (!options_.install_target) options_.install_target = platform::current_executable_path();
    // With no restart to tell whether the new program starts, nothing keeps
    // the old one.
    if (!options_.pending) {
      options_.pending = std::make_shared<PendingUpdate>();
      let_go_at_once_ = true;
    }
    return {};
  }

  bool handle(std::string_view command, CommandCall& call) override {
    if (command == "check") {
      runtime::spawn_detached(host_->executor(), check(this, std::move(call)));
      return true;
    }
    if (command == "download_and_install") {
      auto rid = arg_u64(call, "rid");
      if (!rid) return call.reply.reject(rid.error()), true;
      std::optional<Release> release;
      {
        std::lock_guard lock(mutex_);
        if (auto it = releases_.find(*rid); it != releases_.end()) release = it->second;
      }
      if (!release) return call.reply.reject("resource id " + std::to_string(*rid) + " is invalid"), true;
      runtime::spawn_detached(host_->executor(), download_and_install(this, std::move(*release), std::move(call)));
      return true;
    }
    return false;
  }

 private:
  // Coroutines take everything as parameters: nothing of a caller's frame.
  static runtime::Task<void> check(Updater* self, CommandCall call) {
    const Context& context = self->host_->context();
    std::string error = "no update endpoint is configured";
    // The page waits for the check: a server that keeps a request alive
    // without answering it (interim replies, slow redirects) must not keep
    // it waiting, whatever each step takes. Once the time is spent, no
    // further endpoint is asked and the last failure, its time-out, stands.
    const auto deadline = std::chrono::steady_clock::now() + self->options_.check_timeout;
    for (const auto& endpoint : context.updater.endpoints) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds::zero()) break;
      const net::HttpClient client = check_client(left);
      TextSink sink;
      auto got = co_await client.get(endpoint, sink, get_options(kManifestLimit));
      if (!got) {
        error = "cannot ask the update endpoint: " + got.error();
        continue;
      }
      auto release = read_manifest(sink.text, context.identity.version);
      if (!release) {
        error = release.error();
        continue;
      }
      if (!*release) co_return call.reply.resolve(nullptr);
      json reply = json::object();
      {
        std::lock_guard lock(self->mutex_);
        uint64_t rid = self->next_rid_++;
        self->releases_.emplace(rid, **release);
        reply["rid"] = rid;
      }
      reply["currentVersion"] = context.identity.version;
      reply["version"] = (*release)->version;
      if ((*release)->date) reply["date"] = *(*release)->date;
      if ((*release)->body) reply["body"] = *(*release)->body;
      co_return call.reply.resolve(std::move(reply));
    }
    call.reply.reject(error);
  }

  static runtime::Task<void> download_and_install(Updater* self, Release release, CommandCall call) {
    auto installed = co_await install(self, std::move(release));
    if (!installed) co_return call.reply.reject(installed.error());
    call.reply.resolve(nullptr);
  }

  static runtime::Task<std::expected<void, std::string>> install(Updater* self, Release release) {
    // Check what can be checked before anything is downloaded.
    auto key = parse_public_key(self->host_->context().updater.public_key);
    if (!key) co_return std::unexpected(key.error());
    auto signature = parse_signature(release.signature);
    if (!signature) co_return std::unexpected(signature.error());
    if (!self->options_.install_target) co_return std::unexpected(std::string("the executable to replace is unknown"));
    const std::filesystem::path target = *self->options_.install_target;

    // The download goes beside the executable, so that it replaces it in one
    // rename. Where that folder cannot be written (an installed program in a
    // system folder, a read-only file system) nothing is downloaded, and the
    // page is told which folder it is.
    auto created = platform::create_temp_beside(target, ".update-");
    if (!created) {
      co_return std::unexpected("cannot install the update into " + target.parent_path().string() + ": " +
                                platform::io_error_text(created.error()));
    }
    const std::string temp = created->path.string();
    FileSink sink(std::move(created->file), self->host_->events());
    auto downloaded = co_await self->client_.get(release.url, sink, get_options(kDownloadLimit));
    if (!downloaded) {
      (void)platform::remove_file(temp);
      co_return std::unexpected("cannot download the update: " + downloaded.error());
    }
    sink.finished();

    auto verified = verify(*key, *signature, sink, temp);
    if (verified) verified = ready(sink.file());
    if (verified) verified = self->options_.pending->install(temp, target);
    if (!verified) {
      (void)platform::remove_file(temp);
      co_return verified;
    }
    if (self->let_go_at_once_) self->options_.pending->let_go();
    co_return verified;
  }

  static std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature, FileSink& sink,
                                                 const std::string& temp) {
    if (signature.prehashed) {
      auto hash = sink.hash();
      return verify_signature(key, signature, hash);
    }
    auto bytes = platform::read_whole_file(temp);
    if (!bytes) return std::unexpected("cannot read the update: " + platform::io_error_text(bytes.error()));
    return verify_signature(key, signature, std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  }

  // The downloaded program, executable and on disk before it takes the
  // executable's place.
  static std::expected<void, std::string> ready(platform::File& file) {
    std::expected<void, int> done = file.set_mode(0755);
    if (done) done = file.sync();
    if (done) done = file.close();
    if (!done) return std::unexpected("cannot install the update: " + platform::io_error_text(done.error()));
    return {};
  }

  UpdaterOptions options_;
  bool let_go_at_once_ = false;
  // Every step of a download (connecting, each read) has kStepTimeout; the
  // download as a whole may take as long as it needs.
  net::HttpClient client_{{.step_timeout = kStepTimeout}};
  HostServices* host_ = nullptr;
  std::mutex mutex_;
  std::map<uint64_t, Release> releases_;
  uint64_t next_rid_ = 1;
};

}  // namespace

PluginPtr updater(UpdaterOptions options) { return std::make_unique<Updater>(std::move(options)); }

}  // namespace zentrovask::host::plugins
