// Images: binding, texture corners, the quad and the draw with the wide-screen rules.
#include "ui/core/ui_image.h"

#include <string.h>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/frame_vertices.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"
#include "ui/core/ui_draw.h"

namespace {

// The first value is compared with a page's layout, the others with an element's identifier.
enum : uint32_t {
  kSpreadPage = 0x56d8bbdu,
  kLeftPanelA = 0x55b6514u,
  kLeftPanelB = 0xd5d60b4u,  // also the panel whose edge texel is fixed
  kRightPanelA = 0x5bc1154u,
  kRightPanelB = 0x5dc4a54u,
};

// Coordinates are computed through these helpers, so a plain operator in their place may round
// differently and miss the equality tests in the draw.
float mul(float a, float b) { return x87_expr_mul(a, b); }
float add(float a, float b) { return x87_expr_add(a, b); }
float sub(float a, float b) { return x87_expr_sub(a, b); }
bool same(float a, float b) { return x87_equal_f32(a, b) != 0; }

int image_draw(UiElement* e, void* context, void* target, float x, float y);

// Reports the size without scale; ui_image_quad multiplies by the scale itself.
void image_get_size(UiElement* e, float out[3]) {
  out[0] = e->size[0];
  out[1] = e->size[1];
  out[2] = e->size[2];
}

// The address of this table doubles as the type tag that ui_is_image compares.
const UiElementClass kImageClass = {image_draw, ui_element_destroy_base, nullptr, nullptr, nullptr,
                                    image_get_size, nullptr, nullptr};

// The standard axis-angle matrix about a unit axis, rows first.
void axis_matrix(int axis, float c, float s, float r[9]) {
  // For axis 2 this gives rows (c, -s, 0), (s, c, 0), (0, 0, 1).
  memset(r, 0, 9 * sizeof(float));
  const int a = axis, b = (axis + 1) % 3, d = (axis + 2) % 3;
  r[a * 3 + a] = 1.0f;
  r[b * 3 + b] = c;
  r[d * 3 + d] = c;
  r[d * 3 + b] = s;
  r[b * 3 + d] = x87_expr_neg(s);
}

void mat3_mul(const float a[9], const float b[9], float out[9]) {
  // The product is built in a temporary because ui_image_quad passes the same matrix as input and
  // output.
  float t[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      t[i * 3 + j] = add(add(mul(a[i * 3], b[j]), mul(a[i * 3 + 1], b[3 + j])), mul(a[i * 3 + 2], b[6 + j]));
  memcpy(out, t, sizeof t);
}

// The current view's viewport when it is usable for widening: x, y, w, h.
bool view_viewport(const DrawContext* d, float vp[4]) {
  // Only the width is checked, so a caller that uses the height must test it separately.
  if (!d || !d->view) return false;
  memcpy(vp, d->view->requested, 4 * sizeof(float));
  return vp[2] > 0.0f;
}

}  // namespace

const UiElementClass* ui_image_class(void) { return &kImageClass; }
bool ui_is_image(const UiElement* e) { return e && e->klass == &kImageClass; }

void ui_image_init(UiImage* im, const float base[3]) {
  if (!im) return;
  memset(im, 0, sizeof *im);
  ui_element_init(&im->base, base);
  im->base.klass = &kImageClass;
  im->record = nullptr;
  im->texture = -1;
  im->options = 0;
  im->values[0] = im->values[1] = 1.0f;
}

// Keeps a pointer into the caller's array, which must outlive its use here. The first match wins
// and the result is the number of records from it to the end: a match at index 2 of 5 returns 3. A
// failed search leaves no record.
uint32_t ui_image_set(UiImage* im, const UiImageRecord* records, uint32_t count, uint32_t hash) {
  if (!im) return 0;
  im->record = nullptr;
  if (!records) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (records[i].name_hash == hash) {
      im->record = &records[i];
      return count - i;
    }
  }
  return 0;
}

void ui_image_set_values(UiImage* im, float a, float b) {
  if (!im) return;
  im->values[0] = a;
  im->values[1] = b;
}

