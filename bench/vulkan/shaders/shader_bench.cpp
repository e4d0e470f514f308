// Vertices per second of the lit-mesh module, whose every transform, normal and lighting
// step runs through the integer emulation, against the pass-through module, on one device
// in one run. On a CPU driver run with ZARN_VK_ALLOW_CPU=1; such a driver runs the shaders
// on the processor, so the figures are for reporting, not for a limit.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/split_mix.h"
#include "tests/support/vk_test_device.h"
#include "vulkan/shaders/shader_registry.h"

namespace {

constexpr uint32_t VERTICES = 1 << 16;

VkTestDevice *device() {
  static VkTestDevice d;
  static int opened = -1;
  if (opened < 0) {
    std::string why;
    opened = vk_test_device_open(&d, &why) ? 1 : 0;
    if (!opened) fprintf(stderr, "no test device: %s (a CPU driver needs ZARN_VK_ALLOW_CPU=1)\n", why.c_str());
  }
  return opened ? &d : nullptr;
}

VkTestAttribute attribute(uint32_t location, uint32_t components, SplitMix64 &rng, float scale) {
  VkTestAttribute a{location, components, {}};
  for (uint32_t i = 0; i < VERTICES * components; ++i) a.values.push_back(scale * float(int(rng.below(2001)) - 1000) / 1000.0f);
  return a;
}

void put(std::vector<uint8_t> &block, size_t offset, const float *v, size_t n) { memcpy(&block[offset], v, 4 * n); }

// The draw of one module over VERTICES points with the vertex stage alone.
VkTestCapture draw_of(uint32_t index) {
  ShaderModuleEntry module = {};
  shader_registry_entry(index, &module);
  SplitMix64 rng{index};
  VkTestCapture c{module.code, module.size, nullptr, 0, {}, {}, {}, {}, VERTICES, 0};
  if (index == 0) {
    c.attributes = {attribute(0, 4, rng, 1.0f), attribute(1, 4, rng, 1.0f), attribute(2, 4, rng, 1.0f)};
    return c;
  }
  c.attributes = {attribute(0, 3, rng, 10.0f), attribute(1, 3, rng, 1.0f), attribute(2, 2, rng, 1.0f),
                  VkTestAttribute{3, 1, std::vector<float>(VERTICES, 4.0f)}, attribute(4, 3, rng, 0.1f)};
  std::vector<uint8_t> raster(256, 0), program(2336, 0);
  const float extent[4] = {640, 480, 1, 1};
  put(raster, 160, extent, 4);
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int r = 0; r < 128; r += 4) put(program, 16 * r, identity, 16);
  const float lighting[4] = {0.25f, 0.5f, 0.125f, 1.0f};
  for (int k = 0; k < 10; ++k) put(program, 2048 + 16 * k, lighting, 4);
  const float projection[16] = {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, 1, 0.5f, 0, 0, 1, 2};
  put(program, 2240, projection, 16);
  const float scale[4] = {320, -240, 8388607.5f, 0}, bias[4] = {320, 240, 8388607.5f, 0};
  put(program, 2304, scale, 4);
  put(program, 2320, bias, 4);
  c.raster_block = raster;
  c.program_block = program;
  return c;
}

void BM_vertices(benchmark::State &state) {
  const uint32_t index = uint32_t(state.range(0));
  VkTestDevice *d = device();
  if (!d) {
    state.SkipWithError("no device");
    return;
  }
  VkTestCaptureRun *run = nullptr;
  std::string why;
  // The first run also builds the driver's code for the module; it stays out of the timing.
  if (!vk_test_capture_open(*d, draw_of(index), &run, &why) || !vk_test_capture_run(run, nullptr, &why)) {
    vk_test_capture_close(run);
    state.SkipWithError(why.c_str());
    return;
  }
  for (auto _ : state) {
    if (!vk_test_capture_run(run, nullptr, &why)) {
      state.SkipWithError(why.c_str());
      break;
    }
  }
  vk_test_capture_close(run);
  state.SetItemsProcessed(int64_t(state.iterations()) * VERTICES);
  state.SetLabel(index == 0 ? "pass-through" : "lit mesh");
}
BENCHMARK(BM_vertices)->Arg(0)->Arg(19)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
