// Pipeline preparation, the geometry cache and the program modules against the work they
// save, on one device in one run. On a CPU driver run with ZARN_VK_ALLOW_CPU=1. The
// targets: a cached preparation at most 1/100 of a created one; at least 99% pipeline hits
// over repeated frames of 2,000 draws after the first; a geometry cache hit of 16 KiB
// within 2x of memcpy and the transient path within 1.5x; the 59 modules through the
// registry within 1.05x of creating them directly. The warm-up time is reported.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "host/runtime/host_thread.h"
#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/draw/runtime_draw.h"
#include "vulkan/images/packet_arena.h"

namespace {

VulkanDevice g_device;
RuntimeDraw* g_draw = nullptr;

VulkanDevice* device() {
  static int opened = -1;
  if (opened < 0) {
    host_thread_claim();
    opened = zarn_vk_instance_open(&g_device, 0, nullptr);
    if (!opened) opened = zarn_vk_device_open(&g_device, VK_NULL_HANDLE);
    RuntimeDraw* out = nullptr;
    if (!opened) opened = runtime_draw_open(&g_device, &g_draw, &out);
    if (opened) fprintf(stderr, "device open failed: %d %s (a CPU driver needs ZARN_VK_ALLOW_CPU=1)\n", opened,
                        g_device.failure.message);
  }
  return opened ? nullptr : &g_device;
}

DrawState warm_state(VulkanDevice* d, RuntimeDraw* draw, uint32_t kind, uint32_t program) {
  DrawState s = {};
  s.device = d;
  s.cookie = d->cookie;
  s.runtime = draw;
  s.packet.kind = kind;
  s.packet.program = program;
  s.packet.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
  s.stage_mask = packet_texture_stages(&s.packet);
  return s;
}

void BM_PrepareMiss(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state) {
    DrawState s = warm_state(d, nullptr, 12, 13);
    if (draw_pipeline_prepare(d, &s, 0, 1, 1, 1) != 0) return state.SkipWithError("prepare");
    draw_pipeline_drop(d, &s);
  }
}
BENCHMARK(BM_PrepareMiss)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PrepareHit(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  DrawState first = warm_state(d, g_draw, 12, 13);
  if (draw_pipeline_prepare(d, &first, 0, 1, 1, 1) != 0) return state.SkipWithError("prepare");
  draw_pipeline_drop(d, &first);
  for (auto _ : state) {
    DrawState s = warm_state(d, g_draw, 12, 13);
    if (draw_pipeline_prepare(d, &s, 0, 1, 1, 1) != 0) return state.SkipWithError("prepare");
    benchmark::DoNotOptimize(s.pipeline);
    draw_pipeline_drop(d, &s);
  }
}
BENCHMARK(BM_PrepareHit)->Unit(benchmark::kMicrosecond);

// Ten frames of 2,000 draws over the warm-up's programs with varying cull and blend state.
void BM_SyntheticFrames(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  const uint32_t programs[][2] = {{11, 12}, {11, 7}, {10, 11}, {1, 0}, {2, 0}, {3, 6}, {5, 3}, {7, 5}, {6, 4}, {8, 8}};
  double later_hits = 0, later_draws = 0;
  for (auto _ : state) {
    for (int frame = 0; frame < 10; frame++) {
      for (uint32_t i = 0; i < 2000; i++) {
        DrawState s = warm_state(d, g_draw, programs[i % 10][0], programs[i % 10][1]);
        s.packet.cull_mode = (i / 10) % 3;
        s.packet.blend_enable = (i / 30) % 2;
        s.packet.blend_src = VK_BLEND_FACTOR_SRC_ALPHA;
        s.packet.blend_dst = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        if (s.packet.kind == 3) s.packet.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        uint32_t valid_before = 0;
        for (const PipelineEntry& e : g_draw->pipelines) valid_before += e.valid;
        if (draw_pipeline_prepare(d, &s, 0, 1, 1, 1) != 0) return state.SkipWithError("prepare");
        uint32_t valid_after = 0;
        for (const PipelineEntry& e : g_draw->pipelines) valid_after += e.valid;
        if (frame > 0) {
          later_draws++;
          later_hits += valid_after == valid_before && s.pipeline_entry;
        }
        draw_pipeline_drop(d, &s);
      }
    }
  }
  state.counters["hit_rate_after_first_frame"] = later_draws ? later_hits / later_draws : 0;
}
BENCHMARK(BM_SyntheticFrames)->Unit(benchmark::kMillisecond)->Iterations(1);

