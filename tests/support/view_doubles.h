// A view of the course as scene drawing would hand it to the actors: a camera placed at an
// eye point looking at a target (z up), with a perspective projection, and the
// registration records of occluder quads.
#pragma once

#include <stdint.h>

#include <vector>

#include "game/actors/world_occluder.h"

struct ViewDouble {
  OccluderCamera camera = {};
  float view[16] = {};
  float projection[16] = {};
  OccluderView state = {};
  // fov_degrees: the vertical field of view; aspect: width over height.
  ViewDouble(const float eye[3], const float target[3], float fov_degrees = 90.0f, float aspect = 1.0f,
             float near_distance = 1.0f, float far_distance = 100000.0f);
};

// The record of a quad about centre spanning centre +- u +- v, its normal as given.
std::vector<uint8_t> occluder_record(const float centre[3], const float u[3], const float v[3],
                                     const float normal[3]);
