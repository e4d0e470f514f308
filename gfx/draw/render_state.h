// The 20-byte render state record: what a draw routine edits, every recorded command copies,
// and the sort key of a list entry.
#pragma once

#include <stdint.h>

struct RenderStateRecord {
  uint32_t state;    // addressing, depth and stencil fields, constant colour select (bit 29)
  uint32_t blend;    // cull, blend preset, test and write fields
  uint32_t control;  // bits 0..4 the view snapshot index, bits 26..31 the draw layer
  int16_t textures[4];  // selectors of stages 0..3; -1 none, 2048 invalid
};
static_assert(sizeof(RenderStateRecord) == 20, "the record is stored and compared whole");

enum : uint32_t {
  RENDER_STATE_DEFAULT = 0x02C00000u,
  RENDER_BLEND_DEFAULT = 0x00058014u,
  RENDER_CONTROL_DEFAULT = 0x10000000u,  // layer 4
  RENDER_STATE_REFUSED_BIT = 1u << 28,
  RENDER_CONTROL_VIEW_MASK = 0x1Fu,
  RENDER_STATE_DEPTH = 4,  // records in the renderer's state stack
};

static inline RenderStateRecord render_state_default_record(void) {
  return RenderStateRecord{RENDER_STATE_DEFAULT, RENDER_BLEND_DEFAULT, RENDER_CONTROL_DEFAULT, {-1, -1, -1, -1}};
}
