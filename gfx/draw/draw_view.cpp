/*
 * Keeps the current view (viewport, projection and its parameters) in a stack of view records and
 * freezes it, together with the model-view matrix, into a per-bank table of snapshots. Setters
 * change the top record and raise view_dirty; draw_view_snapshot_index then finds or fills a
 * matching entry, and draw_view_snapshot_apply later sends that entry to the batcher and the
 * matrix state. Banks alternate with the frame number. The viewport must be set before an
 * orthographic or perspective projection, as both divide by its requested size. Arithmetic goes
 * through the x87 helpers, so where a value is rounded to 32 bits is part of the result.
 */
#include "gfx/draw/draw_view.h"

#include <string.h>

#include "gfx/draw/draw_state.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

// S rounds to a 32-bit float and L widens one. The helpers below round after one operation; longer
// expressions nest x87 calls inside a single S to round once, so splitting or merging them can
// change the last bit.
inline float S(double v) { return x87_store_f32(v); }
inline double L(float v) { return x87_load_f32(v); }
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }
inline float sub(float a, float b) { return S(x87_sub_f32(L(a), b)); }
inline float div(float a, float b) { return S(x87_div_f32(L(a), b)); }
inline bool below(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline int32_t trunc32(float v) { return x87_low32(x87_f32_to_int(v)); }

float target_w(const DrawContext* d) { return x87_u32_to_f32(draw_context_target_width(d)); }
float target_h(const DrawContext* d) { return x87_u32_to_f32(draw_context_target_height(d)); }

const RenderSettings* settings(const DrawContext* d) { return d->renderer ? d->renderer->settings : nullptr; }

// Frame 6 uses bank 0 and frame 7 bank 1; a negative frame index has no bank and gives -1.
int32_t bank_of(DrawContext* d) {
  if (d->frame_index < 0) return -1;
  return d->frame_index % 2;
}

void scale_matrix(float m[16], float k) {
  k = x87_reload_f32(k);
  for (int i = 0; i < 16; ++i) m[i] = mul(m[i], k);
}
void divide_matrix(float m[16], float k) {
  // k is a copy, so passing m[14] works: the divisor stays the same after m[14] itself has been
  // divided.
  for (int i = 0; i < 16; ++i) m[i] = div(m[i], k);
}

bool main_target_bound(const DrawContext* d) {
  const GraphicsBatcher* b = d->batcher;
  return b && d->main_colour_view && b->colour_target == (uint64_t)(uintptr_t)d->main_colour_view;
}

// The perspective matrix of a record's field of view, near and far at an aspect.
int build_perspective(float out[16], float fov, float aspect, float near_z, float far_z, uint32_t mode) {
  // Built in a local so that out is untouched when the build fails. Mode 2 normalises the matrix
  // so that m[14] becomes 1.
  float m[16];
  if (!x87_matrix_perspective_fov(m, fov, aspect, near_z, far_z)) return 0;
  if (mode == 2) divide_matrix(m, m[14]);
  memcpy(out, m, sizeof m);
  return 1;
}

// Copies everything an apply needs, so the view record and matrix can change afterwards. Zero
// aspect terms become 4 and 3, the same substitutes draw_view_snapshot_index uses when it
// compares.
void fill_snapshot(DrawContext* d, ViewSnapshot* s) {
  const ViewRecord* v = d->view;
  s->fov = v->fov;
  s->near_z = v->near_z;
  s->far_z = v->far_z;
  for (int i = 0; i < 4; ++i) s->requested[i] = trunc32(v->requested[i]);
  memcpy(s->ortho, v->ortho, sizeof s->ortho);
  memcpy(s->model_view, *d->matrix, sizeof s->model_view);
  s->aspect[0] = v->aspect_numerator ? v->aspect_numerator : 4;
  s->aspect[1] = v->aspect_denominator ? v->aspect_denominator : 3;
  s->output_corrected = v->output_corrected;
  s->type = v->type;
  memcpy(s->projection, v->projection, sizeof s->projection);
  float eye[4];
  // Multiplies the matrix's last four elements by the matrix itself. A failure latches the sticky
  // error but still stores a defined eye of 0, 0, 0, 1.
  if (!x87_mat4_mul_vec4(eye, s->model_view + 12, s->model_view)) {
    draw_context_fail(d);
    memset(eye, 0, sizeof eye);
  }
  eye[3] = 1.0f;
  memcpy(s->eye, eye, sizeof eye);
  // Zero until draw_view_snapshot_set_extra changes it; view_constants_update takes any other
  // value as the sign to include the viewport origin.
  s->extra = 0.0f;
  memcpy(s->parameters, d->parameter_sets[d->parameter_set % DRAW_PARAMETER_SETS] + 8, sizeof s->parameters);
  for (int i = 0; i < 4; ++i) s->clipped[i] = trunc32(v->clipped[i]);
}

}  // namespace

