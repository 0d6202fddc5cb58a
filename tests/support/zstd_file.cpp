/*
 * Compresses a text into a single zstd frame in memory for fixtures, throwing std::runtime_error
 * when the library reports an error.
 */
#include "support/zstd_file.hpp"

#include <zstd.h>

#include <stdexcept>

namespace zentrovask::testkit {

// ZSTD_compressBound gives the worst-case size, so compression cannot run out of room, and the
// final resize cuts the buffer to the frame's real length.
std::string zstd_compress(std::string_view text, int level) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

}  // namespace zentrovask::testkit
