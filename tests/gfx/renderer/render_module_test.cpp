// The render module's retirement: refusals, the answer while the host still holds work,
// and the retired renderer with its emptied list.
#include "gfx/renderer/render_module.h"

#include <gtest/gtest.h>

#include "gfx/draw/draw_list.h"
#include "gfx/renderer/render_engine.h"
#include "tests/support/draw_rig.h"

namespace {

TEST(RenderModuleRetire, AnswersElevenWhileTheHostHoldsWorkAndZeroOnceReleased) {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  ASSERT_EQ(draw_list_create(&list, &first), 1);
  rig.renderer()->draw_list = &list;
  rig.batcher->device.end_refs[0] = 0x100;
  GfxProducerAnswer not_ready;
  not_ready.result = 12;
  rig.producer.set_default(not_ready);
  rig.producer.request_stop();
  EXPECT_EQ(render_module_retire_step(&rig.module), 11);
  EXPECT_EQ(rig.renderer()->retired, 0u);
  EXPECT_EQ(rig.batcher->device.end_refs[0], 0x100u);
  // Nothing moves and nothing is in flight: 5.
  rig.producer.request_stop(false);
  EXPECT_EQ(render_module_retire_step(&rig.module), 5);
  rig.producer.set_default(GfxProducerAnswer{});
  EXPECT_EQ(render_module_retire_step(&rig.module), 0);
  EXPECT_EQ(rig.renderer()->retired, 1u);
  EXPECT_EQ(rig.batcher->device.end_refs[0], 0u);
  rig.producer.clear();
  EXPECT_EQ(render_module_retire_step(&rig.module), 0);
  EXPECT_TRUE(rig.producer.calls().empty());
  rig.renderer()->draw_list = nullptr;
  EXPECT_EQ(draw_list_destroy(&list), 1);
}

TEST(RenderModuleRetire, RefusalsChangeNothing) {
  EXPECT_EQ(render_module_retire_step(nullptr), 22);
  RenderModule empty = {};
  EXPECT_EQ(render_module_retire_step(&empty), 0);
  DrawRig rig;
  GraphicsBatcher* b = rig.batcher;
  TitleProducer* p = b->producer;
  b->producer = nullptr;
  EXPECT_EQ(render_module_retire_step(&rig.module), 22);
  b->producer = p;
  // The engine's drain entry is the retirement step once a module is open.
  GfxEngine* engine = new GfxEngine();
  GraphicsOps ops = {};
  gfx_fill_engine_frames(&ops, engine);
  EXPECT_EQ(ops.renderer_frames_drain(ops.context), 0);
  engine->module = &rig.module;
  EXPECT_EQ(ops.renderer_frames_drain(ops.context), 0);
  EXPECT_EQ(rig.renderer()->retired, 1u);
  GraphicsState state = {};
  ops.graphics_state(ops.context, &state);
  EXPECT_EQ(state.renderer_exists, 1u);
  EXPECT_EQ(state.renderer_quiesced, 1u);
  delete engine;
}

}  // namespace
