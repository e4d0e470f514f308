// The renderer frame controller: the stages of a frame against the recording producer, the
// failure words and the latch, deferred frames, the present skip, rotation, readiness and
// drain, and the time-series record.
#include "gfx/renderer/renderer_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "tests/support/draw_rig.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/test_env.h"

namespace {

// Reports success and records nothing, so the terrain step of a frame can pass without any patches
// to draw.
int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

uint32_t g_ran = 0;
void count_run(void*, DrawContext*) { ++g_ran; }
// A DrawCommand stores the address of a handler pointer, not the function itself, so this constant
// has to exist under a name and outlive the recorded commands.
const DrawHandler kCount = count_run;

// A renderer ready to run whole frames: output bound, list, vertex buffers and pools created,
// terrain and settings link in place. Tests call game_renderer_frame on it and then read the
// producer's calls, the context's counters and g_ran.
struct Frame {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  int patches = 0;
  RenderSettingsLink link = {};
  DrawCommand commands[4] = {{&kCount}, {&kCount}, {&kCount}, {&kCount}};
  // Passing false leaves the renderer without its mutex, which makes the lock stage of a frame
  // fail.
  explicit Frame(bool mutex = true) {
    EXPECT_TRUE(rig.started);
    rig.bind_main_output(640, 480);
    EXPECT_EQ(draw_list_create(&list, &first), 1);
    rig.renderer()->draw_list = &list;
    EXPECT_EQ(frame_vertex_buffers_create(d()), 1);
    EXPECT_EQ(frame_vertex_buffer_select(d()), 1);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d(), k);
    if (mutex) {
      EXPECT_EQ(game_renderer_mutex_create(rig.renderer()), 1);
    }
    rig.settings.terrain_patches = &patches;
    rig.settings.terrain_ops = &kTerrain;
    d()->clear_mode = 1;
    // The set-up's four initial rotations.
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(draw_list_rotate(d(), &list, 0), 1);
    EXPECT_EQ(render_settings_link_open(&link, &rig.settings, rig.renderer()), 0);
    // The set-up has already sent calls of its own. Dropping them, and zeroing g_ran, lets a test
    // count what its own frames do.
    rig.producer.clear();
    g_ran = 0;
  }
  ~Frame() {
    render_settings_link_close(&link);
    // Queued work and the renderer's pointer to the list go before the list, pools and vertex
    // buffers are released. The executing flag is cleared by hand so that the teardown does not
    // depend on how the last frame ended.
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    list.executing = 0;
    draw_list_destroy(&list);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d(), k);
    frame_vertex_buffers_destroy(d());
    d()->main_colour_view = nullptr;
    // Frame(false) never created the mutex, so it must not be destroyed in that case.
    if (rig.renderer()->mutex_created) {
      recursive_lock_destroy(&rig.renderer()->mutex);
      rig.renderer()->mutex_created = 0;
    }
  }
  DrawContext* d() { return rig.d; }
  uint32_t count(uint32_t kind) const { return rig.producer.count(kind); }
  // Records n commands that each add one to g_ran when run. The layer goes into the top six bits
  // of the control word, so layer 20 becomes 0x50000000. The commands array has four entries, so n
  // must not exceed 4.
  void add(uint32_t n, uint32_t layer) {
    RenderStateRecord r = render_state_default_record();
    r.control = layer << 26;
    for (uint32_t i = 0; i < n; i++) ASSERT_NE(draw_list_add(d(), &list, &commands[i], &r), nullptr);
  }
};

