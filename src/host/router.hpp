#pragma once
// Routes every command call from the page: a built-in command ("plugin:...")
// is checked against the grant set and handed to its plug-in; any other name
// goes to the application's invoke handler. Every call is answered exactly
// once: by its handler, or by the router's own rejection.
#include <functional>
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

// The reply text the bridge reads: {"ok": true|false, "value": ...}.
std::string reply_text(bool ok, const json& value);

}  // namespace zentrovask::host