void draw_view_set_layout(GameRenderer* r, uint32_t layout) {
  // Columns 0 and 1 are the top and height of the safe area as fractions of the target height; the
  // perspective setup uses 2 for the aspect and 3 for the field of view. On a 480-high target,
  // layout 1 gives top 60 and height 360.
  static const float kLayouts[3][4] = {{0.0f, 1.0f, 1.0f, 1.0f}, {0.125f, 0.75f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.75f, 1.0f}};
  if (!r) return;
  // Stored even when above 2. The old safe area then remains, but the viewport and perspective
  // code ignore it for such a layout.
  r->layout = layout;
  if (layout > 2) return;
  memcpy(r->safe_area, kLayouts[layout], sizeof r->safe_area);
  r->layout_set = 1;
}

// Works in a fixed order: safe area limits, screen offset, storing the requested rectangle, then
// clipping to the target. Only the clipped rectangle goes to the batcher.
int draw_view_set_viewport(DrawContext* d, float x, float y, float w, float h, int adjust) {
  if (!d || !d->renderer || !d->view) return 0;
  GameRenderer* r = d->renderer;
  ViewRecord* v = d->view;
  const float W = target_w(d), H = target_h(d);
  if (r->layout <= 2) {
    float top = mul(H, r->safe_area[0]);
    if (below(y, top)) y = top;
    float height = mul(H, r->safe_area[1]);
    if (x87_compare_f32(h, height) == X87_GREATER) h = height;
  }
  if (adjust) {
    x = add(r->screen_offset[0], x);
    y = sub(y, r->screen_offset[1]);
  }
  // Kept before clipping because the projections scale by the full requested size; using the
  // clipped one would stretch a view that hangs over an edge.
  v->requested[0] = x;
  v->requested[1] = y;
  v->requested[2] = w;
  v->requested[3] = h;
  // Moving the edge to 0 takes the hidden part off the size: x = -10 with w = 100 becomes x = 0, w
  // = 90.
  if (below(x, 0.0f)) {
    w = add(w, x);
    x = 0.0f;
  }
  if (below(y, 0.0f)) {
    h = add(h, y);
    y = 0.0f;
  }
  // A start at or beyond the far edge is pinned to it, which leaves no room and cuts a positive
  // size to 0.
  if (!below(x, W)) x = W;
  if (!below(y, H)) y = H;
  float room = sub(W, x);
  if (x87_compare_f32(room, w) != X87_GREATER) w = room;
  room = sub(H, y);
  if (x87_compare_f32(room, h) != X87_GREATER) h = room;
  v->clipped[0] = x;
  v->clipped[1] = y;
  v->clipped[2] = w;
  v->clipped[3] = h;
  if (!graphics_batcher_set_viewport(d->batcher, trunc32(x), trunc32(y), trunc32(w), trunc32(h), 0.0f, 1.0f))
    return 0;
  d->view_dirty = 1;
  return 1;
}

int draw_view_set_full_viewport(DrawContext* d, uint32_t width, uint32_t height) {
  return draw_view_set_viewport(d, 0.0f, 0.0f, x87_u32_to_f32(width), x87_u32_to_f32(height), 1);
}

