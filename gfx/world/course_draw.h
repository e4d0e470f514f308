// The renderer-side arithmetic of the course draw passes: the frozen part of the last
// loading picture (where each of its pixels is read from the frame), the loading label's
// spinner and its hold after the listeners come into range, the fog pass's render-state
// word, and the lens flare's screen helpers (aspect, clamps, query boxes, light classes
// and sun angles). Engine thread; no state beyond the records passed in.
#pragma once

#include <stdint.h>

enum : uint32_t {
  STREAM_BLIT_SIZE = 256,  // pixels each way, in the 640 x 480 virtual screen
  STREAM_BLIT_X = 330,
  STREAM_BLIT_Y = 223,
  STREAM_BLIT_BYTES = STREAM_BLIT_SIZE * STREAM_BLIT_SIZE * 4,
  STREAM_BLIT_PITCH = STREAM_BLIT_SIZE * 4,
};

// The frame pixel that the blit's row (0..255) and column (0..255, virtual x 330..585)
// reads: a 4:3 frame is scaled, any other is pillar-boxed (640 x 480 centred at the
// frame's height). 34 when it lies outside the frame or the frame has no size.
int stream_blit_source(uint32_t width, uint32_t height, uint32_t row, uint32_t column, uint32_t* source_x,
                       uint32_t* source_y);
// Copies the blit's 256 x 256 pixels out of a width x height frame (rows of width pixels)
// into out; 34, with out untouched, when any of them lies outside the frame; 22 for null.
int stream_blit_copy(const uint32_t* frame, uint32_t width, uint32_t height, uint32_t* out);

// The "loading" label: its spinner turns while it is visible.
struct LoadingText {
  const void* text;  // the text reference, null when none
  uint32_t visible;
  float phase;       // 0 up to 2.0
  const void* font;  // null when none
};
enum : uint32_t { LOADING_TEXT_RIGHT = 620, LOADING_TEXT_BASELINE = 445 };
// 22 without the label; advances a visible label's phase by one 60 Hz step, wrapping
// above 2.0.
int loading_text_tick(LoadingText* text);
// |phase - 1| x 18: the spinner narrows to nothing at phase 1 and back.
float loading_spinner_width(float phase);
// The label's left edge for its measured width: its right edge stays at 620.
float loading_text_x(float width);

// The hold of the frozen picture: captured on the first frame the listeners are out of
// range, drawn every such frame; once they are in range the picture is released and the
// label stays half a second of loop steps more.
struct LoadingHold {
  uint32_t shown;
  uint32_t holding;
  uint64_t hold_start;  // the loop's step count when the hold began
};
struct LoadingHoldOps {
  void* context;
  int (*capture)(void* context);
  int (*draw)(void* context);
  int (*release)(void* context);
};
// *done 1 when the frame may go on to the fade and the scene; 0 while the frozen picture
// is what this frame shows. 22 for null arguments, else the failing step's code.
int loading_hold_step(LoadingHold* hold, LoadingText* text, const LoadingHoldOps* ops, uint64_t step_count,
                      float step_rate, uint32_t in_range, int32_t* done);

// The fog pass keeps the default sprite state but for the bits it rewrites.
uint64_t fog_state_word(uint64_t state);

// height x 4 / (width x 3) when the target is the settings' current one and not 4:3, else 1.
float lens_aspect_factor(uint32_t width, uint32_t height, uint32_t target_is_current);
// 320 + (x - 320) / factor when the factor is not 1, else x.
float lens_aspect_x(float factor, float x);
// low below low, high above high, else the value (a NaN comes back unchanged).
float lens_clamp(float low, float value, float high);
// The occlusion box of a source at depth ratio d: clamp(trunc(d x 800), 1, 16) by
// clamp(trunc(d x 400), 1, 8).
void lens_query_box_size(float depth_ratio, int32_t* width, int32_t* height);
// The glow angle of a source at screen x in a view: (2 (x - centre) / width - 1) x pi/2.
float lens_glow_angle(float x, float centre, float width);

// Light source size classes (flags bits 4..6): glow size and query offset.
struct LensLightClass {
  float size;
  float query_offset;
};
LensLightClass lens_light_class(uint32_t flags);
enum : uint32_t { LENS_CLASS_SMALL = 16, LENS_CLASS_MEDIUM = 32, LENS_CLASS_LARGE = 64 };
// The flare element's fixed texture quarter (0..8).
uint32_t lens_flare_quarter(uint32_t element);
// The uv rectangle (u0, v0, u1, v1) of a texture quarter; other values the whole texture.
void lens_quarter_uv(uint32_t quarter, float uv[4]);

// The sun's two angles in degrees, or the defaults when either is zero or not a number,
// as radians' (cos, sin) pairs: out = {cos a, sin a, cos b, sin b}. 33 when the processor
// cannot take the sine and cosine of one (out of range).
int lens_sun_angles(const float angles[2], const float defaults[2], float out[4]);

// The view a lens pass projects through: row-vector matrices (p' = p x M), the viewport in
// virtual-screen pixels, the clip planes and the target's aspect factor.
struct LensView {
  float view[4][4];
  float projection[4][4];
  float x, y, width, height;
  float near_plane, far_plane;
  float aspect;  // lens_aspect_factor of the target
};
enum : uint32_t { LENS_CLIP_X = 1, LENS_CLIP_Y = 2, LENS_CLIP_Z = 4 };
// out = screen x, screen y, depth (0..16777215 between the planes) and the clip w. Returns
// the LENS_CLIP_* bits of the axes beyond +-w (out still written), 0 with keep set.
uint32_t lens_project_point(const LensView* view, const float point[4], float out[4], int keep);
// Pass 2's occlusion box of a projected source: 0 when it is too near to test (depth
// ratio 0.005 or less), else 1 with box = x, y, w, h centred on the point and clamped to
// the view.
int lens_source_box(const LensView* view, const float projected[4], float box[4]);

// Where the label and its spinner go: the text style's scale is 0.7 of the font's, the
// text's right edge at 620 and its top 0.35 of its scaled height above 445; the spinner
// sits 17 left of the text at 445, 18 high and |phase - 1| x 18 wide.
struct LoadingTextLayout {
  float scale[2];
  float x, y;
  float spinner[4];  // x, y, width, height
};
void loading_text_layout(float text_width, float font_height, const float font_scale[2], float phase,
                         LoadingTextLayout* out);
