/*
 * Draws HUD elements as textured quads and text, placed by a table of slots in a 640 by 480
 * virtual screen. hud_draw_frame_step checks its links, saves the draw state, view and matrix,
 * sets up 2D drawing, picks the slot table, runs the panels and then restores all three. The
 * element functions look up a slot, work out scale, alignment and colour, set the layer in the
 * current state and emit through hud_draw_image or the font. Colours are in alpha, red, green,
 * blue order. A loaded font's style is shared, so text drawing puts its scale back afterwards.
 */
#include "overlay/hud/hud_draw.h"

#include <stdio.h>
#include <string.h>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/event_mode.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/texture_slot_table.h"
#include "gfx/font/font.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "overlay/hud/hud_element.h"
#include "ui/core/ui_layout.h"

namespace {

// Maps 1.0 to 128 and 0.5 to 64, dropping the fraction. Nothing is clamped here, so a component
// above 1 gives more than 128.
int32_t channel(float c) { return (int32_t)x87_expr_mul(c, 128.0f); }

// The layer sits in the top six bits of control and the mask keeps the lower 26. A layer above 63
// would lose its high bits in the shift.
void layer_set(RenderStateRecord* r, uint32_t layer) { r->control = (r->control & 0x03FFFFFFu) | (layer << 26); }

// Walks gameplay, module and links, and gives null as soon as one is missing; the callers turn
// that into ZARN_ENODATA.
GameDataService* data_of(const HudElement* h) {
  const GameModule* m = h->gameplay != nullptr ? h->gameplay->module : nullptr;
  return m != nullptr && m->links != nullptr ? m->links->services.game_data : nullptr;
}

// The presence flag is dropped and only the call's status comes back. Code that needs the section
// to exist must read the flag itself, as hud_draw_finish_result does for section 0.
int section(GameDataService* data, uint32_t n) {
  int32_t present = 0;
  return game_data_has_section(data, n, &present);
}

bool loaded(const FontEntry* e) { return e != nullptr && e->loaded != nullptr; }

// style.reserved holds the font's base scale. Text drawing multiplies it into style.scale, so
// without this reset the next user of the same font would inherit a slot's scale.
void scale_reset(GameFont* f) {
  f->style.scale[0] = f->style.reserved[0];
  f->style.scale[1] = f->style.reserved[1];
}

// The mirror rule: x := 640 - x and, unless bit 1, the alignment negated.
void mirrored(uint32_t mirror, float* x, int32_t* halign) {
  // With mirror 1, x 600 and alignment 1 become 40 and -1; with mirror 3 the alignment stays 1.
  // Bit 1 alone does nothing, because bit 0 must be set first.
  if ((mirror & 1u) == 0) return;
  *x = x87_expr_sub(640.0f, *x);
  if ((mirror & 2u) == 0) *halign = -*halign;
}

}  // namespace

// A failed context that carries no sticky error still has to report something, hence the fallback
// to ZARN_EIO.
int hud_draw_status(const DrawContext* d) {
  if (!draw_context_failed(d)) return 0;
  return d->sticky_error != 0 ? d->sticky_error : ZARN_EIO;
}

// The image edges are fractions of the texture: left 0.25 and right 0.75 on a texture 256 wide
// give 128. A missing image or texture slot gives a size of 0 by 0.
void hud_image_size(const DrawContext* d, const UiImageRecord* im, float out[2]) {
  out[0] = out[1] = 0.0f;
  if (d == nullptr || im == nullptr) return;
  const TextureSlot* t = texture_slot_at(&d->textures, im->texture);
  if (t == nullptr) return;
  out[0] = x87_expr_mul(x87_u32_to_f32(t->width), x87_expr_sub(im->right, im->left));
  out[1] = x87_expr_mul(x87_u32_to_f32(t->height), x87_expr_sub(im->bottom, im->top));
}

