#pragma once
// The one quad the present-image command draws: the whole destination image, with the
// texture extent of the 640 x 480 virtual screen (the command puts the source size in).

#include <stdint.h>

// Four vertices of x, y, u, v in strip order: top left, top right, bottom left, bottom
// right. Positions in pixels of the destination, texture positions unnormalised.
struct PresentImageQuad {
  float v[4][4];
};

// Writes all 16 floats; width, then height, go through the strict conversion.
void present_image_quad_fill(PresentImageQuad* quad, int32_t width, int32_t height);
