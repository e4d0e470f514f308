// The emulating vertex modules run unchanged on a test device; a test-only geometry stage
// stores what they deliver, which must match the CPU arithmetic bit for bit, the plain
// float clip and fog steps included.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <vector>

#include "tests/support/split_mix.h"
#include "tests/support/vk_test_device.h"
#include "vulkan/shaders/native_gpu.h"
#include "vulkan/shaders/shader_registry.h"

extern const uint8_t zarn_test_capture_pass[];
extern const size_t zarn_test_capture_pass_size;
extern const uint8_t zarn_test_capture_lines[];
extern const size_t zarn_test_capture_lines_size;

namespace {

constexpr uint32_t RECORD_WORDS = 32;

class GpuVertexModules : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    opened_ = vk_test_device_open(&device_, &why_);
  }
  // The device stays open to the end of the process: closing the instance unloads the
  // driver, and the allocations the driver keeps for good would then be reported as leaks
  // of a module nobody can name instead of the driver's own.
  void SetUp() override {
    if (!opened_) GTEST_SKIP() << why_;
  }
  static VkTestDevice device_;
  static bool opened_;
  static std::string why_;
};
VkTestDevice GpuVertexModules::device_;
bool GpuVertexModules::opened_ = false;
std::string GpuVertexModules::why_;

uint32_t fbits(float f) { return native_gpu_bits(f); }
float ffloat(uint32_t b) { return native_gpu_float(b); }

// The raster block as the modules read it (std140, 256 bytes).
struct Raster {
  float first_transform[16];
  float final_transform[16];
  float viewport_scale[4], viewport_bias[4], target_extent[4];
  uint32_t alpha_test[4];
  float texture_extent[4], fog_parameters[4];
  uint32_t fog_control[4];
  float fog_color[4];
};
static_assert(sizeof(Raster) == 256);

std::vector<uint8_t> bytes_of(const Raster &r) {
  std::vector<uint8_t> out(sizeof r);
  memcpy(out.data(), &r, sizeof r);
  return out;
}

NativeGpuVec4 row(const float *m, int k) {
  return {{fbits(m[4 * k]), fbits(m[4 * k + 1]), fbits(m[4 * k + 2]), fbits(m[4 * k + 3])}};
}

// The shared projection through the CPU twin.
NativeClip project(const NativeGpuVec4 &p, const Raster &r, float *w_out) {
  uint32_t w = native_gpu_dot(p, row(r.final_transform, 3));
  uint32_t rcp = native_gpu_reciprocal(w);
  float window[3], scaled[3];
  for (int i = 0; i < 3; ++i) {
    uint32_t c = native_gpu_dot(p, row(r.final_transform, i));
    uint32_t s = native_gpu_mul(c, fbits(r.viewport_scale[i]));
    scaled[i] = ffloat(s);
    window[i] = ffloat(native_gpu_mad(s, rcp, fbits(r.viewport_bias[i])));
  }
  *w_out = ffloat(w);
  return native_gpu_geometry_clip(window, scaled, ffloat(w), r.target_extent);
}

float sanitize(float v) { return isnan(v) ? 1.0f : fminf(fmaxf(v, 0.0f), 1.0f); }

Raster scene_raster(SplitMix64 &rng) {
  Raster r = {};
  // A perspective-like transform with random perturbations, so w stays mostly positive.
  const float base[16] = {1.2f, 0, 0.1f, 0, 0, 1.6f, 0.05f, 0, 0, 0, 1.0f, 0.5f, 0, 0, 1.0f, 2.0f};
  for (int i = 0; i < 16; ++i) r.final_transform[i] = base[i] + float(int(rng.below(2001)) - 1000) / 7919.0f;
  const float scale[4] = {320.0f, -240.0f, 8388607.5f, 0}, bias[4] = {320.0f, 240.0f, 8388607.5f, 0};
  memcpy(r.viewport_scale, scale, sizeof scale);
  memcpy(r.viewport_bias, bias, sizeof bias);
  const float extent[4] = {640.0f, 480.0f, 1.0f, 0.75f};
  memcpy(r.target_extent, extent, sizeof extent);
  r.fog_parameters[0] = 1.25f;
  r.fog_parameters[1] = -0.0123f;
  r.fog_control[0] = 1;  // linear: the only fog curve without a transcendental
  return r;
}

