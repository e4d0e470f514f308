// The emitter entries of the scripted actors' table: an effect object's emitter state is
// made from its 224-byte description (the emitter description, the target handle and one
// more word, which the actor keeps), stepped at the step rate and read by its draw.
#pragma once

#include <stdint.h>

struct EffectEmitterView;
struct GameRandom;
struct ScriptActorNeighbourOps;

// 0, 22 for a missing argument or a filled *out, 12 without memory.
int effects_emitter_create(void* context, const uint8_t* description, const float transform[16],
                           const float reference[4], GameRandom* random, void** out);
int effects_emitter_step(void* context, void* state, int32_t rate);
// Hidden until stepped or with no particle slots; enabled until done.
int effects_emitter_view(void* context, void* state, EffectEmitterView* out);
void effects_emitter_release(void* context, void* state);
// The draw context's effect texture table, null when it has none.
const void* effects_texture_table(void* context, void* draw_context);
// One animated-points command of the state into the renderer's list with the frame's
// effect texture in stage 0; a texture not loaded draws nothing. False once the draw
// context's sticky error is set.
bool effects_points_emit(void* context, void* draw_context, void* state, int32_t frame);

// Fills the emitter entries; the other entries are left as they are.
void effects_fill_script_actor(ScriptActorNeighbourOps* table);
