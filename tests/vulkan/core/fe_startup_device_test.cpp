// One run of the front-end process from its creation over the synthetic disc's front-end
// folder (layouts, text tables, fonts, the start-up movies) through the real file service,
// the real movie player and the real renderer's frames over the Vulkan render core on
// lavapipe, read back from the device: each start-up movie's pictures on the screen, then
// the title (a screen double) at a 144 Hz display, whose extra frames between two updates
// replay the snapshot while the camera's part is drawn again.
//
// The front end has no 3D content of its own: what the camera places is the character
// scene's, a double here. Its first slot stands a flat marker for the scene's origin, placed
// on the screen by the translation of the view matrix the camera made current (drawn in
// screen units under a view of its own, as the UI is), so a camera moved between two frames
// moves the marker and nothing else. The slot is shown for the draws only: the update's pose
// step would bind career blocks the run's profile leaves empty. The title double draws two
// flat panels as its UI. The transition, the menu music, the pads, the profile and the sound
// system are doubles; the game data is the loaded synthetic one.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/scene_assets.h"
#include "game/loop/game_loop.h"
#include "gfx/draw/device_commands.h"
#include "gfx/draw/draw_context.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/draw_snapshot.h"
#include "gfx/draw/draw_state.h"
#include "gfx/draw/draw_view.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/draw/render_state.h"
#include "gfx/draw/texture_slots.h"
#include "gfx/renderer/render_engine.h"
#include "gfx/renderer/render_module.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/services/host_context.h"
#include "tests/support/fe_startup_rig.h"
#include "tests/support/title_device_rig.h"
#include "tests/support/vk_fixture.h"
#include "ui/core/ui_manager.h"
#include "ui/movie/movie_player.h"
#include "ui/movie/movie_surface.h"
#include "ui/shell/fe_process.h"
#include "ui/text/loc_text.h"

namespace {

constexpr uint32_t kW = 640, kH = 480;

// A rectangle in the 2D emitter's units.
struct Rect {
  float x0, y0, x1, y1;
};

// One flat, opaque quad of the 2D emitter (channels 0..128), drawn untextured.
void flat_quad(DrawContext* d, DrawCommandList* list, const Rect& r, int32_t red, int32_t green, int32_t blue) {
  const Prims2dVertex v[4] = {
      {0, 0, red, green, blue, 128, r.x0, r.y0, 0.0f},
      {1, 0, red, green, blue, 128, r.x1, r.y0, 0.0f},
      {0, 1, red, green, blue, 128, r.x0, r.y1, 0.0f},
      {1, 1, red, green, blue, 128, r.x1, r.y1, 0.0f},
  };
  const int16_t texture = d->state ? d->state->textures[0] : -1;
  if (d->state) d->state->textures[0] = -1;
  draw_emit_prims_2d(d, list, 4, v);
  if (d->state) d->state->textures[0] = texture;
}

// The title's two panels.
const Rect kPanels[2] = {{40, 40, 160, 110}, {440, 350, 600, 440}};

// The shared records with the run's own draws: the marker of the character scene's first
// slot and the title's two panels.
struct StartupRig : FeStartupRig {
  uint32_t panel_draws = 0;
  // The marker's rectangle of each slot draw, in order.
  std::vector<Rect> markers;

