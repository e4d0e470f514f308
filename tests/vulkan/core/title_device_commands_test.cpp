// The graphics' device commands through the real title host, title producer and request
// executor over the Vulkan render core on lavapipe: each family of commands is accepted by
// the device as the batcher fills it, and leaves the validation layer silent. Read back
// from the device: the present-image command's slot, and a UI page drawn through the
// renderer's command list at 4:3 and 16:9.
#include <gtest/gtest.h>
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
#include "host/common/status.h"
#include "tests/support/ui_draw_rig.h"
#include "gfx/renderer/immediate_screen.h"
#include "ui/movie/movie_surface.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "tests/support/hud_frame_rig.h"
#include "tests/support/pixel_box.h"
#include "tests/support/title_device_rig.h"
#include "tests/support/vk_fixture.h"

namespace {

struct HudDeviceFrame;

class TitleDeviceCommands : public TitleDeviceTest {
 protected:
  // One HUD frame on this fixture's device in `views` views, arranged by `arrange`.
  HudDeviceFrame hud_frame(uint32_t views, const std::function<void(HudLinks&)>& arrange);
};

TEST_F(TitleDeviceCommands, TargetsOpenSelectAndClearOnTheDevice) {
  bool ok = false;
  int cleared = 0;
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    // A clear of its own afterwards, as a frame's first command would be.
    const ClearRecord grey = {CLEAR_MASK_FULL, {40, 40, 40, 255}, 1.0f, 0};
    cleared = ok && graphics_clear_now(&module_.renderer->draw, &grey);
  }));
  EXPECT_TRUE(ok) << kinds_of(session_);
  EXPECT_EQ(cleared, 1) << kinds_of(session_);
  EXPECT_EQ(batcher_->failure_latched, 0u) << batcher_->failure.code << " frame " << batcher_->failure.frame_result;
  ASSERT_NE(module_.renderer, nullptr);
  EXPECT_EQ(draw()->sticky_error, 0);
  EXPECT_EQ(executed(RENDER_KIND_TARGET_IMAGE), 3u);
  // The main pair's views and one of the other colour buffer, selected and cleared first.
  EXPECT_EQ(executed(RENDER_KIND_TARGET_VIEW), 3u);
  EXPECT_EQ(executed(RENDER_KIND_SELECT_TARGETS), 2u);
  EXPECT_EQ(executed(RENDER_KIND_RENDERER_OPEN), 1u);
  EXPECT_EQ(executed(8), 3u);  // the set-up's two clears and this one
}

// The first present after the set-up: the device ends the current buffer into a frame, which
// it takes only once every image of the target is defined.
TEST_F(TitleDeviceCommands, PresentEndsTheFirstFrameOnTheDevice) {
  bool ok = false;
  int presented = 0;
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    presented = ok && graphics_present(draw());
  }));
  EXPECT_TRUE(ok) << kinds_of(session_);
  EXPECT_EQ(presented, 1) << failure_of(batcher_);
  EXPECT_EQ(batcher_->failure_latched, 0u) << failure_of(batcher_);
  EXPECT_EQ(batcher_->device.present_pending, 0u);
  EXPECT_EQ(batcher_->device.record.finished, 1u);
  EXPECT_EQ(batcher_->device.record.present_acknowledged, 1u);
  EXPECT_EQ(batcher_->device.record.parity, 0u) << "the first frame is the first buffer";
  EXPECT_EQ(draw()->sticky_error, 0);
}

// A view-rectangle output on the current target, in both modes: begun (and continued while
// the device answers 13) until the output is done and holds nothing.
TEST_F(TitleDeviceCommands, ViewRectangleOutputRunsToItsEndOnTheDevice) {
  bool ok = false;
  int output[2] = {};
  int released = 0, kept = 0;
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    const int32_t left[4] = {0, 0, 320, 480}, inner[4] = {100, 60, 440, 360};
    output[0] = ok && graphics_view_rect_output(batcher_, 1, 0, left);
    output[1] = output[0] && graphics_view_rect_output(batcher_, 2, 1, inner);
    // A clear before the end of the frame leaves what the batcher owes the host as it was.
    const ClearRecord grey = {CLEAR_MASK_FULL, {40, 40, 40, 255}, 1.0f, 0};
    kept = output[1] && graphics_clear_now(draw(), &grey) && batcher_->device.view_rect_tokens[1] != 0;
    released = graphics_view_rect_release(batcher_);
  }));
  EXPECT_EQ(kept, 1) << failure_of(batcher_);
  EXPECT_TRUE(ok) << kinds_of(session_);
  EXPECT_EQ(output[0], 1) << failure_of(batcher_) << " / " << kinds_of(session_);
  EXPECT_EQ(output[1], 1) << failure_of(batcher_);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(batcher_->failure_latched, 0u) << failure_of(batcher_);
  EXPECT_EQ(batcher_->view_rect_open, 0u);
  EXPECT_EQ(executed(RENDER_KIND_VIEW_RECT_BEGIN), 2u);
  EXPECT_EQ(draw()->sticky_error, 0);
}

