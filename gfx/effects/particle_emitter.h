// What the trail renderer reads of a particle emitter of scene drawing: its ring of
// emission points (written backwards, the newest at write_index + 1), the embedded
// emitter state and its draw fields. Scene drawing owns the emitters; this is their layout
// as the effects read it.
#pragma once

#include <stdint.h>

#include "gfx/draw/render_state.h"
#include "gfx/effects/emitter_state.h"

struct ParticleEmitter {
  float (*positions)[4];
  float (*velocities)[4];  // w: 1.0 visible, 0.0 not
  int32_t ring_size;
  int32_t ring_capacity;
  int32_t write_index;
  EmitterState state;
  RenderStateRecord draw_state;
  uint8_t enabled;
  uint8_t sprite_mode;
  uint8_t muted;
  uint32_t bone_id;  // 0..25
  const EmitterDefinition* definition;
  float noise_phase;
  float frame_phase;
  uint32_t blend_index;
  uint32_t texture_selector;
};

// The colour ring of a coloured trail, one colour per ring point.
struct ParticleColourExtension {
  ParticleEmitter* emitter;
  float (*colours)[4];
};
