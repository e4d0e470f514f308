// The batcher's packet queue: batches of up to 2048 packets per target, refusals that send
// what was queued, continuation of incomplete batches, query results, the host result
// rule, the frame callback, the counts trace and the request preparation.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#include "gfx/draw/graphics_batcher.h"
#include "host/common/status.h"
#include "tests/support/draw_quad.h"
#include "tests/support/draw_rig.h"
#include "tests/support/gfx_producer_double.h"
#include "tests/support/test_env.h"

namespace {

const float kWhite[4] = {1, 1, 1, 1};

// A zeroed batcher with a recording producer behind it. calloc gives an empty queue with no
// targets, no latched failure and all counters at 0. The colour target is a made-up address that
// serves as an identity, as do the other targets in these tests. The producer is declared first
// and so outlives the queue that the destructor frees.
struct Queue {
  GfxRecordingProducer producer;
  GraphicsBatcher* b = (GraphicsBatcher*)calloc(1, sizeof(GraphicsBatcher));
  DrawQuad quad{640, 480, 0, 0, 64, 64, kWhite};
  BatcherBindings none = {};
  Queue() {
    b->producer = producer.producer();
    b->colour_target = 0xC0;
  }
  ~Queue() {
    graphics_batcher_queue_free(b);
    free(b);
  }
  DrawRequest request() const { return quad.packet; }
  int draw() {
    DrawRequest r = request();
    return graphics_batcher_draw(b, &r, &none);
  }
  // The batches sent so far.
  std::vector<const GfxProducerCall*> batches(uint32_t kind = RENDER_KIND_BATCH) const {
    // These point into the producer's own record of calls, so they are fetched again after a draw
    // or flush that may add to it.
    std::vector<const GfxProducerCall*> out;
    for (const GfxProducerCall& c : producer.calls())
      if (c.kind == kind) out.push_back(&c);
    return out;
  }
};

// Runs body on a thread that reads the time-series switch as on.
template <typename F>
void traced(F body) {
  // The switch must be set before the thread starts and stay set until it ends. A failed ASSERT in
  // the body returns from the body alone, so the join and the unset still run. Tests that check
  // the counts array run in here.
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  std::thread t(body);
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// A full queue is not sent by the draw that fills it. Packet 2048 leaves nothing sent, and the
// next draw sends all 2048 and is then alone in the queue. The packets total counts what was sent,
// so it does not include that last draw.
TEST(BatcherQueue, The2049thDrawSendsAFullBatchAndStartsANewOne) {
  traced([] {
    Queue q;
    for (uint32_t i = 0; i < BATCHER_QUEUE_PACKETS; ++i) ASSERT_EQ(q.draw(), 1) << i;
    EXPECT_TRUE(q.batches().empty());
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(q.batches().size(), 1u);
    EXPECT_EQ(q.batches()[0]->items, BATCHER_QUEUE_PACKETS);
    EXPECT_EQ(q.batches()[0]->packets.size(), BATCHER_QUEUE_PACKETS);
    EXPECT_EQ(q.b->queue.count, 1u);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_CAPACITY], 1u);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_TARGET], 0u);
    EXPECT_EQ(q.b->batches, 1u);
    EXPECT_EQ(q.b->packets, BATCHER_QUEUE_PACKETS);
    // The frame callback is registered once.
    EXPECT_EQ(q.producer.count(GFX_CALL_SET_CALLBACK), 1u);
  });
}

// The colour and depth targets are compared as a pair, so losing the depth target alone ends the
// batch. The batch goes out with the pair it was queued under, not the one now set in the batcher.
TEST(BatcherQueue, ATargetChangeSendsTheOldTargetsPacketsFirst) {
  traced([] {
    Queue q;
    q.b->depth_target = 0xD0;
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(q.draw(), 1);
    q.b->depth_target = 0;
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(q.batches().size(), 1u);
    const GfxProducerCall& first = *q.batches()[0];
    EXPECT_EQ(first.items, 2u);
    EXPECT_EQ(first.colour, (void*)0xC0);
    EXPECT_EQ(first.depth, (void*)0xD0);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_TARGET], 1u);
    q.b->colour_target = 0xC1;
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(q.batches().size(), 2u);
    EXPECT_EQ(q.batches()[1]->depth, nullptr);
    EXPECT_EQ(q.b->queue.batch_colour, 0xC1u);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_TARGET], 2u);
  });
}