void draw_view_apply_projection(DrawContext* d, const ViewRecord* v, uint32_t type, int32_t numerator,
                                int32_t denominator, uint32_t corrected) {
  if (!d || !v) return;
  draw_matrix_set_projection(d, v->projection);
  // For an unknown type the matrix has been set, but the flags and aspect keep their earlier
  // values.
  if (type < 1 || type > 3) return;
  DrawMatrixState* m = &d->m;
  m->projection_set = 1;
  m->orthographic = type == VIEW_ORTHO || type == VIEW_PIXEL_ORTHO;
  m->pixel = type == VIEW_PIXEL_ORTHO;
  m->output_corrected = corrected && type == VIEW_PERSPECTIVE;
  m->aspect[0] = numerator;
  m->aspect[1] = denominator;
}

// Maps a w by h area of units onto the requested viewport, whose width and height must not be
// zero. The record's aspect is reset to 4:3 and output correction is turned off.
void draw_view_set_ortho(DrawContext* d, float x, float y, float w, float h, float near_z, float far_z, int overscan,
                         int calibrate) {
  if (!d || !d->view) return;
  ViewRecord* v = d->view;
  const RenderSettings* s = settings(d);
  const float ox = S(x87_div_f32(x87_mul_f32(L(w), 40.0f), 640.0f));
  const float oy = S(x87_div_f32(x87_mul_f32(L(h), 40.0f), 480.0f));
  v->fov = 0.0f;
  v->near_z = near_z;
  v->far_z = far_z;
  v->aspect_numerator = 4;
  v->aspect_denominator = 3;
  v->output_corrected = 0;
  v->type = VIEW_ORTHO;
  if (overscan) {
    // Widens the area by one margin on each side. For 640 by 480 both margins are 40, so x = 0, w
    // = 640 becomes x = -40, w = 720, and h becomes 560.
    x = sub(x, ox);
    y = sub(y, oy);
    w = S(x87_add_f32(x87_add_f32(L(ox), ox), w));
    h = S(x87_add_f32(x87_add_f32(L(oy), oy), h));
  } else {
    x = x87_reload_f32(x);
    y = x87_reload_f32(y);
    w = x87_reload_f32(w);
    h = x87_reload_f32(h);
  }
  if (calibrate && s) {
    x = add(s->calibration[0], x);
    y = add(s->calibration[1], y);
    w = mul(s->calibration[2], w);
    h = mul(s->calibration[3], h);
  }
  // Shifts the origin by the viewport's position, converted to units. With x = 0, w = 640 and a
  // viewport 320 wide starting at 160, one pixel is 2 units and left becomes -320.
  const float left = S(x87_sub(L(x), x87_mul_f32(x87_div_f32(L(w), v->requested[2]), v->requested[0])));
  const float top = S(x87_sub(L(y), x87_mul_f32(x87_div_f32(L(h), v->requested[3]), v->requested[1])));
  v->ortho[0] = left;
  v->ortho[1] = top;
  v->ortho[2] = w;
  v->ortho[3] = h;
  float m[16];
  // The bottom is top plus h, so y grows downwards.
  x87_matrix_ortho_off_center(m, left, add(w, left), add(h, top), top, near_z, far_z);
  if (s && s->projection_mode == 2) scale_matrix(m, div(1.0f, m[14]));
  memcpy(v->projection, m, sizeof m);
  draw_view_apply_projection(d, v, v->type, v->aspect_numerator, v->aspect_denominator, v->output_corrected);
  d->view_dirty = 1;
}

