// The 256-byte raster block every runtime-draw pipeline binds at 0, and the fragment tail.
#ifndef RASTER_BLOCK
#define RASTER_BLOCK RasterInputs
#endif
layout(std140, set = 0, binding = 0) uniform RASTER_BLOCK {
  vec4 first_transform[4];
  vec4 final_transform[4];
  vec4 viewport_scale;
  vec4 viewport_bias;
  vec4 target_extent;
  uvec4 alpha_test;
  vec4 texture_extent;
  vec4 fog_parameters;
  uvec4 fog_control;
  vec4 fog_color;
} raster;
