/*
 * Takes a page's message from raw text to an answer. receive_bridge_message checks the page,
 * parses the text and compares the token before Router::route picks the application's handler or a
 * plug-in. The reply travels inside the call, so a handler that returns true has taken it over and
 * may answer later; after false the router rejects the call unless it was already answered.
 */
#include "host/router.hpp"

#include <algorithm>

namespace zentrovask::host {

void Router::add_plugin(PluginPtr plugin) {
  auto same =
      std::find_if(plugins_.begin(), plugins_.end(), [&](const PluginPtr& p) { return p->name() == plugin->name(); });
  // The replacement takes the old plug-in's place, so names stay unique and route can stop at the
  // first match.
  if (same != plugins_.end()) {
    *same = std::move(plugin);
  } else {
    plugins_.push_back(std::move(plugin));
  }
}

// The pointers are borrowed: each is good only while the router holds that plug-in.
std::vector<Plugin*> Router::plugins() const {
  std::vector<Plugin*> list;
  for (const auto& p : plugins_) list.push_back(p.get());
  return list;
}

void Router::route(CommandCall call, std::string_view label) {
  // A copy, because a handler may move the call's contents away while the name is still needed for
  // the rejection and for the views below.
  std::string name = call.name;
  if (!name.starts_with(kBuiltinPrefix)) {
    if (invoke_handler_ && invoke_handler_(call)) return;
    if (!call.reply.answered()) call.reply.reject(json(command_not_found_text(name)));
    return;
  }
  // Checked before the plug-in lookup, so a command without a grant gets the same refusal whether
  // or not its plug-in exists.
  if (!grants_.allows(label, name)) return call.reply.reject(json(not_allowed_text(name, label)));
  std::string_view rest = std::string_view(name).substr(kBuiltinPrefix.size());
  auto bar = rest.find('|');
  // A rest of "updater|check" asks the plug-in "updater" to handle "check"; without a bar the
  // command counts as not found.
  if (bar != std::string_view::npos) {
    auto plugin_name = rest.substr(0, bar);
    for (const auto& plugin : plugins_) {
      if (plugin->name() != plugin_name) continue;
      if (plugin->handle(rest.substr(bar + 1), call)) return;
      break;
    }
  }
  if (!call.reply.answered()) call.reply.reject(json(command_not_found_text(name)));
}

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  // With exceptions turned off, bad JSON gives a discarded value, tested next.
  json message = json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected(std::string("malformed bridge message"));
  auto token = message.find("token");
  if (token == message.end() || !token->is_string()) return std::unexpected(std::string("malformed bridge message"));
  BridgeMessage parsed;
  parsed.token = token->get<std::string>();
  // Only the boolean true counts, and it wins over a "cmd" in the same message.
  if (auto close = message.find("close"); close != message.end() && *close == true) {
    parsed.close = true;
    return parsed;
  }
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string())
    return std::unexpected(std::string("malformed bridge message"));
  parsed.command = command->get<std::string>();
  auto args = message.find("args");
  parsed.arguments = args == message.end() ? json::object() : std::move(*args);
  return parsed;
}

void receive_bridge_message(Router& router, const BridgeEndpoint& endpoint,
                            std::optional<std::string_view> page_address, std::optional<std::string_view> text,
                            Reply answer, const std::function<void()>& close) {
  constexpr const char* kForeign = "commands are accepted only from the application's own pages";
  if (!page_address || !page_address->starts_with(endpoint.origin)) return answer.reject(json(kForeign));
  if (!text) return answer.reject(json("malformed bridge message"));
  auto message = parse_bridge_message(*text);
  if (!message) return answer.reject(json(message.error()));
  if (message->token != endpoint.token) return answer.reject(json(kForeign));
  if (message->close) {
    // Answered first, since closing may take away the page that waits for the reply.
    answer.resolve(nullptr);
    if (close) close();
    return;
  }
  router.route(CommandCall{std::move(message->command), std::move(message->arguments), std::move(answer)},
               endpoint.label);
}

std::string reply_text(bool ok, const json& value) {
  json reply = json::object();
  reply["ok"] = ok;
  reply["value"] = value;
  // Invalid UTF-8 in a value is replaced; the default handler would throw and leave no reply text.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace zentrovask::host
