// Messages from the page, as the host takes them: whatever the page sends,
// from whichever address, the host never crashes, answers every message
// exactly once (a second answer is dropped, an unanswered call is rejected
// when dropped), hands a command on only when it came with the token from a
// page of the application, and hands a built-in command to its plug-in only
// when the window's grants allow it. A plain JSON reader says what the
// outcome should be.
//
// Input: byte 0 chooses where the message comes from (bits 0-1: no page, a
// page of the application, an address that only looks like one, another
// site; bit 2: the message is not text) and bit 3 the window (the one the
// grants name, or another); the rest is the message.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/router.hpp"
#include "support/fuzz_support.hpp"

using namespace zentrovask;
using host::json;

namespace {

constexpr std::string_view kOrigin = "zentrovask://localhost/";
constexpr std::string_view kToken = "5f1c0e9a";
constexpr std::string_view kForeign = "commands are accepted only from the application's own pages";

struct Seen {
  std::string name;
  json arguments;
};

// What reached the plug-ins and the application's handler.
struct Log {
  std::vector<Seen> plugin_calls;
  std::vector<Seen> app_calls;
  std::vector<host::Reply> kept;  // answered later, when the message is done
};

// A plug-in that answers in every way a handler may: at once, twice, never
// (the dropped reply rejects), later, or not at all ("not mine").
class Probe final : public host::Plugin {
 public:
  Probe(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
  std::string_view name() const override { return name_; }
  std::expected<void, std::string> initialize(host::HostServices&) override { return {}; }
  bool handle(std::string_view command, host::CommandCall& call) override {
    log_.plugin_calls.push_back({call.name, call.arguments});
    if (command == "get") {
      call.reply.resolve(call.arguments);
    } else if (command == "set") {
      call.reply.resolve(nullptr);
      call.reply.reject(json("again"));
    } else if (command == "save") {
      log_.kept.push_back(std::move(call.reply));
    } else if (command == "listen") {
      // Left unanswered: the host rejects it when the call is dropped.
    } else {
      return false;
    }
    return true;
  }

 private:
  std::string name_;
  Log& log_;
};

struct Answer {
  bool ok;
  json value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string page_addresses[] = {"", std::string(kOrigin) + "index.html", "zentrovask://localhost",
                                        "https://example.invalid/zentrovask://localhost/"};
  const unsigned where = data[0] & 3;
  const std::optional<std::string_view> page =
      where == 0 ? std::nullopt : std::optional<std::string_view>(page_addresses[where]);
  const std::optional<std::string_view> message = (data[0] & 4) ? std::nullopt : std::optional(text);
  const std::string label = (data[0] & 8) ? "other" : "main";

  host::GrantSet grants{.window_label = "main",
                        .commands = {"plugin:store|get", "plugin:store|set", "plugin:store|save", "plugin:event|listen",
                                     "plugin:store|nothing"},
                        .opener_scope = {}};
  Log log;
  host::Router router(grants, [&](host::CommandCall& call) {
    log.app_calls.push_back({call.name, call.arguments});
    if (call.name == "answer") {
      call.reply.resolve(call.arguments);
      return true;
    }
    if (call.name == "later") {
      log.kept.push_back(std::move(call.reply));
      return true;
    }
    return false;  // the router answers "not found"
  });
  router.add_plugin(std::make_unique<Probe>("store", log));
  router.add_plugin(std::make_unique<Probe>("event", log));

  std::vector<Answer> answers;
  int closes = 0;
  host::receive_bridge_message(router, {kOrigin, kToken, label}, page, message, host::Reply([&](bool ok, json value) {
                                 answers.push_back({ok, std::move(value)});
                               }),
                               [&] { ++closes; });
  FUZZ_CHECK(answers.size() <= 1);
  log.kept.clear();  // the calls answered later are dropped unanswered
  FUZZ_CHECK(answers.size() == 1);
  const Answer& answer = answers.front();

