#version 450
#extension GL_GOOGLE_include_directive : require
// Mode 2, pass 2 of 3: blending weights from the edges (binding 0), the area table
// (binding 1) and the search table (binding 2): orthogonal searches of up to 16 steps,
// diagonal searches of up to 8, corner rounding 25.
#include "aa_common.glsl"

#define edgesTex tex0
#define areaTex tex1
#define searchTex tex2

const int kMaxSearchSteps = 16;
const int kMaxSearchStepsDiag = 8;
const float kCornerRounding = 25.0 / 100.0;
const float kAreaMaxDistance = 16.0;
const float kAreaMaxDistanceDiag = 20.0;
const vec2 kAreaPixel = 1.0 / vec2(160.0, 560.0);
const float kAreaSubtex = 1.0 / 7.0;
const vec2 kSearchSize = vec2(66.0, 33.0);
const vec2 kSearchPacked = vec2(64.0, 16.0);

vec2 decode_diag(vec2 e) {
  e.r = e.r * abs(5.0 * e.r - 5.0 * 0.75);
  return round(e);
}

vec4 decode_diag(vec4 e) {
  e.rb = e.rb * abs(5.0 * e.rb - 5.0 * 0.75);
  return round(e);
}

vec2 search_diag1(vec2 texcoord, vec2 dir, out vec2 e) {
  vec4 coord = vec4(texcoord, -1.0, 1.0);
  vec3 t = vec3(rt.xy, 1.0);
  e = vec2(0.0);
  while (coord.z < float(kMaxSearchStepsDiag - 1) && coord.w > 0.9) {
    coord.xyz = t * vec3(dir, 1.0) + coord.xyz;
    e = textureLod(edgesTex, coord.xy, 0.0).rg;
    coord.w = dot(e, vec2(0.5));
  }
  return coord.zw;
}

vec2 search_diag2(vec2 texcoord, vec2 dir, out vec2 e) {
  vec4 coord = vec4(texcoord, -1.0, 1.0);
  coord.x += 0.25 * rt.x;
  vec3 t = vec3(rt.xy, 1.0);
  e = vec2(0.0);
  while (coord.z < float(kMaxSearchStepsDiag - 1) && coord.w > 0.9) {
    coord.xyz = t * vec3(dir, 1.0) + coord.xyz;
    e = textureLod(edgesTex, coord.xy, 0.0).rg;
    e = decode_diag(e);
    coord.w = dot(e, vec2(0.5));
  }
  return coord.zw;
}

vec2 area_diag(vec2 dist, vec2 e) {
  vec2 texcoord = vec2(kAreaMaxDistanceDiag) * e + dist;
  texcoord = kAreaPixel * texcoord + 0.5 * kAreaPixel;
  texcoord.x += 0.5;
  return textureLod(areaTex, texcoord, 0.0).rg;
}

vec2 diag_weights(vec2 texcoord, vec2 e) {
  vec2 weights = vec2(0.0);
  vec4 d;
  vec2 end;
  if (e.r > 0.0) {
    d.xz = search_diag1(texcoord, vec2(-1.0, 1.0), end);
    d.x += float(end.y > 0.9);
  } else {
    d.xz = vec2(0.0);
  }
  d.yw = search_diag1(texcoord, vec2(1.0, -1.0), end);
  if (d.x + d.y > 2.0) {
    vec4 coords = vec4(-d.x + 0.25, d.x, d.y, -d.y - 0.25) * rt.xyxy + texcoord.xyxy;
    vec4 c;
    c.xy = textureLodOffset(edgesTex, coords.xy, 0.0, ivec2(-1, 0)).rg;
    c.zw = textureLodOffset(edgesTex, coords.zw, 0.0, ivec2(1, 0)).rg;
    c.yxwz = decode_diag(c.xyzw);
    vec2 cc = vec2(2.0) * c.xz + c.yw;
    bvec2 far = bvec2(step(0.9, d.zw));
    if (far.x) cc.x = 0.0;
    if (far.y) cc.y = 0.0;
    weights += area_diag(d.xy, cc);
  }
  d.xz = search_diag2(texcoord, vec2(-1.0, -1.0), end);
  if (textureLodOffset(edgesTex, texcoord, 0.0, ivec2(1, 0)).r > 0.0) {
    d.yw = search_diag2(texcoord, vec2(1.0), end);
    d.y += float(end.y > 0.9);
  } else {
    d.yw = vec2(0.0);
  }
  if (d.x + d.y > 2.0) {
    vec4 coords = vec4(-d.x, -d.x, d.y, d.y) * rt.xyxy + texcoord.xyxy;
    vec4 c;
    c.x = textureLodOffset(edgesTex, coords.xy, 0.0, ivec2(-1, 0)).g;
    c.y = textureLodOffset(edgesTex, coords.xy, 0.0, ivec2(0, -1)).r;
    c.zw = textureLodOffset(edgesTex, coords.zw, 0.0, ivec2(1, 0)).gr;
    vec2 cc = vec2(2.0) * c.xz + c.yw;
    bvec2 far = bvec2(step(0.9, d.zw));
    if (far.x) cc.x = 0.0;
    if (far.y) cc.y = 0.0;
    weights += area_diag(d.xy, cc).gr;
  }
  return weights;
}