int draw_view_set_perspective(DrawContext* d, float fov, float near_z, float far_z) {
  if (!d || !d->view || !d->renderer) return 0;
  GameRenderer* r = d->renderer;
  ViewRecord* v = d->view;
  const RenderSettings* s = settings(d);
  if (!s) return 0;
  const float W = target_w(d);
  // The width less 80, as a fraction: 640 gives 0.875. It narrows the scaled field of view below.
  const float t = div(sub(W, 80.0f), W);
  if (below(near_z, s->min_near)) near_z = s->min_near;
  float f = mul(t, mul(s->fov_scale, fov));
  float aspect = div(v->requested[2], v->requested[3]);
  if (r->layout <= 2) {
    const float k = mul(sub(r->safe_area[3], 0.75f), 4.0f);
    const double inv = x87_div(1.0, L(t));
    // Blends between keeping t and cancelling it. A safe_area[3] of 1 gives k = 1 and a factor of
    // 1; 0.75 gives k = 0 and a factor of 1 / t, which undoes the narrowing.
    f = S(x87_mul_f32(x87_add(x87_mul(L(k), x87_sub(1.0, inv)), inv), f));
    aspect = S(x87_mul_f32(x87_div(1.0, L(r->safe_area[2])), aspect));
  }
  // The aspect before output correction is stored, so a resize can correct it afresh instead of
  // stacking one correction on another.
  const float plain_aspect = aspect;
  int32_t numerator = 4, denominator = 3;
  uint32_t corrected = 0;
  const GraphicsBatcher* b = d->batcher;
  if (main_target_bound(d) && b->output_width != 0) {
    corrected = b->output_height != 0;
    // Tests for an output other than 4:3 by cross-multiplying in 64 bits. At 1280 by 720 the ratio
    // is 2880 / 3840 = 0.75, so an aspect of 4/3 becomes 16/9. A 4:3 output is still marked
    // corrected, which lets a later resize pick the view up.
    if (b->output_height != 0 && 3ull * b->output_width != 4ull * b->output_height) {
      const float ratio = S((4.0 * b->output_height) / (3.0 * b->output_width));
      aspect = div(aspect, ratio);
      numerator = (int32_t)b->output_width;
      denominator = (int32_t)b->output_height;
    }
  }
  // Build first: a failed build leaves the view as it was.
  float m[16];
  if (!build_perspective(m, f, aspect, near_z, far_z, s->projection_mode)) return 0;
  v->requested_fov = fov;
  v->aspect_numerator = numerator;
  v->aspect_denominator = denominator;
  v->aspect = plain_aspect;
  v->output_corrected = corrected;
  v->projection_mode = s->projection_mode;
  v->fov = f;
  v->near_z = near_z;
  v->far_z = far_z;
  // Snapshot matching compares the orthographic values for every view type, so leftovers would
  // keep equal perspective views from sharing an entry.
  memset(v->ortho, 0, sizeof v->ortho);
  memcpy(v->projection, m, sizeof m);
  v->type = VIEW_PERSPECTIVE;
  draw_view_apply_projection(d, v, v->type, numerator, denominator, corrected);
  d->view_dirty = 1;
  return 1;
}

int draw_view_set_pixel_ortho(DrawContext* d) {
  if (!d || !d->view) return 0;
  ViewRecord* v = d->view;
  // Only relabels an orthographic view and reuses the matrix already in the record, so
  // draw_view_set_ortho has to come first.
  if (v->type != VIEW_ORTHO && v->type != VIEW_PIXEL_ORTHO) return 0;
  v->type = VIEW_PIXEL_ORTHO;
  draw_view_apply_projection(d, v, v->type, v->aspect_numerator, v->aspect_denominator, v->output_corrected);
  d->view_dirty = 1;
  return 1;
}

// Advances three stacks together: render state, view and matrix. The new top starts as a copy of
// the old view.
int draw_view_push(DrawContext* d, MatrixStack* stack) {
  if (!d || !d->renderer || !d->view || !stack) return ZARN_EINVAL;
  GameRenderer* r = d->renderer;
  if (d->view >= &r->views[VIEW_STACK_DEPTH - 1] || !draw_context_state_can_push(d)) return ZARN_EBUSY;
  // The matrix push is checked before anything moves so that a refusal changes nothing.
  if (!stack->storage || stack->capacity - stack->top <= 1 || d->matrix != &stack->storage[stack->top])
    return ZARN_EBUSY;
  draw_context_state_push(d);
  d->view[1] = d->view[0];
  ++d->view;
  d->view_dirty = 1;
  draw_matrix_push(d, stack);
  return 0;
}

