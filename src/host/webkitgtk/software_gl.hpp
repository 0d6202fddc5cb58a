#pragma once
// Whether the web engine's GL draws without a GPU, through Mesa's software
// rasterizer (under Xvfb, on a machine without a GPU); the backend then sets
// the engine up for it.
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrovask::host::webkitgtk {

// Whether Mesa was told to draw without the GPU, from the values of its
// environment variables LIBGL_ALWAYS_SOFTWARE and GALLIUM_DRIVER (null when
// not set), read the way Mesa reads them.
inline bool mesa_draws_in_software(const char* always_software, const char* gallium_driver) {
  if (always_software != nullptr) {
    std::string_view value(always_software);
    if (value == "1" || value == "true" || value == "y" || value == "yes") return true;
  }
  if (gallium_driver != nullptr) {
    std::string_view driver(gallium_driver);
    if (driver == "llvmpipe" || driver == "softpipe" || driver == "lavapipe") return true;
  }
  return false;
}

// Whether `name` is one of the blank-separated extension names in `list`.
inline bool has_extension(std::string_view list, std::string_view name) {
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find(' ', at);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// Whether every GL device EGL lists (given by the extensions of each) is
// Mesa's software rasterizer: a machine with no GPU, where Mesa draws in
// software without being told to. With no device listed nothing is known,
// which counts as a GPU.
inline bool only_software_devices(std::span<const std::string> device_extensions) {
  if (device_extensions.empty()) return false;
  for (const std::string& extensions : device_extensions) {
    if (!has_extension(extensions, "EGL_MESA_device_software")) return false;
  }
  return true;
}

// The extensions of each GL device EGL lists; empty when EGL cannot list
// them. Lists the devices only: no driver is loaded.
std::vector<std::string> egl_device_extensions();

// Whether the engine's GL will draw in software: Mesa told so by its
// variables, or no GPU among EGL's devices.
bool gl_draws_in_software();

}  // namespace zentrovask::host::webkitgtk