int ui_image_configure(UiImage* im, const uint8_t* node, uint64_t length, LayoutNodeItem* item,
                       const UiImageRecord* records, uint32_t count) {
  // The last byte read below is 43, hence the minimum of 44. Multi-byte fields are little-endian.
  // An unknown image hash still returns 1, with the record left null.
  if (!im || !node || length < 44) return 0;
  const uint32_t id = (uint32_t)node[4] | ((uint32_t)node[5] << 8) | ((uint32_t)node[6] << 16) |
                      ((uint32_t)node[7] << 24);
  const uint32_t flags = (uint32_t)node[8] | ((uint32_t)node[9] << 8);
  ui_element_set_node(&im->base, id, flags, item);
  const uint8_t o = node[32];
  // Low two bits are the quarter turns, bit 2 the mirror; other options survive. A byte of 6 sets
  // the mirror and stores two turns as 8.
  im->options = (uint8_t)((im->options & ~(UI_IMAGE_MIRROR | UI_IMAGE_ROTATION)) | ((o & 4) ? UI_IMAGE_MIRROR : 0) |
                          ((o & 3) << 2));
  const uint32_t hash = (uint32_t)node[36] | ((uint32_t)node[37] << 8) | ((uint32_t)node[38] << 16) |
                        ((uint32_t)node[39] << 24);
  ui_image_set(im, records, count, hash);
  // Stored in hundredths: 150 becomes 1.5.
  im->values[0] = x87_expr_div(x87_i32_to_f32(node[40] | (node[41] << 8)), 100.0f);
  im->values[1] = x87_expr_div(x87_i32_to_f32(node[42] | (node[43] << 8)), 100.0f);
  return 1;
}

// A record takes precedence over a directly set texture, which counts only from 1 up. With
// neither, all corners are zero and the slot is -1.
void ui_image_corners(const UiImage* im, float uv[4][2], int32_t* texture) {
  float top = 0, left = 0, right = 0, bottom = 0;
  int32_t slot = -1;
  if (im->record) {
    top = im->record->top;
    left = im->record->left;
    right = im->record->right;
    bottom = im->record->bottom;
    slot = im->record->texture;
  } else if (im->texture >= 1) {
    right = bottom = 1.0f;
    slot = im->texture;
  }
  // Mirroring swaps the sides before the turn is chosen, so the table rotates an already mirrored
  // picture.
  if (im->options & UI_IMAGE_MIRROR) {
    float t = left;
    left = right;
    right = t;
  }
  const float tl[2] = {left, top}, tr[2] = {right, top}, bl[2] = {left, bottom}, br[2] = {right, bottom};
  // Each row lists the picture corners for the quad's top left, top right, bottom left and bottom
  // right. Row 1 puts the picture's bottom left at the top left, a clockwise quarter turn.
  const float* table[4][4] = {{tl, tr, bl, br}, {bl, tl, br, tr}, {br, bl, tr, tl}, {tr, br, tl, bl}};
  const uint32_t r = (im->options & UI_IMAGE_ROTATION) >> 2;
  for (int i = 0; i < 4; ++i) {
    uv[i][0] = table[r][i][0];
    uv[i][1] = table[r][i][1];
  }
  if (texture) *texture = slot;
}

