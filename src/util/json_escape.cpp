#include "util/json_escape.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZV_HAVE_X86 1
#endif

namespace zentrovask::util {
namespace {

// The longest escape of one byte: \u00XX.
constexpr size_t kMaxEscapeLength = 6;
// The vector loops store whole blocks before they know how much of one counts.
constexpr size_t kSlack = 32;

char* write_escape(char* out, unsigned char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out[0] = '\\';
  switch (c) {
    case '"': out[1] = '"'; return out + 2;
    case '\\': out[1] = '\\'; return out + 2;
    case '\b': out[1] = 'b'; return out + 2;
    case '\f': out[1] = 'f'; return out + 2;
    case '\n': out[1] = 'n'; return out + 2;
    case '\r': out[1] = 'r'; return out + 2;
    case '\t': out[1] = 't'; return out + 2;
    default:
      out[1] = 'u';
      out[2] = '0';
      out[3] = '0';
      out[4] = kHex[c >> 4];
      out[5] = kHex[c & 0xF];
      return out + 6;
  }
}

inline bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

char* escape_scalar(char* out, const char* p, const char* end) {
  for (; p < end; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (needs_escape(c)) {
      out = write_escape(out, c);
    } else {
      *out++ = static_cast<char>(c);
    }
  }
  return out;
}

#if ZV_HAVE_X86

// For every pattern of quotes and backslashes among eight bytes: the shuffle
// that spreads the eight bytes apart with a backslash before each marked one,
// and the length of the result. Shuffle indexes 0 to 7 pick the eight bytes,
// index 8 picks a backslash placed beside them.
struct Expansion {
  alignas(16) std::array<uint8_t, 16> shuffle;
  uint8_t length;
};

constexpr std::array<Expansion, 256> make_expansions() {
  std::array<Expansion, 256> table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    Expansion& e = table[mask];
    e.shuffle.fill(0x80);  // never stored past `length`
    unsigned pos = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (mask & (1u << i)) e.shuffle[pos++] = 8;
      e.shuffle[pos++] = static_cast<uint8_t>(i);
    }
    e.length = static_cast<uint8_t>(pos);
  }
  return table;
}

constexpr std::array<Expansion, 256> kExpansions = make_expansions();

__attribute__((target("ssse3"))) inline char* expand_eight(char* out, __m128i eight_and_backslashes, unsigned mask) {
  const Expansion& e = kExpansions[mask];
  __m128i spread =
      _mm_shuffle_epi8(eight_and_backslashes, _mm_load_si128(reinterpret_cast<const __m128i*>(e.shuffle.data())));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), spread);
  return out + e.length;
}

// Recordings are JSON lines: a quote every few bytes, control characters
// almost never. Sixteen bytes at a time: quotes and backslashes get their
// backslash through a table-driven shuffle, without a branch per quote; a
// block with a control character goes byte by byte.
__attribute__((target("ssse3"))) char* escape_ssse3(char* out, const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i below_space = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
    if (_mm_movemask_epi8(control) != 0) {
      out = escape_scalar(out, p, p + 16);
      p += 16;
      continue;
    }
    unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))));
    out = expand_eight(out, _mm_unpacklo_epi64(v, backslash), mask & 0xFF);
    out = expand_eight(out, _mm_unpackhi_epi64(v, backslash), mask >> 8);
    p += 16;
  }
  return escape_scalar(out, p, end);
}

// The same with thirty-two bytes tested at once.
__attribute__((target("avx2"))) char* escape_avx2(char* out, const char* p, const char* end) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i backslash = _mm256_set1_epi8('\\');
  const __m256i below_space = _mm256_set1_epi8(0x1F);
  const __m128i backslash16 = _mm_set1_epi8('\\');
  while (end - p >= 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(v, below_space), v);
    if (_mm256_movemask_epi8(control) != 0) {
      out = escape_scalar(out, p, p + 32);
      p += 32;
      continue;
    }
    uint32_t mask = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash))));
    __m128i low = _mm256_castsi256_si128(v);
    __m128i high = _mm256_extracti128_si256(v, 1);
    out = expand_eight(out, _mm_unpacklo_epi64(low, backslash16), mask & 0xFF);
    out = expand_eight(out, _mm_unpackhi_epi64(low, backslash16), (mask >> 8) & 0xFF);
    out = expand_eight(out, _mm_unpacklo_epi64(high, backslash16), (mask >> 16) & 0xFF);
    out = expand_eight(out, _mm_unpackhi_epi64(high, backslash16), mask >> 24);
    p += 32;
  }
  return escape_ssse3(out, p, end);
}

using EscapeFunction = char* (*)(char*, const char*, const char*);

EscapeFunction pick_escape() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return escape_avx2;
  return __builtin_cpu_supports("ssse3") ? escape_ssse3 : escape_scalar;
}

char* escape_into(char* out, const char* p, const char* end) {
  static const EscapeFunction escape = pick_escape();
  return escape(out, p, end);
}

#else

constexpr auto escape_into = escape_scalar;

#endif

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  size_t old_size = out.size();
  size_t room = text.size() * kMaxEscapeLength + 2 + kSlack;
  out.resize_and_overwrite(old_size + room, [&](char* data, size_t) {
    char* w = data + old_size;
    *w++ = '"';
    w = escape_into(w, text.data(), text.data() + text.size());
    *w++ = '"';
    return static_cast<size_t>(w - data);
  });
}

std::string json_array_of_lines(std::string_view lines) {
  std::string out;
  out.reserve(lines.size() + lines.size() / 4 + 16);
  out += '[';
  for (size_t start = 0;;) {
    size_t end = lines.find('\n', start);
    append_json_string(out, lines.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    out += ',';
    start = end + 1;
  }
  out += ']';
  return out;
}

}  // namespace zentrovask::util
