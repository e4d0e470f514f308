// Graphics device commands: what each operation sends the host, in which order, when it
// refuses without sending, the deferred clear, the release sequence and the present's
// time-series record.
#include "gfx/draw/device_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "gfx/draw/draw_context.h"
#include "gfx/draw/graphics_batcher.h"
#include "tests/support/draw_rig.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// A draw rig with a 640 x 480 main output, a matching target size and viewport, so that a test can
// draw or clear at once. The tests script the host's answers through rig.producer and read back
// the calls it logged.
struct Device {
  DrawRig rig;
  Device() {
    EXPECT_TRUE(rig.started);
    rig.bind_main_output(640, 480);
    rig.batcher->target_width = 640;
    rig.batcher->target_height = 480;
    graphics_batcher_set_viewport(rig.batcher, 0, 0, 640, 480, 0.0f, 1.0f);
  }
  // Empties the queue first, so a test may end with draws or a deferred clear still queued.
  ~Device() { graphics_batcher_clear_queue(rig.batcher); }
  DrawContext* d() { return rig.d; }
  GraphicsBatcher* b() { return rig.batcher; }
  // The render command kinds sent, in order (frame and callback calls left out).
  std::vector<uint32_t> kinds() const {
    std::vector<uint32_t> out;
    // The filter compares numbers: it relies on the render command kinds lying below
    // GFX_CALL_FRAME_OPEN and the frame and callback calls from there up.
    for (const GfxProducerCall& c : rig.producer.calls())
      if (c.kind < GFX_CALL_FRAME_OPEN) out.push_back(c.kind);
    return out;
  }
  // Queues one four-vertex quad and returns 0 if the request cannot be prepared. Nothing reaches
  // the host yet; the batch is sent by a later flush or by the release sequence.
  int draw() {
    static const float quad[4][4] = {{0, 0, 0, 0}, {8, 0, 1, 0}, {0, 8, 0, 1}, {8, 8, 1, 1}};
    DrawRequest r = {};
    if (!draw_request_prepare(d(), &r)) return 0;
    r.vertices = quad;
    r.vertex_count = 4;
    r.kind = 4;
    r.topology = 4;
    r.program = 2;
    const BatcherBindings bind = {0, {0, 0, 0}};
    return graphics_batcher_draw(b(), &r, &bind);
  }
};

// Runs the body on a new thread with the time-series switch set. The variable is set before the
// thread starts and removed after the join, so the body sees it on throughout, and what it wrote
// can be read once this returns.
template <typename F>
void traced(F body) {
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  std::thread t(body);
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
}

// With permission and no depth target, graphics_clear only records the colour. The flush then
// sends one batch carrying flag 1 and the four colour bytes, and no clear command of its own.
TEST(DeviceClear, AColourOnlyTargetWithDeferredClearsAllowedRidesWithTheNextBatch) {
  Device t;
  t.b()->queue.deferred_clear_allowed = 1;
  const uint8_t colour[4] = {1, 2, 3, 4};
  ASSERT_EQ(graphics_clear(t.d(), colour, 1.0f, 0), 1);
  EXPECT_TRUE(t.kinds().empty());
  ASSERT_EQ(t.draw(), 1);
  // Read after the draw and before the flush, so the later +1 counts only the clear that the batch
  // carried.
  const uint64_t clears = t.b()->queue.batch_clears;
  ASSERT_EQ(graphics_batcher_flush(t.b(), BATCHER_FLUSH_EXPLICIT), 1);
  ASSERT_EQ(t.kinds(), std::vector<uint32_t>{RENDER_KIND_BATCH});
  const GfxProducerCall& batch = t.rig.producer.calls().back();
  EXPECT_EQ(batch.clear_flags, 1u);
  EXPECT_EQ(memcmp(batch.clear_colour, colour, 4), 0);
  EXPECT_EQ(t.b()->queue.batch_clears, clears + 1);
  // Without draws the next flush sends it alone.
  ASSERT_EQ(graphics_clear(t.d(), colour, 1.0f, 0), 1);
  ASSERT_EQ(graphics_batcher_flush(t.b(), BATCHER_FLUSH_EXPLICIT), 1);
  EXPECT_EQ(t.kinds().back(), RENDER_KIND_CLEAR_BEGIN);
  EXPECT_EQ(t.rig.producer.calls().back().clear_flags, 1u);
}

