#include "gfx/draw/graphics_batcher.h"

#include <string.h>

#include "gfx/draw/producer_ops.h"
#include "host/common/status.h"
#include "host/platform/clock.h"
#include "host/platform/thread.h"

namespace {

const BatcherQueueOps kQueue = {graphics_batcher_flush};
const BatcherQueueOps* g_queue = &kQueue;

// Saturating: a counter at its maximum stays there.
void count(uint64_t* counter) {
  if (*counter != UINT64_MAX) ++*counter;
}

// The host's answer as a status code: a host failure its native error (16 for not now,
// else 5); the result word 0 success, 10, 12 and 13 busy, 9 out of memory, others 5.
int host_code(const TitleStatus& s, int32_t result) {
  if (s.code != TITLE_OK) return s.native != 0 ? s.native : s.code == TITLE_NOT_NOW ? ZARN_EBUSY : ZARN_EIO;
  switch (result) {
    case 0: return ZARN_OK;
    case 10: case 12: case 13: return ZARN_EBUSY;
    case 9: return ZARN_ENOMEM;
    default: return ZARN_EIO;
  }
}

// One image command: the handle travels in a cell the host clears on release.
int image_command(GraphicsBatcher* b, uint32_t kind, uint64_t image, TitleStatus* status, int32_t* result,
                  uint64_t* after) {
  void* cell = (void*)(uintptr_t)image;
  RenderCommand c = {};
  c.kind = kind;
  c.texture_slot = &cell;
  int ok = graphics_batcher_command(b, &c, status);
  if (result) *result = c.result;
  if (after) *after = (uint64_t)(uintptr_t)cell;
  return ok;
}

void drop_use(GraphicsBatcher* b, uint64_t image, uint32_t hint) {
  int32_t slot = b->cache[hint & (IMAGE_CACHE_SLOTS - 1)].image == image ? (int32_t)(hint & (IMAGE_CACHE_SLOTS - 1))
                                                                         : image_cache_find(b, image);
  if (slot >= 0 && b->cache[slot].uses > 0) --b->cache[slot].uses;
}

int flush_for(GraphicsBatcher* b, uint32_t reason) {
  if (b->queue.count == 0 && !b->pending_submission) return 1;
  return g_queue->flush(b, reason);
}

}  // namespace

const BatcherQueueOps* batcher_queue_ops(void) { return g_queue; }
const BatcherQueueOps* batcher_queue_ops_install(const BatcherQueueOps* ops) {
  const BatcherQueueOps* before = g_queue;
  g_queue = ops ? ops : &kQueue;
  return before;
}

void graphics_batcher_latch_failure(GraphicsBatcher* b, const TitleStatus* s, const RenderCommand* c) {
  if (!b || b->failure_latched) return;
  b->failure_latched = 1;
  b->failure = s ? *s : TitleStatus{};
  memset(b->failure_detail, 0, sizeof b->failure_detail);
  if (c) {
    static_assert(sizeof c->args.failure_detail <= BATCHER_FAILURE_DETAIL, "the detail fits");
    memcpy(b->failure_detail, c->args.failure_detail, sizeof c->args.failure_detail);
  }
}

namespace {

// The presenter keeps the whole target borrowed until it retires the frame it was handed,
// which the host does a pass or two after the draw frame ended: a command that meets that
// borrow (the host's not now with the target's busy 10) goes again until the present
// retires, the host stops or two minutes pass.
const uint64_t kTargetBusyWaitNs = 120ull * 1000000000ull;

bool target_busy(const TitleStatus& s) { return s.code == TITLE_NOT_NOW && s.native == 10; }

TitleStatus execute_past_busy_target(GraphicsBatcher* b, RenderCommand* c) {
  TitleStatus s = gfx_producer_ops()->execute(b->producer, c);
  uint64_t start = 0, now = 0;
  if (!target_busy(s) || platform_perf_counter_ns(&start) != 0) return s;
  while (target_busy(s) && gfx_producer_ops()->stop_requested(b->producer) == 0) {
    if (platform_perf_counter_ns(&now) != 0 || now - start > kTargetBusyWaitNs) break;
    platform_thread_yield();
    c->result = 12;
    s = gfx_producer_ops()->execute(b->producer, c);
  }
  return s;
}

}  // namespace

