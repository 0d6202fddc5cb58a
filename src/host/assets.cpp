/*
 * Turns a request path into a file of the embedded table with its content type. The path is
 * cleaned first, then tried under several names, and the first that can be decompressed is served,
 * typed by the name found and not the one asked for. A path that matches nothing gets the index
 * page, so even a missing script is answered with HTML.
 */
#include "host/assets.hpp"

#include <zstd.h>

#include <algorithm>
#include <cctype>

namespace zentrovask::host {

std::optional<std::string> AssetTable::get(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path != path) continue;
    std::string bytes(asset.size, '\0');
    size_t n = ZSTD_decompress(bytes.data(), bytes.size(), asset.stored.data(), asset.stored.size());
    // A frame longer than the buffer is an error in zstd; a shorter one is caught by the size
    // check, which would otherwise leave zero bytes at the end.
    if (ZSTD_isError(n) || n != asset.size) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

std::vector<std::string_view> AssetTable::list() const {
  std::vector<std::string_view> paths;
  for (const auto& asset : assets_) paths.push_back(asset.path);
  return paths;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path part of a request: no query or fragment, percent escapes decoded,
// always starting with "/".
std::string normalise(std::string_view request) {
  // Cutting before decoding keeps an escaped "%3F" in the path instead of starting a query there.
  request = request.substr(0, request.find_first_of("?#"));
  std::string path;
  for (size_t i = 0; i < request.size(); ++i) {
    // An escape without two hex digits is copied as it stands. "%41" gives 4 * 16 + 1 = 65, "A";
    // the extra step of 2 skips its digits.
    if (request[i] == '%' && i + 2 < request.size()) {
      int hi = hex_value(request[i + 1]);
      int lo = hex_value(request[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    path.push_back(request[i]);
  }
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  return path;
}

std::optional<ServedAsset> serve_stored(const AssetTable& table, const std::string& path) {
  auto bytes = table.get(path);
  if (!bytes) return std::nullopt;
  return ServedAsset{path, content_type_for(path), std::move(*bytes)};
}

}  // namespace

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = normalise(request_path);
  // "/docs/" names the same page as "/docs".
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") {
    // "/docs" tries "/docs", "/docs.html" and "/docs/index.html", in that order.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
      if (auto served = serve_stored(table, candidate)) return served;
    }
  }
  return serve_stored(table, "/index.html");
}

std::string content_type_for(std::string_view path) {
  auto slash = path.rfind('/');
  // Only the last segment counts, so the dot in "/v1.2/readme" makes no extension.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    // The cast matters: tolower is undefined for a negative char, which bytes above 127 can be.
    for (char c : name.substr(dot + 1)) ext.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
  };
  for (const auto& [extension, type] : kTypes) {
    if (ext == extension) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace zentrovask::host