struct Batch {
  VulkanDevice* d;
  int token = 0;
  bool ok;
  explicit Batch(VulkanDevice* device) : d(device) { ok = draw_arenas_claim(d, g_draw, (DrawBatch*)&token) == 0; }
  ~Batch() { draw_arenas_release(d, g_draw); }
};

std::vector<uint8_t> mesh_bytes() {
  std::vector<uint8_t> v(16384);
  for (size_t i = 0; i < v.size(); i++) v[i] = (uint8_t)(i * 31 + 7);
  return v;
}

void BM_GeometryHit(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  Batch batch(d);
  if (!batch.ok || !g_draw->geometry) return state.SkipWithError("no geometry cache");
  const std::vector<uint8_t> mesh = mesh_bytes();
  uint64_t offset = 0;
  uint32_t placed = 0;
  for (int i = 0; i < 2; i++) geometry_cache_place(d, g_draw, mesh.data(), mesh.size(), 16, &offset, &placed);
  for (auto _ : state) {
    geometry_cache_place(d, g_draw, mesh.data(), mesh.size(), 16, &offset, &placed);
    benchmark::DoNotOptimize(offset);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)mesh.size());
}
BENCHMARK(BM_GeometryHit);

void BM_GeometryTransient(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  Batch batch(d);
  if (!batch.ok) return state.SkipWithError("no arena");
  GeometryCache* cache = g_draw->geometry;
  g_draw->geometry = nullptr;
  const std::vector<uint8_t> mesh = mesh_bytes();
  uint64_t offset = 0;
  uint32_t placed = 0;
  for (auto _ : state) {
    g_draw->vertex_arena.bump = 0;
    geometry_cache_place(d, g_draw, mesh.data(), mesh.size(), 16, &offset, &placed);
    benchmark::DoNotOptimize(offset);
  }
  g_draw->geometry = cache;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)mesh.size());
}
BENCHMARK(BM_GeometryTransient);

void BM_Memcpy16K(benchmark::State& state) {
  const std::vector<uint8_t> mesh = mesh_bytes();
  std::vector<uint8_t> out(mesh.size());
  for (auto _ : state) {
    memcpy(out.data(), mesh.data(), mesh.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)mesh.size());
}
BENCHMARK(BM_Memcpy16K);

void BM_RegistryModules(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  const VulkanDispatch* vk = vk_dispatch();
  const ShaderModuleEntry* registry = shader_registry();
  const bool through_registry = state.range(0) != 0;
  VkShaderModule raw[SHADER_REGISTRY_COUNT] = {};
  for (auto _ : state) {
    for (uint32_t i = 0; i < SHADER_REGISTRY_COUNT; i++) {
      VkShaderModuleCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      info.codeSize = registry[i].size;
      info.pCode = registry[i].code;
      VkShaderModule m = VK_NULL_HANDLE;
      if (through_registry) {
        if (runtime_draw_module(d, g_draw, &info, &m) != 0) return state.SkipWithError("module");
      } else if (vk->vkCreateShaderModule(d->device, &info, nullptr, &raw[i]) != VK_SUCCESS) {
        return state.SkipWithError("module");
      }
    }
    state.PauseTiming();
    for (uint32_t i = 0; i < SHADER_REGISTRY_COUNT; i++) {
      VkShaderModule* m = through_registry ? &g_draw->modules[i] : &raw[i];
      vk->vkDestroyShaderModule(d->device, *m, nullptr);
      *m = VK_NULL_HANDLE;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegistryModules)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_WarmUp(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (runtime_draw_preload(d, &g_draw) != 0) return state.SkipWithError("preload");
    state.counters["warm_up_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_WarmUp)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
