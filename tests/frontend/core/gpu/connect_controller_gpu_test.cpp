// The connect-controller notice through the renderer on the CPU Vulkan driver: a screen's
// draw slot asks for it inside the manager's pass, the list is sorted and run and the main
// colour image read back. The black band covers rows 270..350 of the 640 x 480 screen
// across its whole width, with the lit text inside it, over the grey the frame was cleared
// to; the validation layer stays silent.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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
#include "tests/support/title_device_rig.h"
#include "tests/support/vk_fixture.h"

#include "files/boot/boot_neighbours.h"
#include "frontend/core/fe_title.h"
#include "tests/support/loct_builder.h"
#include "tests/support/pixel_box.h"
#include "tests/support/ui_screen_doubles.h"
#include "ui/text/loc_text.h"

namespace {

class NoticeDevice : public TitleDeviceTest {
 protected:
  NoticeDevice() { admit_cpu_driver_ = true; }
};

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
    ok = ok && draw_frame_open(module_.renderer, &stack, storage_, &list);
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
      draw_frame_close(module_.renderer, batcher_, &list);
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
