#include "host/float/native_block.h"

#include <emmintrin.h>

#include <atomic>

#include "host/float/x87.h"

namespace {

std::atomic<int> g_native_on{1};
thread_local uint64_t t_held = 0, t_refused = 0;

enum : uint32_t {
  MXCSR_FLAGS = 0x3F,
  MXCSR_ROUNDING = 0x6000,
  MXCSR_BLOCK = 0x1F80,  // all exceptions masked, nearest, no flush-to-zero, no denormals-are-zero
  // Any of these means some result left the range where the two paths agree.
  MXCSR_REFUSE = X87_FLAG_INVALID | X87_FLAG_DENORMAL | X87_FLAG_DIVZERO | X87_FLAG_OVERFLOW | X87_FLAG_UNDERFLOW,
};

// The memory clobbers keep every load and store of the block inside the window.
inline uint32_t read_csr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
  return v;
}

inline void write_csr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }

}  // namespace

void native_blocks_enable(int on) { g_native_on.store(on ? 1 : 0, std::memory_order_relaxed); }

int native_blocks_enabled(void) { return g_native_on.load(std::memory_order_relaxed); }

uint64_t native_blocks_held(void) { return t_held; }

uint64_t native_blocks_refused(void) { return t_refused; }

int native_block_begin(NativeBlock* block) {
  block->open = 0;
  if (!native_blocks_enabled()) return 0;
  uint32_t csr = read_csr();
  if ((csr & MXCSR_ROUNDING) != 0) return 0;
  block->saved = csr;
  block->open = 1;
  // The flags are cleared only inside the window: the end puts back every one that was set.
  write_csr(MXCSR_BLOCK);
  return 1;
}

int native_block_end(NativeBlock* block) {
  if (!block->open) return 0;
  block->open = 0;
  uint32_t flags = read_csr() & MXCSR_FLAGS;
  write_csr(block->saved);
  if (flags & MXCSR_REFUSE) {
    ++t_refused;
    return 0;
  }
  if (flags & X87_FLAG_INEXACT) x87_raise_inexact();
  ++t_held;
  return 1;
}

int native_finite(const float* values, uint64_t count) {
  // Four lanes at a time: a value is not finite when its exponent bits are all set.
  const __m128i exponent = _mm_set1_epi32(0x7F800000);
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