// Either condition alone is enough to send the clear at once: variant 0 has no depth target but no
// permission, variant 1 has permission but a depth target. The flags are then 7, where a deferred
// clear sends 1.
TEST(DeviceClear, ADepthTargetOrNoPermissionClearsAtOnceWithTheFullMask) {
  // Only its address is used, as a non-zero target value.
  static int depth;
  for (int variant = 0; variant < 2; variant++) {
    Device t;
    t.b()->queue.deferred_clear_allowed = variant == 0 ? 0 : 1;
    if (variant == 1) t.b()->depth_target = (uint64_t)(uintptr_t)&depth;
    const uint8_t colour[4] = {0, 0, 0, 255};
    // A stencil value of 0x1FF goes out as 0xFF: only its low eight bits are kept.
    ASSERT_EQ(graphics_clear(t.d(), colour, 1.0f, 0x1FF), 1);
    ASSERT_EQ(t.kinds(), std::vector<uint32_t>{RENDER_KIND_CLEAR_BEGIN});
    const GfxProducerCall& c = t.rig.producer.calls().back();
    EXPECT_EQ(c.clear_flags, 7u);
    EXPECT_EQ(c.clear_stencil, 0xFFu);
    t.b()->depth_target = 0;
  }
}

// A pending answer still counts as success, and its number, 5, is kept as clear_token. Until
// graphics_clear_finish has used the token a further clear returns 0 without a command, which is
// why only one begin and one finish are logged.
TEST(DeviceClear, APendingClearIsFinishedWithItsTokenAndBlocksTheNextClear) {
  Device t;
  GfxProducerAnswer pending;
  pending.pending = 5;
  t.rig.producer.answer_next(pending);
  const uint8_t colour[4] = {};
  ASSERT_EQ(graphics_clear(t.d(), colour, 1.0f, 0), 1);
  EXPECT_EQ(t.b()->device.clear_token, 5u);
  EXPECT_EQ(graphics_clear(t.d(), colour, 1.0f, 0), 0);
  ASSERT_EQ(graphics_clear_finish(t.b()), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{RENDER_KIND_CLEAR_BEGIN, RENDER_KIND_CLEAR_FINISH}));
  EXPECT_EQ(t.b()->device.clear_token, 0u);
}

// The presenter holds the whole target until it retires the frame it was handed, so the
// next frame's clear can meet the borrow (not now, with the target's busy 10): it goes
// again until the present is retired. Any other refusal, or a busy target while the host
// stops, is not waited for.
TEST(DeviceClear, AClearMeetingThePresentsBorrowGoesAgainUntilTheTargetIsFree) {
  // refusals is how many busy answers are queued and sent how many clear commands must go out. In
  // the first case three refusals and one accepted clear make 4; the other two give up after the
  // first.
  struct Case {
    int32_t result;
    bool stop;
    uint32_t refusals;
    int ok;
    size_t sent;
  };
  for (const Case& c : {Case{10, false, 3, 1, 4}, Case{12, false, 1, 0, 1}, Case{10, true, 1, 0, 1}}) {
    Device t;
    // Keeps the clear from being put off to a flush, so each attempt shows as a command.
    t.b()->queue.deferred_clear_allowed = 0;
    GfxProducerAnswer busy;
    busy.status = 4;
    busy.native = c.result;
    busy.result = c.result;
    for (uint32_t i = 0; i < c.refusals; ++i) t.rig.producer.answer_next(busy);
    t.rig.producer.request_stop(c.stop);
    const uint8_t colour[4] = {0, 0, 0, 255};
    EXPECT_EQ(graphics_clear(t.d(), colour, 1.0f, 0), c.ok) << c.result << c.stop;
    EXPECT_EQ(t.kinds(), std::vector<uint32_t>(c.sent, RENDER_KIND_CLEAR_BEGIN)) << c.result << c.stop;
    // Refusals that a later attempt overcomes leave no trace; one that is not waited for is
    // latched.
    EXPECT_EQ(t.b()->failure_latched, c.ok ? 0u : 1u) << c.result << c.stop;
    // The stop request is withdrawn before the device is torn down.
    t.rig.producer.request_stop(false);
  }
}

TEST(DeviceTargets, DescriptionsOutsideTheFormatsOrSizesAreRefusedWithoutACommand) {
  // Each row breaks one rule: the third value, the fourth, a zero width, a zero height, a width
  // one past the largest accepted, and a height too great for the largest width.
  const uint32_t bad[][4] = {{640, 480, 36, 130}, {640, 480, 37, 129}, {0, 480, 37, 130},
                             {640, 0, 37, 130},   {0x40000000, 1, 37, 130}, {0x3FFFFFFF, 0xFFFFFFFF, 37, 130}};
  for (const auto& t : bad) {
    Device d;
    EXPECT_EQ(graphics_target_description_valid(t), 0) << t[0] << " " << t[2] << " " << t[3];
    EXPECT_EQ(graphics_targets_open(d.b(), t), 0);
    // Frame calls count here as well, so a refused description has not even opened a frame.
    EXPECT_TRUE(d.rig.producer.calls().empty());
  }
  // The accepted side of the limits. Four times 0x3FFFFFFF is 0xFFFFFFFC, which still fits in 32
  // bits; four times 0x40000000 does not. At that width a height of 0x40000000 passes where
  // 0xFFFFFFFF is refused.
  const uint32_t good[][4] = {{0x3FFFFFFF, 1, 37, 130}, {0x3FFFFFFF, 0x40000000, 37, 130}};
  for (const auto& t : good) EXPECT_EQ(graphics_target_description_valid(t), 1) << t[1];
}