  StartupRig(HostContext* host, GameRenderer* renderer) : FeStartupRig(host, renderer, &renderer->draw) {
    slot_draw = [this](void* slot, DrawContext* d, DrawCommandList* list, MatrixStack* stack) {
      draw_marker(slot, d, list, stack);
    };
    title_draw = [this](DrawContext* d, DrawCommandList* list) {
      ++panel_draws;
      flat_quad(d, list, kPanels[0], 16, 128, 16);
      flat_quad(d, list, kPanels[1], 16, 16, 128);
    };
  }
  // The first slot stands the marker: 60 units square, centred at the screen's middle moved
  // by four units for each unit of the view's translation (the scene's origin as the camera
  // sees it). The second slot draws nothing.
  void draw_marker(void* slot, DrawContext* d, DrawCommandList* list, MatrixStack* stack) {
    FrontEndProcess* p = process();
    if (!p || slot != &p->characters[0] || !d->matrix) return;
    const float* m = *d->matrix;
    const float cx = 320.0f + 4.0f * m[12], cy = 240.0f - 4.0f * m[13];
    const Rect r = {cx - 30.0f, cy - 30.0f, cx + 30.0f, cy + 30.0f};
    markers.push_back(r);
    // The marker is flat: drawn in the screen's units under a view of its own, as the UI is.
    if (draw_view_push(d, stack) != 0) return;
    *d->state = d->renderer->settings->state.defaults;
    draw_view_set_ortho(d, 0.0f, 0.0f, 640.0f, 480.0f, -1.0f, 1.0f, 0, 1);
    draw_matrix_reset(d, stack);
    d->state->blend = (d->state->blend & 0xFFE00003u) | 0x00120A14u;
    d->state->state |= 3u;
    flat_quad(d, list, r, 128, 16, 16);
    draw_view_pop(d);
    draw_matrix_pop(d, stack);
    draw_context_state_pop(d);
  }
};

int terrain_ok(void*, DrawContext*, DrawCommandList*) { return 1; }
const TerrainPrepareOps kTerrain = {terrain_ok};

// The ended frame's main colour image (a present hands the next frame the other buffer).
int read_ended(GraphicsBatcher* b, TitleProducer* producer, DrawContext* d, std::vector<uint8_t>* px) {
  const uint32_t next = producer->parity;
  producer->parity ^= 1u;
  int read = graphics_output_read_back(b, (uint64_t)(uintptr_t)d->main_colour_view, px->data(), px->size());
  producer->parity = next;
  return read;
}

const uint8_t* at(const std::vector<uint8_t>& px, uint32_t x, uint32_t y) { return px.data() + ((size_t)y * kW + x) * 4; }
uint32_t luma(const uint8_t* p) { return (uint32_t)p[0] + p[1] + p[2]; }

class FeStartupDevice : public TitleDeviceTest {
 protected:
  void SetUp() override {
    fe_startup_doubles_install(&doubles_);
    TitleDeviceTest::SetUp();
  }

  void TearDown() override {
    // The run's records and the renderer's set-up go whatever the test's body left.
    if (set_up_) drive([&] { close(); });
    TitleDeviceTest::TearDown();
    fe_startup_doubles_restore(&doubles_);
  }

