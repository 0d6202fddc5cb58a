/*
 * Splits an address from left to right: scheme, then authority, then path and query, and last the
 * authority into host and port. A refusal at any step returns nothing, so a caller never sees a
 * half-filled Url. No state is kept between calls.
 */
#include "net/url.hpp"

#include <algorithm>
#include <cctype>

namespace zentrovask::net {

namespace {

// True for empty text as well; parse_url handles an empty port before asking.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  Url url;
  auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  // Schemes are case-insensitive: "HTTPS://" is https.
  std::string scheme(text.substr(0, scheme_end));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme == "https") {
    url.tls = true;
  } else if (scheme != "http") {
    return std::nullopt;
  }
  std::string_view rest = text.substr(scheme_end + 3);
  // Cutting here first keeps a colon or @ in the path or query from being taken for part of the
  // authority.
  size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
  if (auto hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;

  std::string_view port;
  bool bracketed = authority.front() == '[';
  if (bracketed) {
    // An IPv6 literal: connect to the bare address, name it in brackets.
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Without a colon, npos makes the substr below take the whole authority as host.
    auto colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    // A colon left in the host is an IPv6 literal without its brackets.
    if (url.host.find(':') != std::string::npos) return std::nullopt;
  }
  if (url.host.empty()) return std::nullopt;
  url.host_header = bracketed ? "[" + url.host + "]" : url.host;
  if (port.empty()) {
    // No port, or an empty one after the colon: the scheme's own.
    url.port = url.tls ? "443" : "80";
  } else {
    // At most five digits, so stoul cannot overflow and throw; "00080" passes and becomes "80".
    if (port.size() > 5 || !all_digits(port)) return std::nullopt;
    unsigned long number = std::stoul(std::string(port));
    if (number < 1 || number > 65535) return std::nullopt;
    url.port = std::to_string(number);
    url.host_header += ":" + url.port;
  }
  url.target = path.empty() ? "/" : std::string(path);
  if (url.target.front() == '?') url.target.insert(url.target.begin(), '/');
  return url;
}

}  // namespace zentrovask::net