// The description asks for 320 x 200, but the frame is opened at the size the host reports for its
// output. The blocks take a reported size, a size of zero, an open that does not finish and a
// query that fails.
TEST(DeviceTargets, OpenUsesTheOutputSizeAndAStateZeroResultWithoutTheFlagIsFailureThree) {
  const uint32_t t[4] = {320, 200, 37, 130};
  {
    Device d;
    d.rig.producer.set_output(1280, 720);
    ASSERT_EQ(graphics_targets_open(d.b(), t), 1);
    EXPECT_EQ(d.rig.producer.last_spec().width, 1280u);
    EXPECT_EQ(d.rig.producer.last_spec().height, 720u);
    EXPECT_EQ(d.b()->device.target_open_pending, 0u);
  }
  {
    Device d;
    d.rig.producer.set_output_query(0, 0);  // the host has none: 640 x 480
    ASSERT_EQ(graphics_targets_open(d.b(), t), 1);
    EXPECT_EQ(d.rig.producer.last_spec().width, 640u);
  }
  {
    Device d;
    // The open call itself is answered, but the frame does not count as finished. That is latched
    // as BATCHER_STATE_INCOMPLETE, not taken as success.
    d.rig.producer.set_frame_finished(false);
    EXPECT_EQ(graphics_targets_open(d.b(), t), 0);
    EXPECT_EQ(d.b()->failure_latched, 1u);
    EXPECT_EQ(d.b()->failure.code, (uint32_t)BATCHER_STATE_INCOMPLETE);
  }
  {
    Device d;
    // Here the size query itself fails, unlike the query above that succeeds with zeros. There is
    // no fallback size then, and no frame is opened.
    d.rig.producer.set_output_query(0, 0, false);
    EXPECT_EQ(graphics_targets_open(d.b(), t), 0);
    EXPECT_EQ(d.rig.producer.count(GFX_CALL_FRAME_OPEN), 0u);
  }
}

TEST(DeviceTargets, TargetsAnEarlierFrameOpenedAreTakenAsTheyAre) {
  const uint32_t t[4] = {640, 480, 37, 130};
  Device d;
  d.rig.producer.set_targets_open(true);
  // Marked as still to open, to show that finding the targets open settles the mark without an
  // open or a resize.
  d.b()->device.target_open_pending = 1;
  ASSERT_EQ(graphics_targets_open(d.b(), t), 1);
  EXPECT_EQ(d.rig.producer.count(GFX_CALL_FRAME_OPEN), 0u);
  EXPECT_EQ(d.rig.producer.count(GFX_CALL_FRAME_RESIZE), 0u);
  EXPECT_EQ(d.b()->device.target_open_pending, 0u);
  // Once a frame closed them they are opened again.
  TitleFrameRecord r = {};
  // Closes the frame through the producer directly, behind the batcher's back. The next open must
  // therefore ask the host whether the targets are open and cannot rely on its own earlier
  // success.
  gfx_producer_ops()->frame_close(d.rig.producer.producer(), &r);
  ASSERT_EQ(graphics_targets_open(d.b(), t), 1);
  EXPECT_EQ(d.rig.producer.count(GFX_CALL_FRAME_OPEN), 1u);
}

// Selecting the main colour view also records the host's output size. 1280 x 960 is class 2, while
// 1280 x 720 and 640 x 480 are class 1, so neither the width nor the 4:3 shape decides the class
// alone.
TEST(DeviceTargets, SelectingTheMainPairRecordsTheOutputAndItsClass) {
  struct Case {
    uint32_t w, h, cls;
  } cases[] = {{1280, 960, 2}, {1280, 720, 1}, {640, 480, 1}};
  static int depth;
  for (const Case& c : cases) {
    Device t;
    t.rig.producer.set_output(c.w, c.h);
    // A width of 0 means the size is not known, which makes the first selection go to the host.
    // The repeat below finds it filled in and sends nothing.
    t.b()->target_width = 0;
    GfxProducerAnswer a;
    // The host's answer to the selection grants the permission that graphics_clear reads later as
    // deferred_clear_allowed.
    a.deferral = 1;
    t.rig.producer.answer_next(a);
    ASSERT_EQ(graphics_select_targets(t.d(), (uint64_t)(uintptr_t)t.d()->main_colour_view, (uint64_t)(uintptr_t)&depth), 1);
    EXPECT_EQ(t.b()->output_width, c.w);
    EXPECT_EQ(t.b()->output_height, c.h);
    EXPECT_EQ(t.b()->target_width, c.w);
    EXPECT_EQ(t.b()->device.output_class, c.cls);
    EXPECT_EQ(t.b()->depth_target, (uint64_t)(uintptr_t)&depth);
    EXPECT_EQ(t.b()->queue.deferred_clear_allowed, 1u);
    // The same pair again with a known size sends nothing.
    ASSERT_EQ(graphics_select_targets(t.d(), (uint64_t)(uintptr_t)t.d()->main_colour_view, (uint64_t)(uintptr_t)&depth), 1);
    EXPECT_EQ(t.rig.producer.count(RENDER_KIND_SELECT_TARGETS), 1u);
    // Both the bound and the requested depth are emptied before teardown, since the address is
    // that of a plain int and no view to release.
    t.b()->depth_target = 0;
    t.b()->device.requested_depth = 0;
  }
}