int hud_draw_image(DrawContext* d, DrawCommandList* list, const UiImageRecord* im, const float pos[2],
                   const float size[2], const float scale[2], const float colour[4]) {
  if (d == nullptr || list == nullptr || d->state == nullptr) return ZARN_EINVAL;
  // A missing image counts as nothing to draw, not as an error, so callers may pass a table entry
  // unchecked. The context checks above still apply to it.
  if (im == nullptr) return 0;
  if (pos == nullptr || size == nullptr || scale == nullptr || colour == nullptr) return ZARN_EINVAL;
  d->state->textures[0] = (int16_t)im->texture;
  // colour starts with alpha, but the vertices below take red, green, blue and then alpha.
  const int32_t a = channel(colour[0]), r = channel(colour[1]), g = channel(colour[2]), b = channel(colour[3]);
  const float x0 = pos[0], y0 = pos[1];
  // size is unscaled and pos is the final top-left corner, so callers must align with the scaled
  // size before they get here.
  const float x1 = x87_expr_mul_add(scale[0], size[0], x0);
  const float y1 = x87_expr_mul_add(scale[1], size[1], y0);
  const Prims2dVertex v[4] = {
      {im->left, im->top, r, g, b, a, x0, y0, 0.0f},
      {im->right, im->top, r, g, b, a, x1, y0, 0.0f},
      {im->left, im->bottom, r, g, b, a, x0, y1, 0.0f},
      {im->right, im->bottom, r, g, b, a, x1, y1, 0.0f},
  };
  draw_emit_prims_2d(d, list, 4, v);
  return hud_draw_status(d);
}

int hud_draw_slot_text(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout,
                       const FontEntry* font, uint32_t slot, const char* text, uint32_t mirror,
                       const float scale[2], const float offset[2], const float colour[4], float bounds[4],
                       int32_t halign, int32_t valign) {
  if (h == nullptr || h->gameplay == nullptr || h->gameplay->view_set == nullptr || layout == nullptr ||
      layout->table == nullptr || d == nullptr || list == nullptr || d->state == nullptr || !loaded(font) ||
      text == nullptr || slot >= HUD_LAYOUT_SLOTS)
    return ZARN_EINVAL;
  const HudLayoutSlot& s = layout->table[slot];
  GameFont* f = font->loaded;
  TextStyle* st = &f->style;
  const float sx = scale != nullptr ? x87_expr_mul(s.sx, scale[0]) : s.sx;
  const float sy = scale != nullptr ? x87_expr_mul(s.sy, scale[1]) : s.sy;
  uint16_t wide[256];
  uint32_t n = 0;
  for (; text[n] != 0; ++n) {
    // At most 254 characters fit, and longer text is refused rather than cut. This runs before the
    // shared style is touched, so the early return has nothing to undo.
    if (n >= 254) return ZARN_EOVERFLOW;
    // Each byte becomes one unit, with no UTF-8 decoding. The cast keeps bytes from 0x80 up from
    // being sign-extended where char is signed.
    wide[n] = (uint8_t)text[n];
  }
  wide[n] = 0;
  // From here the shared style is modified, so every path must reach scale_reset below; there is
  // no return in between.
  st->scale[0] = x87_expr_mul(sx, st->reserved[0]);
  st->scale[1] = x87_expr_mul(sy, st->reserved[1]);
  float box[4] = {};
  const float width = font_measure_text(st, st->scale[0], st->scale[1], wide, box, true);
  const float height = x87_expr_sub(box[3], box[1]);
  // The slot's own alignment has to replace the HUD_ALIGN_SLOT marker before mirroring, or the
  // mirror rule would negate the marker instead of a real alignment.
  if (halign == HUD_ALIGN_SLOT) halign = s.halign;
  if (valign == HUD_ALIGN_SLOT) valign = s.valign;
  float x = (float)s.x;
  mirrored(mirror, &x, &halign);
  x = hud_align(x, width, halign);
  float y = hud_align((float)s.y, height, valign);
  // The offset is added after mirroring and alignment, so it moves the text in the same direction
  // on a mirrored view.
  if (offset != nullptr) {
    x = x87_expr_add(x, offset[0]);
    y = x87_expr_add(y, offset[1]);
  }
  // Callers get position and size, not two corners. The values are written before the draw, so
  // they are filled in even when the draw then fails.
  if (bounds != nullptr) {
    bounds[0] = x;
    bounds[1] = y;
    bounds[2] = width;
    bounds[3] = height;
  }
  layer_set(d->state, s.layer);
  const float* c = colour != nullptr ? colour : s.colour;
  memcpy(st->colour, c, sizeof st->colour);
  // The shadow is black and takes the text's alpha, so both fade together. The alpha goes back to
  // 1 after the draw, for the next user of the style.
  st->shadow_colour[0] = c[0];
  st->shadow_colour[1] = st->shadow_colour[2] = st->shadow_colour[3] = 0.0f;
  // The font draws from the original bytes; the widened copy served only for measuring.
  font_draw_text(d, list, st, x, y, text);
  st->shadow_colour[0] = 1.0f;
  scale_reset(f);
  return hud_draw_status(d);
}