  // On the engine thread: the renderer's targets, list, pools and vertex buffers, then the rig.
  bool open() {
    set_up_ = true;
    bool ok = set_up_targets(&module_, settings_.get(), batcher_, host_.get());
    GameRenderer* r = ok ? module_.renderer : nullptr;
    DrawContext* d = r ? &r->draw : nullptr;
    if (!d) return false;
    settings_->terrain_patches = &patches_;
    settings_->terrain_ops = &kTerrain;
    d->clear_mode = 1;
    ok = graphics_batcher_full_viewport(d, kW, kH, 0.0f, 1.0f) &&
         draw_context_start_view(r, &stack_, storage_, 8) == 1 && draw_list_create(&list_, &first_) == 1 &&
         frame_vertex_buffers_create(d) == 1 && frame_vertex_buffer_select(d) == 1 && prims_2d_pool_create(d) == 1;
    for (uint32_t k = 0; ok && k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_create(d, k);
    ok = ok && (r->mutex_created || game_renderer_mutex_create(r) == 1);
    r->draw_list = &list_;
    r->matrices = &stack_;
    for (uint32_t i = 0; ok && i < 4; i++) ok = draw_list_rotate(d, &list_, 0) == 1;
    ok = ok && render_settings_link_open(&link_, settings_.get(), r) == 0;
    if (!ok) return false;
    *d->state = settings_->state.defaults;
    run_ = std::make_unique<StartupRig>(host_.get(), r);
    return run_->ok;
  }
  void close() {
    run_.reset();
    GameRenderer* r = module_.renderer;
    if (!r) return;
    DrawContext* d = &r->draw;
    graphics_batcher_clear_queue(batcher_);
    render_settings_link_close(&link_);
    r->draw_list = nullptr;
    r->matrices = nullptr;
    list_.executing = 0;
    draw_list_destroy(&list_);
    for (uint32_t k = 0; k < DRAW_CMD_MAIN_KINDS; k++) draw_pool_free(d, k);
    prims_2d_pool_destroy(d);
    frame_vertex_buffers_destroy(d);
  }
  DrawContext* d() { return &module_.renderer->draw; }
  int read(std::vector<uint8_t>* px) { return read_ended(batcher_, producer_, d(), px); }

  FeStartupDoubles doubles_;
  bool set_up_ = false;
  int patches_ = 0;
  DrawCommandList list_ = {};
  DrawListEntry* first_ = nullptr;
  MatrixStack stack_ = {};
  RenderSettingsLink link_ = {};
  std::unique_ptr<StartupRig> run_;
};

// Whether a read-back frame shows a start-up movie's picture: the synthetic pictures are
// darker on their left half than on their right, so a picture is never one colour.
bool shows_picture(const std::vector<uint8_t>& px, std::string* why, uint32_t* shade) {
  uint32_t l = kW, t = kH, rt = 0, b = 0;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint8_t* c = at(px, x, y);
      if (!(c[0] || c[1] || c[2])) continue;
      l = std::min(l, x);
      t = std::min(t, y);
      rt = std::max(rt, x + 1);
      b = std::max(b, y + 1);
    }
  }
  *why = "lit " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(rt) + " " + std::to_string(b);
  if (rt <= l + 8 || b <= t + 8) return false;
  const uint32_t y = (t + b) / 2, q = (rt - l) / 4;
  const uint32_t left = luma(at(px, l + q, y)), right = luma(at(px, rt - 1 - q, y));
  *why += ", left " + std::to_string(left) + " right " + std::to_string(right);
  *shade = right;
  return right > left + 60;
}

// The rectangle of the emitter's units r in read-back pixels, grown by a pixel for the
// edges' rounding.
Rect to_pixels(const float* cal, const Rect& r) {
  return {(r.x0 - cal[0]) / cal[2] - 1.0f, (r.y0 - cal[1]) / cal[3] - 1.0f, (r.x1 - cal[0]) / cal[2] + 1.0f,
          (r.y1 - cal[1]) / cal[3] + 1.0f};
}
bool inside(const Rect& r, uint32_t x, uint32_t y) {
  return (float)x >= r.x0 && (float)x < r.x1 && (float)y >= r.y0 && (float)y < r.y1;
}