// Each case first queues a good draw, so the refusal has something to send. These refusals are
// caller errors and latch nothing, unlike an arena or host failure, so the next valid draw is
// accepted. With nothing queued, a null request or null bindings reach no producer call.
TEST(BatcherQueue, RefusedDrawsSendWhatWasQueuedAndLeaveAWorkingQueue) {
  struct Case {
    const char* name;
    void (*edit)(DrawRequest* r, BatcherBindings* bind, GraphicsBatcher* b);
  } cases[] = {
      {"four bindings", [](DrawRequest*, BatcherBindings* k, GraphicsBatcher*) { k->count = 4; }},
      {"binding index 4",
       [](DrawRequest*, BatcherBindings* k, GraphicsBatcher*) {
         k->count = 2;
         k->stages[1] = 4;
       }},
      {"query flag without a record", [](DrawRequest* r, BatcherBindings*, GraphicsBatcher*) { r->visibility = 1; }},
      {"reserved word", [](DrawRequest* r, BatcherBindings*, GraphicsBatcher*) { r->readback = 1; }},
      {"no colour target", [](DrawRequest*, BatcherBindings*, GraphicsBatcher* b) { b->colour_target = 0; }},
      {"view rectangle open", [](DrawRequest*, BatcherBindings*, GraphicsBatcher* b) { b->tickets_open = 1; }},
  };
  for (const Case& k : cases) {
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    DrawRequest r = q.request();
    BatcherBindings bind = {};
    k.edit(&r, &bind, q.b);
    EXPECT_EQ(graphics_batcher_draw(q.b, &r, &bind), 0) << k.name;
    ASSERT_EQ(q.batches().size(), 1u) << k.name;
    EXPECT_EQ(q.batches()[0]->items, 1u) << k.name;
    EXPECT_EQ(q.b->queue.count, 0u) << k.name;
    EXPECT_EQ(q.b->failure_latched, 0u) << k.name;
    // Two of the edits change the batcher and not the request, so they are undone before the queue
    // is tried again.
    q.b->colour_target = 0xC0;
    q.b->tickets_open = 0;
    EXPECT_EQ(q.draw(), 1) << k.name;
    EXPECT_EQ(q.b->queue.count, 1u) << k.name;
  }
  Queue q;
  EXPECT_EQ(graphics_batcher_draw(q.b, nullptr, &q.none), 0);
  DrawRequest r = q.request();
  EXPECT_EQ(graphics_batcher_draw(q.b, &r, nullptr), 0);
  EXPECT_TRUE(q.producer.calls().empty());
}