int graphics_batcher_command(GraphicsBatcher* b, RenderCommand* c, TitleStatus* status) {
  if (status) *status = TitleStatus{};
  if (!b || !c) return 0;
  c->result = 12;
  TitleStatus s = execute_past_busy_target(b, c);
  if (status) *status = s;
  if (s.code == TITLE_OK && c->result == 0) return 1;
  // The host going away at the end of a frame is the stop, not a failure of the frame.
  // Once the producer is asked to stop the host refuses all but releases (11).
  const bool stopping = s.code == TITLE_OK ? c->result == 12 || c->result == 13
                                           : (s.code == TITLE_NOT_NOW || s.code == TITLE_TIMED_OUT ||
                                              s.code == TITLE_STOPPED) &&
                                                 gfx_producer_ops()->stop_requested(b->producer) > 0;
  if (stopping && b->end_of_frame) {
    b->stop = 1;
    return 0;
  }
  graphics_batcher_latch_failure(b, &s, c);
  return 0;
}

// The host stopped the frame or has asked the producer to stop: whatever the frame met then
// (a refused command, a present the closing host cancelled) is the quit, not a failure.
int graphics_batcher_host_quitting(const GraphicsBatcher* b) {
  if (!b) return 0;
  if (b->failure_latched && b->failure.code == TITLE_STOPPED) return 1;
  return b->producer && gfx_producer_ops()->stop_requested(b->producer) > 0;
}

int graphics_batcher_set_viewport(GraphicsBatcher* b, int32_t x, int32_t y, int32_t w, int32_t h, float depth_min,
                                  float depth_max) {
  if (!b) return 0;
  b->viewport = BatcherViewport{x, y, w, h, depth_min, depth_max};
  return 1;
}

// ---- the image cache ----------------------------------------------------------------------

uint32_t image_cache_home(uint64_t image) { return (((uint32_t)image >> 4) * 21u) & (IMAGE_CACHE_SLOTS - 1); }

int32_t image_cache_find(const GraphicsBatcher* b, uint64_t image) {
  if (!b || image == 0) return -1;
  uint32_t s = image_cache_home(image);
  for (uint32_t probe = 0; probe < IMAGE_CACHE_SLOTS; ++probe, s = (s + 1) & (IMAGE_CACHE_SLOTS - 1)) {
    if (b->cache[s].image == image) return (int32_t)s;
    if (b->cache[s].image == 0) return -1;
  }
  return -1;
}

void image_cache_insert(GraphicsBatcher* b, uint64_t image) {
  uint32_t s = image_cache_home(image);
  for (uint32_t probe = 0; probe < IMAGE_CACHE_SLOTS; ++probe, s = (s + 1) & (IMAGE_CACHE_SLOTS - 1)) {
    if (b->cache[s].image != 0) continue;
    b->cache[s] = ImageCacheEntry{image, 1, ++b->stamp};
    ++b->cache_count;
    if (b->cache_count > b->cache_max) b->cache_max = b->cache_count;
    return;
  }
}

// Backward shift: later entries of the chain move into the hole unless their home lies
// after it, so that every search still meets them before an empty slot.
void image_cache_remove_at(GraphicsBatcher* b, uint32_t slot) {
  const uint32_t mask = IMAGE_CACHE_SLOTS - 1;
  uint32_t hole = slot & mask;
  if (b->cache[hole].image == 0) return;
  b->cache[hole] = ImageCacheEntry{};
  if (b->cache_count > 0) --b->cache_count;
  uint32_t s = (hole + 1) & mask;
  for (uint32_t step = 1; step < IMAGE_CACHE_SLOTS && b->cache[s].image != 0; ++step, s = (s + 1) & mask) {
    uint32_t home = image_cache_home(b->cache[s].image);
    if (((s - home) & mask) >= ((s - hole) & mask)) {
      b->cache[hole] = b->cache[s];
      b->cache[s] = ImageCacheEntry{};
      hole = s;
    }
  }
}

int image_cache_evict_one(GraphicsBatcher* b) {
  if (!b) return 0;
  int32_t best = -1;
  for (uint32_t s = 0; s < IMAGE_CACHE_SLOTS; ++s) {
    const ImageCacheEntry& e = b->cache[s];
    if (e.image != 0 && e.uses == 0 && (best < 0 || e.stamp < b->cache[best].stamp)) best = (int32_t)s;
  }
  if (best < 0) return 0;
  b->releasing = b->cache[best].image;
  int ok = image_command(b, RENDER_KIND_IMAGE_RELEASE, b->releasing, nullptr, nullptr, nullptr);
  b->releasing = 0;
  if (!ok) return 0;
  image_cache_remove_at(b, (uint32_t)best);
  count(&b->cache_evictions);
  return 1;
}