TEST(RendererFrame, AnEmptyListStillPresentsClearsAndFlushesAndCountsTheFrame) {
  Frame f;
  const int32_t index = f.d()->frame_index;
  const uint32_t counter = f.d()->frame_counter;
  game_renderer_frame(f.d(), &f.list);
  ASSERT_EQ(f.d()->sticky_error, 0);
  EXPECT_EQ(f.d()->frames_completed, 1u);
  EXPECT_EQ(f.d()->frames_completed_mirror, 1u);
  EXPECT_EQ(f.count(GFX_CALL_FRAME_DRAW), 1u);
  EXPECT_EQ(f.count(RENDER_KIND_CLEAR_BEGIN), 1u);
  EXPECT_EQ(f.d()->frame_index, index + 1);
  EXPECT_EQ(f.d()->frame_counter, counter + 1);
  // The next occlusion range starts at 0 or 256, following the parity of the new frame index: a
  // frame that starts at index 4 moves to 5 and leaves 256 here.
  EXPECT_EQ(f.d()->occlusion_next, (uint32_t)((index + 1) & 1) * 256u);
  // The fog colour goes to the batcher as bytes red, green, blue, alpha.
  const uint8_t fog[4] = {117, 144, 188, 255};
  EXPECT_EQ(memcmp(f.rig.batcher->fog_colour, fog, 4), 0);
}

TEST(RendererFrame, ClearModeZeroClearsDepthAndStencilAlone) {
  Frame f;
  f.d()->clear_mode = 0;
  game_renderer_frame(f.d(), &f.list);
  ASSERT_EQ(f.d()->sticky_error, 0);
  // Without exactly one clear the loop below could pass without checking anything.
  ASSERT_EQ(f.count(RENDER_KIND_CLEAR_BEGIN), 1u);
  for (const GfxProducerCall& c : f.rig.producer.calls()) {
    if (c.kind == RENDER_KIND_CLEAR_BEGIN) {
      // Flags 6 have bits 1 and 2 set and bit 0 clear.
      EXPECT_EQ(c.clear_flags, 6u);
    }
  }
}

TEST(RendererFrame, ADeferredFrameMovesTheIndexButNotTheCounter) {
  Frame f;
  const int32_t index = f.d()->frame_index;
  const uint32_t counter = f.d()->frame_counter;
  game_renderer_frame_deferred(f.d(), &f.list);
  ASSERT_EQ(f.d()->sticky_error, 0);
  EXPECT_EQ(f.d()->frame_index, index + 1);
  // The two numbers have different jobs. The index picks the list bank and vertex buffer, so it
  // has to advance with the rotation even here, while the counter moves in a full frame.
  EXPECT_EQ(f.d()->frame_counter, counter);
}

TEST(RendererFrame, ThePresentSkipLeavesOutOnePresent) {
  Frame f;
  f.d()->present_skip = 1;
  game_renderer_frame(f.d(), &f.list);
  EXPECT_EQ(f.count(GFX_CALL_FRAME_DRAW), 0u);
  // The skip is used up by the frame that honours it, so the second frame presents again. Both
  // frames still count as completed, which is why two completions go with a single present.
  EXPECT_EQ(f.d()->present_skip, 0u);
  game_renderer_frame(f.d(), &f.list);
  EXPECT_EQ(f.count(GFX_CALL_FRAME_DRAW), 1u);
  EXPECT_EQ(f.d()->frames_completed, 2u);
}

TEST(RendererFrame, RecordedLayersRunAcrossTwoFrames) {
  Frame f;
  f.add(2, 4);   // early layers: right after the sort
  f.add(1, 20);  // the next frame's prior tail
  f.add(1, 40);  // never
  game_renderer_frame(f.d(), &f.list);
  EXPECT_EQ(g_ran, 2u);
  game_renderer_frame(f.d(), &f.list);
  // Only one more than before: the two layer 4 commands did not run again, and the layer 40
  // command did not run at all.
  EXPECT_EQ(g_ran, 3u);
  EXPECT_EQ(f.d()->sticky_error, 0);
}

TEST(RendererFrame, AFailedLockIsNamedAndLatchesOne) {
  Frame f(false);
  StderrCapture capture;
  game_renderer_frame(f.d(), &f.list);
  const std::string text = capture.text();
  EXPECT_EQ(f.d()->sticky_error, 1);
  EXPECT_NE(text.find("RENDERER_FRAME_FAILURE stage=lock native=0 "), std::string::npos) << text;
  EXPECT_EQ(f.d()->frames_completed, 0u);
}

