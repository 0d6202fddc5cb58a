#pragma once
// The one HTTP operation the updater needs: GET a URL (http or https) and
// stream its body. Small on purpose, so that a shared HTTP client can take
// its place without touching the updater.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace zentrovask::host::plugins {

class BodySink {
 public:
  virtual ~BodySink() = default;
  // The response is 2xx; its length when the server gave one.
  virtual void started(std::optional<uint64_t> content_length) = 0;
  // One piece of the body; an error stops the download.
  virtual std::expected<void, std::string> chunk(std::string_view bytes) = 0;
};

// GETs `url`, following up to five redirects, refusing a body over `limit`
// bytes. Every step (connect, handshake, each read) has `step_timeout`.
runtime::Task<std::expected<void, std::string>> http_get(std::string url, BodySink& sink, uint64_t limit,
                                                         std::chrono::seconds step_timeout);

}  // namespace zentrovask::host::plugins
