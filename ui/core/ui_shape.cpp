// Shapes.
#include "ui/core/ui_shape.h"

#include <stdlib.h>
#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_view.h"
#include "gfx/renderer/immediate_2d.h"
#include "host/common/name_hash.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_draw.h"
#include "ui/core/ui_triangles.h"

namespace {

// Shape geometry uses these helpers in place of plain float operators. The widening rules below
// compare coordinates for exact equality, so a sum must be formed by the same route wherever it is
// compared.
float add(float a, float b) { return x87_expr_add(a, b); }
float sub(float a, float b) { return x87_expr_sub(a, b); }
float mul(float a, float b) { return x87_expr_mul(a, b); }
bool below(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
// Both ends are included, because each side is a negated strict comparison.
bool within(float v, float lo, float hi) { return !below(v, lo) && !below(hi, v); }
float minf(float a, float b) { return below(b, a) ? b : a; }

// Element identifiers that select a widening rule. A match is not enough by itself: the rules also
// test the mesh before moving a vertex.
enum : uint32_t {
  kFadeBar = 0x7df0a5u,
  kScreenGrid = 0xaf98a67u,
  kWideQuad = 0x7ac4687u,
  kPanel = 0x1702662u,
};

// The name is hashed on the first call and the result is kept for later draws.
uint32_t whitefade() {
  static const uint32_t h = name_hash("whitefade");
  return h;
}

// Leaves null pointers and zero counts, so a second call does nothing and the property setters see
// an empty shape. The base element is not touched.
void free_arrays(UiShape* s) {
  free(s->positions);
  free(s->work);
  free(s->colours);
  free(s->triangles);
  free(s->run);
  s->positions = s->work = s->colours = nullptr;
  s->triangles = nullptr;
  s->run = nullptr;
  s->vertex_count = s->triangle_count = 0;
  s->indexed = 0;
}

// Ids from 21 up come in groups of nine per vertex: slots 0 to 2 are x, y, z, slots 5 to 8 the
// colour channels, and 3 and 4 are ignored. Id 37 gives 16, so vertex 1, slot 7, which writes
// colours[6].
void shape_set(UiElement* e, uint16_t id, float v) {
  UiShape* s = (UiShape*)e;
  if (id < UI_SHAPE_FIRST_VERTEX_PROPERTY) {
    // Element properties are dropped as well while the shape has no vertices.
    if (s->vertex_count) ui_base_properties()->set(e, id, v);
    return;
  }
  if (!s->vertex_count) return;
  const uint32_t k = (id - UI_SHAPE_FIRST_VERTEX_PROPERTY) / 9;
  const uint32_t p = (id - UI_SHAPE_FIRST_VERTEX_PROPERTY) % 9;
  if (k >= s->vertex_count) return;
  if (p <= 2) s->positions[k * 3 + p] = v;
  else if (p >= 5) s->colours[k * 4 + (p - 5)] = v;
}

// Pairs are applied in order, so the last one wins when an id appears twice.
void shape_set_list(UiElement* e, const UiPropertyPair* pairs, uint32_t count) {
  UiShape* s = (UiShape*)e;
  if (!pairs || !s->vertex_count) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t id = pairs[i].id;
    if (id >= 3 && id <= 5) continue;  // the list form does not rotate shapes
    shape_set(e, id, (float)pairs[i].value);
  }
}

// Refuses an animation with a track on slot 3 or 4 of an existing vertex, such as id 24 (vertex 0,
// slot 3). Tracks for vertices past the end are accepted, since shape_set skips them.
int shape_accept(UiElement* e, const UiAnimation* a) {
  UiShape* s = (UiShape*)e;
  if (!s || !a) return 0;
  for (uint32_t t = 0; t < a->track_count; ++t) {
    const uint16_t id = a->tracks[t].property;
    if (id < UI_SHAPE_FIRST_VERTEX_PROPERTY) continue;
    const uint32_t k = (id - UI_SHAPE_FIRST_VERTEX_PROPERTY) / 9;
    const uint32_t p = (id - UI_SHAPE_FIRST_VERTEX_PROPERTY) % 9;
    if ((p == 3 || p == 4) && k < s->vertex_count) return 0;
  }
  return 1;
}

const UiPropertyTable kShapeProperties = {shape_set, shape_set_list, shape_accept};

// The size comes from the stored positions, before guides, scale and widening. Without positions,
// out is left as the caller had it.
void shape_get_size(UiElement* e, float out[3]) {
  UiShape* s = (UiShape*)e;
  if (!s->positions) return;
  float lo[2] = {1000.0f, 1000.0f}, hi[2] = {-1000.0f, -1000.0f};
  for (uint64_t i = 0; i < s->vertex_count; ++i)
    for (int k = 0; k < 2; ++k) {
      const float v = s->positions[i * 3 + k];
      if (below(v, lo[k])) lo[k] = v;
      if (below(hi[k], v)) hi[k] = v;
    }
  out[0] = sub(hi[0], lo[0]);
  out[1] = sub(hi[1], lo[1]);
  out[2] = 0.0f;
}

// Vertex 0 is the anchor and the others follow through x + w, then y + h, then back to its x. With
// vertex 0 at (10, 20), a size of 100 by 50 gives (110, 20), (110, 70) and (10, 70), all at the z
// of vertex 0. Other vertex counts only record the size.
void shape_set_size(UiElement* e, float w, float h, float d) {
  UiShape* s = (UiShape*)e;
  if (s->vertex_count == 4 && s->positions) {
    float* p = s->positions;
    const float x0 = p[0], y0 = p[1], z0 = p[2];
    const float r[4][2] = {{x0, y0}, {add(x0, w), y0}, {add(x0, w), add(y0, h)}, {x0, add(y0, h)}};
    for (int i = 1; i < 4; ++i) {
      p[i * 3] = r[i][0];
      p[i * 3 + 1] = r[i][1];
      p[i * 3 + 2] = z0;
    }
  }
  e->size[0] = w;
  e->size[1] = h;
  e->size[2] = d;
}

// The element keeps the colour as given, while the vertices hold it times 255 as a whole number:
// 1.0 becomes 255. This overwrites colours that were set vertex by vertex.
void shape_set_colour(UiElement* e, float c0, float c1, float c2, float c3) {
  UiShape* s = (UiShape*)e;
  const float c[4] = {c0, c1, c2, c3};
  memcpy(e->color, c, sizeof c);
  if (!s->colours) return;
  for (uint64_t i = 0; i < s->vertex_count; ++i)
    for (int k = 0; k < 4; ++k) s->colours[i * 4 + k] = x87_i32_to_f32((int32_t)x87_f32_to_int(mul(c[k], 255.0f)));
}

// The arrays go first, while the element that points to them is still intact.
void shape_destroy(UiElement* e) {
  free_arrays((UiShape*)e);
  ui_element_destroy_base(e);
}

struct Bounds {
  float L, R, T, B;
  float mv;  // the margin scaled to the viewport (the margin without one)
};

// Without a usable view the area is 640 by 480 plus m on the left and right. A view 1280 wide at x
// 0 doubles a margin of 100 to 200, giving L -200 and R 1480. T and B follow the view only if its
// height is positive too.
Bounds bounds(const DrawContext* d, float m) {
  Bounds b = {x87_expr_neg(m), add(640.0f, m), 0.0f, 480.0f, m};
  if (d && d->view) {
    const float* vp = d->view->requested;
    if (vp[2] > 0.0f) {
      b.mv = x87_expr_mul_div(m, vp[2], 640.0f);
      b.L = sub(vp[0], b.mv);
      b.R = add(add(vp[0], vp[2]), b.mv);
      if (vp[3] > 0.0f) {
        b.T = vp[1];
        b.B = add(vp[1], vp[3]);
      }
    }
  }
  return b;
}

bool same_colour(const float* c, uint32_t a, uint32_t b) { return memcmp(&c[a * 4], &c[b * 4], 4 * sizeof(float)) == 0; }

// The index order must match as well, not just the set of triangles. Indices are single bytes, so
// n serves as both count and byte length.
bool indices_are(const UiShape* s, const uint8_t* want, uint32_t n) {
  return s->triangles && s->triangle_count * 3 == n && memcmp(s->triangles, want, n) == 0;
}

// X and Y reach into work, not positions, so widening lasts for one draw and does not build up
// from frame to frame.
float* X(UiShape* s, uint32_t i) { return &s->work[i * 3]; }
float* Y(UiShape* s, uint32_t i) { return &s->work[i * 3 + 1]; }

// Widens a rectangle that already spans the screen, with vertices 0 and 1 on top and 2 and 3
// below. Each horizontal edge must have one colour, so that stretching sideways leaves the
// vertical gradient as it was. New x values have ax subtracted because the draw adds it again.
void fade_bar(UiShape* s, float ax, float ay, const Bounds& b) {
  static const uint8_t kIdx[6] = {1, 0, 3, 2, 1, 3};
  const float x0 = add(*X(s, 0), ax), x1 = add(*X(s, 1), ax), x2 = add(*X(s, 2), ax), x3 = add(*X(s, 3), ax);
  const float y0 = add(*Y(s, 0), ay), y1 = add(*Y(s, 1), ay), y2 = add(*Y(s, 2), ay), y3 = add(*Y(s, 3), ay);
  if (!within(x0, -9.0f, 1.0f) || !within(x1, 641.0f, 652.0f) || !below(y0, y2)) return;
  if (x2 != x1 || x3 != x0 || y1 != y0 || y3 != y2) return;
  if (!indices_are(s, kIdx, 6) || !same_colour(s->colours, 0, 1) || !same_colour(s->colours, 2, 3)) return;
  *X(s, 0) = *X(s, 3) = sub(b.L, ax);
  *X(s, 1) = *X(s, 2) = sub(b.R, ax);
}

// Remaps a 5 by 5 vertex grid from 640 by 480 onto the bounds. The outer lines must lie exactly on
// the screen edges, and the coordinates must rise strictly along each row and column.
void screen_grid(UiShape* s, float ax, float ay, const Bounds& b) {
  for (uint32_t i = 0; i < 25; ++i) {
    const uint32_t col = i % 5, row = i / 5;
    const float x = add(*X(s, i), ax), y = add(*Y(s, i), ay);
    if (col == 0 && x != 0.0f) return;
    if (col == 4 && x != 640.0f) return;
    if (row == 0 && y != 0.0f) return;
    if (row == 4 && y != 480.0f) return;
    if (!within(x, 0.0f, 640.0f) || !within(y, 0.0f, 480.0f)) return;
    if (col > 0 && !below(add(*X(s, i - 1), ax), x)) return;
    if (row > 0 && !below(add(*Y(s, i - 5), ay), y)) return;
  }
  // Each cell must use the same two triangles, for example 0, 5, 1 and 1, 6, 5 for the first. Both
  // checks end before any vertex moves, so a mismatch leaves the whole mesh unchanged.
  uint32_t t = 0;
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c, ++t) {
      const uint8_t v = (uint8_t)(r * 5 + c);
      const uint8_t want[6] = {v, (uint8_t)(v + 5), (uint8_t)(v + 1), (uint8_t)(v + 1), (uint8_t)(v + 6),
                               (uint8_t)(v + 5)};
      if (memcmp(&s->triangles[t * 6], want, 6) != 0) return;
    }
  // With L -100 and R 740 the width is 840, so x 160 maps to 210 - 100 = 110.
  const float w = sub(b.R, b.L), h = sub(b.B, b.T);
  for (uint32_t i = 0; i < 25; ++i) {
    *X(s, i) = sub(add(x87_expr_mul_div(w, add(*X(s, i), ax), 640.0f), b.L), ax);
    *Y(s, i) = sub(add(x87_expr_mul_div(h, add(*Y(s, i), ay), 480.0f), b.T), ay);
  }
}