// A selection answered without binding_done fails, yet the host has handed back a reference. It is
// released at once, leftover_colour ends at 0, and the batcher keeps drawing to the main view it
// had.
TEST(DeviceTargets, ARefusedSelectionReleasesWhatTheHostHandedBack) {
  Device t;
  GfxProducerAnswer refused;
  refused.binding_done = 0;
  t.rig.producer.answer_next(refused);
  EXPECT_EQ(graphics_select_image_target(t.d(), 0x4400), 0);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{RENDER_KIND_SELECT_TARGETS, RENDER_KIND_REF_RELEASE}));
  EXPECT_EQ(t.b()->device.leftover_colour, 0u);
  EXPECT_EQ(t.b()->colour_target, (uint64_t)(uintptr_t)t.d()->main_colour_view);
}

// The image goes alone, as the one to draw into: the host refuses an image beside a
// requested view, and a requested pair would be released at the end as views it is not.
TEST(DeviceTargets, AnImageTargetIsSentAsTheImageAloneAndTheMainPairReturns) {
  Device t;
  const uint64_t main = (uint64_t)(uintptr_t)t.d()->main_colour_view;
  ASSERT_EQ(graphics_select_image_target(t.d(), 0x4400), 1);
  ASSERT_EQ(t.rig.producer.calls().size(), 1u);
  const GfxProducerCall& sent = t.rig.producer.calls()[0];
  EXPECT_EQ(sent.kind, RENDER_KIND_SELECT_TARGETS);
  EXPECT_EQ(sent.image, 0x4400u);
  EXPECT_EQ(sent.colour, nullptr);
  EXPECT_EQ(sent.depth, nullptr);
  EXPECT_EQ(t.b()->colour_target, 0x4400u);
  EXPECT_EQ(t.b()->depth_target, 0u);
  EXPECT_EQ(t.b()->device.requested_colour, 0u);
  EXPECT_EQ(t.b()->device.requested_depth, 0u);
  EXPECT_EQ(t.b()->output_width, 640u) << "the main output keeps its size";
  // Selected again, the image is sent again; the main pair then replaces it.
  ASSERT_EQ(graphics_select_image_target(t.d(), 0x4400), 1);
  EXPECT_EQ(t.rig.producer.count(RENDER_KIND_SELECT_TARGETS), 2u);
  ASSERT_EQ(graphics_select_targets(t.d(), main, 0), 1);
  EXPECT_EQ(t.b()->colour_target, main);
  EXPECT_EQ(t.rig.producer.calls().back().image, 0u);
}

// Result 13 asks for another round. The first answer makes the second command a continue, the
// second makes the third one, and result 0 ends the output with nothing left open.
TEST(DeviceViewRects, ResultsThirteenThirteenZeroSendBeginContinueContinue) {
  Device t;
  GfxProducerAnswer more;
  more.result = 13;
  more.tokens[0] = 1;
  GfxProducerAnswer done;
  t.rig.producer.answer_next(more);
  t.rig.producer.answer_next(more);
  t.rig.producer.answer_next(done);
  const int32_t rect[4] = {0, 0, 320, 240};
  ASSERT_EQ(graphics_view_rect_output(t.b(), 1, 0, rect), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{RENDER_KIND_VIEW_RECT_BEGIN, RENDER_KIND_VIEW_RECT_CONTINUE,
                                              RENDER_KIND_VIEW_RECT_CONTINUE}));
  EXPECT_EQ(t.b()->view_rect_open, 0u);
  EXPECT_EQ(t.b()->failure_latched, 0u);
  // A first number of 3 or a second of 2 is out of range: both calls return 0 and the count of
  // commands stays at 3.
  EXPECT_EQ(graphics_view_rect_output(t.b(), 3, 0, rect), 0);
  EXPECT_EQ(graphics_view_rect_output(t.b(), 2, 2, rect), 0);
  EXPECT_EQ(t.kinds().size(), 3u);
}

