// The renderer's side of the course's fog pass: the fog objects drawn lit, each at its own
// placement, under one render-state record. Renderer owner thread only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct RenderStateRecord;
struct WorldObject;

// The pass's record: its state word carries the sprite state low and the blend word
// high, the companion is the control word and the texture is stage 0's (0xFFFF: none).
void renderer_fog_record(uint64_t state, uint32_t companion, uint16_t texture, RenderStateRecord* out);

// Pushes the record as the current render state, draws the count objects through the lit
// model draw and pops it again. 22 for a missing draw context, record or state stack, or
// objects null with a count; 16 when the state stack is full; 0 for no objects. The first
// draw that fails stops the pass with the draw context's sticky error (5 when it has
// none); the state is popped in every case.
int renderer_fog_draw(DrawContext* draw, const RenderStateRecord* record, WorldObject* const* objects,
                      uint32_t count);
