// The board trail drawn through the renderer's command list and the real batcher, title
// host and request executor over the Vulkan render core on the CPU driver: the five passes
// reach the device as five packets whose pipeline fields are the passes' state words, the
// device accepts them, the ribbon is read back where it lies and the validation layer stays
// silent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/rider/model/rider_effects.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_builders.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/producer_ops.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "host/common/status.h"
#include "scene/rider/rider_trail_draw.h"
#include "tests/support/title_device_rig.h"
#include "tests/support/vk_fixture.h"
#include "vulkan/images/draw_packet.h"

namespace {

std::vector<DrawPacket> g_sent;

// The draw packets of every batch, as the host hands them to the device.
void keep_packets(const RenderCommand* cmd) {
  if (cmd->kind == RENDER_KIND_BATCH && cmd->args.items)
    for (uint32_t i = 0; i < cmd->args.batch_items; i++)
      if (cmd->args.items[i]) g_sent.push_back(*static_cast<const DrawPacket*>(cmd->args.items[i]));
}

class TrailDevice : public TitleDeviceTest {
 protected:
  TrailDevice() {
    admit_cpu_driver_ = true;
    execute_hook_ = keep_packets;
  }
};

struct Words {
  uint32_t mask[3], value[3];
};
RenderStateRecord apply(RenderStateRecord r, const Words& w) {
  r.state = (r.state & w.mask[0]) | w.value[0];
  r.blend = (r.blend & w.mask[1]) | w.value[1];
  r.control = (r.control & w.mask[2]) | w.value[2];
  return r;
}

// The passes' words over the frame's state, as the trail's table gives them.
void pass_states(const RenderStateRecord& current, int16_t texture, RenderStateRecord want[5]) {
  want[0] = apply(current, {{0xFC4006FF, 0xFFE00003, 0x1F}, {0x4100, 0x0012000C, 0x0E000000}});
  want[1] = apply(want[0], {{0xFFFFC7FF, 0xFFE2007F, 0xFC00001F}, {0x3000, 0x00040000, 0x02000280}});
  want[2] = apply(want[1], {{0xFFFFC1FF, 0xFFE0007F, 0xFC00001F}, {0x200, 0x00100000, 0x02000780}});
  want[3] = apply(current, {{0xFFFFC7FF, 0xFFE20003, 0x1F}, {0, 0x00040014, 0x0E000A00}});
  want[3].textures[0] = texture;
  want[4] = apply(want[3], {{0xFFFFFFFF, 0xFFFFFF83, 0xFC00001F}, {0, 0xC, 0x02000C80}});
}

TEST_F(TrailDevice, TheFivePassesReachTheDeviceWithTheirStateWordsAndTheRibbonIsSeen) {
  RiderTrail trail = {};
  const float u[3] = {0.25f, 0.5f, 0.125f}, at[4] = {0, 0, 0, 0}, dir[4] = {0, 0, 1, 0};
  ASSERT_EQ(rider_trail_create(&trail, u, at, dir), 0);
  trail.count = 64;
  trail.head = 30;
  for (int st = 0; st < 6; st++)
    for (int q = 0; q < 64; q++) {
      trail.colours[st][q] = 0xFF808080u;
      // A ribbon across the screen, in target pixels at depth 0.5.
      trail.positions[st][q][0] = 100.0f + 7.0f * (float)q;
      trail.positions[st][q][1] = 200.0f + 16.0f * (float)st;
      trail.positions[st][q][2] = 0.5f;
    }
  RiderTrailParams p;
  rider_trail_params_defaults(&p);
  TrailSettings ts = {};
  int32_t selector = -1;
  const int64_t live = trail_mesh_items_live();
  bool ok = false;
  int step = 0;
  int drawn = -1;
  int64_t items = 0;
  uint32_t sticky = 0;
  uint32_t depth_bound = 0;
  RenderStateRecord current = {};
  BatcherPipelineState expected[5] = {};
  int applied = 0;
  DrawCommandList list = {};
  MatrixStack stack = {};
  std::vector<uint8_t> px((size_t)640 * 480 * 4, 0xEE);
  g_sent.clear();
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    DrawContext* d = ok ? &module_.renderer->draw : nullptr;
    step = 1;
    ok = ok && graphics_batcher_full_viewport(d, 640, 480, 0.0f, 1.0f) &&
         draw_context_start_view(module_.renderer, &stack, storage_, 8) == 1 &&
         draw_list_create(&list, nullptr) == 1 && frame_vertex_buffers_create(d) == 1 &&
         frame_vertex_buffer_select(d) == 1;
    if (ok) step = 2;
    // The pools the renderer has not made already (a made one answers 0).
    for (uint32_t k = 0; ok && k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d, k);
    if (ok) step = 3;
    const ClearRecord black = {CLEAR_MASK_FULL, {0, 0, 0, 255}, 1.0f, 0};
    ok = ok && graphics_clear_now(d, &black) &&
         draw_view_set_full_viewport(d, draw_context_target_width(d), draw_context_target_height(d));
    if (ok) step = 4;
    // The trail's texture: white, in a slot of its own.
    std::vector<uint8_t> white(64 * 64 * 4, 0xFF);
    ShpxMip page = {white.data(), 64, 64, white.size(), 64 * 4};
    TextureCreateReport report = {};
    ok = ok && texture_slot_create_raw(d, -1, 64, 64, 1, 0, 0, &page, &selector, &report) &&
         trail_settings_build(&ts, 0, &p, selector) == 0;
    if (ok) {
      // The meshes project by the current matrix: target pixels to clip space.
      const float screen[16] = {1.0f / 320.0f, 0, 0, -1, 0, -1.0f / 240.0f, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
      memcpy(*d->matrix, screen, sizeof screen);
      *d->state = settings_->state.defaults;
      // The passes that keep the frame's texture sample it: the trail's, as the stage
      // before leaves it.
      d->state->textures[0] = (int16_t)selector;
      current = *d->state;
      module_.renderer->draw_list = &list;
      drawn = rider_trail_stage_draw(&trail, d, &list, &ts);
      items = trail_mesh_items_live() - live;
      draw_list_sort(d, &list);
      draw_list_execute(&list, d, 64);
      frame_vertex_barrier();
      step = 5;
      ok = graphics_batcher_flush(batcher_, 0) == 1 &&
           graphics_output_read_back(batcher_, (uint64_t)(uintptr_t)d->main_colour_view, px.data(), px.size());
      depth_bound = batcher_->depth_target != 0;
      sticky = (uint32_t)d->sticky_error;
      // The pipeline each pass's words make when applied by themselves.
      RenderStateRecord want[5];
      pass_states(current, (int16_t)selector, want);
      for (int i = 0; i < 5; i++) {
        applied += draw_context_apply_state(d, &want[i], nullptr);
        expected[i] = batcher_->pipeline;
      }
    }
    if (d) {
      draw_frame_close(module_.renderer, batcher_, &list);
      if (selector >= 0) texture_slot_release(d, selector);
    }
  }));
  rider_trail_free(&trail);
  ASSERT_TRUE(ok) << failure_of(batcher_) << " step " << step;
  ASSERT_EQ(drawn, 0);
  EXPECT_EQ(items, 5);
  EXPECT_EQ(trail_mesh_items_live(), live) << "the list's release dropped the items";
  ASSERT_EQ(sticky, 0u) << failure_of(batcher_);
  EXPECT_EQ(batcher_->failure_latched, 0u) << failure_of(batcher_);
  ASSERT_EQ(applied, 5);
  // The ribbon is on screen: its pixels lit, none beside it (the clear's black).
  uint32_t inside = 0, outside = 0;
  for (uint32_t y = 0; y < 480; y++)
    for (uint32_t x = 0; x < 640; x++) {
      const uint8_t* q = px.data() + ((size_t)y * 640 + x) * 4;
      const bool lit = q[0] > 8 || q[1] > 8 || q[2] > 8;
      const bool in = x >= 100 && x < 541 && y >= 200 && y < 280;
      inside += lit && in;
      outside += lit && !in;
    }
  EXPECT_GT(inside, 441u * 80u * 9u / 10u);
  EXPECT_EQ(outside, 0u);
  // Each packet carries the pipeline of its pass's words, by the batcher's field rules.
  const uint32_t counts[5] = {118, 118, 118, 14 * 58, 6};
  ASSERT_EQ(g_sent.size(), 5u);
  for (int i = 0; i < 5; i++) {
    const DrawPacket& k = g_sent[i];
    const BatcherPipelineState& w = expected[i];
    SCOPED_TRACE("pass " + std::to_string(i));
    EXPECT_EQ(k.index_count, counts[i]);
    const uint32_t cull[3] = {0, 2, 1};
    ASSERT_LE(w.cull_mode, 2u);
    EXPECT_EQ(k.cull_mode, cull[w.cull_mode]);
    EXPECT_EQ(k.color_write_mask, w.colour_write_mask);
    EXPECT_EQ(k.depth_test, w.depth_test && depth_bound);
    EXPECT_EQ(k.depth_write, w.depth_write && depth_bound);
    EXPECT_EQ(k.depth_compare, w.depth_function);
    EXPECT_EQ(k.stencil_test, w.stencil_enable);
    EXPECT_EQ(k.stencil_compare, w.stencil_function_a);
    EXPECT_EQ(k.stencil_pass, w.stencil_function_b);
    EXPECT_EQ(k.stencil_reference, w.stencil_reference);
    EXPECT_EQ(k.stencil_compare_mask, w.stencil_mask);
    EXPECT_EQ(k.blend_enable, w.blend_mode != 0);
    EXPECT_EQ(k.blend_src, w.source_factor);
    EXPECT_EQ(k.blend_dst, w.destination_factor);
    EXPECT_EQ(k.alpha_test, w.blend_enable);
    EXPECT_EQ(k.alpha_reference, w.reference_byte);
    EXPECT_EQ(k.alpha_compare, w.blend_operation);
  }
  // The table's passes differ where the trail needs them to: the strips' three passes and
  // the bands' pass do not share one pipeline.
  EXPECT_TRUE(g_sent[0].stencil_test != g_sent[1].stencil_test || g_sent[0].stencil_pass != g_sent[1].stencil_pass ||
              g_sent[0].alpha_compare != g_sent[1].alpha_compare);
  EXPECT_TRUE(g_sent[2].stencil_compare != g_sent[3].stencil_compare ||
              g_sent[2].alpha_compare != g_sent[3].alpha_compare);
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
