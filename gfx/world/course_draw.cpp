/*
 * Computes positions, sizes and angles for the course's draw passes, keeping state only in the
 * records callers pass in. lens_project_point turns a point into a screen position and depth, and
 * lens_source_box takes that result to size and place the query box; loading_hold_step runs
 * capture, draw and release through callbacks, while loading_text_tick advances the label
 * separately. Which intermediate results are stored as 32-bit floats affects the last bits, so
 * regrouping an expression can change its result.
 */
#include "gfx/world/course_draw.h"

#include <stddef.h>

#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_expr.h"

namespace {

const float kPhaseStep = 0.016666668f;  // one 60 Hz frame
const float kSpinnerSize = 18.0f;
const float kDegrees = 0.017453292f;
const float kHalfPi = 1.5707964f;
const uint32_t kQuarters[9] = {1, 3, 0, 2, 0, 0, 1, 3, 1};

bool unusable_angle(float a) { return x87_is_nan32(a) || x87_equal_f32(a, 0.0f); }

// Takes 64 bits so that the limits are applied before the value is narrowed.
int32_t clamp_int(int64_t v, int32_t low, int32_t high) {
  return v < low ? low : (v > high ? high : (int32_t)v);
}

}  // namespace

int stream_blit_source(uint32_t width, uint32_t height, uint32_t row, uint32_t column, uint32_t* source_x,
                       uint32_t* source_y) {
  if (source_x) *source_x = 0;
  if (source_y) *source_y = 0;
  if (!source_x || !source_y) return ZARN_EINVAL;
  if (width == 0 || height == 0 || row >= STREAM_BLIT_SIZE || column >= STREAM_BLIT_SIZE) return ZARN_ERANGE;
  const int64_t w = width, h = height;
  const int64_t i = row, j = (int64_t)column + STREAM_BLIT_X;
  // Samples at pixel centres in whole numbers: (row + 223 + 0.5) x h / 480 becomes h x (2 x row +
  // 447) / 960. In a 1920 x 1080 frame row 0 reads y 502, and column 0 (j = 330) reads x (921600 +
  // 1080 x 21) / 960 = 983.
  const int64_t y = h * (2 * i + 447) / 960;
  // 4:3 scales both ways; any other shape keeps the 640 x 480 space at the frame's
  // height, centred.
  const int64_t x = w * 3 == h * 4 ? (2 * j + 1) * w / 1280 : (w * 480 + h * (2 * j - 639)) / 960;
  // A frame much narrower than 4:3 fails here: at 480 x 1080, column 255 maps to x 837.
  if (x < 0 || x >= w || y < 0 || y >= h) return ZARN_ERANGE;
  *source_x = (uint32_t)x;
  *source_y = (uint32_t)y;
  return ZARN_OK;
}

int stream_blit_copy(const uint32_t* frame, uint32_t width, uint32_t height, uint32_t* out) {
  if (!frame || !out) return ZARN_EINVAL;
  // The mapping is separable: one table of columns and one of rows, checked before any
  // pixel moves.
  uint32_t columns[STREAM_BLIT_SIZE], rows[STREAM_BLIT_SIZE];
  // One index serves as both row and column because each coordinate depends on its own input
  // alone, so 256 calls cover all 65,536 pixels.
  for (uint32_t k = 0; k < STREAM_BLIT_SIZE; k++) {
    uint32_t x, y;
    int rc = stream_blit_source(width, height, k, k, &x, &y);
    if (rc != ZARN_OK) return rc;
    columns[k] = x;
    rows[k] = y;
  }
  for (uint32_t i = 0; i < STREAM_BLIT_SIZE; i++) {
    const uint32_t* src = frame + (size_t)rows[i] * width;
    uint32_t* dst = out + (size_t)i * STREAM_BLIT_SIZE;
    for (uint32_t j = 0; j < STREAM_BLIT_SIZE; j++) dst[j] = src[columns[j]];
  }
  return ZARN_OK;
}

int loading_text_tick(LoadingText* text) {
  if (!text) return ZARN_EINVAL;
  if (!text->visible) return ZARN_OK;
  // Starting from 0, a full turn takes about 120 ticks. The wrap happens only above 2.0, so a
  // phase of exactly 2.0 is kept.
  float phase = x87_add_f32_store(x87_load_f32(text->phase), kPhaseStep);
  while (x87_compare_f32(phase, 2.0f) == X87_GREATER) phase = x87_store_f32(x87_sub_f32_f32(phase, 2.0f));
  text->phase = phase;
  return ZARN_OK;
}

// Phase 0 gives 18, 0.5 gives 9, 1 gives 0 and 1.5 gives 9 again, so the width has no jump where
// the phase wraps from 2 to 0.
float loading_spinner_width(float phase) {
  double d = x87_sub_f32_f32(phase, 1.0f);
  if (d < 0) d = -d;
  return x87_store_f32(x87_mul_f32(d, kSpinnerSize));
}