// Stretches a quad that covers the screen exactly, whatever the order of its corners. A kWideQuad
// whose right edge is already between 760 and 1150 keeps that edge, and only its other sides move.
void full_quad(UiShape* s, float ax, float ay, const Bounds& b) {
  float S = 640.0f;
  bool keep_right = false;
  if (s->base.identifier == kWideQuad) {
    const float x1 = add(*X(s, 1), ax);
    if (within(x1, 760.0f, 1150.0f)) {
      bool corners = true;
      for (uint32_t i = 0; i < 4; ++i) {
        const float x = add(*X(s, i), ax), y = add(*Y(s, i), ay);
        if ((x != 0.0f && x != x1) || (y != 0.0f && y != 480.0f)) corners = false;
      }
      if (corners) {
        S = x1;
        keep_right = true;
      }
    }
  }
  // One bit per corner: bit 0 for the right side plus 2 for the bottom. Only 0xF means four
  // different corners, so a quad with two vertices on the same corner is left alone.
  uint32_t seen = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    const float x = add(*X(s, i), ax), y = add(*Y(s, i), ay);
    if ((x != 0.0f && x != S) || (y != 0.0f && y != 480.0f)) return;
    seen |= 1u << ((x == S ? 1 : 0) + (y == 480.0f ? 2 : 0));
  }
  if (seen != 0xFu) return;
  for (uint32_t i = 0; i < 4; ++i) {
    const float x = add(*X(s, i), ax), y = add(*Y(s, i), ay);
    *X(s, i) = sub(x == 0.0f ? b.L : keep_right ? S : b.R, ax);
    *Y(s, i) = sub(y == 0.0f ? b.T : b.B, ay);
  }
}

