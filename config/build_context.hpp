#pragma once
// The application's configuration record, fixed when the program is built:
// identity, the one window, the built-in commands the window may call, the
// updater's endpoint and key, the default window icon and the front end.
#include <cstdint>
#include <span>
#include <string_view>

#include "host/context.hpp"
#include "platform/identity.hpp"

namespace zentrovask::config {

// The front end's build output, compressed into the executable.
std::span<const host::EmbeddedAsset> embedded_asset_files();
host::AssetTable embedded_assets();

// 32 x 32 RGBA pixels.
std::span<const uint8_t> default_window_icon_rgba();

// The built-in commands that window "main" may call.
host::GrantSet grant_set();

// The record around `assets`. Every value is a constant of the program.
host::Context build_context(host::AssetTable assets);

}  // namespace zentrovask::config
