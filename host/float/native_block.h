// Blocks of plain single-precision code that must give the strict helpers' bits: the
// window of x87_lanes.h (its rules hold here) around a whole loop, for code that is not
// written in its packed operations (scalar recurrences, mixed integer and float steps).
//
// A finite float operation whose result lies in the normal float range, or is an exact
// zero, gives the strict helper's bits; the window's close sees every operation that left
// that range. NaN operands pass without a flag and the two NaN rules differ, so the caller
// tests its inputs finite first (native_finite below). A block that did not hold is thrown
// away by its caller and run strictly on the same inputs; so a kernel writes no state the
// strict run would read before the close.
//
// Keep a block's loop in a function of its own that is not inlined, reading its inputs
// from memory and storing its results there: a call cannot be moved across the window's
// edges, so none of its operations can leave the window.
#pragma once

#include <stdint.h>
#include <string.h>

struct NativeBlock {
  uint32_t saved;  // MXCSR before the block
  int open;
};

// 1 with the window open when the thread may run a block natively (x87_lanes_ready, and the
// switch below on); 0 otherwise, nothing changed: take the strict path.
int native_block_begin(NativeBlock* block);
// Closes an open block: 1 when its results hold, 0 when the strict path must redo it.
// MXCSR is as before the block either way.
int native_block_end(NativeBlock* block);

// The process-wide switch: 0 sends every block to the strict path (the benchmarks compare
// both; the tests prove they agree). On by default.
void native_blocks_enable(int on);
int native_blocks_enabled(void);

// The blocks this thread ran natively and those whose close sent them back to the strict
// path.
uint64_t native_blocks_held(void);
uint64_t native_blocks_refused(void);

// 1 when no value is an infinity or NaN.
int native_finite(const float* values, uint64_t count);
static inline int native_finite1(float v) {
  uint32_t b;
  memcpy(&b, &v, sizeof b);
  return (b & 0x7F800000u) != 0x7F800000u;
}
