#pragma once
// Routes every command call from the page: a built-in command ("plugin:...")
// is checked against the grant set and handed to its plug-in; any other name
// goes to the application's invoke handler. Every call is answered exactly
// once: by its handler, or by the router's own rejection.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/command.hpp"
#include "host/grants.hpp"
#include "host/plugin.hpp"

namespace zentrovask::host {

using InvokeHandler = std::function<bool(CommandCall&)>;

class Router {
 public:
  Router(const GrantSet& grants, InvokeHandler invoke_handler)
      : grants_(grants), invoke_handler_(std::move(invoke_handler)) {}

  // A later plug-in of the same name replaces an earlier one.
  void add_plugin(PluginPtr plugin);
  std::vector<Plugin*> plugins() const;

  // Routes `call`, made from the window `label`.
  void route(CommandCall call, std::string_view label);

 private:
  const GrantSet& grants_;
  InvokeHandler invoke_handler_;
  std::vector<PluginPtr> plugins_;
};

// One message from the page's bridge: a command {"token", "cmd", "args"},
// or a request to close the window {"token", "close": true}.
struct BridgeMessage {
  std::string token;
  bool close = false;
  std::string command;
  json arguments;
};

// Reads a bridge message; the error is the text to reject it with.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

// Where a window's bridge messages are accepted from.
struct BridgeEndpoint {
  std::string_view origin;  // the address every page of the application starts with
  std::string_view token;   // the secret the host gave the window's pages
  std::string_view label;   // the window's label, for the grant check
};

// Takes one message from the page: it must come from a page under the
// origin, be text, read as a bridge message and carry the token, else
// `answer` rejects it. A command is routed; a close request is answered,
// then `close` runs. `page_address` is none when the window shows no page,
// `text` none when the message was not a string.
void receive_bridge_message(Router& router, const BridgeEndpoint& endpoint,
                            std::optional<std::string_view> page_address, std::optional<std::string_view> text,
                            Reply answer, const std::function<void()>& close);

// The reply text the bridge reads: {"ok": true|false, "value": ...}.
std::string reply_text(bool ok, const json& value);

}  // namespace zentrovask::host