// Places an image by its slot, optionally scaled on top of the slot's scale and faded by
// kind_fade. Unlike hud_draw_slot_icon it has no mirror rule, and it takes its colour from the
// caller instead of the slot.
int hud_draw_slot_image(HudElement* h, DrawContext* d, DrawCommandList* list, uint32_t slot,
                        const UiImageRecord* image, const float scale[2], int scale_switch, const float colour[4],
                        int kind_fade_switch, const HudLayoutRef* layout) {
  if (h == nullptr || h->tuning == nullptr || d == nullptr || list == nullptr || d->state == nullptr ||
      layout == nullptr || layout->table == nullptr || slot >= HUD_LAYOUT_SLOTS || colour == nullptr ||
      (scale_switch && scale == nullptr))
    return ZARN_EINVAL;
  const HudLayoutSlot& s = layout->table[slot];
  float own[2];
  hud_image_size(d, image, own);
  // A width or height of -1 in the slot means the image's own size, decided separately for each
  // axis.
  const float size[2] = {s.w == -1 ? own[0] : (float)s.w, s.h == -1 ? own[1] : (float)s.h};
  float sc[2] = {s.sx, s.sy};
  if (scale_switch) {
    sc[0] = x87_expr_mul(sc[0], scale[0]);
    sc[1] = x87_expr_mul(sc[1], scale[1]);
  }
  // Alignment works on the size as drawn, so an image that grows stays anchored at its slot point.
  const float pos[2] = {hud_align((float)s.x, x87_expr_mul(sc[0], size[0]), s.halign),
                        hud_align((float)s.y, x87_expr_mul(sc[1], size[1]), s.valign)};
  float c[4] = {colour[0], colour[1], colour[2], colour[3]};
  if (kind_fade_switch) {
    const float start = h->tuning->kind_fade_out_start;
    // The fade replaces the caller's alpha instead of multiplying it. With a start of 0.5,
    // kind_fade 0.75 gives 1 - 0.25 / 0.5 = 0.5, while 0.25 gives 1.5, which the next line cuts to
    // 1.
    c[0] = x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(h->kind_fade, start), start));
    if (c[0] > 1.0f) c[0] = 1.0f;
  }
  layer_set(d->state, s.layer);
  return hud_draw_image(d, list, image, pos, size, sc, c);
}

int hud_format_money(HudElement* h, int32_t value, char out[HUD_MONEY_CHARS]) {
  if (h == nullptr || out == nullptr) return ZARN_EINVAL;
  // Emptied first, so the early failures below leave a valid empty string.
  out[0] = 0;
  GameDataService* data = data_of(h);
  if (data == nullptr) return ZARN_ENODATA;
  GameOptions* options = nullptr;
  int error = 0;
  if (!game_data_get_options(data, &options, &error)) return error != 0 ? error : ZARN_ENODATA;
  if (options == nullptr) return ZARN_ENODATA;
  const int rc = section(data, 4);
  if (rc != 0) return rc;
  return hud_money_text(options->words[0], value, out);
}

