// The render core's session path against the transfers it wraps, on the same device in one
// run (a CPU driver needs ZARN_VK_ALLOW_CPU=1). The targets: a clear plus readback of a
// 1280 x 960 target through the core within 1.05x of the same transfers called directly, a
// readback request through prepare, resolve and retire within 1.05x of a direct readback,
// and the span check over four targets with sixteen leases each reported in ns.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "host/runtime/host_thread.h"
#include "vulkan/core/render_core.h"
#include "vulkan/core/render_target.h"
#include "vulkan/core/target_request.h"
#include "vulkan/device/vk_device.h"
#include "vulkan/images/image_transfer.h"

namespace {

// Measures the render core's target operations beside the raw image transfers, sharing one device
// and one core that core() opens on first use. BenchTarget gives a benchmark a cleared target and
// closes it on scope exit. The clear and the request benchmarks each have a direct counterpart
// that moves the same number of bytes, so their throughput figures compare directly. The request
// path needs a binding attached to the target, then prepare, resolve and retire under one token
// for each request. The last benchmark times a lookup over 64 live leases.
const uint32_t kW = 1280, kH = 960;
const uint8_t kColor[4] = {9, 8, 7, 255};

VulkanDevice g_device;
RenderCore* g_core = nullptr;

// The result of the single attempt is kept in opened: 0 hands out g_core, and a positive code
// makes later callers get null without another try. BenchTarget uses g_core directly, so a
// benchmark has to call this before it opens a target.
RenderCore* core() {
  static int opened = -1;
  if (opened < 0) {
    host_thread_claim();
    opened = zarn_vk_instance_open(&g_device, 0, nullptr);
    if (!opened) opened = zarn_vk_device_open(&g_device, VK_NULL_HANDLE);
    if (!opened) {
      const RenderCoreConfig c = {RENDER_CORE_CONFIG_VERSION, 0, 1, kW, kH, RENDER_CORE_MAX_BUDGET};
      opened = render_core_create(&g_core, &g_device, &c, nullptr);
    }
    if (opened) fprintf(stderr, "core open failed: %d %s (a CPU driver needs ZARN_VK_ALLOW_CPU=1)\n", opened,
                        g_device.failure.message);
  }
  return opened ? nullptr : g_core;
}

RenderTargetSpec spec(uint32_t w, uint32_t h) {
  // The cast comes first so the product is formed in 64 bits. For 1280 x 960 it is 1,228,800
  // pixels, and the last two fields of the spec become 19,660,800.
  const uint64_t pixels = (uint64_t)w * h;
  return RenderTargetSpec{RENDER_TARGET_SPEC_VERSION, 1, RENDER_TARGET_KIND, 1, w, h, pixels * 16, pixels * 16};
}

// A target of the core with both colour images cleared, closed at the end.
struct BenchTarget {
  RenderTarget* t = nullptr;
  bool open(uint32_t w, uint32_t h) {
    const RenderTargetSpec s = spec(w, h);
    if (render_target_create(g_core, &t, &s)) return false;
    // Clears colour image 1 first and then, with the index changed, image 0. If either clear
    // fails, t is already set, so the destructor still closes the target.
    RenderTargetClear c = {1, {kColor[0], kColor[1], kColor[2], kColor[3]}, 1.0, 0};
    if (render_target_clear(g_core, t, &c)) return false;
    c.color_index = 0;
    return render_target_clear(g_core, t, &c) == 0;
  }
  ~BenchTarget() {
    if (t) render_target_close(g_core, &t);
  }
};

void BM_CoreClearReadback(benchmark::State& state) {
  BenchTarget target;
  if (!core() || !target.open(kW, kH)) return state.SkipWithError("no target");
  RenderTargetClear c = {0, {kColor[0], kColor[1], kColor[2], kColor[3]}, 1.0, 0};
  for (auto _ : state) {
    // A changed colour each time means consecutive clears do not write the same value.
    c.color[0]++;
    if (render_target_clear(g_core, target.t, &c) || render_target_readback(g_core, target.t, 0)) {
      return state.SkipWithError("core clear or readback failed");
    }
  }
  // Eight bytes per pixel, four of colour and four of depth, or 9,830,400 bytes an iteration. The
  // other readback benchmarks count the same way.
  state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 8);
}
BENCHMARK(BM_CoreClearReadback)->Unit(benchmark::kMillisecond);

