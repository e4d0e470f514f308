// The render core's command path against the operations it calls, on one device in one
// run. On a CPU driver run with ZARN_VK_ALLOW_CPU=1. The targets: a synthetic frame of
// 2,000 batched draws over 300 textures through kinds 17 and 18 within 1.2x of the same
// draws through the batch operations directly; kind 14 within 5x of reading the level
// view's size directly; the capture replay of that frame within 1.5x of its original
// execution through the commands.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "host/runtime/host_thread.h"
#include "vulkan/core/render_command.h"
#include "vulkan/draw/capture_replay.h"
#include "vulkan/draw/runtime_draw.h"
#include "vulkan/draw/runtime_pass.h"
#include "vulkan/images/packet_arena.h"

namespace {

// Builds one frame of 2,000 draws over 300 textures and times the same work by two routes:
// commands given to render_core_execute, and direct calls to the batch and level-view operations
// beneath it. The scene lives in a single Frame that frame() builds on first use and the
// benchmarks then share, so its textures, target view and draw lists stay alive between them.
// batch() turns those lists into a command, which command_frame() follows with a frame end. The
// replay benchmark records a clear and a batch into a capture, seals it, and times drawing from
// the capture alone.
constexpr uint32_t kDraws = 2000, kTextures = 300, kW = 64, kH = 48;

struct Frame {
  VulkanDevice device{};
  RenderCore* core = nullptr;
  RenderTexture* target = nullptr;
  TextureLevelView* view = nullptr;
  RenderTexture* textures[kTextures] = {};
  // The vectors below hang together by raw pointers: packets point into shapes, items point at
  // packets. build() therefore sizes shapes and packets before it takes an address, and a later
  // resize of either would leave the draw lists dangling.
  std::vector<std::vector<uint8_t>> shapes;
  std::vector<DrawPacket> packets;
  std::vector<const DrawPacket*> items;
  // Three slots per draw, so draw 5 owns slots 15 to 17. Its first slot is set when the draw
  // samples a texture, and the remaining slots stay null.
  std::vector<RenderTexture*> item_textures;
  // -1 until build() has run, then its return code: 0 for a usable frame, anything else for a
  // failed set-up.
  int ready = -1;
};

Frame g_frame;

// The command goes in by reference because some kinds write results back into it; the level query
// reads its width from there.
int run(Frame* f, RenderCoreCommand& c) { return render_core_execute(f->core, nullptr, &c); }

// Zeroing the whole command matters: callers set just the fields their kind needs and leave the
// other pointers null and flags 0.
RenderCoreCommand cmd(uint32_t kind) {
  RenderCoreCommand c = {};
  c.kind = kind;
  return c;
}

int open_texture(Frame* f, RenderTexture** slot, uint32_t w, uint32_t h, uint32_t usage) {
  RenderCoreCommand c = cmd(RENDER_CMD_TEXTURE_OPEN);
  c.texture_slot = slot;
  c.width = w;
  c.height = h;
  c.levels = 1;
  c.extra_usage = usage;
  return run(f, c);
}

int clear_target(Frame* f) {
  TargetClear clear = {};
  RenderCoreCommand c = cmd(RENDER_CMD_CLEAR_BEGIN);
  c.color_view = f->view;
  c.clear = &clear;
  c.clear_flags = 1;
  c.close_at_once = 1;
  return run(f, c);
}

// Kinds 0 (textured), 4 (textured) and 12 (untextured) in turn over 300 textures; draw i
// and draw i + 1,000 share their geometry.
int build(Frame* f) {
  // The thread is claimed before the device is opened. From here each step runs only while rc is
  // 0, so the first failure's code is the one reported and returned.
  host_thread_claim();
  VulkanDevice* d = &f->device;
  int rc = zarn_vk_instance_open(d, 0, nullptr);
  if (!rc) rc = zarn_vk_device_open(d, VK_NULL_HANDLE);
  const RenderCoreConfig config = {RENDER_CORE_CONFIG_VERSION, 0, 1, 640, 480, RENDER_CORE_MAX_BUDGET};
  if (!rc) rc = render_core_create(&f->core, d, &config, nullptr);
  if (!rc) rc = open_texture(f, &f->target, kW, kH, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
  if (!rc) {
    RenderCoreCommand c = cmd(RENDER_CMD_LEVEL_VIEW_OPEN);
    c.texture_slot = &f->target;
    c.view_slot = &f->view;
    rc = run(f, c);
  }
  if (!rc) rc = clear_target(f);
  std::vector<uint8_t> texels(16 * 8 * 4, 200);
  // One 16 x 8 image of 512 bytes, in rows of 64, is the source for all 300 textures. The level
  // holds a pointer into texels, so texels has to outlive the opens below.
  const RgbaLevel level = {texels.data(), 16, 8, texels.size(), 16 * 4};
  for (uint32_t i = 0; !rc && i < kTextures; i++) {
    RenderCoreCommand c = cmd(RENDER_CMD_TEXTURE_OPEN);
    c.texture_slot = &f->textures[i];
    c.width = 16;
    c.height = 8;
    c.levels = 1;
    c.pixel_levels = &level;
    rc = run(f, c);
  }
  if (rc) {
    fprintf(stderr, "set-up failed: %d %s (a CPU driver needs ZARN_VK_ALLOW_CPU=1)\n", rc, d->failure.message);
    return rc;
  }
  f->shapes.resize(kDraws / 2);
  f->packets.resize(kDraws);
  f->item_textures.assign(kDraws * 3, nullptr);
  for (uint32_t i = 0; i < kDraws; i++) {
    // Draw 1,501 has shape 501 and pick 0, so it is kind 0 with program 0 and 24 + 501 % 41 = 33
    // vertices. Counts run from 24 to 64. Everything that fixes the vertex bytes comes from shape
    // rather than i, which is what lets two draws share them.
    const uint32_t shape = i % (kDraws / 2), pick = shape % 3;
    DrawPacket p = {};
    p.kind = pick == 0 ? 0 : pick == 1 ? 4 : 12;
    p.program = pick == 0 ? 0 : pick == 1 ? 2 : 13;
    p.vertex_count = 24 + shape % 41;
    std::vector<uint8_t>& bytes = f->shapes[shape];
    // The first draw of a shape fills its bytes; the draw 1,000 later finds them present and
    // points at the same memory.
    if (bytes.empty()) {
      const uint32_t stride = packet_vertex_stride(&p);
      bytes.assign((size_t)stride * p.vertex_count, 0);
      for (uint32_t v = 0; v < p.vertex_count; v++) {
        if (p.kind == 0) {
          // Positions lie on a grid eight vertices wide: vertex 13 gets x = 5/8 - 0.5 = 0.125 and
          // y = 1/8 - 0.5 = -0.375. The 12 floats take 48 bytes, so the stride of kind 0 must not
          // be smaller or the last vertex would run past the buffer.
          float v4[12] = {(float)(v % 8) / 8.0f - 0.5f, (float)(v / 8) / 8.0f - 0.5f, 0.0f, 1.0f, 1, 1, 1, 1,
                          0.5f, 0.5f, 0.0f, 1.0f};
          memcpy(&bytes[(size_t)v * stride], v4, sizeof v4);
        } else {
          for (uint32_t b = 0; b < stride; b++) bytes[(size_t)v * stride + b] = (uint8_t)(b * 7 + 3 + v + shape);
        }
      }
    }
    p.vertices = bytes.data();
    p.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    p.target_width = kW;
    p.target_height = kH;
    p.scissor_width = kW;
    p.scissor_height = kH;
    p.viewport_width = kW;
    p.viewport_height = kH;
    p.viewport_max_depth = 1;
    p.color_write_mask = 15;
    p.depth_compare = VK_COMPARE_OP_ALWAYS;
    p.cull_mode = i % 2;
    p.sampler0 = {0, 0, 1, 1, 0, 0.0f, 1.0f, 0.0f};
    p.sampler1 = p.sampler0;
    p.sampler2 = p.sampler0;
    p.deferred = 1;
    f->packets[i] = p;
    // 7 and 300 share no factor, so 300 successive values of i reach 300 different textures; draw
    // 100 takes 700 % 300 = 100. Draws without texture stages keep their null slot.
    if (packet_texture_stages(&p)) f->item_textures[i * 3] = f->textures[(i * 7) % kTextures];
  }
  for (const DrawPacket& p : f->packets) f->items.push_back(&p);
  return 0;
}

Frame* frame() {
  // A positive code from build() stays in ready, so later benchmarks skip at once instead of
  // repeating a set-up that failed.
  if (g_frame.ready < 0) g_frame.ready = build(&g_frame);
  return g_frame.ready ? nullptr : &g_frame;
}

RenderCoreCommand batch(Frame* f) {
  RenderCoreCommand c = cmd(RENDER_CMD_BATCH);
  c.color_view = f->view;
  c.items = f->items.data();
  c.item_count = kDraws;
  c.item_textures = f->item_textures.data();
  c.deferral_allowed = 1;
  return c;
}

// The batch is allowed to defer its work, so the frame end belongs to the measured frame too. It
// is not sent when the batch has failed, which keeps the batch's error code.
int command_frame(Frame* f) {
  RenderCoreCommand c = batch(f);
  int rc = run(f, c);
  RenderCoreCommand end = cmd(RENDER_CMD_FRAME_END);
  if (!rc) rc = run(f, end);
  return rc;
}

void BM_CommandBatchFrame(benchmark::State& state) {
  Frame* f = frame();
  if (!f) return state.SkipWithError("no device or frame");
  for (auto _ : state) {
    if (command_frame(f)) return state.SkipWithError(f->device.failure.message);
  }
  state.counters["draws"] = kDraws;
}
// Wall-clock time is used because waiting for the device, or for a CPU driver's own threads, does
// not show up as CPU time of this thread.
BENCHMARK(BM_CommandBatchFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The same draws through the batch operations, with the retains the frame needs.
void BM_DirectBatchFrame(benchmark::State& state) {
  Frame* f = frame();
  if (!f) return state.SkipWithError("no device or frame");
  VulkanDevice* d = &f->device;
  DrawAttachments a = {};
  a.color = texture_level_image(f->view);
  for (auto _ : state) {
    for (RenderTexture* t : f->textures) render_texture_retain(t);
    DrawBatch* b = nullptr;
    // The batch is opened on the core's own RuntimeDraw, the one the command path draws with, so
    // the two benchmarks do not differ in the state they draw through.
    int rc = draw_batch_open(d, &f->core->runtime_draw, &b, &a);
    for (uint32_t i = 0; !rc && i < kDraws; i++) {
      DrawAttachments item = a;
      item.stages[0] = render_texture_image(f->item_textures[i * 3]);
      rc = draw_batch_add(d, b, &item, f->items[i]);
    }
    if (!rc) rc = draw_batch_submit(d, b);
    if (!rc) rc = draw_batch_complete(d, b);
    // The close and the releases below run even after a failed add or submit, so the retains stay
    // balanced in every iteration.
    const int closed = draw_batch_close(d, &b);
    for (RenderTexture*& t : f->textures) {
      // The release takes the address of a pointer, so it is given a copy; the entry in
      // f->textures has to stay valid for the next iteration.
      RenderTexture* held = t;
      render_texture_release(&held);
    }
    if (rc || closed) return state.SkipWithError(d->failure.message);
  }
  state.counters["draws"] = kDraws;
}
BENCHMARK(BM_DirectBatchFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_CommandLevelQuery(benchmark::State& state) {
  Frame* f = frame();
  if (!f) return state.SkipWithError("no device or frame");
  RenderCoreCommand c = cmd(RENDER_CMD_LEVEL_VIEW_QUERY);
  // In build() the view slot receives a new view; here it names the existing one. One command is
  // reused for the whole loop, with its results overwritten each time.
  c.view_slot = &f->view;
  for (auto _ : state) {
    if (run(f, c)) return state.SkipWithError("query refused");
    benchmark::DoNotOptimize(c.width);
  }
}
BENCHMARK(BM_CommandLevelQuery);

void BM_DirectLevelQuery(benchmark::State& state) {
  Frame* f = frame();
  if (!f) return state.SkipWithError("no device or frame");
  for (auto _ : state) {
    const GpuImage* image = texture_level_image(f->view);
    const uint32_t level = texture_level_index(f->view);
    // A level's size is the base size shifted right by its index: at level 0 the 64 x 48 target
    // gives 64 and 48, at level 1 it would give 32 and 24.
    uint32_t w = image->width >> level, h = image->height >> level, s = image->samples;
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(h);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_DirectLevelQuery);

// The frame captured once (a clear and the batch), then drawn again from the capture.
void BM_ReplayFrame(benchmark::State& state) {
  Frame* f = frame();
  if (!f) return state.SkipWithError("no device or frame");
  VulkanDevice* d = &f->device;
  FrameCapture* capture = nullptr;
  // The capture is attached before the clear so that both the clear and the batch after it are
  // recorded.
  RenderCoreCommand c = cmd(RENDER_CMD_CAPTURE_ATTACH);
  c.capture_slot = &capture;
  int rc = run(f, c);
  if (!rc) rc = clear_target(f);
  if (!rc) {
    // A capture step keeps one set of sampled images, so the captured frame samples one
    // texture in every draw.
    c = batch(f);
    c.deferral_allowed = 0;
    c.item_textures = nullptr;
    c.sampled[0] = f->textures[0];
    rc = run(f, c);
  }
  // The capture is sealed here as a target binding would seal it.
  if (!rc) rc = frame_capture_set_target(capture, texture_level_image(f->view));
  // The seal reports success as nonzero, the opposite of the calls around it, so its refusal is
  // turned into an rc of 1.
  if (!rc && !frame_capture_seal(capture)) rc = 1;
  // The core lets go of the capture on the failure path as well, because the capture is destroyed
  // below while the core lives on for other benchmarks.
  f->core->capture = nullptr;
  RuntimeDraw* draw = nullptr;
  CaptureReplay* replay = nullptr;
  if (!rc) rc = capture_replay_create(&replay, d, capture, &draw);
  for (auto _ : state) {
    // A failed set-up leaves the loop here rather than returning, so the teardown below still runs
    // before the error is reported.
    if (rc) break;
    rc = capture_replay_start(replay);
    while (rc == 13) rc = capture_replay_run(replay);
  }
  // Teardown goes from user to used: the replay was created over the capture and the draw, so it
  // is destroyed before either of them.
  if (replay) capture_replay_destroy(&replay);
  runtime_draw_close(d, &draw);
  frame_capture_destroy(&capture);
  if (rc) state.SkipWithError(d->failure.message);
  state.counters["draws"] = kDraws;
}
BENCHMARK(BM_ReplayFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