// The current buffer, cleared grey, copied into the other colour buffer and both read back
// into memory: the acquires, the copy, the read backs and their closes all on the device.
TEST_F(TitleDeviceCommands, CopyAndReadBackOnTheDevice) {
  bool ok = false;
  int copied = 0, read[2] = {};
  uint64_t other = 0;
  std::vector<uint8_t> pixels[2];
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    const ClearRecord grey = {CLEAR_MASK_FULL, {40, 60, 80, 255}, 1.0f, 0};
    ok = ok && graphics_clear_now(draw(), &grey) &&
         graphics_target_view_create(batcher_, draw()->main_image, 0, &other);
    const uint64_t main = (uint64_t)(uintptr_t)draw()->main_colour_view;
    uint64_t destination = other;
    copied = ok && graphics_output_copy(batcher_, main, &destination);
    for (int i = 0; i < 2; i++) {
      pixels[i].assign(640 * 480 * 4, 0);
      read[i] = copied && graphics_output_read_back(batcher_, i ? other : main, pixels[i].data(), pixels[i].size());
    }
    void* view = (void*)(uintptr_t)other;
    RenderCommand release = {};
    release.kind = RENDER_KIND_REF_RELEASE;
    release.view_slot = &view;
    if (other) graphics_batcher_command(batcher_, &release, nullptr);
  }));
  EXPECT_TRUE(ok) << failure_of(batcher_) << " / " << kinds_of(session_);
  EXPECT_EQ(copied, 1) << failure_of(batcher_) << " / " << kinds_of(session_);
  EXPECT_EQ(read[0], 1) << failure_of(batcher_);
  EXPECT_EQ(read[1], 1) << failure_of(batcher_);
  EXPECT_EQ(batcher_->failure_latched, 0u) << failure_of(batcher_);
  EXPECT_EQ(batcher_->device.copy_pending, 0u);
  EXPECT_EQ(batcher_->device.capture_a, 0u);
  EXPECT_EQ(batcher_->device.capture_b, 0u);
  const uint8_t want[4] = {40, 60, 80, 255};
  for (const std::vector<uint8_t>& p : pixels) {
    ASSERT_EQ(p.size(), 640u * 480 * 4);
    EXPECT_EQ(memcmp(p.data(), want, 4), 0);
    EXPECT_EQ(memcmp(p.data() + p.size() - 4, want, 4), 0);
  }
  EXPECT_EQ(executed(RENDER_KIND_COPY), 1u);
  EXPECT_EQ(executed(RENDER_KIND_READ_BACK), 2u);
}

// The presented frame's bands: eight columns of 80 pixels over two rows of 240, each
// channel 0 or 255, the lower row the complement of the upper.
void band_colour(uint32_t x, uint32_t y, float out[4]) {
  const uint32_t c = x / 80 ^ (y < 240 ? 0u : 7u);
  out[0] = (float)(c & 1);
  out[1] = (float)(c >> 1 & 1);
  out[2] = (float)(c >> 2 & 1);
  out[3] = 1.0f;
}

// What the present-image quad copies into a slot: each destination pixel centre mapped
// through the quad's positions to its texture position, and the band found there. The
// bands are wide enough that a bilinear sample there reads two texels of the same band.
std::vector<uint8_t> quad_model(uint32_t w, uint32_t h, float source_w, float source_h) {
  PresentImageQuad q;
  present_image_quad_fill(&q, (int32_t)w, (int32_t)h);
  q.v[1][2] = q.v[3][2] = source_w;
  q.v[2][3] = q.v[3][3] = source_h;
  std::vector<uint8_t> out((size_t)w * h * 4);
  for (uint32_t y = 0; y < h; y++) {
    for (uint32_t x = 0; x < w; x++) {
      const float fx = ((float)x + 0.5f - q.v[0][0]) / (q.v[1][0] - q.v[0][0]);
      const float fy = ((float)y + 0.5f - q.v[0][1]) / (q.v[2][1] - q.v[0][1]);
      const float u = q.v[0][2] + fx * (q.v[1][2] - q.v[0][2]);
      const float v = q.v[0][3] + fy * (q.v[2][3] - q.v[0][3]);
      float c[4];
      band_colour((uint32_t)u, (uint32_t)v, c);
      for (int k = 0; k < 4; k++) out[((size_t)y * w + x) * 4 + k] = (uint8_t)(c[k] * 255.0f);
    }
  }
  return out;
}

std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t w) {
  for (size_t i = 0; i < got.size() && i < want.size(); i += 4) {
    if (memcmp(&got[i], &want[i], 4) == 0) continue;
    char line[128];
    snprintf(line, sizeof line, "pixel (%zu, %zu): %u %u %u %u, want %u %u %u %u", i / 4 % w, i / 4 / w, got[i],
             got[i + 1], got[i + 2], got[i + 3], want[i], want[i + 1], want[i + 2], want[i + 3]);
    return line;
  }
  return got.size() == want.size() ? "" : "sizes differ";
}

// Releases a view reference the test took (kind 5).
void view_release(GraphicsBatcher* b, uint64_t* view) {
  void* cell = (void*)(uintptr_t)*view;
  RenderCommand release = {};
  release.kind = RENDER_KIND_REF_RELEASE;
  release.view_slot = &cell;
  if (cell && graphics_batcher_command(b, &release, nullptr)) *view = 0;
}