// Three draws cover how state is translated. The first has no depth target, so the depth test and
// write are turned off while the compare function is kept. The second changes the target pair and
// thereby sends the first on its own. The third shares the second's batch.
TEST(BatcherQueue, PacketsCarryTheBatcherStateUnderTheRenderersNames) {
  Queue q;
  q.b->pipeline.depth_test = 1;
  q.b->pipeline.depth_write = 1;
  q.b->pipeline.depth_function = 4;
  q.b->pipeline.cull_mode = 1;
  q.b->pipeline.colour_write_mask = 7;
  q.b->pipeline.blend_mode = 7;
  q.b->pipeline.source_factor = 6;
  q.b->pipeline.destination_factor = 7;
  q.b->pipeline.blend_enable = 1;
  q.b->pipeline.reference_byte = 0x80;
  q.b->pipeline.blend_operation = 6;
  q.b->pipeline.stencil_reference = 9;
  q.b->pipeline.stencil_mask = 255;
  memcpy(q.b->pipeline.constant_colour, "\x01\x02\x03\x04", 4);
  q.b->samplers.address_u[2] = 2;
  q.b->samplers.filter[2] = 1;
  q.b->samplers.lod_max[2] = 1000.0f;
  q.b->stage_images[2] = 0x4440;
  ASSERT_EQ(q.draw(), 1);  // no depth target: depth test and write off
  q.b->depth_target = 0xD0;
  q.b->pipeline.cull_mode = 2;
  DrawRequest r = q.request();
  // One binding that names stage 2, so the stage 2 sampler and image arrive as the packet's first,
  // in sampler0 and item texture 0.
  BatcherBindings bind = {1, {2, 0, 0}};
  ASSERT_EQ(graphics_batcher_draw(q.b, &r, &bind), 1);  // flushes the first: target pair changed
  q.b->pipeline.cull_mode = 3;
  r.cull_mode = 1;
  ASSERT_EQ(graphics_batcher_draw(q.b, &r, &q.none), 1);
  ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 1);
  ASSERT_EQ(q.batches().size(), 2u);
  const DrawPacket& plain = q.batches()[0]->packets[0];
  EXPECT_EQ(plain.depth_test, 0u);
  EXPECT_EQ(plain.depth_write, 0u);
  EXPECT_EQ(plain.depth_compare, 4u);
  // The two sides number cull modes differently: batcher mode 1 becomes 2 and mode 2 becomes 1,
  // while mode 3 keeps the request's own value.
  EXPECT_EQ(plain.cull_mode, 2u);
  EXPECT_EQ(plain.color_write_mask, 7u);
  EXPECT_EQ(plain.blend_enable, 1u);
  EXPECT_EQ(plain.blend_src, 6u);
  EXPECT_EQ(plain.blend_dst, 7u);
  EXPECT_EQ(plain.alpha_test, 1u);
  EXPECT_EQ(plain.alpha_reference, 0x80u);
  // The value set as blend_operation arrives as the alpha compare, and reference_byte as the alpha
  // reference.
  EXPECT_EQ(plain.alpha_compare, 6u);
  EXPECT_EQ(plain.stencil_reference, 9u);
  EXPECT_EQ(memcmp(plain.blend_constants, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(plain.deferred, 1u);
  EXPECT_EQ(plain.readback, 0);
  // The request's own sampler serves a draw without bindings.
  EXPECT_EQ(plain.sampler0.max_lod, 1.0f);
  const GfxProducerCall& second = *q.batches()[1];
  ASSERT_EQ(second.packets.size(), 2u);
  EXPECT_EQ(second.packets[0].depth_test, 1u);
  EXPECT_EQ(second.packets[0].depth_write, 1u);
  EXPECT_EQ(second.packets[0].cull_mode, 1u);
  EXPECT_EQ(second.packets[0].sampler0.address_u, 2u);
  EXPECT_EQ(second.packets[0].sampler0.max_lod, 1000.0f);
  EXPECT_EQ(second.packets[1].cull_mode, 1u);  // the batcher's mode 3 leaves the request's
  // Each packet has three texture entries, so two packets give six and the second packet starts at
  // entry 3. The sampled array is indexed by stage instead, which is why the same image is found
  // at 2 there.
  ASSERT_EQ(second.item_textures.size(), 6u);
  EXPECT_EQ(second.item_textures[0], (void*)0x4440);
  EXPECT_EQ(second.item_textures[3], nullptr);
  EXPECT_EQ(second.sampled[2], (void*)0x4440);
  EXPECT_EQ(q.producer.refused_packets(), 0u);
}

// Bit i of disabled_stages marks binding i as having no image, so a gap in the second binding
// gives 2. The image is read when the draw is queued: setting stage 1 afterwards changes the
// second packet and not the first. Entry 4 is packet 1 times 3 plus binding 1.
TEST(BatcherQueue, PatchPacketsNameTheirBindingsWithoutAnImage) {
  Queue q;
  std::vector<uint8_t> vertices(4 * 512, 0);
  DrawRequest r = q.request();
  r.kind = 14;
  r.program = 16;
  r.vertices = vertices.data();
  r.blocks[DRAW_BLOCK_KIND14] = q.quad.block.data();
  r.blocks[DRAW_BLOCK_KIND1_2] = nullptr;
  q.b->stage_images[0] = 0x10;
  const BatcherBindings two = {2, {0, 1, 0}};
  ASSERT_EQ(graphics_batcher_draw(q.b, &r, &two), 1);
  q.b->stage_images[1] = 0x20;
  ASSERT_EQ(graphics_batcher_draw(q.b, &r, &two), 1);
  ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 1);
  ASSERT_EQ(q.batches().size(), 1u);
  EXPECT_EQ(q.batches()[0]->packets[0].disabled_stages, 2u);
  EXPECT_EQ(q.batches()[0]->packets[1].disabled_stages, 0u);
  EXPECT_EQ(q.batches()[0]->item_textures[1], nullptr);
  EXPECT_EQ(q.batches()[0]->item_textures[4], (void*)0x20);
  EXPECT_EQ(q.producer.refused_packets(), 0u);
}

// A batch of queries alone is not mixed; a query and a plain draw sent together count as one mixed
// batch.
TEST(BatcherQueue, BatchesMixingQueryAndPlainPacketsAreCounted) {
  traced([] {
    Queue q;
    BatcherQuery a = {}, b = {};
    DrawRequest r = q.request();
    r.visibility = 1;
    ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &a), 1);
    ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &b), 1);
    ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 1);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_MIXED], 0u);
    ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &a), 1);
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 1);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_MIXED], 1u);
    EXPECT_EQ(a.done, 1u);
  });
}

