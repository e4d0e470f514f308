// The board trail drawn through the renderer's command list and the real batcher, title
// host and request executor over the Vulkan render core on the CPU driver: the five passes
// reach the device as five packets whose pipeline fields are the passes' state words, the
// device accepts them, the ribbon is read back where it lies and the validation layer stays
// silent.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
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
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "scene/rider/rider_trail_draw.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/title_fixture.h"
#include "tests/support/vk_fixture.h"
#include "vulkan/core/render_core_backend.h"
#include "vulkan/images/draw_packet.h"

namespace {

VulkanDevice* g_device = nullptr;
uint32_t g_core_size[2] = {640, 480};  // the core's configured size
std::vector<DrawPacket> g_sent;

int later_built(DrawContext*) { return 1; }
void later_none(DrawContext*) {}
int later_disc(RenderModule*, TitleProducer*, const DiscScreenArgs*) { return 0; }
int later_patches(RenderModule*, uint32_t) { return 0; }
int later_closed(RenderModule*) { return 0; }
const RendererLaterOps kLater = {later_built, later_built,   later_none,  later_disc,
                                 later_patches, later_closed, later_closed, later_built};

// The scripted session with the real executor bound to the test's device and the host's
// render commands executed on it.
const TitleSessionOps* device_session_ops(ScriptSession* s) {
  static thread_local TitleSessionOps o;
  o = *script_session_ops(s);
  o.create = [](void* c, void** slot, const void*) {
    ExecutorConfig cfg;
    memset(&cfg, 0, sizeof cfg);
    cfg.version = 1;
    cfg.channel = RequestChannelConfig{1, 8, 2, 4, EXECUTOR_MIN_PAYLOAD, EXECUTOR_MIN_PAYLOAD * 8};
    cfg.core = RenderCoreOpenConfig{1, 2, 1, 2, 0x80000000u, 0x40000000u, g_core_size[0], g_core_size[1]};
    ExecutorResult r;
    executor_create(&r, &ss(c)->ex, &cfg);
    if (r.code == EXECUTOR_OK && executor_bind_device(ss(c)->ex, (uint64_t)(uintptr_t)g_device) != 1)
      r.code = EXECUTOR_STATE;
    if (r.code == EXECUTOR_OK) *slot = c;
    return from_executor(r);
  };
  o.execute = [](void* c, void*, RenderCommand* cmd) {
    ss(c)->executed.push_back(cmd->kind);
    // The draw packets of every batch, as the host hands them to the device.
    if (cmd->kind == RENDER_KIND_BATCH && cmd->args.items)
      for (uint32_t i = 0; i < cmd->args.batch_items; i++)
        if (cmd->args.items[i]) g_sent.push_back(*static_cast<const DrawPacket*>(cmd->args.items[i]));
    return executor_execute(ss(c)->ex, cmd);
  };
  return &o;
}

class TrailDevice : public VkDeviceTest {
 protected:
  void SetUp() override {
    // Only the CPU driver is here; the device selection admits it when asked to.
#if defined(_WIN32)
    _putenv_s("ZARN_VK_ALLOW_CPU", "1");
#else
    setenv("ZARN_VK_ALLOW_CPU", "1", 0);
#endif
    VkDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    dev_.spin_us = 0;
    g_device = &dev_;
    g_core_size[0] = open_width_;
    g_core_size[1] = open_height_;
    previous_core_ = render_core_backend_install(render_core_backend_vulkan());
    previous_later_ = renderer_later_ops_install(&kLater);
    render_settings_init(settings_.get());
    TitleHostConfig c = title_config(&session_);
    c.session_ops = device_session_ops(&session_);
    ASSERT_EQ(title_host_create(&title_, &c, 1).code, TITLE_OK);
    ASSERT_EQ(title_host_engage(title_).code, TITLE_OK);
    ASSERT_TRUE(engine_.run([&] {
      EXPECT_EQ(title_producer_open(title_, &producer_).code, TITLE_OK);
      int error = 0;
      EXPECT_TRUE(native_actor_create(&actor_, &error));
      host_context_init(host_.get(), actor_);
    }));
    ASSERT_NE(producer_, nullptr);
    // The engine's first frame opens the producer's core and target, as in the program.
    ASSERT_EQ(engine_frame(TITLE_FRAME_OPEN).code, TITLE_OK);
  }

