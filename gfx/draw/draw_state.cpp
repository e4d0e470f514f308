/*
 * Applies packed render state records to the graphics batcher, sending just the bit fields that
 * differ from the record applied last. That record, d->applied, is the shared memory of the
 * scheme: every comparison reads it, and a successful apply replaces it. An apply runs in a fixed
 * order: view snapshot, blend word, early state fields, refusal test, late state fields, constant
 * colour, textures. A failure at any step latches the context's sticky error, after which applies
 * are refused. The push and pop functions just move the current record; nothing reaches the
 * batcher until the next apply.
 */
#include "gfx/draw/draw_state.h"

#include <string.h>

#include "gfx/draw/draw_view.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

// bits must stay below 32, since the mask comes from shifting 1u. For example field(0x2C, 2, 5)
// shifts to 0xB and masks with 31, giving 11.
inline uint32_t field(uint32_t word, uint32_t shift, uint32_t bits) { return (word >> shift) & ((1u << bits) - 1); }
inline bool changed(uint32_t a, uint32_t b, uint32_t shift, uint32_t bits) {
  return field(a, shift, bits) != field(b, shift, bits);
}

// Counts a write even if the slot already held the value, so callers test for a change first.
void put(GraphicsBatcher* b, uint32_t* slot, uint32_t value) {
  *slot = value;
  ++b->state_writes;
}

// Blend presets: source and destination factors; the valid ones are the bits of kPresets.
const uint32_t kPresets = 0xD987FFu;
// Indexed by preset. The {0, 0} rows at 11 to 14, 17, 18 and 21 are fillers for presets whose bit
// in kPresets is clear; row 0 is a real entry.
const uint8_t kFactors[24][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 6}, {6, 7}, {0, 7}, {6, 1},
                                 {6, 6}, {0, 3}, {6, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {6, 0},
                                 {8, 0}, {0, 0}, {0, 0}, {0, 8}, {0, 1}, {0, 0}, {6, 6}, {1, 10}};

// Blend word layout: bits 0-1 cull mode, 2-6 preset, 7-14 reference byte, 15-16 depth test, 17
// depth write off, 18-20 blend operation. Values without a meaning here leave the batcher's
// earlier setting in place.
void apply_blend(GraphicsBatcher* b, uint32_t now, uint32_t before) {
  BatcherPipelineState* p = &b->pipeline;
  if (changed(now, before, 0, 2) && field(now, 0, 2) != 3) put(b, &p->cull_mode, field(now, 0, 2));
  if (changed(now, before, 2, 5)) {
    uint32_t preset = field(now, 2, 5);
    put(b, &p->blend_mode, 7);
    // Five bits reach 31 but the table ends at 23, so the range test must come before the lookup.
    // An invalid preset still sets the blend mode above and keeps the previous factors.
    if (preset <= 23 && (kPresets >> preset) & 1) {
      put(b, &p->source_factor, kFactors[preset][0]);
      put(b, &p->destination_factor, kFactors[preset][1]);
      put(b, &p->preset_flag, preset == 22);
    }
  }
  if (changed(now, before, 7, 8)) put(b, &p->reference_byte, field(now, 7, 8));
  if (changed(now, before, 15, 2)) {
    static const uint32_t kFunctions[4] = {0, 2, 1, 4};
    uint32_t test = field(now, 15, 2);
    // Test 0 switches depth testing off and leaves the old function; 1, 2 and 3 select functions
    // 2, 1 and 4.
    put(b, &p->depth_test, test != 0);
    if (test != 0) put(b, &p->depth_function, kFunctions[test]);
  }
  // The bit is inverted: set means depth writes are off.
  if (changed(now, before, 17, 1)) put(b, &p->depth_write, field(now, 17, 1) == 0);
  if (changed(now, before, 18, 3) && field(now, 18, 3) <= 4) {
    static const uint32_t kOperations[5] = {1, 3, 4, 6, 7};
    put(b, &p->blend_operation, kOperations[field(now, 18, 3)]);
  }
}

// The fields sent before the refusal test: texture addressing and the stencil mode.
void apply_state_early(GraphicsBatcher* b, uint32_t now, uint32_t before) {
  // Each stage owns two bits of the state word, U at 2k and V at 2k + 1. Stage 1 therefore uses
  // bits 2 and 3, and a state of 0x4 gives it U mode 2 and V mode 0.
  for (uint32_t k = 0; k < BATCHER_STAGES; ++k) {
    if (!changed(now, before, 2 * k, 2)) continue;
    put(b, &b->samplers.address_u[k], field(now, 2 * k, 1) ? 2 : 0);
    put(b, &b->samplers.address_v[k], field(now, 2 * k + 1, 1) ? 2 : 0);
  }
  // Three bits can hold 7, which kModes has no entry for.
  if (changed(now, before, 23, 3) && field(now, 23, 3) != 7) {
    static const uint32_t kModes[7] = {0, 8, 9, 10, 12, 7, 15};
    put(b, &b->pipeline.stencil_mode, kModes[field(now, 23, 3)]);
  }
}

