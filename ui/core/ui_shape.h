// Shapes: a small coloured polygon mesh of up to 127 vertices, drawn as an indexed triangle
// list or as one vertex run in order. Vertex positions and colours animate one by one; a
// 4-vertex shape resizes as a rectangle. On wide output several known full-screen meshes
// are widened into the side margins.
#pragma once

#include <stdint.h>

#include "ui/core/ui_page.h"

struct ImmediateVertex;

enum : uint32_t { UI_SHAPE_MAX = 127, UI_SHAPE_FIRST_VERTEX_PROPERTY = 21 };

struct UiShape {
  UiElement base;
  float* positions;       // 3 per vertex, relative to the element
  float* work;            // the positions prepared for the draw
  float* colours;         // 4 per vertex, 0..255, channel 0 (alpha) first
  uint8_t* triangles;     // 3 indices per triangle
  ImmediateVertex* run;   // shapes that are not indexed
  uint64_t vertex_count;
  uint64_t triangle_count;
  uint32_t indexed;
  int8_t guide[8];        // dx, dy of corners 0..3
};

bool ui_is_shape(const UiElement* element);
void ui_shape_init(UiShape* shape, const float base[3]);
// 1, or 0 (the shape left empty) for a bad record or no memory.
int ui_shape_configure(UiShape* shape, const uint8_t* node, uint64_t length, const float base[3]);
int ui_shape_check(const UiShape* shape);
