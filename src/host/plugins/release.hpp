#pragma once
// The update manifest and version order.
#include <compare>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentrovask::host::plugins {

// The platform key under which the manifest names this build's download.
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";

struct Release {
  std::string version;
  std::optional<std::string> date;  // "pub_date"
  std::optional<std::string> body;  // "notes"
  std::string url;
  std::string signature;
};

// Compares "MAJOR.MINOR.PATCH[-PRE][+BUILD]" versions (a leading "v" is
// allowed); none when either is not such a version.
std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b);

// Reads a manifest {"version", "notes"?, "pub_date"?, "platforms": {target:
// {"url", "signature"}}}: the release when it is newer than `current`, none
// when it is not, an error when the manifest cannot be used.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view text, std::string_view current,
                                                                 std::string_view target = kUpdateTarget);

}  // namespace zentrovask::host::plugins
