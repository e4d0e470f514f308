// The batcher's image cache: binds by stage, the eviction at 384 images, releases with
// unbinding, and the probe chains after removals.
#include <gtest/gtest.h>

#include <set>
#include <stdlib.h>

#include "gfx/draw/graphics_batcher.h"
#include "host/common/status.h"
#include "tests/support/draw_quad.h"
#include "tests/support/gfx_producer_double.h"

namespace {

// Drives the batcher's image cache directly and checks its state beside the commands it sends to a
// recording producer. A bind looks the image up, counts one use per stage that holds it, and sends
// a command when the image is new to the cache. At the threshold a bind first flushes queued
// packets, then releases an unbound image, then announces the new one. Tests clear the recorded
// calls after their setup, so that call 0 is the first command of the step under test. The batcher
// starts as zeroed memory, and its queue is freed before the block that holds it.
struct Cache {
  GfxRecordingProducer producer;
  GraphicsBatcher* b = (GraphicsBatcher*)calloc(1, sizeof(GraphicsBatcher));
  Cache() { b->producer = producer.producer(); }
  ~Cache() {
    graphics_batcher_queue_free(b);
    free(b);
  }
};

// Handles whose home slot is the same: the home uses bits 4..12 times 21.
uint64_t colliding(uint32_t n) { return ((uint64_t)n << 13) | 0x10; }

TEST(ImageCache, ARepeatedBindSendsNothing) {
  Cache c;
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 0, 0x100), 1);
  ASSERT_EQ(c.producer.count(RENDER_KIND_IMAGE_USABLE), 1u);
  int32_t slot = image_cache_find(c.b, 0x100);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(c.b->cache[slot].uses, 1u);
  // The same image on the same stage changes nothing at all: the use count stays at 1 and no hit
  // is counted, which is why the hit counter below reads 1 and not 2.
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 0, 0x100), 1);
  EXPECT_EQ(c.producer.calls().size(), 1u);
  EXPECT_EQ(c.b->cache[slot].uses, 1u);
  // The same image on a second stage is a cache hit: one more use, no command.
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 1, 0x100), 1);
  EXPECT_EQ(c.producer.calls().size(), 1u);
  EXPECT_EQ(c.b->cache[slot].uses, 2u);
  EXPECT_EQ(c.b->cache_hits, 1u);
  // Rebinding the stage to nothing drops its use.
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 1, 0), 1);
  EXPECT_EQ(c.b->cache[slot].uses, 1u);
  // Stages run from 0 to 3, so 4 is the first number refused.
  EXPECT_EQ(graphics_batcher_bind_stage(c.b, 4, 0x200), 0);
}

TEST(ImageCache, AtTheThresholdTheLeastRecentlyUsedUnboundImageGoesFirst) {
  Cache c;
  // Each bind to stage 0 drops the use of the image before it, so after the loop 383 images are
  // cached with no use and only number 384 is bound. The handles run from 0x10 to 0x1800.
  for (uint64_t i = 1; i <= IMAGE_CACHE_EVICT_AT; ++i) ASSERT_EQ(graphics_batcher_bind_stage(c.b, 0, i << 4), 1) << i;
  // Stage 0 still binds the last one; touch the first so that the second is the oldest.
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 1, 1 << 4), 1);
  // Image 1 is unbound again, so a use count does not protect it: only its recent touch keeps it,
  // and image 2, handle 0x20, becomes the victim.
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 1, 0), 1);
  ASSERT_EQ(c.b->cache_count, IMAGE_CACHE_EVICT_AT);
  c.producer.clear();
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 2, 0x9990), 1);
  ASSERT_EQ(c.producer.calls().size(), 2u);
  EXPECT_EQ(c.producer.calls()[0].kind, RENDER_KIND_IMAGE_RELEASE);
  EXPECT_EQ(c.producer.calls()[0].image, 2u << 4);
  EXPECT_EQ(c.producer.calls()[1].kind, RENDER_KIND_IMAGE_USABLE);
  EXPECT_EQ(c.producer.calls()[1].image, 0x9990u);
  EXPECT_LT(image_cache_find(c.b, 2 << 4), 0);
  EXPECT_GE(image_cache_find(c.b, 1 << 4), 0);
  // One image went out and one came in, so the count stays at 384.
  EXPECT_EQ(c.b->cache_count, IMAGE_CACHE_EVICT_AT);
  EXPECT_EQ(c.b->cache_evictions, 1u);
}

