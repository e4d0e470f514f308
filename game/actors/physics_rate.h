// The rate record of one simulation step: 60 or 90 steps per second.
#pragma once

#include <stdint.h>

enum : uint32_t {
  PHYSICS_RATE_60 = '<',  // 60 steps per second
  PHYSICS_RATE_90 = 'Z',  // 90 steps per second
};

struct PhysicsStepRate {
  uint32_t code;       // PHYSICS_RATE_60 or PHYSICS_RATE_90
  float step_seconds;  // 1/60 or 1/90
  float exponent;      // per-step exponent of a per-60-Hz-frame factor: 1 or 2/3
};

// Fills the record from its code; any other code leaves a record the check refuses.
void physics_rate_init(PhysicsStepRate* rate, uint32_t code);
// 0 when the record holds the exact constants of its rate; 22 when not; 129 for any
// other rate code.
int physics_rate_check(const PhysicsStepRate* rate);
// 60 or 90 for a checked record, else 0.
uint32_t physics_rate_value(const PhysicsStepRate* rate);
// The per-step factor of a per-60-Hz-frame factor x in [0, 1]: x at 60, x^(2/3) at 90.
int physics_rate_pow(const PhysicsStepRate* rate, float x, float* out);
