#version 450
// Test-only geometry stage: stores what the vertex stage delivered for each point,
// untouched: position, point size, then each output location as four words.
layout(points) in;
layout(points, max_vertices = 1) out;
layout(std430, set = 0, binding = 5) buffer Capture { uint words[]; } capture;

void put(uint at, vec4 v) {
  for (uint i = 0u; i < 4u; ++i) capture.words[at + i] = floatBitsToUint(v[i]);
}

#ifdef IN0
layout(location = 0) in vec4 in0[];
#endif
#if IN1 == 2
layout(location = 1) in vec2 in1[];
#define V1 vec4(in1[0], 0.0, 0.0)
#elif IN1 == 4
layout(location = 1) in vec4 in1[];
#define V1 in1[0]
#endif
#if IN2 == 1
layout(location = 2) in float in2[];
#define V2 vec4(in2[0], 0.0, 0.0, 0.0)
#endif

void main() {
  uint base = uint(gl_PrimitiveIDIn) * 32u;
  put(base, gl_in[0].gl_Position);
  put(base + 4u, vec4(gl_in[0].gl_PointSize, 0.0, 0.0, 0.0));
#ifdef IN0
  put(base + 8u, in0[0]);
#endif
#ifdef V1
  put(base + 12u, V1);
#endif
#ifdef V2
  put(base + 16u, V2);
#endif
}
