#include "config/build_context.hpp"

namespace zentrovask::config {

host::AssetTable embedded_assets() { return host::AssetTable(embedded_asset_files()); }

host::GrantSet grant_set() {
  host::GrantSet grants;
  grants.window_label = "main";
  grants.commands = {
      "plugin:app|version",   "plugin:app|name",        "plugin:event|listen",  "plugin:event|unlisten",
      "plugin:path|home_dir", "plugin:path|sep",        "plugin:dialog|open",   "plugin:opener|open_url",
      "plugin:process|exit",  "plugin:process|restart", "plugin:store|load",    "plugin:store|get",
      "plugin:store|set",     "plugin:store|save",      "plugin:updater|check", "plugin:updater|download_and_install",
  };
  grants.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return grants;
}

host::Context build_context(host::AssetTable assets) {
  host::Context context;
  context.identity = {std::string(identity::kProductName), std::string(identity::kVersion),
                      std::string(identity::kIdentifier), std::string(identity::kPackageName)};
  context.window.label = "main";
  context.window.page = "index.html";
  context.window.title = std::string(identity::kProductName);
  context.window.width = 1280;
  context.window.height = 880;
  context.window.min_width = 900;
  context.window.min_height = 700;
  context.window.resizable = true;
  // The front end's page colour: no white window before the page has drawn.
  context.window.background = "#060b18";
  context.grants = grant_set();
  // Build settings. By default there is no endpoint, so nothing is asked
  // (updates come as packages), and the key is one whose secret half does not
  // exist, so a build with an endpoint but no key of its own installs nothing.
  if (constexpr std::string_view endpoint = ZV_UPDATE_ENDPOINT; !endpoint.empty()) {
    context.updater.endpoints = {std::string(endpoint)};
  }
  context.updater.public_key = ZV_UPDATE_PUBKEY;
  context.default_window_icon = {default_window_icon_rgba(), 32, 32};
  context.assets = assets;
  return context;
}

}  // namespace zentrovask::config