int hud_draw_countdown(HudElement* h, int32_t ticks, DrawContext* d, DrawCommandList* list,
                       const HudLayoutRef* layout) {
  if (h == nullptr || h->tuning == nullptr) return ZARN_EINVAL;
  if (ticks <= 0) return 0;
  const HudTuning* t = h->tuning;
  // Rounds up to whole seconds at 60 ticks each: 150 ticks give n = 209 / 60 = 3 and f = 30 / 60 =
  // 0.5, which selects slot 11 and image 29. Since ticks is positive, n is at least 1; slot 8 and
  // image 26 belong to hud_draw_go.
  int32_t n = (ticks + 59) / 60;
  if (n > 15) return ZARN_ERANGE;
  const float f = x87_expr_div((float)(ticks % 60), 60.0f);
  float alpha = 1.0f;
  // f is never negative, so a fade-in end of 0 skips this branch and cannot divide by zero.
  if (f < t->countdown_fade_in_end) alpha = x87_expr_div(f, t->countdown_fade_in_end);
  else if (f > t->countdown_fade_out_start)
    alpha = x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(f, t->countdown_fade_out_start), t->countdown_fade_out_start));
  // Runs linearly from the start scale at f = 0 towards 1 at f = 1. A start scale of 2 gives 1.5
  // at f = 0.5.
  const float s = x87_expr_mul_add(x87_expr_sub(1.0f, t->countdown_start_scale), f, t->countdown_start_scale);
  const float scale[2] = {s, s};
  if ((uint32_t)(8 + n) >= HUD_LAYOUT_SLOTS || (uint32_t)(26 + n) >= HUD_IMAGES) return ZARN_ERANGE;
  if (layout == nullptr || layout->table == nullptr) return ZARN_EINVAL;
  const HudLayoutSlot& slot = layout->table[8 + n];
  // The computed alpha replaces the slot's own; only red, green and blue come from the layout. The
  // fade switch below stays 0, or kind_fade would overwrite this alpha.
  const float colour[4] = {alpha, slot.colour[1], slot.colour[2], slot.colour[3]};
  return hud_draw_slot_image(h, d, list, (uint32_t)(8 + n), h->images[26 + n], scale, 1, colour, 0, layout);
}

namespace {

// Steps 9a-9f: the panels, then the main draw. step names the failing one.
int panels(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout, const char** step) {
  // Each panel stores its name in step before it can fail, and the first failure ends the chain,
  // so step still names the culprit on return.
  int rc = 0;
  if (h->flags & HUD_FLAG_TEXT_A) {
    *step = "text_a";
    // A raised flag without valid text is an error, not an empty panel.
    if (!h->text_a_valid) return ZARN_ENODATA;
    HudTextBounds b = {};
    rc = hud_draw_text_block(h, d, list, h->text_font, layout, 62, h->text_a, 0, &b);
    // The backing takes its rectangle from the bounds the text block has just filled in, so the
    // text call must come first.
    if (rc == 0) rc = hud_draw_text_backing(h, d, list, layout, &b);
    if (rc != 0) return rc;
  }
  if (h->flags & HUD_FLAG_TEXT_B) {
    *step = "text_b";
    if (!h->text_b_valid) return ZARN_ENODATA;
    rc = hud_draw_text_block(h, d, list, h->text_font, layout, 63, h->text_b, 0, nullptr);
    if (rc != 0) return rc;
  }
  // The radio box yields to hide_depth but not to hidden; the two text panels above are drawn
  // under either.
  if (h->hide_depth == 0 && (h->flags & HUD_FLAG_RADIO) && h->radio_clock > 0.0f) {
    *step = "radio_box";
    rc = hud_draw_radio_box(h, d, list, layout->table, layout->view_count == 1);
    if (rc != 0) return rc;
  }
  // A negative pulse means there is no prompt; 0 already draws it.
  if (h->skip_pulse >= 0.0f) {
    *step = "skip_prompt";
    rc = hud_draw_skip_prompt(h, d, list);
    if (rc != 0) return rc;
  }
  // Hiding stops the frame here with success, so a missing replay manager is an error only while
  // the HUD is shown.
  if (h->hidden || h->hide_depth != 0) return 0;
  *step = "replay";
  const uint32_t* replay = h->gameplay->replay_manager;
  if (replay == nullptr) return ZARN_ENODATA;
  if (*replay >= 1 && *replay <= 9) return 0;
  // The main draw over every message slot comes with its own part; until then nothing.
  *step = "main";
  return 0;
}

}  // namespace