float search_length(vec2 e, float offset) {
  vec2 scale = kSearchSize * vec2(0.5, -1.0);
  vec2 bias = kSearchSize * vec2(offset, 1.0);
  scale += vec2(-1.0, 1.0);
  bias += vec2(0.5, -0.5);
  scale *= 1.0 / kSearchPacked;
  bias *= 1.0 / kSearchPacked;
  return textureLod(searchTex, scale * e + bias, 0.0).r;
}

float search_x_left(vec2 texcoord, float end) {
  vec2 e = vec2(0.0, 1.0);
  while (texcoord.x > end && e.g > 0.8281 && e.r == 0.0) {
    e = textureLod(edgesTex, texcoord, 0.0).rg;
    texcoord = -vec2(2.0, 0.0) * rt.xy + texcoord;
  }
  float offset = -(255.0 / 127.0) * search_length(e, 0.0) + 3.25;
  return rt.x * offset + texcoord.x;
}

float search_x_right(vec2 texcoord, float end) {
  vec2 e = vec2(0.0, 1.0);
  while (texcoord.x < end && e.g > 0.8281 && e.r == 0.0) {
    e = textureLod(edgesTex, texcoord, 0.0).rg;
    texcoord = vec2(2.0, 0.0) * rt.xy + texcoord;
  }
  float offset = -(255.0 / 127.0) * search_length(e, 0.5) + 3.25;
  return -rt.x * offset + texcoord.x;
}

float search_y_up(vec2 texcoord, float end) {
  vec2 e = vec2(1.0, 0.0);
  while (texcoord.y > end && e.r > 0.8281 && e.g == 0.0) {
    e = textureLod(edgesTex, texcoord, 0.0).rg;
    texcoord = -vec2(0.0, 2.0) * rt.xy + texcoord;
  }
  float offset = -(255.0 / 127.0) * search_length(e.gr, 0.0) + 3.25;
  return rt.y * offset + texcoord.y;
}

float search_y_down(vec2 texcoord, float end) {
  vec2 e = vec2(1.0, 0.0);
  while (texcoord.y < end && e.r > 0.8281 && e.g == 0.0) {
    e = textureLod(edgesTex, texcoord, 0.0).rg;
    texcoord = vec2(0.0, 2.0) * rt.xy + texcoord;
  }
  float offset = -(255.0 / 127.0) * search_length(e.gr, 0.5) + 3.25;
  return -rt.y * offset + texcoord.y;
}

vec2 area(vec2 dist, float e1, float e2) {
  vec2 texcoord = vec2(kAreaMaxDistance) * round(4.0 * vec2(e1, e2)) + dist;
  texcoord = kAreaPixel * texcoord + 0.5 * kAreaPixel;
  return textureLod(areaTex, texcoord, 0.0).rg;
}