// Steps back the view alone; the render state and matrix pushed with it have their own pops. The
// viewport is not sent here, but raising view_dirty makes the next index request look up a
// snapshot for the restored view.
int draw_view_pop(DrawContext* d) {
  if (!d || !d->renderer || !d->view) return ZARN_EINVAL;
  if (d->view <= &d->renderer->views[0]) return ZARN_EBUSY;
  --d->view;
  const ViewRecord* v = d->view;
  draw_view_apply_projection(d, v, v->type, v->aspect_numerator, v->aspect_denominator, v->output_corrected);
  d->view_dirty = 1;
  return 0;
}

// Works in two passes: all new matrices are built first and stored only if every build succeeded,
// so a failure leaves the whole stack unchanged.
int draw_view_reapply_after_resize(DrawContext* d) {
  if (!d || !d->renderer || !d->batcher) return 0;
  const uint32_t a = d->batcher->output_width, b = d->batcher->output_height;
  if (a == 0 || b == 0) return 0;
  GameRenderer* r = d->renderer;
  float built[VIEW_STACK_DEPTH][16];
  bool rebuilt[VIEW_STACK_DEPTH] = {};
  for (uint32_t i = 0; i < VIEW_STACK_DEPTH; ++i) {
    const ViewRecord* v = &r->views[i];
    if (!v->output_corrected) continue;
    // Cross-multiplied to compare ratios exactly: a view built for 1280 by 720 needs no rebuild at
    // 1920 by 1080.
    if ((uint64_t)(uint32_t)v->aspect_numerator * b == (uint64_t)(uint32_t)v->aspect_denominator * a) continue;
    float aspect = v->aspect;
    if (4ull * b != 3ull * a) aspect = div(aspect, S((4.0 * b) / (3.0 * a)));
    // v->fov already includes the scaling done by draw_view_set_perspective, so it must not be
    // scaled again.
    if (!build_perspective(built[i], v->fov, aspect, v->near_z, v->far_z, v->projection_mode)) return 0;
    rebuilt[i] = true;
  }
  for (uint32_t i = 0; i < VIEW_STACK_DEPTH; ++i) {
    if (!rebuilt[i]) continue;
    ViewRecord* v = &r->views[i];
    memcpy(v->projection, built[i], sizeof built[i]);
    v->aspect_numerator = (int32_t)a;
    v->aspect_denominator = (int32_t)b;
    // Only the current view feeds the matrix state; deeper records take effect when a pop reaches
    // them.
    if (v == d->view)
      draw_view_apply_projection(d, v, v->type, v->aspect_numerator, v->aspect_denominator, v->output_corrected);
  }
  d->view_dirty = 1;
  return 1;
}

void draw_view_snapshots_reset(DrawContext* d, uint32_t bank) {
  if (!d || bank > 1 || !d->snapshots[bank]) return;
  // A field of view of exactly -1 marks a free entry, which draw_view_snapshot_index recognises by
  // its bits.
  for (uint32_t i = 0; i < VIEW_SNAPSHOTS; ++i) d->snapshots[bank][i].fov = -1.0f;
  d->snapshot_count[bank] = 0;
  d->last_snapshot = -1;
  d->view_dirty = 1;
}

// Does not compare type, aspect or output correction, which draw_view_snapshot_index tests
// beforehand. The requested rectangle is compared as integers, the form the snapshot stores, so
// fractional differences can share an entry.
bool draw_view_snapshot_matches(const ViewSnapshot* s, const ViewRecord* v, const float m[16]) {
  if (!s || !v || !m) return false;
  if (!x87_equal_f32(s->fov, v->fov) || !x87_equal_f32(s->near_z, v->near_z) || !x87_equal_f32(s->far_z, v->far_z))
    return false;
  for (int i = 0; i < 4; ++i) {
    if (s->requested[i] != trunc32(v->requested[i])) return false;
    if (!x87_equal_f32(s->ortho[i], v->ortho[i])) return false;
  }
  for (int i = 0; i < 16; ++i)
    if (!x87_equal_f32(s->model_view[i], m[i])) return false;
  return true;
}