int hud_draw_frame_step(HudElement* h, DrawContext* d, DrawCommandList* list, const char** step) {
  const char* unused = nullptr;
  // Lets the code below write step names without testing for null each time.
  if (step == nullptr) step = &unused;
  *step = "links";
  // 1. Links.
  if (h == nullptr || h->gameplay == nullptr || d == nullptr || list == nullptr || h->gameplay->module == nullptr)
    return ZARN_EINVAL;
  GameplayContext* g = h->gameplay;
  GameDataService* data = data_of(h);
  if (data == nullptr || d->renderer == nullptr || d->renderer->matrices == nullptr) return ZARN_ENODATA;
  // The views and the matrix stack come from the renderer, so a context that is not the renderer's
  // own would have the wrong ones saved and restored.
  if (&d->renderer->draw != d) return ZARN_EINVAL;
  GameRenderer* r = d->renderer;
  MatrixStack* stack = r->matrices;
  // 2. A consistent draw context.
  *step = "context";
  // Confirms that state, view and matrix stack each have room for one more entry, and that
  // d->matrix is the stack's top. It has to come before step 4, which advances d->view with no
  // check of its own.
  if (d->view == nullptr || d->state == nullptr || !draw_context_state_can_push(d) || d->view < &r->views[0] ||
      d->view >= &r->views[VIEW_STACK_DEPTH - 1] || stack->storage == nullptr || stack->top + 1 >= stack->capacity ||
      d->matrix != &stack->storage[stack->top])
    return ZARN_EINVAL;
  // 3.
  *step = "game_data";
  // The last plain return before anything is pushed; later failures must undo the pushes.
  int rc = section(data, 4);
  if (rc != 0) return rc;
  // 4. Save render state, view and matrix.
  RenderStateRecord* const saved_state = d->state;
  ViewRecord* const saved_view = d->view;
  draw_context_state_push(d);
  // The new view starts as a copy of the current one, so the changes in step 6 leave the caller's
  // view untouched.
  d->view[1] = d->view[0];
  ++d->view;
  d->view_dirty = 1;
  // With no matrix pushed the common restore at the end would pop one too many, so view and state
  // are put back by hand here.
  if (!draw_matrix_push(d, stack)) {
    d->view = saved_view;
    d->view_dirty = 1;
    d->state = saved_state;
    return ZARN_EIO;
  }
  // 5. The 2D state.
  const RenderStateBlock* block = d->state_block != nullptr ? d->state_block : r->settings != nullptr ? &r->settings->state : nullptr;
  if (block != nullptr) *d->state = block->defaults;
  // Replaces bits 2 to 16 and 18 to 20 of blend; bit 17 and the rest keep their values.
  d->state->blend = (d->state->blend & 0xFFE20003u) | 0x100A14u;
  draw_matrix_reset(d, stack);
  // 6. The view over the virtual screen, widened by the overscan margin.
  int pending = 0;
  *step = "view";
  if (!draw_view_set_full_viewport(d, draw_context_target_width(d), draw_context_target_height(d))) {
    // From here errors are kept in pending instead of returned, because the restore in step 10
    // must still run. A pending error skips the panels.
    pending = hud_draw_status(d) != 0 ? hud_draw_status(d) : ZARN_EIO;
  } else {
    draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f, 1, 0);
    pending = hud_draw_status(d);
  }
  // 7. The view count; a missing view set leaves 0.
  uint32_t views = 0;
  if (pending == 0) {
    *step = "view_count";
    if (g->view_set == nullptr) {
      pending = ZARN_ENODATA;
    } else {
      // A gameplay context may bring its own neighbour table; otherwise the common one answers.
      const GameplayNeighbours* n = g->neighbours != nullptr ? g->neighbours : gameplay_neighbours();
      uint32_t capacity = 0;
      pending = n->ops->view_count(n->ops->context, g, &views, &capacity);
    }
  }
  HudLayoutRef layout = {hud_layout_select(views), views};
  // 8. Wide targets: the widened copy lives on the stack.
  HudLayoutSlot wide[HUD_LAYOUT_SLOTS];
  const float inset =
      r->settings != nullptr ? hud_aspect_inset(draw_context_target_width(d), draw_context_target_height(d)) : 0.0f;
  if (inset > 0.0f) {
    hud_layout_widen(wide, views, inset);
    layout.table = wide;
  }
  // 9.
  rc = pending != 0 ? pending : panels(h, d, list, &layout, step);
  // 10. The restore always runs.
  d->state = saved_state;
  draw_view_pop(d);
  // The matrix is popped even after an error, and a failed pop is reported only when no earlier
  // error is there to return.
  const int popped = draw_matrix_pop(d, stack);
  if (rc == 0 && !popped) rc = ZARN_EIO;
  return rc;
}

