/*
 * Fills and checks the record that adapts per-frame factors to 60 or 90 steps per second; the
 * value and power functions run the check first, so a record altered after physics_rate_init
 * yields 0 or an error.
 */
#include "game/actors/physics_rate.h"

#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

namespace {

// The constants as the console stores them: 1/60, 1/90 and 2/3 rounded to single.
const uint32_t kStep60 = 0x3C888889u;
const uint32_t kStep90 = 0x3C360B61u;
const uint32_t kTwoThirds = 0x3F2AAAABu;

}  // namespace

void physics_rate_init(PhysicsStepRate* rate, uint32_t code) {
  if (!rate) return;
  rate->code = code;
  if (code == PHYSICS_RATE_60) {
    rate->step_seconds = x87_from_bits32(kStep60);
    rate->exponent = 1.0f;
  } else if (code == PHYSICS_RATE_90) {
    rate->step_seconds = x87_from_bits32(kStep90);
    rate->exponent = x87_from_bits32(kTwoThirds);
  } else {
    rate->step_seconds = 0.0f;
    rate->exponent = 0.0f;
  }
}

int physics_rate_check(const PhysicsStepRate* rate) {
  if (!rate) return ZARN_EINVAL;
  // Bits are compared, so even a last-place difference in either field is refused.
  uint32_t step = x87_bits32(rate->step_seconds), exponent = x87_bits32(rate->exponent);
  if (rate->code == PHYSICS_RATE_60)
    return step == kStep60 && exponent == 0x3F800000u ? ZARN_OK : ZARN_EINVAL;
  if (rate->code == PHYSICS_RATE_90)
    return step == kStep90 && exponent == kTwoThirds ? ZARN_OK : ZARN_EINVAL;
  return ZARN_ENOTSUP;
}

uint32_t physics_rate_value(const PhysicsStepRate* rate) {
  if (physics_rate_check(rate) != ZARN_OK) return 0;
  return rate->code == PHYSICS_RATE_60 ? 60u : 90u;
}

// Makes a factor act equally over time at both rates: 0.729 becomes about 0.81 at 90, and three
// steps of 0.81 give the same 0.531 as two frames of 0.729.
int physics_rate_pow(const PhysicsStepRate* rate, float x, float* out) {
  if (out) *out = 0.0f;
  if (!out) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  // Written as a negated range test so that NaN is refused too.
  if (!(x >= 0.0f && x <= 1.0f)) return ZARN_EINVAL;
  // The x87 power, not the C library's: its bits are the same on every host and compiler.
  *out = rate->code == PHYSICS_RATE_60 ? x : float_pow(x, rate->exponent);
  return ZARN_OK;
}
