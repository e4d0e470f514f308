// Scripted triangle tests of the world over whatever actor neighbour table is in force:
// a triangle "touches" when the test lists it; groups are walked by their boxes against
// the query box (a group count of 0 walks every triangle), and each touching triangle
// gives a hit at its first vertex with its normal, in the list's frame.
#pragma once

#include <stdint.h>

#include <set>
#include <vector>

#include "game/actors/actor_neighbours.h"
#include "game/actors/triangle_tests.h"

struct TriangleTestDouble {
  ActorNeighbourOps ops;
  const ActorNeighbourOps* before = nullptr;
  std::set<uint64_t> touching;
  int error = 0;    // answered instead of testing
  int surface = 7;  // of every part
  uint32_t table_parts = 64;  // entries of every object's part table
  // What the last call saw: 1 sphere, 2 swept, 3 box.
  int shape = 0;
  uint32_t calls = 0;
  std::vector<uint64_t> tested;  // triangle indices in the order tested
  float matrix[16] = {};
  float inverse_scale = 0.0f;
  uint64_t room = 0;
};
void triangle_double_install(TriangleTestDouble* d);
void triangle_double_uninstall(TriangleTestDouble* d);
