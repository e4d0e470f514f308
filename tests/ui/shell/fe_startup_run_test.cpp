// One run of the front-end process from its creation over the synthetic disc's front-end
// folder, through the real file service: the load's text tables, layouts, effect textures
// and world lights; the three start-up movies opened, decoded and drawn by the real movie
// player through the first-state draw and the renderer's frame; then the title (a screen
// double) at a 144 Hz display, whose menu frames take the snapshot the extra frames replay.
// The character scene, the transition, the menu music, the pads, the profile and the sound
// system are doubles; the game data is the loaded synthetic one.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "files/recursive_lock.h"
#include "files/scene_assets.h"
#include "game/loop/game_loop.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/draw_list.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/renderer/render_settings.h"
#include "gfx/renderer/renderer_frame.h"
#include "host/common/status.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "tests/support/draw_rig.h"
#include "tests/support/fe_startup_rig.h"
#include "tests/support/loading_page_rig.h"
#include "ui/core/ui_manager.h"
#include "ui/movie/movie_player.h"
#include "ui/movie/movie_surface.h"
#include "ui/shell/fe_process.h"
#include "ui/shell/fe_sound_ops.h"
#include "ui/shell/front_screen_ops.h"
#include "ui/text/loc_text.h"

namespace {

// The shared records over a recording renderer, with the host of a native actor.
struct RunRig {
  NativeActor* actor = nullptr;
  HostContext host = {};
  DrawRig draw;
  FrameParts frame_parts{draw};
  DrawCommandList& list = frame_parts.list;
  FeStartupDoubles doubles;
  std::unique_ptr<FeStartupRig> run;
  bool ok = true;

  RunRig() {
    av_log_set_level(AV_LOG_QUIET);
    int error = 0;
    ok = native_actor_create(&actor, &error);
    EXPECT_TRUE(ok) << "the native actor";
    host_context_init(&host, actor);
    fe_startup_doubles_install(&doubles);
    EXPECT_TRUE(frame_parts.ok) << "the frame's parts";
    ok = ok && frame_parts.ok;
    draw.module.ready = 1;
    draw.module.matrices = draw.stack;
    run = std::make_unique<FeStartupRig>(&host, draw.renderer(), draw.d);
    run->settle = [this] { settle(); };
    ok = ok && run->ok;
  }
  // What the batcher was handed is dropped between frames: no device consumes it here.
  void settle() {
    graphics_batcher_clear_queue(draw.batcher);
    draw.producer.clear();
    list.executing = 0;
    draw.renderer()->draw_list = &list;
  }
  ~RunRig() {
    run.reset();
    fe_startup_doubles_restore(&doubles);
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

// From the creation to the title: the load over the folder's files, the start, the three
// movies in their order (the second skipped from pad 2), the menu music back once, then
// menu frames at 144 Hz whose snapshot the extra frames replay.
TEST(FeStartupRun, FromTheCreationThroughTheMoviesToTheTitle) {
  RunRig rig;
  ASSERT_TRUE(rig.ok);
  FeStartupRig& r = *rig.run;
  int err = 0;
  ASSERT_TRUE(fe_process_create(&r.ctx, 1, &err)) << err;
  FrontEndProcess* p = r.process();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r.loop.next, &p->header);

  const int rc = r.load();
  ASSERT_EQ(rc, 0) << "load phase " << p->load_phase;
  EXPECT_EQ(p->load_phase, 10u);
  EXPECT_NE(r.texts.tables[4], nullptr) << "the front-end text table";
  EXPECT_EQ(r.lights.table.count, 1u);

  // The loop takes the started process as its current one.
  const int32_t started = r.start();
  ASSERT_EQ(started, 0) << "start stage " << p->start_stage;
  EXPECT_EQ(r.titles, 1u);
  ASSERT_NE(r.title, nullptr);
  EXPECT_EQ(r.ctx.movie_bits, (uint32_t)SHELL_MOVIE_ALL);

  // The movies: each decoded picture drawn as it comes, the second skipped on pad 2.
  uint32_t frames_with_movie = 0;
  uint32_t updates_of[4] = {};  // the frames each movie was open, by its order
  for (int i = 0; i < 3000 && (r.ctx.movie_bits || p->movie); ++i) {
    r.aim_skip();
    const uint64_t res = r.frame();
    ASSERT_EQ(engine_result_error(res), 0) << "frame " << i << " movie " << r.opened.size();
    if (p->movie) {
      ++frames_with_movie;
      ++updates_of[r.opened.size()];
    }
  }
  EXPECT_EQ(r.opened, (std::vector<std::string>{kFeMovieFirst, kFeMovieSecond, kFeMovieIntro}));
  EXPECT_EQ(r.ctx.movie_bits, 0u);
  EXPECT_EQ(p->movie, nullptr);
  EXPECT_EQ(r.music_resumed, 1u) << "the menu music comes back once, after the last movie";
  EXPECT_GT(frames_with_movie, 64u) << "the first and last movies play their pictures to the end";
  EXPECT_GE(updates_of[1], 60u) << "64 pictures at 30 a second, one update a 60 Hz frame";
  EXPECT_GE(updates_of[3], 60u);
  EXPECT_LT(updates_of[2], updates_of[1] / 2) << "the second movie ends at the skip";

  // The title's menu frames at 144 Hz: each takes the snapshot; between two updates the
  // capture replays it with the slots redrawn.
  r.skip_pad = 99;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(engine_result_error(r.frame()), 0);
    ASSERT_NE(p->snapshot, nullptr) << "menu frame " << i << ": a menu frame above 60 Hz keeps its UI";
  }
  EXPECT_EQ(p->ui->stack_first, r.title) << "the title is the screen on top";
  EXPECT_EQ(ui_screen_phase(r.title), (uint32_t)SCREEN_PHASE_RUNNING);
  EXPECT_NE(r.title, nullptr);
  EXPECT_EQ(p->snapshot_rate, 144u);
  r.tick_index = p->last_extra_tick + 1;
  uint64_t deadline = 0;
  int32_t produced = 0;
  EXPECT_EQ(fe_process_capture(&p->header, &deadline, &produced), 0);
  EXPECT_EQ(produced, 1);
  EXPECT_FALSE(rig.draw.producer.calls().empty()) << "the extra frame reaches the renderer's producer";
  rig.settle();
  EXPECT_EQ(fe_process_capture(&p->header, &deadline, &produced), 0);
  EXPECT_EQ(produced, 0) << "one extra frame a display tick";

  // The retirement lets everything go: the effect textures' claim on the renderer, the
  // process and the context's link to it.
  uint64_t retired = 0;
  for (int i = 0; i < 1000 && !(retired >> 40 & 1); ++i) {
    retired = fe_process_retire(p);
    rig.settle();
  }
  EXPECT_TRUE(retired >> 40 & 1);
  EXPECT_EQ(engine_result_error(retired), 0);
  EXPECT_EQ(r.ctx.frontend, nullptr);
  EXPECT_EQ(rig.draw.renderer()->loading_claim, nullptr);
}

}  // namespace