// A finished output whose host keeps its slots for the next one: done, a second output of
// the frame goes out, and the end-of-frame release gives the slots back.
TEST(DeviceViewRects, ADoneOutputWithItsSlotsKeptIsDoneAndReleasedAtTheEnd) {
  Device t;
  GfxProducerAnswer done;
  // A token beside result 0 means kept slots, not unfinished work. The second output must start
  // with a begin again, and the token stays set until the release.
  done.tokens[1] = 1;
  t.rig.producer.answer_next(done);
  t.rig.producer.answer_next(done);
  GfxProducerAnswer released;
  t.rig.producer.answer_next(released);
  const int32_t rect[4] = {0, 0, 320, 240};
  ASSERT_EQ(graphics_view_rect_output(t.b(), 1, 0, rect), 1);
  EXPECT_EQ(t.b()->view_rect_open, 0u);
  ASSERT_EQ(graphics_view_rect_output(t.b(), 2, 0, rect), 1);
  EXPECT_EQ(t.b()->failure_latched, 0u);
  EXPECT_EQ(t.b()->device.view_rect_tokens[1], 1u);
  EXPECT_EQ(graphics_view_rect_release(t.b()), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{RENDER_KIND_VIEW_RECT_BEGIN, RENDER_KIND_VIEW_RECT_BEGIN,
                                              RENDER_KIND_VIEW_RECT_RELEASE}));
  EXPECT_EQ(t.b()->device.view_rect_tokens[1], 0u);
}

// Result 7 is neither done nor another round, so the output fails with its failure latched, but
// what it holds at the host remains. The release has to go out in spite of the latched failure,
// and it alone closes the output.
TEST(DeviceViewRects, AnOpenOutputStaysOpenUntilItsReleaseAndBlocksDraws) {
  Device t;
  GfxProducerAnswer open;
  open.result = 7;
  open.tokens[1] = 4;
  t.rig.producer.answer_next(open);
  const int32_t rect[4] = {0, 0, 8, 8};
  EXPECT_EQ(graphics_view_rect_output(t.b(), 2, 1, rect), 0);
  EXPECT_EQ(t.b()->view_rect_open, 1u);
  EXPECT_EQ(t.b()->failure_latched, 1u);
  EXPECT_EQ(graphics_view_rect_release(t.b()), 1);
  EXPECT_EQ(t.kinds().back(), RENDER_KIND_VIEW_RECT_RELEASE);
  EXPECT_EQ(t.b()->view_rect_open, 0u);
}

// Both ends are acquired before the copy and released after it. The copy's answer is pending, so
// the transfer is finished before either reference goes; releasing sooner would drop them while
// the host still copies.
TEST(DeviceCopies, CopyAcquiresBothReleasesBothAndFinishesAPendingTransfer) {
  Device t;
  GfxProducerAnswer plain, pending;
  pending.pending = 1;
  t.rig.producer.answer_next(plain);
  t.rig.producer.answer_next(plain);
  t.rig.producer.answer_next(pending);
  uint64_t destination = 0x6600;
  ASSERT_EQ(graphics_output_copy(t.b(), 0x5500, &destination), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{RENDER_KIND_REF_ACQUIRE, RENDER_KIND_REF_ACQUIRE, RENDER_KIND_COPY,
                                              RENDER_KIND_TRANSFER_FINISH, RENDER_KIND_REF_RELEASE,
                                              RENDER_KIND_REF_RELEASE}));
  EXPECT_EQ(t.b()->device.capture_a, 0u);
  EXPECT_EQ(t.b()->device.capture_b, 0u);
  t.rig.producer.clear();
  std::vector<uint8_t> pixels(64);
  // Reading back into memory involves one host object, so there is a single acquire and a single
  // release.
  ASSERT_EQ(graphics_output_read_back(t.b(), 0x5500, pixels.data(), pixels.size()), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{RENDER_KIND_REF_ACQUIRE, RENDER_KIND_READ_BACK, RENDER_KIND_REF_RELEASE}));
  // An acquire the host refuses clears its cell: nothing is copied or released.
  t.rig.producer.clear();
  GfxProducerAnswer refused;
  // The refused acquire leaves nothing held: the call returns 0 after that one command, and a
  // release would give back a reference never taken.
  refused.result = 9;
  t.rig.producer.answer_next(refused);
  EXPECT_EQ(graphics_output_read_back(t.b(), 0x5500, pixels.data(), pixels.size()), 0);
  EXPECT_EQ(t.kinds(), std::vector<uint32_t>{RENDER_KIND_REF_ACQUIRE});
}

// Fills one cell each of the end-of-frame references, the images and the leftover colour, and
// queues a draw. The batch must go first, while its target is still bound. Each cell is emptied as
// it is released, which is why the second run finds nothing to send.
TEST(DeviceRelease, TheSequenceReleasesEverythingOnceAndTheSecondRunSendsNothing) {
  Device t;
  t.b()->device.end_refs[1] = 0x100;
  t.b()->device.end_images[2] = 0x200;
  t.b()->device.leftover_colour = 0x300;
  t.b()->queue.deferred_clear_allowed = 1;
  ASSERT_EQ(t.draw(), 1);
  ASSERT_EQ(graphics_device_release(t.b()), 1);
  const std::vector<uint32_t> first = t.kinds();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.front(), RENDER_KIND_BATCH);
  EXPECT_EQ(t.b()->colour_target, 0u);
  EXPECT_EQ(t.b()->device.end_images[2], 0u);
  EXPECT_EQ(t.b()->device.leftover_colour, 0u);
  EXPECT_EQ(t.b()->queue.callback_registered, 0u);
  EXPECT_TRUE(graphics_batcher_idle(t.b()));
  t.rig.producer.clear();
  ASSERT_EQ(graphics_device_release(t.b()), 1);
  EXPECT_TRUE(t.kinds().empty());
}

