// The airborne flight of a rider: a ballistic path integrated in fixed 1/60 s steps
// whatever the physics rate, a prediction head that runs ahead of it, sweeps a segment
// along the predicted path and records the landing, and the advance of the actual motion
// by each physics step with interpolation inside the last step. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/body/rider_probes.h"
#include "game/world/types/airborne_motion.h"

struct RenderSettings;

enum : uint32_t { AIRBORNE_RATE_60 = 60, AIRBORNE_RATE_90 = 90 };

// The constant vectors the flight takes from the engine's settings.
struct AirborneVectors {
  float three[4];  // 3 in every lane
  float half[4];   // 0.5 in every lane
  float up[4];     // 0, 0, 1, 0
};
void airborne_vectors_default(AirborneVectors* out);

// 22 when the slot is taken or an argument is null, 12 without memory. Not started.
int airborne_motion_create(AirborneMotion** slot, const float landing_velocity[4], const float landing_normal[4],
                           const float landing_cell[2]);
void airborne_motion_start(AirborneMotion* m, const float position[4], const float velocity[4], float speed_limit,
                           const float landing_velocity[4], const float landing_normal[4],
                           const float landing_cell[2]);
void airborne_motion_restart(AirborneMotion* m, const float position[4], const float velocity[4]);
void airborne_motion_free(AirborneMotion** slot);

// One 1/60 s step of the prediction head; the speed after the limit.
float airborne_step(AirborneMotion* m);
// One step from the given state (the outputs may be the inputs).
float airborne_step_to(const AirborneMotion* m, const float position[4], const float velocity[4],
                       float out_position[4], float out_velocity[4]);

int airborne_motion_predict(AirborneMotion* m, PlayerWorld* world, const float three[4], const float half[4],
                            const float forced_normal[4]);
// out position and velocity hold the rider's current state on entry (a restart starts
// from them) and the advanced flight on return. Rate 60 or 90, else 22.
int airborne_motion_update(AirborneMotion* m, PlayerWorld* world, const AirborneVectors* vectors, uint32_t rate,
                           float duration, float out_position[4], float out_velocity[4]);
int airborne_motion_advance(AirborneMotion* m, uint32_t rate, float duration, float out_position[4],
                            float out_velocity[4]);
