/*
 * Compares paths by component, purely as text: links and ".." are not resolved. Both prefix
 * functions rest on the same split, so they agree on what counts as a match.
 */
#include "platform/path_text.hpp"

#include <vector>

#include "util/utf8.hpp"

namespace zentrovask::platform {
namespace {

std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  bool first = true;
  for (const auto& part : path) {
    const std::string& text = part.native();
    // A trailing separator yields an empty last part, so "/a/b/" splits like "/a/b". A leading "."
    // is kept, so "./a" does not begin with "a".
    if (text.empty() || (text == "." && !first)) {
      first = false;
      continue;
    }
    first = false;
    parts.push_back(text);
  }
  return parts;
}

}  // namespace

std::string path_to_text_lossy(const std::filesystem::path& path) { return util::utf8_lossy(path.native()); }

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base) {
  return strip_prefix(path, base).has_value();
}

std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path,
                                                  const std::filesystem::path& base) {
  auto whole = components(path);
  auto prefix = components(base);
  if (prefix.size() > whole.size()) return std::nullopt;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (whole[i] != prefix[i]) return std::nullopt;
  }
  std::filesystem::path rest;
  // "/a/b/c" without "/a" loses "/" and "a" and leaves the relative "b/c"; equal paths leave an
  // empty path, which still counts as a match.
  for (size_t i = prefix.size(); i < whole.size(); ++i) rest /= whole[i];
  return rest;
}

}  // namespace zentrovask::platform
