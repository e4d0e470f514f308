#version 450
// Test-only vertex stage for the fragment modules: each point covers one pixel and hands
// its attributes on unchanged, so every fragment input arrives exactly as given.
layout(location = 0) in vec4 position_in;  // clip position of the pixel's centre
layout(location = 1) in vec4 primary_in;
layout(location = 2) in vec4 second_in;    // location 1: uv (xy) or the secondary colour
layout(location = 3) in vec4 third_in;     // xy: location 3, zw: location 4
layout(location = 4) in vec4 fourth_in;    // xy: location 5, z: the fog factor

layout(location = 0) out vec4 primary;
#ifdef SECONDARY
layout(location = 1) out vec4 secondary;
#else
layout(location = 1) out vec2 uv;
#endif
layout(location = 2) out float fog_factor;
layout(location = 3) out vec2 location3;
layout(location = 4) out vec2 location4;
layout(location = 5) out vec2 location5;

void main() {
  gl_Position = position_in;
  gl_PointSize = 1.0;
  primary = primary_in;
#ifdef SECONDARY
  secondary = second_in;
#else
  uv = second_in.xy;
#endif
  fog_factor = fourth_in.z;
  location3 = third_in.xy;
  location4 = third_in.zw;
  location5 = fourth_in.xy;
}