int32_t draw_view_snapshot_index(DrawContext* d) {
  if (!d) return -1;
  // With nothing changed since the last lookup the previous index still holds, which spares the
  // table search.
  if (!d->view_dirty || d->sticky_error) return d->last_snapshot;
  const int32_t bank = bank_of(d);
  if (bank < 0 || !d->snapshots[bank] || !d->view || !d->matrix) {
    draw_context_fail(d);
    return d->last_snapshot;
  }
  const ViewRecord* v = d->view;
  ViewSnapshot* table = d->snapshots[bank];
  const int64_t den = v->aspect_denominator ? v->aspect_denominator : 3;
  const int64_t num = v->aspect_numerator ? v->aspect_numerator : 4;
  int32_t free_index = -1;
  for (uint32_t i = 0; i < VIEW_SNAPSHOTS; ++i) {
    ViewSnapshot* s = &table[i];
    if (x87_bits32(s->fov) == x87_bits32(-1.0f)) {
      if (free_index < 0) free_index = (int32_t)i;
      continue;
    }
    if (s->type != v->type || s->output_corrected != v->output_corrected || s->aspect[1] == 0) continue;
    // Cross-multiplying treats equal ratios as the same, so 640:480 matches 4:3; the 64-bit
    // operands keep the products from overflowing.
    if (den * s->aspect[0] != num * s->aspect[1]) continue;
    if (!draw_view_snapshot_matches(s, v, *d->matrix)) continue;
    d->last_snapshot = (int32_t)i;
    d->view_dirty = 0;
    return d->last_snapshot;
  }
  // Cleared even when the table is full. The previous index is then reused without an error, and
  // the search is not repeated until the view is marked dirty again.
  d->view_dirty = 0;
  if (free_index < 0) return d->last_snapshot;
  fill_snapshot(d, &table[free_index]);
  ++d->snapshot_count[bank];
  d->last_snapshot = free_index;
  return d->last_snapshot;
}

// The value belongs to the table entry, so it holds for everything drawn with that index,
// including what was recorded earlier in the frame.
void draw_view_snapshot_set_extra(DrawContext* d, float value) {
  if (!d) return;
  const int32_t index = draw_view_snapshot_index(d);
  const int32_t bank = bank_of(d);
  if (bank < 0) {
    draw_context_fail(d);
    return;
  }
  if (index >= 0 && index < (int32_t)VIEW_SNAPSHOTS) d->snapshots[bank][index].extra = value;
}

float draw_view_snapshot_extra(const DrawContext* d, uint32_t index) {
  if (!d || d->frame_index < 0 || index >= VIEW_SNAPSHOTS || !d->snapshots[d->frame_index % 2]) return 0.0f;
  return d->snapshots[d->frame_index % 2][index].extra;
}

int draw_view_snapshot_apply(DrawContext* d, uint32_t index) {
  if (!d || index >= VIEW_SNAPSHOTS) return 0;
  const int32_t bank = bank_of(d);
  if (bank < 0 || !d->snapshots[bank]) return 0;
  // An empty bank counts as success but changes nothing and does not record the index.
  if (d->snapshot_count[bank] == 0) return 1;
  ViewSnapshot* s = &d->snapshots[bank][index];
  // Must be set before view_constants_update, which computes the viewport constants from this
  // pointer.
  d->applied_snapshot = s;
  if (!graphics_batcher_set_viewport(d->batcher, s->clipped[0], s->clipped[1], s->clipped[2], s->clipped[3], 0.0f,
                                     1.0f))
    return 0;
  memcpy(d->applied_viewport, s->clipped, sizeof d->applied_viewport);
  d->applied_depth[0] = 0.0f;
  d->applied_depth[1] = 1.0f;
  draw_matrix_set_projection(d, s->projection);
  if (s->type >= 1 && s->type <= 3) {
    DrawMatrixState* m = &d->m;
    m->projection_set = 1;
    m->orthographic = s->type == VIEW_ORTHO || s->type == VIEW_PIXEL_ORTHO;
    m->pixel = s->type == VIEW_PIXEL_ORTHO;
    m->output_corrected = s->output_corrected && s->type == VIEW_PERSPECTIVE;
    m->aspect[0] = s->aspect[0];
    m->aspect[1] = s->aspect[1];
  }
  draw_matrix_set_model_view(d, s->model_view);
  memcpy(d->m.eye, s->eye, sizeof d->m.eye);
  if (!view_constants_update(d) || !draw_matrix_rows_upload(d)) return 0;
  // Recorded last, so an index whose viewport, constants or matrix upload failed is never taken as
  // applied.
  d->applied.control = (d->applied.control & ~RENDER_CONTROL_VIEW_MASK) | index;
  return 1;
}

