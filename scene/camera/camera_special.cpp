/*
 * Vets a course-placed shot record by copying it into words, matching its kind to the shot code,
 * then testing its floats and the geometry its selector uses.
 */
#include "scene/camera/camera_special.h"

#include <string.h>

#include "host/float/x87.h"

namespace {

float word_float(const uint32_t* w, uint32_t i) { return x87_from_bits32(w[i]); }

// An exponent field of all ones is an infinity or a NaN, so the test works on the bits.
int finite(float v) { return (x87_bits32(v) & 0x7F800000u) != 0x7F800000u; }

// Negative zero compares equal to 0.0f and counts as zero too.
int zero_scale(const uint32_t* w) {
  for (uint32_t k = 0; k < 3; k++)
    if (word_float(w, CAMERA_SPECIAL_SCALES + k) == 0.0f) return 1;
  return 0;
}

}  // namespace

int camera_special_check_record(const void* record, int32_t code) {
  if (!record) return 22;
  uint32_t w[CAMERA_SPECIAL_FIELDS];
  memcpy(w, record, sizeof w);
  uint32_t kind = w[CAMERA_SPECIAL_KIND];
  uint32_t selector = w[CAMERA_SPECIAL_SELECTOR];
  if (code == '[') {
    if (kind != CAMERA_SPECIAL_KIND_TRACKING || selector > 3) return 22;
  } else if (code == '\\') {
    if (kind != CAMERA_SPECIAL_KIND_FLYBY) return 22;
  } else {
    return 22;
  }
  // Course data reaches here unchecked: refuse what would divide by zero or carry a NaN.
  for (uint32_t i = 3; i < CAMERA_SPECIAL_FIELDS; i++) {
    // These two words are not tested as floats; the selector was range-checked above for '['
    // records.
    if (i == CAMERA_SPECIAL_ABSOLUTE || i == CAMERA_SPECIAL_SELECTOR) continue;
    if (!finite(word_float(w, i))) return 22;
  }
  if (code == '\\') {
    if (!(word_float(w, CAMERA_SPECIAL_DURATION) > 0.0f)) return 22;
    return zero_scale(w) ? 22 : 0;
  }
  // Selectors 1 and 3 pass with zero scales.
  if (selector == 0 && zero_scale(w)) return 22;
  if (selector == 2) {
    if (zero_scale(w)) return 22;
    // A placement with non-zero scales is invertible: points equal after it are equal before.
    const uint32_t* p = &w[CAMERA_SPECIAL_POINTS];
    int same = 1;
    // One differing coordinate is enough, so (1, 2, 3) and (1, 2, 4) pass.
    for (uint32_t k = 0; k < 3; k++)
      if (word_float(p, k) != word_float(p, 3 + k)) same = 0;
    if (same) return 22;
  }
  return 0;
}
