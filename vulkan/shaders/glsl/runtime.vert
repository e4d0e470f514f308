#version 450
#extension GL_EXT_control_flow_attributes : require
#extension GL_GOOGLE_include_directive : require
// The runtime-draw vertex modules, one per MODULE value. Every transform multiply, add,
// reciprocal and root goes through the integer emulation of the console's arithmetic;
// only the window-to-clip mapping, the fog curve and the point-size scale use the GPU's
// own floats.
#if MODULE == 2
#define RASTER_BLOCK BlitInputs
#elif MODULE == 4
#define RASTER_BLOCK GlyphTransform
#elif MODULE == 12
#define RASTER_BLOCK LineInputs
#elif MODULE == 21
#define RASTER_BLOCK VisibilityRaster
#elif MODULE == 23 || MODULE == 24 || MODULE == 26 || MODULE == 28 || MODULE == 29
#define RASTER_BLOCK CommonInputs
#elif MODULE == 54
#define RASTER_BLOCK PrimitiveRaster
#elif MODULE == 58
#define RASTER_BLOCK FrameRaster
#endif
#if MODULE != 0 && MODULE != 8 && MODULE != 56
#include "raster.glsl"
#endif
#include "native_gpu.glsl"

#if MODULE != 0 && MODULE != 2 && MODULE != 58
invariant gl_Position;
#endif

layout(location = 0) out vec4 primary;
// Every fragment module reads a fog factor (and all but the combiner and point modules a
// texture coordinate); the modules that feed neither write the neutral values: fog 1.0
// leaves the colour unfogged.
#if MODULE == 0 || MODULE == 2 || MODULE == 4 || MODULE == 16 || MODULE == 21 || MODULE == 54
layout(location = 2) out float fog_factor;
#endif
#if MODULE == 12 || MODULE == 16 || MODULE == 21
layout(location = 1) out vec2 uv;
#endif

vec4 sanitize(vec4 c) { return clamp(mix(c, vec4(1.0), isnan(c)), 0.0, 1.0); }
vec4 p1(vec3 p) { return vec4(p, 1.0); }

// The projection most modules share: w from the last row, the window position from the
// clamped reciprocal, then the geometry clip.
vec4 project(vec4 p, vec4 m0, vec4 m1, vec4 m2, vec4 m3, vec4 scale, vec4 bias, vec4 extent,
             out float w, out vec3 c) {
  w = gdot(p, m3);
  c = vec3(gdot(p, m0), gdot(p, m1), gdot(p, m2));
  float r = grcp(w);
  vec3 scaled = gm3(c, scale.xyz);
  vec3 window = vec3(gmad(scaled.x, r, bias.x), gmad(scaled.y, r, bias.y), gmad(scaled.z, r, bias.z));
  return native_gpu_geometry_clip(window, scaled, w, extent);
}

// The matrix-palette rows of a skinned vertex, the index taken after a denormal flush and
// kept inside the palette.
int palette_row(float row) {
  float f = floor(uintBitsToFloat(native_gpu_input(floatBitsToUint(row))));
  return int(clamp(f, 0.0, 124.0));
}

#if MODULE == 0 || MODULE == 58
layout(location = 0) in vec4 position_in;
#elif MODULE == 2
layout(location = 0) in vec2 position_in;
#elif MODULE == 54
layout(location = 0) in vec4 position_in;
#elif MODULE == 21
layout(location = 0) in vec3 window_position;
#elif MODULE == 23 || MODULE == 26 || MODULE == 29
layout(location = 0) in vec4 color_seed;
#elif MODULE == 24
layout(location = 0) in vec4 cell_seed;
layout(location = 1) in vec4 opacity_seed;
#else
layout(location = 0) in vec3 position_in;
#endif