int hud_draw_frame(HudElement* h, DrawContext* d, DrawCommandList* list) {
  return hud_draw_frame_step(h, d, list, nullptr);
}

// Draws an entry of the image table at a slot, using the slot's own colour and scale plus the
// mirror rule. An empty table entry succeeds and draws nothing.
int hud_draw_slot_icon(HudElement* h, uint32_t mirror, uint32_t slot, uint32_t index, DrawContext* d,
                       DrawCommandList* list, const HudLayoutRef* layout) {
  if (layout == nullptr || layout->table == nullptr || h == nullptr || h->gameplay == nullptr ||
      h->gameplay->view_set == nullptr || d == nullptr || list == nullptr || d->state == nullptr ||
      slot >= HUD_LAYOUT_SLOTS || index >= HUD_IMAGES)
    return ZARN_EINVAL;
  const UiImageRecord* image = h->images[index];
  if (image == nullptr) return 0;
  const HudLayoutSlot& s = layout->table[slot];
  float own[2];
  hud_image_size(d, image, own);
  const float size[2] = {s.w == -1 ? own[0] : (float)s.w, s.h == -1 ? own[1] : (float)s.h};
  const float scale[2] = {s.sx, s.sy};
  float x = (float)s.x;
  int32_t halign = s.halign;
  mirrored(mirror, &x, &halign);
  // The mirrored x and alignment must be used together: x has moved to the other side, and the
  // negated alignment makes the image extend the opposite way from it.
  const float pos[2] = {hud_align(x, x87_expr_mul(s.sx, size[0]), halign),
                        hud_align((float)s.y, x87_expr_mul(s.sy, size[1]), s.valign)};
  layer_set(d->state, s.layer);
  return hud_draw_image(d, list, image, pos, size, scale, s.colour);
}

int hud_draw_go(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout) {
  if (h == nullptr || h->tuning == nullptr || layout == nullptr || layout->table == nullptr) return ZARN_EINVAL;
  const float start = h->tuning->kind_start_scale;
  // kind_fade drives both the growth from the start scale to 1 and, through the fade switch below,
  // the alpha.
  const float s = x87_expr_mul_add(x87_expr_sub(1.0f, start), h->kind_fade, start);
  const float scale[2] = {s, s};
  return hud_draw_slot_image(h, d, list, 8, h->images[26], scale, 1, layout->table[8].colour, 1, layout);
}

