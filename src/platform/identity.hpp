#pragma once
// Who the application is, in one place: the names the desktop, the settings
// folder and the telemetry folder know it by, and its version. The build reads
// the version from here too, for the package it makes.
#include <string_view>

namespace zentrovask::identity {

inline constexpr std::string_view kProductName = "ゼントロバスク";
inline constexpr std::string_view kVersion = "1.0.0";
// Also the name of the settings folder under the roaming folder, and of the
// desktop entry and its icon.
inline constexpr std::string_view kIdentifier = "com.zentrovask.app";
inline constexpr std::string_view kPackageName = "zentrovask";
inline constexpr std::string_view kSettingsFileName = "settings.json";
// The folder of the machine id and the telemetry queue under the local folder.
inline constexpr std::string_view kTelemetryFolder = "Zentrovask";

}  // namespace zentrovask::identity
