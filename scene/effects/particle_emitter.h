// Particle emitters: a ring of emission points that the owner pushes one at a time, the
// embedded emitter state that turns them into drawn particles, and the render state they
// are drawn with. Trails add one colour per ring point; emitter sets own up to ten
// emitters made from the built-in definitions. The ring and the random draws are part of
// what a replay repeats, so set-up draws exactly as many values as it must.
//
// Calling styles: functions answering 1/0 give 1 for success; the others give 0 or a
// status code (5 generic, 12 memory, 16 refused for now, 22 bad argument). Engine thread only.
#pragma once

#include <stdint.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/render_state.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/effects/emitter_definitions.h"
#include "gfx/effects/particle_emitter.h"

struct GameRandom;

enum : uint32_t {
  PARTICLE_POINTS_MAX = 0x0FFFFFFFu,  // what the built-in rings can be asked for
  // Set-up refuses longer rings: a course script's life must not cost gigabytes.
  PARTICLE_RING_MAX = 65536u,
  PARTICLE_TEXTURE_INDEX_MAX = 80u,
  // The start phase word that asks set-up for a random phase (the bits of -1.0).
  PARTICLE_PHASE_RANDOM = 0xBF800000u,
};

// The layer values of a draw, indexed by an emitter's layer index.
struct ParticleLayerTable {
  const uint32_t* values;
  uint32_t count;
};

// The word becomes (word + step) & 0x7FFF.
void angle15_add(int32_t* word, int32_t step);

const ParticleEmitterOps* particle_emitter_plain_ops(void);
const ParticleEmitterOps* particle_trail_ops(void);

// ---- Emitters ----

// 1/0: a new emitter with the plain table in the empty *slot.
int particle_emitter_create(ParticleEmitter** slot);
// 1/0. The start phase word keeps its value unless its bits read as a negative float, in
// which case the phase is drawn. The ring is rebuilt only when its length changes.
int particle_emitter_setup(ParticleEmitter* emitter, const EmitterDefinition* definition, uint32_t start_phase,
                           const float matrix[16], const float position[4], const RenderStateRecord* render_state,
                           GameRandom* random);
// 1/0: one point at the write index; a null position or velocity repeats the last one.
int particle_emitter_emit(ParticleEmitter* emitter, const float position[4], const float velocity[4],
                          uint8_t visible, float time_step);
int particle_emitter_reset_points(ParticleEmitter* emitter, const float vector[4]);
void particle_emitter_free_points(ParticleEmitter* emitter);
// Code: 22 null slot pointer, 16 the emitter refused for now, else 0.
int particle_emitter_release(ParticleEmitter** slot);

// The built-in point operations and the plain release.
int particle_emitter_alloc_points_builtin(ParticleEmitter* emitter);
void particle_emitter_free_points_builtin(ParticleEmitter* emitter);
int particle_emitter_reset_points_builtin(ParticleEmitter* emitter, const float vector[4]);
int particle_emitter_release_default(ParticleEmitter** slot);

// Code 0 or 22. *drawn 1 when the emitter is drawn, its render state then carrying the
// layer value, the pass and the texture selector. A texture index above 80, a missing layer
// or a missing effect texture table latch the context's failure.
int particle_emitter_draw_prepare(ParticleEmitter* emitter, uint32_t pass, DrawContext* context,
                                  const ParticleLayerTable* layers, int* drawn);

// ---- Trails ----

int particle_trail_create(ParticleTrail* trail);
int particle_trail_create_phase0(ParticleTrail* trail);
int particle_trail_new(ParticleTrail** holder);
// 16 (nothing freed) when the emitter refuses its release for now.
int particle_trail_delete(ParticleTrail** holder);
// Code: the colour (or the last one) goes into the colour ring at the write index, then
// the point is emitted (5 when that fails).
int particle_trail_emit(ParticleTrail* trail, const float position[4], const float velocity[4],
                        const float colour[4], uint8_t visible, float time_step);
// Code: 22 for missing arguments, a detached context or a full render-state stack; 5 once
// the context's sticky error is set.
int particle_trail_draw(ParticleTrail* trail, uint32_t pass, DrawContext* context, DrawCommandList* list,
                        const ParticleLayerTable* layers);

// ---- Emitter sets ----

const ParticleEmitterOps* particle_emitter_set_ops(void);
// Code: 22 bad arguments or a library in a wrong state, 12 memory or the library's table.
int particle_emitter_set_create(ParticleEmitterSet** slot, EmitterDefinitionLibrary* library, void* rider);
// 1/0; the scene may be null.
int particle_emitter_set_create_for_scene(ParticleEmitterSet** slot, EmitterDefinitionLibrary* library,
                                          void* scene);
// 0 null slot pointer or not finished; 1 done (slot cleared) or empty.
int particle_emitter_set_release(ParticleEmitterSet** slot);
// One step of the resumable release: the library reference, then the slots from the
// cursor, then the model handle and the set. 1 done, 0 call again.
int particle_emitter_set_release_step(ParticleEmitterSet** slot);
// 1/0: a new emitter of definition `id` in the first free slot (*out_slot its index, -1
// with 1 when the set is full). An emitter whose set-up fails stays in its slot.
int particle_emitter_spawn(ParticleEmitterSet* set, int32_t id, int32_t attach, const float matrix[16],
                           const float position[4], const RenderStateRecord* render_state, GameRandom* random,
                           int32_t* out_slot);
// 1/0: 1 when the slot is empty afterwards.
int particle_emitter_slot_release(ParticleEmitterSet* set, int32_t index);
