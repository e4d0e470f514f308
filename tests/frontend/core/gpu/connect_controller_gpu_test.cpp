// The connect-controller notice through the renderer on the CPU Vulkan driver: a screen's
// draw slot asks for it inside the manager's pass, the list is sorted and run and the main
// colour image read back. The black band covers rows 270..350 of the 640 x 480 screen
// across its whole width, with the lit text inside it, over the grey the frame was cleared
// to; the validation layer stays silent.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/present_image_quad.h"
#include "gfx/draw/producer_ops.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "host/common/name_hash.h"
#include "tests/support/ui_draw_rig.h"
#include "gfx/renderer/immediate_screen.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/title_fixture.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/vk_fixture.h"
#include "vulkan/core/render_core_backend.h"

#include "files/boot/boot_neighbours.h"
#include "frontend/core/fe_title.h"
#include "tests/support/loct_builder.h"
#include "tests/support/pixel_box.h"
#include "tests/support/ui_screen_doubles.h"
#include "ui/text/loc_text.h"

namespace {

VulkanDevice* g_device = nullptr;
uint32_t g_core_size[2] = {640, 480};  // the core's configured size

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
    return executor_execute(ss(c)->ex, cmd);
  };
  return &o;
}

class NoticeDevice : public VkDeviceTest {
 protected:
  void SetUp() override {
    // Only the CPU driver is here; the device selection admits it when asked to.
#ifdef _WIN32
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
  uint8_t first_frame_[256] = {};
  int objects_[3] = {};
  DiscScreenArgs disc_ = {{&objects_[0], &objects_[1], &objects_[2]}, 1};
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

std::string kinds_of(const ScriptSession& s) {
  std::string out;
  for (uint32_t k : s.executed) out += std::to_string(k) + " ";
  return out;
}

// The notice's texts and font over a manager whose one screen draws it from its draw slot.
struct NoticeUi {
  TestFontObject font;
  FontSet fonts = {};
  UiTextStyle style = {};
  LocTextSet texts;
  UiManager manager;
  ScreenLog log;
  std::unique_ptr<ScreenDouble> screen;
  std::vector<uint8_t> table;
  NoticeUi() {
    font.font.line_height = 10;
    font.font.usable = 1;
    font.font.style.reserved[0] = font.font.style.reserved[1] = 1.0f;
    fonts.count = 1;
    fonts.entries[0].loaded = &font.font;
    fonts.entries[0].hash = name_hash("fefont");
    loct_set_init(&texts);
    ui_manager_init(&manager);
    manager.fonts = &fonts;
    manager.text_style = &style;
    manager.texts = &texts;
    screen = std::make_unique<ScreenDouble>(&manager, "a", &log);
    screen->table.draw = draw_notice;
    LoctBuildShape shape;
    shape.rows = {{name_hash("kT_OVRCMNConnectControlXBOX"), "CONNECT"}, {name_hash("kT_OVRCMNConnectControl2"), "PAD %d"}};
    table = loct_build(shape);
    int32_t e = 0;
    EXPECT_EQ(1, loct_table_load_bytes(&texts, 0, table.data(), table.size(), &e));
    ui_screen_open(&manager, screen->screen(), 1, 0);
    screen->base.flags |= UI_SCREEN_DRAWN;
  }
  ~NoticeUi() {
    int32_t e = 0;
    loct_table_unload(&texts, 0, nullptr, &e);
  }
  static ModuleServices* game() {
    static ModuleServices services = {};
    return &services;
  }
  static uint32_t& result() {
    static uint32_t r = 0;
    return r;
  }
  static void draw_notice(UiScreen* s, void* context, void* target) {
    uint32_t err = 0;
    const int ok = ui_draw_connect_controller(game(), s->manager, static_cast<DrawContext*>(context),
                                              static_cast<DrawCommandList*>(target), 1u << 2, &err);
    result() = ok ? 0 : (err ? err : 5);
  }
};

TEST_F(NoticeDevice, APulledPadShowsTheNoticeOverItsBlackBand) {
  const uint32_t w = 640, h = 480;
  NoticeUi ui;
  bool ok = false;
  int drawn = 0, read = 0;
  uint32_t sticky = 0, vertices = 0;
  std::vector<uint8_t> px((size_t)w * h * 4, 0xEE);
  DrawCommandList list = {};
  MatrixStack stack = {};
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    DrawContext* d = ok ? &module_.renderer->draw : nullptr;
    ok = ok && graphics_batcher_full_viewport(d, 640, 480, 0.0f, 1.0f) &&
         draw_context_start_view(module_.renderer, &stack, storage_, 8) == 1 &&
         draw_list_create(&list, nullptr) == 1 && frame_vertex_buffers_create(d) == 1 &&
         frame_vertex_buffer_select(d) == 1 && draw_pool_create(d, DRAW_CMD_SPRITES) == 1 &&
         prims_2d_pool_create(d) == 1;
    const ClearRecord grey = {CLEAR_MASK_FULL, {64, 64, 64, 255}, 1.0f, 0};
    ok = ok && graphics_clear_now(d, &grey);
    std::vector<uint8_t> white(256 * 256 * 4, 0xFF);
    ShpxMip page = {white.data(), 256, 256, white.size(), 256 * 4};
    int32_t selector = -1;
    TextureCreateReport report = {};
    ok = ok && texture_slot_create_raw(d, -1, 256, 256, 1, 0, 0, &page, &selector, &report);
    if (ok) {
      ui.font.font.selector = selector;
      ui.font.font.style.selector = (int16_t)selector;
      NoticeUi::game()->renderer = module_.renderer;
      module_.renderer->draw_list = &list;
      drawn = ui_manager_draw(&ui.manager, d, &list, &stack);
      vertices = d->frame_vertex_count;
      draw_list_sort(d, &list);
      draw_list_execute(&list, d, 64);
      frame_vertex_barrier();
      sticky = (uint32_t)d->sticky_error;
      read = sticky == 0 &&
             graphics_output_read_back(batcher_, (uint64_t)(uintptr_t)d->main_colour_view, px.data(), px.size());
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
  ASSERT_TRUE(ok) << failure_of(batcher_) << " / " << kinds_of(session_);
  ASSERT_EQ(NoticeUi::result(), 0u);
  ASSERT_EQ(drawn, 1);
  ASSERT_EQ(sticky, 0u) << failure_of(batcher_);
  ASSERT_EQ(read, 1) << failure_of(batcher_);
  EXPECT_EQ(vertices, 4u * 12 + 4);  // the two lines' glyphs and the band
  auto at = [&](int x, int y) { return &px[((size_t)y * w + x) * 4]; };
  // The band: opaque black over the screen's width and rows 270..350, placed through the
  // pass's calibration (a UI point u lands on (u - offset) / scale); the clear's grey
  // above and below it and past its ends.
  const float* cal = settings_->calibration;
  const float left = (0.0f - cal[0]) / cal[2], right = (640.0f - cal[0]) / cal[2];
  const float top = (270.0f - cal[1]) / cal[3], bottom = (350.0f - cal[1]) / cal[3];
  int bx0 = 9999, by0 = 9999, bx1 = -1, by1 = -1;
  for (int y = 0; y < (int)h; ++y) {
    for (int x = 0; x < (int)w; ++x) {
      const uint8_t* p = at(x, y);
      if (p[0] >= 8 || p[1] >= 8 || p[2] >= 8) continue;
      bx0 = std::min(bx0, x);
      by0 = std::min(by0, y);
      bx1 = std::max(bx1, x + 1);
      by1 = std::max(by1, y + 1);
    }
  }
  EXPECT_NEAR(bx0, std::max(0.0f, left), 1.0f);
  EXPECT_NEAR(bx1, std::min(640.0f, right), 1.0f);
  EXPECT_NEAR(by0, top, 1.0f);
  EXPECT_NEAR(by1, bottom, 1.0f);
  for (int y : {(int)top - 4, (int)bottom + 4}) EXPECT_NEAR(at(320, y)[1], 64, 8) << y;
  EXPECT_EQ(at(320, (int)((top + bottom) * 0.5f))[3], 255);
  // The notice's text is lit inside the band, centred on the screen.
  const std::vector<int> box = lit_box(px, w, 0, (int)top, (int)w, (int)bottom + 1);
  ASSERT_LT(box[0], box[2]) << "no text in the band";
  EXPECT_GE(box[1], (int)top);
  EXPECT_LE(box[3], (int)bottom + 1);
  EXPECT_NEAR((box[0] + box[2]) * 0.5, (left + right) * 0.5, 24.0);
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