void horizontal_corners(inout vec2 weights, vec4 texcoord, vec2 d) {
  vec2 leftRight = step(d.xy, d.yx);
  vec2 rounding = (1.0 - kCornerRounding) * leftRight;
  rounding /= leftRight.x + leftRight.y;
  vec2 factor = vec2(1.0);
  factor.x -= rounding.x * textureLodOffset(edgesTex, texcoord.xy, 0.0, ivec2(0, 1)).r;
  factor.x -= rounding.y * textureLodOffset(edgesTex, texcoord.zw, 0.0, ivec2(1, 1)).r;
  factor.y -= rounding.x * textureLodOffset(edgesTex, texcoord.xy, 0.0, ivec2(0, -2)).r;
  factor.y -= rounding.y * textureLodOffset(edgesTex, texcoord.zw, 0.0, ivec2(1, -2)).r;
  weights *= clamp(factor, 0.0, 1.0);
}

void vertical_corners(inout vec2 weights, vec4 texcoord, vec2 d) {
  vec2 leftRight = step(d.xy, d.yx);
  vec2 rounding = (1.0 - kCornerRounding) * leftRight;
  rounding /= leftRight.x + leftRight.y;
  vec2 factor = vec2(1.0);
  factor.x -= rounding.x * textureLodOffset(edgesTex, texcoord.xy, 0.0, ivec2(1, 0)).g;
  factor.x -= rounding.y * textureLodOffset(edgesTex, texcoord.zw, 0.0, ivec2(1, 1)).g;
  factor.y -= rounding.x * textureLodOffset(edgesTex, texcoord.xy, 0.0, ivec2(-2, 0)).g;
  factor.y -= rounding.y * textureLodOffset(edgesTex, texcoord.zw, 0.0, ivec2(-2, 1)).g;
  weights *= clamp(factor, 0.0, 1.0);
}

void main() {
  vec2 texcoord = aa_texcoord();
  vec2 pixcoord = texcoord * rt.zw;
  vec4 offset0 = rt.xyxy * vec4(-0.25, -0.125, 1.25, -0.125) + texcoord.xyxy;
  vec4 offset1 = rt.xyxy * vec4(-0.125, -0.25, -0.125, 1.25) + texcoord.xyxy;
  vec4 offset2 = rt.xxyy * vec4(-2.0, 2.0, -2.0, 2.0) * float(kMaxSearchSteps) +
                 vec4(offset0.xz, offset1.yw);
  vec4 weights = vec4(0.0);
  vec2 e = textureLod(edgesTex, texcoord, 0.0).rg;
  if (e.g > 0.0) {
    weights.rg = diag_weights(texcoord, e);
    if (weights.r == -weights.g) {
      vec2 d;
      vec3 coords;
      coords.x = search_x_left(offset0.xy, offset2.x);
      coords.y = offset1.y;
      d.x = coords.x;
      float e1 = textureLod(edgesTex, coords.xy, 0.0).r;
      coords.z = search_x_right(offset0.zw, offset2.y);
      d.y = coords.z;
      d = abs(round(rt.zz * d - pixcoord.xx));
      vec2 sqrt_d = sqrt(d);
      float e2 = textureLodOffset(edgesTex, coords.zy, 0.0, ivec2(1, 0)).r;
      weights.rg = area(sqrt_d, e1, e2);
      coords.y = texcoord.y;
      horizontal_corners(weights.rg, coords.xyzy, d);
    } else {
      e.r = 0.0;
    }
  }
  if (e.r > 0.0) {
    vec2 d;
    vec3 coords;
    coords.y = search_y_up(offset1.xy, offset2.z);
    coords.x = offset0.x;
    d.x = coords.y;
    float e1 = textureLod(edgesTex, coords.xy, 0.0).g;
    coords.z = search_y_down(offset1.zw, offset2.w);
    d.y = coords.z;
    d = abs(round(rt.ww * d - pixcoord.yy));
    vec2 sqrt_d = sqrt(d);
    float e2 = textureLodOffset(edgesTex, coords.xz, 0.0, ivec2(0, 1)).g;
    weights.ba = area(sqrt_d, e1, e2);
    coords.x = texcoord.x;
    vertical_corners(weights.ba, coords.xyxz, d);
  }
  result = weights;
}
