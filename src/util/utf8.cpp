/*
 * Checks, repairs and trims UTF-8 held in byte views. The functions that walk a text share one
 * scanner, sequence_length, which judges the bytes at one position and tells how far to move on or
 * how many bytes to replace. decode_at turns an accepted sequence into a code point for the
 * white-space test. Nothing is kept between calls, and a trimmed view points into the caller's
 * bytes, so it lives no longer than they do.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zentrovask::util {
namespace {

// Length of the well-formed sequence that starts at `p`, or 0 when the bytes
// there are not well-formed. For an ill-formed start, `bad` receives the length
// of the maximal subpart to replace.
size_t sequence_length(const unsigned char* p, const unsigned char* end, size_t& bad) {
  unsigned char b0 = p[0];
  size_t avail = static_cast<size_t>(end - p);
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  // Grows as more bytes of a sequence prove good, so that a failure covers just those. For E2 82
  // 41 it ends at 2: the first two bytes are replaced together and 41 is read afresh.
  bad = 1;
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would be a
    // surrogate.
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi)) return 0;
    bad = 2;
    return cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi)) return 0;
    bad = 2;
    if (!cont(2)) return 0;
    bad = 3;
    return cont(3) ? 4 : 0;
  }
  return 0;
}

// `len` must be a nonzero result of sequence_length for `p`, as nothing is checked again here. E3
// 80 80 with length 3 gives 0x3000.
char32_t decode_at(const unsigned char* p, size_t len) {
  switch (len) {
    case 1: return p[0];
    case 2: return (char32_t(p[0] & 0x1F) << 6) | (p[1] & 0x3F);
    case 3: return (char32_t(p[0] & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    default:
      return (char32_t(p[0] & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) | (char32_t(p[2] & 0x3F) << 6) |
             (p[3] & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    // Skip ASCII in long strides: recordings are mostly ASCII JSON.
#if defined(__SSE2__)
    while (end - p >= 64) {
      __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16))),
                                 _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)),
                                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48))));
      // The mask gathers the top bit of each byte, and the OR lets one test cover all 64. On a
      // hit, the loops below find the place.
      if (_mm_movemask_epi8(any) != 0) break;
      p += 64;
    }
#endif
    while (end - p >= 8) {
      uint64_t word;
      // Copied because `p` may not be aligned for a 64-bit read.
      std::memcpy(&word, p, 8);
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t bad;
    size_t len = sequence_length(p, end, bad);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  auto end = p + bytes.size();
  while (p < end) {
    size_t bad;
    size_t len = sequence_length(p, end, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      p += bad;
    } else {
      out.append(reinterpret_cast<const char*>(p), len);
      p += len;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  auto begin = reinterpret_cast<const unsigned char*>(text.data());
  auto end = begin + text.size();
  // Front.
  while (begin < end) {
    size_t bad;
    size_t len = sequence_length(begin, end, bad);
    if (len == 0 || !is_unicode_white_space(decode_at(begin, len))) break;
    begin += len;
  }
  // Back: step to the start of the last code point.
  while (end > begin) {
    const unsigned char* start = end - 1;
    while (start > begin && (*start & 0xC0) == 0x80 && end - start < 4) --start;
    size_t bad;
    size_t len = sequence_length(start, end, bad);
    // The sequence must fill the whole tail. This also stops on length 0, before decode_at could
    // run on ill-formed bytes.
    if (len != static_cast<size_t>(end - start) || !is_unicode_white_space(decode_at(start, len))) break;
    end = start;
  }
  return std::string_view(reinterpret_cast<const char*>(begin), static_cast<size_t>(end - begin));
}

bool is_blank(std::string_view text) {
  // Fast path: a line that starts with a visible ASCII character is not blank.
  if (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.front());
    if (c > 0x20 && c < 0x80) return false;
  }
  return trim_unicode_white_space(text).empty();
}

}  // namespace zentrovask::util