// A frame of colour bands in the image the command samples (copied there from a texture
// of the bands), then the present-image command over a 64 x 48 slot: the slot holds the
// frame resampled through the quad, the main pair is current again and the next present
// is skipped.
TEST_F(TitleDeviceCommands, PresentImageResamplesTheFrameIntoTheSlot) {
  const uint32_t w = 64, h = 48;
  bool ok = false;
  int copied = 0, made = 0, read = 0;
  uint32_t skip = 0, sticky = 0;
  uint64_t colour_after = 0;
  std::vector<uint8_t> pixels((size_t)w * h * 4, 0xEE);
  std::vector<uint8_t> frame((size_t)640 * 480 * 4);
  for (uint32_t y = 0; y < 480; y++) {
    for (uint32_t x = 0; x < 640; x++) {
      float c[4];
      band_colour(x, y, c);
      for (int k = 0; k < 4; k++) frame[((size_t)y * 640 + x) * 4 + k] = (uint8_t)(c[k] * 255.0f);
    }
  }
  ASSERT_TRUE(drive([&] {
    // The whole output as a frame sets it.
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get()) &&
         graphics_batcher_full_viewport(draw(), 640, 480, 0.0f, 1.0f);
    ShpxMip bands = {frame.data(), 640, 480, frame.size(), 640 * 4};
    int32_t source = -1;
    TextureCreateReport report = {};
    ok = ok && texture_slot_create_raw(draw(), -1, 640, 480, 1, 0, 0, &bands, &source, &report);
    uint64_t from = 0, into = 0;
    copied = ok && graphics_target_view_create(batcher_, draw()->textures.slots[source]->image, 0, &from) &&
             graphics_target_view_create(batcher_, draw()->main_image, 0, &into);
    uint64_t destination = into;
    copied = copied && graphics_output_copy(batcher_, from, &destination);
    view_release(batcher_, &from);
    view_release(batcher_, &into);
    if (source >= 0) texture_slot_release(draw(), source);
    // A slot the host can draw into, filled with something else first.
    std::vector<uint8_t> grey((size_t)w * h * 4, 0x40);
    ShpxMip level = {grey.data(), w, h, grey.size(), (uint64_t)w * 4};
    int32_t selector = -1;
    made = copied && texture_slot_create_raw(draw(), -1, w, h, 1, 0, TEXTURE_USAGE_COLOUR, &level, &selector, &report);
    if (made) {
      TextureSlot* slot = draw()->textures.slots[selector];
      PresentImageCommand c = {&draw_command_handlers[DRAW_CMD_PRESENT_IMAGE], slot, (uint32_t)selector};
      draw_command_handlers[DRAW_CMD_PRESENT_IMAGE](&c, draw());
      sticky = (uint32_t)draw()->sticky_error;
      skip = draw()->present_skip;
      colour_after = batcher_->colour_target;
      uint64_t view = 0;
      read = sticky == 0 && graphics_target_view_create(batcher_, slot->image, 0, &view) &&
             graphics_output_read_back(batcher_, view, pixels.data(), pixels.size());
      view_release(batcher_, &view);
      draw()->present_skip = 0;
      texture_slot_release(draw(), selector);
    }
  }));
  ASSERT_TRUE(ok) << failure_of(batcher_) << " / " << kinds_of(session_);
  ASSERT_EQ(copied, 1) << failure_of(batcher_);
  ASSERT_EQ(made, 1) << failure_of(batcher_);
  EXPECT_EQ(sticky, 0u) << failure_of(batcher_) << " / " << kinds_of(session_);
  EXPECT_EQ(skip, 1u);
  EXPECT_EQ(colour_after, (uint64_t)(uintptr_t)draw()->main_colour_view);
  ASSERT_EQ(read, 1) << failure_of(batcher_);
  EXPECT_EQ(batcher_->failure_latched, 0u) << failure_of(batcher_);
  const std::vector<uint8_t> want = quad_model(w, h, 640.0f, 480.0f);
  EXPECT_EQ(first_difference(pixels, want, w), "") << kinds_of(session_);
  EXPECT_EQ(vk_validation_log(), "");
}

// The same on a 16:9 output.
class TitleDeviceWide : public TitleDeviceCommands {
 protected:
  TitleDeviceWide() {
    open_width_ = 1280;
    open_height_ = 720;
  }
};

// A UI manager over the test font (its page an all-white texture) with one screen drawn by
// the default draw and a page of labels, one of them inside a group, from a built layout.
struct UiDevicePage {
  TestFontObject font;
  FontSet fonts = {};
  UiTextStyle style = {};
  LocTextSet texts;
  UiLayoutLoader loader = {};
  UiManager manager;
  ScreenLog log;
  std::unique_ptr<ScreenDouble> screen;
  lui::Bytes file;
  UiPage* page = nullptr;
  UiDevicePage() {
    font.font.line_height = 10;
    fonts.count = 1;
    fonts.entries[0].loaded = &font.font;
    style.break_char = '|';
    for (float& c : style.colour) c = 1.0f;
    loct_set_init(&texts);
    ui_manager_init(&manager);
    manager.fonts = &fonts;
    manager.text_style = &style;
    manager.texts = &texts;
    manager.resources = &loader;
    screen = std::make_unique<ScreenDouble>(&manager, "a", &log);
    screen->table.draw = ui_default_draw;
  }
  ~UiDevicePage() {
    ui_screen_free_pages(screen->screen());
    ui_manager_detach_layouts(&manager);
  }
  int load() {
    const uint32_t layout = name_hash("09page_test");
    const std::vector<lui::Bytes> nodes = {lui::node(23, 1, 0x200, uirig::label_data()),
                                           lui::node(23, 2, 0x200, uirig::label_data()),
                                           lui::node(23, 3, 0x200, uirig::label_data()),
                                           lui::group_node(name_hash("Block"), 0x200, {3})};
    file = lui::file({{layout, lui::block(lui::node_list(nodes), lui::sequence_table({})), false}});
    if (!ui_manager_attach_layouts(&manager, file.data(), file.size())) return -1;
    const float origin[3] = {0, 0, 0};
    const int rc = ui_page_load(&manager, &page, screen->screen(), layout, origin);
    if (rc != UI_PAGE_OK) return rc;
    ui_screen_open(&manager, screen->screen(), 1, 0);
    screen->base.flags |= UI_SCREEN_DRAWN;
    return rc;
  }
  UiElement* find(uint32_t id) { return ui_page_find_element(&page->table, id); }
  bool text(uint32_t id, const char* s) {
    std::vector<uint16_t> t = uirig::wide(s);
    uint32_t err = 0;
    return ui_label_set_text((UiLabel*)find(id), t.data(), (uint32_t)t.size(), &style, &err) == 1;
  }
};

