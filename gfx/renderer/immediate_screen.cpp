/*
 * Collects coloured and textured quads of a 640 x 480 screen in two heap arrays and draws each as
 * one batched request when the screen is presented. Init allocates the arrays and builds the
 * projection once; the add calls append four vertices at a time and note the vertex at which an
 * image takes over. Present sets the pipeline state, clears, draws the coloured quads and then the
 * textured ones, and empties the counts. A present that stops before its final step leaves the
 * counts alone, so the quads are still held.
 */
#include "gfx/renderer/immediate_screen.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// Truncates and keeps the low byte: 0.5 gives 127.5 and so 127, 1.0 gives 255. There is no clamp,
// so callers keep channels within 0..1; 2.0 would give 510 and wrap to 254.
uint32_t channel(float v) { return (uint32_t)(int32_t)x87_store_f32(x87_mul_f32(x87_load_f32(v), 255.0f)) & 0xFF; }

// The word every vertex stream hands the host: alpha << 24 | red << 16 | green << 8 | blue,
// from the caller's (red, green, blue, alpha).
uint32_t colour_word(const float c[4]) {
  return channel(c[3]) << 24 | channel(c[0]) << 16 | channel(c[1]) << 8 | channel(c[2]);
}

// The off-centre orthographic matrix of the screen (left 0, right 640, bottom 480, top 0,
// near 0, far 1) for row vectors, stored transposed as the transform block takes it.
void screen_matrix(float out[16]) {
  const float l = 0.0f, r = 640.0f, b = 480.0f, t = 0.0f, n = 0.0f, f = 1.0f;
  float m[16] = {};
  // With row vectors x = 640 gives 640 * 2/640 - 1 = 1 and x = 0 gives -1. The y scale is
  // negative, so y = 0 lands on 1 and y = 480 on -1; z passes through unchanged.
  m[0] = x87_expr_div(2.0f, x87_expr_sub(r, l));
  m[5] = x87_expr_div(2.0f, x87_expr_sub(t, b));
  m[10] = x87_expr_div(1.0f, x87_expr_sub(f, n));
  m[12] = x87_expr_div(x87_expr_add(l, r), x87_expr_sub(l, r));
  m[13] = x87_expr_div(x87_expr_add(t, b), x87_expr_sub(b, t));
  m[14] = x87_expr_div(n, x87_expr_sub(n, f));
  m[15] = 1.0f;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) out[4 * i + j] = m[4 * j + i];
}

// The block as the sprite and vertex-range kinds lay it out: world-view (identity: screen
// positions are already in the screen's units), then the world-view-projection the host
// projects by, then the viewport scale and offset of the 640 x 480 viewport with depth 0..1.
void screen_block(const ImmediateScreen* s, TransformBlock* t) {
  *t = TransformBlock{};
  t->matrix[0] = t->matrix[5] = t->matrix[10] = t->matrix[15] = 1.0f;
  memcpy(t->view, s->matrix, sizeof t->view);
  // Undoes the projection's range: clip x -1..1 becomes 320x + 320, or 0..640, and the negative y
  // scale puts clip y 1 back at row 0.
  const float scale[4] = {320.0f, -240.0f, 16777215.0f, 0.0f}, offset[4] = {320.0f, 240.0f, 0.0f, 0.0f};
  memcpy(t->vectors[0], scale, sizeof scale);
  memcpy(t->vectors[1], offset, sizeof offset);
}

// False as soon as the request cannot be prepared or the batcher refuses it. The textured flag
// picks the program and the bindings together, so a change to one needs the other.
bool draw_quad(ImmediateScreen* s, const ScreenVertex* v, const TransformBlock* t, bool textured) {
  DrawContext* d = s->context;
  DrawRequest r = {};
  if (!draw_request_prepare(d, &r)) return false;
  r.vertices = v;
  r.vertex_count = 4;
  r.kind = 1;
  r.topology = 4;
  r.program = textured ? 0 : 7;
  r.blocks[DRAW_BLOCK_KIND1_2] = t;
  const GraphicsBatcher* b = d->batcher;
  // Only draws into the main colour view get a factor. A 1280 x 720 target gives 2880 / 3840 =
  // 0.75, a 1280 x 960 one gives 1. A zero size also gives 1, which keeps the division away from
  // zero.
  if (d->main_colour_view && b->colour_target == (uint64_t)(uintptr_t)d->main_colour_view) {
    const uint64_t w = r.target_width, h = r.target_height;
    r.aspect_factor = (w && h && 3 * w != 4 * h) ? x87_expr_div((float)(4 * h), (float)(3 * w)) : 1.0f;
  }
  const BatcherBindings with = {1, {0, 0, 0}}, without = {0, {0, 0, 0}};
  return graphics_batcher_draw(d->batcher, &r, textured ? &with : &without) != 0;
}

}  // namespace