TEST(RendererFrame, AFailingStageIsNamedAndEveryLaterFrameFailsAtPrepare) {
  Frame f;
  f.rig.producer.set_frame_finished(false);
  StderrCapture capture;
  game_renderer_frame(f.d(), &f.list);
  // The calls of the failed frame are dropped here, so the empty call log checked below shows that
  // the second frame sent nothing. It stops at prepare, before the rotation, and the index stays
  // where it was.
  f.rig.producer.clear();
  const int32_t index = f.d()->frame_index;
  f.add(0, 0);
  game_renderer_frame(f.d(), &f.list);
  const std::string text = capture.text();
  EXPECT_NE(text.find("RENDERER_FRAME_FAILURE stage=present "), std::string::npos) << text;
  EXPECT_NE(text.find("RENDERER_FRAME_FAILURE stage=prepare native=1 "), std::string::npos) << text;
  EXPECT_TRUE(f.rig.producer.calls().empty());
  EXPECT_EQ(f.d()->frame_index, index);
  EXPECT_EQ(f.d()->frames_completed, 0u);
}

// A present the host confirms only after a few request waits (a busy machine) is waited
// for, not taken for a failed frame; "not now" without a stop request still fails it.
TEST(RendererFrame, APresentConfirmedLateIsWaitedForAndNotNowStillFails) {
  {
    Frame f;
    f.rig.producer.answer_frames({TITLE_TIMED_OUT, TITLE_TIMED_OUT, TITLE_TIMED_OUT, TITLE_OK});
    game_renderer_frame(f.d(), &f.list);
    EXPECT_EQ(f.d()->sticky_error, 0);
    // One continue request goes out for each timed-out answer: three timeouts, three requests, and
    // then the fourth answer completes the present.
    EXPECT_EQ(f.count(GFX_CALL_FRAME_CONTINUE), 3u);
    EXPECT_EQ(f.d()->frames_completed, 1u);
  }
  {
    // A fresh Frame is used because a latched error would carry over and fail any later frame on
    // the same renderer.
    Frame f;
    f.rig.producer.answer_frames({TITLE_NOT_NOW});
    StderrCapture capture;
    game_renderer_frame(f.d(), &f.list);
    const std::string text = capture.text();
    EXPECT_NE(f.d()->sticky_error, 0);
    EXPECT_EQ(f.count(GFX_CALL_FRAME_CONTINUE), 0u);
    EXPECT_NE(text.find("RENDERER_FRAME_FAILURE stage=present "), std::string::npos) << text;
  }
}

TEST(RendererFrame, AnOrderlyHostStopDuringThePresentLatches105) {
  Frame f;
  f.rig.producer.answer_frames({TITLE_STOPPED});
  StderrCapture capture;
  game_renderer_frame(f.d(), &f.list);
  // The quit is not a failure to report.
  EXPECT_EQ(capture.text(), "");
  // The orderly stop has its own latch value, 105, where the other failures in these tests latch
  // 1.
  EXPECT_EQ(f.d()->sticky_error, 105);
  EXPECT_EQ(game_renderer_lost(f.d()), 1) << "the renderer is lost with the host";
}

// Only the host's orderly stop loses the renderer: another host failure, or a failure the
// batcher never recorded, leaves it a failed renderer that is still there.
TEST(RendererFrame, OnlyAnOrderlyHostStopLosesTheRenderer) {
  // Each row varies the two things the answer depends on. The stop code counts only when the
  // batcher has latched a failure, and a latched failure counts only with the stop code.
  struct Case {
    const char* name;
    uint32_t latched;
    uint32_t code;
    int lost;
  } cases[] = {{"no failure", 0, 0, 0},
               {"a stop never latched", 0, TITLE_STOPPED, 0},
               {"another failure", 1, TITLE_REFUSED, 0},
               {"the orderly stop", 1, TITLE_STOPPED, 1}};
  for (const Case& c : cases) {
    Frame f;
    f.rig.batcher->failure_latched = c.latched;
    f.rig.batcher->failure.code = c.code;
    EXPECT_EQ(game_renderer_lost(f.d()), c.lost) << c.name;
  }
  Frame f;
  f.rig.producer.set_frame_finished(false);
  StderrCapture capture;
  game_renderer_frame(f.d(), &f.list);
  capture.text();
  EXPECT_EQ(f.d()->sticky_error, 1);
  EXPECT_EQ(game_renderer_lost(f.d()), 0) << "a failed present without the stop";
  EXPECT_EQ(game_renderer_lost(nullptr), 0);
  f.d()->batcher = nullptr;
  EXPECT_EQ(game_renderer_lost(f.d()), 0) << "no batcher";
  // The context gets its batcher back before the fixture is torn down.
  f.d()->batcher = f.rig.batcher;
}