void place(UiElement* e, float x, float y) {
  e->position[0] = x;
  e->position[1] = y;
  e->size[0] = 10;
  e->size[1] = 10;
}

// One frame of the page through the renderer: the manager's pass into the command list,
// the list sorted and run, the batch sent and the main colour image read back. The lit
// box of every label starts where ui_label_bounds puts its left and top and stays inside
// it, in the output's pixels.
void page_frame_on_the_device(RenderModule* module, RenderSettings* settings, GraphicsBatcher* batcher,
                              HostContext* host, float (*storage)[16], uint32_t w, uint32_t h,
                              const std::function<bool(std::function<void()>)>& drive, ScriptSession* session) {
  UiDevicePage ui;
  ASSERT_EQ(ui.load(), UI_PAGE_OK);
  place(ui.find(1), 40, 30);
  place(ui.find(2), 300, 200);
  place(ui.find(name_hash("Block")), 100, 380);
  place(ui.find(3), 20, 10);
  ASSERT_TRUE(ui.text(1, "OK"));
  ASSERT_TRUE(ui.text(2, "WIDE LINE"));
  ASSERT_TRUE(ui.text(3, "GO"));
  bool ok = false;
  int drawn = 0, read = 0, bounded[3] = {};
  float bounds[3][4] = {};
  std::vector<uint8_t> px((size_t)w * h * 4, 0xEE);
  DrawCommandList list = {};
  MatrixStack stack = {};
  uint32_t sticky = 0;
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(module, settings, batcher, host);
    DrawContext* d = ok ? &module->renderer->draw : nullptr;
    ok = ok && draw_frame_open(module->renderer, &stack, storage, &list);
    const ClearRecord black = {CLEAR_MASK_FULL, {0, 0, 0, 255}, 1.0f, 0};
    ok = ok && graphics_clear_now(d, &black);
    std::vector<uint8_t> white(256 * 256 * 4, 0xFF);
    ShpxMip page = {white.data(), 256, 256, white.size(), 256 * 4};
    int32_t selector = -1;
    TextureCreateReport report = {};
    ok = ok && texture_slot_create_raw(d, -1, 256, 256, 1, 0, 0, &page, &selector, &report);
    if (ok) {
      ui.font.font.selector = selector;
      ui.font.font.style.selector = (int16_t)selector;
    }
    if (ok) {
      module->renderer->draw_list = &list;
      drawn = ui_manager_draw(&ui.manager, d, &list, &stack);
      draw_list_sort(d, &list);
      draw_list_execute(&list, d, 64);
      frame_vertex_barrier();
      for (uint32_t i = 0; i < 3; i++) bounded[i] = ui_label_bounds((UiLabel*)ui.find(i + 1), bounds[i]);
      sticky = (uint32_t)d->sticky_error;
      read = sticky == 0 &&
             graphics_output_read_back(batcher, (uint64_t)(uintptr_t)d->main_colour_view, px.data(), px.size());
    }
    if (d) {
      draw_frame_close(module->renderer, batcher, &list);
      if (selector >= 0) texture_slot_release(d, selector);
    }
  }));
  ASSERT_TRUE(ok) << failure_of(batcher) << " / " << kinds_of(*session);
  ASSERT_EQ(drawn, 1);
  ASSERT_EQ(sticky, 0u) << failure_of(batcher);
  ASSERT_EQ(read, 1) << failure_of(batcher);
  // The pass's orthographic projection carries the renderer's calibration (x offset, y
  // offset, x scale, y scale): a UI point u lands on (u - offset) / scale of the 640 x 480
  // screen, the inverse of what a window point mapped back through it gets.
  const float* cal = settings->calibration;
  const float sx = (float)w / 640.0f, sy = (float)h / 480.0f;
  for (uint32_t i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(bounded[i], 1);
    const float* r = bounds[i];
    const float want[4] = {(r[0] - cal[0]) / cal[2] * sx, (r[1] - cal[1]) / cal[3] * sy, (r[2] - cal[0]) / cal[2] * sx,
                           (r[3] - cal[1]) / cal[3] * sy};
    // A window around the box, wide enough to show a box drawn out of place.
    const int wx0 = std::max(0, (int)want[0] - 40), wy0 = std::max(0, (int)want[1] - 40);
    const int wx1 = std::min((int)w, (int)want[2] + 40), wy1 = std::min((int)h, (int)want[3] + 40);
    const std::vector<int> box = lit_box(px, w, wx0, wy0, wx1, wy1);
    char line[160];
    snprintf(line, sizeof line, "lit %d %d %d %d, bounds %.2f %.2f %.2f %.2f", box[0], box[1], box[2], box[3],
             want[0], want[1], want[2], want[3]);
    SCOPED_TRACE(line);
    ASSERT_LT(box[0], box[2]) << "nothing drawn";
    // Pixels are lit by their centres: the box starts within a pixel of the bounds' left
    // and top edges, and ends inside them past the last glyph's start.
    EXPECT_NEAR((float)box[0], want[0], 1.0f);
    EXPECT_NEAR((float)box[1], want[1], 1.0f);
    EXPECT_LE((float)box[2], want[2] + 1.0f);
    EXPECT_LE((float)box[3], want[3] + 1.0f);
    EXPECT_GT((float)box[2], want[2] - 9.0f * sx) << "the box reaches into the last glyph";
    EXPECT_GT((float)box[3], want[3] - 1.0f);
  }
  EXPECT_EQ(vk_validation_log(), "");
}

TEST_F(TitleDeviceCommands, APageOfLabelsLiesWhereItsBoundsSayOnFourThree) {
  page_frame_on_the_device(&module_, settings_.get(), batcher_, host_.get(), storage_, 640, 480,
                           [this](std::function<void()> fn) { return drive(std::move(fn)); }, &session_);
}

