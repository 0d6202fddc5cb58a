/*
 * Decides whether GL draws without a GPU: Mesa's environment variables are read first, and EGL's
 * devices are listed only when those don't already say yes.
 */
#include "host/webkitgtk/software_gl.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>

namespace zentrovask::host::webkitgtk {

std::vector<std::string> egl_device_extensions() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (client == nullptr || !has_extension(client, "EGL_EXT_device_enumeration")) return {};
  auto query_devices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
  auto query_string = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(eglGetProcAddress("eglQueryDeviceStringEXT"));
  if (query_devices == nullptr || query_string == nullptr) return {};
  EGLint count = 0;
  // Called without an array, this yields just the count that sizes the vector; the second call
  // fills it and updates the count that bounds the loop.
  if (!query_devices(0, nullptr, &count) || count <= 0) return {};
  std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
  if (!query_devices(count, devices.data(), &count)) return {};
  std::vector<std::string> extensions;
  for (EGLint i = 0; i < count; ++i) {
    const char* text = query_string(devices[static_cast<size_t>(i)], EGL_EXTENSIONS);
    // A device with no string stays as an empty entry, so only_software_devices counts it as a
    // GPU.
    extensions.emplace_back(text != nullptr ? text : "");
  }
  return extensions;
}

bool gl_draws_in_software() {
  if (mesa_draws_in_software(std::getenv("LIBGL_ALWAYS_SOFTWARE"), std::getenv("GALLIUM_DRIVER"))) return true;
  return only_software_devices(egl_device_extensions());
}

}  // namespace zentrovask::host::webkitgtk
