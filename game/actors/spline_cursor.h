// Course splines as the actors read them, and the cursor that walks one by distance:
// position, direction and curvature at any distance, wrapped over the spline's length.
#pragma once

#include <stdint.h>

// One cubic segment. Distance c from its start maps to the parameter
// t = ((a c + b) c + e) c + f, and the position is (t^3, t^2, t, 1) x (g, h, i, j).
struct SplineNode {
  // The world octree links the entries of its lists through their first two words, so
  // they are the octree's and the chain has links of its own.
  void* octree_link[2];
  SplineNode* next;
  SplineNode* prev;
  float box[8];  // minimum xyz1, maximum xyz1: its box in the octree
  uint32_t in_octree;
  uint32_t ready;
  float start;
  float length;
  float a, b, e, f;
  alignas(16) float g[4];
  alignas(16) float h[4];
  alignas(16) float i[4];
  alignas(16) float j[4];
};

struct CourseSpline {
  uint32_t node_count;
  uint32_t ready;
  SplineNode* first;
  uint32_t busy[2];
  uint32_t hidden;
  uint32_t contact_flags;
  uint64_t uses;  // UINT64_MAX is full
  uint64_t refs;  // at least 1 while the spline lives; the release runs when it reaches 0
  void (*release)(CourseSpline* spline, void* user);
  void* release_user;
};

struct SplineCursor {
  CourseSpline* spline;
  SplineNode* node;
  int64_t index;
  float length;  // start of the last node plus its length
};

int spline_cursor_open(SplineCursor* cursor, CourseSpline* spline);
void spline_cursor_close(SplineCursor* cursor);
// A spline of length 0 is evaluated at distance 0.
int spline_cursor_eval(SplineCursor* cursor, float distance, float position[4], float direction[4],
                       float curvature[4]);
void spline_node_eval(const SplineNode* node, float distance, float position[4], float direction[4],
                      float curvature[4]);
// Moves the cursor to node index (0 .. count - 1); 120 when a link is missing.
int spline_cursor_seek(SplineCursor* cursor, int64_t index);