// The producer offers anisotropy 8 and a mip bias of -3, but a kind 0 packet keeps 0 for both even
// though it asks for filtering.
TEST(BatcherQueue, RenderOptionsOnlyForAspectCorrectedKinds) {
  Queue q;
  RenderOptions o = {};
  o.anisotropy = 8;
  o.mip_bias = -3;
  q.producer.set_render_options(o);
  DrawRequest r = q.request();
  r.video_filtering = 1;  // kind 0: not one of the corrected kinds
  ASSERT_EQ(graphics_batcher_draw(q.b, &r, &q.none), 1);
  ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 1);
  EXPECT_EQ(q.batches()[0]->packets[0].anisotropy, 0.0f);
  EXPECT_EQ(q.batches()[0]->packets[0].mip_bias, 0.0f);
}

// The end of the frame is the one flush here that may leave a batch open. Its two packets stay
// queued and are marked as pending, because the producer still has to finish them. The next draw
// first sends a continuation for those two, which completes, and then queues itself, so the count
// drops to 1.
TEST(BatcherQueue, AnIncompleteEndOfFrameBatchStaysQueuedAndIsContinued) {
  traced([] {
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(q.draw(), 1);
    GfxProducerAnswer open;
    open.incomplete = 1;
    open.results_deferred = 1;
    q.producer.answer_next(open);
    ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_FRAME_END), 1);
    ASSERT_EQ(q.batches().size(), 1u);
    EXPECT_EQ(q.batches()[0]->deferral_allowed, 1u);
    EXPECT_EQ(q.b->queue.count, 2u);
    EXPECT_EQ(q.b->pending_submission, 1u);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_OVERLAPPED], 1u);
    EXPECT_EQ(q.b->counts[BATCHER_COUNT_OTHER], 1u);
    // A draw meanwhile first continues the pending batch.
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(q.batches(RENDER_KIND_BATCH_CONTINUE).size(), 1u);
    EXPECT_EQ(q.batches(RENDER_KIND_BATCH_CONTINUE)[0]->items, 2u);
    EXPECT_EQ(q.b->pending_submission, 0u);
    EXPECT_EQ(q.b->queue.count, 1u);
    EXPECT_EQ(q.b->failure_latched, 0u);
  });
}

TEST(BatcherQueue, IncompleteOutsideTheFrameEndOrMissingResultsLatchState3) {
  {
    // The same incomplete answer on an explicit flush is a failure. The packets stay queued, and
    // further draws and explicit flushes are refused without reaching the producer. A frame-end
    // flush with end_of_frame set still gets through and empties the queue.
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    GfxProducerAnswer open;
    open.incomplete = 1;
    open.results_deferred = 1;
    q.producer.answer_next(open);
    EXPECT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 0);
    EXPECT_EQ(q.b->failure_latched, 1u);
    EXPECT_EQ(q.b->failure.code, (uint32_t)BATCHER_STATE_INCOMPLETE);
    EXPECT_EQ(q.draw(), 0);
    // Latched: only the end of the frame still sends the packets kept.
    EXPECT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 0);
    EXPECT_EQ(q.batches().size(), 1u);
    q.b->end_of_frame = 1;
    EXPECT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_FRAME_END), 1);
    EXPECT_EQ(q.batches(RENDER_KIND_BATCH_CONTINUE).size(), 1u);  // the open batch is continued
    EXPECT_EQ(q.b->queue.count, 0u);
  }
  {
    // A batch that completes without delivering the result its query is waiting for counts as
    // incomplete as well, and the query is not marked as done.
    Queue q;
    BatcherQuery query = {};
    DrawRequest r = q.request();
    r.visibility = 1;
    ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &query), 1);
    GfxProducerAnswer silent;
    silent.results = false;
    q.producer.answer_next(silent);
    EXPECT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 0);
    EXPECT_EQ(q.b->failure.code, (uint32_t)BATCHER_STATE_INCOMPLETE);
    EXPECT_EQ(query.done, 0u);
  }
}