TEST(RendererFrame, TheRotationResetsThePoolsAndTheBanksViews) {
  Frame f;
  DrawPool* p = draw_pool_of(f.d(), DRAW_CMD_SPRITES);
  // Taking an entry moves the pool's cursor off the start of its bank, and the 7 marks a vertex
  // word as used. Without these two steps the checks after the rotation could pass with nothing
  // having been reset.
  ASSERT_NE(draw_pool_take(f.d(), DRAW_CMD_SPRITES), nullptr);
  f.d()->frame_vertex_words[0] = 7;
  ASSERT_EQ(draw_list_rotate(f.d(), &f.list, 0), 1);
  // Pools and lists alternate between two banks, but the vertex buffers cycle through three. At
  // frame index 5, for example, the bank is 1 and the buffer is 2, so neither number can be
  // derived from the other.
  const uint32_t bank = (uint32_t)f.d()->frame_index & 1u;
  EXPECT_EQ(p->cursor, p->bank[bank]);
  EXPECT_EQ(f.d()->frame_vertex_words[0], 0u);
  EXPECT_EQ(f.d()->last_snapshot, -1);
  EXPECT_EQ(f.d()->view_dirty, 1u);
  EXPECT_EQ(f.d()->frame_vertices, f.d()->frame_vertex_buffers[f.d()->frame_index % 3]);
  EXPECT_EQ(f.list.banks[bank].count, 0u);
}

TEST(RendererDrain, ARetiredRendererIsDrainedAtOnceAndALiveOneAfterItsFrames) {
  {
    Frame f;
    f.rig.renderer()->retired = 1;
    EXPECT_EQ(game_renderer_drain(f.rig.renderer()), 1);
    // A retired renderer must be answered without sending the producer anything.
    EXPECT_TRUE(f.rig.producer.calls().empty());
  }
  Frame f;
  // Layer 20 waits for the following frame, as the layer test shows, so there is work left over
  // that the drain has to push through with frames of its own.
  f.add(2, 20);
  EXPECT_EQ(game_renderer_drain(f.rig.renderer()), 1);
  EXPECT_GE(f.d()->frames_completed, 1u);
  int empty = 0;
  EXPECT_EQ(game_renderer_ready(f.rig.renderer(), &empty), 1);
  EXPECT_EQ(empty, 1);
}

