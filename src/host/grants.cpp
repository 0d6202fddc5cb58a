/*
 * Decides which built-in commands a window may call and which addresses the opener may open. Label
 * and command must match exactly, addresses need one fitting pattern, and empty lists refuse
 * everything.
 */
#include "host/grants.hpp"

#include <algorithm>

namespace zentrovask::host {

bool GrantSet::allows(std::string_view label, std::string_view command) const {
  if (label != window_label) return false;
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

bool GrantSet::opener_allows(std::string_view address) const {
  return std::any_of(opener_scope.begin(), opener_scope.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, address); });
}

std::string not_allowed_text(std::string_view command, std::string_view label) {
  return "command " + std::string(command) + " not allowed on window \"" + std::string(label) + "\"";
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Greedy matching with one back-tracking point per star: linear enough for
  // address patterns and never recursive.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character and the pattern after it starts over. For "a*bc" on
      // "abbc", c fails against the second b, so the star takes the first b and "bc" then fits.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace zentrovask::host
