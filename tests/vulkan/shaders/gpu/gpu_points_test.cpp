// The point modules (particles, particles with a colour track, animated and wrapped point
// clouds, weather) against references written from the CPU arithmetic, culled points
// included: window, point size, colour and fog bit for bit.
#include "tests/vulkan/shaders/gpu/gpu_harness.h"

namespace {

using GpuPointModules = GpuShaders;

constexpr uint32_t N = 64;

// In [0, 1) by steps of 2^-20, which float holds exactly.
float unit(SplitMix64 &rng) { return float(rng.below(1 << 20)) / float(1 << 20); }

V4 mad4(float a, const V4 &b, const V4 &c) { return {{gmad(a, b[0], c[0]), gmad(a, b[1], c[1]), gmad(a, b[2], c[2]), gmad(a, b[3], c[3])}}; }

// What a point module delivers for one vertex.
struct PointOut {
  // Position and size must stay first and together: culled_position compares just those bytes.
  NativeClip position;
  float size;
  V4 primary;
  float fog;
};

void expect_point(const uint32_t *rec, const PointOut &want, uint32_t v) {
  expect_words(rec + AT_POSITION, want.position.v, 4, "position", v);
  expect_words(rec + AT_POINT_SIZE, &want.size, 1, "point size", v);
  expect_words(rec + at_location(0), want.primary.v, 4, "primary", v);
  expect_words(rec + at_location(2), &want.fog, 1, "fog", v);
}

// The tail every point module shares: window from the clip vector, fog from its w, the
// particle clip with the size.
PointOut finish_point(const V4 &clip, const float *scale, const float *bias, float z_scale, bool adjust_z,
                      float denominator, float diameter, const V4 &primary, const Raster &r) {
  float window[3];
  point_window(clip, scale, bias, window);
  // Computes z * s + s - 1, which keeps -1 in place whatever the scale; z = 100 with s = 1.5 gives
  // 150.5. Even s = 1 has to run through it, as the steps may round.
  if (adjust_z) window[2] = ga(gmad(window[2], z_scale, z_scale), -1.0f);
  PointOut out;
  out.primary = primary;
  out.fog = native_fog_factor(clip[3], r.fog_parameters, r.fog_control);
  // The clip also writes the final point size. Colour and fog are already set by then and stay as
  // they are even if the clip rejects the point.
  out.position = native_gpu_particle_clip(window, clip[3], denominator, diameter, r.target_extent, &out.size);
  return out;
}

V4 transform4(const V4 &p, const V4 *rows) { return {{gdot(p, rows[0]), gdot(p, rows[1]), gdot(p, rows[2]), gdot(p, rows[3])}}; }

// The particle block's head (same for the animated points), placed at its offsets.
struct ParticleHead {
  // The order is the byte layout of the uniform block, since the struct is copied in whole: 26
  // vectors of 16 bytes make the 416 asserted below.
  V4 color_scale, time_control, destination, motion_curve, motion_basis[3], target_basis[3], color_basis[3], size_envelope,
      lifetime_gate, motion_origin, target_origin, color_origin, point_draw, final_transform[4], point_size_denominator,
      viewport_scale, viewport_bias;
};
static_assert(sizeof(ParticleHead) == 416);

ParticleHead particle_head(SplitMix64 &rng, const Raster &r, bool animated) {
  ParticleHead h;
  h.color_scale = {{0.75f, 0, 0, 0.5f}};
  // The animated module negates the second value, so its sign is flipped here, and in both kinds
  // the phase is 0.125 + 0.0625 x sequence.
  h.time_control = {{0.125f, animated ? -0.0625f : 0.0625f, 1.5f, 0}};
  h.destination = {{1.0f, 2.0f, 30.0f, 0}};
  h.motion_curve = {{0.25f, 0.5f, 0, 4.0f}};
  for (int k = 0; k < 3; ++k) {
    h.motion_basis[k] = random_v4(rng, 0.02f);
    h.target_basis[k] = random_v4(rng, 0.02f);
    h.color_basis[k] = random_v4(rng, 0.005f);
  }
  h.size_envelope = {{12.0f, 4.0f, 2.0f, 0}};
  // The gate is 0.5 + 2.5 x seed w, so random seeds give 0.5 to 3.
  h.lifetime_gate = {{0.5f, 2.5f, 0, 0}};
  h.motion_origin = {{0.5f, -0.5f, 25.0f, 0}};
  // The animated module computes w along with x, y and z and starts from this 1; the particle
  // modules set w to 1 themselves.
  h.target_origin = {{-1.0f, 1.0f, 20.0f, animated ? 1.0f : 0.0f}};
  h.color_origin = {{0.25f, 0.5f, 0.75f, 0.875f}};
  h.point_draw = {{0, 0, 0, 1.5f}};
  for (int k = 0; k < 4; ++k) h.final_transform[k] = row_of(r.final_transform, k);
  h.point_size_denominator = {{0, 0, 0.125f, 0.5f}};
  memcpy(h.viewport_scale.v, r.viewport_scale, 16);
  memcpy(h.viewport_bias.v, r.viewport_bias, 16);
  return h;
}

// One attribute per location 0 to 3, with 4, 3, 2 and 1 floats a vertex.
struct ParticleInputs {
  VkTestAttribute color_seed{0, 4, {}}, seed3{1, 3, {}}, seed2{2, 2, {}}, sequence{3, 1, {}};
};

// Seeds for live points; the first vertices are culled: phase at its gate, phase past it,
// a NaN phase, a gate of zero, an infinite gate.
ParticleInputs particle_inputs(SplitMix64 &rng, uint32_t track, const ParticleHead &h) {
  ParticleInputs in;
  for (uint32_t v = 0; v < N; ++v) {
    for (int k = 0; k < 4; ++k) in.color_seed.values.push_back(unit(rng));
    for (int k = 0; k < 3; ++k) in.seed3.values.push_back(unit(rng) * 2.0f - 1.0f);
    for (int k = 0; k < 2; ++k) in.seed2.values.push_back(unit(rng) * 2.0f - 1.0f);
    // Within the track (index up to track - 2).
    in.sequence.values.push_back(unit(rng) * float(track - 2) / h.motion_curve[3]);
  }
  return in;
}

// Overwrites the first five vertices, so it must run after the random inputs are in place.
void cull_cases(ParticleInputs &in, const ParticleHead &h, bool animated) {
  // The gate is lifetime_gate.x + seed.w * lifetime_gate.y; the phase from the sequence.
  float gate = gmad(0.5f, h.lifetime_gate[1], h.lifetime_gate[0]);
  float sign = animated ? -1.0f : 1.0f;
  // sequence giving phase == gate exactly: (gate - x) / y is exact for these values.
  float at_gate = (gate - h.time_control[0]) / (sign * h.time_control[1]);
  // With seed w 0.5 the gate is 1.75, so sequence 26 puts the phase exactly on it and 30 puts it
  // at 2. The last two have a valid phase, and their seeds give a gate of 0 and of infinity.
  const float sequences[5] = {at_gate, at_gate + 4.0f, NAN, 0.5f, 0.5f};
  const float seeds_w[5] = {0.5f, 0.5f, 0.5f, -h.lifetime_gate[0] / h.lifetime_gate[1], INFINITY};
  for (int i = 0; i < 5; ++i) {
    in.sequence.values[i] = sequences[i];
    in.color_seed.values[4 * i + 3] = seeds_w[i];
  }
}

// z = -1 lies outside Vulkan's depth range of 0 to w, so such a point is clipped away.
const PointOut CULLED = {{{0.0f, 0.0f, -1.0f, 1.0f}}, 1.0f, {{0, 0, 0, 0}}, 0.0f};
// Leaves out colour and fog, because a point rejected in finish_point still carries its own.
bool culled_position(const PointOut &p) { return memcmp(&p, &CULLED, sizeof p.position + sizeof p.size) == 0; }

// Phase and gate decide whether the point lives, t picks and blends two track entries, and the
// results drive position, colour and size before finish_point. `colour_track` is null for the
// module that has none.
PointOut particle_reference(const ParticleHead &h, const V4 *linear, const V4 *destination, const V4 *colour_track,
                            const ParticleInputs &in, uint32_t v, const Raster &r) {
  V4 cs = {{in.color_seed.values[4 * v], in.color_seed.values[4 * v + 1], in.color_seed.values[4 * v + 2],
            in.color_seed.values[4 * v + 3]}};
  const float *ds = &in.seed3.values[3 * v];
  const float *ls = &in.seed2.values[2 * v];
  float seq = in.sequence.values[v];
  float t = gm(seq, h.motion_curve[3]);
  float phase = gmad(seq, h.time_control[1], h.time_control[0]);
  float gate = gmad(cs[3], h.lifetime_gate[1], h.lifetime_gate[0]);
  // The phase must be strictly below a finite, positive gate. Returning here also keeps the culled
  // sequence 26, whose t is 104, from indexing past the track.
  if (!(gate > 0.0f) || isinf(gate) || isnan(gate) || isnan(phase) || !gless(phase, gate)) return CULLED;
  // Only now: the NaN sequence of the cull cases gives a NaN t, and converting it is undefined.
  int index = int(floorf(t));
  // The track's w has two uses: zero hides the point, and another value becomes the depth scale
  // given to finish_point.
  if (destination[index][3] == 0.0f) return CULLED;
  // linear[i].w holds i, so t = 5.25 picks entry 5 and leaves 0.25.
  float fraction = ga(t, -linear[index][3]);
  V4 D, Lb;
  for (int k = 0; k < 3; ++k) {
    // Reads entry index + 1 as well, so t must stay below the last entry.
    D[k] = ga(gmad(fraction, ga(destination[index + 1][k], -destination[index][k]), destination[index][k]), h.motion_origin[k]);
    Lb[k] = ga(gmad(fraction, ga(linear[index + 1][k], -linear[index][k]), linear[index][k]), h.target_origin[k]);
  }
  // mad4 reads and adds all four components, so w needs a value even though the position does not
  // use it.
  D[3] = Lb[3] = 0.0f;
  // Past a phase of 1.5 the pull towards the destination stops growing, while the terms that use
  // phase itself go on.
  float limited = gmin(phase, h.time_control[2]);
  for (int j = 0; j < 3; ++j) D = mad4(ds[j], h.motion_basis[j], D);
  Lb = mad4(ls[0], h.target_basis[0], Lb);
  Lb = mad4(ls[1], h.target_basis[1], Lb);
  Lb = mad4(phase, h.target_basis[2], Lb);
  // 0.25 + 0.5 x limited: a phase of 1 gives 0.75, and from 1.5 on the weight stays 1.
  float weight = gmad(limited, h.motion_curve[1], h.motion_curve[0]);
  V4 position;
  for (int k = 0; k < 3; ++k) {
    float delta = gm(limited, ga(-D[k], h.destination[k]));
    position[k] = gmad(weight, delta, gmad(phase, h.destination[k], Lb[k]));
  }
  position[3] = 1.0f;
  V4 clip = transform4(position, h.final_transform);
  V4 c;
  for (int k = 0; k < 4; ++k) c[k] = gm(cs[0], h.color_basis[0][k]);
  c = mad4(cs[1], h.color_basis[1], c);
  c = mad4(phase, h.color_basis[2], c);
  V4 origin = h.color_origin;
  if (colour_track) {
    for (int k = 0; k < 4; ++k) {
      // Both track entries are multiplied by the colour origin before the blend. Blending first
      // and multiplying after would round differently.
      float first = gm(colour_track[index][k], h.color_origin[k]);
      float next = gm(h.color_origin[k], colour_track[index + 1][k]);
      origin[k] = gmad(fraction, ga(next, -first), first);
    }
  }
  V4 primary;
  // Red, green and blue share the x scale, 0.75, and alpha takes the w scale, 0.5. sanitize turns
  // a NaN into 1.
  for (int k = 0; k < 4; ++k) primary[k] = sanitize(gmad(c[k], k == 3 ? h.color_scale[3] : h.color_scale[0], origin[k]));
  float s = gmad(cs[2], h.size_envelope[1], h.size_envelope[0]);
  // The size grows with the share of life spent: seed 0.5, phase 0.875 and gate 1.75 give 14 + 1 =
  // 15.
  s = gmad(gm(phase, h.size_envelope[2]), gurcp(gate), s);
  float denominator = gdot(position, h.point_size_denominator);
  // The last factor is a plain float product and not the emulated one, here and in the other point
  // tests.
  float diameter = gm(gurcp(denominator), s) * r.target_extent[2];
  return finish_point(clip, h.viewport_scale.v, h.viewport_bias.v, destination[index][3], true, denominator, diameter, primary, r);
}

void particle_case(const VkTestDevice &device, uint32_t module, uint32_t track) {
  SplitMix64 rng{230 + module};
  Raster r = scene_raster(rng);
  // A factor other than 1, so that a module that ignores it gives a wrong size.
  r.target_extent[2] = 1.5f;
  ParticleHead h = particle_head(rng, r, false);
  std::vector<V4> linear(track), destination(track), colour(track);
  for (uint32_t i = 0; i < track; ++i) {
    linear[i] = random_v4(rng, 0.05f);
    linear[i][3] = float(i);  // the track's own time at each entry
    destination[i] = random_v4(rng, 0.05f);
    destination[i][3] = 1.0f + unit(rng) * 0.001f;
    for (int k = 0; k < 4; ++k) colour[i][k] = unit(rng);
  }
  destination[7][3] = 0.0f;  // an entry that hides its particles
  // The block is the 416-byte head and the tracks one after another: 416 + 3 x 16 x 43 = 2480 with
  // colours, 416 + 2 x 16 x 65 = 2496 without.
  Block program(module == 26 ? 2480 : 2496);
  memcpy(&program.bytes[0], &h, sizeof h);
  const size_t linear_at = 416, destination_at = 416 + 16 * track, colour_at = 416 + 32 * track;
  for (uint32_t i = 0; i < track; ++i) {
    program.put(linear_at + 16 * i, linear[i]);
    program.put(destination_at + 16 * i, destination[i]);
    if (module == 26) program.put(colour_at + 16 * i, colour[i]);
  }
  ParticleInputs in = particle_inputs(rng, track, h);
  cull_cases(in, h, false);
  // t is 7.5 and picks entry 7, whose w is zero. The phase is about 0.24, below the smallest gate
  // of 0.5, so it is the entry and not the gate that hides this point.
  in.sequence.values[5] = 7.5f / h.motion_curve[3];  // on the hiding entry
  Captured got;
  std::string why;
  ASSERT_TRUE(capture_module(device, module, ZARN_SPIRV(capture_fog), {in.color_seed, in.seed3, in.seed2, in.sequence},
                             bytes_of(r), program.bytes, {}, N, &got, &why))
      << why;
  uint32_t culled = 0;
  for (uint32_t v = 0; v < N; ++v) {
    PointOut want = particle_reference(h, linear.data(), destination.data(), module == 26 ? colour.data() : nullptr, in, v, r);
    // Vertices 0 to 4 come from cull_cases and 5 sits on the hiding entry. Checking the reference
    // first makes sure that these cases test culling at all.
    if (v < 6) {
      EXPECT_EQ(memcmp(&want, &CULLED, sizeof want), 0) << "case " << v << " is culled by the reference";
    }
    culled += memcmp(&want, &CULLED, sizeof want) == 0;
    expect_point(got.vertex(v), want, v);
    if (testing::Test::HasFailure()) return;
  }
  // Without this the test could pass with nearly all points culled and little of the arithmetic
  // compared.
  EXPECT_LT(culled, N / 2) << "most points are drawn";
}

TEST_F(GpuPointModules, Particles) { particle_case(device_, 23, 65); }
TEST_F(GpuPointModules, ParticlesWithColourTrack) { particle_case(device_, 26, 43); }

TEST_F(GpuPointModules, AnimatedPoints) {
  SplitMix64 rng{290};
  Raster r = scene_raster(rng);
  ParticleHead h = particle_head(rng, r, true);
  Block program(416);
  memcpy(&program.bytes[0], &h, sizeof h);
  ParticleInputs in = particle_inputs(rng, 4, h);
  // Replaces the track-based sequences, as this module has no track. Below 12 the phase stays
  // under 0.875. cull_cases has to come after this loop or its values would be lost.
  for (uint32_t v = 0; v < N; ++v) in.sequence.values[v] = unit(rng) * 12.0f;
  cull_cases(in, h, true);
  Captured got;
  std::string why;
  ASSERT_TRUE(capture_module(device_, 29, ZARN_SPIRV(capture_fog), {in.color_seed, in.seed3, in.seed2, in.sequence},
                             bytes_of(r), program.bytes, {}, N, &got, &why))
      << why;
  uint32_t culled = 0;
  for (uint32_t v = 0; v < N; ++v) {
    V4 cs = {{in.color_seed.values[4 * v], in.color_seed.values[4 * v + 1], in.color_seed.values[4 * v + 2],
              in.color_seed.values[4 * v + 3]}};
    const float *vs = &in.seed3.values[3 * v];
    const float *ps = &in.seed2.values[2 * v];
    // The rate is negated here, unlike in the particle modules, and the phase is held at a small
    // positive minimum.
    float phase = gmax(ffloat(0x358637BDu), gmad(in.sequence.values[v], -h.time_control[1], h.time_control[0]));
    float gate = gmad(cs[3], h.lifetime_gate[1], h.lifetime_gate[0]);
    PointOut want = CULLED;
    // No separate NaN check is needed for the gate, because NaN > 0 is false.
    if (gate > 0.0f && !isinf(gate) && !isnan(phase) && gless(phase, gate)) {
      float limited = gmin(phase, h.time_control[2]);
      V4 velocity = h.motion_origin, origin = h.target_origin;
      for (int j = 0; j < 3; ++j) velocity = mad4(vs[j], h.motion_basis[j], velocity);
      origin = mad4(ps[0], h.target_basis[0], origin);
      origin = mad4(ps[1], h.target_basis[1], origin);
      origin = mad4(phase, h.target_basis[2], origin);
      float weight = gmad(limited, h.motion_curve[1], h.motion_curve[0]);
      V4 position;
      // Runs over w too, so the w of the target basis moves it away from 1 and into the transform.
      for (int k = 0; k < 4; ++k) {
        float delta = gm(ga(-velocity[k], h.destination[k]), limited);
        position[k] = gmad(delta, weight, gmad(phase, h.destination[k], origin[k]));
      }
      V4 clip = transform4(position, h.final_transform);
      V4 c;
      for (int k = 0; k < 4; ++k) c[k] = gm(cs[0], h.color_basis[0][k]);
      c = mad4(cs[1], h.color_basis[1], c);
      c = mad4(phase, h.color_basis[2], c);
      V4 primary;
      for (int k = 0; k < 4; ++k) primary[k] = sanitize(gmad(c[k], k == 3 ? h.color_scale[3] : h.color_scale[0], h.color_origin[k]));
      float s = gmad(cs[2], h.size_envelope[1], h.size_envelope[0]);
      s = gmad(gm(phase, h.size_envelope[2]), gurcp(gate), s);
      float denominator = gdot(position, h.point_size_denominator);
      // point_draw.w is added after the division by the denominator and before the target scale.
      float diameter = gmad(gurcp(denominator), s, h.point_draw[3]) * r.target_extent[2];
      want = finish_point(clip, h.viewport_scale.v, h.viewport_bias.v, 1.0f, true, denominator, diameter, primary, r);
    }
    // Five cases and not six: there is no track entry that could hide a point.
    if (v < 5) {
      EXPECT_EQ(memcmp(&want, &CULLED, sizeof want), 0) << "case " << v << " is culled by the reference";
    }
    culled += memcmp(&want, &CULLED, sizeof want) == 0;
    expect_point(got.vertex(v), want, v);
    if (HasFailure()) return;
  }
  EXPECT_LT(culled, N / 2) << "most points are drawn";
}

TEST_F(GpuPointModules, WrappedPoints) {
  SplitMix64 rng{300};
  Raster r = scene_raster(rng);
  // The colour is stored alpha first: 2 becomes alpha 1, and 0.25, NaN and 0.5 become red 0.25,
  // green 1 and blue 0.5. The w of `lower` is no bound but the point size before the division.
  const V4 offset = {{0.3f, -0.2f, 0.7f, 0}}, colour = {{2.0f, 0.25f, NAN, 0.5f}}, lower = {{0, 0, 0, 40.0f}},
           upper = {{1, 1, 1, 0}};
  // Takes the unit cube to x and y from -10 to 10 and z from 5 to 25.
  const V4 local[4] = {{{20, 0, 0, -10}}, {{0, 20, 0, -10}}, {{0, 0, 20, 5}}, {{0, 0, 0, 1}}};
  V4 final_rows[4];
  for (int k = 0; k < 4; ++k) final_rows[k] = row_of(r.final_transform, k);
  const V4 denominator_row = {{0, 0, 0.25f, 0.5f}};
  Block program(240);
  program.put(0, offset);
  program.put(16, colour);
  program.put(32, lower);
  program.put(48, upper);
  for (int k = 0; k < 4; ++k) program.put(64 + 16 * k, local[k]);
  for (int k = 0; k < 4; ++k) program.put(128 + 16 * k, final_rows[k]);
  program.put(192, denominator_row);
  program.put(208, r.viewport_scale, 4);
  program.put(224, r.viewport_bias, 4);
  VkTestAttribute position{0, 3, {}};
  for (uint32_t v = 0; v < N * 3; ++v) position.values.push_back(unit(rng));
  // Exactly on the bounds after the offset: 0.7 + 0.3 = 1 wraps down, -0.2 + 0.2 = 0 stays.
  position.values[0] = 0.7f;
  position.values[1] = 0.2f;
  Captured got;
  std::string why;
  uint32_t culled = 0;
  ASSERT_TRUE(capture_module(device_, 28, ZARN_SPIRV(capture_fog), {position}, bytes_of(r), program.bytes, {}, N, &got, &why))
      << why;
  for (uint32_t v = 0; v < N; ++v) {
    V4 s;
    for (int k = 0; k < 3; ++k) {
      s[k] = ga(position.values[3 * v + k], offset[k]);
      // Wraps once in each direction: 0.1 - 0.2 = -0.1 goes up to 0.9, and 0.6 + 0.7 = 1.3 comes
      // down to 0.3.
      s[k] = ga(s[k], gless(s[k], lower[k]) ? 1.0f : 0.0f);
      // Adding -0.0 leaves any value's bits alone, while +0.0 would turn a -0 into +0 and could
      // fail the bitwise comparison.
      s[k] = ga(s[k], gless(s[k], upper[k]) ? -0.0f : -1.0f);
    }
    s[3] = 1.0f;
    V4 l = transform4(s, local);
    V4 clip = transform4(l, final_rows);
    float denominator = gdot(l, denominator_row);
    float diameter = gm(lower[3], gurcp(denominator)) * r.target_extent[2];
    V4 primary = {{sanitize(colour[1]), sanitize(colour[2]), sanitize(colour[3]), sanitize(colour[0])}};
    PointOut want = finish_point(clip, r.viewport_scale, r.viewport_bias, 1.0f, false, denominator, diameter, primary, r);
    culled += culled_position(want);
    expect_point(got.vertex(v), want, v);
    if (HasFailure()) return;
  }
  EXPECT_LT(culled, N / 2) << "most points are drawn";
}

TEST_F(GpuPointModules, Weather) {
  SplitMix64 rng{310};
  Raster r = scene_raster(rng);
  r.target_extent[2] = 0.75f;
  Block program(1184);
  V4 patch[64];
  for (int i = 0; i < 64; ++i) {
    patch[i] = {{random_coordinate(rng) * 0.2f, random_coordinate(rng) * 0.2f, 5.0f + unit(rng) * 45.0f, 0}};
    program.put(16 * i, patch[i]);
  }
  // A 6-column sampling over rows of 8 keeps every patch index inside the table.
  const V4 limits = {{100.0f, 8.0f, 0.5f, 0}}, sampling = {{0.5f, 6.0f, 8.0f, 8.0f}}, opacity = {{0.5f, -0.25f, 0.75f, 0}};
  V4 final_rows[4];
  for (int k = 0; k < 4; ++k) final_rows[k] = row_of(r.final_transform, k);
  const V4 denominator_row = {{0, 0, 1.0f, 0}};
  program.put(1024, limits);
  program.put(1040, sampling);
  program.put(1056, opacity);
  for (int k = 0; k < 4; ++k) program.put(1072 + 16 * k, final_rows[k]);
  program.put(1136, denominator_row);
  program.put(1152, r.viewport_scale, 4);
  program.put(1168, r.viewport_bias, 4);
  VkTestAttribute cell{0, 4, {}}, opacity_seed{1, 4, {}};
  for (uint32_t v = 0; v < N * 4; ++v) {
    // The module subtracts this 1 again. Steps of 2^-20 fit beside it in a float, so the fraction
    // comes back exactly.
    cell.values.push_back(1.0f + unit(rng));
    opacity_seed.values.push_back(unit(rng));
  }
  Captured got;
  std::string why;
  uint32_t culled = 0;
  ASSERT_TRUE(capture_module(device_, 24, ZARN_SPIRV(capture_fog), {cell, opacity_seed}, bytes_of(r), program.bytes, {}, N,
                             &got, &why))
      << why;
  for (uint32_t v = 0; v < N; ++v) {
    V4 ph, op;
    for (int k = 0; k < 4; ++k) {
      ph[k] = ga(cell.values[4 * v + k], -1.0f);
      op[k] = ga(opacity_seed.values[4 * v + k], -sampling[0]);
    }
    // Two fractions pick a place in the table. 0.5 and 0.25 give gx = 3 and gy = 1.5, so column 3
    // starts at 24 and `first` is 25.5.
    float gx = gm(sampling[1], ph[0]), gy = gm(sampling[1], ph[1]);
    float fx = ga(gx, -floorf(gx));
    float column = ga(gx, -fx);
    float first = gmad(column, sampling[2], gy);
    float side = gless(op[3], 0.0f) ? 0.0f : 1.0f;
    // With side 1 the origin lies one row of 8 further on: 25.5 gives entry 33 instead of 25. The
    // largest index is 5 x 8 + 5 + 8 = 53, inside the 64 entries.
    const V4 &origin = patch[int(floorf(gmad(side, sampling[3], first)))];
    int base = int(floorf(first));
    V4 position;
    for (int k = 0; k < 3; ++k) {
      float across = gm(ga(patch[base + 1][k], -origin[k]), ph[2]);
      // With side 1 this entry is the origin itself, so the difference is zero and the point moves
      // along `across` alone.
      float down = gm(ga(patch[base + 8][k], -origin[k]), ph[3]);
      position[k] = ga(down, ga(across, origin[k]));
    }
    position[3] = 1.0f;
    V4 clip = transform4(position, final_rows);
    float denominator = gdot(position, denominator_row);
    // 100 / z held between 0.5 and 8: a depth of 5 would give 20 and is cut to 8, and a depth of
    // 40 gives 2.5.
    float size = gmax(gmin(gm(grcp(denominator), limits[0]), limits[1]), limits[2]);
    float diameter = size * r.target_extent[2];
    // Three of the centred seeds weigh in and the fourth has already chosen the side: 0.4, -0.4
    // and 0.4 give 0.2 + 0.1 + 0.3 = 0.6.
    float alpha = gmax(gmin(gdot3(op, opacity), 1.0f), 0.0f);
    V4 primary = {{1, 1, 1, alpha}};
    PointOut want = finish_point(clip, r.viewport_scale, r.viewport_bias, 1.0f, false, denominator, diameter, primary, r);
    culled += culled_position(want);
    expect_point(got.vertex(v), want, v);
    if (HasFailure()) return;
  }
  EXPECT_LT(culled, N / 2) << "most points are drawn";
}

}  // namespace
