// Pipeline preparation, the geometry cache and the program modules against the work they
// save, on one device in one run. On a CPU driver run with ZARN_VK_ALLOW_CPU=1. The
// targets: a cached preparation at most 1/100 of a created one; at least 99% pipeline hits
// over repeated frames of 2,000 draws after the first; a geometry cache hit of 16 KiB
// within 2x of memcpy and the transient path within 1.5x; the 59 modules through the
// registry within 1.05x of creating them directly. The warm-up time is reported.
// A synthetic frame of 2,000 batched draws (mixed kinds, 300 textures, 24 to 64 vertices,
// half of the geometry repeated): batch open, the adds and submit within 4x of recording
// the same draws directly with their ready pipelines and sets, and within 4.2 ms.
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "host/platform/aligned.h"
#include "host/runtime/host_thread.h"
#include "vulkan/device/vk_device.h"
#include "vulkan/device/vk_dispatch.h"
#include "vulkan/device/vk_memory.h"
#include "vulkan/draw/draw_resources.h"
#include "vulkan/draw/runtime_draw.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/gpu_image.h"
#include "vulkan/images/packet_arena.h"

namespace {

// Measures the drawing layer piece by piece and then as a whole frame. device() opens one device
// and one RuntimeDraw, and the benchmarks share the pipelines, geometry cache, arenas and shader
// modules that g_draw holds, so whatever they change in it they must put back. The first half
// covers pipeline preparation, geometry placement with memory copies as the yardstick, and module
// creation. The second half builds a scene of 2,000 draws and records it through a DrawBatch and
// by direct Vulkan calls, where the direct version borrows its pipelines and descriptor sets from
// a completed batch.
VulkanDevice g_device;
RuntimeDraw* g_draw = nullptr;

VulkanDevice* device() {
  static int opened = -1;
  if (opened < 0) {
    host_thread_claim();
    opened = zarn_vk_instance_open(&g_device, 0, nullptr);
    if (!opened) opened = zarn_vk_device_open(&g_device, VK_NULL_HANDLE);
    RuntimeDraw* out = nullptr;
    // The runtime draw is opened as part of the same attempt, so a non-null device from here also
    // means that g_draw is ready to use.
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
  // The stage mask is worked out from the packet, so it has to come after the kind and program are
  // filled in.
  s.stage_mask = packet_texture_stages(&s.packet);
  return s;
}

void BM_PrepareMiss(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  for (auto _ : state) {
    // The state carries no RuntimeDraw, so it has no pipeline table to find an earlier result in.
    // The hit benchmark uses the same kind and program but passes g_draw.
    DrawState s = warm_state(d, nullptr, 12, 13);
    if (draw_pipeline_prepare(d, &s, 0, 1, 1, 1) != 0) return state.SkipWithError("prepare");
    draw_pipeline_drop(d, &s);
  }
}
BENCHMARK(BM_PrepareMiss)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PrepareHit(benchmark::State& state) {
  VulkanDevice* d = device();
  if (!d) return state.SkipWithError("no device");
  // One untimed preparation puts the pipeline in g_draw's table before the loop asks for it again.
  // Dropping the state afterwards matches what the loop does with its own states.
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
  // Pairs of kind and program. With three cull modes and two blend settings they give 60
  // combinations, repeating every 60 draws: draw 34 uses pair 4, {2, 0}, with cull mode 0 and
  // blending on. The first frame therefore meets each combination many times over.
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
        // A hit is recognised from outside: the number of valid entries has not changed and the
        // state did receive an entry. The two scans run inside the timed loop, so the result to
        // read here is the hit rate and not the time.
        for (const PipelineEntry& e : g_draw->pipelines) valid_before += e.valid;
        if (draw_pipeline_prepare(d, &s, 0, 1, 1, 1) != 0) return state.SkipWithError("prepare");
        uint32_t valid_after = 0;
        for (const PipelineEntry& e : g_draw->pipelines) valid_after += e.valid;
        // Frame 0 may create pipelines and is left out, leaving nine frames or 18,000 draws in the
        // rate.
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

// Holds the arenas for the length of a scope, as the placement calls outside a real batch need. No
// DrawBatch exists here: the address of token is passed in its place as the claimant, so the
// object must stay where it is while the claim lasts.
struct Batch {
  VulkanDevice* d;
  int token = 0;
  bool ok;
  explicit Batch(VulkanDevice* device) : d(device) { ok = draw_arenas_claim(d, g_draw, (DrawBatch*)&token) == 0; }
  ~Batch() { draw_arenas_release(d, g_draw); }
};

std::vector<uint8_t> mesh_bytes() {
  std::vector<uint8_t> v(16384);
  // The pattern wraps at 256, so byte 10 is 317 - 256 = 61. As 31 is odd, 256 neighbouring bytes
  // all differ.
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
  // Two untimed placements of the same pointer, size and content come first, so that the loop
  // measures repeats and not the first sight of the mesh.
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
  // Taking the cache out of g_draw makes the placement go without it. The pointer is kept and put
  // back after the loop, since other benchmarks share g_draw.
  GeometryCache* cache = g_draw->geometry;
  g_draw->geometry = nullptr;
  const std::vector<uint8_t> mesh = mesh_bytes();
  uint64_t offset = 0;
  uint32_t placed = 0;
  for (auto _ : state) {
    // Winding the arena back each time lets every copy land at its start. Without this each
    // iteration would use up another 16 KiB until the arena was full.
    g_draw->vertex_arena.bump = 0;
    geometry_cache_place(d, g_draw, mesh.data(), mesh.size(), 16, &offset, &placed);
    benchmark::DoNotOptimize(offset);
  }
  g_draw->geometry = cache;
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)mesh.size());
}
BENCHMARK(BM_GeometryTransient);

// The yardstick: a 16 KiB copy as fast as this machine makes it, between two cache-resident
// buffers on 64-byte boundaries that lie apart by more than a page plus a cache line (two
// fresh heap blocks of this size sit a whole number of pages apart, where the loads alias
// the stores' page offsets and the copy runs many times slower). BM_Memcpy16K is the
// library's copy; BM_Memcpy16KMoves the same bytes by unrolled 16-byte moves beside it.
// The faster of the two is the figure the copies are judged against.
struct CopyBuffers {
  uint8_t* block = nullptr;
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  explicit CopyBuffers(const std::vector<uint8_t>& bytes) {
    block = (uint8_t*)platform_aligned_alloc(64, 3 * 16384 + 8192);
    if (!block) return;
    src = block;
    // The destination starts 20,544 bytes into the block, a multiple of 64, and 20,544 % 4,096 =
    // 64, so it sits one cache line past the source's page offset. It ends at 36,928, well within
    // the 57,344 bytes allocated.
    dst = block + 16384 + 4096 + 64;
    memcpy(src, bytes.data(), 16384);
    memset(dst, 0, 16384);
  }
  ~CopyBuffers() { platform_aligned_free(block); }
  CopyBuffers(const CopyBuffers&) = delete;
  CopyBuffers& operator=(const CopyBuffers&) = delete;
};

// Both pointers must lie on 16-byte boundaries, as the aligned loads and stores fault otherwise.
// It copies whole blocks of 64 bytes and leaves a remainder alone: a size of 100 would copy 64.
// The 16,384 used here makes exactly 256 rounds.
void copy_unrolled(uint8_t* dst, const uint8_t* src, size_t size) {
  for (size_t i = 0; i + 64 <= size; i += 64) {
    const __m128i a = _mm_load_si128((const __m128i*)(src + i));
    const __m128i b = _mm_load_si128((const __m128i*)(src + i + 16));
    const __m128i c = _mm_load_si128((const __m128i*)(src + i + 32));
    const __m128i d = _mm_load_si128((const __m128i*)(src + i + 48));
    _mm_store_si128((__m128i*)(dst + i), a);
    _mm_store_si128((__m128i*)(dst + i + 16), b);
    _mm_store_si128((__m128i*)(dst + i + 32), c);
    _mm_store_si128((__m128i*)(dst + i + 48), d);
    __asm__ volatile("" ::: "memory");  // kept a loop of moves, not turned into a library call
  }
}

void BM_Memcpy16K(benchmark::State& state) {
  CopyBuffers b(mesh_bytes());
  if (!b.block) return state.SkipWithError("no memory");
  for (auto _ : state) {
    memcpy(b.dst, b.src, 16384);
    // Tells the compiler that the copied bytes may be read, so it cannot drop the copy as having
    // no effect.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 16384);
}
BENCHMARK(BM_Memcpy16K);

void BM_Memcpy16KMoves(benchmark::State& state) {
  CopyBuffers b(mesh_bytes());
  if (!b.block) return state.SkipWithError("no memory");
  for (auto _ : state) {
    copy_unrolled(b.dst, b.src, 16384);
    benchmark::ClobberMemory();
  }
  // The comparison comes after the loop so that it costs no measured time, and it shows that the
  // hand-written copy moved everything.
  if (memcmp(b.dst, b.src, 16384) != 0) state.SkipWithError("copy differs");
  state.SetBytesProcessed((int64_t)state.iterations() * 16384);
}
BENCHMARK(BM_Memcpy16KMoves);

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
      // Argument 1 goes through runtime_draw_module and argument 0 calls Vulkan directly; the
      // create info is the same for both. The registry path leaves its modules in g_draw->modules,
      // which is where the clean-up looks for them.
      if (through_registry) {
        if (runtime_draw_module(d, g_draw, &info, &m) != 0) return state.SkipWithError("module");
      } else if (vk->vkCreateShaderModule(d->device, &info, nullptr, &raw[i]) != VK_SUCCESS) {
        return state.SkipWithError("module");
      }
    }
    // Destroying the modules is not part of the comparison, so the clock is stopped. The slots are
    // set back to null so that the next iteration has to create the modules again and does not
    // meet destroyed handles.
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
    // The preload works on the shared g_draw. Its time also goes into a counter in milliseconds,
    // read from a clock around this one call.
    if (runtime_draw_preload(d, &g_draw) != 0) return state.SkipWithError("preload");
    state.counters["warm_up_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_WarmUp)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

namespace {

constexpr uint32_t kFrameDraws = 2000, kFrameTextures = 300, kFrameShapes = kFrameDraws / 2;

// The scene refers to itself: attachments hold the addresses of color, depth and the textures, and
// packets point into shapes. Once it is built, the vectors must not grow and the object must not
// move, or the recorded draws would use stale addresses.
struct FrameScene {
  GpuImage color{};
  GpuImage depth{};
  std::vector<GpuImage> textures;
  std::vector<std::vector<uint8_t>> shapes;
  std::vector<DrawPacket> packets;
  std::vector<DrawAttachments> attachments;
  int ready = -1;
};

FrameScene g_scene;

int scene_images(VulkanDevice* d, FrameScene* sc) {
  const uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  int rc = image_open(d, &sc->color, 64, 48, 1, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                      IMAGE_ENCODING_COLOR, 1);
  if (!rc) {
    rc = image_open(d, &sc->depth, 64, 48, 1, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1);
  }
  // Sized in full before the first image is opened, so the images stay at the addresses that the
  // attachments take later.
  sc->textures.resize(kFrameTextures);
  for (uint32_t i = 0; !rc && i < kFrameTextures; i++) {
    rc = image_open(d, &sc->textures[i], 16, 8, 1, VK_FORMAT_R8G8B8A8_UNORM, usage, VK_IMAGE_ASPECT_COLOR_BIT,
                    IMAGE_ENCODING_COLOR, 1);
  }
  // All 302 transitions go into one command and one submission instead of a round trip for each
  // image.
  if (!rc) rc = vk_command_begin(d);
  if (!rc) rc = image_transition(d, &sc->color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  if (!rc) {
    rc = image_transition(d, &sc->depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                          VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  }
  for (uint32_t i = 0; !rc && i < kFrameTextures; i++) {
    rc = image_transition(d, &sc->textures[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT, 1);
  }
  if (!rc) rc = vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr);
  if (!rc) rc = vk_command_wait(d, 5000000000ull);
  if (rc) return rc;
  // The layouts are noted on the host side only after the wait has succeeded. On a failure the
  // function has already returned, and the images do not claim a layout the device may not have
  // reached.
  image_layout_set(&sc->color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
  image_layout_set(&sc->depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
  for (GpuImage& t : sc->textures) image_layout_set(&t, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
  return 0;
}

// Kinds 0 (pre-transformed, textured), 4 (textured) and 12 (untextured) in turn; draw i and
// draw i + 1,000 share their geometry.
int scene_build(VulkanDevice* d, FrameScene* sc) {
  int rc = scene_images(d, sc);
  if (rc) return rc;
  sc->shapes.resize(kFrameShapes);
  sc->packets.resize(kFrameDraws);
  sc->attachments.resize(kFrameDraws);
  for (uint32_t i = 0; i < kFrameDraws; i++) {
    // Draw 1,001 has shape 1 and pick 1, so it gets kind 4, program 2 and 24 + 1 % 41 = 25
    // vertices, the same as draw 1. The state set further down depends on i, so two draws with the
    // same geometry can still differ in culling, blending and texture.
    const uint32_t shape = i % kFrameShapes;
    const uint32_t pick = shape % 3;
    const uint32_t kind = pick == 0 ? 0 : pick == 1 ? 4 : 12, program = pick == 0 ? 0 : pick == 1 ? 2 : 13;
    const uint32_t count = 24 + shape % 41;
    DrawPacket p = {};
    p.kind = kind;
    p.program = program;
    p.vertex_count = count;
    std::vector<uint8_t>& bytes = sc->shapes[shape];
    if (bytes.empty()) {
      const uint32_t stride = packet_vertex_stride(&p);
      bytes.assign((size_t)stride * count, 0);
      for (uint32_t v = 0; v < count; v++) {
        if (kind == 0) {
          float f[12] = {(float)(v % 8) / 8.0f - 0.5f, (float)(v / 8) / 8.0f - 0.5f, 0.0f, 1.0f, 1, 1, 1, 1,
                         0.5f, 0.5f, 0.0f, 1.0f};
          // A small shift in x keeps the shapes apart. Shapes 0 and 123 are both kind 0 with 24
          // vertices and would otherwise hold identical bytes, making more than half of the
          // geometry repeat. Shape 123 moves by 123 / 4096, about 0.03, and no shape moves by as
          // much as 0.25.
          f[0] += (float)shape / 4096.0f;
          memcpy(&bytes[(size_t)v * stride], f, sizeof f);
        } else {
          for (uint32_t b = 0; b < stride; b++) bytes[(size_t)v * stride + b] = (uint8_t)(b * 7 + 3 + v + shape);
        }
      }
    }
    p.vertices = bytes.data();
    p.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    p.target_width = 64;
    p.target_height = 48;
    p.scissor_width = 64;
    p.scissor_height = 48;
    p.viewport_width = 64;
    p.viewport_height = 48;
    p.viewport_max_depth = 1;
    p.color_write_mask = 15;
    p.depth_compare = VK_COMPARE_OP_ALWAYS;
    p.cull_mode = i % 2;
    // Blending switches every seven draws while the cull mode switches on each draw, so the state
    // changes are spread through the frame: draw 6 is unblended, draws 7 to 13 are blended, draw
    // 14 is unblended again.
    p.blend_enable = (i / 7) % 2;
    p.blend_src = VK_BLEND_FACTOR_SRC_ALPHA;
    p.blend_dst = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    p.sampler0 = {0, 0, 1, 1, 0, 0.0f, 1.0f, 0.0f};
    p.sampler1 = p.sampler0;
    p.sampler2 = p.sampler0;
    p.deferred = 1;
    sc->packets[i] = p;
    DrawAttachments a = {};
    a.color = &sc->color;
    a.depth = &sc->depth;
    // An untextured draw keeps a null stage. The step of 7 makes neighbouring textured draws use
    // different textures: draw 100 takes 100, draw 102 takes 714 % 300 = 114.
    if (packet_texture_stages(&p)) a.stages[0] = &sc->textures[(i * 7) % kFrameTextures];
    sc->attachments[i] = a;
  }
  return 0;
}

FrameScene* scene(VulkanDevice* d) {
  // Built at first use and kept. A positive failure code is kept too, and then the later callers
  // get null at once.
  if (g_scene.ready < 0) g_scene.ready = scene_build(d, &g_scene);
  return g_scene.ready ? nullptr : &g_scene;
}

// Records and submits the frame but does not wait for it. The batch belongs to the caller, who has
// to close it on failure as well, since an error can come after the open.
int frame_batch(VulkanDevice* d, FrameScene* sc, DrawBatch** batch) {
  DrawAttachments open = {};
  open.color = &sc->color;
  open.depth = &sc->depth;
  int rc = draw_batch_open(d, &g_draw, batch, &open);
  for (uint32_t i = 0; !rc && i < kFrameDraws; i++) rc = draw_batch_add(d, *batch, &sc->attachments[i], &sc->packets[i]);
  if (!rc) rc = draw_batch_submit(d, *batch);
  return rc;
}

void BM_BatchFrame(benchmark::State& state) {
  VulkanDevice* d = device();
  FrameScene* sc = d ? scene(d) : nullptr;
  if (!sc) return state.SkipWithError("no device or scene");
  for (auto _ : state) {
    DrawBatch* batch = nullptr;
    int rc = frame_batch(d, sc, &batch);
    // Waiting for the device and closing the batch are left out of the time, so the figure covers
    // the open, the 2,000 adds and the submit. The close runs even if an earlier step failed, and
    // its own result is checked as well.
    state.PauseTiming();
    if (!rc) rc = draw_batch_complete(d, batch);
    const int closed = draw_batch_close(d, &batch);
    state.ResumeTiming();
    if (rc || closed) return state.SkipWithError(d->failure.message);
  }
  state.counters["draws"] = kFrameDraws;
}
BENCHMARK(BM_BatchFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The same draws recorded directly: every state call, binding and draw per draw, with the
// pipelines, sets and buffers an admitted batch left ready.
void BM_RawFrame(benchmark::State& state) {
  VulkanDevice* d = device();
  FrameScene* sc = d ? scene(d) : nullptr;
  if (!sc) return state.SkipWithError("no device or scene");
  // The loop below calls the dynamic state functions through pointers held by the device, which
  // must be present before the first call.
  if (!draw_dynamic_state(d)) return state.SkipWithError("needs the extended dynamic state entry points");
  // This batch is run once and then kept open for the whole benchmark, because its draws own the
  // pipelines, descriptor sets, buffers and offsets that the loop records with.
  DrawBatch* batch = nullptr;
  int rc = frame_batch(d, sc, &batch);
  if (!rc) rc = draw_batch_complete(d, batch);
  if (rc) {
    draw_batch_close(d, &batch);
    return state.SkipWithError(d->failure.message);
  }
  const VulkanDispatch* vk = vk_dispatch();
  for (auto _ : state) {
    rc = vk_command_begin(d);
    if (rc) break;
    VkCommandBuffer cb = d->command_buffer;
    // One render pass covers the frame, taken with its framebuffer from the first draw. That works
    // because the scene gives every draw the same colour and depth images.
    const DrawState* first = batch->draws[0];
    VkRenderPassBeginInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    info.renderPass = first->render_pass;
    info.framebuffer = first->framebuffer;
    info.renderArea.extent = {64, 48};
    vk->vkCmdBeginRenderPass(cb, &info, VK_SUBPASS_CONTENTS_INLINE);
    for (uint32_t i = 0; i < batch->count; i++) {
      const DrawState* s = batch->draws[i];
      const DrawPacket& p = s->packet;
      vk->vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->pipeline);
      d->cmd_set_cull_mode(cb, p.cull_mode);
      d->cmd_set_front_face(cb, (VkFrontFace)p.front_face);
      d->cmd_set_depth_test_enable(cb, p.depth_test);
      d->cmd_set_depth_write_enable(cb, p.depth_write);
      d->cmd_set_depth_compare_op(cb, (VkCompareOp)p.depth_compare);
      d->cmd_set_stencil_test_enable(cb, p.stencil_test);
      // Vulkan takes the operations in the order fail, pass, depth fail, so the pass operation
      // comes second here.
      d->cmd_set_stencil_op(cb, VK_STENCIL_FACE_FRONT_AND_BACK, (VkStencilOp)p.stencil_fail,
                            (VkStencilOp)p.stencil_pass, (VkStencilOp)p.stencil_depth_fail,
                            (VkCompareOp)p.stencil_compare);
      const VkBool32 enable = p.blend_enable;
      d->cmd_set_color_blend_enable(cb, 0, 1, &enable);
      VkColorBlendEquationEXT eq = {(VkBlendFactor)p.blend_src, (VkBlendFactor)p.blend_dst, (VkBlendOp)p.blend_op,
                                    (VkBlendFactor)p.blend_src, (VkBlendFactor)p.blend_dst, (VkBlendOp)p.blend_op};
      d->cmd_set_color_blend_equation(cb, 0, 1, &eq);
      const VkColorComponentFlags mask = p.color_write_mask;
      d->cmd_set_color_write_mask(cb, 0, 1, &mask);
      const VkViewport v = {p.viewport_x, p.viewport_y, p.viewport_width, p.viewport_height, 0.0f, 1.0f};
      vk->vkCmdSetViewport(cb, 0, 1, &v);
      const VkRect2D r = {{p.scissor_x, p.scissor_y}, {p.scissor_width, p.scissor_height}};
      vk->vkCmdSetScissor(cb, 0, 1, &r);
      const float c[4] = {0, 0, 0, 0};
      vk->vkCmdSetBlendConstants(cb, c);
      vk->vkCmdSetStencilCompareMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.stencil_compare_mask);
      vk->vkCmdSetStencilWriteMask(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.stencil_write_mask);
      vk->vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.stencil_reference);
      const VkBuffer vertex = s->buffers[POOL_VERTEX]->buffer;
      const VkDeviceSize zero = 0;
      // The vertex buffer is bound at offset 0 for every draw; the draw call's first_vertex picks
      // out the geometry inside it.
      vk->vkCmdBindVertexBuffers(cb, 0, 1, &vertex, &zero);
      const uint32_t offsets[2] = {(uint32_t)s->offsets[POOL_UNIFORM], (uint32_t)s->offsets[POOL_PAYLOAD]};
      // Vulkan wants exactly one offset for each dynamic buffer in the set. A draw without a
      // payload buffer has just the uniform one, so the second offset is filled in but not
      // counted.
      vk->vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s->pipeline_layout, 0, 1, &s->descriptor_set,
                                  s->buffers[POOL_PAYLOAD] ? 2 : 1, offsets);
      vk->vkCmdDraw(cb, p.vertex_count, 1, s->first_vertex, 0);
    }
    vk->vkCmdEndRenderPass(cb);
    rc = vk_command_submit(d, 0, nullptr, nullptr, 0, nullptr);
    // As in the batch benchmark, device time is not measured. The wait is still needed in each
    // iteration, because the next one records into the same command buffer.
    state.PauseTiming();
    if (!rc) rc = vk_command_wait(d, 5000000000ull);
    state.ResumeTiming();
    if (rc) break;
  }
  // Closed only after the loop, when the last successful submission has been waited for, since the
  // recorded commands use objects the batch holds.
  draw_batch_close(d, &batch);
  if (rc) state.SkipWithError(d->failure.message);
  state.counters["draws"] = kFrameDraws;
}
BENCHMARK(BM_RawFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
