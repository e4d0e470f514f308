// The engine host's graphics entries: frame requests reach the producer with the batcher's
// frame callback registered and are polled to their end; finishing the frames is the
// batcher's release sequence.
#include "gfx/renderer/render_engine.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_module.h"
#include "gfx/draw/device_commands.h"
#include "host/common/status.h"
#include "tests/support/draw_rig.h"
#include "tests/support/gfx_producer_double.h"

namespace {

// Drives the engine's function table against a recording producer and checks which calls come out,
// in what order, and with what status. Each test builds a fresh engine, so its call list starts
// empty and no callback is registered. A request travels from the table through the batcher to the
// producer, and the batcher keeps the producer and the callback flag between requests. Later tests
// write failures straight into the batcher, the module and the draw context, then read them back
// through the state report and the gameplay module's lost entry.
struct Engine {
  GfxRecordingProducer producer;
  std::unique_ptr<GfxEngine> g = std::make_unique<GfxEngine>();
  GraphicsOps ops = {};
  Engine() { gfx_fill_engine_frames(&ops, g.get()); }
  // The queue is freed by hand here because the destructor body runs before the members go, while
  // g still owns the batcher.
  ~Engine() { graphics_batcher_queue_free(&g->batcher); }
  std::vector<uint32_t> calls() const {
    std::vector<uint32_t> out;
    for (const GfxProducerCall& c : producer.calls()) out.push_back(c.kind);
    return out;
  }
};

TEST(EngineFrames, EachRequestKindGoesToItsProducerCallAfterTheCallbackIsRegistered) {
  struct Case {
    uint32_t kind;
    uint32_t call;
  } cases[] = {{TITLE_FRAME_OPEN, GFX_CALL_FRAME_OPEN},
               {TITLE_FRAME_RESIZE, GFX_CALL_FRAME_RESIZE},
               {TITLE_FRAME_DRAW, GFX_CALL_FRAME_DRAW},
               {TITLE_FRAME_CLOSE, GFX_CALL_FRAME_CLOSE}};
  // A new engine per case keeps the four kinds independent; a callback left from an earlier case
  // would hide the registration call.
  for (const Case& c : cases) {
    Engine e;
    TitleFrameRequest request = {c.kind, {640, 480, 37, 130, 1}};
    TitleFrameRecord record = {};
    const TitleStatus s = e.ops.graphics_execute_frame(e.ops.context, e.producer.producer(), &request, &record);
    EXPECT_EQ(s.code, (uint32_t)TITLE_OK) << c.kind;
    EXPECT_EQ(record.finished, 1u);
    if (c.kind == TITLE_FRAME_CLOSE) {
      // The last frame registers nothing: the producer closes only without a callback.
      EXPECT_EQ(e.calls(), std::vector<uint32_t>{c.call});
      continue;
    }
    EXPECT_EQ(e.calls(), (std::vector<uint32_t>{GFX_CALL_SET_CALLBACK, c.call})) << c.kind;
    EXPECT_EQ(e.g->batcher.producer, e.producer.producer());
    // The callback stays registered for the next frames.
    e.ops.graphics_execute_frame(e.ops.context, e.producer.producer(), &request, &record);
    // Still one after two requests: the second frame found callback_registered set and went
    // straight to its own call.
    EXPECT_EQ(e.producer.count(GFX_CALL_SET_CALLBACK), 1u);
    // A closing frame takes it away.
    TitleFrameRequest closing = {TITLE_FRAME_CLOSE, {}};
    ASSERT_EQ(e.ops.graphics_execute_frame(e.ops.context, e.producer.producer(), &closing, &record).code, 0u);
    EXPECT_EQ(e.producer.count(GFX_CALL_CLEAR_CALLBACK), 1u);
    EXPECT_EQ(e.g->batcher.queue.callback_registered, 0u);
  }
  Engine e;
  // Kind 2 is none of the four kinds above, so it must come back as a bad argument.
  TitleFrameRequest bad = {2, {}};
  TitleFrameRecord record = {};
  EXPECT_EQ(e.ops.graphics_execute_frame(e.ops.context, e.producer.producer(), &bad, &record).code,
            (uint32_t)TITLE_BAD_ARGUMENT);
}

TEST(EngineFrames, FinishingWithoutAProducerIsDoneAndWithOneUnregistersTheCallback) {
  Engine e;
  // The value-initialised engine has a null batcher producer, so there is nothing to wait for: the
  // answer is 1 and no call is made.
  EXPECT_EQ(e.ops.graphics_frames_finish(e.ops.context), 1);
  EXPECT_TRUE(e.calls().empty());
  TitleFrameRequest request = {TITLE_FRAME_OPEN, {640, 480, 37, 130, 1}};
  TitleFrameRecord record = {};
  ASSERT_EQ(e.ops.graphics_execute_frame(e.ops.context, e.producer.producer(), &request, &record).code, 0u);
  EXPECT_EQ(e.ops.graphics_frames_finish(e.ops.context), 1);
  EXPECT_EQ(e.producer.count(GFX_CALL_CLEAR_CALLBACK), 1u);
  EXPECT_EQ(e.g->batcher.queue.callback_registered, 0u);
  GraphicsState state = {};
  e.ops.graphics_state(e.ops.context, &state);
  EXPECT_EQ(state.frames_outstanding, 0u);
  EXPECT_EQ(state.renderer_exists, 0u);
}

TEST(EngineFrames, AFrameTheHostCannotTakeYetIsContinuedUntilItEnds) {
  Engine e;
  // The draw takes the first answer, not now; the first continue takes the timeout and the second
  // takes OK. That is why two continues are counted and one request ends finished.
  e.producer.answer_frames({TITLE_NOT_NOW, TITLE_TIMED_OUT, TITLE_OK});
  TitleFrameRequest request = {TITLE_FRAME_DRAW, {}};
  TitleFrameRecord record = {};
  EXPECT_EQ(e.ops.graphics_execute_frame(e.ops.context, e.producer.producer(), &request, &record).code, 0u);
  EXPECT_EQ(e.producer.count(GFX_CALL_FRAME_CONTINUE), 2u);
  EXPECT_EQ(record.finished, 1u);
}

TEST(EngineFrames, AStoppedProducerEndsTheRequestWithItsStatus) {
  Engine e;
  // The stop is raised before the request, so the open must return the stopped status instead of
  // being continued like a frame that is merely not ready.
  e.producer.request_stop();
  TitleFrameRequest request = {TITLE_FRAME_OPEN, {640, 480, 37, 130, 1}};
  TitleFrameRecord record = {};
  EXPECT_EQ(e.ops.graphics_execute_frame(e.ops.context, e.producer.producer(), &request, &record).code,
            (uint32_t)TITLE_STOPPED);
}

// The state the engine's retirement reads: a latched host failure closes the batcher with
// its state and error (7 for a failure without one), and the renderer's sticky error is
// its end code.
TEST(EngineFrames, TheStateShowsTheBatchersFailureAndTheRenderersEndCode) {
  struct Case {
    uint32_t latched;
    uint32_t code;
    int32_t native;
    uint32_t closing;
    uint32_t state;
  } cases[] = {{0, TITLE_STOPPED, 0, 0, 0},
               {1, TITLE_STOPPED, 0, 1, TITLE_STOPPED},
               {1, TITLE_SYSTEM, 28, 1, TITLE_SYSTEM},
               {1, TITLE_OK, 0, 1, TITLE_SYSTEM}};
  for (const Case& c : cases) {
    Engine e;
    e.g->batcher.failure_latched = c.latched;
    e.g->batcher.failure.code = c.code;
    e.g->batcher.failure.native = c.native;
    GraphicsState state = {};
    e.ops.graphics_state(e.ops.context, &state);
    EXPECT_EQ(state.batcher_closing, c.closing) << c.code;
    EXPECT_EQ(state.submission_state, c.state) << c.code;
    EXPECT_EQ(state.batcher_error, c.latched ? c.native : 0) << c.code;
    EXPECT_EQ(state.renderer_exists, 0u);
  }
  Engine e;
  DrawRig rig;
  RenderModule module = {};
  module.renderer = rig.renderer();
  // The module's first error and the draw context's sticky error are reported separately: 28
  // appears only as the module's end code while the renderer's stays 0.
  module.first_error = 28;
  e.g->module = &module;
  GraphicsState state = {};
  e.ops.graphics_state(e.ops.context, &state);
  EXPECT_EQ(state.renderer_exists, 1u);
  EXPECT_EQ(state.renderer_end_code, 0);
  EXPECT_EQ(state.draw_context_failed, 0u);
  EXPECT_EQ(state.render_module_end_code, 28);
  rig.renderer()->draw.sticky_error = ZARN_ECANCELED;
  e.ops.graphics_state(e.ops.context, &state);
  EXPECT_EQ(state.renderer_end_code, ZARN_ECANCELED);
  EXPECT_EQ(state.draw_context_failed, 1u);
  // The module and the rig are declared after the engine and are destroyed before it, so the
  // pointer to the local module is cleared first.
  e.g->module = nullptr;
}

// The gameplay module's renderer entry reads the failure record of its links' draw
// context and leaves the table's shared context alone.
TEST(GameplayRenderer, TheLostEntryReadsTheModulesDrawContext) {
  // Works on a copy, so filling in the renderer entry leaves the shared unbuilt table unchanged
  // for the comparison below.
  GameplayModuleNeighbours table = *gameplay_module_neighbours_unbuilt();
  int shared = 0;
  table.context = &shared;
  gfx_fill_gameplay_renderer(&table);
  EXPECT_EQ(table.context, &shared);
  ASSERT_NE(table.renderer_lost, gameplay_module_neighbours_unbuilt()->renderer_lost);
  // Zeroed memory gives null links and a null draw context, which lets the checks below add one
  // pointer at a time; each gap must answer 0, not lost.
  GameplayModule* m = (GameplayModule*)calloc(1, sizeof(GameplayModule));
  ModuleLinks* links = (ModuleLinks*)calloc(1, sizeof(ModuleLinks));
  ASSERT_NE(m, nullptr);
  ASSERT_NE(links, nullptr);
  DrawRig rig;
  EXPECT_EQ(table.renderer_lost(table.context, nullptr), 0);
  EXPECT_EQ(table.renderer_lost(table.context, m), 0) << "no links";
  m->links = links;
  EXPECT_EQ(table.renderer_lost(table.context, m), 0) << "no draw context";
  links->services.draw_context = rig.d;
  EXPECT_EQ(table.renderer_lost(table.context, m), 0);
  TitleStatus stop = {};
  stop.code = TITLE_STOPPED;
  // The draw context has been reachable since the previous check, which answered 0; only this
  // latched failure turns the answer to 1.
  graphics_batcher_latch_failure(rig.batcher, &stop, nullptr);
  EXPECT_EQ(table.renderer_lost(table.context, m), 1);
  free(links);
  free(m);
}

}  // namespace