float draw_context_parameter_value(const DrawContext* d) {
  if (!d) return 0.0f;
  float v;
  memcpy(&v, d->parameter_sets[d->parameter_set % DRAW_PARAMETER_SETS] + 4, sizeof v);
  return v;
}

// Sets the viewport before the orthographic view because the latter divides by the requested size.
// The settings' default render state is then applied once in full.
int draw_context_start_view(GameRenderer* r, MatrixStack* stack, float (*storage)[16], uint64_t capacity) {
  if (!r || !r->target || !r->settings) return 0;
  DrawContext* d = &r->draw;
  d->view = &r->views[0];
  if (!draw_matrix_stack_init(d, stack, storage, capacity)) return 0;
  r->matrices = stack;
  draw_view_set_layout(r, DRAW_LAYOUT_FULL);
  draw_matrix_reset(d, stack);
  if (!draw_view_set_viewport(d, 0.0f, 0.0f, target_w(d), target_h(d), 1)) return 0;
  draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1000.0f, 0, 0);
  if (d->sticky_error) return 0;
  *d->state = r->settings->state.defaults;
  // Complementing the words makes every bit field differ from the defaults, so the first apply
  // sends them all. The selector 0x7FFF likewise serves as a value meant not to match.
  d->applied.state = ~d->state->state;
  d->applied.blend = ~d->state->blend;
  d->applied.control = ~d->state->control;
  for (int16_t& t : d->applied.textures) t = 0x7FFF;
  draw_context_apply_state(d, d->state, nullptr);
  return d->sticky_error == 0;
}

// ---- shading constants -----------------------------------------------------------------------

int view_constants_update(DrawContext* d) {
  if (!d) return 1;
  const ViewSnapshot* s = d->applied_snapshot;
  if (s) {
    // Each component is one expression at full precision, rounded once.
    const double w = (double)s->clipped[2], h = (double)s->clipped[3];
    const double n = (double)s->near_z, f = (double)s->far_z;
    // The left shift drops the sign bit, so -0.0 counts as zero too.
    const bool offset = x87_bits32(s->extra) << 1 != 0;
    // Scales and offsets from the -1 to 1 range to pixels, with y flipped: a 640 by 480 viewport
    // gives 320 and -240. With near 0 the depth scale is 16777215 and the depth offset 0.
    d->viewport_scale[0] = S(w * 0.5);
    d->viewport_scale[1] = S(h * -0.5);
    d->viewport_scale[2] = S((f - n) * 16777215.0 / f);
    d->viewport_scale[3] = 0.0f;
    d->viewport_offset[0] = S(offset ? w * 0.5 + (double)s->clipped[0] : w * 0.5);
    d->viewport_offset[1] = S(offset ? h * 0.5 + (double)s->clipped[1] : h * 0.5);
    d->viewport_offset[2] = S(n * 16777215.0 / f);
    d->viewport_offset[3] = 0.0f;
  }
  const RenderStateBlock* b = d->state_block;
  if (b) {
    d->scene_values[0] = b->scene_values[0];
    d->scene_values[1] = b->scene_values[1];
    // The product of the first two terms over the third, rounded to 32 bits once at the end.
    d->scene_fog = S(x87_div_f32(x87_mul_f32_f32(b->fog_terms[0], b->fog_terms[1]), b->fog_terms[2]));
  }
  return 1;
}
