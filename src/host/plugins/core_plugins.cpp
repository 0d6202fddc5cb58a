// The host's small plug-ins: application information, events and paths (the
// host's own), and the opener and dialog plug-ins.
#include "host/event_hub.hpp"
#include "host/plugins/plugins.hpp"
#include "platform/folders.hpp"
#include "platform/path_text.hpp"

namespace zentrovask::host::plugins {

namespace {

// Answers from the identity in the host's context, read at each call. `initialize` must have
// stored the host first, since `handle` uses the pointer without a check.
class AppInfo final : public Plugin {
 public:
  std::string_view name() const override { return "app"; }
  std::expected<void, std::string> initialize(HostServices& host) override {
    host_ = &host;
    return {};
  }
  bool handle(std::string_view command, CommandCall& call) override {
    const Identity& identity = host_->context().identity;
    // The comma expression sends the answer and then returns true. False is left for an unknown
    // command, whose call must stay untouched.
    if (command == "version") return call.reply.resolve(identity.version), true;
    if (command == "name") return call.reply.resolve(identity.product_name), true;
    return false;
  }

 private:
  HostServices* host_ = nullptr;
};

// Turns the page's commands into calls on the host's event hub; this class keeps nothing but the
// host pointer.
class Events final : public Plugin {
 public:
  std::string_view name() const override { return "event"; }
  std::expected<void, std::string> initialize(HostServices& host) override {
    host_ = &host;
    return {};
  }
  bool handle(std::string_view command, CommandCall& call) override {
    if (command == "listen") {
      auto event = arg_string(call, "event");
      if (!event) return call.reply.reject(event.error()), true;
      auto handler = arg_u64(call, "handler");
      if (!handler) return call.reply.reject(handler.error()), true;
      // Both arguments have been read by now, so a bad one rejects the call without leaving a
      // registration in the hub.
      call.reply.resolve(host_->event_hub().listen(std::move(*event), *handler));
      return true;
    }
    if (command == "unlisten") {
      auto event = arg_string(call, "event");
      if (!event) return call.reply.reject(event.error()), true;
      auto id = arg_u64(call, "eventId");
      if (!id) return call.reply.reject(id.error()), true;
      // Nothing is read back from the hub, so the page gets null whether or not the id was
      // registered.
      host_->event_hub().unlisten(*event, *id);
      call.reply.resolve(nullptr);
      return true;
    }
    return false;
  }

 private:
  HostServices* host_ = nullptr;
};

class Paths final : public Plugin {
 public:
  std::string_view name() const override { return "path"; }
  std::expected<void, std::string> initialize(HostServices&) override { return {}; }
  bool handle(std::string_view command, CommandCall& call) override {
    if (command == "home_dir") {
      auto home = platform::home_dir();
      if (!home) return call.reply.reject("unknown path: the home folder"), true;
      call.reply.resolve(platform::path_to_text_lossy(*home));
      return true;
    }
    if (command == "sep") return call.reply.resolve("/"), true;
    return false;
  }
};

// Opens an address only when the grant set lets it through; an error from the host comes back to
// the page as the rejection.
class Opener final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> initialize(HostServices& host) override {
    host_ = &host;
    return {};
  }
  bool handle(std::string_view command, CommandCall& call) override {
    if (command != "open_url") return false;
    auto url = arg_string(call, "url");
    if (!url) return call.reply.reject(url.error()), true;
    // The check comes before `open_uri`, which would otherwise be handed whatever address the page
    // sends.
    if (!host_->context().grants.opener_allows(*url)) {
      return call.reply.reject("not allowed to open url " + *url), true;
    }
    auto opened = host_->open_uri(*url);
    if (!opened) return call.reply.reject(opened.error()), true;
    call.reply.resolve(nullptr);
    return true;
  }

 private:
  HostServices* host_ = nullptr;
};

// Shows the file chooser for the page. `handle` may return before the user has chosen: the reply
// travels with the callback given to `pick_paths` and is answered there.
class Dialog final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  std::expected<void, std::string> initialize(HostServices& host) override {
    host_ = &host;
    return {};
  }
  bool handle(std::string_view command, CommandCall& call) override {
    if (command != "open") return false;
    auto request = read_request(call);
    if (!request) return call.reply.reject(request.error()), true;
    // Copied out first, because the request is moved into `pick_paths` in the next statement and
    // the callback still needs the flag.
    bool multiple = request->multiple;
    host_->pick_paths(std::move(*request), [reply = std::move(call.reply), multiple](auto paths) mutable {
      // Cancelling and an empty choice both answer null. Otherwise the flag decides the shape:
      // with `multiple`, one chosen file gives an array of one; without it, the bare path.
      if (!paths || paths->empty()) return reply.resolve(nullptr);
      if (multiple) return reply.resolve(*paths);
      reply.resolve(paths->front());
    });
    return true;
  }

 private:
  static std::expected<FolderRequest, json> read_request(const CommandCall& call) {
    FolderRequest request;
    // `FolderRequest` asks for folders by default, but this command picks files unless the page
    // says otherwise.
    request.directory = false;
    auto options = call.arguments.is_object() ? call.arguments.find("options") : call.arguments.end();
    if (!call.arguments.is_object() || options == call.arguments.end() || options->is_null()) return request;
    if (!options->is_object()) {
      return std::unexpected(json("invalid args `options` for command `" + call.name + "`: expected a map"));
    }
    // An absent or null flag counts as false; another value that is not a boolean, such as 1, is
    // an error naming the key.
    auto flag = [&](const char* key) -> std::expected<bool, json> {
      auto it = options->find(key);
      if (it == options->end() || it->is_null()) return false;
      if (!it->is_boolean()) {
        return std::unexpected(
            json("invalid args `options` for command `" + call.name + "`: `" + key + "` must be a boolean"));
      }
      return it->get<bool>();
    };
    auto directory = flag("directory");
    if (!directory) return std::unexpected(directory.error());
    auto multiple = flag("multiple");
    if (!multiple) return std::unexpected(multiple.error());
    request.directory = *directory;
    request.multiple = *multiple;
    auto start = options->find("defaultPath");
    // Unlike the flags, a `defaultPath` of another type is passed over without an error, leaving
    // the start folder unset.
    if (start != options->end() && start->is_string()) request.start = start->get<std::string>();
    return request;
  }

  HostServices* host_ = nullptr;
};

}  // namespace

PluginPtr app_info() { return std::make_unique<AppInfo>(); }
PluginPtr events() { return std::make_unique<Events>(); }
PluginPtr paths() { return std::make_unique<Paths>(); }
PluginPtr opener() { return std::make_unique<Opener>(); }
PluginPtr dialog() { return std::make_unique<Dialog>(); }

}  // namespace zentrovask::host::plugins
