// Coverage for code that GCC compiled. GCC's -fsanitize-coverage=trace-pc calls
// __sanitizer_cov_trace_pc at every basic block; libFuzzer's own version of that hook only says it
// is no longer supported. This one (linked first, so it is the one used) turns each call into a
// hit on a table of 8-bit counters that libFuzzer reads as it reads clang's own. The counter is
// chosen by the pair (previous block, this block), so the table records edges, as AFL's does.
// GCC's trace-cmp also reports floating-point comparisons, which libFuzzer has no hook for.
#include <stddef.h>
#include <stdint.h>

#define COUNTERS (1u << 18)
#define NOT_INSTRUMENTED __attribute__((no_sanitize_coverage, no_sanitize_address))

static uint8_t counters[COUNTERS] __attribute__((aligned(64)));
static __thread uintptr_t previous;

void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

__attribute__((constructor)) NOT_INSTRUMENTED static void register_counters(void) {
  __sanitizer_cov_8bit_counters_init(counters, counters + COUNTERS);
}

NOT_INSTRUMENTED void __sanitizer_cov_trace_pc(void) {
  const uintptr_t here = (uintptr_t)__builtin_return_address(0);
  const uintptr_t hashed = (here ^ (here >> 17)) * 0x9E3779B1u;
  counters[(hashed ^ previous) & (COUNTERS - 1)]++;
  previous = hashed >> 1;
}

NOT_INSTRUMENTED void __sanitizer_cov_trace_cmpf(float a, float b) {
  (void)a;
  (void)b;
}

NOT_INSTRUMENTED void __sanitizer_cov_trace_cmpd(double a, double b) {
  (void)a;
  (void)b;
}