TEST_F(TitleDeviceWide, APageOfLabelsLiesWhereItsBoundsSayOnSixteenNine) {
  page_frame_on_the_device(&module_, settings_.get(), batcher_, host_.get(), storage_, 1280, 720,
                           [this](std::function<void()> fn) { return drive(std::move(fn)); }, &session_);
}

// The disc error screen's quads through the real batcher and host: a colour quad and a
// textured quad (white, so the test does not lean on the colour word's channel order)
// land on the screen where their corners put them, over the opaque black the present
// clears to, in the frame the present ended. A present hands the next frame the other of
// the two colour buffers; the read back goes to the ended one by the producer's parity
// turned back for it.
void disc_screen_on_the_device(RenderModule* module, RenderSettings* settings, GraphicsBatcher* batcher,
                               HostContext* host, TitleProducer* producer, uint32_t w, uint32_t h,
                               const std::function<bool(std::function<void()>)>& drive, ScriptSession* session) {
  bool ok = false;
  int presented = 0, read = 0;
  uint32_t sticky = 0;
  std::vector<uint8_t> px((size_t)w * h * 4, 0xEE);
  ImmediateScreen screen = {};
  const float quads[2][4] = {{40, 30, 200, 130}, {320, 240, 600, 400}};
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(module, settings, batcher, host);
    DrawContext* d = ok ? &module->renderer->draw : nullptr;
    ok = ok && immediate_screen_init(&screen, d) == 1;
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float* q = quads[0];
    const float corners[4][2] = {{q[0], q[1]}, {q[2], q[1]}, {q[0], q[3]}, {q[2], q[3]}};
    const float* t = quads[1];
    ok = ok && immediate_screen_add_quad(&screen, corners, white, 0.0f) == 1 &&
         immediate_screen_add_textured(&screen, t[0], t[1], t[2], t[3], 0, 0, 1, 1, white, 0) == 1;
    presented = ok && immediate_screen_present(&screen);
    sticky = d ? (uint32_t)d->sticky_error : 0;
    const uint32_t next = producer->parity;
    producer->parity ^= 1u;
    read = presented &&
           graphics_output_read_back(batcher, (uint64_t)(uintptr_t)d->main_colour_view, px.data(), px.size());
    producer->parity = next;
    graphics_batcher_clear_queue(batcher);
    immediate_screen_release(&screen);
  }));
  ASSERT_TRUE(ok) << failure_of(batcher) << " / " << kinds_of(*session);
  ASSERT_EQ(presented, 1) << failure_of(batcher) << " / " << kinds_of(*session);
  ASSERT_EQ(sticky, 0u);
  ASSERT_EQ(read, 1) << failure_of(batcher);
  const float sx = (float)w / 640.0f, sy = (float)h / 480.0f;
  // Off 4:3 the main target's quads are narrowed about the centre by (4 h) / (3 w).
  const float narrow = 3 * w == 4 * h ? 1.0f : (4.0f * (float)h) / (3.0f * (float)w);
  for (int i = 0; i < 2; i++) {
    SCOPED_TRACE(i);
    const float q[4] = {320.0f + (quads[i][0] - 320.0f) * narrow, quads[i][1], 320.0f + (quads[i][2] - 320.0f) * narrow,
                        quads[i][3]};
    // A window around the quad, wide enough to show one drawn out of place.
    const int wx0 = std::max(0, (int)(q[0] * sx) - 30), wy0 = std::max(0, (int)(q[1] * sy) - 30);
    const int wx1 = std::min((int)w, (int)(q[2] * sx) + 30), wy1 = std::min((int)h, (int)(q[3] * sy) + 30);
    const std::vector<int> box = lit_box(px, w, wx0, wy0, wx1, wy1);
    char line[128];
    snprintf(line, sizeof line, "lit %d %d %d %d", box[0], box[1], box[2], box[3]);
    SCOPED_TRACE(line);
    ASSERT_LT(box[0], box[2]) << "nothing drawn";
    EXPECT_NEAR((float)box[0], q[0] * sx, 1.0f);
    EXPECT_NEAR((float)box[1], q[1] * sy, 1.0f);
    EXPECT_NEAR((float)box[2], q[2] * sx, 1.0f);
    EXPECT_NEAR((float)box[3], q[3] * sy, 1.0f);
  }
  // Outside the quads the clear's opaque black.
  const uint8_t black[4] = {0, 0, 0, 255};
  EXPECT_EQ(memcmp(px.data(), black, 4), 0);
  EXPECT_EQ(memcmp(px.data() + px.size() - 4, black, 4), 0);
  EXPECT_EQ(vk_validation_log(), "");
}

TEST_F(TitleDeviceCommands, TheDiscScreensQuadsLieWhereTheirCornersSayOnFourThree) {
  disc_screen_on_the_device(&module_, settings_.get(), batcher_, host_.get(), producer_, 640, 480,
                            [this](std::function<void()> fn) { return drive(std::move(fn)); }, &session_);
}

TEST_F(TitleDeviceWide, TheDiscScreensQuadsLieWhereTheirCornersSayOnSixteenNine) {
  disc_screen_on_the_device(&module_, settings_.get(), batcher_, host_.get(), producer_, 1280, 720,
                            [this](std::function<void()> fn) { return drive(std::move(fn)); }, &session_);
}