int hud_draw_mission_success(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout) {
  if (h == nullptr || h->tuning == nullptr || !loaded(h->hud_font) || h->gameplay == nullptr ||
      h->gameplay->module == nullptr || h->gameplay->view_set == nullptr || layout == nullptr ||
      layout->table == nullptr)
    return ZARN_EINVAL;
  const float start = h->tuning->kind_fade_out_start;
  // Multiplied into each slot's alpha below, where hud_draw_slot_image would replace it. Up to the
  // start it is exactly 1, so no clamp is needed.
  const float a = h->kind_fade <= start
                      ? 1.0f
                      : x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(h->kind_fade, start), start));
  // Grows from 0.4 to 1 as kind_fade goes from 0 to 1; 0.5 gives 0.7.
  const float s = x87_expr_mul_add(x87_expr_sub(1.0f, 0.4f), h->kind_fade, 0.4f);
  const float scale[2] = {s, s};
  const HudLayoutSlot& title = layout->table[58];
  float colour[4] = {x87_expr_mul(title.colour[0], a), title.colour[1], title.colour[2], title.colour[3]};
  int rc = hud_draw_slot_text(h, d, list, layout, h->hud_font, 58, "MISSION SUCCESS", 0, scale, nullptr, colour,
                              nullptr, HUD_ALIGN_SLOT, HUD_ALIGN_SLOT);
  // A reward below 1 is not shown, so the title alone is a complete result.
  if (rc != 0 || h->kind_value < 1) return rc;
  char money[HUD_MONEY_CHARS];
  rc = hud_format_money(h, h->kind_value, money);
  if (rc != 0) return rc;
  const HudLayoutSlot& reward = layout->table[59];
  colour[0] = x87_expr_mul(reward.colour[0], a);
  memcpy(colour + 1, reward.colour + 1, 3 * sizeof(float));
  return hud_draw_slot_text(h, d, list, layout, h->hud_font, 59, money, 0, scale, nullptr, colour, nullptr,
                            HUD_ALIGN_SLOT, HUD_ALIGN_SLOT);
}

int hud_draw_mail_notice(HudElement* h, DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout) {
  if (h == nullptr || h->tuning == nullptr) return ZARN_EINVAL;
  const float one[2] = {1.0f, 1.0f};
  // Blinks between two tuning colours: above 0.5 takes mail_b, 0.5 and below takes mail_a. The
  // slot's own colour is not used.
  const float* colour = h->mail_blink > 0.5f ? h->tuning->mail_b : h->tuning->mail_a;
  return hud_draw_slot_image(h, d, list, 61, h->images[4], one, 1, colour, 0, layout);
}

namespace {

// An image of the HUD's table at a slot with the mirror rule and the slot's scale, in
// the given colour; the drawn rectangle (x, y, w, h) goes to rect when asked.
int slot_icon_coloured(HudElement* h, uint32_t mirror, uint32_t slot, uint32_t index, DrawContext* d,
                       DrawCommandList* list, const HudLayoutRef* layout, const float colour[4], float rect[4]) {
  // Checks nothing itself: callers must have passed slot_links and must give a slot and index
  // within their tables.
  const UiImageRecord* image = h->images[index];
  const HudLayoutSlot& s = layout->table[slot];
  float own[2];
  hud_image_size(d, image, own);
  const float size[2] = {s.w < 0 ? own[0] : (float)s.w, s.h < 0 ? own[1] : (float)s.h};
  const float scale[2] = {s.sx, s.sy};
  const float drawn[2] = {x87_expr_mul(s.sx, size[0]), x87_expr_mul(s.sy, size[1])};
  float x = (float)s.x;
  int32_t halign = s.halign;
  mirrored(mirror, &x, &halign);
  const float pos[2] = {hud_align(x, drawn[0], halign), hud_align((float)s.y, drawn[1], s.valign)};
  // Filled in before the draw, so a caller can place something against the icon even if the image
  // is missing.
  if (rect != nullptr) {
    rect[0] = pos[0];
    rect[1] = pos[1];
    rect[2] = drawn[0];
    rect[3] = drawn[1];
  }
  layer_set(d->state, s.layer);
  return hud_draw_image(d, list, image, pos, size, scale, colour);
}

// The shared precondition of slot_icon_coloured's callers. It does not cover the gameplay's
// module, which hud_draw_finish_result tests on its own.
bool slot_links(const HudElement* h, const DrawContext* d, const DrawCommandList* list, const HudLayoutRef* layout) {
  return h != nullptr && h->tuning != nullptr && h->gameplay != nullptr && d != nullptr && list != nullptr &&
         d->state != nullptr && layout != nullptr && layout->table != nullptr;
}

}  // namespace