int graphics_batcher_bind_stage(GraphicsBatcher* b, uint32_t stage, uint64_t image) {
  if (!b || stage >= BATCHER_STAGES || b->failure_latched || b->making_usable || b->releasing) return 0;
  uint64_t old = b->stage_images[stage];
  if (old == image) return 1;
  int32_t slot = -1;
  if (image != 0) {
    slot = image_cache_find(b, image);
    if (slot >= 0) {
      ++b->cache[slot].uses;
      b->cache[slot].stamp = ++b->stamp;
      count(&b->cache_hits);
    } else {
      count(&b->cache_misses);
      if (b->cache_count >= IMAGE_CACHE_EVICT_AT) {
        if (!flush_for(b, BATCHER_FLUSH_EVICTION) || !image_cache_evict_one(b)) return 0;
      }
      b->making_usable = image;
      TitleStatus s = {};
      if (!image_command(b, RENDER_KIND_IMAGE_USABLE, image, &s, nullptr, nullptr)) {
        // Without the host's answer the command may still be running: keep the record.
        if (s.code == TITLE_OK) b->making_usable = 0;
        return 0;
      }
      image_cache_insert(b, image);
      b->making_usable = 0;
      slot = image_cache_find(b, image);
    }
  }
  const uint32_t old_hint = b->stage_hints[stage];
  b->stage_images[stage] = image;
  b->stage_hints[stage] = slot >= 0 ? (uint32_t)slot : 0;
  if (old != 0) drop_use(b, old, old_hint);
  return 1;
}

int image_cache_release(GraphicsBatcher* b, uint64_t image) {
  if (!b) return 0;
  int32_t slot = image_cache_find(b, image);
  if (slot < 0 || b->cache[slot].uses != 0) return 1;
  if (!flush_for(b, BATCHER_FLUSH_EVICTION)) return 0;
  slot = image_cache_find(b, image);
  if (slot < 0) return 1;
  if (!image_command(b, RENDER_KIND_IMAGE_RELEASE, image, nullptr, nullptr, nullptr)) return 0;
  image_cache_remove_at(b, (uint32_t)slot);
  count(&b->cache_evictions);
  return 1;
}

int image_cache_release_unbind(GraphicsBatcher* b, uint64_t image) {
  if (!b || image == 0) return ZARN_EINVAL;
  int32_t slot = image_cache_find(b, image);
  if (slot < 0) {
    for (uint32_t k = 0; k < BATCHER_STAGES; ++k)
      if (b->stage_images[k] == image) return ZARN_EBUSY;
    return ZARN_OK;
  }
  for (uint32_t k = 0; k < BATCHER_STAGES; ++k) {
    if (b->stage_images[k] != image) continue;
    b->stage_images[k] = 0;
    if (b->cache[slot].uses > 0) --b->cache[slot].uses;
  }
  if (b->cache[slot].uses != 0) return ZARN_EBUSY;
  TitleStatus s = {};
  int32_t result = 0;
  uint64_t after = image;
  image_command(b, RENDER_KIND_IMAGE_RELEASE, image, &s, &result, &after);
  if (after == 0) image_cache_remove_at(b, (uint32_t)slot);
  return host_code(s, result);
}

int image_cache_release_all(GraphicsBatcher* b) {
  if (!b) return 0;
  if (!flush_for(b, BATCHER_FLUSH_EXPLICIT)) return 0;
  for (uint32_t k = 0; k < BATCHER_STAGES; ++k) {
    uint64_t image = b->stage_images[k];
    b->stage_images[k] = 0;
    if (image != 0) drop_use(b, image, b->stage_hints[k]);
  }
  for (uint32_t s = 0; s < IMAGE_CACHE_SLOTS; ++s) {
    // Removing repairs the chain, which can move a later entry into this slot.
    while (b->cache[s].image != 0) {
      if (!image_command(b, RENDER_KIND_IMAGE_RELEASE, b->cache[s].image, nullptr, nullptr, nullptr)) return 0;
      image_cache_remove_at(b, s);
    }
  }
  return 1;
}
