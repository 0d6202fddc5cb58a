#pragma once
// The embedded front end: a constant table of zstd-compressed files compiled
// into the executable, decompressed per request and never cached.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrovask::host {

struct EmbeddedAsset {
  std::string_view path;            // "/index.html", "/assets/index-xxxx.js"
  std::span<const uint8_t> stored;  // one zstd frame
  size_t size = 0;                  // bytes after decompression
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The decompressed bytes of the asset stored under exactly `path`, or none.
  std::optional<std::string> get(std::string_view path) const;
  // Every stored path, in table order.
  std::vector<std::string_view> list() const;

 private:
  std::span<const EmbeddedAsset> assets_;
};

// What the web view receives for one request.
struct ServedAsset {
  std::string path;  // the asset actually served
  std::string content_type;
  std::string bytes;
};

// Serves a request path: the path itself, then with ".html", then with
// "/index.html", and otherwise the page "/index.html". None only when the
// table holds no page at all.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path);

// The content type that follows from a path's extension.
std::string content_type_for(std::string_view path);

}  // namespace zentrovask::host
