#version 450
#extension GL_GOOGLE_include_directive : require
// Mode 2, pass 1 of 3: luma edges (weights 0.2126, 0.7152, 0.0722; threshold 0.1) with local
// contrast adaptation by 2.0. Red marks an edge to the left, green one above.
//
// The three mode-2 passes follow the SMAA reference implementation (MIT licence; the notice
// is with the lookup tables in vulkan/shaders/data/README.md).
#include "aa_common.glsl"

const vec3 kWeights = vec3(0.2126, 0.7152, 0.0722);
const float kThreshold = 0.1;
const float kAdaptation = 2.0;

// Offsets must be constants, so a macro rather than a function.
#define luma(p, o) dot(textureLodOffset(tex0, p, 0.0, o).rgb, kWeights)

void main() {
  vec2 uv = aa_texcoord();
  float L = dot(textureLod(tex0, uv, 0.0).rgb, kWeights);
  float Lleft = luma(uv, ivec2(-1, 0));
  float Ltop = luma(uv, ivec2(0, -1));
  vec4 delta;
  delta.xy = abs(L - vec2(Lleft, Ltop));
  vec2 edges = step(vec2(kThreshold), delta.xy);
  if (dot(edges, vec2(1.0)) == 0.0) discard;
  float Lright = luma(uv, ivec2(1, 0));
  float Lbottom = luma(uv, ivec2(0, 1));
  delta.zw = abs(L - vec2(Lright, Lbottom));
  vec2 maxDelta = max(delta.xy, delta.zw);
  float Lleftleft = luma(uv, ivec2(-2, 0));
  float Ltoptop = luma(uv, ivec2(0, -2));
  delta.zw = abs(vec2(Lleft, Ltop) - vec2(Lleftleft, Ltoptop));
  maxDelta = max(maxDelta.xy, delta.zw);
  float finalDelta = max(maxDelta.x, maxDelta.y);
  edges.xy *= step(finalDelta, kAdaptation * delta.xy);
  result = vec4(edges, 0.0, 0.0);
}