float loading_text_x(float width) { return x87_store_f32(x87_sub_f32(x87_load_f32((float)LOADING_TEXT_RIGHT), width)); }

// Two flags run the hold: shown means a picture is captured and not yet released, holding means
// the label is still to be hidden. Leaving the range again after a release captures anew and
// restarts the count. Flags change only after their callback succeeds, so a failed capture or
// release is tried again on the next call.
int loading_hold_step(LoadingHold* hold, LoadingText* text, const LoadingHoldOps* ops, uint64_t step_count,
                      float step_rate, uint32_t in_range, int32_t* done) {
  if (done) *done = 0;
  if (!hold || !text || !ops || !done) return ZARN_EINVAL;
  if (in_range) {
    if (hold->shown) {
      int rc = ops->release(ops->context);
      if (rc != ZARN_OK) return rc;
      hold->shown = 0;
    }
    if (hold->holding) {
      const int64_t steps = x87_f32_to_int(x87_store_f32(x87_mul_f32_f32(step_rate, 0.5f)));
      // The half second counts from the capture, not from coming into range. At 60 steps a second
      // with a capture at step 100, the label goes at step 130, or at once if the range is reached
      // later than that. A zero or negative rate needs no wait.
      if (step_count - hold->hold_start >= (uint64_t)(steps > 0 ? steps : 0)) {
        hold->holding = 0;
        text->visible = 0;
        text->phase = 0.0f;
      }
    }
    *done = 1;
    return ZARN_OK;
  }
  if (!hold->shown) {
    int rc = ops->capture(ops->context);
    if (rc != ZARN_OK) return rc;
    hold->shown = 1;
    hold->holding = 1;
    hold->hold_start = step_count;
    text->visible = 1;
  }
  // *done is still 0 here, so the caller stays on the frozen picture whether or not the draw
  // succeeds.
  return ops->draw(ops->context);
}

// Bits 7..14 and 18..57 pass through; the rest are cleared and then take fixed values. The bits
// set all lie among the cleared ones, so applying this twice gives the same word as once.
uint64_t fog_state_word(uint64_t state) { return (state & 0x03FFFFFFFFFC7F80ull) | 0x1800000000020015ull; }

float lens_aspect_factor(uint32_t width, uint32_t height, uint32_t target_is_current) {
  if (!target_is_current || width == 0 || height == 0) return 1.0f;
  // The products are formed in 64 bits so that large sizes cannot wrap. 1920 x 1080 gives 4320 /
  // 5760 = 0.75.
  const float f = x87_div_f32_store(x87_load_f32((float)((uint64_t)height * 4)), (float)((uint64_t)width * 3));
  return f;
}

float lens_aspect_x(float factor, float x) {
  if (x87_equal_f32(factor, 1.0f)) return x;
  return x87_store_f32(x87_add_f32(x87_div_f32(x87_sub_f32_f32(x, 320.0f), factor), 320.0f));
}

float lens_clamp(float low, float value, float high) {
  if (x87_compare_f32(value, low) == X87_LESS) return low;
  if (x87_compare_f32(value, high) == X87_GREATER) return high;
  return value;
}

// A ratio of 0.015625 gives 12.5 by 6.25, cut to 12 by 6; 0.03 gives 24 by 12, clamped to 16 by 8.
// The lower limit of 1 keeps the box from being empty.
void lens_query_box_size(float depth_ratio, int32_t* width, int32_t* height) {
  const int64_t w = x87_f32_to_int(x87_store_f32(x87_mul_f32_f32(depth_ratio, 800.0f)));
  const int64_t h = x87_f32_to_int(x87_store_f32(x87_mul_f32_f32(depth_ratio, 400.0f)));
  if (width) *width = clamp_int(w, 1, 16);
  if (height) *height = clamp_int(h, 1, 8);
}

// With centre 0 and width 640, x 0 gives -pi/2, 320 gives 0 and 640 gives pi/2. The result is not
// clamped outside that span.
float lens_glow_angle(float x, float centre, float width) {
  const float offset = x87_store_f32(x87_mul_f32(x87_sub_f32_f32(x, centre), 2.0f));
  const float ratio = x87_div_f32_store(x87_load_f32(offset), width);
  return x87_store_f32(x87_mul_f32(x87_sub_f32_f32(ratio, 1.0f), kHalfPi));
}

LensLightClass lens_light_class(uint32_t flags) {
  // The three bits are compared as a whole, so flags with two of them set, such as 48, get the
  // zero sizes of the default.
  switch (flags & 0x70u) {
    case LENS_CLASS_SMALL: return {180.0f, 100.0f};
    case LENS_CLASS_MEDIUM: return {100.0f, 80.0f};
    case LENS_CLASS_LARGE: return {350.0f, 200.0f};
    default: return {0.0f, 0.0f};
  }
}

