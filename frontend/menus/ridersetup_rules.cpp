/*
 * Makes the rider setup screen's decisions, reaching the keyboard and the store through callbacks.
 * ridersetup_name_entry opens the keyboard, and ridersetup_keyboard_closed then saves the name and
 * resets the step they share.
 */
#include <string.h>

#include "frontend/menus/fe_ridersetup.h"

int ridersetup_name_entry(int32_t* step, const RiderNameKeyboardOps* ops) {
  if (!step || !ops || !ops->create || !ops->configure || !ops->fill || !ops->open) return 22;
  if (*step < 0) *step = 0;
  // Once all steps are done, further calls get 16 until the step is reset.
  if (*step >= (int32_t)RIDERSETUP_NAME_STEPS) return 16;
  while (*step < (int32_t)RIDERSETUP_NAME_STEPS) {
    int rc = 0;
    switch (*step) {
      case 0: rc = ops->create(ops->context); break;
      case 1: rc = ops->configure(ops->context, RIDERSETUP_KEYBOARD_CHARS); break;
      case 2: rc = ops->fill(ops->context); break;
      default: rc = ops->open(ops->context); break;
    }
    // The step has not advanced yet, so the next call retries the failed operation without
    // repeating earlier ones.
    if (rc != 0) return rc;
    ++*step;
  }
  return 0;
}

int ridersetup_keyboard_closed(int32_t* step, int32_t accepted, const char* text, const RiderSetupStore* store) {
  if (step) *step = 0;
  if (!accepted) return 0;
  if (!text) return 22;
  if (!text[0]) return 0;
  if (!store || !store->set_name) return 22;
  char name[RIDERSETUP_NAME_LIMIT + 1];
  // Longer text is cut to the limit, leaving room for the terminator.
  size_t n = strnlen(text, RIDERSETUP_NAME_LIMIT);
  memcpy(name, text, n);
  name[n] = 0;
  return store->set_name(store->context, name);
}

int ridersetup_outfit_closed(int32_t chosen, int32_t outfit, const RiderSetupStore* store) {
  if (!chosen) return 0;
  if (!store || !store->set_option) return 22;
  return store->set_option(store->context, outfit);
}

void ridersetup_grey_option(uint32_t* flags, float* alpha) {
  if (flags) *flags |= RIDERSETUP_FLAG_DISABLED;
  if (alpha && !(*alpha <= 0.5f)) *alpha = 0.5f;  // a NaN is capped too
}

// Clears bits 5 and 6, then sets bit 5: 0x47 becomes 0x27.
uint32_t ridersetup_gba_flags(uint32_t word) { return (word & ~0x60u) | 0x20u; }