// A start-up movie's picture through the real batcher and host, as the front end draws it:
// converted into the surface, uploaded by the slot's bind while the list runs, drawn as the
// surface's quad. The picture (darker on its left half) lies centred in the target at its
// own size, each half its own grey, over the clear's black.
void movie_frame_on_the_device(RenderModule* module, RenderSettings* settings, GraphicsBatcher* batcher,
                               HostContext* host, float (*storage)[16], uint32_t w, uint32_t h,
                               const std::function<bool(std::function<void()>)>& drive, ScriptSession* session) {
  const uint32_t mw = 64, mh = 48;
  std::vector<uint8_t> y((size_t)mw * mh), u((size_t)mw * mh / 4, 128), v((size_t)mw * mh / 4, 128);
  for (uint32_t row = 0; row < mh; ++row)
    for (uint32_t x = 0; x < mw; ++x) y[(size_t)row * mw + x] = x < mw / 2 ? 60 : 200;
  const MoviePlanes planes = {y.data(), u.data(), v.data(), y.size(), u.size(), v.size(), mw, mh};
  bool ok = false;
  int converted = -1, quad = -1, read = 0;
  int32_t drawn = 0;
  uint32_t sticky = 0, tw = 0, th = 0;
  std::vector<uint8_t> px((size_t)w * h * 4, 0xEE);
  DrawCommandList list = {};
  MatrixStack stack = {};
  MovieSurface surface;
  movie_surface_init(&surface);
  const TextureMovieOps* before = texture_movie_ops_install(movie_texture_ops());
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(module, settings, batcher, host);
    DrawContext* d = ok ? &module->renderer->draw : nullptr;
    ok = ok && draw_frame_open(module->renderer, &stack, storage, &list);
    const ClearRecord black = {CLEAR_MASK_FULL, {0, 0, 0, 255}, 1.0f, 0};
    ok = ok && graphics_clear_now(d, &black) && movie_surface_create(&surface, d, mw, mh, 32) == 0;
    // What a frame leaves for the next one's draws: the full viewport and the default state.
    ok = ok && draw_view_set_full_viewport(d, draw_context_target_width(d), draw_context_target_height(d));
    if (ok) *d->state = settings->state.defaults;
    if (ok) {
      tw = draw_context_target_width(d);
      th = draw_context_target_height(d);
      converted = movie_surface_convert(&surface, &planes);
      quad = movie_surface_draw_quad(&surface, &list, &stack, &drawn);
      module->renderer->draw_list = &list;
      draw_list_sort(d, &list);
      draw_list_execute(&list, d, 64);
      frame_vertex_barrier();
      sticky = (uint32_t)d->sticky_error;
      read = sticky == 0 &&
             graphics_output_read_back(batcher, (uint64_t)(uintptr_t)d->main_colour_view, px.data(), px.size());
    }
    if (d) {
      draw_frame_close(module->renderer, batcher, &list);
      MovieCloseResult r = {};
      for (int i = 0; i < 100 && !r.done; ++i)
        if (movie_surface_release(&surface, &r) != 0 && movie_surface_release(&surface, &r) != ZARN_EBUSY) break;
    }
  }));
  texture_movie_ops_install(before);
  ASSERT_TRUE(ok) << failure_of(batcher) << " / " << kinds_of(*session);
  ASSERT_EQ(converted, 0);
  ASSERT_EQ(quad, 0);
  ASSERT_EQ(drawn, 1);
  ASSERT_EQ(sticky, 0u) << failure_of(batcher);
  ASSERT_EQ(read, 1) << failure_of(batcher);
  // The target's units to the read-back's pixels.
  const float sx = (float)w / (float)tw, sy = (float)h / (float)th;
  const float left = ((float)tw - (float)mw) / 2.0f, top = ((float)th - (float)mh) / 2.0f;
  auto at = [&](float x, float yy) { return px.data() + ((size_t)(yy * sy) * w + (size_t)(x * sx)) * 4; };
  const uint8_t* dark = at(left + 8.0f, top + 24.0f);
  const uint8_t* bright = at(left + 56.0f, top + 24.0f);
  char line[160];
  snprintf(line, sizeof line, "target %ux%u dark %u %u %u %u bright %u %u %u %u", tw, th, dark[0], dark[1], dark[2],
           dark[3], bright[0], bright[1], bright[2], bright[3]);
  SCOPED_TRACE(line);
  EXPECT_GT(dark[0], 20);
  EXPECT_GT(bright[0], dark[0] + 60);
  EXPECT_EQ(dark[0], dark[1]);
  EXPECT_EQ(bright[2], bright[1]);
  // Beside the picture the clear's black.
  const uint8_t* outside = at(left - 8.0f, top + 24.0f);
  EXPECT_EQ(outside[0], 0);
  EXPECT_EQ(vk_validation_log(), "");
}

TEST_F(TitleDeviceCommands, AMoviePictureLiesCentredAtItsOwnSize) {
  movie_frame_on_the_device(&module_, settings_.get(), batcher_, host_.get(), storage_, 640, 480,
                            [this](std::function<void()> fn) { return drive(std::move(fn)); }, &session_);
}

int capture_asked(TitleProducer*) { return 1; }

// A capture the host asks for: begun once while none is set, and ended by the end-of-frame
// sequence.
TEST_F(TitleDeviceCommands, CaptureBeginsOnceAndEndsWithTheFrame) {
  GfxProducerOps asking = *gfx_producer_ops_real();
  asking.capture_requested = capture_asked;
  const GfxProducerOps* before = gfx_producer_ops_install(&asking);
  bool ok = false;
  int begun = 0, again = 0, released = 0;
  uint64_t capture = 0;
  ASSERT_TRUE(drive([&] {
    ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    begun = ok && graphics_capture_begin(batcher_);
    capture = batcher_->queue.capture_target;
    again = begun && graphics_capture_begin(batcher_);
    released = again && graphics_device_release(batcher_);
  }));
  gfx_producer_ops_install(before);
  EXPECT_TRUE(ok) << kinds_of(session_);
  EXPECT_EQ(begun, 1) << failure_of(batcher_);
  EXPECT_NE(capture, 0u);
  EXPECT_EQ(again, 1);
  EXPECT_EQ(released, 1) << failure_of(batcher_) << " / " << kinds_of(session_);
  EXPECT_EQ(batcher_->failure_latched, 0u) << failure_of(batcher_);
  EXPECT_EQ(batcher_->queue.capture_target, 0u);
  EXPECT_EQ(executed(RENDER_KIND_CAPTURE_BEGIN), 1u) << "one capture while one is set";
  EXPECT_EQ(executed(RENDER_KIND_CAPTURE_END), 1u);
}