float random_coordinate(SplitMix64 &rng) { return float(int(rng.below(200001)) - 100000) / 997.0f; }

void expect_words(const std::vector<uint32_t> &got, size_t at, const float *want, int n, const char *what, uint32_t vertex) {
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[at + i], fbits(want[i])) << what << "[" << i << "] vertex " << vertex << std::hex << " got 0x"
                                           << got[at + i] << " want 0x" << fbits(want[i]);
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
  const float edge[6][3] = {{0, 0, 0}, {3, 4, 1e-21f}, {NAN, 0, 1}, {0, 0, -1e-19f}, {1e19f, -1e19f, 1e20f},
                            {r.final_transform[1], -r.final_transform[0], 1}};
  for (int e = 0; e < 6; ++e) memcpy(&position.values[3 * e], edge[e], sizeof edge[e]);
  memset(r.final_transform + 12, 0, 16);
  r.final_transform[14] = 1.0f;
  colour.values[3] = NAN;
  ShaderModuleEntry module;
  ASSERT_EQ(shader_registry_entry(12, &module), 0);
  VkTestCapture capture{module.code, module.size, reinterpret_cast<const uint32_t *>(zarn_test_capture_lines),
                        zarn_test_capture_lines_size, {position, colour}, bytes_of(r), {}, {}, n, RECORD_WORDS};
  std::vector<uint32_t> got;
  std::string why;
  ASSERT_TRUE(vk_test_capture_vertices(device_, capture, &got, &why)) << why;
  for (uint32_t v = 0; v < n; ++v) {
    NativeGpuVec4 p = {{fbits(position.values[3 * v]), fbits(position.values[3 * v + 1]), fbits(position.values[3 * v + 2]),
                        fbits(1.0f)}};
    float w;
    NativeClip clip = project(p, r, &w);
    size_t at = size_t(v) * RECORD_WORDS;
    expect_words(got, at, clip.v, 4, "position", v);
    const float *c = &colour.values[4 * v];
    float primary[4] = {sanitize(c[2]), sanitize(c[1]), sanitize(c[0]), sanitize(c[3])};
    expect_words(got, at + 8, primary, 4, "primary", v);
    float fog = native_fog_factor(w, r.fog_parameters, r.fog_control);
    expect_words(got, at + 16, &fog, 1, "fog", v);
    if (HasFailure()) return;
  }
  EXPECT_EQ(got[1 * RECORD_WORDS + 3], 0u) << "w below 2^-64 gives w = 0";
  EXPECT_EQ(got[3 * RECORD_WORDS + 3], fbits(-1e-19f)) << "w at -1e-19 is divided";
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
  ShaderModuleEntry module;
  ASSERT_EQ(shader_registry_entry(0, &module), 0);
  VkTestCapture capture{module.code, module.size, reinterpret_cast<const uint32_t *>(zarn_test_capture_pass),
                        zarn_test_capture_pass_size, {position, colour, texture}, {}, {}, {}, n, RECORD_WORDS};
  std::vector<uint32_t> got;
  std::string why;
  ASSERT_TRUE(vk_test_capture_vertices(device_, capture, &got, &why)) << why;
  for (uint32_t v = 0; v < n; ++v) {
    const float *p = &position.values[4 * v];
    float want[4] = {p[0], -p[1], (p[2] + p[3]) * 0.5f, p[3]};
    size_t at = size_t(v) * RECORD_WORDS;
    expect_words(got, at, want, 4, "position", v);
    expect_words(got, at + 8, &colour.values[4 * v], 4, "colour", v);
    expect_words(got, at + 12, &texture.values[4 * v], 2, "uv", v);
  }
}

}  // namespace