#if MODULE == 0
layout(location = 1) in vec4 color_in;
layout(location = 2) in vec4 texture_in;
layout(location = 1) out vec2 uv;
void main() {
  fog_factor = 1.0;
  precise vec4 p = vec4(position_in.x, -position_in.y, (position_in.z + position_in.w) * 0.5, position_in.w);
  gl_Position = p;
  primary = color_in;
  uv = texture_in.xy;
}
#elif MODULE == 2
layout(location = 1) in vec2 texel_in;
layout(location = 1) out vec2 uv;
void main() {
  fog_factor = 1.0;
  precise vec2 s = trunc(position_in * 16.0) / 16.0;
  precise float x = 2.0 * s.x / raster.target_extent.x - 1.0;
  if (floatBitsToUint(raster.target_extent.w) != 0x3F800000u) x = x * raster.target_extent.w;
  precise float y = 2.0 * s.y / raster.target_extent.y - 1.0;
  gl_Position = vec4(x, y, 0.0, 1.0);
  primary = vec4(1.0);
  uv = texel_in / raster.texture_extent.xy;
}
#elif MODULE == 4
layout(constant_id = 0) const bool billboard = false;
layout(location = 1) in vec4 color_in;
layout(location = 2) in vec2 offset_or_uv_in;
layout(location = 3) in vec2 billboard_uv_in;
layout(location = 1) out vec2 uv;
void main() {
  fog_factor = 1.0;
  vec4 p = p1(position_in);
  if (billboard) {
    p = vec4(gdot(p, raster.first_transform[0]), gdot(p, raster.first_transform[1]),
             gdot(p, raster.first_transform[2]), gdot(p, raster.first_transform[3]));
    p.x = ga(p.x, offset_or_uv_in.x);
    p.y = ga(p.y, offset_or_uv_in.y);
  }
  float w;
  vec3 c;
  gl_Position = project(p, raster.final_transform[0], raster.final_transform[1], raster.final_transform[2],
                        raster.final_transform[3], raster.viewport_scale, raster.viewport_bias, raster.target_extent, w, c);
  primary = color_in.zyxw;
  uv = billboard ? billboard_uv_in : offset_or_uv_in;
}
#elif MODULE == 8
layout(constant_id = 1) const uint grid_variant = 0u;
layout(std140, set = 0, binding = 0) uniform GridInputs {
  vec4 final_transform[4];
  vec4 viewport_scale;
  vec4 viewport_bias;
  vec4 projected_uv_rows[2];
  vec4 parameters;
  vec4 reserved;
  vec4 target_extent;
  uvec4 alpha_test;
  vec4 texture_extent;
  vec4 fog_parameters;
  uvec4 fog_control;
} grid;
layout(location = 1) in vec2 uv_in;
layout(location = 2) in vec3 normal_in;
layout(location = 3) in vec2 lightmap_in;
layout(location = 1) out vec2 uv;
layout(location = 2) out float fog_distance;
layout(location = 3) out vec2 lightmap_uv;
layout(location = 4) out vec2 reflection_uv;
void main() {
  vec4 p = p1(position_in);
  float w;
  vec3 c;
  gl_Position = project(p, grid.final_transform[0], grid.final_transform[1], grid.final_transform[2],
                        grid.final_transform[3], grid.viewport_scale, grid.viewport_bias, grid.target_extent, w, c);
  if (grid_variant == 2u) {
    uv = vec2(gdot(p, grid.projected_uv_rows[0]), gdot(p, grid.projected_uv_rows[1]));
    lightmap_uv = vec2(0.0);
  } else {
    uv = vec2(gm(uv_in.x, grid.parameters.x), gm(uv_in.y, grid.parameters.x));
    lightmap_uv = lightmap_in;
  }
  reflection_uv = vec2(0.0);
  if (grid_variant == 1u) {
    vec3 t = vec3(gdot3(normal_in, grid.final_transform[0].xyz), gdot3(normal_in, grid.final_transform[1].xyz),
                  gdot3(normal_in, grid.final_transform[2].xyz));
    vec3 n = gm3(t, vec3(grsq(gdot3(t, t))));
    vec3 view = gm3(c, vec3(grsq(gdot3(c, c))));
    float f = gdot3(view, n);
    float k = grid.parameters.y;
    reflection_uv = vec2(gmad(gm(view.x, f), -k, k), gmad(gm(view.y, f), -k, k));
  }
  primary = vec4(0.0, 0.0, 0.0, 1.0);
  float distance = grid_variant == 2u ? gm(w, 0.5) : w;
  fog_distance = native_fog_factor(distance, grid.fog_parameters, grid.fog_control);
}
#elif MODULE == 10
layout(std140, set = 0, binding = 4) uniform IndexedStripInputs {
  vec4 transform[4];
  vec4 depth_offset;
  vec4 uv_scales;
} program;
layout(location = 1) in vec4 color_in;
layout(location = 2) in vec2 uv_in;
layout(location = 1) out vec2 uv;
layout(location = 2) out float fog_factor;
layout(location = 4) out vec2 second_uv;
layout(location = 5) out vec2 third_uv;
void main() {
  vec4 p = p1(position_in);
  float w = gdot(p, program.transform[3]);
  vec3 c = vec3(gdot(p, program.transform[0]), gdot(p, program.transform[1]), ga(gdot(p, program.transform[2]), program.depth_offset.x));
  float r = grcp(w);
  float rz = grcp(ga(w, program.depth_offset.y));
  vec3 scaled = gm3(c, raster.viewport_scale.xyz);
  vec3 window = vec3(gmad(scaled.x, r, raster.viewport_bias.x), gmad(scaled.y, r, raster.viewport_bias.y),
                     gmad(scaled.z, rz, raster.viewport_bias.z));
  if (program.depth_offset.y != 0.0) scaled.z = 0.0;
  gl_Position = native_gpu_geometry_clip(window, scaled, w, raster.target_extent);
  primary = color_in.zyxw;
  uv = uv_in;
  second_uv = vec2(gm(uv_in.x, program.uv_scales.x), gm(uv_in.y, program.uv_scales.x));
  third_uv = vec2(gm(uv_in.x, program.uv_scales.y), gm(uv_in.y, program.uv_scales.y));
  fog_factor = native_fog_factor(w, raster.fog_parameters, raster.fog_control);
}
#elif MODULE == 12
layout(location = 1) in vec4 color_in;
layout(location = 2) out float fog_factor;
void main() {
  uv = vec2(0.0);
  float w;
  vec3 c;
  gl_Position = project(p1(position_in), raster.final_transform[0], raster.final_transform[1], raster.final_transform[2],
                        raster.final_transform[3], raster.viewport_scale, raster.viewport_bias, raster.target_extent, w, c);
  primary = sanitize(color_in.zyxw);
  fog_factor = native_fog_factor(w, raster.fog_parameters, raster.fog_control);
}
#elif MODULE == 16 || MODULE == 19
layout(location = 3) in float palette_row_in;
layout(location = 4) in vec3 morph_delta_in;
#if MODULE == 16
layout(std140, set = 0, binding = 4) uniform SecondaryMeshInputs {
  vec4 palette_rows[128];
  vec4 final_transform[4];
  vec4 viewport_scale;
  vec4 viewport_bias;
  vec4 color_rgba;
} program;
#else
layout(constant_id = 1) const uint mesh_reflected = 0u;
layout(std140, set = 0, binding = 4) uniform MeshInputs {
  vec4 palette_rows[128];
  vec4 lighting_constant;
  vec4 lighting_squared[3];
  vec4 lighting_cross_xy_zx_yz[3];
  vec4 lighting_linear[3];
  vec4 projected_normal_rows[2];
  vec4 final_transform[4];
  vec4 viewport_scale;
  vec4 viewport_bias;
} program;
layout(location = 1) in vec3 normal_in;
layout(location = 2) in vec2 uv_in;
layout(location = 1) out vec2 uv;
layout(location = 2) out float fog_factor;
layout(location = 3) out vec4 secondary;
layout(location = 4) out vec2 detail_uv;
layout(location = 5) out vec2 reflected_uv;
#endif
void main() {
#if MODULE == 16
  fog_factor = 1.0;
  uv = vec2(0.0);
#endif
  int row = palette_row(palette_row_in);
  vec4 p = p1(ga3(position_in, morph_delta_in));
  vec4 t = vec4(gdot(p, program.palette_rows[row]), gdot(p, program.palette_rows[row + 1]),
                gdot(p, program.palette_rows[row + 2]), gdot(p, program.palette_rows[row + 3]));
  float w;
  vec3 c;
  gl_Position = project(t, program.final_transform[0], program.final_transform[1], program.final_transform[2],
                        program.final_transform[3], program.viewport_scale, program.viewport_bias, raster.target_extent, w, c);
#if MODULE == 16
  primary = sanitize(program.color_rgba);
#else
  vec3 n = vec3(gdot3(normal_in, program.palette_rows[row].xyz), gdot3(normal_in, program.palette_rows[row + 1].xyz),
                gdot3(normal_in, program.palette_rows[row + 2].xyz));
  float i = grsq(gdot3(n, n));
  n = gm3(n, vec3(i));
  vec3 cross_terms = vec3(gm(n.x, n.y), gm(n.z, n.x), gm(n.y, n.z));
  vec4 light;
  for (int L = 0; L < 4; ++L) {
    float v = program.lighting_constant[L];
    for (int k = 0; k < 3; ++k) v = gmad(program.lighting_squared[k][L], gm(n[k], n[k]), v);
    for (int k = 0; k < 3; ++k) v = gmad(program.lighting_cross_xy_zx_yz[k][L], cross_terms[k], v);
    for (int k = 0; k < 3; ++k) v = gmad(program.lighting_linear[k][L], n[k], v);
    light[L] = gmax(v, 0.0);
  }
  primary = sanitize(light);
  vec4 ni = vec4(n, i);
  secondary = sanitize(gmad4(ni, vec4(0.5), vec4(0.5)));
  uv = uv_in;
  detail_uv = uv_in;
  reflected_uv = mesh_reflected != 0u ? vec2(gdot(ni, program.projected_normal_rows[0]), gdot(ni, program.projected_normal_rows[1]))
                                      : vec2(0.0);
  fog_factor = native_fog_factor(w, raster.fog_parameters, raster.fog_control);
#endif
}
#elif MODULE == 18
layout(std140, set = 0, binding = 4) uniform StripInputs {
  vec4 uv_offset;
  vec4 transform[4];
  vec4 alpha;
} program;
layout(location = 1) in vec4 color_in;
layout(location = 2) in vec2 uv_in;
layout(location = 1) out vec2 uv;
layout(location = 2) out float fog_factor;
void main() {
  float w;
  vec3 c;
  gl_Position = project(p1(position_in), program.transform[0], program.transform[1], program.transform[2],
                        program.transform[3], raster.viewport_scale, raster.viewport_bias, raster.target_extent, w, c);
  primary = vec4(color_in.zyx, program.alpha.x);
  uv = vec2(ga(uv_in.x, program.uv_offset.x), ga(uv_in.y, program.uv_offset.y));
  fog_factor = native_fog_factor(w, raster.fog_parameters, raster.fog_control);
}
#elif MODULE == 21
layout(location = 1) in vec4 color_bgra;
void main() {
  fog_factor = 1.0;
  uv = vec2(0.0);
  gl_Position = native_gpu_window_clip(window_position, 1.0, raster.target_extent);
  primary = color_bgra.zyxw;
}
#elif MODULE == 54
layout(location = 1) in vec4 color_in;
layout(location = 2) in vec2 uv_in;
layout(location = 1) out vec2 uv;
void main() {
  fog_factor = 1.0;
  gl_Position = native_gpu_window_clip(position_in.xyz, position_in.w, raster.target_extent);
  primary = color_in.zyxw;
  uv = uv_in;
}
#elif MODULE == 58
layout(location = 1) in vec4 primary_in;
layout(location = 2) in vec4 auxiliary_in;
layout(location = 3) in vec4 secondary_in;
layout(location = 1) out vec4 secondary;
layout(location = 2) out float fog_factor;
void main() {
  precise float x = position_in.x;
  if (floatBitsToUint(raster.target_extent.w) != 0x3F800000u) x = x * raster.target_extent.w;
  precise vec4 p = vec4(x, -position_in.y, (position_in.z + position_in.w) * 0.5, position_in.w);
  gl_Position = p;
  primary = primary_in;
  secondary = secondary_in;
  fog_factor = auxiliary_in.x;
}
#elif MODULE == 23 || MODULE == 26 || MODULE == 29
#if MODULE == 23
#define TRACK 65
#elif MODULE == 26
#define TRACK 43
#endif
layout(std140, set = 0, binding = 4) uniform
#if MODULE == 29
AnimatedInputs
#else
ParticleInputs
#endif
{
  vec4 color_scale;
  vec4 time_control;
  vec4 destination;
  vec4 motion_curve;
  vec4 motion_basis[3];
  vec4 target_basis[3];
  vec4 color_basis[3];
  vec4 size_envelope;
  vec4 lifetime_gate;
  vec4 motion_origin;
  vec4 target_origin;
  vec4 color_origin;
  vec4 point_draw;
  vec4 final_transform[4];
  vec4 point_size_denominator;
  vec4 viewport_scale;
  vec4 viewport_bias;
#ifdef TRACK
  vec4 linear_track[TRACK];
  vec4 destination_track[TRACK];
#if MODULE == 26
  vec4 color_track[TRACK];
#endif
#endif
} program;
#if MODULE == 29
layout(location = 1) in vec3 velocity_seed;
layout(location = 2) in vec2 position_seed;
#else
layout(location = 1) in vec3 destination_seed;
layout(location = 2) in vec2 linear_seed;
#endif
layout(location = 3) in float sequence_value;
layout(location = 2) out float fog_factor;

