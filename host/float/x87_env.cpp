// Floating-point environment set-up of a game thread.
#include "host/float/x87_env.h"

__thread uint8_t x87_known_flags __attribute__((tls_model("initial-exec"))) = 0;

int x87_environment_init(void) {
  uint16_t cw = (uint16_t)X87_CONTROL_WORD_CLEAN;
  __asm__ volatile("fninit" ::: "memory");
  // FNINIT already gives 0x37F; loading it again keeps the result independent of that.
  __asm__ volatile("fldcw %0" : : "m"(cw) : "memory");
  uint16_t cw_read = x87_read_control_word();
  uint16_t sw_read = x87_read_status_word();

  uint32_t mxcsr = X87_MXCSR_CLEAN;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr) : "memory");
  uint32_t mxcsr_read = x87_read_mxcsr();

  int clean = cw_read == X87_CONTROL_WORD_CLEAN && sw_read == 0 && mxcsr_read == X87_MXCSR_CLEAN;
  // After the registers (the asm statements above clobber memory, so the store stays here).
  x87_known_flags = clean ? X87_KNOWN_OWNED : 0;
  return clean;
}
