// The draw context's matrix stack and matrix state, and its render states: the four-deep
// state stack, applying a record to the batcher (only what changed), texture binds, the
// constant colours and the state defaults.
#pragma once

#include <stdint.h>
#include <string.h>

#include "gfx/draw/draw_context.h"

// ---- matrices -------------------------------------------------------------------------------

int draw_matrix_stack_init(DrawContext* context, MatrixStack* stack, float (*storage)[16], uint64_t capacity);
int draw_matrix_reset(DrawContext* context, MatrixStack* stack);
int draw_matrix_push(DrawContext* context, MatrixStack* stack);
int draw_matrix_pop(DrawContext* context, MatrixStack* stack);
int draw_matrix_set(DrawContext* context, MatrixStack* stack, const float m[16]);
int draw_matrix_set_model_view(DrawContext* context, const float m[16]);
int draw_matrix_set_projection(DrawContext* context, const float m[16]);
int draw_matrix_state_refresh(DrawContext* context);
int draw_matrix_rows_upload(DrawContext* context);
// out = a transposed.
void mat4_transpose(float out[16], const float a[16]);

// ---- render states ------------------------------------------------------------------------

// True while the current record is not the last of the stack.
bool draw_context_state_can_push(const DrawContext* context);
// Copies the current record into the next and makes it current: 0, or 16 when full.
int draw_context_state_push(DrawContext* context);
// The previous record becomes current: 0, or 16 at the first record.
int draw_context_state_pop(DrawContext* context);
// 1 applied (or nothing to do), 0 refused or failed: the sticky error is latched then.
// block: the command's held slots of stages 0..3, or null to bind the record's selectors.
int draw_context_apply_state(DrawContext* context, const RenderStateRecord* record, TextureSlot* const* block);
// True when applying the record without a block would change nothing and answer 1: it is
// the one applied, not refused, its stages name no texture and bind none, and the constant
// colour it selects is the one sent. Inline: it runs before every entry's handler.
static inline bool draw_context_state_applied(const DrawContext* d, const RenderStateRecord* r) {
  const GraphicsBatcher* b = d->batcher;
  if (d->sticky_error || !b || memcmp(r, &d->applied, sizeof *r) != 0 || (r->state & RENDER_STATE_REFUSED_BIT))
    return false;
  for (uint32_t k = 0; k < BATCHER_STAGES; ++k)
    if (r->textures[k] >= 0 || b->stage_images[k] != 0) return false;
  const uint32_t reg = (r->state >> 29) & 1u;
  return memcmp(d->colours[reg], d->colours[2 + reg], sizeof d->colours[reg]) == 0;
}
int draw_context_bind_texture(DrawContext* context, uint32_t stage, int32_t selector);
void draw_context_set_lights(DrawContext* context, const float lights[40]);
// Registers 0 and 1 current, 2 and 3 applied.
void draw_context_set_colour_register(DrawContext* context, uint32_t index, const float colour[4]);
void draw_context_set_target_record(DrawContext* context, const uint8_t record[20]);
int draw_context_state_defaults(DrawContext* context);