// One HUD draw frame through the renderer: the element over synthetic fonts and images
// (all on a white page), its frame into the command list, the list sorted and run and the
// main colour image read back. The draw context's render state, view and matrix are where
// they were before the frame.
struct HudDeviceFrame {
  int rc = -1;
  bool depths_kept = false;
  std::vector<uint8_t> px;
};

HudDeviceFrame hud_frame_on_the_device(RenderModule* module, RenderSettings* settings, GraphicsBatcher* batcher,
                                       HostContext* host, float (*storage)[16], uint32_t views,
                                       const std::function<void(HudLinks&)>& arrange,
                                       const std::function<bool(std::function<void()>)>& drive,
                                       ScriptSession* session) {
  HudDeviceFrame out;
  out.px.assign((size_t)640 * 480 * 4, 0xEE);
  bool ok = false;
  int read = 0;
  uint32_t sticky = 0;
  DrawCommandList list = {};
  MatrixStack stack = {};
  EXPECT_TRUE(drive([&] {
    ok = set_up_targets(module, settings, batcher, host);
    DrawContext* d = ok ? &module->renderer->draw : nullptr;
    ok = ok && draw_frame_open(module->renderer, &stack, storage, &list);
    // A grey clear, so that the dark backing shows.
    const ClearRecord black = {CLEAR_MASK_FULL, {64, 64, 64, 255}, 1.0f, 0};
    ok = ok && graphics_clear_now(d, &black);
    std::vector<uint8_t> white(256 * 256 * 4, 0xFF);
    ShpxMip page = {white.data(), 256, 256, white.size(), 256 * 4};
    int32_t selector = -1;
    TextureCreateReport report = {};
    ok = ok && texture_slot_create_raw(d, -1, 256, 256, 1, 0, 0, &page, &selector, &report);
    if (ok) {
      HudLinks hud;
      HudLinks::views = views;
      for (TestFontObject* f : {&hud.fe, &hud.hudf}) {
        f->font.selector = selector;
        f->font.style.selector = (int16_t)selector;
      }
      for (UiImageRecord& im : hud.chyron) im.texture = selector;
      module->renderer->safe_area[1] = 1.0f;
      arrange(hud);
      module->renderer->draw_list = &list;
      const RenderStateRecord* state = d->state;
      const ViewRecord* view = d->view;
      const uint64_t top = stack.top;
      out.rc = hud_draw_frame(&hud.hud, d, &list);
      out.depths_kept = d->state == state && d->view == view && stack.top == top && d->matrix == &stack.storage[top];
      draw_list_sort(d, &list);
      draw_list_execute(&list, d, 64);
      frame_vertex_barrier();
      sticky = (uint32_t)d->sticky_error;
      read = sticky == 0 && graphics_output_read_back(batcher, (uint64_t)(uintptr_t)d->main_colour_view,
                                                      out.px.data(), out.px.size());
    }
    if (d) {
      draw_frame_close(module->renderer, batcher, &list);
      if (selector >= 0) texture_slot_release(d, selector);
    }
  }));
  EXPECT_TRUE(ok) << failure_of(batcher) << " / " << kinds_of(*session);
  EXPECT_EQ(sticky, 0u) << failure_of(batcher);
  EXPECT_EQ(read, 1) << failure_of(batcher);
  return out;
}

HudDeviceFrame TitleDeviceCommands::hud_frame(uint32_t views, const std::function<void(HudLinks&)>& arrange) {
  return hud_frame_on_the_device(&module_, settings_.get(), batcher_, host_.get(), storage_, views, arrange,
                                 [this](std::function<void()> fn) { return drive(std::move(fn)); }, &session_);
}

// The radio box's 200 x 60 chyron and two short lines.
void radio_at(HudLinks& h, float slide) {
  h.hud.flags |= HUD_FLAG_RADIO;
  h.hud.radio_clock = 1.0f;
  h.hud.radio_slide = slide;
  h.hud.radio_text_alpha = 1.0f;
  h.hud.radio_line_count = 1;
  h.hud.radio_title_last_line = 0;
  snprintf(h.hud.radio_lines[0].text, sizeof h.hud.radio_lines[0].text, "ON AIR");
  h.hud.radio_lines[0].height = 18.0f;
  h.hud.radio_box_width = 200.0f;
  h.hud.radio_box_height = 60.0f;
}

void skip_at(HudLinks& h, float pulse) {
  h.hud.skip_pulse = pulse;
  h.hud.skip_prompt.style = &h.fe.font.style;
  h.hud.skip_prompt.segment_count = 1;
  h.hud.skip_prompt.scale[0] = h.hud.skip_prompt.scale[1] = 1.0f;
  static const uint16_t kSkip[] = {'S', 'K', 'I', 'P', 0};
  h.hud.skip_prompt.segments[0] = {36.0f, kSkip, nullptr};
  h.hud.skip_prompt.total_width = 36.0f;
  h.hud.skip_prompt.height = 18.0f;
}

void text_a(HudLinks& h, const char* t) {
  h.hud.flags |= HUD_FLAG_TEXT_A;
  h.hud.text_a_valid = 1;
  for (uint32_t i = 0; (h.hud.text_a[i] = (uint8_t)t[i]) != 0; ++i) {
  }
}