  TitleStatus engine_frame(uint32_t kind) {
    TitleStatus st = {};
    TitleFrameRequest request = {kind, {open_width_, open_height_, 37, 130, 1}};
    EXPECT_TRUE(drive([&] {
      TitleFrameRecord record = {};
      st = gfx_engine_execute_frame(gfx_.get(), producer_, &request, &record);
    }));
    return st;
  }

  void TearDown() override {
    if (producer_) {
      StderrCapture quiet;
      int closed = 1;
      drive([&] {
        if (module_.settings) {
          for (int i = 0; i < 64 && render_module_retire_step(&module_) != 0; i++) {
          }
          closed = render_module_close(&module_);
        }
        TitleFrameRequest request = {TITLE_FRAME_CLOSE, {}};
        TitleFrameRecord r = {};
        if (producer_->core_id || producer_->target_id) gfx_engine_execute_frame(gfx_.get(), producer_, &request, &r);
        graphics_batcher_queue_free(batcher_);
        title_producer_close(&producer_);
        int error = 0;
        native_actor_destroy(&actor_, &error);
      });
      EXPECT_EQ(closed, 0);
    }
    for (int i = 0; i < 8 && title_; i++) {
      pass();
      title_host_destroy(&title_);
    }
    EXPECT_EQ(title_, nullptr);
    renderer_later_ops_install(previous_later_);
    render_core_backend_install(previous_core_);
    g_device = nullptr;
    VkDeviceTest::TearDown();
  }

  // One main-loop pass of the host thread.
  void pass() {
    uint64_t count = 0;
    title_host_change_count(title_, &count);
    TitlePumpReport report;
    title_host_pump(title_, &report);
    if (report.present_awaited) title_host_present_confirm(title_, &report.ticket);
    title_host_wait_change(title_, count);
  }

  // Runs fn on the engine thread while the host thread passes (a generous bound).
  bool drive(std::function<void()> fn) {
    if (!engine_.start(std::move(fn))) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!engine_.wait_done(std::chrono::milliseconds(0))) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pass();
    }
    return true;
  }

  DrawContext* draw() { return &module_.renderer->draw; }

  uint32_t executed(uint32_t kind) const {
    uint32_t n = 0;
    for (uint32_t k : session_.executed) n += k == kind;
    return n;
  }

  // The size of the targets the engine's first frame opens.
  uint32_t open_width_ = 640, open_height_ = 480;
  ScriptSession session_;
  TitleHost* title_ = nullptr;
  TitleProducer* producer_ = nullptr;
  ThreadRunner engine_;
  NativeActor* actor_ = nullptr;
  std::unique_ptr<HostContext> host_ = std::make_unique<HostContext>();
  std::unique_ptr<RenderSettings> settings_ = std::make_unique<RenderSettings>();
  std::unique_ptr<GfxEngine> gfx_ = std::make_unique<GfxEngine>();
  GraphicsBatcher* batcher_ = &gfx_->batcher;
  RenderModule module_ = {};
  float storage_[8][16] = {};
  const RenderCoreBackend* previous_core_ = nullptr;
  const RendererLaterOps* previous_later_ = nullptr;
};

// The renderer's target set-up without its first frame: the main target images and views,
// the targets the engine's frame opened taken over, the pair selected and cleared, and the
// renderer's own command. Runs on the engine thread.
bool set_up_targets(RenderModule* m, RenderSettings* s, GraphicsBatcher* b, HostContext* host) {
  m->settings = s;
  m->host = host;
  if (!game_renderer_create(m, s, b)) return false;
  GameRenderer* r = m->renderer;
  const uint32_t target[4] = {640, 480, 37, 130};
  memcpy(s->target, target, sizeof target);
  r->targets_dirty = -1;
  return main_targets_create(&r->draw) && graphics_targets_setup(r) && graphics_renderer_open(&r->draw);
}

std::string failure_of(const GraphicsBatcher* b) {
  return "latched " + std::to_string(b->failure_latched) + " code " + std::to_string(b->failure.code) + " frame " +
         std::to_string(b->failure.frame_result);
}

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
      graphics_batcher_clear_queue(batcher_);
      module_.renderer->draw_list = nullptr;
      draw_list_destroy(&list);
      for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d, k);
      frame_vertex_buffers_destroy(d);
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