// Queuing a query clears its stale done flag. The plain draw is item 0, so query a is item 1 and
// gets 2, and query b is item 2 and gets 3. Flushing for a record that is not queued answers 1
// without sending anything.
TEST(BatcherQueue, QueryResultsReachTheirRecords) {
  Queue q;
  BatcherQuery a = {}, b = {};
  a.done = 1;
  DrawRequest r = q.request();
  r.visibility = 1;
  ASSERT_EQ(q.draw(), 1);
  ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &a), 1);
  EXPECT_EQ(a.done, 0u);
  ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &b), 1);
  // Not queued: nothing to send.
  BatcherQuery other = {};
  EXPECT_EQ(graphics_batcher_flush_if_queued(q.b, &other), 1);
  EXPECT_TRUE(q.batches().empty());
  EXPECT_EQ(graphics_batcher_flush_if_queued(q.b, &b), 1);
  ASSERT_EQ(q.batches().size(), 1u);
  EXPECT_EQ(q.batches()[0]->packets[1].visibility, 1u);
  EXPECT_EQ(a.done, 1u);
  EXPECT_EQ(a.result, 2u);  // the producer answers the item index + 1
  EXPECT_EQ(b.result, 3u);
  // Queuing a record that is still queued sends its batch first.
  ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &a), 1);
  // One record can take one result at a time, so reusing it forces out the batch that still refers
  // to it. The record then waits again, with done at 0.
  ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &a), 1);
  EXPECT_EQ(q.batches().size(), 2u);
  EXPECT_EQ(a.done, 0u);
  EXPECT_EQ(q.b->queue.count, 1u);
}

// The packet queued before the refusal is still sent, and only then is the failure latched. Lack
// of memory has its own state, apart from other arena errors, and the native error is kept with
// either. An error of 0 latches nothing.
TEST(BatcherQueue, ArenaRefusalsLatchState1Or5AfterAFlush) {
  Queue q;
  ASSERT_EQ(q.draw(), 1);
  DrawRequest r = q.request();
  r.vertex_count = 0;  // the arena refuses it as malformed
  EXPECT_EQ(graphics_batcher_draw(q.b, &r, &q.none), 0);
  EXPECT_EQ(q.batches().size(), 1u);
  EXPECT_EQ(q.b->queue.count, 0u);
  EXPECT_EQ(q.b->failure.code, (uint32_t)BATCHER_STATE_ARENA);
  EXPECT_EQ(q.b->failure.native, ZARN_EINVAL);
  Queue m;
  graphics_batcher_arena_failure(m.b, ZARN_ENOMEM);
  EXPECT_EQ(m.b->failure.code, (uint32_t)BATCHER_STATE_ARENA_MEMORY);
  EXPECT_EQ(m.b->failure.native, ZARN_ENOMEM);
  // No error: only the flush.
  Queue z;
  graphics_batcher_arena_failure(z.b, 0);
  EXPECT_EQ(z.b->failure_latched, 0u);
}

// Results 12 and 13 count as a stop on their own, while statuses 4 and 9 do so just when the
// producer has been asked to stop. The stop flag is set in place of a latched failure only if
// end_of_frame is set. The flush answers 0 in all cases, so the caller tells them apart by stop
// and failure_latched.
TEST(BatcherQueue, HostStopsDuringTheFrameEndSetTheStopFlagWithoutLatching) {
  struct Case {
    uint32_t status;
    int32_t result;
    bool stop_requested;
    bool stop;  // the end-of-frame exemption applies
  } cases[] = {
      {0, 12, false, true},  {0, 13, false, true},  {4, 0, true, true},  {9, 0, true, true},
      {4, 0, false, false},  {9, 0, false, false},  {0, 9, false, false}, {7, 0, true, false},
  };
  for (const Case& k : cases) {
    for (uint32_t end_of_frame : {1u, 0u}) {
      Queue q;
      if (k.stop_requested) q.producer.request_stop();
      ASSERT_EQ(q.draw(), 1);
      GfxProducerAnswer a;
      a.status = k.status;
      a.result = k.result;
      q.producer.answer_next(a);
      q.b->end_of_frame = end_of_frame;
      EXPECT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_HOST), 0);
      const bool exempt = k.stop && end_of_frame;
      EXPECT_EQ(q.b->stop, exempt ? 1u : 0u) << k.status << "/" << k.result << " end " << end_of_frame;
      EXPECT_EQ(q.b->failure_latched, exempt ? 0u : 1u) << k.status << "/" << k.result << " end " << end_of_frame;
    }
  }
}

