#pragma once
// The parts of an http or https address that a request needs.
#include <optional>
#include <string>
#include <string_view>

namespace zentrovask::net {

struct Url {
  bool tls = false;         // https
  std::string host;         // without brackets for IPv6 literals
  std::string port;         // always set: the given port (1-65535), or 80 / 443
  std::string target;       // path and query; "/" when empty
  std::string host_header;  // host[:port], IPv6 literals in brackets
};

// Nothing when the address is not an absolute http or https address. The
// scheme is case-insensitive; an IPv6 host must be in brackets.
std::optional<Url> parse_url(std::string_view text);

}  // namespace zentrovask::net