// A frame that failed leaves its failure latched; the teardown still gives back what the
// batcher holds (else the renderer's retirement could never end), and the failure stays
// for its report. A failure of the sequence itself still fails it.
TEST(DeviceRelease, AFailureOfAnEarlierFrameDoesNotKeepTheSequenceFromReleasing) {
  {
    Device t;
    t.b()->device.end_refs[1] = 0x100;
    t.b()->device.end_images[2] = 0x200;
    ASSERT_EQ(t.draw(), 1);
    TitleStatus earlier = {};
    earlier.code = TITLE_NOT_NOW;
    earlier.native = 10;
    // Latched by hand, as a failed frame would leave it. The sequence must still return 1, and
    // native must still be 10 afterwards, so the first failure is the one reported.
    graphics_batcher_latch_failure(t.b(), &earlier, nullptr);
    t.rig.producer.clear();
    ASSERT_EQ(graphics_device_release(t.b()), 1);
    const std::vector<uint32_t> kinds = t.kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), RENDER_KIND_IMAGE_RELEASE), kinds.end());
    EXPECT_EQ(t.b()->device.end_refs[1], 0u);
    EXPECT_EQ(t.b()->device.end_images[2], 0u);
    EXPECT_EQ(t.b()->colour_target, 0u);
    EXPECT_EQ(t.b()->queue.callback_registered, 0u);
    EXPECT_EQ(t.b()->failure_latched, 1u);
    EXPECT_EQ(t.b()->failure.native, 10);
  }
  {
    Device t;
    t.b()->device.end_images[2] = 0x200;
    GfxProducerAnswer broken;
    broken.result = 5;
    // As the default, this answer meets every command, so the sequence's own release fails: it
    // returns 0 and latches.
    t.rig.producer.set_default(broken);
    EXPECT_EQ(graphics_device_release(t.b()), 0);
    EXPECT_EQ(t.b()->failure_latched, 1u);
    t.b()->device.end_images[2] = 0;
  }
}

// The order matters: the state is finished first, then the references and the images are released,
// because a state the host still holds may be using them.
TEST(DeviceRelease, FinishingThePendingStateReleasesTheEndOfFrameImages) {
  Device t;
  t.b()->device.state_token = 3;
  t.b()->device.end_refs[0] = 0x100;
  t.b()->device.end_images[1] = 0x200;
  ASSERT_EQ(graphics_kind13_finish(t.b()), 1);
  EXPECT_EQ(t.kinds(), (std::vector<uint32_t>{RENDER_KIND_STATE_FINISH, RENDER_KIND_REF_RELEASE,
                                              RENDER_KIND_IMAGE_RELEASE}));
  EXPECT_EQ(t.b()->device.state_token, 0u);
  EXPECT_EQ(t.b()->device.end_images[1], 0u);
  // A state the host still holds keeps the images.
  t.rig.producer.clear();
  t.b()->device.state_token = 3;
  t.b()->device.end_images[0] = 0x300;
  GfxProducerAnswer still;
  // The finish answers pending again. The call returns 0 after that single command, and no image
  // is released under a state still in use.
  still.pending = 3;
  t.rig.producer.answer_next(still);
  EXPECT_EQ(graphics_kind13_finish(t.b()), 0);
  EXPECT_EQ(t.kinds(), std::vector<uint32_t>{RENDER_KIND_STATE_FINISH});
  t.b()->device.state_token = 0;
  t.b()->device.end_images[0] = 0;
}

// Result 12 is taken as a stop, not an error: the sequence returns 0 and sets stop but latches
// nothing. The batcher is not idle afterwards, as its references were not given back.
TEST(DeviceRelease, AStopDuringTheSequenceSetsTheStopFlagAndFailsWithoutLatching) {
  Device t;
  t.b()->device.end_refs[0] = 0x100;
  GfxProducerAnswer stopping;
  stopping.result = 12;
  t.rig.producer.set_default(stopping);
  EXPECT_EQ(graphics_device_release(t.b()), 0);
  EXPECT_EQ(t.b()->stop, 1u);
  EXPECT_EQ(t.b()->failure_latched, 0u);
  EXPECT_EQ(t.b()->end_of_frame, 0u);
  EXPECT_FALSE(graphics_batcher_idle(t.b()));
}