// Sends the stencil fields in bits 8 to 22. A refused record never gets here, so its stencil
// settings stay unsent.
void apply_state_late(GraphicsBatcher* b, uint32_t now, uint32_t before) {
  BatcherPipelineState* p = &b->pipeline;
  if (changed(now, before, 8, 1)) put(b, &p->stencil_enable, field(now, 8, 1));
  if (changed(now, before, 9, 2) && field(now, 9, 2) != 3) {
    static const uint32_t kA[3] = {7, 2, 5};
    put(b, &p->stencil_function_a, kA[field(now, 9, 2)]);
  }
  if (changed(now, before, 11, 3) && field(now, 11, 3) != 7) {
    static const uint32_t kB[7] = {1, 6, 3, 7, 4, 2, 0};
    put(b, &p->stencil_function_b, kB[field(now, 11, 3)]);
  }
  if (changed(now, before, 14, 8)) put(b, &p->stencil_reference, field(now, 14, 8));
  if (changed(now, before, 22, 1)) put(b, &p->stencil_mask, field(now, 22, 1) ? 255 : 1);
}

// Besides sending the bytes, copies the current register into its applied twin (0 to 2, 1 to 3),
// which is what later comparisons measure against.
void send_colour(DrawContext* d, uint32_t reg, const uint8_t bytes[4]) {
  memcpy(d->batcher->pipeline.constant_colour, bytes, 4);
  ++d->batcher->state_writes;
  memcpy(d->colours[2 + reg], d->colours[reg], sizeof d->colours[reg]);
}

void apply_colour(DrawContext* d, uint32_t now, uint32_t before) {
  const uint32_t reg = field(now, 29, 1);
  // Equal floats give equal bytes: the common case needs no conversion.
  if (!changed(now, before, 29, 1) && memcmp(d->colours[reg], d->colours[2 + reg], sizeof d->colours[reg]) == 0)
    return;
  uint8_t current[4];
  x87_color_to_bytes(d->colours[reg], current);
  // A register switch sends unconditionally, as the batcher holds the other register's colour.
  // send_colour then makes both copies equal, so the byte comparison below cannot send a second
  // time. Without a switch, float differences that vanish in the byte conversion send nothing.
  if (changed(now, before, 29, 1)) send_colour(d, reg, current);
  uint8_t applied[4];
  x87_color_to_bytes(d->colours[2 + reg], applied);
  if (memcmp(current, applied, 4) != 0) send_colour(d, reg, current);
}

uint64_t slot_image(const TextureSlot* slot) { return slot ? slot->image : 0; }

// Binds the slots a command holds, falling back to the record's selector where the block has null.
// Each stage is noted in d->applied as soon as it is bound, so a failure partway leaves the
// earlier stages correctly recorded.
bool bind_block(DrawContext* d, const RenderStateRecord* r, TextureSlot* const* block) {
  for (uint32_t k = 0; k < BATCHER_STAGES; ++k) {
    TextureSlot* slot = block[k];
    if (!slot) {
      int32_t selector = texture_selector_read(r->textures[k]);
      if (selector == (int32_t)TEXTURE_SELECTOR_INVALID) return false;
      slot = texture_slot_at(&d->textures, selector);
    }
    if (slot && !texture_slot_refresh(slot)) return false;
    if (!graphics_batcher_bind_stage(d->batcher, k, slot_image(slot))) return false;
    d->applied.textures[k] = r->textures[k];
  }
  return true;
}

// As draw_context_bind_texture for each stage, skipping a stage whose selector and image
// are bound already.
bool bind_selectors(DrawContext* d, const RenderStateRecord* r) {
  GraphicsBatcher* b = d->batcher;
  for (uint32_t k = 0; k < BATCHER_STAGES; ++k) {
    const int32_t selector = r->textures[k];
    if (selector == (int32_t)TEXTURE_SELECTOR_INVALID) return false;
    TextureSlot* slot = texture_slot_at(&d->textures, texture_selector_read(selector));
    const uint64_t image = slot_image(slot);
    const bool movie = slot && slot->movie;
    // The selector alone is not enough: the image behind a slot may differ from the one the stage
    // holds. Movie slots are never skipped, so they are refreshed at each pass through here.
    if (selector == d->applied.textures[k] && !movie && b->stage_images[k] == image) continue;
    if (movie && !texture_slot_refresh(slot)) return false;
    if (!graphics_batcher_bind_stage(b, k, image)) return false;
    d->applied.textures[k] = (int16_t)selector;
  }
  return true;
}

}  // namespace

bool draw_context_state_can_push(const DrawContext* d) {
  // Strictly below the last record, so that state[1] in the push stays inside the array.
  return d && d->renderer && d->state && d->state < &d->renderer->states[RENDER_STATE_DEPTH - 1];
}

int draw_context_state_push(DrawContext* d) {
  if (!draw_context_state_can_push(d)) return ZARN_EBUSY;
  d->state[1] = d->state[0];
  ++d->state;
  return 0;
}

