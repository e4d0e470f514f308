// The renderer's side of the course's fog pass: the fog objects drawn lit, each at its own
// placement, under one render-state record. Renderer owner thread only.
#pragma once

#include <stdint.h>

struct DrawContext;
struct RenderStateRecord;
struct WorldObject;

// Pushes the record as the current render state, draws the count objects through the lit
// model draw and pops it again. 22 for a missing draw context, record or state stack, or
// objects null with a count; 16 when the state stack is full; 0 for no objects. The first
// draw that fails stops the pass with the draw context's sticky error (5 when it has
// none); the state is popped in every case.
int renderer_fog_draw(DrawContext* draw, const RenderStateRecord* record, WorldObject* const* objects,
                      uint32_t count);