// Adjusts two kinds of side artwork by a share of the margin, which is capped at 108 so that very
// wide output does not stretch them further.
void panel_tweaks(UiShape* s, float ax, float ay, float m, const Bounds& b) {
  const uint32_t id = s->base.identifier;
  const float q = minf(b.mv, 108.0f);
  if (id == kPanel && s->vertex_count == 6 && s->triangle_count == 4) {
    static const uint8_t kIdx[12] = {1, 0, 5, 3, 2, 1, 4, 3, 1, 4, 1, 5};
    if (!indices_are(s, kIdx, 12)) return;
    // This step comes before the margin test, so it also applies when the margin is zero.
    if (*Y(s, 3) == 94.0f && *Y(s, 4) == 94.0f) *Y(s, 3) = *Y(s, 4) = 78.0f;
    static const float kRaw[6] = {0, 26, 513, 444, 57, 0};
    if (!(m > 0.0f) || !within(ax, -64.0f, 0.0f) || !below(b.L, ax)) return;
    for (uint32_t i = 0; i < 6; ++i)
      if (*X(s, i) != kRaw[i]) return;
    *X(s, 0) = *X(s, 5) = sub(b.L, ax);
    *X(s, 1) = add(sub(b.L, ax), 26.0f);
    // A margin of 100 gives about 36, moving the right-hand vertices from 513 to 549 and from 444
    // to 480. Vertices 0 and 5 reach the left bound, vertex 1 stays 26 beyond them and vertex 4
    // does not move.
    const float grow = mul(0.36f, q);
    *X(s, 2) = add(*X(s, 2), grow);
    *X(s, 3) = add(*X(s, 3), grow);
    return;
  }
  // These identifiers also go through fade_bar, but that rule needs a left edge near 0 and this
  // one a left edge far to the right, so one bar cannot match both.
  if ((id != kFadeBar && id != whitefade()) || s->vertex_count != 4 || s->triangle_count != 2) return;
  if (!(m > 0.0f) || !below(add(*X(s, 1), ax), b.R)) return;
  if (*X(s, 2) != *X(s, 1) || *X(s, 3) != *X(s, 0) || *Y(s, 1) != *Y(s, 0) || *Y(s, 3) != *Y(s, 2)) return;
  if (id == kFadeBar) {
    if (*X(s, 0) != 460.0f || *X(s, 1) != 661.0f || *Y(s, 0) != -270.0f || *Y(s, 2) != 229.0f) return;
    if (!within(ax, -24.0f, 0.0f)) return;
  } else {
    if (add(*X(s, 0), ax) != 361.0f || add(*X(s, 1), ax) != 641.0f || add(*Y(s, 0), ay) != 0.0f ||
        add(*Y(s, 2), ay) != 480.0f)
      return;
  }
  // With q at 100 the left edge moves right by about 46 and the right edge ends 150 past the right
  // bound.
  const float grow = mul(0.46f, q);
  *X(s, 0) = add(*X(s, 0), grow);
  *X(s, 3) = add(*X(s, 3), grow);
  *X(s, 1) = *X(s, 2) = add(sub(b.R, ax), mul(1.5f, q));
}

