#version 450
// Test-only geometry stage: stores what the vertex stage delivered for each point,
// untouched: position, point size, then each output location L as four words at 8 + 4L.
// INn names the component count of the vertex output at location n (absent: none).
layout(points) in;
layout(points, max_vertices = 1) out;
layout(std430, set = 0, binding = 5) buffer Capture { uint words[]; } capture;

void put(uint at, vec4 v) {
  for (uint i = 0u; i < 4u; ++i) capture.words[at + i] = floatBitsToUint(v[i]);
}
vec4 widen(float v) { return vec4(v, 0.0, 0.0, 0.0); }
vec4 widen(vec2 v) { return vec4(v, 0.0, 0.0); }
vec4 widen(vec4 v) { return v; }

#define TYPE_1 float
#define TYPE_2 vec2
#define TYPE_4 vec4
#define PASTE(a, b) a##b
#define TYPE(n) PASTE(TYPE_, n)

#ifdef IN0
layout(location = 0) in TYPE(IN0) in0[];
#endif
#ifdef IN1
layout(location = 1) in TYPE(IN1) in1[];
#endif
#ifdef IN2
layout(location = 2) in TYPE(IN2) in2[];
#endif
#ifdef IN3
layout(location = 3) in TYPE(IN3) in3[];
#endif
#ifdef IN4
layout(location = 4) in TYPE(IN4) in4[];
#endif
#ifdef IN5
layout(location = 5) in TYPE(IN5) in5[];
#endif

void main() {
  uint base = uint(gl_PrimitiveIDIn) * 32u;
  put(base, gl_in[0].gl_Position);
  put(base + 4u, vec4(gl_in[0].gl_PointSize, 0.0, 0.0, 0.0));
  // Nothing is emitted (rasterization is off), but a point stage writes its size.
  gl_Position = vec4(0.0);
  gl_PointSize = 1.0;
#ifdef IN0
  put(base + 8u, widen(in0[0]));
#endif
#ifdef IN1
  put(base + 12u, widen(in1[0]));
#endif
#ifdef IN2
  put(base + 16u, widen(in2[0]));
#endif
#ifdef IN3
  put(base + 20u, widen(in3[0]));
#endif
#ifdef IN4
  put(base + 24u, widen(in4[0]));
#endif
#ifdef IN5
  put(base + 28u, widen(in5[0]));
#endif
}