int draw_context_state_pop(DrawContext* d) {
  if (!d || !d->renderer || !d->state || d->state <= &d->renderer->states[0]) return ZARN_EBUSY;
  --d->state;
  return 0;
}

// Unlike an apply, a failure here answers 0 without latching the sticky error. A selector that
// yields no slot binds image 0.
int draw_context_bind_texture(DrawContext* d, uint32_t stage, int32_t selector) {
  if (!d || !d->batcher || stage >= BATCHER_STAGES || selector == (int32_t)TEXTURE_SELECTOR_INVALID) return 0;
  TextureSlot* slot = texture_slot_at(&d->textures, texture_selector_read(selector));
  if (slot && !texture_slot_refresh(slot)) return 0;
  if (!graphics_batcher_bind_stage(d->batcher, stage, slot_image(slot))) return 0;
  d->applied.textures[stage] = (int16_t)selector;
  return 1;
}

int draw_context_apply_state(DrawContext* d, const RenderStateRecord* r, TextureSlot* const* block) {
  if (!d || !r) return 0;
  if (d->sticky_error) return 0;
  GraphicsBatcher* b = d->batcher;
  // Runs of entries share one record: the common case after the first of a run.
  if (!block && draw_context_state_applied(d, r)) return 1;
  bool ok = b != nullptr;
  const uint32_t index = r->control & RENDER_CONTROL_VIEW_MASK;
  // The snapshot apply records the index in d->applied.control itself. With an empty snapshot bank
  // it succeeds without recording, so the old index is kept below and the next apply tries again.
  if (ok && index != (d->applied.control & RENDER_CONTROL_VIEW_MASK)) ok = draw_view_snapshot_apply(d, index);
  if (ok) {
    if (r->blend != d->applied.blend) apply_blend(b, r->blend, d->applied.blend);
    if (r->state != d->applied.state) apply_state_early(b, r->state, d->applied.state);
    ok = (r->state & RENDER_STATE_REFUSED_BIT) == 0;
  }
  if (ok) {
    if (r->state != d->applied.state) apply_state_late(b, r->state, d->applied.state);
    // Called even when the state word is unchanged, because the colour registers can be set
    // between two applies.
    apply_colour(d, r->state, d->applied.state);
    ok = block ? bind_block(d, r, block) : bind_selectors(d, r);
  }
  if (!ok) {
    draw_context_fail(d);
    return 0;
  }
  // Keep the view index the snapshot apply recorded.
  const uint32_t control = (r->control & ~RENDER_CONTROL_VIEW_MASK) | (d->applied.control & RENDER_CONTROL_VIEW_MASK);
  int16_t textures[4];
  memcpy(textures, d->applied.textures, sizeof textures);
  // The record becomes the base for the next comparison. The texture selectors are saved around
  // the copy because the bind functions have already recorded them stage by stage.
  d->applied = *r;
  d->applied.control = control;
  memcpy(d->applied.textures, textures, sizeof textures);
  return 1;
}

void draw_context_set_lights(DrawContext* d, const float lights[40]) {
  if (d && lights) memcpy(d->lights, lights, sizeof d->lights);
}

// Only stores the value; apply_colour converts and sends it. Writing index 2 or 3 changes what
// counts as already sent.
void draw_context_set_colour_register(DrawContext* d, uint32_t index, const float colour[4]) {
  if (d && colour && index < 4) memcpy(d->colours[index], colour, sizeof d->colours[index]);
}

void draw_context_set_target_record(DrawContext* d, const uint8_t record[20]) {
  if (d && record) memcpy(d->target_record, record, sizeof d->target_record);
}

// Writes batcher fields directly, without counting state writes or touching d->applied. A failed
// bind answers 0 with the earlier stages already reset.
int draw_context_state_defaults(DrawContext* d) {
  if (!d || !d->batcher || !d->renderer || !d->state_block || d->sticky_error) return 0;
  GraphicsBatcher* b = d->batcher;
  for (uint32_t k = 0; k < BATCHER_STAGES; ++k) {
    b->samplers.address_u[k] = 1;
    b->samplers.address_v[k] = 1;
    b->samplers.filter[k] = 1;
    b->samplers.lod_bias[k] = 0.0f;
    b->samplers.lod_max[k] = 1000.0f;
    b->samplers.extra[k] = 0;
    if (!graphics_batcher_bind_stage(b, k, 0)) return 0;
  }
  BatcherPipelineState* p = &b->pipeline;
  p->words[0] = 0;
  p->words[1] = 1;
  p->wide[0] = 0;
  p->wide[1] = 0;
  p->words[2] = 1;
  p->limits[0] = 255;
  p->limits[1] = 255;
  p->projection_mode = d->renderer->settings ? d->renderer->settings->projection_mode : 0;
  p->blend_mode = 7;
  d->state_block->switches[0] = 1;
  d->state_block->switches[1] = 1;
  return 1;
}