// From the creation to the title: the load over the folder's files, the start, the three
// movies in their order (the second skipped from pad 2) each read back showing its picture,
// the menu music back once, then the title's menu frames at 144 Hz; between two updates the
// camera moves and the extra frames show the marker moved and the title's panels unchanged.
TEST_F(FeStartupDevice, FromTheCreationThroughTheMoviesToTheTitleAndItsExtraFrames) {
  bool opened = false;
  ASSERT_TRUE(drive([&] { opened = open(); })) << "the set-up did not end";
  ASSERT_TRUE(opened) << failure_of(batcher_);
  StartupRig& r = *run_;

  // The creation, the load and the start.
  int err = 0, rc = ZARN_EBUSY;
  int32_t started = ZARN_EBUSY;
  bool created = false;
  ASSERT_TRUE(drive([&] {
    created = fe_process_create(&r.ctx, 1, &err);
    FrontEndProcess* p = r.process();
    if (!created || !p) return;
    rc = r.load();
    // The loop takes the started process as its current one.
    if (rc == 0) started = r.start();
  }));
  ASSERT_TRUE(created) << err;
  FrontEndProcess* p = r.process();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(rc, 0) << "load phase " << p->load_phase;
  ASSERT_EQ(started, 0) << "start stage " << p->start_stage;
  ASSERT_EQ(r.titles, 1u);
  ASSERT_NE(r.title, nullptr);
  EXPECT_EQ(r.ctx.movie_bits, (uint32_t)SHELL_MOVIE_ALL);

  // The movies: every fourth frame with a movie open is read back from the device.
  std::vector<uint8_t> px((size_t)kW * kH * 4, 0);
  uint32_t reads_of[4] = {}, pictures_of[4] = {};
  std::string last_why[4];
  std::vector<uint32_t> shades_of[4];
  uint64_t failed = 0;
  int frames = 0, unread = 0;
  ASSERT_TRUE(drive([&] {
    for (; frames < 3000 && (r.ctx.movie_bits || p->movie); ++frames) {
      r.aim_skip();
      const uint64_t res = r.frame();
      if (engine_result_error(res)) {
        failed = res;
        return;
      }
      const size_t movie = r.opened.size();
      if (p->movie && p->movie->frames > 2 && frames % 4 == 0 && movie < 4) {
        if (read(&px) != 1) {
          ++unread;
          continue;
        }
        ++reads_of[movie];
        uint32_t shade = 0;
        if (shows_picture(px, &last_why[movie], &shade)) {
          ++pictures_of[movie];
          shades_of[movie].push_back(shade);
        }
      }
    }
  }));
  ASSERT_EQ(engine_result_error(failed), 0) << "frame " << frames << " movie " << r.opened.size() << " "
                                            << failure_of(batcher_);
  EXPECT_EQ(unread, 0) << failure_of(batcher_);
  EXPECT_EQ(r.opened, (std::vector<std::string>{kFeMovieFirst, kFeMovieSecond, kFeMovieIntro}));
  EXPECT_EQ(r.ctx.movie_bits, 0u);
  EXPECT_EQ(p->movie, nullptr);
  EXPECT_EQ(r.music_resumed, 1u) << "the menu music comes back once, after the last movie";
  for (size_t m = 1; m <= 3; ++m) {
    SCOPED_TRACE(m);
    ASSERT_GT(reads_of[m], 0u);
    // The frame read is the one ended last: the first read of a movie may still be the
    // black frame before its first picture.
    EXPECT_GE(pictures_of[m] + 1, reads_of[m]) << last_why[m];
    EXPECT_GT(pictures_of[m], 0u) << last_why[m];
    // The pictures move on: a movie held at one picture shows one shade throughout.
    std::vector<uint32_t> shades = shades_of[m];
    std::sort(shades.begin(), shades.end());
    const size_t kinds = (size_t)(std::unique(shades.begin(), shades.end()) - shades.begin());
    EXPECT_GE(kinds, m == 2 ? 1u : 3u) << "distinct pictures read back";
  }

  // The title's menu frames at 144 Hz with the camera looking straight down its axis, then
  // one more menu frame and, before the next update, three extra frames; the camera moves
  // before the second. Each frame read back presents the one before it.
  std::vector<std::vector<uint8_t>> shots(4, std::vector<uint8_t>((size_t)kW * kH * 4, 0));
  int reads[4] = {}, extra[3] = {-1, -1, -1}, produced[3] = {};
  uint32_t sticky = 0, panels_before = 0;
  size_t markers_before = 0;
  ASSERT_TRUE(drive([&] {
    r.skip_pad = 99;
    const float straight[4] = {0, 0, 0, 1}, at_rest[3] = {0, 0, -195}, moved[3] = {-30, 10, -195};
    memcpy(p->camera.rotation, straight, sizeof straight);
    memcpy(p->camera.position, at_rest, sizeof at_rest);
    fe_camera_set_transform(&p->camera, r.scene.base_view);
    // The character scene double shows its first slot for the draws only: its pose step in
    // the update would bind the career blocks, which the run's profile leaves empty.
    for (int i = 0; i < 4; ++i) {
      p->characters[0].shown = 0;
      if (engine_result_error(fe_process_update(&p->header))) return;
      p->characters[0].shown = 1;
      if (engine_result_error(fe_first_state_draw(&p->header))) return;
    }
    if (!p->snapshot) return;
    markers_before = r.markers.size();
    panels_before = r.panel_draws;
    reads[0] = read(&shots[0]);
    for (int i = 0; i < 3; ++i) {
      if (i == 1) {
        memcpy(p->camera.position, moved, sizeof moved);
        fe_camera_set_transform(&p->camera, r.scene.base_view);
      }
      r.tick_index = p->last_extra_tick + 1;
      uint64_t deadline = 0;
      int32_t made = 0;
      extra[i] = fe_process_capture(&p->header, &deadline, &made);
      produced[i] = made;
      if (extra[i] != 0 || !made) return;
      reads[i + 1] = read(&shots[i + 1]);
    }
    sticky = (uint32_t)d()->sticky_error;
  }));
  ASSERT_EQ(sticky, 0u) << failure_of(batcher_);
  ASSERT_NE(p->snapshot, nullptr) << "a menu frame above 60 Hz keeps its UI";
  EXPECT_EQ(p->snapshot_rate, 144u);
  EXPECT_EQ(p->ui->stack_first, r.title) << "the title is the screen on top";
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(extra[i], 0) << failure_of(batcher_);
    ASSERT_EQ(produced[i], 1);
  }
  for (int i = 0; i < 4; ++i) ASSERT_EQ(reads[i], 1) << i << " " << failure_of(batcher_);
  EXPECT_EQ(r.panel_draws, panels_before) << "the extra frames replay the title's panels, they do not draw them";
  ASSERT_EQ(r.markers.size(), markers_before + 3) << "each extra frame draws the camera's part again";

  const float* cal = settings_->calibration;
  const Rect still = to_pixels(cal, r.markers[markers_before]);
  const Rect shifted = to_pixels(cal, r.markers[markers_before + 1]);
  EXPECT_GT(shifted.x0, still.x0 + 60.0f) << "the camera moved the marker";
  // The panels are on every frame, at their places.
  for (int s = 0; s < 4; ++s) {
    for (int k = 0; k < 2; ++k) {
      const Rect pr = to_pixels(cal, kPanels[k]);
      const uint8_t* c = at(shots[s], (uint32_t)((pr.x0 + pr.x1) / 2), (uint32_t)((pr.y0 + pr.y1) / 2));
      SCOPED_TRACE(std::to_string(s) + " panel " + std::to_string(k));
      EXPECT_GT(c[k == 0 ? 1 : 2], 200);
      EXPECT_LT(c[0], 60);
    }
  }
  // Which read shows the marker where: the reads present the frame before them.
  auto marker_at = [&](const std::vector<uint8_t>& px, const Rect& m) {
    const uint8_t* c = at(px, (uint32_t)((m.x0 + m.x1) / 2), (uint32_t)((m.y0 + m.y1) / 2));
    return c[0] > 200 && c[1] < 60;
  };
  std::string where;
  for (int s = 0; s < 4; ++s)
    where += std::to_string(marker_at(shots[s], still)) + std::to_string(marker_at(shots[s], shifted)) + " ";
  SCOPED_TRACE("marker still/shifted by read: " + where);
  // The read after the first extra frame presents the menu frame (the marker still), the one
  // after the second presents the first extra frame (the marker still, the UI replayed), the
  // one after the third the second (the marker moved).
  EXPECT_TRUE(marker_at(shots[1], still) && !marker_at(shots[1], shifted));
  EXPECT_TRUE(marker_at(shots[2], still) && !marker_at(shots[2], shifted));
  EXPECT_TRUE(marker_at(shots[3], shifted) && !marker_at(shots[3], still));
  // The menu frame and the replayed frames: equal where the marker is not, pixel for pixel.
  for (int s = 2; s < 4; ++s) {
    SCOPED_TRACE(s);
    size_t outside = 0, within = 0;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        if (memcmp(at(shots[1], x, y), at(shots[s], x, y), 4) == 0) continue;
        (inside(still, x, y) || inside(shifted, x, y) ? within : outside)++;
      }
    }
    EXPECT_EQ(outside, 0u);
    if (s == 2) {
      EXPECT_EQ(within, 0u) << "the same camera, the same frame";
    } else {
      EXPECT_GT(within, 3000u) << "the marker left its place and took the new one";
    }
  }
  EXPECT_EQ(vk_validation_log(), "");
}

}  // namespace
