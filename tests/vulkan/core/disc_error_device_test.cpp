// The disc error overlay end to end on lavapipe: a running file service whose image changes
// under it calls the overlay's handler from its worker, the next notification pass of the
// engine thread draws the blue box and the two lines with the error font through the real
// title producer, executor and Vulkan render core, and the image the present ended, read
// back from the device, shows the box's face and the white text inside it.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/gamedata/game_data.h"
#include "files/sync_load.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "host/platform/thread.h"
#include "host/services/host_context.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/font_builder.h"
#include "tests/support/title_device_rig.h"
#include "tests/support/vk_fixture.h"
#include "ui/shell/disc_error.h"

namespace {

// The executable's table block with the error font at its place.
std::string table_block(const std::string& font) {
  std::string block(639864, '\0');
  memcpy(&block[0], "ZARNTBL1", 8);
  memcpy(&block[627656], font.data(), font.size() < 12112 ? font.size() : 12112);
  return block;
}

// Every printable character one 6 x 8 glyph at the atlas's opaque white corner, standing
// above its line's top (as a font's ascent does), advancing 8.
std::string device_font() {
  TestFontShape shape;
  shape.ffn_magic = false;
  shape.width = 32;
  shape.height = 8;
  shape.glyphs.clear();
  for (uint16_t c = 32; c < 127; ++c) shape.glyphs.push_back(TestGlyph{c, 8, 0});
  shape.pixels.assign(8 * 16, 0xFF);
  std::string font = font_build(shape);
  for (size_t i = 0; i < shape.glyphs.size(); ++i) {
    const size_t g = 32 + 12 * i;
    font[g + 2] = 6;                      // width
    font[g + 3] = 8;                      // height
    memset(&font[g + 4], 0, 4);           // atlas x and y
    font[g + 8] = 8;                      // advance
    font[g + 9] = 0;                      // x offset
    font[g + 10] = (char)(int8_t)-12;     // y offset
  }
  return font;
}

uint32_t g_parks = 0;
void park_counted(HostContext*, TitleProducer*) { ++g_parks; }

class DiscErrorDevice : public TitleDeviceTest {};

const uint8_t* pixel(const std::vector<uint8_t>& px, int x, int y) { return &px[((size_t)y * 640 + x) * 4]; }

TEST_F(DiscErrorDevice, AReadFailureShowsTheBlueBoxAndItsWhiteLinesOnTheDevice) {
  std::unique_ptr<FileServiceRig> files;
  GameOptions options = {};
  GameDataContext data_context = {};
  GameDataService data = {};
  const std::string block = table_block(device_font());
  DiscErrorScreen screen = {};
  std::vector<uint8_t> px((size_t)640 * 480 * 4, 0xEE);
  bool ok = false, touched = false;
  uint32_t pending_after_read = 0, drawn_before = 1, drawn = 0, sticky = 0;
  int32_t latched = -1;
  std::string detail;
  int opened = -1, closed = -1, read_back = 0;
  g_parks = 0;
  const DiscErrorParkFn old_park = disc_error_park_install(park_counted);
  ASSERT_TRUE(drive([&] {
    files = std::make_unique<FileServiceRig>(file_service_one_file());
    data.owner = platform_thread_identity();
    data.loaded = 1;
    data_context.options = &options;
    data.active_context = &data_context;
    // The renderer's lock too, as the render module's open leaves it for the screen.
    ok = files->started && set_up_targets(&module_, settings_.get(), batcher_, host_.get()) &&
         game_renderer_mutex_create(module_.renderer);
    DrawContext* d = ok ? &module_.renderer->draw : nullptr;
    if (ok) opened = disc_error_open(&screen, d, producer_, &files->context, files->service, &data, block.data(),
                                   block.size());
    if (opened != 0) return;
    host_context_notify_run(&files->context, 0);
    drawn_before = screen.drawn;
    // The image changes under the running service: its read fails after the retries and
    // the service's worker calls the overlay's handler.
    touched = files->media.touch_image();
    if (touched) {
      uint8_t buffer[4] = {};
      FileHandle* handle = nullptr;
      FileStatus status = {};
      file_service_read_min_sync(files->service, "data/readme.txt", buffer, sizeof buffer, 1, 1, &handle, &status);
      FileStatus shut = {};
      file_service_close_sync(files->service, 1, &handle, &shut);
    } else {
      disc_error_flag(&screen);
    }
    pending_after_read = __atomic_load_n(&screen.error_pending, __ATOMIC_ACQUIRE);
    host_context_notify_run(&files->context, 0);
    drawn = screen.drawn;
    latched = screen.latched;
    detail = "texture status " + std::to_string(screen.texture.status.code) + " native " +
             std::to_string(screen.texture.status.native) + " result " + std::to_string(screen.texture.result) +
             " image " + std::to_string(screen.texture.image != nullptr) + " batcher failure " +
             std::to_string(gfx_->batcher.failure.code);
    sticky = (uint32_t)d->sticky_error;
    // The present handed the next frame the other colour buffer; read the one it ended.
    const uint32_t next = producer_->parity;
    producer_->parity ^= 1u;
    read_back = graphics_output_read_back(&gfx_->batcher, (uint64_t)(uintptr_t)d->main_colour_view, px.data(), px.size());
    producer_->parity = next;
    graphics_batcher_clear_queue(&gfx_->batcher);
    closed = disc_error_close(&screen);
  }));
  disc_error_park_install(old_park);
  ASSERT_TRUE(drive([&] { files.reset(); }));
  ASSERT_TRUE(ok);
  ASSERT_EQ(opened, 0);
  EXPECT_EQ(drawn_before, 0u) << "drawn before any error";
  EXPECT_EQ(pending_after_read, 1u) << (touched ? "the file service never called the handler" : "flagged");
  ASSERT_EQ(latched, 0) << detail;
  ASSERT_EQ(drawn, 1u);
  ASSERT_EQ(sticky, 0u);
  ASSERT_EQ(read_back, 1);
  EXPECT_EQ(g_parks, 1u) << "the engine thread rests once the message is on the screen";
  EXPECT_EQ(closed, 0);
  // The face's opaque blue at the centre, below the lines' glyphs.
  const uint8_t* centre = pixel(px, 320, 240);
  EXPECT_EQ(centre[0], 0);
  EXPECT_EQ(centre[1], 0);
  EXPECT_EQ(centre[2], 255);
  EXPECT_EQ(centre[3], 255);
  // The bevels' lighter and darker blues, and the clear's black outside the box.
  const uint8_t* top = pixel(px, 320, 144);
  EXPECT_NEAR(top[0], 102, 2);
  EXPECT_EQ(top[2], 255);
  const uint8_t* right = pixel(px, 585, 240);
  EXPECT_EQ(right[0], 0);
  EXPECT_NEAR(right[2], 102, 2);
  const uint8_t* outside = pixel(px, 20, 20);
  EXPECT_EQ(outside[0], 0);
  EXPECT_EQ(outside[2], 0);
  // White text inside the face, on both lines, and nowhere else.
  uint32_t white_rows[2] = {}, white_elsewhere = 0;
  for (int y = 150; y < 330; ++y) {
    for (int x = 60; x < 580; ++x) {
      const uint8_t* p = pixel(px, x, y);
      if (p[0] < 200 || p[1] < 200 || p[2] < 200) continue;
      if (y >= 200 && y < 220)
        white_rows[0]++;
      else if (y >= 220 && y < 240)
        white_rows[1]++;
      else
        white_elsewhere++;
    }
  }
  EXPECT_GT(white_rows[0], 100u);
  EXPECT_GT(white_rows[1], 100u);
  EXPECT_EQ(white_elsewhere, 0u);
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
