/*
 * Takes serials from an atomic counter and tests buffers for overlap by comparing addresses as
 * integers.
 */
#include "enginehost/session/session_common.h"

uint64_t session_take_serial(std::atomic<uint64_t>* counter) {
  uint64_t v = counter->load();
  do {
    // Stops at all ones instead of wrapping, so serials do not repeat.
    if (v == UINT64_MAX) return 0;
  } while (!counter->compare_exchange_weak(v, v + 1));
  return v;
}

int session_ranges_overlap(const void* a, size_t an, const void* b, size_t bn) {
  if (!a || !b || an == 0 || bn == 0) return 0;
  uintptr_t x = (uintptr_t)a, y = (uintptr_t)b;
  // Ends are exclusive: [0x10, 0x20) and [0x20, 0x30) share nothing.
  return x < y + bn && y < x + an;
}

int session_bad_output(const void* out, size_t n, const void* r1, size_t n1, const void* r2, size_t n2,
                       const void* r3, size_t n3) {
  if (!out) return 1;
  uintptr_t x = (uintptr_t)out;
  if (n > 0 && x + n < x) return 1;
  return session_ranges_overlap(out, n, r1, n1) || session_ranges_overlap(out, n, r2, n2) ||
         session_ranges_overlap(out, n, r3, n3);
}
