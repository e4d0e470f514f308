// The per-thread floating-point environment that the strict float helpers run under.
//
// Every thread that runs game arithmetic calls x87_environment_init() before anything else.
// The x87 unit is kept at 64-bit precision (it is used directly only for sine, cosine and
// the exponentials); the single-precision arithmetic itself runs in scalar double precision.
#pragma once

#include <stdint.h>

enum : uint32_t {
  X87_CONTROL_WORD_CLEAN = 0x037F, // all six exceptions masked, 64-bit precision, nearest
  X87_MXCSR_CLEAN = 0x9F80,        // all exceptions masked, nearest, flush-to-zero on
};

// Exception flag bits, the same positions in the x87 status word and in MXCSR.
enum : uint32_t {
  X87_FLAG_INVALID = 0x01,
  X87_FLAG_DENORMAL = 0x02,
  X87_FLAG_DIVZERO = 0x04,
  X87_FLAG_OVERFLOW = 0x08,
  X87_FLAG_UNDERFLOW = 0x10,
  X87_FLAG_INEXACT = 0x20,
  X87_FLAG_ALL = 0x3F,
};

// Resets the x87 unit (control word 0x37F, status word 0, registers empty) and MXCSR
// (0x9F80), then reads them back: 1 when all three show the clean environment, else 0.
int x87_environment_init(void);

// Raw reads of the calling thread's environment.
static inline uint16_t x87_read_control_word(void) {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

static inline uint16_t x87_read_status_word(void) {
  uint16_t sw;
  __asm__ volatile("fnstsw %0" : "=a"(sw));
  return sw;
}

static inline uint32_t x87_read_mxcsr(void) {
  uint32_t m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}