int32_t halved(float c) { return (int32_t)x87_f32_to_int(mul(c, 0.5f)); }

// Builds the frame's vertices in work, in the order copy, guides, scale, widening, then emits
// them. Having no positions or no context counts as success; 0 means the context reports a
// failure.
int shape_draw(UiElement* e, void* context, void* target, float ox, float oy) {
  UiShape* s = (UiShape*)e;
  DrawContext* d = (DrawContext*)context;
  if (!s->positions || !d) return 1;
  const float ax = add(e->position[0], ox);
  const float ay = add(e->position[1], oy);
  const uint32_t n = (uint32_t)s->vertex_count;
  memcpy(s->work, s->positions, (size_t)n * 3 * sizeof(float));
  for (uint32_t i = 0; i < n; ++i) {
    // Guides apply to 4-vertex shapes only and are added before scaling, so they scale too: x 10
    // with guide 2 at scale 2 gives 24.
    if (n == 4) {
      s->work[i * 3] = add(s->work[i * 3], x87_i32_to_f32(s->guide[i * 2]));
      s->work[i * 3 + 1] = add(s->work[i * 3 + 1], x87_i32_to_f32(s->guide[i * 2 + 1]));
    }
    s->work[i * 3] = mul(s->work[i * 3], e->scale[0]);
    s->work[i * 3 + 1] = mul(s->work[i * 3 + 1], e->scale[1]);
  }
  if (s->indexed) {
    const float M = ui_widescreen_margin_current(d);
    const bool known = ui_output_size(d, nullptr, nullptr) != 0;
    const bool wide = known && M > 0.0f;
    // A margin that is not positive is passed on as 0, since panel_tweaks runs whenever the output
    // size is known, wide or not.
    const Bounds b = bounds(d, M > 0.0f ? M : 0.0f);
    const uint32_t id = e->identifier;
    if (wide && s->colours && n == 4 && s->triangle_count == 2 && (id == whitefade() || id == kFadeBar))
      fade_bar(s, ax, ay, b);
    if (wide && s->colours && id == kScreenGrid && n == 25 && s->triangle_count == 32) screen_grid(s, ax, ay, b);
    if (wide && s->colours && n == 4) full_quad(s, ax, ay, b);
    if (known && s->colours && s->triangles) panel_tweaks(s, ax, ay, M > 0.0f ? M : 0.0f, b);
  }
  if (d->state) {
    // Five flag bits plus 10 give a layer from 10 to 41, which fits the top six bits of the
    // control word; the low 26 bits are kept. Flags 0x300 give layer 13.
    const uint32_t layer = ((e->flags >> 8) & 0x1Fu) + 10u;
    d->state->control = (d->state->control & 0x03FFFFFFu) | (layer << 26);
    d->state->textures[0] = -1;
  }
  if (s->indexed) {
    UiTriangleList list = {(uint32_t)s->triangle_count, s->triangles, s->work, s->colours, nullptr, n};
    // The indexed path passes the element's position as an offset, while the run path adds it to
    // each vertex itself.
    const float offset[3] = {ax, ay, 0.0f};
    ui_triangles_draw(d, (DrawCommandList*)target, &list, offset);
  } else if (s->run && s->colours) {
    for (uint32_t i = 0; i < n; ++i) {
      ImmediateVertex& v = s->run[i];
      const float* c = &s->colours[i * 4];
      v.red = halved(c[0]);
      v.green = halved(c[1]);
      v.blue = halved(c[2]);
      v.alpha = halved(c[3]);
      v.x = add(add(e->position[0], s->work[i * 3]), ox);
      v.y = add(add(s->work[i * 3 + 1], e->position[1]), oy);
      v.z = s->work[i * 3 + 2];
    }
    draw_emit_vertex_range(d, (DrawCommandList*)target, (int32_t)n, s->run);
  }
  return draw_context_failed(d) ? 0 : 1;
}