// A stop request leaves the present's mark set even when the present completed. With no
// frame in flight the host answers a poll with a bad argument, so polling the mark would
// fail every later sequence: it is dropped unpolled. A frame still in flight is polled.
TEST(DeviceRelease, APendingPresentWithNoFrameInFlightIsNotPolledAndTheSequenceCompletes) {
  struct Case {
    const char* name;
    bool stop;
    bool in_flight;
  } cases[] = {
      {"ended under a stop request", true, false},
      {"ended, the stop withdrawn", false, false},
      {"still in flight", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Device t;
    t.b()->device.end_refs[0] = 0x100;
    t.b()->device.present_pending = 1;
    // The draw is answered not now, so the producer itself reports a frame active. That, and not
    // the batcher's present_pending mark, decides whether the sequence polls.
    if (k.in_flight) {
      // The frame's last call answered not now: it is still under way, and the poll ends it.
      t.rig.producer.answer_frames({TITLE_NOT_NOW});
      TitleFrameRecord record = {};
      gfx_producer_ops()->frame_draw(t.rig.producer.producer(), 0, &record);
      ASSERT_EQ(gfx_producer_ops()->frame_active(t.rig.producer.producer()), 1);
    } else {
      // Any poll would meet this answer and fail the sequence, so a result of 1 shows that none
      // was made.
      t.rig.producer.answer_frames({TITLE_BAD_ARGUMENT});
    }
    t.rig.producer.request_stop(k.stop);
    // Forgets the calls made while setting up, so the count below covers the release sequence
    // alone.
    t.rig.producer.clear();
    EXPECT_EQ(graphics_device_release(t.b()), 1);
    EXPECT_EQ(t.rig.producer.count(GFX_CALL_FRAME_CONTINUE), k.in_flight ? 1u : 0u);
    EXPECT_EQ(t.b()->device.present_pending, 0u);
    EXPECT_EQ(t.b()->failure_latched, 0u);
    EXPECT_EQ(t.b()->device.end_refs[0], 0u);
    EXPECT_EQ(t.b()->stop, 0u);
  }
}

// Once the producer is asked to stop, the host refuses every command but releases with 11.
// What the end of the frame still had to send (a queued batch, a pending submission) is
// dropped and the rest is released; without a stop request the refusal is a failure.
TEST(DeviceRelease, WhatAStoppedHostRefusesAtTheEndOfTheFrameIsDroppedAndTheReleaseCompletes) {
  struct Case {
    const char* name;
    bool pending_submission;
    bool stop;
    uint32_t refused_kind;
  } cases[] = {
      {"a queued batch", false, true, RENDER_KIND_BATCH},
      {"a pending submission", true, true, RENDER_KIND_BATCH_CONTINUE},
      {"a queued batch, no stop requested", false, false, RENDER_KIND_BATCH},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Device t;
    t.b()->device.end_images[2] = 0x200;
    ASSERT_EQ(t.draw(), 1);
    if (k.pending_submission) {
      GfxProducerAnswer open;
      // An incomplete answer with its results deferred makes the flush return 1 while
      // pending_submission stays set, so the release sequence must send a continuation.
      open.incomplete = 1;
      open.results_deferred = 1;
      t.rig.producer.answer_next(open);
      ASSERT_EQ(graphics_batcher_flush(t.b(), BATCHER_FLUSH_FRAME_END), 1);
      ASSERT_EQ(t.b()->pending_submission, 1u);
    }
    t.rig.producer.request_stop(k.stop);
    t.rig.producer.refuse_all_but_releases();
    t.rig.producer.clear();
    // The host takes a continuation as a release; this one meets the stop all the same.
    GfxProducerAnswer refused;
    refused.status = TITLE_STOPPED;
    if (k.pending_submission) t.rig.producer.answer_next(refused);
    const int released = graphics_device_release(t.b());
    const std::vector<uint32_t> kinds = t.kinds();
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), k.refused_kind);
    EXPECT_EQ(t.b()->device.end_images[2], 0u);
    EXPECT_EQ(t.b()->colour_target, 0u);
    // The same refusal is an ordinary failure here: the sequence returns 0 with TITLE_STOPPED
    // latched, although it went on releasing.
    if (!k.stop) {
      EXPECT_EQ(released, 0);
      EXPECT_EQ(t.b()->failure_latched, 1u);
      EXPECT_EQ(t.b()->failure.code, (uint32_t)TITLE_STOPPED);
      continue;
    }
    EXPECT_EQ(released, 1);
    // What was dropped is not sent again by the releases that follow.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), k.refused_kind), 1);
    EXPECT_EQ(t.b()->failure_latched, 0u);
    EXPECT_EQ(t.b()->stop, 0u);
    EXPECT_EQ(t.b()->queue.count, 0u);
    EXPECT_EQ(t.b()->pending_submission, 0u);
    EXPECT_EQ(t.b()->queue.callback_registered, 0u);
    // Nothing is left to send: the next sequence sends nothing and completes.
    t.rig.producer.clear();
    EXPECT_EQ(graphics_device_release(t.b()), 1);
    EXPECT_TRUE(t.kinds().empty());
  }
}

