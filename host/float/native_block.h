// Blocks of plain single-precision arithmetic that must give the strict helpers' bits.
//
// For a finite float operand and a result in the normal float range (or an exact zero) each
// strict operation gives the bits of the processor's own single-precision operation: a 24-bit
// register value in that range is a float, and the double-precision step rounds as once. The
// two differ only where a result leaves that range (the register keeps the exponent, the
// float overflows or loses bits below 2^-126) or where NaNs meet (the selection rules
// differ). So a block of work runs natively when
//   - its inputs are finite (the caller checks them, native_finite below), and
//   - the processor reports no invalid, denormal, zero-divide, overflow or underflow flag for
//     the block, run with flush-to-zero off, nearest rounding and all exceptions masked;
// otherwise the caller throws the native results away and runs the strict path on the same
// inputs. Inexact, the one flag a good block may raise, is raised through the helpers, so the
// flags end as the strict path would leave them.
//
// The kernel between begin and end reads its inputs and writes its results through pointers
// (memory the compiler must treat as seen by the flag reads), ideally in a function of its
// own that is not inlined, so no operation of the block moves outside the window.
#pragma once

#include <stdint.h>

struct NativeBlock {
  uint32_t saved;  // MXCSR before the block
  int open;
};

// 1 when the environment lets a block run natively (MXCSR at nearest rounding, and the
// switch below on), with the processor's flags cleared for the block; 0 otherwise, nothing
// changed: take the strict path.
int native_block_begin(NativeBlock* block);
// Ends an open block: 1 when its results hold, 0 when the strict path must redo it. The
// environment is back as it was before the block either way.
int native_block_end(NativeBlock* block);

// The process-wide switch: 0 sends every block to the strict path (the benchmarks compare
// both; the tests prove they agree). On by default.
void native_blocks_enable(int on);
int native_blocks_enabled(void);

// The blocks this thread ran natively and those the processor's flags sent back to the
// strict path since the thread started.
uint64_t native_blocks_held(void);
uint64_t native_blocks_refused(void);

// 1 when no value is an infinity or NaN.
int native_finite(const float* values, uint64_t count);
static inline int native_finite1(float v) {
  uint32_t b;
  __builtin_memcpy(&b, &v, sizeof b);
  return (b & 0x7F800000u) != 0x7F800000u;
}