// A second failure does not replace the first, so native stays 61 and not 62. The callback passes
// the kept detail on as the render status and marks it valid.
TEST(BatcherQueue, TheFirstHostFailureIsKeptWithItsDetail) {
  Queue q;
  ASSERT_EQ(q.draw(), 1);
  GfxProducerAnswer a;
  a.status = TITLE_SYSTEM;
  a.native = 61;
  a.detail = 0x1234;
  q.producer.answer_next(a);
  EXPECT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 0);
  TitleStatus later = {};
  later.code = TITLE_SYSTEM;
  later.native = 62;
  graphics_batcher_latch_failure(q.b, &later, nullptr);
  EXPECT_EQ(q.b->failure.native, 61);
  int32_t detail = 0;
  memcpy(&detail, q.b->failure_detail, 4);
  EXPECT_EQ(detail, 0x1234);
  // The frame callback hands the stored status on with its detail.
  TitleStatus s;
  // The fill pattern makes sure that the fields checked below are really written by the callback
  // and not just left at zero.
  memset(&s, 0xAB, sizeof s);
  graphics_batcher_frame_callback(&s, q.b, 0);
  EXPECT_EQ(s.code, (uint32_t)TITLE_SYSTEM);
  EXPECT_EQ(s.native, 61);
  EXPECT_EQ(s.queue_code, 0u);
  EXPECT_EQ(s.render_valid, 1u);
  EXPECT_EQ(s.render.status, 0x1234u);
}

TEST(BatcherQueue, FrameCallbackStates) {
  {  // success
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    TitleStatus s;
    memset(&s, 0xAB, sizeof s);
    graphics_batcher_frame_callback(&s, q.b, 0);
    EXPECT_EQ(s.code, 0u);
    EXPECT_EQ(s.render_valid, 0u);
    EXPECT_EQ(q.batches().size(), 1u);
    EXPECT_EQ(q.b->queue.count, 0u);
  }
  {  // no batcher
    TitleStatus s = {};
    graphics_batcher_frame_callback(&s, nullptr, 0);
    EXPECT_EQ(s.code, 1u);
  }
  {  // a stop at the frame end: state 4
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    q.producer.answer_next(GfxProducerAnswer{0, 0, 12});
    q.b->end_of_frame = 1;
    TitleStatus s = {};
    graphics_batcher_frame_callback(&s, q.b, 0);
    EXPECT_EQ(s.code, 4u);
  }
  {  // a failure latched with state 0: state 7, no detail
    Queue q;
    TitleStatus zero = {};
    // A latched code of 0 would read as success in the status, so the callback reports 7 for it.
    graphics_batcher_latch_failure(q.b, &zero, nullptr);
    ASSERT_EQ(q.draw(), 0);
    TitleStatus s = {};
    graphics_batcher_frame_callback(&s, q.b, 0);
    EXPECT_EQ(s.code, 7u);
    EXPECT_EQ(s.render_valid, 0u);
  }
  {  // a refused flush without a latched failure: state 3
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    // An open view rectangle makes the flush refuse without latching. The packet stays queued, and
    // the callback reports 3 so the refusal is not lost.
    q.b->view_rect_open = 1;
    TitleStatus s = {};
    graphics_batcher_frame_callback(&s, q.b, 0);
    EXPECT_EQ(s.code, 3u);
    EXPECT_EQ(q.b->queue.count, 1u);
  }
  {  // forced after a failure: the flush still runs, as at a frame end
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(q.draw(), 1);
    TitleStatus f = {};
    f.code = TITLE_SYSTEM;
    graphics_batcher_latch_failure(q.b, &f, nullptr);
    // The unforced call reports the stored failure and sends nothing. With the last argument at 1
    // the packets are sent despite the latched failure and the open view rectangle, and the status
    // is 0. The end_of_frame flag reads 0 afterwards, so later flushes do not inherit the
    // exemption.
    q.b->view_rect_open = 1;
    TitleStatus s = {};
    graphics_batcher_frame_callback(&s, q.b, 0);
    EXPECT_TRUE(q.batches().empty());
    EXPECT_EQ(s.code, (uint32_t)TITLE_SYSTEM);
    graphics_batcher_frame_callback(&s, q.b, 1);
    EXPECT_EQ(s.code, 0u);
    EXPECT_EQ(q.batches().size(), 1u);
    EXPECT_EQ(q.b->end_of_frame, 0u);
  }
}

