// What the GPU shader tests share: the test device (opened once per process), the raster
// block as the modules read it, program blocks laid out by byte offset, the CPU arithmetic
// at float level for the references, and the word-by-word comparison.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/split_mix.h"
#include "tests/support/vk_test_device.h"
#include "vulkan/shaders/native_gpu.h"
#include "vulkan/shaders/shader_registry.h"

#define ZARN_TEST_SPIRV(name)              \
  extern const uint8_t zarn_test_##name[]; \
  extern const size_t zarn_test_##name##_size;
ZARN_TEST_SPIRV(capture_uv)
ZARN_TEST_SPIRV(capture_fog)
ZARN_TEST_SPIRV(capture_colour)
ZARN_TEST_SPIRV(capture_uv_fog)
ZARN_TEST_SPIRV(capture_grid)
ZARN_TEST_SPIRV(capture_indexed_strip)
ZARN_TEST_SPIRV(capture_mesh)
ZARN_TEST_SPIRV(capture_patch)
ZARN_TEST_SPIRV(capture_frame)
ZARN_TEST_SPIRV(capture_operations)
ZARN_TEST_SPIRV(arithmetic)
ZARN_TEST_SPIRV(fragment_feed)
ZARN_TEST_SPIRV(fragment_feed_secondary)
#undef ZARN_TEST_SPIRV

struct SpirvCode {
  const uint32_t *code;
  size_t size;
};
#define ZARN_SPIRV(name) (SpirvCode{reinterpret_cast<const uint32_t *>(zarn_test_##name), zarn_test_##name##_size})

// Words per captured vertex: position, point size, then output location L at 8 + 4L.
constexpr uint32_t RECORD_WORDS = 32;
constexpr uint32_t AT_POSITION = 0, AT_POINT_SIZE = 4;
constexpr uint32_t at_location(uint32_t location) { return 8 + 4 * location; }

class GpuShaders : public testing::Test {
 protected:
  // One device per test suite; the driver stack stays loaded to the end of the process
  // (the test environment pins it), so what it keeps for good is reported under its name.
  static void SetUpTestSuite() { opened_ = vk_test_device_open(&device_, &why_); }
  static void TearDownTestSuite() {
    if (opened_) vk_test_device_close(&device_);
    opened_ = false;
  }
  void SetUp() override {
    if (!opened_) GTEST_SKIP() << why_;
  }
  static VkTestDevice device_;
  static bool opened_;
  static std::string why_;
};

inline uint32_t fbits(float f) { return native_gpu_bits(f); }
inline float ffloat(uint32_t b) { return native_gpu_float(b); }

struct V4 {
  float v[4];
  float &operator[](int i) { return v[i]; }
  float operator[](int i) const { return v[i]; }
};
inline NativeGpuVec4 bits4(const V4 &a) { return {{fbits(a[0]), fbits(a[1]), fbits(a[2]), fbits(a[3])}}; }

// The emulated operations at float level, named as the modules name them.
inline float gm(float a, float b) { return ffloat(native_gpu_mul(fbits(a), fbits(b))); }
inline float ga(float a, float b) { return ffloat(native_gpu_add(fbits(a), fbits(b))); }
inline float gmad(float a, float b, float c) { return ga(gm(a, b), c); }
inline float gdot(const V4 &a, const V4 &b) { return ffloat(native_gpu_dot(bits4(a), bits4(b))); }
inline float gdot3(const V4 &a, const V4 &b) { return ffloat(native_gpu_dot3(bits4(a), bits4(b))); }
inline float grcp(float x) { return ffloat(native_gpu_reciprocal(fbits(x))); }
inline float gurcp(float x) { return ffloat(native_gpu_unclamped_reciprocal(fbits(x))); }
inline float grsq(float x) { return ffloat(native_gpu_reciprocal_root(fbits(x))); }
inline float gmax(float a, float b) { return ffloat(native_gpu_max(fbits(a), fbits(b))); }
inline float gmin(float a, float b) { return ffloat(native_gpu_min(fbits(a), fbits(b))); }
inline bool gless(float a, float b) { return native_gpu_less(fbits(a), fbits(b)); }
inline float sanitize(float v) { return isnan(v) ? 1.0f : fminf(fmaxf(v, 0.0f), 1.0f); }

// The 256-byte raster block (std140).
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

inline V4 row_of(const float *m, int k) { return {{m[4 * k], m[4 * k + 1], m[4 * k + 2], m[4 * k + 3]}}; }

template <typename T>
std::vector<uint8_t> bytes_of(const T &r) {
  std::vector<uint8_t> out(sizeof r);
  memcpy(out.data(), &r, sizeof r);
  return out;
}

// A program block written by byte offset, as the modules' std140 layouts place members.
struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(size_t size) : bytes(size, 0) {}
  void put(size_t offset, const float *values, size_t count) { memcpy(&bytes[offset], values, 4 * count); }
  void put(size_t offset, const V4 &v) { put(offset, v.v, 4); }
  V4 get(size_t offset) const {
    V4 v;
    memcpy(v.v, &bytes[offset], 16);
    return v;
  }
};

// A perspective-like transform with random perturbations, a 640 x 480 target on the
// 24-bit depth range, and linear fog (the only fog curve without a transcendental).
Raster scene_raster(SplitMix64 &rng);
// A coordinate in about [-100, 100], and four of them scaled.
float random_coordinate(SplitMix64 &rng);
inline V4 random_v4(SplitMix64 &rng, float scale) {
  return {{random_coordinate(rng) * scale, random_coordinate(rng) * scale, random_coordinate(rng) * scale,
           random_coordinate(rng) * scale}};
}
// The shared projection: w, the clip xyz, and the clip position through the geometry clip.
NativeClip project(const V4 &p, const float *rows, const float *scale, const float *bias, const float *extent, float *w,
                   V4 *c);
// The window position of a point module's clip vector (no geometry clip).
void point_window(const V4 &clip, const float *scale, const float *bias, float window[3]);

struct Captured {
  std::vector<uint32_t> words;
  const uint32_t *vertex(uint32_t v) const { return &words[size_t(v) * RECORD_WORDS]; }
};

// Runs registry module `index` on the attributes and blocks with the capture stage given.
bool capture_module(const VkTestDevice &device, uint32_t index, SpirvCode geometry, std::vector<VkTestAttribute> attributes,
                    std::vector<uint8_t> raster, std::vector<uint8_t> program, std::vector<VkTestSpecialization> spec,
                    uint32_t count, Captured *out, std::string *why);

// n words of a captured record against the expected floats, bit for bit.
void expect_words(const uint32_t *got, const float *want, int n, const char *what, uint32_t vertex);