// Three outcomes: a normal present sends one frame draw and remembers its context, an unfinished
// clear refuses it before any frame call, and a frame that does not finish is latched as
// incomplete.
TEST(DevicePresent, RefusesWhilePendingAndReportsIncompleteResults) {
  {
    Device t;
    ASSERT_EQ(graphics_present(t.d()), 1);
    EXPECT_EQ(t.rig.producer.count(GFX_CALL_FRAME_DRAW), 1u);
    EXPECT_EQ(t.b()->presenting, t.d());
  }
  {
    Device t;
    t.b()->device.clear_token = 1;
    EXPECT_EQ(graphics_present(t.d()), 0);
    EXPECT_EQ(t.rig.producer.count(GFX_CALL_FRAME_DRAW), 0u);
  }
  {
    Device t;
    t.rig.producer.set_frame_finished(false);
    EXPECT_EQ(graphics_present(t.d()), 0);
    EXPECT_EQ(t.b()->failure.code, (uint32_t)BATCHER_STATE_INCOMPLETE);
  }
}

uint64_t g_clock_calls = 0;
// Reads 0 the first time and 5000 after that, counting its calls so a test can also show that none
// was made.
int zero_first(uint64_t* out) {
  *out = g_clock_calls++ == 0 ? 0 : 5000;
  return 0;
}
// Moves on by 50 with each read. Its start is never reset, so only the difference between two
// reads can be relied on.
int cpu_clock(uint64_t* out) {
  static uint64_t t = 100;
  *out = t;
  t += 50;
  return 0;
}
const TraceClockOps kClocks = {zero_first, cpu_clock};

// The start reads 0, which counts as no reading: wall_ns is 0 and not 5000, and bit 0 of
// clock_valid is clear. The processor clock gives two good readings 50 apart, so bit 1 stays set
// and clock_valid is 2.
TEST(DevicePresent, WithTracingAStartOfZeroGivesWallZeroAndClockValidWithoutBitZero) {
  std::string text;
  traced([&] {
    Device t;
    g_clock_calls = 0;
    // The install returns the table that was in place; it is put back before the body ends so
    // later tests do not read these clocks.
    const TraceClockOps* before = trace_clock_ops_install(&kClocks);
    StderrCapture capture;
    const int ok = graphics_present(t.d());
    // Taken while the capture is still alive and checked only after the thread has ended.
    text = capture.text();
    trace_clock_ops_install(before);
    EXPECT_EQ(ok, 1);
  });
  EXPECT_NE(text.find("NATIVE_SOURCE_FRAME renderer="), std::string::npos) << text;
  EXPECT_NE(text.find(" start_ns=0 monotonic_ns=5000 wall_ns=0 cpu_ns=50 clock_valid=2 result=1 complete=1 "
                      "acknowledged=1\n"),
            std::string::npos)
      << text;
  // Without the switch no clock is read.
  Device t;
  g_clock_calls = 0;
  // Runs on the test's own thread with the variable removed. The count was set back to 0, so a
  // single read of the first clock would show.
  const TraceClockOps* before = trace_clock_ops_install(&kClocks);
  ASSERT_EQ(graphics_present(t.d()), 1);
  trace_clock_ops_install(before);
  EXPECT_EQ(g_clock_calls, 0u);
}

// A refused open is recorded on the draw context as sticky_error, besides the 0 it returns.
TEST(DeviceRenderer, OpenSendsKindSixteenAndAFailureLatchesTheStickyError) {
  Device t;
  ASSERT_EQ(graphics_renderer_open(t.d()), 1);
  EXPECT_EQ(t.kinds(), std::vector<uint32_t>{RENDER_KIND_RENDERER_OPEN});
  GfxProducerAnswer failed;
  failed.result = 5;
  t.rig.producer.answer_next(failed);
  EXPECT_EQ(graphics_renderer_open(t.d()), 0);
  EXPECT_EQ(t.d()->sticky_error, 1);
}

// With no capture requested the call returns 1 and sends nothing, so a caller can make it every
// frame without treating that as a failure.
TEST(DeviceCapture, BeginsOnlyWhenTheHostAsksAndNoneIsSet) {
  Device t;
  ASSERT_EQ(graphics_capture_begin(t.b()), 1);
  EXPECT_TRUE(t.kinds().empty());
  t.rig.producer.set_capture_requested(true);
  ASSERT_EQ(graphics_capture_begin(t.b()), 1);
  EXPECT_EQ(t.kinds(), std::vector<uint32_t>{RENDER_KIND_CAPTURE_BEGIN});
}

// The 1500 characters are looked for together with the end of the line, so output cut at some
// shorter buffer would fail.
TEST(TracePrintf, LongLinesGoToStandardErrorWhole) {
  StderrCapture capture;
  std::string big(1500, 'x');
  // Any non-zero value would do: tracing must leave errno as it found it, or it would change what
  // the code around it reports.
  errno = 7;
  trace_printf("LINE %s end\n", big.c_str());
  EXPECT_EQ(errno, 7);
  const std::string text = capture.text();
  EXPECT_NE(text.find(big + " end\n"), std::string::npos);
}

}  // namespace