void BM_DirectClearReadback(benchmark::State& state) {
  if (!core()) return state.SkipWithError("no device");
  VulkanDevice* d = &g_device;
  GpuImage color = {}, depth = {};
  TransferScratch scratch = {};
  const uint32_t usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  const uint64_t n = (uint64_t)kW * kH * 4;
  // Colour and depth each get 4,915,200 bytes, allocated ahead of the loop so that allocation is
  // not part of the measured transfer.
  std::vector<uint8_t> out_color(n), out_depth(n);
  if (image_open(d, &color, kW, kH, 1, RENDER_COLOR_FORMAT, usage, VK_IMAGE_ASPECT_COLOR_BIT, IMAGE_ENCODING_COLOR,
                 1) ||
      image_open(d, &depth, kW, kH, 1, RENDER_DEPTH_STENCIL_FORMAT,
                 VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                     VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                 VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, IMAGE_ENCODING_DEPTH_STENCIL, 1)) {
    return state.SkipWithError("image open failed");
  }
  uint8_t rgba[4] = {kColor[0], kColor[1], kColor[2], kColor[3]};
  for (auto _ : state) {
    rgba[0]++;
    // The order is the point of this chain: the clear's transfer is closed before the readback
    // starts on the same scratch, and the readback's is closed before the next iteration clears
    // again. The first failing call stops the chain and ends the loop.
    if (images_clear(d, &scratch, &color, &depth, rgba, 1.0, 0) || transfer_close(d, &scratch) ||
        images_readback(d, &scratch, &color, &depth, out_color.data(), n, out_depth.data(), n) ||
        transfer_close(d, &scratch)) {
      state.SkipWithError("direct transfer failed");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 8);
  // A failure in the middle of the chain can leave the scratch in use, so it is closed once more
  // here, ahead of the images its transfers refer to.
  transfer_close(d, &scratch);
  image_close(d, &depth);
  image_close(d, &color);
}
BENCHMARK(BM_DirectClearReadback)->Unit(benchmark::kMillisecond);

// The executor's side of a request, reduced to what the core asks of it.
struct BenchBinding {
  TargetRequestBinding b = {};
  const TargetRequest* request = nullptr;
};

int bench_validate(void*, const TargetRequestBinding*) { return 1; }

int bench_register(void* user, const TargetRequestBinding*, uint64_t, const TargetRequestDescription*,
                   const TargetRequest** registered, LoadingMaterial*) {
  *registered = ((BenchBinding*)user)->request;
  return 0;
}

void BM_RequestReadback(benchmark::State& state) {
  BenchTarget target;
  if (!core() || !target.open(kW, kH)) return state.SkipWithError("no target");
  BenchBinding binding;
  TargetRequestBinding* b = &binding.b;
  b->owner = 8;
  // The binding stores its own address, so it must not be copied or moved after this. The
  // generation is read from the open target, which is why the target has to exist first.
  b->self = b;
  b->identity = 1;
  b->resource_generation = target.t->resource_generation;
  b->validate = bench_validate;
  b->registry = bench_register;
  b->user = &binding;
  if (render_target_request_attach(g_core, target.t, b)) return state.SkipWithError("attach failed");
  TargetRequest q = {};
  q.version = q.profile = 1;
  q.opcode = 9;
  q.frame_epoch = 1;
  q.readback_mode = 1;
  q.source_sequence = 1;
  binding.request = &q;
  TargetRequestResult result;
  uint64_t token = 1;
  for (auto _ : state) {
    // The expected state is taken again before every prepare, so a request describes the target as
    // the previous request left it and not as it was at the start.
    render_target_state_capture(target.t, &q.expected);
    // The three calls share a token, and the next round uses a higher one, starting from 1. An
    // error in any of them ends the loop with the core's own report as the message.
    if (render_target_request_prepare(g_core, target.t, b, token, &q, &result) ||
        render_target_request_resolve(g_core, target.t, b, token, &result) ||
        render_target_request_retire(g_core, target.t, b, token)) {
      state.SkipWithError(g_core->report.detail);
      break;
    }
    token++;
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 8);
  // The binding is a local declared after the target, so it is destroyed first. Detaching here
  // keeps the target from being closed while still attached to a binding that no longer exists.
  render_target_request_detach(g_core, target.t, b);
}
BENCHMARK(BM_RequestReadback)->Unit(benchmark::kMillisecond);

void BM_DirectReadback(benchmark::State& state) {
  BenchTarget target;
  if (!core() || !target.open(kW, kH)) return state.SkipWithError("no target");
  VulkanDevice* d = &g_device;
  TransferScratch scratch = {};
  const uint64_t n = (uint64_t)kW * kH * 4;
  std::vector<uint8_t> out_color(n), out_depth(n);
  for (auto _ : state) {
    // Reads colour image 0 and the depth image of a real core target, so the images are the same
    // kind as in the request benchmark and the difference is the request handling.
    if (images_readback(d, &scratch, &target.t->color[0], &target.t->depth, out_color.data(), n, out_depth.data(),
                        n) ||
        transfer_close(d, &scratch)) {
      state.SkipWithError("direct readback failed");
      break;
    }
  }
  state.SetBytesProcessed((int64_t)state.iterations() * kW * kH * 8);
}
BENCHMARK(BM_DirectReadback)->Unit(benchmark::kMillisecond);

void BM_SpanIsFree(benchmark::State& state) {
  if (!core()) return state.SkipWithError("no device");
  BenchTarget targets[4];
  // Four targets with 16 leases make 64 entries. They are static and the library may call this
  // function several times, so each lease is zeroed below before it is used again.
  static TargetLease leases[4][16];
  for (uint32_t i = 0; i < 4; i++) {
    if (!targets[i].open(64, 48) || render_target_readback(g_core, targets[i].t, 0)) {
      return state.SkipWithError("no target");
    }
    for (TargetLease& l : leases[i]) {
      memset(&l, 0, sizeof l);
      if (render_target_lease(g_core, targets[i].t, &l)) return state.SkipWithError("lease failed");
    }
  }
  // A heap block of its own, apart from the targets' memory, so the question asked is about a span
  // that no lease covers.
  std::vector<uint8_t> free_span(4096);
  for (auto _ : state) {
    bool ok = render_core_span_is_free(g_core, free_span.data(), free_span.size());
    benchmark::DoNotOptimize(ok);
  }
  // Leases go back before the targets array leaves scope, where the destructors close the targets
  // they belong to.
  for (uint32_t i = 0; i < 4; i++) {
    for (TargetLease& l : leases[i]) render_target_lease_release(g_core, targets[i].t, &l);
  }
}
BENCHMARK(BM_SpanIsFree);

}  // namespace
