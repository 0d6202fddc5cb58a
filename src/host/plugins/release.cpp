/*
 * Decides whether an update manifest offers a newer release than the running version. The manifest
 * text is parsed strictly, its version is ordered against the current one, and only a newer
 * version leads on to the platform entry and a filled Release. Ordering splits both texts into
 * three numbers and a list of pre-release parts, then compares the numbers first and the parts on
 * a tie. Nothing here keeps state between calls; failures come back as an empty optional from the
 * comparison and as a message from the manifest reading.
 */
#include "host/plugins/release.hpp"

#include <charconv>
#include <vector>

#include "util/json_strict.hpp"

namespace zentrovask::host::plugins {

namespace {

struct Version {
  uint64_t numbers[3] = {};
  std::vector<std::string> pre;  // empty: a release, which sorts after its pre-releases
};

bool is_number(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with("v")) text.remove_prefix(1);
  // Build text goes before the dash is looked for, so "1.2.3+a-b" has no pre-release.
  text = text.substr(0, text.find('+'));
  Version version;
  auto dash = text.find('-');
  std::string_view core = text.substr(0, dash);
  if (dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    if (pre.empty()) return std::nullopt;
    size_t start = 0;
    // The bound includes pre.size() so that a trailing dot, as in "rc.", yields one more, empty
    // part and is refused.
    while (start <= pre.size()) {
      auto dot = pre.find('.', start);
      auto part = pre.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (part.empty()) return std::nullopt;
      version.pre.emplace_back(part);
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    auto part = core.substr(0, dot);
    if (!is_number(part)) return std::nullopt;
    // The part is all digits by now, so the only error left is a number too large for 64 bits.
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), version.numbers[i]);
    if (error != std::errc()) return std::nullopt;
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      core.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return version;
}

std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The sizes are swapped on purpose: for "1.0.0" against "1.0.0-rc.1" this is 2 <=> 0, so the
  // release is greater.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // no pre-release sorts last
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = is_number(a[i]), bn = is_number(b[i]);
    if (an && bn) {
      // Digits are compared as text, so no length overflows; the shorter goes first, which puts
      // "9" before "10".
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      if (auto c = a[i] <=> b[i]; c != 0) return c;
    } else if (an != bn) {
      // A numeric part sorts before a textual one: "1" before "beta".
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i] <=> b[i]; c != 0) {
      return c;
    }
  }
  // All shared parts are equal, so the longer list is later: "rc" before "rc.1".
  return a.size() <=> b.size();
}

const util::json* string_member(const util::json& object, std::string_view key) {
  const util::json* value = util::unique_member(object, key);
  return value != nullptr && value->is_string() ? value : nullptr;
}

}  // namespace

std::optional<std::strong_ordering> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (auto c = va->numbers[i] <=> vb->numbers[i]; c != 0) return c;
  }
  return compare_pre(va->pre, vb->pre);
}

std::expected<std::optional<Release>, std::string> read_manifest(std::string_view text, std::string_view current,
                                                                 std::string_view target) {
  auto manifest = util::parse_strict(text);
  if (!manifest || !manifest->is_object())
    return std::unexpected(std::string("the update manifest is not a JSON object"));
  const util::json* version = string_member(*manifest, "version");
  if (version == nullptr) return std::unexpected(std::string("the update manifest names no version"));
  auto order = compare_versions(version->get<std::string>(), current);
  if (!order) return std::unexpected("the update manifest's version is not a version: " + version->get<std::string>());
  // Returning before the platforms are read means that a manifest with nothing newer is no error
  // even if it lacks this target.
  if (*order != std::strong_ordering::greater) return std::optional<Release>();

  const util::json* platforms = util::unique_member(*manifest, "platforms");
  const util::json* entry =
      platforms != nullptr && platforms->is_object() ? util::unique_member(*platforms, target) : nullptr;
  if (entry == nullptr || !entry->is_object()) {
    return std::unexpected("the update manifest has no release for " + std::string(target));
  }
  const util::json* url = string_member(*entry, "url");
  const util::json* signature = string_member(*entry, "signature");
  if (url == nullptr) return std::unexpected("the update manifest has no download address for " + std::string(target));
  Release release;
  release.version = version->get<std::string>();
  release.url = url->get<std::string>();
  release.signature = signature != nullptr ? signature->get<std::string>() : std::string();
  // Date and notes are optional: when missing or not a string they stay unset, and the release
  // still stands.
  if (const util::json* date = string_member(*manifest, "pub_date")) release.date = date->get<std::string>();
  if (const util::json* notes = string_member(*manifest, "notes")) release.body = notes->get<std::string>();
  return std::optional<Release>(std::move(release));
}

}  // namespace zentrovask::host::plugins