TEST(ImageCache, EvictionWithPacketsQueuedSendsThemFirst) {
  Cache c;
  for (uint64_t i = 1; i <= IMAGE_CACHE_EVICT_AT; ++i) ASSERT_EQ(graphics_batcher_bind_stage(c.b, 0, i << 4), 1);
  const float white[4] = {1, 1, 1, 1};
  DrawQuad quad(640, 480, 0, 0, 8, 8, white);
  const BatcherBindings none = {};
  c.b->colour_target = 0xC0;
  ASSERT_EQ(graphics_batcher_draw(c.b, &quad.packet, &none), 1);
  c.producer.clear();
  // A failed flush refuses the bind before anything is evicted.
  c.producer.answer_next(GfxProducerAnswer{TITLE_SYSTEM, 5, 0});
  // The scripted failure is taken by the first command sent, which is the batch. The bind stops
  // there, with neither a release nor an announcement.
  EXPECT_EQ(graphics_batcher_bind_stage(c.b, 1, 0x9990), 0);
  ASSERT_EQ(c.producer.calls().size(), 1u);
  EXPECT_EQ(c.producer.calls()[0].kind, (uint32_t)RENDER_KIND_BATCH);
  EXPECT_EQ(c.b->cache_count, IMAGE_CACHE_EVICT_AT);
  // A second batcher with the same setup gets plain success answers, which shows the full order:
  // batch, release, announcement.
  Cache d;
  for (uint64_t i = 1; i <= IMAGE_CACHE_EVICT_AT; ++i) ASSERT_EQ(graphics_batcher_bind_stage(d.b, 0, i << 4), 1);
  d.b->colour_target = 0xC0;
  ASSERT_EQ(graphics_batcher_draw(d.b, &quad.packet, &none), 1);
  d.producer.clear();
  EXPECT_EQ(graphics_batcher_bind_stage(d.b, 1, 0x9990), 1);
  ASSERT_EQ(d.producer.calls().size(), 3u);
  EXPECT_EQ(d.producer.calls()[0].kind, (uint32_t)RENDER_KIND_BATCH);
  EXPECT_EQ(d.producer.calls()[0].items, 1u);
  EXPECT_EQ(d.producer.calls()[1].kind, (uint32_t)RENDER_KIND_IMAGE_RELEASE);
  EXPECT_EQ(d.producer.calls()[2].kind, (uint32_t)RENDER_KIND_IMAGE_USABLE);
  EXPECT_EQ(d.b->queue.count, 0u);
  // Another queue table takes the flush.
  static uint32_t reasons;
  // The lambda must capture nothing to become a function pointer, so it reports through a static.
  // It empties the queue itself, because this table replaces the ordinary flush.
  const BatcherQueueOps flushing = {[](GraphicsBatcher* b, uint32_t reason) {
    reasons = reason;
    graphics_batcher_clear_queue(b);
    return 1;
  }};
  ASSERT_EQ(graphics_batcher_draw(d.b, &quad.packet, &none), 1);
  const BatcherQueueOps* before = batcher_queue_ops_install(&flushing);
  // The last eviction left the cache at 384 again, so one more unknown handle is enough to evict,
  // and the packet just drawn makes it flush first.
  EXPECT_EQ(graphics_batcher_bind_stage(d.b, 2, 0x9980), 1);
  EXPECT_EQ(reasons, BATCHER_FLUSH_EVICTION);
  // The table is a local of this test, so it has to be uninstalled before the test returns.
  batcher_queue_ops_install(before);
  EXPECT_EQ(batcher_queue_ops(), before);
}