// Clearing drops the packets without sending them, along with the deferred clear and the batch's
// target. The query and copy slots become null, so nothing keeps pointing at the caller's record.
// A flush of the empty queue answers 1 without a producer call for a batch.
TEST(BatcherQueue, ClearQueueDropsEverythingQueued) {
  Queue q;
  BatcherQuery query = {};
  DrawRequest r = q.request();
  r.visibility = 1;
  ASSERT_EQ(graphics_batcher_draw_query(q.b, &r, &query), 1);
  q.b->queue.deferred_clear = 1;
  graphics_batcher_clear_queue(q.b);
  EXPECT_EQ(q.b->queue.count, 0u);
  EXPECT_EQ(q.b->queue.deferred_clear, 0u);
  EXPECT_EQ(q.b->queue.batch_colour, 0u);
  EXPECT_EQ(q.b->queue.queries[0], nullptr);
  EXPECT_EQ(q.b->queue.copies[0], nullptr);
  EXPECT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 1);
  EXPECT_TRUE(q.batches().empty());
  EXPECT_EQ(graphics_batcher_flush_if_queued(q.b, &query), 1);
}

// The mesh counters restart with each trace, while batches keeps its running total of 2. Explicit
// and frame-end flushes both count as "other". The line is checked after the thread ends, so it is
// captured by reference.
TEST(BatcherQueue, CountsTraceLineAndPerFrameCounters) {
  std::string line;
  traced([&line] {
    Queue q;
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_EXPLICIT), 1);
    ASSERT_EQ(q.draw(), 1);
    ASSERT_EQ(graphics_batcher_flush(q.b, BATCHER_FLUSH_FRAME_END), 1);
    q.b->draws.mesh_draws = 3;
    q.b->draws.mesh_vertices = 99;
    // The largest 64-bit value shows that the count is printed unsigned and in full.
    q.b->counts[BATCHER_COUNT_IMAGE] = UINT64_MAX;
    testing::internal::CaptureStderr();
    graphics_batcher_counts_trace(q.b, 7, 5);
    line = testing::internal::GetCapturedStderr();
    EXPECT_EQ(q.b->draws.mesh_draws, 0u);
    EXPECT_EQ(q.b->draws.mesh_vertices, 0u);
    EXPECT_EQ(q.b->batches, 2u);
    EXPECT_EQ(q.producer.count(GFX_CALL_REPORT_TOTALS), 1u);
  });
  // A find at position 0 means the line starts with this text. The graphics address and the time
  // differ between runs, so they are left out of the comparison.
  ASSERT_EQ(line.rfind("NATIVE_GRAPHICS_COUNTS graphics=", 0), 0u) << line;
  EXPECT_NE(line.find(" renderer=7 cycle=5 monotonic_ns="), std::string::npos) << line;
  EXPECT_NE(line.find(" batches=2 packets=2 other=2 capacity=0 target=0 eviction=0 image=18446744073709551615 "
                      "cache_hits=0 cache_misses=0 cache_evictions=0 cache_count=0 cache_max=0 mixed=0 overlapped=0 "
                      "batch_clears=0 mesh_draws=3 shadow_draws=0 grid_draws=0 patch_draws=0 mesh_vertices=99 "
                      "mesh_skipped=0 projected_draws=0 billboard_draws=0 animated_draws=0 animated_points=0\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  // Off: no line, the per-frame counters still restart.
  Queue q;
  q.b->draws.mesh_draws = 3;
  testing::internal::CaptureStderr();
  graphics_batcher_counts_trace(q.b, 7, 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(q.b->draws.mesh_draws, 0u);
  EXPECT_EQ(q.producer.count(GFX_CALL_REPORT_TOTALS), 0u);
}

// Fog bytes are divided by 255, so 0x80 gives 0.50196. The factor 0.75 is the 4:3 reference over
// the 16:9 output. Each check starts from a fresh request, so a field left over from the previous
// prepare cannot satisfy the next one.
TEST(DrawRequestPrepare, FogAspectAndViewport) {
  DrawRig rig(1280, 720);
  ASSERT_TRUE(rig.started);
  rig.bind_main_output(1280, 720);
  GraphicsBatcher* b = rig.batcher;
  memcpy(b->fog_colour, "\x80\x00\xFF\x01", 4);
  graphics_batcher_set_viewport(b, 320, 240, 640, 480, 0.0f, 1.0f);
  rig.d->view->projection_mode = 1;
  DrawRequest r = {};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(r.fog_color[0], 0.50196081f);
  EXPECT_EQ(r.fog_color[1], 0.0f);
  EXPECT_EQ(r.fog_color[2], 1.0f);
  EXPECT_EQ(r.aspect_factor, 0.75f);
  EXPECT_EQ(r.second_scale, 0.0f);
  EXPECT_EQ(r.target_width, 1280u);
  EXPECT_EQ(r.virtual_width, 640u);
  EXPECT_EQ(r.virtual_height, 480u);
  // Clamped to the 640 x 480 reference, then scaled to pixels.
  EXPECT_EQ(r.scissor_x, 640);
  EXPECT_EQ(r.scissor_y, 360);
  EXPECT_EQ(r.scissor_width, 640u);
  EXPECT_EQ(r.scissor_height, 360u);
  EXPECT_EQ(r.viewport_width, 1280.0f);
  EXPECT_EQ(r.viewport_max_depth, 1.0f);
  // Mode 3: no factor. Off the main output: the target is its own reference.
  rig.d->view->projection_mode = 3;
  r = DrawRequest{};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(r.aspect_factor, 0.0f);
  b->colour_target = 0x999;
  rig.d->view->projection_mode = 1;
  r = DrawRequest{};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(r.aspect_factor, 0.0f);
  EXPECT_EQ(r.virtual_width, 1280u);
  // With the target as its own reference the scale is 1, and 320 + 640 = 960 fits into 1280, so
  // the width stays 640.
  EXPECT_EQ(r.scissor_width, 640u);
  // A selected target of its own size.
  b->target_width = 256;
  b->target_height = 128;
  r = DrawRequest{};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(r.target_width, 256u);
  EXPECT_EQ(r.virtual_height, 128u);
  EXPECT_EQ(r.scissor_x, 256);  // the viewport lies past its right edge
  EXPECT_EQ(r.scissor_width, 0u);
  EXPECT_EQ(r.viewport_height, 128.0f);
  b->target_width = 0;
  // A negative viewport origin is refused.
  graphics_batcher_set_viewport(b, -1, 0, 10, 10, 0.0f, 1.0f);
  EXPECT_EQ(draw_request_prepare(rig.d, &r), 0);
}

// A 4:3 view on a 16:9 output gives (4 / 3) / (16 / 9) = 0.75, stored in second_scale and not in
// aspect_factor. A 16:9 view matches 1280 x 720, so the scale is reported as 0, meaning no
// correction, while the filtering flag still follows the mode.
TEST(DrawRequestPrepare, ModeTwoSetsTheSecondFactorAndTheCorrectedFlag) {
  DrawRig rig(1280, 720);
  ASSERT_TRUE(rig.started);
  rig.bind_main_output(1280, 720);
  graphics_batcher_set_viewport(rig.batcher, 0, 0, 640, 480, 0.0f, 1.0f);
  rig.d->view->projection_mode = 2;
  rig.d->view->aspect_numerator = 4;
  rig.d->view->aspect_denominator = 3;
  DrawRequest r = {};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(r.video_filtering, 1u);
  EXPECT_EQ(r.aspect_factor, 0.0f);
  EXPECT_EQ(r.second_scale, 0.75f);
  // A view ratio matching the output: no factor, still corrected.
  rig.d->view->aspect_numerator = 16;
  rig.d->view->aspect_denominator = 9;
  r = DrawRequest{};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(r.second_scale, 0.0f);
  EXPECT_EQ(r.video_filtering, 1u);
}

// Preparing a request consumes fog_changed, so the test sets it again before its second change.
// The result is kept outside the request: after fog is disabled, a fresh request still receives
// the mode in the second control word.
TEST(DrawRequestPrepare, FogParametersFollowTheChangedInput) {
  DrawRig rig(640, 480);
  ASSERT_TRUE(rig.started);
  RenderStateBlock* block = rig.d->state_block;
  ASSERT_NE(block, nullptr);
  block->fog_changed = 1;
  block->fog_enabled = 1;
  block->fog_mode = 1;
  block->fog_density = 2.0f;
  DrawRequest r = {};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(block->fog_changed, 0u);
  EXPECT_EQ(r.fog_params[0], 1.5f);
  EXPECT_EQ(r.fog_params[1], -0.18033615f);
  EXPECT_EQ(r.fog_control[0], 1u);
  EXPECT_EQ(r.fog_control[1], 1u);
  block->fog_changed = 1;
  block->fog_enabled = 0;
  r = DrawRequest{};
  ASSERT_EQ(draw_request_prepare(rig.d, &r), 1);
  EXPECT_EQ(r.fog_control[0], 0u);
  EXPECT_EQ(r.fog_control[1], 1u);  // only the enabled word is cleared
}

}  // namespace
