// A particle emitter of scene drawing as the effects read it: its ring of emission points
// (written backwards, the newest at write_index + 1), the embedded emitter state and its
// draw fields. Scene drawing creates, sets up and releases the emitters through their own
// four-slot table; the layout lives here because the effects below the scene read it.
#pragma once

#include <stdint.h>

#include "gfx/draw/render_state.h"
#include "gfx/effects/emitter_state.h"

struct ParticleEmitter;
struct ParticleTrail;

// An emitter's own operations; a null slot 1..3 means the built-in behaviour.
struct ParticleEmitterOps {
  // Frees the emitter held by *slot and clears the slot: 1 done, 0 refused for now.
  int (*release)(ParticleEmitter** slot);
  void (*free_points)(ParticleEmitter* emitter);
  // Rings for the current count: 1, 0.
  int (*alloc_points)(ParticleEmitter* emitter);
  // Rewinds the ring and fills every point with the vector: 1, 0.
  int (*reset_points)(ParticleEmitter* emitter, const float vector[4]);
};

struct ParticleEmitter {
  const ParticleEmitterOps* ops;
  ParticleTrail* trail;  // the owning trail of a trail emitter
  int32_t visible_count;
  float (*positions)[4];
  float (*velocities)[4];  // w: 1.0 visible, 0.0 not
  int32_t count;           // ring length; -1 until the first set-up
  int32_t write_index;
  uint64_t capacity;
  uint8_t started;
  RenderStateRecord render_state;
  EmitterState state;
  const EmitterDefinition* definition;
  int32_t attach_index;  // the bone of a bone-attached emitter
  uint8_t gate_forced;
  float gate_time;
  float bounds_min[4], bounds_max[4];
  float frame;
  float frame_rate;
  float spin_mode;  // negative: every emission advances the spin phase
  int32_t layer_index;
  int32_t first_texture;
  int32_t frame_count;
  float last_position[4];
  float last_velocity[4];
  float last_colour[4];
  uint8_t enabled;
  uint8_t draw_flag;  // 1 drawn as particles, 0 as a ribbon
  float alpha;        // the avalanche's fade of a chunk's trail, stored before each point
};

// A coloured trail: one colour per ring point.
struct ParticleTrail {
  ParticleEmitter* emitter;
  float (*colours)[4];
};
