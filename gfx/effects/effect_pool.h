// What the animated-points and trail record pools share: two banks of fixed-size records
// picked by frame parity, handed out in order from a cursor, the defaults every record
// starts with, and the view's matrix rows brought up to date before a pass reads them.
// Internal to gfx/effects; engine thread only.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/effects/emitter_state.h"

// The bank this frame records into.
inline uint8_t* effect_pool_bank(const DrawContext* d, const DrawPool* p) {
  return (uint8_t*)p->bank[(uint32_t)d->frame_index & 1u];
}

// The next record of this frame's bank; null without a pool or once the bank is used up.
inline uint8_t* effect_pool_take(DrawContext* d, DrawPool* p, uint64_t record_bytes, uint64_t records) {
  if (!p || !p->bank[0]) return nullptr;
  uint8_t* base = effect_pool_bank(d, p);
  uint8_t* cursor = (uint8_t*)p->cursor;
  if (cursor < base || cursor >= base + record_bytes * records) return nullptr;
  p->cursor = cursor + record_bytes;
  return cursor;
}

// Both banks are one allocation, starting at bank 0.
inline void effect_pool_free(DrawPool* p) {
  if (!p) return;
  free(p->bank[0]);
  *p = DrawPool{};
}

// A record's fields before its first emission: its pass handler, full pass alpha, the
// motion curve's constants and a velocity base of w = 1.
template <typename Record>
inline void effect_record_defaults(Record* r, const DrawHandler* handler) {
  r->handler = handler;
  r->pass_alpha = 1.0f;
  r->curve_cap = EMITTER_CURVE_CAP;
  r->curve_linear = EMITTER_CURVE_LINEAR;
  r->curve_square = EMITTER_CURVE_SQUARE;
  r->velocity_base[3] = 1.0f;
}

// The matrix rows of a dirty view go up before a pass reads them.
inline bool effect_view_refresh(DrawContext* d) {
  if (!d->view_dirty) return true;
  draw_matrix_state_refresh(d);
  d->view_dirty = 0;
  return draw_matrix_rows_upload(d) != 0;
}