TEST(ImageCache, ReleasingAnImageBoundToTwoStagesUnbindsBoth) {
  Cache c;
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 2, 0x500), 1);
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 3, 0x500), 1);
  c.producer.clear();
  // One cache entry carries both uses, so two stages are cleared while a single release goes to
  // the host.
  EXPECT_EQ(image_cache_release_unbind(c.b, 0x500), ZARN_OK);
  EXPECT_EQ(c.b->stage_images[2], 0u);
  EXPECT_EQ(c.b->stage_images[3], 0u);
  EXPECT_LT(image_cache_find(c.b, 0x500), 0);
  ASSERT_EQ(c.producer.calls().size(), 1u);
  EXPECT_EQ(c.producer.calls()[0].kind, RENDER_KIND_IMAGE_RELEASE);
  // A plain release leaves a bound image alone.
  ASSERT_EQ(graphics_batcher_bind_stage(c.b, 0, 0x600), 1);
  c.producer.clear();
  // The result is 1 although nothing was released. A caller that needs the image gone has to
  // unbind it first or call the unbinding release.
  EXPECT_EQ(image_cache_release(c.b, 0x600), 1);
  EXPECT_TRUE(c.producer.calls().empty());
  EXPECT_GE(image_cache_find(c.b, 0x600), 0);
}

// The third number of an answer is the command's result: 9 becomes ZARN_ENOMEM, 10 and 13 become
// ZARN_EBUSY, 7 becomes ZARN_EIO. With a status of 7 the second number passes through unchanged,
// here 42. A failure latches in the batcher, so each case gets a new one.
TEST(ImageCache, ReleaseResultsFollowTheHostAnswer) {
  struct Case {
    GfxProducerAnswer answer;
    int want;
  } cases[] = {
      {{0, 0, 9, true}, ZARN_ENOMEM}, {{0, 0, 10, true}, ZARN_EBUSY}, {{0, 0, 13, true}, ZARN_EBUSY},
      {{0, 0, 7, true}, ZARN_EIO},    {{4, 0, 0, true}, ZARN_EBUSY},  {{7, 42, 0, true}, 42},
  };
  for (const Case& k : cases) {
    Cache c;
    ASSERT_EQ(graphics_batcher_bind_stage(c.b, 0, 0x700), 1);
    ASSERT_EQ(graphics_batcher_bind_stage(c.b, 0, 0), 1);
    // The answer is scripted after both binds, so that the release takes it and not the
    // announcement of the image.
    c.producer.answer_next(k.answer);
    EXPECT_EQ(image_cache_release_unbind(c.b, 0x700), k.want) << k.answer.status << "/" << k.answer.result;
    // The host kept the handle: the entry stays.
    EXPECT_GE(image_cache_find(c.b, 0x700), 0);
    EXPECT_EQ(c.b->failure_latched, 1u);
  }
}

TEST(ImageCache, RemovalsMidChainKeepEveryLaterEntryFindable) {
  for (uint32_t home_shift : {0u, 1u}) {
    Cache c;
    // Twelve images with one home slot; with home_shift the chain starts at slot 511 and
    // wraps to slot 0.
    std::vector<uint64_t> images;
    for (uint32_t n = 1; n <= 12; ++n) {
      uint64_t image = colliding(n);
      if (home_shift) {
        // Bits 4..12 of 195 give home 511: 21 x 195 = 4095 = 7 x 512 + 511.
        const uint32_t k = 195;
        // Bits 4..12 are the same for all twelve, so they share a home; n sits above bit 12 and
        // keeps the handles distinct.
        image = ((uint64_t)n << 13) | ((uint64_t)k << 4);
      }
      images.push_back(image);
      image_cache_insert(c.b, image);
    }
    ASSERT_EQ(image_cache_home(images[0]), home_shift ? 511u : image_cache_home(colliding(1)));
    // An entry of another home among them.
    image_cache_insert(c.b, (uint64_t)(image_cache_home(images[0]) + 3) << 4);
    std::set<uint64_t> left(images.begin(), images.end());
    // The victims are one from the middle, the head of the chain, another from the middle and the
    // last one inserted.
    for (size_t victim : {3u, 0u, 7u, 11u}) {
      int32_t slot = image_cache_find(c.b, images[victim]);
      ASSERT_GE(slot, 0);
      image_cache_remove_at(c.b, (uint32_t)slot);
      left.erase(images[victim]);
      // A lookup walks on from the home slot, so a removal that left a plain gap would hide the
      // entries behind it. Checking all survivors after each removal names the victim that broke
      // the chain.
      for (uint64_t image : left) ASSERT_GE(image_cache_find(c.b, image), 0) << image << " after " << victim;
      EXPECT_LT(image_cache_find(c.b, images[victim]), 0);
    }
    // Twelve less four victims leaves 8, and the entry of the other home makes 9.
    EXPECT_EQ(c.b->cache_count, left.size() + 1);
  }
}

