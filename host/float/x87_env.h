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
// On 1 the thread's flags belong to the helpers from now on (see the flag mirror below).
int x87_environment_init(void);

// ---- the flag mirror ------------------------------------------------------------------------
//
// Raising a flag, and even reading the status registers to see whether it is set already,
// costs many times the arithmetic. So each thread keeps in x87_known_flags the flags it knows
// to be set in both the x87 status word and MXCSR, and a helper raises a flag only when the
// mirror lacks it. The mirror can only be ahead of the registers if a flag is cleared behind
// it; this is why it holds:
//   - A thread's mirror starts at 0 (thread-local storage starts zeroed): not owned. On a
//     thread that is not owned the helpers read the registers before every raise, as
//     before; nothing is assumed.
//   - x87_environment_init clears the registers first and only then marks the thread owned
//     with no flag known. It is the only helper that clears flags.
//   - A helper that raises flags on an owned thread sets them in both units first and then
//     records them with one plain store. Every write of the mirror follows the register
//     change it describes, so an interruption between the two (a signal handler that runs
//     x87_environment_init) leaves the mirror behind the registers, never ahead.
//   - fork copies the registers and the mirror together; a new thread starts not owned.
//   - A signal handler gets a fresh environment from the kernel, and whatever it does to the
//     flags is undone when it returns. A handler that runs these helpers calls
//     x87_environment_init first, like any thread (its environment is not the helpers'
//     anyway); afterwards the interrupted code raises again once, which is harmless.
//   - Code that saves the environment, works and restores it (feholdexcept with feupdateenv,
//     the pattern of the maths library) keeps every flag that was set before: nothing to do.
// What remains is code outside the helpers that clears flags on an owned thread:
// feclearexcept, fesetexceptflag, fesetenv or fldenv with an environment saved before the
// flags were raised, fnclex, fninit, frstor, fxrstor, xrstor or ldmxcsr. Such code calls
// x87_flags_forget() (or x87_environment_init) before the helpers run again. Nothing in this
// program clears flags that way; the tests and benchmarks clear them through
// x87_environment_init.
enum : uint8_t { X87_KNOWN_OWNED = 0x80 };  // with the X87_FLAG_ bits known to be set

extern __thread uint8_t x87_known_flags __attribute__((tls_model("initial-exec")));

// After code outside the helpers may have cleared flags: the next raise of each flag is
// made again. The thread stays owned if it was.
static inline void x87_flags_forget(void) { x87_known_flags &= X87_KNOWN_OWNED; }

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
