#version 450
#extension GL_GOOGLE_include_directive : require
// The runtime-draw fragment modules: the console's texture combiners for the game's
// material set-ups, one module per MODULE value. All arithmetic is ordinary float.
#include "raster.glsl"
#include "fragment_tail.glsl"

layout(location = 0) in vec4 primary;
layout(location = 2) in float fog_factor;

#if MODULE == 3
layout(location = 1) in vec4 secondary;
#elif MODULE >= 22 && MODULE <= 27
// Point sprites sample at the point coordinate.
#else
layout(location = 1) in vec2 uv;
#endif
#if MODULE == 6 || MODULE == 7
layout(location = 3) in vec2 lightmap_uv;
#endif
#if MODULE == 6 || (MODULE >= 31 && MODULE <= 46)
layout(location = 4) in vec2 reflection_uv;
#endif
#if MODULE == 14
layout(location = 4) in vec2 detail_uv;
layout(location = 5) in vec2 reflected_uv;
#endif

#if MODULE == 1 || MODULE == 57
layout(set = 0, binding = 1) uniform sampler2D tex;
#elif MODULE == 22 || MODULE == 25 || MODULE == 27
layout(set = 0, binding = 1) uniform sampler2D sprite_texture;
#elif MODULE == 5 || MODULE == 6 || MODULE == 7 || MODULE == 9 || MODULE == 13 || MODULE == 14 || \
    MODULE == 17 || MODULE == 48 || MODULE == 50 || MODULE == 52 || MODULE == 53 || MODULE == 55
layout(set = 0, binding = 1) uniform sampler2D base_texture;
#endif
#if MODULE == 6 || MODULE == 7
layout(set = 0, binding = 2) uniform sampler2D lightmap_texture;
#endif
#if MODULE == 14
layout(set = 0, binding = 2) uniform sampler2D detail_texture;
#endif
#if MODULE == 6 || MODULE == 14
layout(set = 0, binding = 3) uniform sampler2D reflection_texture;
#endif

#if MODULE >= 31 && MODULE <= 46
#define TERRAIN_GROUP ((MODULE - 31) / 4)
#define TERRAIN_PRESENCE ((MODULE - 31) % 4)
#if TERRAIN_PRESENCE == 1 || TERRAIN_PRESENCE == 3
#define TERRAIN_BASE 1
layout(set = 0, binding = 1) uniform sampler2D base_texture;
#endif
#if TERRAIN_PRESENCE == 0 || TERRAIN_PRESENCE == 3
#define TERRAIN_DETAIL 1
layout(set = 0, binding = 2) uniform sampler2D detail_texture;
#endif
#endif

#if MODULE == 3
layout(push_constant) uniform Combiner {
  uint operands[27];
  uint padding;
  vec4 fog_color;
} combiner;
#endif

const vec4 MISSING = vec4(0.0, 0.0, 0.0, 1.0);

vec3 sat3(vec3 v) { return clamp(v, 0.0, 1.0); }
vec4 sgn(vec4 v) { return clamp(v, -1.0, 1.0); }
vec3 sgn3(vec3 v) { return clamp(v, -1.0, 1.0); }
float sat(float v) { return clamp(v, 0.0, 1.0); }
vec3 fogmix(vec3 c) {
  precise float f = sat(fog_factor);
  precise vec3 mixed = c * f + raster.fog_color.rgb * (1.0 - f);
  return sat3(mixed);
}

#if MODULE == 3
vec4 combiner_operand(uint i, vec4 r0) {
  uint source = combiner.operands[3u * i];
  vec4 v;
  if (source == 1u) v = primary;
  else if (source == 2u) v = secondary;
  else if (source == 3u) v = vec4(combiner.fog_color.rgb, sat(fog_factor));
  else if (source == 4u) v = r0;
  else v = vec4(0.0);
  if (combiner.operands[3u * i + 1u] != 0u) v = vec4(v.a);
  precise vec4 c = clamp(v, -1.0, 1.0);
  switch (combiner.operands[3u * i + 2u]) {
    case 0u: return max(c, 0.0);
    case 1u: return 1.0 - clamp(c, 0.0, 1.0);
    case 2u: return 2.0 * max(c, 0.0) - 1.0;
    case 3u: return 1.0 - 2.0 * max(c, 0.0);
    case 4u: return max(c, 0.0) - 0.5;
    case 5u: return 0.5 - max(c, 0.0);
    case 6u: return c;
  }
  return -c;
}
#endif

