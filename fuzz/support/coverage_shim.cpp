// Edge coverage for libFuzzer from code built by g++.
//
// The project is C++23 and needs g++ (the Debian clang cannot use this
// libstdc++'s <expected>), and g++ has no -fsanitize=fuzzer. It does have
// -fsanitize-coverage=trace-pc, which calls __sanitizer_cov_trace_pc() at
// every basic block, and trace-cmp, whose hooks libFuzzer implements itself.
// Here each block transition (previous block, this block) is hashed into a
// table of 8-bit counters that is handed to libFuzzer as if the compiler had
// made it (inline 8-bit counters with their PC table), so libFuzzer's own
// feature tracking, corpus and "cov:" figures work as usual. The figures count
// table slots, so two edges may share one; with 2^18 slots that is rare.
//
// This file itself is built without coverage instrumentation.
#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);
void __sanitizer_cov_pcs_init(const uintptr_t* start, const uintptr_t* stop);
}

namespace {

constexpr size_t kSlots = size_t{1} << 18;

alignas(64) uint8_t counters[kSlots];
// One {pc, flags} pair per counter. There are no real PCs behind a slot, so
// each gets a made-up one; libFuzzer only needs them distinct.
uintptr_t pc_table[2 * kSlots];
thread_local uintptr_t previous_block = 0;

__attribute__((constructor)) void register_counters() {
  for (size_t i = 0; i < kSlots; ++i) {
    pc_table[2 * i] = i + 1;
    pc_table[2 * i + 1] = 0;
  }
  __sanitizer_cov_8bit_counters_init(counters, counters + kSlots);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kSlots);
}

}  // namespace

extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  // Fibonacci hashing spreads the return addresses over the table.
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const uintptr_t block = (pc * 0x9E3779B97F4A7C15ull) >> (64 - 18);
  ++counters[(block ^ previous_block) & (kSlots - 1)];
  previous_block = block >> 1;  // so that A->B and B->A differ
}

// g++ also traces floating-point comparisons; libFuzzer has no use for them.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
