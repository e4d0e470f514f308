#version 450
#extension GL_GOOGLE_include_directive : require
// Mode 2, pass 3 of 3: neighbourhood blending of the input by the blending weights. Alpha is
// kept; a pixel without weights is the input's texel exactly.
#include "aa_common.glsl"

void main() {
  vec2 uv = aa_texcoord();
  vec4 centre = texelFetch(tex0, ivec2(gl_FragCoord.xy), 0);
  vec4 a;
  a.x = textureLodOffset(tex1, uv, 0.0, ivec2(1, 0)).a;  // right
  a.y = textureLodOffset(tex1, uv, 0.0, ivec2(0, 1)).g;  // bottom
  a.wz = textureLod(tex1, uv, 0.0).xz;                   // top, left
  if (dot(a, vec4(1.0)) < 1e-5) {
    result = centre;
    return;
  }
  bool h = max(a.x, a.z) > max(a.y, a.w);
  vec4 offset = h ? vec4(a.x, 0.0, a.z, 0.0) : vec4(0.0, a.y, 0.0, a.w);
  vec2 weight = h ? a.xz : a.yw;
  weight /= dot(weight, vec2(1.0));
  vec4 coord = offset * vec4(rt.xy, -rt.xy) + uv.xyxy;
  vec3 color = weight.x * textureLod(tex0, coord.xy, 0.0).rgb;
  color += weight.y * textureLod(tex0, coord.zw, 0.0).rgb;
  result = vec4(color, centre.a);
}