int hud_draw_switch_icon(HudElement* h, uint32_t mirror, const Rider* rider, DrawContext* d, DrawCommandList* list,
                         const HudLayoutRef* layout) {
  if (!slot_links(h, d, list, layout) || rider == nullptr) return ZARN_EINVAL;
  const RiderControl* control = static_cast<const RiderControl*>(rider->attached.control);
  if (control == nullptr || control->body == nullptr) return ZARN_ENODATA;
  const HudLayoutSlot& s = layout->table[79];
  // A copy, because the dimming below must not reach the layout table; only alpha is changed.
  float colour[4] = {s.colour[0], s.colour[1], s.colour[2], s.colour[3]};
  // Riding the natural stance: the icon only hints that a switch is possible.
  if (control->body->stance_flipped == control->body->stance_default)
    colour[0] = x87_expr_mul(colour[0], h->tuning->switch_dim);
  return slot_icon_coloured(h, mirror, 79, 41, d, list, layout, colour, nullptr);
}

int hud_draw_finish_result(HudElement* h, uint32_t mirror, const Rider* rider, const HudViewportState* viewport,
                           DrawContext* d, DrawCommandList* list, const HudLayoutRef* layout) {
  if (!slot_links(h, d, list, layout) || rider == nullptr || viewport == nullptr || h->gameplay->module == nullptr)
    return ZARN_EINVAL;
  float rect[4];
  // The icon goes first because its rectangle places the text. An error further down therefore
  // returns with the icon already emitted.
  int rc = slot_icon_coloured(h, mirror, 66, 8, d, list, layout, layout->table[66].colour, rect);
  if (rc != 0) return rc;
  GameDataService* data = data_of(h);
  if (data == nullptr) return ZARN_ENODATA;
  int32_t present = 0;
  rc = game_data_has_section(data, 0, &present);
  if (rc != 0) return rc;
  if (!present) return ZARN_ENODATA;
  // The cast turns a negative selection into a large number, so the one test below refuses both
  // ends before standings is indexed.
  const uint32_t slot = (uint32_t)rider->select.selection;
  if (slot > 9) return ZARN_ERANGE;
  const EventMode* mode = h->gameplay->module->event_mode;
  if (mode == nullptr) return ZARN_ENODATA;
  const uint32_t v = mode->standings.value[slot];
  char text[96];
  int k = 0;
  const uint8_t mode_class = h->gameplay->module->category;  // the event's mode class
  if (mode_class == 0 || mode_class == 5) {
    // The value counts sixtieths of a second, and part seconds are dropped: 223500 gives 3725
    // seconds, shown as 01:02:05.
    const uint32_t t = (uint32_t)x87_expr_mul(x87_u32_to_f32(v), 1.0f / 60.0f);
    k = snprintf(text, sizeof text, "%02u:%02u:%02u", t / 3600u, (t % 3600u) / 60u, t % 60u);
  } else {
    // Adding in 64 bits keeps two large 32-bit values from overflowing before the result is
    // narrowed.
    k = snprintf(text, sizeof text, "%d", (int32_t)((int64_t)(int32_t)v + viewport->standing));
  }
  if (k < 0 || k >= 64) return ZARN_EOVERFLOW;
  if (!loaded(h->hud_font)) return ZARN_ENODATA;
  const HudLayoutSlot& s = layout->table[66];
  GameFont* f = h->hud_font->loaded;
  TextStyle* st = &f->style;
  st->scale[0] = x87_expr_mul_mul(s.sx, h->tuning->finish_text_scale, st->reserved[0]);
  st->scale[1] = x87_expr_mul_mul(s.sy, h->tuning->finish_text_scale, st->reserved[1]);
  memcpy(st->colour, h->tuning->finish_text, sizeof st->colour);
  // The text is placed at the middle of the icon's width and at its lower edge: a rectangle at
  // 100, 50 of 40 by 30 gives 120, 80.
  font_draw_text(d, list, st, x87_expr_mul_add(rect[2], 0.5f, rect[0]), x87_expr_add(rect[1], rect[3]), text);
  scale_reset(f);
  return hud_draw_status(d);
}