int immediate_screen_init(ImmediateScreen* s, DrawContext* d) {
  // Both pointers are read before anything is set, so the caller must hand in a zeroed screen the
  // first time.
  if (!s || s->colour_quads || s->textured_quads) return 0;
  *s = ImmediateScreen{};
  s->colour_quads = (ScreenVertex*)calloc(IMMEDIATE_SCREEN_COLOUR_VERTICES, sizeof(ScreenVertex));
  s->textured_quads = (ScreenVertex*)calloc(IMMEDIATE_SCREEN_TEXTURED_VERTICES, sizeof(ScreenVertex));
  // One allocation may have succeeded; release frees whichever exists and zeroes the screen, so
  // init can be tried again.
  if (!s->colour_quads || !s->textured_quads) {
    immediate_screen_release(s);
    return 0;
  }
  s->context = d;
  screen_matrix(s->matrix);
  return 1;
}

int immediate_screen_add_quad(ImmediateScreen* s, const float corners[4][2], const float colour[4], float z) {
  // The capacity is 32 quads; a 33rd is refused and those already held stay. Corners are kept in
  // the order given and drawn with the same topology as the textured quads.
  if (!s || !s->colour_quads || !corners || !colour || s->colour_count + 4 > IMMEDIATE_SCREEN_COLOUR_VERTICES)
    return 0;
  const uint32_t word = colour_word(colour);
  for (uint32_t i = 0; i < 4; i++)
    s->colour_quads[s->colour_count + i] = ScreenVertex{corners[i][0], corners[i][1], z, word, 0.0f, 0.0f};
  s->colour_count += 4;
  return 1;
}

// The texture arguments run u0, v0, v1, u1, so the last two are not in u, v order.
int immediate_screen_add_textured(ImmediateScreen* s, float x0, float y0, float x1, float y1, float u0, float v0,
                                  float v1, float u1, const float colour[4], uint64_t image) {
  if (!s || !s->textured_quads || !colour || s->textured_count + 4 > IMMEDIATE_SCREEN_TEXTURED_VERTICES) return 0;
  // Checked before anything is written, so a refusal leaves vertices, switches and counts as they
  // were.
  if (image && s->switch_count == IMMEDIATE_SCREEN_SWITCHES) return 0;
  const uint32_t word = colour_word(colour);
  ScreenVertex* v = s->textured_quads + s->textured_count;
  v[0] = ScreenVertex{x0, y0, 1.0f, word, u0, v0};
  v[1] = ScreenVertex{x1, y0, 1.0f, word, u1, v0};
  v[2] = ScreenVertex{x0, y1, 1.0f, word, u0, v1};
  v[3] = ScreenVertex{x1, y1, 1.0f, word, u1, v1};
  if (image) s->switches[s->switch_count++] = ScreenTextureSwitch{image, s->textured_count};
  s->textured_count += 4;
  return 1;
}

int immediate_screen_present(ImmediateScreen* s) {
  if (!s || !s->context || !s->context->batcher || s->context->sticky_error) return 0;
  DrawContext* d = s->context;
  GraphicsBatcher* b = d->batcher;
  BatcherPipelineState& p = b->pipeline;
  // With depth testing and blending off, quads simply cover one another in draw order. These
  // settings stay on the batcher afterwards; they are not put back here.
  p.blend_mode = 7;
  p.source_factor = 6;
  p.destination_factor = 7;
  p.blend_enable = 0;
  p.depth_test = 0;
  p.depth_write = 0;
  p.stencil_enable = 0;
  p.colour_write_mask = 15;
  if (!graphics_batcher_set_viewport(b, 0, 0, 640, 480, 0.0f, 1.0f)) return 0;
  const ClearRecord black = {CLEAR_MASK_FULL, {0, 0, 0, 255}, 1.0f, 0};
  if (!graphics_clear_now(d, &black)) return 0;
  // The loops below step by four and each draw covers four vertices, so a partial quad or an
  // oversized count would run past the held data.
  if (s->colour_count % 4 || s->textured_count % 4 || s->colour_count > IMMEDIATE_SCREEN_COLOUR_VERTICES ||
      s->textured_count > IMMEDIATE_SCREEN_TEXTURED_VERTICES)
    return 0;
  TransformBlock t;
  screen_block(s, &t);
  for (uint32_t i = 0; i < s->colour_count; i += 4)
    if (!draw_quad(s, s->colour_quads + i, &t, false)) return 0;
  uint32_t next = 0;
  // Switches are appended as the vertex count grows, so their first values ascend and one cursor
  // is enough. With switches at 0 and 4, the second image is bound when i reaches 4.
  for (uint32_t i = 0; i < s->textured_count; i += 4) {
    for (; next < s->switch_count && s->switches[next].first <= i; next++)
      if (!graphics_batcher_bind_stage(b, 0, s->switches[next].image)) return 0;
    if (!draw_quad(s, s->textured_quads + i, &t, next > 0)) return 0;
  }
  // The vertex memory is read by the host once the batch goes out.
  frame_vertex_barrier();
  const int presented = graphics_present(d);
  // The screen is emptied whatever graphics_present returned, so a failed present at this point
  // does not keep the quads.
  s->colour_count = 0;
  s->textured_count = 0;
  s->switch_count = 0;
  return presented;
}

void immediate_screen_release(ImmediateScreen* s) {
  if (!s) return;
  free(s->colour_quads);
  free(s->textured_quads);
  *s = ImmediateScreen{};
}
