// The emulating vertex modules run unchanged on a test device; a test-only geometry stage
// stores what they deliver, which must match the CPU arithmetic bit for bit, the plain
// float clip and fog steps included.
#include "tests/vulkan/shaders/gpu/gpu_harness.h"

namespace {

using GpuVertexModules = GpuShaders;

// The GPU copy of the arithmetic against the CPU one, operation by operation, over every
// pair of special operands and random patterns of every exponent.
TEST_F(GpuVertexModules, ArithmeticIncludeMatchesTheCpuTwin) {
  const uint32_t special[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x3F800000u,
                              0xBF800000u, 0x3FC00000u, 0x40400000u, 0x40800000u, 0xC0800000u, 0x4B800000u,
                              0x3F800001u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                              0xFFC12345u, 0x1F800000u, 0x1F7FFFFFu, 0x5F800000u, 0x00FFFFFFu, 0x7F000000u};
  const uint32_t n_special = sizeof special / sizeof special[0];
  SplitMix64 rng{99};
  VkTestAttribute operands{0, 4, {}, true};
  auto push = [&](uint32_t x, uint32_t y, uint32_t z) {
    for (uint32_t word : {x, y, z, 0u}) operands.values.push_back(ffloat(word));
  };
  for (uint32_t i = 0; i < n_special; ++i) {
    for (uint32_t j = 0; j < n_special; ++j) push(special[i], special[j], special[(i + j) % n_special]);
  }
  // 2^x over the exponents that give finite, non-zero results, integers and halves.
  for (int k = 0; k < 512; ++k) {
    float x = float(int(rng.below(513)) - 256) * 0.5f;
    if (k & 1) x += float(rng.below(1u << 20)) / float(1u << 20) - 0.5f;
    push(fbits(x), 0u, 0u);
  }
  // Close exponents exercise cancellation and carries; wide ones the sticky shift.
  for (int k = 0; k < 1024; ++k) {
    uint32_t x = uint32_t(rng.next());
    uint32_t y = (k & 1) ? (x & 0xFF800000u) ^ (uint32_t(rng.next()) & 0x807FFFFFu) ^ (uint32_t(rng.below(5)) << 23)
                         : uint32_t(rng.next());
    push(x, y, uint32_t(rng.next()));
  }
  const uint32_t n = uint32_t(operands.values.size() / 4);
  Captured got;
  std::string why;
  VkTestCapture capture{ZARN_SPIRV(arithmetic).code, ZARN_SPIRV(arithmetic).size, ZARN_SPIRV(capture_operations).code,
                        ZARN_SPIRV(capture_operations).size,
                        {operands}, {}, {}, {}, n, RECORD_WORDS};
  ASSERT_TRUE(vk_test_capture_vertices(device_, capture, &got.words, &why)) << why;
  static const char *const names[10] = {"mul", "add", "unclamped reciprocal", "reciprocal", "reciprocal root",
                                        "max", "min", "less", "mad", "exp2"};
  for (uint32_t v = 0; v < n; ++v) {
    uint32_t x = fbits(operands.values[4 * v]), y = fbits(operands.values[4 * v + 1]), z = fbits(operands.values[4 * v + 2]);
    const uint32_t want[10] = {native_gpu_mul(x, y), native_gpu_add(x, y), native_gpu_unclamped_reciprocal(x),
                               native_gpu_reciprocal(x), native_gpu_reciprocal_root(x), native_gpu_max(x, y),
                               native_gpu_min(x, y), native_gpu_less(x, y) ? 1u : 0u, native_gpu_mad(x, y, z),
                               fbits(native_gpu_exp2(ffloat(x)))};
    // Locations 0, 1 and 2 hold the ten results in order.
    const uint32_t *r = got.vertex(v) + at_location(0);
    for (int k = 0; k < 10; ++k) {
      EXPECT_EQ(r[k], want[k]) << names[k] << std::hex << " x 0x" << x << " y 0x" << y << " z 0x" << z;
    }
    if (HasFailure()) return;
  }
}

TEST_F(GpuVertexModules, LinesMatchTheCpuArithmetic) {
  SplitMix64 rng{2024};
  Raster r = scene_raster(rng);
  const uint32_t n = 256;
  VkTestAttribute position{0, 3, {}}, colour{1, 4, {}};
  for (uint32_t v = 0; v < n; ++v) {
    for (int k = 0; k < 3; ++k) position.values.push_back(random_coordinate(rng));
    for (int k = 0; k < 4; ++k) colour.values.push_back(float(rng.below(1000) + 1) / 600.0f);
  }
  // w = z here, so a vertex can sit on w = 0 or below 2^-64 (the undivided path); and a
  // NaN coordinate and a NaN colour.
  // Beyond 2^64 the reciprocal of w is clamped to 2^-64; the last vertex makes the first
  // two products of x cancel exactly.
  // At w = 2^-64 exactly the position is divided.
  const float edge[7][3] = {{0, 0, 0}, {3, 4, 1e-21f}, {NAN, 0, 1}, {0, 0, -1e-19f}, {1e19f, -1e19f, 1e20f},
                            {r.final_transform[1], -r.final_transform[0], 1}, {3, 4, ldexpf(1.0f, -64)}};
  for (int e = 0; e < 7; ++e) memcpy(&position.values[3 * e], edge[e], sizeof edge[e]);
  memset(r.final_transform + 12, 0, 16);
  r.final_transform[14] = 1.0f;
  colour.values[3] = NAN;
  Captured got;
  std::string why;
  ASSERT_TRUE(capture_module(device_, 12, ZARN_SPIRV(capture_fog), {position, colour}, bytes_of(r), {}, {}, n, &got, &why))
      << why;
  for (uint32_t v = 0; v < n; ++v) {
    V4 p = {{position.values[3 * v], position.values[3 * v + 1], position.values[3 * v + 2], 1.0f}};
    float w;
    V4 c;
    NativeClip clip = project(p, r.final_transform, r.viewport_scale, r.viewport_bias, r.target_extent, &w, &c);
    const uint32_t *rec = got.vertex(v);
    expect_words(rec + AT_POSITION, clip.v, 4, "position", v);
    const float *k = &colour.values[4 * v];
    float primary[4] = {sanitize(k[2]), sanitize(k[1]), sanitize(k[0]), sanitize(k[3])};
    expect_words(rec + at_location(0), primary, 4, "primary", v);
    float fog = native_fog_factor(w, r.fog_parameters, r.fog_control);
    expect_words(rec + at_location(2), &fog, 1, "fog", v);
    if (HasFailure()) return;
  }
  EXPECT_EQ(got.vertex(1)[3], 0u) << "w below 2^-64 gives w = 0";
  EXPECT_EQ(got.vertex(3)[3], fbits(-1e-19f)) << "w at -1e-19 is divided";
  EXPECT_EQ(got.vertex(6)[3], 0x1F800000u) << "w at 2^-64 is divided";
}

// Every fog curve, on and off, at finite distances and at its limits.
TEST_F(GpuVertexModules, FogAtItsLimitsAndOff) {
  SplitMix64 rng{31};
  Raster r = scene_raster(rng);
  memset(r.final_transform + 12, 0, 16);
  r.final_transform[14] = 1.0f;  // w = z
  const float distances[8] = {INFINITY, -INFINITY, NAN, 12.5f, 0.0f, 3.0f, 1e-3f, 40.0f};
  VkTestAttribute position{0, 3, {}}, colour{1, 4, std::vector<float>(32, 0.5f)};
  for (float d : distances) {
    const float p[3] = {1.0f, 2.0f, d};
    position.values.insert(position.values.end(), p, p + 3);
  }
  for (uint32_t on : {0u, 1u}) {
    for (uint32_t mode = 0; mode < 3; ++mode) {
      for (uint32_t absolute : {0u, 1u}) {
        const uint32_t control[4] = {on, mode, absolute, 0};
        memcpy(r.fog_control, control, sizeof control);
        Captured got;
        std::string why;
        ASSERT_TRUE(capture_module(device_, 12, ZARN_SPIRV(capture_fog), {position, colour}, bytes_of(r), {}, {}, 8, &got, &why))
            << why;
        for (uint32_t v = 0; v < 8; ++v) {
          float want = native_fog_factor(distances[v], r.fog_parameters, r.fog_control);
          SCOPED_TRACE(testing::Message() << "on " << on << " mode " << mode << " abs " << absolute);
          expect_words(got.vertex(v) + at_location(2), &want, 1, "fog", v);
          if (!on) {
            EXPECT_EQ(want, 1.0f);
          }
        }
      }
    }
  }
}

TEST_F(GpuVertexModules, PassThroughKeepsPlainFloatSteps) {
  const uint32_t n = 64;
  SplitMix64 rng{7};
  VkTestAttribute position{0, 4, {}}, colour{1, 4, {}}, texture{2, 4, {}};
  for (uint32_t v = 0; v < n; ++v) {
    for (int k = 0; k < 4; ++k) position.values.push_back(random_coordinate(rng));
    for (int k = 0; k < 4; ++k) colour.values.push_back(random_coordinate(rng));
    for (int k = 0; k < 4; ++k) texture.values.push_back(random_coordinate(rng));
  }
  Captured got;
  std::string why;
  ASSERT_TRUE(capture_module(device_, 0, ZARN_SPIRV(capture_uv), {position, colour, texture}, {}, {}, {}, n, &got, &why))
      << why;
  for (uint32_t v = 0; v < n; ++v) {
    const float *p = &position.values[4 * v];
    float want[4] = {p[0], -p[1], (p[2] + p[3]) * 0.5f, p[3]};
    const uint32_t *rec = got.vertex(v);
    expect_words(rec + AT_POSITION, want, 4, "position", v);
    expect_words(rec + at_location(0), &colour.values[4 * v], 4, "colour", v);
    expect_words(rec + at_location(1), &texture.values[4 * v], 2, "uv", v);
  }
}

}  // namespace