// The HUD's view widens the virtual screen by the overscan margin, 40 units a side: a
// virtual point lands on (x + 40) x 640 / 720, (y + 40) x 480 / 560 of a 640 x 480 target.
float hud_x(float x) { return (x + 40.0f) * 640.0f / 720.0f; }
float hud_y(float y) { return (y + 40.0f) * 480.0f / 560.0f; }

// Text line A above slot 62's bottom edge (450) over its backing, the radio box settled at
// slot 60 (20, 400 to 220, 460) and the skip prompt opaque at pulse 0.5 by (620, 460).
TEST_F(TitleDeviceCommands, TheHudFrameDrawsTextLineARadioBoxAndSkipPrompt) {
  const HudDeviceFrame f = hud_frame(1, [](HudLinks& h) {
    text_a(h, "OK");
    radio_at(h, 1.0f);
    skip_at(h, 0.5f);
  });
  ASSERT_EQ(f.rc, 0);
  EXPECT_TRUE(f.depths_kept);
  const std::vector<int> radio = lit_box(f.px, 640, 0, 360, 260, 480);
  EXPECT_NEAR(radio[0], hud_x(20), 1);
  EXPECT_NEAR(radio[1], hud_y(400), 1);
  EXPECT_NEAR(radio[2], hud_x(220), 1);
  EXPECT_NEAR(radio[3], hud_y(460), 1);
  const std::vector<int> text = lit_box(f.px, 640, 260, 340, 380, 440);
  ASSERT_LT(text[0], text[2]) << "text line A drawn";
  EXPECT_LE(text[3], hud_y(450) + 1);
  EXPECT_LT(text[0], hud_x(320));
  EXPECT_GT(text[2], hud_x(320));
  // The backing: a dark box 5 units round the text, drawn below it but over the clear.
  const std::vector<int> backing = dark_box(f.px, 640, 200, 330, 440, 440);
  ASSERT_LT(backing[0], backing[2]) << "the backing drawn";
  EXPECT_LT(backing[0], text[0]);
  EXPECT_GT(backing[2], text[2]);
  EXPECT_GT(backing[3], text[3]);
  EXPECT_LT(backing[1], text[1]);
  const std::vector<int> skip = lit_box(f.px, 640, 500, 360, 640, 480);
  ASSERT_LT(skip[0], skip[2]) << "the skip prompt drawn at pulse 0.5";
  EXPECT_LE(skip[2], hud_x(620) + 1);
  EXPECT_LE(skip[3], hud_y(460) + 1);
  EXPECT_EQ(vk_validation_log(), "");
}

// A step that fails (text line A flagged but not valid) ends the frame's HUD drawing with
// its code, draws nothing of the later panels and still gives back the saved state.
TEST_F(TitleDeviceCommands, AFailedHudStepStillRestoresTheDrawContext) {
  const HudDeviceFrame f = hud_frame(1, [](HudLinks& h) {
    text_a(h, "OK");
    h.hud.text_a_valid = 0;
    skip_at(h, 0.5f);
  });
  EXPECT_EQ(f.rc, ZARN_ENODATA);
  EXPECT_TRUE(f.depths_kept);
  EXPECT_EQ(lit_box(f.px, 640, 0, 0, 640, 480), (std::vector<int>{0, 0, 0, 0})) << "nothing drawn";
  EXPECT_EQ(vk_validation_log(), "");
}

// Sliding in: from the left in one view, up from the bottom in two; the skip prompt
// invisible at pulses 0 and 1.
TEST_F(TitleDeviceCommands, TheRadioBoxSlidesInFromTheLeftInOneViewAndTheSkipPromptIsGoneAtPulseZero) {
  const HudDeviceFrame one = hud_frame(1, [](HudLinks& h) {
    radio_at(h, 0.5f);
    skip_at(h, 0.0f);
  });
  ASSERT_EQ(one.rc, 0);
  // x 20 - (200 + 20 + 30) x (1 - 0.5)^2 = -42.5: the box's right edge at 157.5.
  const std::vector<int> left = lit_box(one.px, 640, 0, 360, 260, 480);
  ASSERT_LT(left[0], left[2]);
  EXPECT_EQ(left[0], 0);
  EXPECT_NEAR(left[2], hud_x(157.5f), 1);
  EXPECT_NEAR(left[1], hud_y(400), 1);
  EXPECT_EQ(lit_box(one.px, 640, 500, 360, 640, 480), (std::vector<int>{0, 0, 0, 0})) << "pulse 0";
  EXPECT_EQ(vk_validation_log(), "");
}

TEST_F(TitleDeviceCommands, TheRadioBoxSlidesUpInTwoViewsAndTheSkipPromptIsGoneAtPulseOne) {
  const HudDeviceFrame two = hud_frame(2, [](HudLinks& h) {
    radio_at(h, 0.5f);
    skip_at(h, 1.0f);
  });
  ASSERT_EQ(two.rc, 0);
  // Two views: slot 60 centres on x 320; y 400 + (30 + 480 - 400) x 0.25 = 427.5.
  const std::vector<int> up = lit_box(two.px, 640, 160, 360, 480, 480);
  ASSERT_LT(up[0], up[2]);
  EXPECT_NEAR(up[0], hud_x(220), 1);
  EXPECT_NEAR(up[2], hud_x(420), 1);
  EXPECT_NEAR(up[1], hud_y(427.5f), 1);
  EXPECT_NEAR(up[3], hud_y(487.5f), 1);
  EXPECT_EQ(lit_box(two.px, 640, 500, 360, 640, 480), (std::vector<int>{0, 0, 0, 0})) << "pulse 1";
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