// Both the dispatch table and the type tag: ui_is_shape compares this address, so shapes must
// share this one table.
const UiElementClass kShapeClass = {shape_draw, shape_destroy, nullptr, nullptr, nullptr,
                                    shape_get_size, shape_set_size, shape_set_colour};

}  // namespace

bool ui_is_shape(const UiElement* e) { return e && e->klass == &kShapeClass; }

// Clears the arrays' pointers without freeing them, so it must not be called on a shape that still
// owns arrays.
void ui_shape_init(UiShape* s, const float base[3]) {
  memset(s, 0, sizeof *s);
  ui_element_init(&s->base, base);
  s->base.properties = &kShapeProperties;
  s->base.klass = &kShapeClass;
}

// Reads the vertex count at byte 32, the triangle count at 33, the indexed flag in bit 0 of byte
// 34, and the indices from byte 36. Index values are not checked here but in ui_shape_check.
int ui_shape_configure(UiShape* s, const uint8_t* node, uint64_t length, const float base[3]) {
  if (!s || !node || !base || length < 36) return 0;
  if (s->vertex_count || s->triangle_count || s->positions) return 0;
  const uint32_t n = node[32], t = node[33];
  // Dividing the remaining length avoids a product: 42 bytes leave room for (42 - 36) / 3 = 2
  // triangles.
  if (n > UI_SHAPE_MAX || t > UI_SHAPE_MAX || (length - 36) / 3 < t) return 0;
  s->vertex_count = n;
  s->triangle_count = t;
  s->indexed = node[34] & 1u;
  if (t) {
    s->triangles = (uint8_t*)malloc(3 * (size_t)t);
    if (!s->triangles) {
      free_arrays(s);
      return 0;
    }
    memcpy(s->triangles, node + 36, 3 * (size_t)t);
  }
  if (n == 0) return 1;
  // The colours start at zero: they are otherwise unset until a colour is set or animated.
  s->colours = (float*)calloc((size_t)n * 4, sizeof(float));
  s->positions = (float*)malloc((size_t)n * 3 * sizeof(float));
  s->work = (float*)calloc((size_t)n * 3, sizeof(float));
  if (!s->indexed) s->run = (ImmediateVertex*)calloc(n, sizeof(ImmediateVertex));
  if (!s->colours || !s->positions || !s->work || (!s->indexed && !s->run)) {
    free_arrays(s);
    return 0;
  }
  // Every vertex starts at the base vector, so the mesh is a single point until the property
  // setters place the vertices.
  for (uint32_t i = 0; i < n; ++i) memcpy(&s->positions[i * 3], base, 3 * sizeof(float));
  return 1;
}

// The count limits come first because the triangle list takes 32-bit counts, and a larger value
// would be cut short by the casts.
int ui_shape_check(const UiShape* s) {
  if (!s || s->vertex_count > 0x7FFFFFFFull || s->triangle_count > 0x7FFFFFFFull) return 0;
  if (s->vertex_count && (!s->positions || !s->work || !s->colours)) return 0;
  if (!s->indexed) return s->vertex_count == 0 || s->run != nullptr;
  UiTriangleList list = {(uint32_t)s->triangle_count, s->triangles, s->positions, s->colours, nullptr,
                         (uint32_t)s->vertex_count};
  return ui_triangles_valid(&list);
}
