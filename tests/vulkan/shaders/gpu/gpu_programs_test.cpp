// The vertex programs of the meshes, strips, grids, patches, glyphs and screen-space draws,
// each on a small vertex fixture and its program block, against references written from
// the CPU arithmetic: positions, colours, texture coordinates and fog bit for bit.
#include "tests/vulkan/shaders/gpu/gpu_harness.h"

namespace {

using GpuVertexPrograms = GpuShaders;

// Vertex count shared by the fixtures, the capture and the check loop. An attribute must hold N
// times its component count in values, because attribute_of indexes up to vertex N - 1.
constexpr uint32_t N = 48;

// Values are drawn from rng in sequence, so the order in which a test builds its attributes is
// part of its fixture: inserting or moving one changes the inputs of those built after it.
VkTestAttribute random_attribute(uint32_t location, uint32_t components, SplitMix64 &rng, float scale = 1.0f) {
  VkTestAttribute a{location, components, {}};
  for (uint32_t i = 0; i < N * components; ++i) a.values.push_back(random_coordinate(rng) * scale);
  return a;
}

// Components the attribute does not supply take pad. A three-component position is read with a pad
// of 1.0, which gives it w = 1 so that the translation column of a transform applies; texture
// coordinates keep the default 0.
V4 attribute_of(const VkTestAttribute &a, uint32_t v, float pad = 0.0f) {
  V4 out = {{pad, pad, pad, pad}};
  for (uint32_t k = 0; k < a.components; ++k) out[int(k)] = a.values[v * a.components + k];
  return out;
}

V4 bgra(const V4 &c) { return {{c[2], c[1], c[0], c[3]}}; }
V4 sanitized(const V4 &c) { return {{sanitize(c[0]), sanitize(c[1]), sanitize(c[2]), sanitize(c[3])}}; }
V4 rows4(const V4 &p, const float *rows) {
  return {{gdot(p, row_of(rows, 0)), gdot(p, row_of(rows, 1)), gdot(p, row_of(rows, 2)), gdot(p, row_of(rows, 3))}};
}
// Multiplies by grsq of the squared length instead of dividing by a root, since the comparison is
// on bits and another route could round differently. The fourth component is dropped to 0, so
// callers that need it must keep it themselves.
V4 normalised(const V4 &v) {
  float i = grsq(gdot3(v, v));
  return {{gm(v[0], i), gm(v[1], i), gm(v[2], i), 0.0f}};
}

// Runs a module and hands each record to check(v, record); stops at the first vertex
// with a failure.
template <typename Check>
void run(const VkTestDevice &device, uint32_t index, SpirvCode geometry, const std::vector<VkTestAttribute> &attributes,
         const std::vector<uint8_t> &raster, const std::vector<uint8_t> &program, const std::vector<VkTestSpecialization> &spec,
         Check check) {
  Captured got;
  std::string why;
  // ASSERT_TRUE returns from run alone, not from the calling test. A test that loops over variants
  // therefore goes on to its next variant when a capture fails.
  ASSERT_TRUE(capture_module(device, index, geometry, attributes, raster, program, spec, N, &got, &why)) << why;
  for (uint32_t v = 0; v < N; ++v) {
    check(v, got.vertex(v));
    // HasFailure covers the whole current test, not this call. After a failure in an earlier
    // variant, a later call still captures its module but stops once vertex 0 is checked.
    if (testing::Test::HasFailure()) return;
  }
}

// The offset counts 32-bit words within the record, and n limits the comparison to the components
// the output really has; the rest of want is ignored.
void expect_v4(const uint32_t *record, uint32_t at, const V4 &want, int n, const char *what, uint32_t v) {
  expect_words(record + at, want.v, n, what, v);
}

TEST_F(GpuVertexPrograms, BlitSnapsToTheSixteenthPixelGrid) {
  SplitMix64 rng{2};
  Raster r = scene_raster(rng);
  VkTestAttribute position{0, 2, {}}, texel = random_attribute(1, 2, rng, 2.0f);
  for (uint32_t i = 0; i < N; ++i) {
    // Dividing by 999 gives positions that mostly fall between sixteenths of a pixel, so the
    // snapping has something to remove.
    position.values.push_back(float(rng.below(640 * 1000)) / 999.0f);
    position.values.push_back(float(rng.below(480 * 1000)) / 999.0f);
  }
  run(device_, 2, ZARN_SPIRV(capture_uv), {position, texel}, bytes_of(r), {}, {}, [&](uint32_t v, const uint32_t *rec) {
    V4 p = attribute_of(position, v), t = attribute_of(texel, v);
    // Truncates to a multiple of 1/16 before the conversion to clip space: 100.3 * 16 = 1604.8
    // becomes 1604, which is 100.25. Rounding to nearest would give 100.3125 instead.
    float sx = truncf(p[0] * 16.0f) / 16.0f, sy = truncf(p[1] * 16.0f) / 16.0f;
    // Ordinary float arithmetic is used here, not the g-prefixed helpers. The fourth target extent
    // value scales x after the shift to -1..1, so it squeezes about the centre of the target; y is
    // left unscaled.
    V4 want = {{(2.0f * sx / r.target_extent[0] - 1.0f) * r.target_extent[3], 2.0f * sy / r.target_extent[1] - 1.0f, 0, 1}};
    expect_v4(rec, AT_POSITION, want, 4, "position", v);
    V4 uv = {{t[0] / r.texture_extent[0], t[1] / r.texture_extent[1], 0, 0}};
    expect_v4(rec, at_location(1), uv, 2, "uv", v);
  });
}

TEST_F(GpuVertexPrograms, GlyphsAndBillboards) {
  for (uint32_t billboard : {0u, 1u}) {
    SplitMix64 rng{40 + billboard};
    Raster r = scene_raster(rng);
    VkTestAttribute position = random_attribute(0, 3, rng, 0.2f), colour = random_attribute(1, 4, rng, 0.01f),
                    offset = random_attribute(2, 2, rng, 0.05f), billboard_uv = random_attribute(3, 2, rng);
    SCOPED_TRACE(billboard ? "billboard" : "glyph");
    // Specialization constant 0 selects the billboard path in the same module, so both passes
    // share the attribute layout even though the glyph path expects nothing from billboard_uv.
    run(device_, 4, ZARN_SPIRV(capture_uv), {position, colour, offset, billboard_uv}, bytes_of(r), {}, {{0, billboard}},
        [&](uint32_t v, const uint32_t *rec) {
          V4 p = attribute_of(position, v, 1.0f), o = attribute_of(offset, v);
          // A billboard is moved by the first transform and then offset in x and y, so the offset
          // is not rotated or scaled by that transform. The sum must be formed before the final
          // projection, which still divides it by w.
          if (billboard) {
            p = rows4(p, r.first_transform);
            p[0] = ga(p[0], o[0]);
            p[1] = ga(p[1], o[1]);
          }
          float w;
          V4 c;
          NativeClip clip = project(p, r.final_transform, r.viewport_scale, r.viewport_bias, r.target_extent, &w, &c);
          expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
          expect_v4(rec, at_location(0), bgra(attribute_of(colour, v)), 4, "primary", v);
          // The offset attribute has two roles: for a glyph it is the texture coordinate itself,
          // while for a billboard it displaces the corner and the coordinate comes from location
          // 3.
          expect_v4(rec, at_location(1), billboard ? attribute_of(billboard_uv, v) : o, 2, "uv", v);
        });
  }
}

TEST_F(GpuVertexPrograms, GridVariants) {
  // Variant 0 scales the incoming uv, variant 1 adds a reflection coordinate, and variant 2
  // derives uv from the position and drops the lightmap coordinate.
  for (uint32_t variant : {0u, 1u, 2u}) {
    SplitMix64 rng{80 + variant};
    Raster scene = scene_raster(rng);
    // The grid block: transform, scale, bias, projected uv rows, parameters, reserved,
    // then the raster block's tail from the target extent on.
    Block grid(256);
    grid.put(0, scene.final_transform, 16);
    grid.put(64, scene.viewport_scale, 4);
    grid.put(80, scene.viewport_bias, 4);
    V4 uv_rows[2] = {random_v4(rng, 0.01f), random_v4(rng, 0.01f)};
    grid.put(96, uv_rows[0]);
    grid.put(112, uv_rows[1]);
    // The first value scales both uv components; the second is at once the scale and the bias of
    // the reflection coordinate.
    V4 parameters = {{0.375f, 0.8125f, 0, 0}};
    grid.put(128, parameters);
    // Copies 96 bytes starting at target_extent, running on through the members behind it, and so
    // fills the block from 160 to its end at 256. It relies on the raster members after
    // target_extent keeping their order and size.
    memcpy(&grid.bytes[160], &scene.target_extent, 96);
    uint32_t fog_control[4] = {1, 0, variant == 1 ? 1u : 0u, 0};
    // Offset 224 lies inside the tail just copied, so this write must come after that copy or the
    // scene's own fog control would replace it. The reference below is given the same array.
    memcpy(&grid.bytes[224], fog_control, 16);
    VkTestAttribute position = random_attribute(0, 3, rng, 0.3f), uv_in = random_attribute(1, 2, rng),
                    normal = random_attribute(2, 3, rng, 0.01f), lightmap = random_attribute(3, 2, rng);
    SCOPED_TRACE(variant);
    run(device_, 8, ZARN_SPIRV(capture_grid), {position, uv_in, normal, lightmap}, grid.bytes, {}, {{1, variant}},
        [&](uint32_t v, const uint32_t *rec) {
          V4 p = attribute_of(position, v, 1.0f);
          float w;
          V4 c;
          NativeClip clip = project(p, scene.final_transform, scene.viewport_scale, scene.viewport_bias, scene.target_extent,
                                    &w, &c);
          expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
          V4 uv = attribute_of(uv_in, v), lm = attribute_of(lightmap, v);
          if (variant == 2) {
            // The position has w = 1 here, so the fourth value of each row is a plain offset added
            // to the projected coordinate.
            uv = {{gdot(p, uv_rows[0]), gdot(p, uv_rows[1]), 0, 0}};
            lm = {{0, 0, 0, 0}};
          } else {
            uv = {{gm(uv[0], parameters[0]), gm(uv[1], parameters[0]), 0, 0}};
          }
          V4 reflection = {{0, 0, 0, 0}};
          if (variant == 1) {
            V4 nin = attribute_of(normal, v), t;
            // The normal goes through the first three rows of the same transform as the position.
            // gdot3 leaves out the fourth column, so translation does not bend it.
            for (int k = 0; k < 3; ++k) t[k] = gdot3(nin, row_of(scene.final_transform, k));
            V4 n = normalised(t), view = normalised(c);
            float f = gdot3(view, n);
            // With the bias equal to the scale this is 0.8125 * (1 - view * f): a product of 0.5
            // gives 0.40625, and a product of 0 gives 0.8125.
            for (int k = 0; k < 2; ++k) reflection[k] = gmad(gm(view[k], f), -parameters[1], parameters[1]);
          }
          const V4 black = {{0, 0, 0, 1}};
          expect_v4(rec, at_location(0), black, 4, "primary", v);
          expect_v4(rec, at_location(1), uv, 2, "uv", v);
          expect_v4(rec, at_location(3), lm, 2, "lightmap uv", v);
          expect_v4(rec, at_location(4), reflection, 2, "reflection uv", v);
          // Variant 2 feeds half of w to the fog, while the clip position keeps the full w.
          float fog = native_fog_factor(variant == 2 ? gm(w, 0.5f) : w, scene.fog_parameters, fog_control);
          expect_words(rec + at_location(2), &fog, 1, "fog", v);
        });
  }
}

TEST_F(GpuVertexPrograms, IndexedStripWithAndWithoutDepthOffset) {
  for (float depth_w : {0.0f, 0.25f}) {
    // The seed is the same in both passes, so they differ in depth_offset[1] alone.
    SplitMix64 rng{120};
    Raster r = scene_raster(rng);
    // w = z, so the first two vertices take the undivided path (w of 0 and below 2^-64).
    memset(r.final_transform + 12, 0, 16);
    r.final_transform[14] = 1.0f;
    Block program(96);
    // The program block must receive the transform after its last row is edited, because the
    // reference reads the edited copy in r.
    program.put(0, r.final_transform, 16);
    V4 depth_offset = {{-0.125f, depth_w, 0, 0}}, uv_scales = {{3.0f, 0.3f, 0, 0}};
    program.put(64, depth_offset);
    program.put(80, uv_scales);
    VkTestAttribute position = random_attribute(0, 3, rng, 0.3f), colour = random_attribute(1, 4, rng, 0.01f),
                    uv_in = random_attribute(2, 2, rng);
    // Positions are packed three floats to a vertex, so index 2 is the z of vertex 0 and index 5
    // the z of vertex 1. With w = z these give w = 0 and w = 1e-21, the latter below 2^-64 (about
    // 5.4e-20).
    position.values[2] = 0.0f;
    position.values[5] = 1e-21f;
    SCOPED_TRACE(depth_w);
    run(device_, 10, ZARN_SPIRV(capture_indexed_strip), {position, colour, uv_in}, bytes_of(r), program.bytes, {},
        [&](uint32_t v, const uint32_t *rec) {
          V4 p = attribute_of(position, v, 1.0f);
          float w = gdot(p, row_of(r.final_transform, 3));
          float c[3] = {gdot(p, row_of(r.final_transform, 0)), gdot(p, row_of(r.final_transform, 1)),
                        ga(gdot(p, row_of(r.final_transform, 2)), depth_offset[0])};
          // Depth has its own reciprocal. With an offset of 0.25 and w = 0.75, x and y are divided
          // by 0.75 but z by 1.0; with an offset of 0 both reciprocals agree.
          float rcp = grcp(w), rz = grcp(ga(w, depth_offset[1]));
          float scaled[3], window[3];
          for (int k = 0; k < 3; ++k) {
            scaled[k] = gm(c[k], r.viewport_scale[k]);
            window[k] = gmad(scaled[k], k == 2 ? rz : rcp, r.viewport_bias[k]);
          }
          // A separate depth divisor leaves no undivided depth that matches w, so the reference
          // passes 0 for it. The window depth computed above is kept, hence the order of these
          // steps.
          if (depth_offset[1] != 0.0f) scaled[2] = 0.0f;
          NativeClip clip = native_gpu_geometry_clip(window, scaled, w, r.target_extent);
          expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
          V4 uv = attribute_of(uv_in, v);
          expect_v4(rec, at_location(0), bgra(attribute_of(colour, v)), 4, "primary", v);
          expect_v4(rec, at_location(1), uv, 2, "uv", v);
          // One scale serves both u and v: uv_scales[0] = 3.0 makes the second coordinate and
          // uv_scales[1] = 0.3 the third.
          V4 second = {{gm(uv[0], uv_scales[0]), gm(uv[1], uv_scales[0]), 0, 0}};
          V4 third = {{gm(uv[0], uv_scales[1]), gm(uv[1], uv_scales[1]), 0, 0}};
          expect_v4(rec, at_location(4), second, 2, "second uv", v);
          expect_v4(rec, at_location(5), third, 2, "third uv", v);
          float fog = native_fog_factor(w, r.fog_parameters, r.fog_control);
          expect_words(rec + at_location(2), &fog, 1, "fog", v);
        });
  }
}

// A palette of random rows, the row index with a fraction, and a morph delta.
struct Skin {
  VkTestAttribute position, normal, uv, row, morph;
};
// Locations are 0 position, 1 normal, 2 uv, 3 row and 4 morph. The braced initialiser evaluates
// left to right, which fixes the order of the random draws.
Skin skin_fixture(SplitMix64 &rng) {
  Skin s{random_attribute(0, 3, rng, 0.3f), random_attribute(1, 3, rng, 0.01f), random_attribute(2, 2, rng),
         VkTestAttribute{3, 1, {}}, random_attribute(4, 3, rng, 0.01f)};
  // The whole part stays at or below 123, and skinning reads four rows from there, so the highest
  // row touched is 126 of the 128 in the palette. The fraction checks that the index is floored.
  for (uint32_t i = 0; i < N; ++i) s.row.values.push_back(float(rng.below(124)) + float(rng.below(1000)) / 1000.0f);
  s.row.values[0] = 1e-40f;  // a denormal row flushes to row 0
  return s;
}
// Fills bytes 0 to 2047 with 128 rows of 16 bytes, which is why the constants of both skinned
// meshes begin at 2048.
void put_palette(Block &b, SplitMix64 &rng) {
  for (int i = 0; i < 128; ++i) {
    V4 row = random_v4(rng, 0.002f);
    // Adds 1 to one component of each row, so four consecutive rows form roughly an identity with
    // its columns rotated. Row 5, for instance, has its large value in component 1, and a wrong
    // starting row shows up as swapped coordinates.
    row[i % 4] = ga(row[i % 4], 1.0f);
    b.put(16 * i, row);
  }
}
// The morph delta is added to the position before the palette rows apply, and w is set to 1
// afterwards. A row value of 17.6 selects rows 17 to 20. The fourth row yields t[3], so the
// projection receives a computed w, and row_out lets the caller skin a normal with the same rows.
V4 skinned(const Skin &s, const Block &b, uint32_t v, int *row_out) {
  int row = int(floorf(ffloat(native_gpu_input(fbits(s.row.values[v])))));
  V4 p = attribute_of(s.position, v), m = attribute_of(s.morph, v);
  V4 q = {{ga(p[0], m[0]), ga(p[1], m[1]), ga(p[2], m[2]), 1.0f}};
  V4 t;
  for (int k = 0; k < 4; ++k) t[k] = gdot(q, b.get(16 * (row + k)));
  *row_out = row;
  return t;
}

TEST_F(GpuVertexPrograms, SecondaryMeshSkinsAndMorphs) {
  SplitMix64 rng{160};
  Raster r = scene_raster(rng);
  Block program(2160);
  put_palette(program, rng);
  program.put(2048, r.final_transform, 16);
  program.put(2112, r.viewport_scale, 4);
  program.put(2128, r.viewport_bias, 4);
  // The colour comes from the block and is the same for all vertices. A value above 1, a NaN and a
  // negative one put sanitize to work; the channels are not swapped as they are for vertex
  // colours.
  V4 colour = {{0.25f, 1.5f, NAN, -0.5f}};
  program.put(2144, colour);
  Skin s = skin_fixture(rng);
  run(device_, 16, ZARN_SPIRV(capture_colour), {s.position, s.row, s.morph}, bytes_of(r), program.bytes, {},
      [&](uint32_t v, const uint32_t *rec) {
        int row;
        V4 t = skinned(s, program, v, &row);
        float w;
        V4 c;
        NativeClip clip = project(t, r.final_transform, r.viewport_scale, r.viewport_bias, r.target_extent, &w, &c);
        expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
        expect_v4(rec, at_location(0), sanitized(colour), 4, "primary", v);
      });
}

TEST_F(GpuVertexPrograms, StripTakesItsAlphaAndUvOffset) {
  SplitMix64 rng{180};
  Raster r = scene_raster(rng);
  // Set before bytes_of(r) is taken, so the shader and the reference fog see the same control
  // words.
  r.fog_control[2] = 1;
  Block program(96);
  V4 uv_offset = {{0.3f, -7.25f, 0, 0}}, alpha = {{0.625f, 0, 0, 0}};
  program.put(0, uv_offset);
  program.put(16, r.final_transform, 16);
  program.put(80, alpha);
  VkTestAttribute position = random_attribute(0, 3, rng, 0.3f), colour = random_attribute(1, 4, rng, 0.01f),
                  uv_in = random_attribute(2, 2, rng);
  run(device_, 18, ZARN_SPIRV(capture_uv_fog), {position, colour, uv_in}, bytes_of(r), program.bytes, {},
      [&](uint32_t v, const uint32_t *rec) {
        float w;
        V4 c;
        NativeClip clip = project(attribute_of(position, v, 1.0f), r.final_transform, r.viewport_scale, r.viewport_bias,
                                  r.target_extent, &w, &c);
        expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
        V4 k = attribute_of(colour, v), uv = attribute_of(uv_in, v);
        // Red and blue are swapped as in bgra, but alpha is the block's 0.625 and the vertex alpha
        // is unused.
        V4 primary = {{k[2], k[1], k[0], alpha[0]}};
        expect_v4(rec, at_location(0), primary, 4, "primary", v);
        V4 moved = {{ga(uv[0], uv_offset[0]), ga(uv[1], uv_offset[1]), 0, 0}};
        expect_v4(rec, at_location(1), moved, 2, "uv", v);
        float fog = native_fog_factor(w, r.fog_parameters, r.fog_control);
        expect_words(rec + at_location(2), &fog, 1, "fog", v);
      });
}

TEST_F(GpuVertexPrograms, LitMeshPlainAndReflected) {
  for (uint32_t reflected : {0u, 1u}) {
    SplitMix64 rng{190 + reflected};
    Raster r = scene_raster(rng);
    Block program(2336);
    put_palette(program, rng);
    V4 lighting[10];
    for (V4 &l : lighting) l = random_v4(rng, 0.01f);
    // Ten rows hold a quadratic in the normal, evaluated per channel: row 0 is the constant, rows
    // 1 to 3 weight the squares, 4 to 6 the cross products and 7 to 9 the linear terms.
    for (int i = 0; i < 10; ++i) program.put(2048 + 16 * i, lighting[i]);
    V4 projected[2] = {random_v4(rng, 0.01f), random_v4(rng, 0.01f)};
    program.put(2208, projected[0]);
    program.put(2224, projected[1]);
    program.put(2240, r.final_transform, 16);
    program.put(2304, r.viewport_scale, 4);
    program.put(2320, r.viewport_bias, 4);
    Skin s = skin_fixture(rng);
    SCOPED_TRACE(reflected);
    run(device_, 19, ZARN_SPIRV(capture_mesh), {s.position, s.normal, s.uv, s.row, s.morph}, bytes_of(r), program.bytes,
        {{1, reflected}}, [&](uint32_t v, const uint32_t *rec) {
          int row;
          V4 t = skinned(s, program, v, &row);
          float w;
          V4 c;
          NativeClip clip = project(t, r.final_transform, r.viewport_scale, r.viewport_bias, r.target_extent, &w, &c);
          expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
          V4 nin = attribute_of(s.normal, v), n;
          // Uses the palette rows that skinned chose for the position, without their fourth
          // component. The morph delta moves the position and leaves the normal alone.
          for (int k = 0; k < 3; ++k) n[k] = gdot3(nin, program.get(16 * (row + k)));
          float i = grsq(gdot3(n, n));
          for (int k = 0; k < 3; ++k) n[k] = gm(n[k], i);
          // The order xy, zx, yz must match lighting rows 4, 5 and 6.
          const float cross[3] = {gm(n[0], n[1]), gm(n[2], n[0]), gm(n[1], n[2])};
          // The fourth component is the factor i from the normalisation, not 0 or 1. It reaches
          // the secondary alpha and, through gdot, the reflected coordinates.
          V4 primary, secondary, ni = {{n[0], n[1], n[2], i}};
          for (int L = 0; L < 4; ++L) {
            // The terms are accumulated in a fixed order, because each gmad rounds and a reordered
            // sum could differ in its last bits.
            float x = lighting[0][L];
            for (int k = 0; k < 3; ++k) x = gmad(lighting[1 + k][L], gm(n[k], n[k]), x);
            for (int k = 0; k < 3; ++k) x = gmad(lighting[4 + k][L], cross[k], x);
            for (int k = 0; k < 3; ++k) x = gmad(lighting[7 + k][L], n[k], x);
            // Negative light is clamped to 0 before sanitize. The secondary colour instead maps
            // -1..1 onto 0..1, so a normal component of -0.5 becomes 0.25.
            primary[L] = sanitize(gmax(x, 0.0f));
            secondary[L] = sanitize(gmad(ni[L], 0.5f, 0.5f));
          }
          expect_v4(rec, at_location(0), primary, 4, "primary", v);
          expect_v4(rec, at_location(3), secondary, 4, "secondary", v);
          V4 uv = attribute_of(s.uv, v);
          expect_v4(rec, at_location(1), uv, 2, "uv", v);
          expect_v4(rec, at_location(4), uv, 2, "detail uv", v);
          V4 bent = {{reflected ? gdot(ni, projected[0]) : 0.0f, reflected ? gdot(ni, projected[1]) : 0.0f, 0, 0}};
          expect_v4(rec, at_location(5), bent, 2, "reflected uv", v);
          float fog = native_fog_factor(w, r.fog_parameters, r.fog_control);
          expect_words(rec + at_location(2), &fog, 1, "fog", v);
        });
  }
}

TEST_F(GpuVertexPrograms, WindowPositionModules) {
  SplitMix64 rng{210};
  Raster r = scene_raster(rng);
  VkTestAttribute window{0, 3, {}}, colour = random_attribute(1, 4, rng, 0.01f);
  for (uint32_t i = 0; i < N; ++i) {
    window.values.push_back(float(rng.below(640 * 977)) / 977.0f);
    window.values.push_back(float(rng.below(480 * 977)) / 977.0f);
    // Depths are whole numbers below 2^24, which a float holds exactly.
    window.values.push_back(float(rng.below(16777216)));
  }
  // Visibility: the window position at w = 1.
  run(device_, 21, ZARN_SPIRV(capture_colour), {window, colour}, bytes_of(r), {}, {}, [&](uint32_t v, const uint32_t *rec) {
    NativeClip clip = native_gpu_window_clip(attribute_of(window, v).v, 1.0f, r.target_extent);
    expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
    expect_v4(rec, at_location(0), bgra(attribute_of(colour, v)), 4, "primary", v);
  });
  // A primitive in window positions carries its own w.
  VkTestAttribute position{0, 4, {}}, uv_in = random_attribute(2, 2, rng);
  for (uint32_t i = 0; i < N; ++i) {
    // Reuses the earlier window positions, so the second module gets the same x, y and z and adds
    // its own w.
    for (int k = 0; k < 3; ++k) position.values.push_back(window.values[3 * i + k]);
    // Adding 1 before the division keeps w between 0.001 and 4.0 and never 0.
    position.values.push_back(float(rng.below(4000) + 1) / 1000.0f);
  }
  run(device_, 54, ZARN_SPIRV(capture_uv), {position, colour, uv_in}, bytes_of(r), {}, {},
      [&](uint32_t v, const uint32_t *rec) {
        V4 p = attribute_of(position, v);
        NativeClip clip = native_gpu_window_clip(p.v, p[3], r.target_extent);
        expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
        expect_v4(rec, at_location(0), bgra(attribute_of(colour, v)), 4, "primary", v);
        expect_v4(rec, at_location(1), attribute_of(uv_in, v), 2, "uv", v);
      });
}

TEST_F(GpuVertexPrograms, FramePassesThroughWithItsHorizontalScale) {
  SplitMix64 rng{220};
  Raster r = scene_raster(rng);
  VkTestAttribute position = random_attribute(0, 4, rng), primary = random_attribute(1, 4, rng),
                  auxiliary = random_attribute(2, 4, rng), secondary = random_attribute(3, 4, rng);
  run(device_, 58, ZARN_SPIRV(capture_frame), {position, primary, auxiliary, secondary}, bytes_of(r), {}, {},
      [&](uint32_t v, const uint32_t *rec) {
        V4 p = attribute_of(position, v);
        // Depth goes from the range -w..w to 0..w: z = -w gives 0 and z = w gives w. Y changes
        // sign, and w passes through unchanged.
        V4 want = {{p[0] * r.target_extent[3], -p[1], (p[2] + p[3]) * 0.5f, p[3]}};
        expect_v4(rec, AT_POSITION, want, 4, "position", v);
        expect_v4(rec, at_location(0), attribute_of(primary, v), 4, "primary", v);
        // Inputs and outputs are numbered differently: the input at location 3 leaves at output 1,
        // and the first component of the input at location 2 leaves as the fog at output 2.
        expect_v4(rec, at_location(1), attribute_of(secondary, v), 4, "secondary", v);
        expect_v4(rec, at_location(2), attribute_of(auxiliary, v), 1, "fog", v);
      });
}

TEST_F(GpuVertexPrograms, SphereFacingWeight) {
  SplitMix64 rng{230};
  Raster r = scene_raster(rng);
  r.fog_control[0] = 0;  // fog off delivers 1
  // The sphere block shares the raster layout from the transform on; its head holds the
  // centre and radius, colour, view origin offset and facing parameters.
  const V4 head[4] = {{{1.5f, -2.0f, 12.0f, 4.0f}}, {{0.75f, 0.5f, 0.25f, 0.9f}}, {{-0.5f, 0.25f, -3.0f, 0}},
                      {{1.25f, 0.125f, 0, 0}}};
  // Overwrites the 64 bytes of first_transform in the raster itself, so it has to happen before
  // bytes_of(r). The module is given no separate program block.
  memcpy(r.first_transform, head, sizeof head);
  VkTestAttribute position = random_attribute(0, 3, rng, 0.01f), uv_in = random_attribute(1, 2, rng);
  run(device_, 56, ZARN_SPIRV(capture_uv_fog), {position, uv_in}, bytes_of(r), {}, {}, [&](uint32_t v, const uint32_t *rec) {
    V4 in = attribute_of(position, v), p, direction;
    // The input position is a point relative to a unit sphere: it is scaled by the radius in
    // head[0][3] and moved to the centre. It also serves, unnormalised, as the surface normal
    // below.
    for (int k = 0; k < 3; ++k) p[k] = gmad(in[k], head[0][3], head[0][k]);
    p[3] = 1.0f;
    for (int k = 0; k < 3; ++k) direction[k] = ga(p[k], head[2][k]);
    direction = normalised(direction);
    float w;
    V4 c;
    NativeClip clip = project(p, r.final_transform, r.viewport_scale, r.viewport_bias, r.target_extent, &w, &c);
    expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
    float f = gmax(gdot3(direction, in), 0.0f);
    // The facing term is cubed, then scaled and biased: f = 0.5 gives 0.125 * 1.25 + 0.125 =
    // 0.28125. A surface facing the other way has f = 0 and keeps the bias of 0.125.
    float weighted = gmad(gm(f, gm(f, f)), head[3][0], head[3][1]);
    V4 primary = sanitized({{head[1][0], head[1][1], head[1][2], gm(head[1][3], weighted)}});
    expect_v4(rec, at_location(0), primary, 4, "primary", v);
    expect_v4(rec, at_location(1), attribute_of(uv_in, v), 2, "uv", v);
    const float one = 1.0f;
    expect_words(rec + at_location(2), &one, 1, "fog", v);
  });
}

TEST_F(GpuVertexPrograms, TerrainPatchVariants) {
  // Variants 0 and 2 light the patch from its normal; 1, 3 and 4 use the vertex colour. Variants 2
  // and 3 add a reflection coordinate, and 4 takes its fog distance from the block.
  for (uint32_t variant = 0; variant < 5; ++variant) {
    SplitMix64 rng{240 + variant};
    Raster r = scene_raster(rng);
    Block program(320);
    V4 world[3], clip_rows[4], lighting[10];
    for (int k = 0; k < 3; ++k) world[k] = random_v4(rng, 0.01f);
    for (int k = 0; k < 4; ++k) clip_rows[k] = row_of(r.final_transform, k);
    for (V4 &l : lighting) l = random_v4(rng, 0.01f);
    const V4 uv_scale_offset = {{0.5f, 0.25f, -0.75f, 0.375f}}, color_scale_bias = {{0.8f, 0.1f, 0.6f, 0.3f}},
             blend = {{37.5f, 0, 0, 0.7f}};
    for (int k = 0; k < 3; ++k) program.put(16 * k, world[k]);
    for (int k = 0; k < 4; ++k) program.put(48 + 16 * k, clip_rows[k]);
    for (int k = 0; k < 10; ++k) program.put(112 + 16 * k, lighting[k]);
    program.put(272, uv_scale_offset);
    program.put(288, color_scale_bias);
    program.put(304, blend);
    VkTestAttribute position = random_attribute(0, 3, rng, 0.3f), normal = random_attribute(1, 3, rng, 0.01f),
                    reflection_normal = random_attribute(2, 3, rng, 0.01f), colour = random_attribute(3, 4, rng, 0.01f),
                    uv_in = random_attribute(4, 2, rng);
    SCOPED_TRACE(variant);
    run(device_, 30, ZARN_SPIRV(capture_patch), {position, normal, reflection_normal, colour, uv_in}, bytes_of(r),
        program.bytes, {{1, variant}}, [&](uint32_t v, const uint32_t *rec) {
          float w;
          V4 c;
          NativeClip clip = project(attribute_of(position, v, 1.0f), r.final_transform, r.viewport_scale, r.viewport_bias,
                                    r.target_extent, &w, &c);
          expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
          V4 primary, k_in = attribute_of(colour, v);
          if (variant == 0 || variant == 2) {
            V4 n = attribute_of(normal, v);
            // Variant 0 turns the normal by the world rows and normalises it. Variant 2 lights
            // with the attribute as it arrives, whatever its length.
            if (variant == 0) {
              V4 t;
              for (int k = 0; k < 3; ++k) t[k] = gdot3(n, world[k]);
              n = normalised(t);
            }
            const float cross[3] = {gm(n[0], n[1]), gm(n[2], n[0]), gm(n[1], n[2])};
            for (int L = 0; L < 4; ++L) {
              float x = lighting[0][L];
              for (int k = 0; k < 3; ++k) x = gmad(lighting[1 + k][L], gm(n[k], n[k]), x);
              for (int k = 0; k < 3; ++k) x = gmad(lighting[4 + k][L], cross[k], x);
              for (int k = 0; k < 3; ++k) x = gmad(lighting[7 + k][L], n[k], x);
              // Colour and alpha have separate scale and bias pairs: x = 0.5 gives 0.5 for colour
              // and 0.6 for alpha. Unlike the lit mesh, the sum is not clamped at 0 beforehand.
              primary[L] = L < 3 ? gmad(x, color_scale_bias[0], color_scale_bias[1])
                                 : gmad(x, color_scale_bias[2], color_scale_bias[3]);
            }
          } else {
            // The vertex colour is doubled by adding it to itself, with its channels in input
            // order. Alpha is the block's 0.7, multiplied by the vertex alpha except in variant 3.
            for (int k = 0; k < 3; ++k) primary[k] = ga(k_in[k], k_in[k]);
            primary[3] = variant == 3 ? blend[3] : gm(blend[3], k_in[3]);
          }
          expect_v4(rec, at_location(0), sanitized(primary), 4, "primary", v);
          V4 uv = attribute_of(uv_in, v);
          // The first value scales both axes and the next two are the offsets of u and v: an input
          // of (2, 2) gives (1.25, 0.25). The fourth value is not part of this and weights the
          // normal in the reflection.
          V4 moved = {{gmad(uv[0], uv_scale_offset[0], uv_scale_offset[1]), gmad(uv[1], uv_scale_offset[0], uv_scale_offset[2]),
                       0, 0}};
          expect_v4(rec, at_location(1), moved, 2, "uv", v);
          V4 reflection = {{0, 0, 0, 0}};
          if (variant == 2 || variant == 3) {
            V4 view = normalised(c), rn = attribute_of(reflection_normal, v), t;
            for (int k = 0; k < 3; ++k) t[k] = gdot3(rn, clip_rows[k]);
            V4 m = normalised(t);
            float d = gdot3(view, m);
            for (int k = 0; k < 2; ++k) {
              // The inner step adds 0.375 of the normal to the view vector scaled by d; the outer
              // one computes 0.8 - 0.8 * sum. With m = 0.4 and view * d = 0.35 the sum is 0.5 and
              // the result 0.4.
              reflection[k] = gmad(gmad(m[k], uv_scale_offset[3], gm(view[k], d)), -color_scale_bias[0], color_scale_bias[0]);
            }
          }
          expect_v4(rec, at_location(4), reflection, 2, "reflection uv", v);
          // Variant 4 fogs the whole patch by the constant 37.5, so its fog does not vary with w.
          float fog = native_fog_factor(variant == 4 ? blend[0] : w, r.fog_parameters, r.fog_control);
          expect_words(rec + at_location(2), &fog, 1, "fog", v);
        });
  }
}

}  // namespace