  // The reply reads back as the bridge reads it.
  {
    const auto reply = nlohmann::json::parse(host::reply_text(answer.ok, answer.value), nullptr, false);
    FUZZ_CHECK(!reply.is_discarded() && reply.is_object() && reply.size() == 2);
    FUZZ_CHECK(reply["ok"] == answer.ok);
    FUZZ_CHECK(reply["value"] == nlohmann::json::parse(answer.value.dump()));
  }

  // What a plain reader makes of the message. (Both stop at a NUL byte as
  // if the text ended there; the engine hands over no NUL bytes anyway.)
  const bool from_page = page && page->starts_with(kOrigin);
  std::optional<nlohmann::json> plain;
  if (message) {
    auto value = nlohmann::json::parse(*message, nullptr, false);
    if (!value.is_discarded() && value.is_object()) plain = std::move(value);
  }
  const auto member = [&](const char* key) { return plain && plain->contains(key) ? (*plain)[key] : nlohmann::json(); };
  const bool close = member("token").is_string() && member("close") == true;
  const bool readable = member("token").is_string() && (close || member("cmd").is_string());
  const bool with_token = readable && member("token") == kToken;
  const bool command = from_page && with_token && !close;

  FUZZ_CHECK(closes == (from_page && with_token && close ? 1 : 0));
  if (!command) {
    // Nothing went further than the bridge.
    FUZZ_CHECK(log.plugin_calls.empty() && log.app_calls.empty());
    if (from_page && with_token) {
      FUZZ_CHECK(answer.ok && answer.value.is_null());
    } else {
      const char* why = !from_page || readable ? kForeign.data() : "malformed bridge message";
      FUZZ_CHECK(!answer.ok && answer.value == why);
    }
    return 0;
  }

  // A command: it reaches exactly one handler, or none when refused.
  const std::string name = (*plain)["cmd"].get<std::string>();
  const nlohmann::json arguments = plain->contains("args") ? (*plain)["args"] : nlohmann::json::object();
  const bool builtin = name.starts_with(host::kBuiltinPrefix);
  const bool granted =
      label == "main" && std::find(grants.commands.begin(), grants.commands.end(), name) != grants.commands.end();
  if (!builtin) {
    FUZZ_CHECK(log.plugin_calls.empty() && log.app_calls.size() == 1);
    FUZZ_CHECK(log.app_calls[0].name == name);
    FUZZ_CHECK(nlohmann::json::parse(log.app_calls[0].arguments.dump()) == arguments);
    if (name == "answer") {
      FUZZ_CHECK(answer.ok && nlohmann::json::parse(answer.value.dump()) == arguments);
    } else if (name == "later") {
      FUZZ_CHECK(!answer.ok && answer.value == host::kReplyDroppedText);
    } else {
      FUZZ_CHECK(!answer.ok && answer.value == host::command_not_found_text(name));
    }
    return 0;
  }
  FUZZ_CHECK(log.app_calls.empty());
  if (!granted) {
    FUZZ_CHECK(log.plugin_calls.empty());
    FUZZ_CHECK(!answer.ok && answer.value == host::not_allowed_text(name, label));
    return 0;
  }
  const std::string_view command_name = std::string_view(name).substr(name.find('|') + 1);
  if (command_name == "nothing") {
    // Granted, but no plug-in has it.
    FUZZ_CHECK(log.plugin_calls.size() == 1);
    FUZZ_CHECK(!answer.ok && answer.value == host::command_not_found_text(name));
    return 0;
  }
  FUZZ_CHECK(log.plugin_calls.size() == 1 && log.plugin_calls[0].name == name);
  FUZZ_CHECK(nlohmann::json::parse(log.plugin_calls[0].arguments.dump()) == arguments);
  if (command_name == "get") {
    FUZZ_CHECK(answer.ok && nlohmann::json::parse(answer.value.dump()) == arguments);
  } else if (command_name == "set") {
    FUZZ_CHECK(answer.ok && answer.value.is_null());
  } else {
    FUZZ_CHECK(!answer.ok && answer.value == host::kReplyDroppedText);
  }
  return 0;
}