void cull() {
  gl_Position = vec4(0.0, 0.0, -1.0, 1.0);
  gl_PointSize = 1.0;
  primary = vec4(0.0);
  fog_factor = 0.0;
}

void main() {
#ifdef TRACK
  float t = gm(sequence_value, program.motion_curve.w);
  int index = int(clamp(floor(t), 0.0, float(TRACK - 2)));
  float phase = gmad(sequence_value, program.time_control.y, program.time_control.x);
#else
  float phase = gmax(uintBitsToFloat(0x358637BDu), gmad(sequence_value, -program.time_control.y, program.time_control.x));
#endif
  float gate = gmad(color_seed.w, program.lifetime_gate.y, program.lifetime_gate.x);
  bool live = gate > 0.0 && !isinf(gate) && !isnan(gate) && !isnan(phase) && gless(phase, gate);
#ifdef TRACK
  live = live && program.destination_track[index].w != 0.0;
#endif
  if (!live) {
    cull();
    return;
  }
  float limited = gmin(phase, program.time_control.z);
#ifdef TRACK
  float fraction = ga(t, -program.linear_track[index].w);
  vec4 d0 = program.destination_track[index], d1 = program.destination_track[index + 1];
  vec4 l0 = program.linear_track[index], l1 = program.linear_track[index + 1];
  vec3 track_d = vec3(gmad(fraction, ga(d1.x, -d0.x), d0.x), gmad(fraction, ga(d1.y, -d0.y), d0.y), gmad(fraction, ga(d1.z, -d0.z), d0.z));
  vec3 track_l = vec3(gmad(fraction, ga(l1.x, -l0.x), l0.x), gmad(fraction, ga(l1.y, -l0.y), l0.y), gmad(fraction, ga(l1.z, -l0.z), l0.z));
  vec4 D = vec4(ga3(track_d, program.motion_origin.xyz), 0.0);
  vec4 Lb = vec4(ga3(track_l, program.target_origin.xyz), 0.0);
  D = gmad4s(destination_seed.x, program.motion_basis[0], D);
  D = gmad4s(destination_seed.y, program.motion_basis[1], D);
  D = gmad4s(destination_seed.z, program.motion_basis[2], D);
  Lb = gmad4s(linear_seed.x, program.target_basis[0], Lb);
  Lb = gmad4s(linear_seed.y, program.target_basis[1], Lb);
  Lb = gmad4s(phase, program.target_basis[2], Lb);
  vec4 delta = gm4(vec4(limited), ga4(-D, program.destination));
  float weight = gmad(limited, program.motion_curve.y, program.motion_curve.x);
  vec4 position = vec4(gmad4s(weight, delta, gmad4s(phase, program.destination, Lb)).xyz, 1.0);
  float depth_scale = program.destination_track[index].w;
#else
  vec4 velocity = gmad4s(velocity_seed.x, program.motion_basis[0], program.motion_origin);
  velocity = gmad4s(velocity_seed.y, program.motion_basis[1], velocity);
  velocity = gmad4s(velocity_seed.z, program.motion_basis[2], velocity);
  vec4 origin = gmad4s(position_seed.x, program.target_basis[0], program.target_origin);
  origin = gmad4s(position_seed.y, program.target_basis[1], origin);
  origin = gmad4s(phase, program.target_basis[2], origin);
  vec4 delta = gm4(ga4(-velocity, program.destination), vec4(limited));
  float weight = gmad(limited, program.motion_curve.y, program.motion_curve.x);
  vec4 position = gmad4(delta, vec4(weight), gmad4s(phase, program.destination, origin));
  float depth_scale = 1.0;
#endif
  vec4 clip = vec4(gdot(position, program.final_transform[0]), gdot(position, program.final_transform[1]),
                   gdot(position, program.final_transform[2]), gdot(position, program.final_transform[3]));
  float r = grcp(clip.w);
  vec3 window = vec3(gmad(gm(clip.x, program.viewport_scale.x), r, program.viewport_bias.x),
                     gmad(gm(clip.y, program.viewport_scale.y), r, program.viewport_bias.y),
                     gmad(gm(clip.z, program.viewport_scale.z), r, program.viewport_bias.z));
  window.z = ga(gmad(window.z, depth_scale, depth_scale), -1.0);
  vec4 colour = gm4(vec4(color_seed.x), program.color_basis[0]);
  colour = gmad4s(color_seed.y, program.color_basis[1], colour);
  colour = gmad4s(phase, program.color_basis[2], colour);
  vec4 colour_origin = program.color_origin;
#if MODULE == 26
  vec4 first = gm4(program.color_track[index], program.color_origin);
  vec4 next = gm4(program.color_origin, program.color_track[index + 1]);
  colour_origin = gmad4(vec4(fraction), ga4(next, -first), first);
#endif
  vec4 scale = vec4(program.color_scale.xxx, program.color_scale.w);
  primary = sanitize(gmad4(colour, scale, colour_origin));
  float size = gmad(color_seed.z, program.size_envelope.y, program.size_envelope.x);
  size = gmad(gm(phase, program.size_envelope.z), gurcp(gate), size);
  float denominator = gdot(position, program.point_size_denominator);
#ifdef TRACK
  precise float diameter = gm(gurcp(denominator), size) * raster.target_extent.z;
#else
  precise float diameter = gmad(gurcp(denominator), size, program.point_draw.w) * raster.target_extent.z;
#endif
  fog_factor = native_fog_factor(clip.w, raster.fog_parameters, raster.fog_control);
  float point_size;
  gl_Position = native_gpu_particle_clip(window, clip.w, denominator, diameter, raster.target_extent, point_size);
  gl_PointSize = point_size;
}
#elif MODULE == 24
layout(std140, set = 0, binding = 4) uniform WeatherInputs {
  vec4 patch_positions[64];
  vec4 point_size_limits;
  vec4 patch_sampling;
  vec4 opacity_direction;
  vec4 final_transform[4];
  vec4 point_size_denominator;
  vec4 viewport_scale;
  vec4 viewport_bias;
} program;
layout(location = 2) out float fog_factor;
void main() {
  vec4 ph = ga4(cell_seed, vec4(-1.0));
  vec4 op = ga4(opacity_seed, vec4(-program.patch_sampling.x));
  float gx = gm(program.patch_sampling.y, ph.x), gy = gm(program.patch_sampling.y, ph.y);
  float fx = ga(gx, -floor(gx));
  float column = ga(gx, -fx);
  float first = gmad(column, program.patch_sampling.z, gy);
  float side = gless(op.w, 0.0) ? 0.0 : 1.0;
  int origin_index = int(clamp(floor(gmad(side, program.patch_sampling.w, first)), 0.0, 63.0));
  vec3 origin = program.patch_positions[origin_index].xyz;
  int base = int(clamp(floor(first), 0.0, 55.0));
  vec3 across = gm3(ga3(program.patch_positions[base + 1].xyz, -origin), vec3(ph.z));
  vec3 down = gm3(ga3(program.patch_positions[base + 8].xyz, -origin), vec3(ph.w));
  vec4 position = vec4(ga3(down, ga3(across, origin)), 1.0);
  vec4 clip = vec4(gdot(position, program.final_transform[0]), gdot(position, program.final_transform[1]),
                   gdot(position, program.final_transform[2]), gdot(position, program.final_transform[3]));
  float denominator = gdot(position, program.point_size_denominator);
  float size = gm(grcp(denominator), program.point_size_limits.x);
  size = gmax(gmin(size, program.point_size_limits.y), program.point_size_limits.z);
  precise float diameter = size * raster.target_extent.z;
  float alpha = gmax(gmin(gdot3(op.xyz, program.opacity_direction.xyz), 1.0), 0.0);
  primary = vec4(1.0, 1.0, 1.0, alpha);
  float r = grcp(clip.w);
  vec3 window = vec3(gmad(gm(clip.x, program.viewport_scale.x), r, program.viewport_bias.x),
                     gmad(gm(clip.y, program.viewport_scale.y), r, program.viewport_bias.y),
                     gmad(gm(clip.z, program.viewport_scale.z), r, program.viewport_bias.z));
  fog_factor = native_fog_factor(clip.w, raster.fog_parameters, raster.fog_control);
  float point_size;
  gl_Position = native_gpu_particle_clip(window, clip.w, denominator, diameter, raster.target_extent, point_size);
  gl_PointSize = point_size;
}
#elif MODULE == 28
layout(std140, set = 0, binding = 4) uniform WrappedInputs {
  vec4 offset;
  vec4 color;
  vec4 lower_bound_size;
  vec4 upper_bound;
  vec4 local_transform[4];
  vec4 final_transform[4];
  vec4 point_size_denominator;
  vec4 viewport_scale;
  vec4 viewport_bias;
} program;
layout(location = 2) out float fog_factor;
void main() {
  vec3 s = ga3(position_in, program.offset.xyz);
  for (int k = 0; k < 3; ++k) {
    s[k] = ga(s[k], gless(s[k], program.lower_bound_size[k]) ? 1.0 : 0.0);
    s[k] = ga(s[k], gless(s[k], program.upper_bound[k]) ? -0.0 : -1.0);
  }
  vec4 p = p1(s);
  vec4 local = vec4(gdot(p, program.local_transform[0]), gdot(p, program.local_transform[1]),
                    gdot(p, program.local_transform[2]), gdot(p, program.local_transform[3]));
  vec4 clip = vec4(gdot(local, program.final_transform[0]), gdot(local, program.final_transform[1]),
                   gdot(local, program.final_transform[2]), gdot(local, program.final_transform[3]));
  float r = grcp(clip.w);
  vec3 window = vec3(gmad(gm(clip.x, program.viewport_scale.x), r, program.viewport_bias.x),
                     gmad(gm(clip.y, program.viewport_scale.y), r, program.viewport_bias.y),
                     gmad(gm(clip.z, program.viewport_scale.z), r, program.viewport_bias.z));
  float denominator = gdot(local, program.point_size_denominator);
  precise float diameter = gm(program.lower_bound_size.w, gurcp(denominator)) * raster.target_extent.z;
  primary = sanitize(program.color.yzwx);
  fog_factor = native_fog_factor(clip.w, raster.fog_parameters, raster.fog_control);
  float point_size;
  gl_Position = native_gpu_particle_clip(window, clip.w, denominator, diameter, raster.target_extent, point_size);
  gl_PointSize = point_size;
}
#elif MODULE == 30
layout(constant_id = 1) const uint patch_variant = 0u;
layout(std140, set = 0, binding = 4) uniform PatchInputs {
  vec4 world_rows[3];
  vec4 clip_rows[4];
  vec4 lighting_constant;
  vec4 lighting_squared[3];
  vec4 lighting_cross_xy_zx_yz[3];
  vec4 lighting_linear[3];
  vec4 uv_scale_offset;
  vec4 color_scale_bias;
  vec4 blend;
} program;
layout(location = 1) in vec3 normal_in;
layout(location = 2) in vec3 reflection_normal_in;
layout(location = 3) in vec4 color_in;
layout(location = 4) in vec2 uv_in;
layout(location = 1) out vec2 uv;
layout(location = 2) out float fog_factor;
layout(location = 4) out vec2 reflection_uv;
vec3 normalised(vec3 v) { return gm3(v, vec3(grsq(gdot3(v, v)))); }
void main() {
  vec4 p = p1(position_in);
  float w;
  vec3 c;
  gl_Position = project(p, program.clip_rows[0], program.clip_rows[1], program.clip_rows[2], program.clip_rows[3],
                        raster.viewport_scale, raster.viewport_bias, raster.target_extent, w, c);
  vec4 colour;
  if (patch_variant == 0u || patch_variant == 2u) {
    vec3 n = normal_in;
    if (patch_variant == 0u) {
      n = normalised(vec3(gdot3(normal_in, program.world_rows[0].xyz), gdot3(normal_in, program.world_rows[1].xyz),
                          gdot3(normal_in, program.world_rows[2].xyz)));
    }
    vec3 cross_terms = vec3(gm(n.x, n.y), gm(n.z, n.x), gm(n.y, n.z));
    for (int L = 0; L < 4; ++L) {
      float v = program.lighting_constant[L];
      for (int k = 0; k < 3; ++k) v = gmad(program.lighting_squared[k][L], gm(n[k], n[k]), v);
      for (int k = 0; k < 3; ++k) v = gmad(program.lighting_cross_xy_zx_yz[k][L], cross_terms[k], v);
      for (int k = 0; k < 3; ++k) v = gmad(program.lighting_linear[k][L], n[k], v);
      colour[L] = L < 3 ? gmad(v, program.color_scale_bias.x, program.color_scale_bias.y)
                        : gmad(v, program.color_scale_bias.z, program.color_scale_bias.w);
    }
  } else {
    colour.rgb = ga3(color_in.rgb, color_in.rgb);
    colour.a = patch_variant == 3u ? program.blend.w : gm(program.blend.w, color_in.a);
  }
  primary = sanitize(colour);
  uv = vec2(gmad(uv_in.x, program.uv_scale_offset.x, program.uv_scale_offset.y),
            gmad(uv_in.y, program.uv_scale_offset.x, program.uv_scale_offset.z));
  reflection_uv = vec2(0.0);
  if (patch_variant == 2u || patch_variant == 3u) {
    vec3 view = normalised(c);
    vec3 m = normalised(vec3(gdot3(reflection_normal_in, program.clip_rows[0].xyz),
                             gdot3(reflection_normal_in, program.clip_rows[1].xyz),
                             gdot3(reflection_normal_in, program.clip_rows[2].xyz)));
    float d = gdot3(view, m);
    float k = program.color_scale_bias.x;
    for (int i = 0; i < 2; ++i) reflection_uv[i] = gmad(gmad(m[i], program.uv_scale_offset.w, gm(view[i], d)), -k, k);
  }
  float distance = patch_variant == 4u ? program.blend.x : w;
  fog_factor = native_fog_factor(distance, raster.fog_parameters, raster.fog_control);
}
#elif MODULE == 56
layout(std140, set = 0, binding = 0) uniform SphereInputs {
  vec4 center_radius;
  vec4 color_rgba;
  vec4 view_origin_offset;
  vec4 facing_parameters;
  vec4 final_transform[4];
  vec4 viewport_scale;
  vec4 viewport_bias;
  vec4 target_extent;
  uvec4 alpha_test;
  vec4 texture_extent;
  vec4 fog_parameters;
  uvec4 fog_control;
  vec4 fog_color;
} sphere;
layout(location = 1) in vec2 uv_in;
layout(location = 1) out vec2 uv;
layout(location = 2) out float fog_factor;
void main() {
  vec3 p = vec3(gmad(position_in.x, sphere.center_radius.w, sphere.center_radius.x),
                gmad(position_in.y, sphere.center_radius.w, sphere.center_radius.y),
                gmad(position_in.z, sphere.center_radius.w, sphere.center_radius.z));
  vec3 direction = ga3(p, sphere.view_origin_offset.xyz);
  direction = gm3(direction, vec3(grsq(gdot3(direction, direction))));
  float w;
  vec3 c;
  gl_Position = project(p1(p), sphere.final_transform[0], sphere.final_transform[1], sphere.final_transform[2],
                        sphere.final_transform[3], sphere.viewport_scale, sphere.viewport_bias, sphere.target_extent, w, c);
  float f = gmax(gdot3(direction, position_in), 0.0);
  float weighted = gmad(gm(f, gm(f, f)), sphere.facing_parameters.x, sphere.facing_parameters.y);
  primary = sanitize(vec4(sphere.color_rgba.rgb, gm(sphere.color_rgba.a, weighted)));
  uv = uv_in;
  fog_factor = native_fog_factor(w, sphere.fog_parameters, sphere.fog_control);
}
#else
#error unknown vertex module
#endif