int ui_image_quad(const UiImage* im, float ox, float oy, float out[4][3]) {
  const UiElement* e = &im->base;
  const float w = mul(e->size[0], e->scale[0]);
  const float h = mul(e->size[1], e->scale[1]);
  const float ex = e->position[0], ey = e->position[1], ez = e->position[2];
  float ay = ey, ax = ex;
  // The flags choose which edge sits at the position, the first test winning; with none set the
  // image is centred. At x 320 and width 100 the left edge is 270.
  if (e->flags & 0x2000u) {
  } else if (e->flags & 0x8000u) {
    ay = sub(ey, h);
  } else {
    ay = sub(ey, mul(h, 0.5f));
  }
  if (e->flags & 0x10000u) {
  } else if (e->flags & 0x40000u) {
    ax = sub(ex, w);
  } else {
    ax = sub(ex, mul(w, 0.5f));
  }
  ax = add(ax, ox);
  ay = add(ay, oy);
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool rotated = false;
  for (int axis = 0; axis < 3; ++axis) {
    const float angle = e->rotation[axis];
    if (angle == 0.0f) continue;
    float c = 0, s = 0;
    if (!x87_sincos_f32(angle, &c, &s)) return 0;
    float r[9];
    axis_matrix(axis, c, s, r);
    // Each new rotation multiplies from the left, so the turns apply about x, then y, then z.
    mat3_mul(r, m, m);
    rotated = true;
  }
  const float corners[4][2] = {{ax, ay}, {add(ax, w), ay}, {ax, add(ay, h)}, {add(ax, w), add(ay, h)}};
  for (int i = 0; i < 4; ++i) {
    // Without rotation the corners are copied directly, so exact screen-edge values reach the
    // draw's comparisons unchanged.
    if (!rotated) {
      out[i][0] = corners[i][0];
      out[i][1] = corners[i][1];
      out[i][2] = ez;
      continue;
    }
    const float p[3] = {sub(corners[i][0], ex), sub(corners[i][1], ey), 0.0f};
    const float c[3] = {ex, ey, ez};
    for (int k = 0; k < 3; ++k)
      out[i][k] = add(add(add(mul(m[k * 3], p[0]), mul(m[k * 3 + 1], p[1])), mul(m[k * 3 + 2], p[2])), c[k]);
  }
  return 1;
}

