#pragma once
// SipHash with the number of compression and finalisation rounds as
// parameters: 2 and 4 give the SipHash-2-4 of the original paper, 1 and 3 the
// faster SipHash-1-3 that the machine id is built with.
#include <cstdint>
#include <span>

namespace zentrovask::telemetry {

// The 64-bit hash of `message` under the key (k0, k1), each half read from
// the 16 key bytes in little-endian order.
uint64_t siphash(unsigned compression_rounds, unsigned finalization_rounds, uint64_t k0, uint64_t k1,
                 std::span<const uint8_t> message);

// SipHash-1-3 with a key of sixteen zero bytes.
uint64_t siphash13_zero_key(std::span<const uint8_t> message);

}  // namespace zentrovask::telemetry