uint32_t lens_flare_quarter(uint32_t element) { return element < 9 ? kQuarters[element] : 0; }

void lens_quarter_uv(uint32_t quarter, float uv[4]) {
  static const float kUv[5][4] = {
      {0.0f, 0.0f, 0.5f, 0.5f}, {0.5f, 0.0f, 1.0f, 0.5f}, {0.0f, 0.5f, 0.5f, 1.0f}, {0.5f, 0.5f, 1.0f, 1.0f},
      {0.0f, 0.0f, 1.0f, 1.0f}};
  // Any value from 4 up shares the fifth row, which keeps the index inside the table.
  const float* q = kUv[quarter < 4 ? quarter : 4];
  for (int k = 0; k < 4; k++) uv[k] = q[k];
}

int lens_sun_angles(const float angles[2], const float defaults[2], float out[4]) {
  if (out)
    for (int k = 0; k < 4; k++) out[k] = 0.0f;
  if (!angles || !defaults || !out) return ZARN_EINVAL;
  // One unusable angle replaces both: (45, 0) takes the default pair, not 45 with one default. The
  // defaults are not tested, so a zero there is used as it is.
  const float* use = unusable_angle(angles[0]) || unusable_angle(angles[1]) ? defaults : angles;
  for (int k = 0; k < 2; k++) {
    const float radians = x87_store_f32(x87_mul_f32_f32(use[k], kDegrees));
    float c = 0.0f, s = 0.0f;
    // When the second angle fails, the first pair is already in out and the second is still zero.
    if (!x87_sincos_f32(radians, &c, &s)) return ZARN_EDOM;
    out[2 * k] = c;
    out[2 * k + 1] = s;
  }
  return ZARN_OK;
}

namespace {

const float kDepthScale = 16777215.0f;
const float kDepthTested = 0.005f;

// Computes column j of the row vector times the matrix with every term included; this is the
// reference result that transform must reproduce.
void transform_full(const float m[4][4], const float in[4], int j, float* out) {
  double sum = x87_mul_f32_f32(in[0], m[0][j]);
  for (int i = 1; i < 4; i++) sum = x87_add_f32(sum, x87_store_f32(x87_mul_f32_f32(in[i], m[i][j])));
  *out = x87_store_f32(sum);
}

// A zero, or a finite value that is not denormal (whose product would raise the denormal
// flag).
bool plain(float v) {
  // Shifting out the sign bit lets both +0 and -0 count as zero; an exponent of all ones marks
  // infinities and NaNs.
  const uint32_t exponent = x87_bits32(v) & 0x7F800000u;
  return exponent != 0x7F800000u && (exponent != 0 || x87_bits32(v) << 1 == 0);
}

// Projection matrices are mostly zeros. A zero entry times a plain coordinate is a signed
// zero that changes neither a non-zero sum nor the flags, so those terms are left out; a
// zero result (whose sign the left-out terms could decide) is computed in full.
void transform(const float m[4][4], const float in[4], float out[4]) {
  bool all_plain = true;
  for (int i = 0; i < 4; i++) all_plain = all_plain && plain(in[i]);
  for (int j = 0; j < 4; j++) {
    // Zero times an infinity or a NaN is a NaN, so with such an input no term may be left out.
    if (!all_plain) {
      transform_full(m, in, j, &out[j]);
      continue;
    }
    int i = 0;
    while (i < 4 && x87_bits32(m[i][j]) << 1 == 0) i++;
    if (i == 4) {
      transform_full(m, in, j, &out[j]);
      continue;
    }
    // Only the first row's product enters the sum unstored.
    double sum = i == 0 ? x87_mul_f32_f32(in[0], m[0][j])
                        : x87_load_f32(x87_store_f32(x87_mul_f32_f32(in[i], m[i][j])));
    for (i++; i < 4; i++)
      if (x87_bits32(m[i][j]) << 1 != 0) sum = x87_add_f32(sum, x87_store_f32(x87_mul_f32_f32(in[i], m[i][j])));
    const float r = x87_store_f32(sum);
    if (x87_bits32(r) << 1 == 0)
      transform_full(m, in, j, &out[j]);
    else
      out[j] = r;
  }
}

// Values equal to w or -w are inside. With a negative w any ordinary value is beyond: for w = -1
// it is either above -1 or below 1, so all three axes get flagged.
bool beyond(float v, float w) {
  const float neg = -w;
  return x87_compare_f32(v, w) == X87_GREATER || x87_compare_f32(v, neg) == X87_LESS;
}

}  // namespace

