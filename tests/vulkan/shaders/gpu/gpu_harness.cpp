/*
 * Holds the shared device state and the reference code that the GPU shader tests build on. A test
 * takes a Raster from scene_raster, runs a registry module through capture_module and reads the
 * captured words vertex by vertex. It computes the same values on the CPU, with project or
 * point_window for the position, and hands both to expect_words. That comparison is on bits, so
 * the references use the emulated operations in the modules' order and not plain float arithmetic.
 */
#include "tests/vulkan/shaders/gpu/gpu_harness.h"

VkTestDevice GpuShaders::device_;
bool GpuShaders::opened_ = false;
std::string GpuShaders::why_;

Raster scene_raster(SplitMix64 &rng) {
  Raster r = {};
  const float base[16] = {1.2f, 0, 0.1f, 0, 0, 1.6f, 0.05f, 0, 0, 0, 1.0f, 0.5f, 0, 0, 1.0f, 2.0f};
  // The perturbation stays within 1000 / 7919, about 0.126.
  for (int i = 0; i < 16; ++i) r.final_transform[i] = base[i] + float(int(rng.below(2001)) - 1000) / 7919.0f;
  for (int i = 0; i < 16; ++i) r.first_transform[i] = (i % 5 == 0 ? 1.0f : 0.0f) + float(int(rng.below(2001)) - 1000) / 9973.0f;
  // Equal z scale and bias of 8388607.5 take a z / w of -1 to 1 onto 0 to 16777215. The negative y
  // scale flips the image.
  const float scale[4] = {320.0f, -240.0f, 8388607.5f, 0}, bias[4] = {320.0f, 240.0f, 8388607.5f, 0};
  memcpy(r.viewport_scale, scale, sizeof scale);
  memcpy(r.viewport_bias, bias, sizeof bias);
  const float extent[4] = {640.0f, 480.0f, 1.0f, 0.75f};
  memcpy(r.target_extent, extent, sizeof extent);
  r.texture_extent[0] = 256.0f;
  r.texture_extent[1] = 128.0f;
  r.fog_parameters[0] = 1.25f;
  r.fog_parameters[1] = -0.0123f;
  r.fog_control[0] = 1;
  return r;
}

float random_coordinate(SplitMix64 &rng) { return float(int(rng.below(200001)) - 100000) / 997.0f; }

NativeClip project(const V4 &p, const float *rows, const float *scale, const float *bias, const float *extent, float *w,
                   V4 *c) {
  *w = gdot(p, row_of(rows, 3));
  float r = grcp(*w);
  float window[3], scaled[3];
  for (int i = 0; i < 3; ++i) {
    (*c)[i] = gdot(p, row_of(rows, i));
    // The viewport scale is applied before the division by w, and the geometry clip receives this
    // undivided product too. Swapping the two would round differently.
    scaled[i] = gm((*c)[i], scale[i]);
    window[i] = gmad(scaled[i], r, bias[i]);
  }
  (*c)[3] = *w;
  return native_gpu_geometry_clip(window, scaled, *w, extent);
}

void point_window(const V4 &clip, const float *scale, const float *bias, float window[3]) {
  float r = grcp(clip[3]);
  for (int i = 0; i < 3; ++i) window[i] = gmad(gm(clip[i], scale[i]), r, bias[i]);
}

bool capture_module(const VkTestDevice &device, uint32_t index, SpirvCode geometry, std::vector<VkTestAttribute> attributes,
                    std::vector<uint8_t> raster, std::vector<uint8_t> program, std::vector<VkTestSpecialization> spec,
                    uint32_t count, Captured *out, std::string *why) {
  ShaderModuleEntry module;
  if (shader_registry_entry(index, &module) != 0) {
    *why = "no registry module " + std::to_string(index);
    return false;
  }
  VkTestCapture capture{module.code,         module.size,        geometry.code, geometry.size, std::move(attributes),
                        std::move(raster), std::move(program), std::move(spec), count,       RECORD_WORDS};
  return vk_test_capture_vertices(device, capture, &out->words, why);
}

void expect_words(const uint32_t *got, const float *want, int n, const char *what, uint32_t vertex) {
  for (int i = 0; i < n; ++i) {
    // Comparing bits tells +0 from -0 and lets a NaN match the same NaN.
    EXPECT_EQ(got[i], fbits(want[i])) << what << "[" << i << "] vertex " << vertex << std::hex << " got 0x" << got[i]
                                      << " want 0x" << fbits(want[i]);
  }
}
