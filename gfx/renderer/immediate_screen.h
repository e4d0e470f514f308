// The disc error screen's drawing state: coloured and textured quads of the 640 x 480
// screen collected between presents, drawn over an opaque black clear and presented
// through the batcher. Engine thread only. Calling style: 1 done, 0 refused.
#pragma once

#include <stdint.h>

struct DrawContext;

enum : uint32_t {
  IMMEDIATE_SCREEN_COLOUR_VERTICES = 128,
  IMMEDIATE_SCREEN_TEXTURED_VERTICES = 512,
  IMMEDIATE_SCREEN_SWITCHES = 128,
};

// Position, colour word (alpha << 24 | red << 16 | green << 8 | blue, as the host reads every
// vertex colour) and texture position. Callers give colours as (red, green, blue, alpha).
struct ScreenVertex {
  float x, y, z;
  uint32_t colour;
  float u, v;
};
static_assert(sizeof(ScreenVertex) == 24, "the screen's vertex");

struct ScreenTextureSwitch {
  uint64_t image;
  uint32_t first;  // the first vertex drawn with it
};

struct ImmediateScreen {
  DrawContext* context;
  ScreenVertex* colour_quads;    // 3,072 bytes
  ScreenVertex* textured_quads;  // 12,288 bytes
  uint32_t colour_count;
  uint32_t textured_count;
  ScreenTextureSwitch switches[IMMEDIATE_SCREEN_SWITCHES];
  uint32_t switch_count;
  float matrix[16];  // the screen's orthographic matrix, transposed
};

// 0 when already initialised or without memory.
int immediate_screen_init(ImmediateScreen* screen, DrawContext* context);
// Colour channels 0..1; 0 once 128 vertices are held.
int immediate_screen_add_quad(ImmediateScreen* screen, const float corners[4][2], const float colour[4], float z);
// (x0, y0), (x1, y0), (x0, y1), (x1, y1) at depth 1 with the texture corners to match; an
// image of 0 draws untextured. 0 once 512 vertices or 128 image switches are held.
int immediate_screen_add_textured(ImmediateScreen* screen, float x0, float y0, float x1, float y1, float u0,
                                  float v0, float v1, float u1, const float colour[4], uint64_t image);
// Clears, draws everything held (each quad one request), presents and empties the screen.
int immediate_screen_present(ImmediateScreen* screen);
void immediate_screen_release(ImmediateScreen* screen);
