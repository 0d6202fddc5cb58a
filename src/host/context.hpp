#pragma once
// The configuration record from which the host sets an application up. It is
// built once before the event loop starts and read-only afterwards, so any
// thread may read it without a lock.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/assets.hpp"
#include "host/grants.hpp"

namespace zentrovask::host {

struct Identity {
  std::string product_name;  // shown as the window title by default
  std::string version;       // what the application-version command answers
  std::string identifier;    // names the settings folder under the roaming folder
  std::string package_name;  // the executable's name
};

struct WindowConfig {
  std::string label;  // the grant set is granted to this label
  std::string page;   // the asset path the window opens, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: no minimum
  int min_height = 0;
  bool resizable = true;
  // The colour ("#rrggbb") that the window and its web view paint until the
  // page draws; empty leaves the toolkit's own (a light one, as a rule).
  std::string background;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // update manifests, asked in order
  std::string public_key;              // base64 of the two-line public-key file
};

// The default window icon: `width` x `height` RGBA pixels, row by row.
struct Icon {
  std::span<const uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct Context {
  Identity identity;
  WindowConfig window;
  GrantSet grants;
  UpdaterConfig updater;
  Icon default_window_icon;
  AssetTable assets;
};

}  // namespace zentrovask::host