TEST(ImageCache, ReleaseAllEmptiesTheTableAndTheStages) {
  Cache c;
  // All forty share home 21. Images 37 to 40 end up bound to stages 1, 2, 3 and 0, so the release
  // has to deal with bound and unbound entries alike.
  for (uint64_t i = 1; i <= 40; ++i) ASSERT_EQ(graphics_batcher_bind_stage(c.b, i % 4, colliding((uint32_t)i)), 1);
  c.producer.clear();
  EXPECT_EQ(image_cache_release_all(c.b), 1);
  EXPECT_EQ(c.b->cache_count, 0u);
  EXPECT_EQ(c.producer.count(RENDER_KIND_IMAGE_RELEASE), 40u);
  for (uint64_t stage : c.b->stage_images) EXPECT_EQ(stage, 0u);
}

}  // namespace

namespace {

// The recording producer every graphics test uses: calls in order, scripted answers,
// frames checked against the output size, stops.
TEST(GfxRecordingProducer, RecordsAndAnswersAsScripted) {
  GfxRecordingProducer p;
  const GfxProducerOps* ops = gfx_producer_ops();
  void* cell = (void*)(uintptr_t)0x40;
  RenderCommand c = {};
  c.kind = 3;
  c.texture_slot = &cell;
  // A refused command leaves the caller's handle in its cell; the next one succeeds, clears the
  // cell and overwrites the 12 in the result with 0.
  p.answer_next(GfxProducerAnswer{TITLE_NOT_NOW, 0, 0, true});
  EXPECT_EQ(ops->execute(p.producer(), &c).code, (uint32_t)TITLE_NOT_NOW);
  EXPECT_NE(cell, nullptr);
  c.result = 12;
  EXPECT_EQ(ops->execute(p.producer(), &c).code, 0u);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(cell, nullptr);
  ASSERT_EQ(p.calls().size(), 2u);
  EXPECT_EQ(p.calls()[0].image, 0x40u);
  p.set_output(1280, 720);
  TargetSpec spec = {1280, 720, 37, 130, 1};
  TitleFrameRecord record = {};
  EXPECT_EQ(ops->frame_open(p.producer(), &spec, &record).code, 0u);
  // The output is 720 high, so 960 is refused, yet the refused size is still recorded as the last
  // one asked for.
  spec.height = 960;
  EXPECT_EQ(ops->frame_resize(p.producer(), &spec, &record).code, (uint32_t)TITLE_BAD_ARGUMENT);
  EXPECT_EQ(p.last_spec().height, 960u);
  p.request_stop();
  EXPECT_EQ(ops->frame_draw(p.producer(), 0, &record).code, (uint32_t)TITLE_STOPPED);
  RenderOptions options = {4, -2, 100, 1, 0};
  p.set_render_options(options);
  RenderOptions out = {};
  ops->render_options(p.producer(), &out);
  EXPECT_EQ(out.anisotropy, 4u);
  EXPECT_EQ(out.mip_bias, -2);
  EXPECT_EQ(p.count(GFX_CALL_FRAME_OPEN), 1u);
}

}  // namespace