namespace {

int image_draw(UiElement* e, void* context, void* target, float ox, float oy) {
  UiImage* im = (UiImage*)e;
  DrawContext* d = (DrawContext*)context;
  DrawCommandList* list = (DrawCommandList*)target;
  if (!d || !d->state) return 0;
  float uv[4][2];
  int32_t slot = -1;
  ui_image_corners(im, uv, &slot);
  // A slot of -1 remains -1 after narrowing to 16 bits.
  d->state->textures[0] = (int16_t)(uint16_t)((uint32_t)slot & 0xFFFFu);
  float q[4][3];
  if (!ui_image_quad(im, ox, oy, q)) {
    draw_context_fail(d);
    return 0;
  }
  // This margin has no cap at 108, so edges reach the real output border. At 1920 x 1080 it is
  // about 106.67, giving edges of -106.67 and 746.67.
  const float margin = ui_widescreen_margin_current(d);
  const bool wide = margin > 0.0f;
  float vp[4] = {0, 0, 0, 0};
  const bool view = wide && view_viewport(d, vp);
  // Converts the margin to the viewport's scale: 100 becomes 50 for a viewport 320 wide.
  const float m2 = view ? x87_expr_mul_div(margin, vp[2], 640.0f) : margin;
  const float left_edge = view ? sub(vp[0], m2) : x87_expr_neg(margin);
  const float right_edge = view ? add(add(vp[0], vp[2]), m2) : add(640.0f, margin);
  if (wide) {
    const float w = mul(e->size[0], e->scale[0]);
    const float h = mul(e->size[1], e->scale[1]);
    if (e->page && e->page->layout == kSpreadPage) {
      // Pushes elements outward in proportion to their distance from the centre. A 60 x 80 image
      // has a half diagonal of 50; with margin 100 the reach is 150, so x 480 moves by 75 and x
      // 320 stays.
      const float reach = add(mul(x87_sqrt_f32(add(mul(w, w), mul(h, h))), 0.5f), margin);
      const float move = x87_expr_mul_div(reach, sub(e->position[0], 320.0f), 320.0f);
      for (auto& c : q) c[0] = add(c[0], move);
    }
    bool on_edges = true;
    // One bit per screen corner. Requiring all four accepts a full-screen quad in any corner order
    // and rejects one whose corners coincide.
    uint32_t seen = 0;
    for (const auto& c : q) {
      const bool xe = same(c[0], 0.0f) || same(c[0], 640.0f);
      const bool ye = same(c[1], 0.0f) || same(c[1], 480.0f);
      if (!xe || !ye) on_edges = false;
      else seen |= 1u << ((same(c[0], 640.0f) ? 1 : 0) + (same(c[1], 480.0f) ? 2 : 0));
    }
    if (on_edges && seen == 0xFu) {
      float top = 0.0f, bottom = 480.0f;
      if (view && vp[3] > 0.0f) {
        top = vp[1];
        bottom = add(vp[1], vp[3]);
      }
      for (auto& c : q) {
        c[0] = same(c[0], 0.0f) ? left_edge : right_edge;
        c[1] = same(c[1], 0.0f) ? top : bottom;
      }
    }
    // Moves the left coordinate from 1/512 to 3/512, one texel inward on a texture 256 wide. It
    // must precede building the vertices, since the side strip copies them.
    if (e->identifier == kLeftPanelB && im->record && same(uv[0][0], 0.001953125f) &&
        same(uv[2][0], 0.001953125f) && same(uv[1][0], 0.998046875f) && same(uv[3][0], 0.998046875f)) {
      uv[0][0] = uv[2][0] = 0.005859375f;
    }
  }
  Prims2dVertex v[4];
  // Colour is stored alpha first, and 1.0 maps to 128.
  const int32_t red = (int32_t)x87_f32_to_int(mul(e->color[1], 128.0f));
  const int32_t green = (int32_t)x87_f32_to_int(mul(e->color[2], 128.0f));
  const int32_t blue = (int32_t)x87_f32_to_int(mul(e->color[3], 128.0f));
  const int32_t alpha = (int32_t)x87_f32_to_int(mul(e->color[0], 128.0f));
  for (int i = 0; i < 4; ++i)
    v[i] = Prims2dVertex{uv[i][0], uv[i][1], red, green, blue, alpha, q[i][0], q[i][1], q[i][2]};
  // Checked before pushing, so this early return leaves nothing to pop.
  if (!draw_context_state_can_push(d)) {
    draw_context_fail(d);
    return 0;
  }
  draw_context_state_push(d);
  d->state->state |= 3u;
  // Flag bits 8 to 12 plus 10 give a layer from 10 to 41, which fits the top six bits. Flags of
  // 0x300 give 13.
  const uint32_t layer = ((e->flags >> 8) & 0x1Fu) + 10u;
  d->state->control = (d->state->control & 0x03FFFFFFu) | (layer << 26);
  draw_emit_prims_2d(d, list, 4, v);
  // The strips below are upright rectangles, so they only join a quad with level and vertical
  // edges.
  const bool aligned = same(q[0][0], q[2][0]) && same(q[1][0], q[3][0]) && same(q[0][1], q[1][1]) &&
                       same(q[2][1], q[3][1]);
  if (!draw_context_failed(d) && wide && aligned) {
    Prims2dVertex s[4];
    bool panel = false;
    if ((e->identifier == kLeftPanelA || e->identifier == kLeftPanelB) && same(q[0][0], 0.0f) &&
        same(q[1][0], 256.0f)) {
      // Both ends of the strip copy the panel's left vertices, so the texture coordinate is
      // constant across it and the edge column stretches out to the margin.
      s[0] = v[0];
      s[0].x = left_edge;
      s[1] = v[0];
      s[2] = v[2];
      s[2].x = left_edge;
      s[3] = v[2];
      panel = true;
    } else if ((e->identifier == kRightPanelA || e->identifier == kRightPanelB) && same(q[0][0], 383.0f) &&
               same(q[1][0], 639.0f)) {
      // The same on the right, from x 639 outward, using the panel's right vertices.
      s[0] = v[1];
      s[1] = v[1];
      s[1].x = right_edge;
      s[2] = v[3];
      s[3] = v[3];
      s[3].x = right_edge;
      panel = true;
    }
    if (panel) draw_emit_prims_2d(d, list, 4, s);
  }
  draw_context_state_pop(d);
  // Reads the context's failure state, so a failure in either emit is reported after the pop.
  return draw_context_failed(d) ? 0 : 1;
}

}  // namespace
