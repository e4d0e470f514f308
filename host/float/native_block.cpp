/*
 * Brackets plain float code with an x87_lanes window and counts, per thread, the blocks that held
 * and those refused. A caller pairs native_block_begin with native_block_end and takes the strict
 * path when either returns 0.
 */
#include "host/float/native_block.h"

#include <emmintrin.h>

#include <atomic>

#include "host/float/x87_lanes.h"

namespace {

std::atomic<int> g_native_on{1};
thread_local uint64_t t_held = 0, t_refused = 0;

}  // namespace

void native_blocks_enable(int on) { g_native_on.store(on ? 1 : 0, std::memory_order_relaxed); }

int native_blocks_enabled(void) { return g_native_on.load(std::memory_order_relaxed); }

uint64_t native_blocks_held(void) { return t_held; }

uint64_t native_blocks_refused(void) { return t_refused; }

int native_block_begin(NativeBlock* block) {
  block->open = 0;
  if (!native_blocks_enabled() || !x87_lanes_ready()) return 0;
  block->saved = x87_window_open();
  block->open = 1;
  return 1;
}

int native_block_end(NativeBlock* block) {
  if (!block->open) return 0;
  // Cleared first, so a second end on the same block returns 0 without closing or counting again.
  block->open = 0;
  if (x87_window_close(block->saved, x87_lanes_none())) {
    ++t_held;
    return 1;
  }
  ++t_refused;
  return 0;
}

int native_finite(const float* values, uint64_t count) {
  // Four lanes at a time: a value is not finite when its exponent bits are all set.
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
  // Gathers bad lanes without an early exit. For count 6 the loop tests values 0 to 3 and the
  // scalar tail 4 and 5; count 0 gives 1.
  __m128i bad = _mm_setzero_si128();
  uint64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    __m128i v = _mm_loadu_si128((const __m128i*)(const void*)(values + i));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_and_si128(v, exponent), exponent));
  }
  int ok = _mm_movemask_epi8(bad) == 0;
  for (; i < count; ++i) ok &= native_finite1(values[i]);
  return ok;
}