uint32_t lens_project_point(const LensView* v, const float point[4], float out[4], int keep) {
  float eye[4], clip[4];
  transform(v->view, point, eye);
  transform(v->projection, eye, clip);
  const float w = clip[3];
  uint32_t flags = 0;
  // The limits are tested on clip coordinates, before the division by w, which would lose the sign
  // of w.
  if (beyond(clip[0], w)) flags |= LENS_CLIP_X;
  if (beyond(clip[1], w)) flags |= LENS_CLIP_Y;
  if (beyond(clip[2], w)) flags |= LENS_CLIP_Z;
  const float nx = x87_div_f32_store(x87_load_f32(clip[0]), w);
  const float ny = x87_div_f32_store(x87_load_f32(clip[1]), w);
  const float nz = x87_div_f32_store(x87_load_f32(clip[2]), w);
  const float half_w = x87_store_f32(x87_mul_f32_f32(v->width, 0.5f));
  float sx = x87_store_f32(x87_add_f32(x87_mul_f32(x87_add_f32(x87_load_f32(nx), 1.0f), half_w), v->x));
  sx = lens_aspect_x(v->aspect, sx);
  // The negative half height turns y downwards: sy is y + height / 2 x (1 - ny), so in a view 480
  // high at y 0, ny 1 lands at 0, 0 at 240 and -1 at 480.
  const float half_h = x87_store_f32(x87_mul_f32_f32(v->height, -0.5f));
  const float sy =
      x87_store_f32(x87_sub_f32(x87_add_f32(x87_load_f32(v->y), x87_store_f32(x87_mul_f32_f32(ny, half_h))), half_h));
  // Depth is nz x range + base, and the two add up to the full scale: nz 1 gives 16777215, and nz
  // 0 gives near / far of it, a hundredth for planes 1 and 100.
  const float range = x87_div_f32_store(x87_mul_f32(x87_sub_f32_f32(v->far_plane, v->near_plane), kDepthScale),
                                        v->far_plane);
  const float base = x87_div_f32_store(x87_mul_f32_f32(v->near_plane, kDepthScale), v->far_plane);
  out[0] = sx;
  out[1] = sy;
  out[2] = x87_store_f32(x87_add_f32(x87_mul_f32_f32(nz, range), base));
  out[3] = w;
  return keep ? 0 : flags;
}

int lens_source_box(const LensView* v, const float projected[4], float box[4]) {
  for (int k = 0; k < 4; k++) box[k] = 0.0f;
  const float d = x87_div_f32_store(x87_load_f32(projected[2]), kDepthScale);
  // Testing for "not greater" also sends a NaN depth this way; the box stays all zero.
  if (x87_compare_f32(d, kDepthTested) != X87_GREATER) return 0;
  int32_t w = 0, h = 0;
  lens_query_box_size(d, &w, &h);
  const float fw = (float)w, fh = (float)h;
  // The limits are for the box's top left corner, so its size is taken off the far edges. In a
  // 640-wide view at x 0, a 16-wide box around x 639 would start at 631 and is moved back to 624.
  const float right = x87_store_f32(x87_sub_f32(x87_add_f32(x87_load_f32(v->x), v->width), fw));
  const float bottom = x87_store_f32(x87_sub_f32(x87_add_f32(x87_load_f32(v->y), v->height), fh));
  const float bx = x87_store_f32(x87_sub_f32(x87_load_f32(projected[0]), x87_store_f32(x87_mul_f32_f32(fw, 0.5f))));
  const float by = x87_store_f32(x87_sub_f32(x87_load_f32(projected[1]), x87_store_f32(x87_mul_f32_f32(fh, 0.5f))));
  box[0] = lens_clamp(v->x, bx, right);
  box[1] = lens_clamp(v->y, by, bottom);
  box[2] = fw;
  box[3] = fh;
  return 1;
}

void loading_text_layout(float text_width, float font_height, const float font_scale[2], float phase,
                         LoadingTextLayout* out) {
  out->scale[0] = x87_store_f32(x87_mul_f32_f32(font_scale[0], 0.7f));
  out->scale[1] = x87_store_f32(x87_mul_f32_f32(font_scale[1], 0.7f));
  out->x = loading_text_x(text_width);
  const float rise = x87_store_f32(x87_mul_f32(x87_mul_f32_f32(font_height, out->scale[1]), 0.35f));
  out->y = x87_store_f32(x87_sub_f32(x87_load_f32((float)LOADING_TEXT_BASELINE), rise));
  out->spinner[0] = x87_store_f32(x87_sub_f32_f32(out->x, 17.0f));
  out->spinner[1] = (float)LOADING_TEXT_BASELINE;
  out->spinner[2] = loading_spinner_width(phase);
  out->spinner[3] = kSpinnerSize;
}
