#pragma once
// Which built-in commands of the host a window may call, and the address
// scope of the opener. Everything not granted is refused.
#include <string>
#include <string_view>
#include <vector>

namespace zentrovask::host {

// The prefix of every built-in command: "plugin:<plug-in>|<command>".
inline constexpr std::string_view kBuiltinPrefix = "plugin:";

struct GrantSet {
  std::string window_label;               // the one window the set is granted to
  std::vector<std::string> commands;      // full names, e.g. "plugin:store|load"
  std::vector<std::string> opener_scope;  // address patterns, "*" matches any run of characters

  // Whether the window `label` may call the built-in command `command`.
  bool allows(std::string_view label, std::string_view command) const;
  // Whether the opener may open `address`.
  bool opener_allows(std::string_view address) const;
};

// The host's refusal of a built-in command outside the grant set.
std::string not_allowed_text(std::string_view command, std::string_view label);

// A pattern where "*" stands for any run of characters (also none) and every
// other character stands for itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zentrovask::host
