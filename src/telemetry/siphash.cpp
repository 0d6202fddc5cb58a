/*
 * Computes a keyed 64-bit hash over a byte span. The key seeds four state words, each 8-byte word
 * of the message is compressed into them, and a closing word and extra rounds finish the mix
 * before the four words are folded into one.
 */
#include "telemetry/siphash.hpp"

#include <bit>

namespace zentrovask::telemetry {

namespace {

struct SipState {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void compress(uint64_t word, unsigned rounds) {
    v3 ^= word;
    for (unsigned i = 0; i < rounds; ++i) round();
    v0 ^= word;
  }
};

uint64_t load_le64(const uint8_t* bytes) {
  uint64_t word = 0;
  // Goes from the highest byte down, so the result does not depend on the machine's byte order or
  // on alignment.
  for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
  return word;
}

}  // namespace

uint64_t siphash(unsigned compression_rounds, unsigned finalization_rounds, uint64_t k0, uint64_t k1,
                 std::span<const uint8_t> message) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const size_t whole = message.size() / 8 * 8;
  for (size_t i = 0; i < whole; i += 8) s.compress(load_le64(message.data() + i), compression_rounds);

  // The last word: the remaining bytes, then the message length modulo 256
  // in the top byte.
  uint64_t last = static_cast<uint64_t>(message.size() & 0xff) << 56;
  // A 9-byte message has whole = 8, so message[8] lands in the lowest byte and 9 in the top one.
  for (size_t i = whole; i < message.size(); ++i) last |= static_cast<uint64_t>(message[i]) << (8 * (i - whole));
  s.compress(last, compression_rounds);

  s.v2 ^= 0xff;
  for (unsigned i = 0; i < finalization_rounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash13_zero_key(std::span<const uint8_t> message) { return siphash(1, 3, 0, 0, message); }

}  // namespace zentrovask::telemetry