// A drain the player's quit cuts short is not reported; a failed frame without the stop is.
TEST(RendererDrain, AFrameTheQuitEndedIsNotReportedAnotherFailureIs) {
  {
    Frame f;
    f.add(2, 20);
    f.rig.producer.answer_frames({TITLE_STOPPED});
    StderrCapture capture;
    // The drain returns 0 for the quit and for a real failure alike. The latched 105 and the
    // absence of a report tell the two apart.
    EXPECT_EQ(game_renderer_drain(f.rig.renderer()), 0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(f.d()->sticky_error, 105);
  }
  Frame f;
  f.add(2, 20);
  f.rig.producer.set_frame_finished(false);
  StderrCapture capture;
  EXPECT_EQ(game_renderer_drain(f.rig.renderer()), 0);
  EXPECT_NE(capture.text().find("RENDERER_DRAIN_FAILURE phase=frame "), std::string::npos);
}

TEST(RendererDrain, ReadinessWithoutTheSettingsLinkLatches) {
  Frame f;
  // The fixture's destructor closes this link a second time, so closing has to tolerate a link
  // that is already closed.
  render_settings_link_close(&f.link);
  StderrCapture capture;
  int empty = 0;
  EXPECT_EQ(game_renderer_ready(f.rig.renderer(), &empty), 0);
  EXPECT_NE(capture.text().find("RENDERER_READY_FAILURE phase=lights status=1 native=0 "), std::string::npos);
  // Asking for readiness is not a pure query: when it fails, it latches the error and later frames
  // fail too.
  EXPECT_EQ(f.d()->sticky_error, 1);
}

uint64_t g_reads = 0;
// Each read moves the time on by 10, starting at 1010, so a stage timed with two reads cannot come
// out as 0. A reported 0 therefore means that the stage was not timed.
int mono(uint64_t* out) {
  *out = 1000 + 10 * ++g_reads;
  return 0;
}
// Shares the read counter with mono, so g_reads totals the reads of both clocks.
int cpu(uint64_t* out) {
  *out = 500 + 5 * ++g_reads;
  return 0;
}
const TraceClockOps kClocks = {mono, cpu};

TEST(RendererTrace, TheFrameRecordAppearsOnlyWithTheSwitchAndSkippedStagesReportZero) {
  std::string text;
  test_env_set("ZARN_PROFILE_TIMESERIES", "1");
  // The thread writes to text by reference, so the join has to come before the checks. The Frame
  // is built and destroyed inside the thread while the switch is set.
  std::thread t([&] {
    Frame f;
    f.d()->present_skip = 1;
    // The clocks are installed for the whole process; the previous ones are kept so that they can
    // be put back.
    const TraceClockOps* before = trace_clock_ops_install(&kClocks);
    StderrCapture capture;
    game_renderer_frame(f.d(), &f.list);
    text = capture.text();
    trace_clock_ops_install(before);
    EXPECT_EQ(f.d()->sticky_error, 0);
  });
  t.join();
  test_env_unset("ZARN_PROFILE_TIMESERIES");
  EXPECT_NE(text.find("NATIVE_RENDERER_FRAME renderer="), std::string::npos) << text;
  EXPECT_NE(text.find(" cycle_before=0 cycle_after=1 "), std::string::npos) << text;
  EXPECT_NE(text.find(" clock_valid=3 result=0 "), std::string::npos) << text;
  EXPECT_NE(text.find(" present_ns=0 "), std::string::npos) << text;
  EXPECT_NE(text.find(" reap_ns=0 "), std::string::npos) << text;
  EXPECT_NE(text.find(" present_cpu_ns=0 "), std::string::npos) << text;
  // The lock stage does run in this frame, so its time must be something other than 0, unlike the
  // skipped present.
  EXPECT_EQ(text.find(" lock_ns=0 "), std::string::npos) << text;
  EXPECT_NE(text.find("NATIVE_GRAPHICS_COUNTS "), std::string::npos) << text;
  // Off: no record and no clock read.
  Frame f;
  g_reads = 0;
  const TraceClockOps* before = trace_clock_ops_install(&kClocks);
  StderrCapture capture;
  game_renderer_frame(f.d(), &f.list);
  trace_clock_ops_install(before);
  EXPECT_EQ(capture.text().find("NATIVE_RENDERER_FRAME"), std::string::npos);
  EXPECT_EQ(g_reads, 0u);
}

TEST(RendererFrameFailures, ArePrintedThirtyTwoTimesAndTheRestCounted) {
  Frame f;
  // With the error already latched each of the 40 frames fails, which makes one report or one
  // suppressed count per frame.
  f.d()->sticky_error = 1;
  StderrCapture capture;
  const uint64_t before = renderer_frame_failures_suppressed();
  for (uint32_t i = 0; i < 40; i++) game_renderer_frame(f.d(), &f.list);
  const std::string text = capture.text();
  size_t lines = 0;
  for (size_t at = text.find("RENDERER_FRAME_FAILURE "); at != std::string::npos;
       at = text.find("RENDERER_FRAME_FAILURE ", at + 1))
    ++lines;
  // The printing limit and the suppressed count are shared by the whole process. Earlier tests may
  // have used up some of the 32 lines, so this is an upper bound, and at least 40 - 32 = 8
  // failures must have been counted instead.
  EXPECT_LE(lines, 32u);
  EXPECT_GE(renderer_frame_failures_suppressed(), before + 8);
  StderrCapture report;
  renderer_frame_failures_suppressed_report();
  EXPECT_NE(report.text().find("RENDERER_FRAME_FAILURE_SUPPRESSED count="), std::string::npos);
}

}  // namespace