void main() {
  precise vec4 outc;
#if MODULE == 1
  outc = vec4(texture(tex, uv).rgb, 1.0);
#elif MODULE == 3
  vec4 none = vec4(0.0);
  precise vec4 a = combiner_operand(0u, none) * combiner_operand(1u, none);
  precise vec4 b = combiner_operand(2u, none) * combiner_operand(3u, none);
  vec4 r0 = sgn(vec4(a.rgb, b.a));
  vec4 A = combiner_operand(4u, r0), B = combiner_operand(5u, r0), C = combiner_operand(6u, r0);
  vec4 D = combiner_operand(7u, r0), G = combiner_operand(8u, r0);
  precise vec3 rgb = A.rgb * B.rgb + (1.0 - A.rgb) * C.rgb + D.rgb;
  outc = vec4(sat3(rgb), sat(G.a));
#elif MODULE == 5
  vec4 bt = texture(base_texture, uv);
  outc = vec4(sat3(bt.rgb * sat(fog_factor)), sat(bt.a));
#elif MODULE == 6 || MODULE == 7
  vec4 bt = texture(base_texture, uv);
  vec4 l = texture(lightmap_texture, lightmap_uv);
  precise vec3 c = sgn3(2.0 * bt.rgb * l.rgb);
#if MODULE == 6
  vec4 e = texture(reflection_texture, reflection_uv);
  c = sgn3(c + e.rgb * bt.a);
#endif
  outc = vec4(fogmix(c), 1.0);
#elif MODULE == 9
  vec4 bt = texture(base_texture, uv);
  precise vec3 p = bt.rgb * primary.rgb;
  precise vec3 c1 = sgn3(p + p);
  precise vec3 c2 = sgn3(c1 * 0.050980393 + c1);
  outc = vec4(fogmix(max(c2, 0.0)), sat(primary.a));
#elif MODULE == 11
  outc = vec4(fogmix(primary.rgb), sat(primary.a));
#elif MODULE == 13 || MODULE == 14
  vec4 bt = texture(base_texture, uv);
  precise vec3 c = sgn3(bt.rgb * primary.rgb + primary.a);
#if MODULE == 14
  vec4 dt = texture(detail_texture, detail_uv);
  vec4 e = texture(reflection_texture, reflected_uv);
  c = sgn3(dt.rgb * e.rgb + c);
#endif
  outc = vec4(fogmix(max(c, 0.0)), sat(bt.a));
#elif MODULE == 15
  outc = clamp(primary, 0.0, 1.0);
#elif MODULE == 17
  vec4 bt = texture(base_texture, uv);
  precise vec4 c = sgn(bt * primary * 2.0);
  outc = vec4(fogmix(c.rgb), sat(c.a));
#elif MODULE == 20
  outc = vec4(sat3(primary.rgb), 1.0);
#elif MODULE == 22 || MODULE == 25 || MODULE == 27
  vec4 s = texture(sprite_texture, gl_PointCoord);
  precise vec4 c = sgn(s * primary);
  precise float f = sat(fog_factor);
#if MODULE == 22
  precise vec3 rgb = sat3(c.rgb * f + c.rgb * (1.0 - f));
#elif MODULE == 25
  precise vec3 rgb = sat3(c.rgb * f);
#else
  vec3 rgb = fogmix(c.rgb);
#endif
  outc = vec4(rgb, sat(c.a));
#elif MODULE >= 31 && MODULE <= 46
#ifdef TERRAIN_BASE
  vec4 bt = texture(base_texture, uv);
#else
  vec4 bt = MISSING;
#endif
#ifdef TERRAIN_DETAIL
  vec4 dt = texture(detail_texture, reflection_uv);
#else
  vec4 dt = MISSING;
#endif
  precise vec3 c;
  float alpha;
#if TERRAIN_GROUP == 0
  precise vec4 k = sgn(2.0 * bt * primary);
  c = sgn3(k.rgb * bt.a + dt.rgb);
  alpha = bt.a;
#else
  precise vec4 k = sgn(2.0 * primary);
#if TERRAIN_GROUP == 1
  c = sgn3(bt.rgb * k.rgb + dt.rgb);
  alpha = 1.0;
#elif TERRAIN_GROUP == 2
  c = sgn3(bt.rgb * k.rgb + dt.rgb) * bt.a;
  alpha = bt.a;
#else
  c = sgn3(bt.rgb * k.rgb + dt.rgb * bt.a);
  alpha = 1.0;
#endif
#endif
  outc = vec4(fogmix(max(c, 0.0)), alpha);
#elif MODULE == 47
  outc = clamp(2.0 * MISSING * primary, 0.0, 1.0);
#elif MODULE == 48
  outc = clamp(2.0 * texture(base_texture, uv) * primary, 0.0, 1.0);
#elif MODULE >= 49 && MODULE <= 52
#if MODULE == 50 || MODULE == 52
  vec4 bt = texture(base_texture, uv);
#else
  vec4 bt = MISSING;
#endif
  precise vec4 k = sgn(2.0 * bt * primary);
#if MODULE <= 50
  outc = vec4(fogmix(max(k.rgb, 0.0) * bt.a), bt.a);
#else
  outc = vec4(fogmix(max(k.rgb, 0.0)), sat(k.a));
#endif
#elif MODULE == 53
  outc = clamp(texture(base_texture, uv) * primary, 0.0, 1.0);
#elif MODULE == 55
  vec4 bt = texture(base_texture, uv);
  outc = vec4(fogmix(primary.rgb), sat(bt.a * primary.a));
#elif MODULE == 57
  outc = texture(tex, uv) * primary;
#else
#error unknown fragment module
#endif
  native_finish_fragment(outc);
}
