// The overlay layer's frame step through the effect buckets' update walk during a switch
// (target: below 0.1 % of a 16.7 ms frame, i.e. 16.7 us), and the HUD element's set-up over
// a synthetic layout of 58 images and two fonts (once per run; target: under 1 ms).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_launch.h"
#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/record/rider_record.h"
#include "gfx/draw/draw_context.h"
#include "gfx/font/font.h"
#include "host/common/name_hash.h"
#include "host/platform/thread.h"
#include "overlay/hud/hud_element.h"
#include "overlay/layer/overlay_layer.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"
#include "tests/support/draw_rig.h"
#include "ui/core/ui_resources.h"
#include "ui/text/loc_text.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_random.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/float/x87_env.h"
#include "overlay/hud/hud_draw.h"
#include "game/world/types/world_types.h"
#include "overlay/hud/hud_text_widgets.h"
#include "overlay/hud/hud_update.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "overlay/hud/radar_track.h"
#include "script/vm/script_instance.h"
#include "tests/support/hud_frame_rig.h"
#include "tests/support/hud_update_rig.h"
#include "tests/support/text_rig.h"

namespace {

// Drives the layer the way a frame does, through its effect bucket and not by a direct call, so
// the cost of the walk is included. The records are wired by hand: context and module point at
// each other, and the module reaches the loop through links and the renderer through launch and
// render. All of them are locals of this function, so they outlive the calls that follow the
// pointers.
void BM_OverlayLayerStepThroughTheBucketWalk(benchmark::State& state) {
  DrawRig draw;
  std::unique_ptr<GameModule> module(new GameModule());
  std::unique_ptr<GameplayContext> ctx(new GameplayContext());
  std::unique_ptr<GameLoop> loop(new GameLoop());
  ModuleLinks links = {};
  GameRenderRecord render = {};
  GameLaunch launch = {};
  ctx->module = module.get();
  ctx->initialised = 1;
  module->gameplay_context = ctx.get();
  module->created = 1;
  module->links = &links;
  links.loop = loop.get();
  loop->step_rate = 60;
  render.renderer = draw.renderer();
  launch.render = &render;
  module->launch = &launch;
  draw.renderer()->safe_area[1] = 1.0f;
  draw.renderer()->layout_set = 1;
  EffectUpdateRecord update = {};
  update.module = module.get();
  // The order matters: scene state, then buckets, then the layer, each made only if the one before
  // succeeded. The end of the function takes them down in reverse.
  if (scene_state_make(ctx.get()) != 0 || effect_buckets_module_open(ctx.get()) != 0 ||
      overlay_layer_create(ctx.get(), draw.d) != 0) {
    state.SkipWithError("the layer could not be made");
    return;
  }
  EffectBuckets* buckets = effect_buckets_of(ctx.get());
  // A switch that never ends within the run.
  overlay_layer_begin_in(ctx.get(), 1.0e9f);
  for (auto _ : state) {
    if (effect_bucket_update(buckets, OVERLAY_LAYER_BUCKET, &update) != 0) state.SkipWithError("the step failed");
    benchmark::DoNotOptimize(draw.renderer()->safe_area[0]);
  }
  // The view is restored while the layer still exists, then the layer, the buckets and the scene
  // state go in that order.
  overlay_layer_restore_view(ctx.get());
  overlay_layer_destroy(ctx.get());
  effect_buckets_module_close(ctx.get());
  scene_state_free(ctx.get());
}
// Without a unit the time is shown in nanoseconds, so the 16.7 us target reads as 16700.
BENCHMARK(BM_OverlayLayerStepThroughTheBucketWalk);

// Builds by hand the inputs that the set-up is given (images, fonts, texts, session, game data,
// textures), then runs the set-up repeatedly on one element. Creating and destroying the element
// stay outside the timed loop.
void BM_HudElementSetup(benchmark::State& state) {
  static HudTuning tuning;
  hud_tuning_init(&tuning);
  UiManager manager;
  ui_manager_init(&manager);
  std::vector<UiImageRecord> images;
  // The record is built before push_back grows the vector, so its first field equals its own
  // position: 0 for the first name, 1 for the next. The second loop carries the numbering on.
  for (const char* name : HUD_IMAGE_NAMES) images.push_back(UiImageRecord{(int32_t)images.size(), 1, 1, 0, 0, 1, 1, name_hash(name)});
  for (const char* name : {"xbbt_a", "xbbt_b", "xbbt_y", "xbtr_R", "Left Trigger", "Left Trigger span"})
    images.push_back(UiImageRecord{(int32_t)images.size(), 1, 1, 0, 0, 1, 1, name_hash(name)});
  UiLayoutLoader layout = {};
  // The layout borrows the vector's storage, so nothing may be added to images after this point.
  layout.images = images.data();
  layout.image_count = (uint32_t)images.size();
  GameFont fonts_loaded[2] = {};
  FontSet fonts = {};
  fonts.count = 2;
  // The font entries carry a name hash and a loaded font; the rest of the set stays zero.
  fonts.entries[0].hash = name_hash("fefont");
  fonts.entries[0].loaded = &fonts_loaded[0];
  fonts.entries[1].hash = name_hash("hudfont");
  fonts.entries[1].loaded = &fonts_loaded[1];
  LocTextSet texts;
  loct_set_init(&texts);
  manager.texts = &texts;
  manager.fonts = &fonts;
  manager.resources = &layout;
  std::unique_ptr<RaceSession> session(new RaceSession());
  std::unique_ptr<Rider> rider(new Rider());
  session->human_count = 1;
  session->humans[0] = rider.get();
  std::unique_ptr<GameDataService> data(new GameDataService());
  // The service is marked as loaded and as owned by the thread that runs the benchmark, which is
  // also the one that calls the set-up.
  data->owner = platform_thread_identity();
  data->loaded = 1;
  DrawRig draw;
  TextureSlot particle = {};
  particle.width = particle.height = 64;
  // Effect texture 0 names slot 3 of the texture table, and that slot points at the local 64 x 64
  // record.
  draw.d->effect_textures[0] = 3;
  draw.d->textures.slots[3] = &particle;
  GameOptions options = {};
  GameRandom skip = {};  // the skip source: the game random generator
  HudOwner owner = {};
  if (hud_element_create(&owner, &manager, &tuning) != 0) {
    state.SkipWithError("no element");
    return;
  }
  for (auto _ : state) {
    if (hud_element_setup(owner.hud, session.get(), draw.d, data.get(), &options, &skip) != 0)
      state.SkipWithError("the set-up failed");
  }
  // The destroy call takes the address of a pointer, so it is given a local copy and not the
  // owner's own field.
  HudElement* slot = owner.hud;
  hud_element_destroy(&slot);
  // The particle record is declared after the rig and so is destroyed before it. Clearing the slot
  // and the index keeps the rig's destructor from meeting a pointer to a dead local.
  draw.d->textures.slots[3] = nullptr;
  draw.d->effect_textures[0] = -1;
}
// Shown in nanoseconds, so the 1 ms target reads as 1000000.
BENCHMARK(BM_HudElementSetup);

// The HUD update for two viewports, six riders with 44 message slots each and a race line:
// the per-frame cost (target: under 0.3 % of the frame, 50 us). The radio box's layout
// frame, once per announced track, is measured apart.
struct UpdateBench : HudUpdateRig {
  RaceLinePoint long_points[64];
  // The points stand 100 apart, from 0 to 6300, and the last field is 64 * 100 = 6400.
  RaceLine long_line = {long_points, 64, nullptr, 0, 6400.0f};
  HudMusicTrack tracks[HUD_MUSIC_TRACKS] = {};
  HudMusicState music = {0, tracks};
  HudMusicState* music_slot = &music;
  // The HUD reaches the tracks through a chain: hud.music points to music_holder, that to
  // music_slot, that to music, and that to tracks. All are members of this object, as are the
  // points behind long_line, so it must stay where it was built and not be copied or moved.
  HudMusicState** music_holder = &music_slot;

  UpdateBench() : HudUpdateRig(false) {
    views = 2;
    hud_font.font.line_height = 18;
    hud.music = &music_holder;
    tracks[0] = {"A Rather Long Title For The Radio Box That Has To Wrap Once", "Some Artist", "Some Album"};
    // The rig's idle fades and pulses are the tests' start; the measured frame starts from zero.
    hud.countdown_pulse = hud.kind_fade = hud.skip_pulse = 0.0f;
    hud.radio_hash = 0;
    hud.viewport_slot[1] = 1;
    for (HudViewportState& v : hud.viewports) {
      v.position_fade = v.leader_phase = v.trick_phase = v.points_fade = v.goal_fade = v.letter_phase = 0.0f;
    }
    for (int32_t i = 0; i < 6; ++i) state->players[i].character = 0;
    for (uint32_t i = 0; i < 64; ++i) long_points[i] = {0.0f, 100.0f * (float)i, 0.0f, 1.0f, 100.0f * (float)i};
    radar_track_reset(track(), &long_line);
    record.display_flags[0] = 1;
    record.time_limit = 60 * 600;
    RaceSession& s = g->session;
    for (int32_t i = 0; i < 6; ++i) {
      // The rider must exist before the feedback is bound, because the binding takes its raw
      // pointer. The session and the feedback then share that rider, which riders[i] goes on
      // owning.
      riders[i].reset(new Rider());
      trick_feedback_create(&feedback[i]);
      trick_feedback_bind(feedback[i], riders[i].get(), i);  // every rider with its 44 slots
      Rider* r = riders[i].get();
      r->select.selection = i;
      r->ground.contact_timer = -1.0f;
      r->ground.rank = i;
      r->attached.trick_feedback = feedback[i];
      // From 6000 for rider 0 down to 5500 for rider 5, so no two riders are at the same distance.
      r->path.remaining = 6000.0f - 100.0f * (float)i;
      s.riders[i] = r;
      int32_t slot = -1;
      // Three messages for each rider, so the update finds live messages on all six. The slot
      // number handed back is not used.
      hud_message_show(feedback[i], 9, 0, 100.0f, i + 4, &slot);
      hud_message_show(feedback[i], 1, 0, 100.0f, 250, &slot);
      hud_message_show(feedback[i], 10, 0, 100.0f, 0, &slot);
    }
    // The two humans are the first two of the six riders, not extra ones; the other four are the
    // opponents.
    s.humans[0] = riders[0].get();
    s.humans[1] = riders[1].get();
    s.rider_count = 6;
    s.human_count = 2;
    s.opponent_count = 4;
  }
};

void BM_HudUpdateTwoViewportsSixRiders(benchmark::State& state) {
  x87_environment_init();
  UpdateBench b;
  uint32_t frame = 0;
  for (auto _ : state) {
    // The race clock moves on by one per update, from 0, so successive iterations are successive
    // frames and not the same one repeated.
    b.g->session.race_clock = frame++;
    if (hud_update(&b.hud) != 0) {
      state.SkipWithError("the update failed");
      break;
    }
  }
}
BENCHMARK(BM_HudUpdateTwoViewportsSixRiders)->Unit(benchmark::kMicrosecond);

// Both fields are set again before each update, so every iteration measures a layout frame. Set
// once before the loop, they would not ensure that for the iterations after the first.
void BM_HudUpdateRadioLayoutFrame(benchmark::State& state) {
  x87_environment_init();
  UpdateBench b;
  for (auto _ : state) {
    b.hud.flags |= HUD_FLAG_RADIO;
    b.hud.radio_clock = -1.0f;  // a new track: this frame lays the box out
    if (hud_update(&b.hud) != 0) {
      state.SkipWithError("the update failed");
      break;
    }
  }
}
BENCHMARK(BM_HudUpdateRadioLayoutFrame)->Unit(benchmark::kMicrosecond);

// The HUD draw frame with text lines A and B, the radio box, the skip prompt, the clock,
// the speed and the item count over a real draw context; the list, pools and vertices are
// reset untimed.
struct DrawFrameBench : HudFrameRig {
  std::unique_ptr<Rider> rider{new Rider()};
  CourseStreamingRecord streaming = {};
  UiImageRecord icon = {-1, 1, 1, 0, 0, 1, 1, 0};
  uint8_t course = 0;

  DrawFrameBench() {
    text_a("THE SCRIPT'S FIRST LINE OF TEXT, LONG ENOUGH TO WRAP ONCE OR TWICE");
    text_b("A SECOND LINE");
    radio();
    skip();
    // Assigned, not or-ed, and placed after the rig's helper calls, so exactly these flags are set
    // whatever the helpers left there.
    hud.flags = HUD_FLAG_TEXT_A | HUD_FLAG_TEXT_B | HUD_FLAG_RADIO | 0x8u;
    // A taller box than the rig's: four lines.
    hud.radio_slide = 0.5f;
    hud.radio_line_count = 4;
    const char* lines[4] = {"NOW PLAYING", "POWDER DAY", "SOME ARTIST", "SOME ALBUM"};
    for (uint32_t i = 0; i < 4; ++i) {
      snprintf(hud.radio_lines[i].text, sizeof hud.radio_lines[i].text, "%s", lines[i]);
      // Four lines of 18 make 72, which fits the box height of 100 set below.
      hud.radio_lines[i].height = 18.0f;
    }
    hud.radio_box_width = 220.0f;
    hud.radio_box_height = 100.0f;
    hud.time_separator = ":";
    hud.time[1] = 11;
    hud.time[2] = 42;
    hud.time[3] = 7;
    // Only one component is set here, which gives the speed display a moving rider.
    rider->ground.velocity.v[0] = 2000.0f;
    // The item count: the row's sets resident, 5 of 17 found by the rider of race slot 1.
    streaming.sections.groups = &streaming.groups;
    for (int32_t& g : streaming.groups.group) g = -1;
    memset(streaming.sections.state, COURSE_SET_ACTIVE, sizeof streaming.sections.state);
    // The rig's game state points at members of this object, so it must not be copied or moved
    // either.
    this->g->streaming = &streaming;
    this->g->course = &course;
    hud.images[5] = &icon;
    // Row 4 selects both numbers of the item count: the total, 17 in totals[4], and the found
    // count, 5 in collected[4]. The found count is reached from the rider: selection 1 gives
    // player_order[1] = 3, players[3] has character 2, and careers[0][2] holds the count. Changing
    // one of these indices alone breaks the chain.
    streaming.groups.row = 4;
    module->item_totals.set = 1;
    module->item_totals.totals[4] = 17;
    profile->player_order[1] = 3;
    profile->players[3].character = 2;
    profile->careers[0][2].collected[4].count = 5;
    rider->select.selection = 1;
  }
};

void BM_HudDrawFrameWithPanelsClockSpeedAndItemCount(benchmark::State& state) {
  x87_environment_init();
  DrawFrameBench b;
  DrawContext* d = b.text.d();
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  for (auto _ : state) {
    state.PauseTiming();
    // Each frame adds to the list, the pools and the vertex count, so without these resets later
    // iterations would start from what the earlier ones had drawn.
    draw_list_reset(&b.text.list);
    draw_pools_select(d);
    prims_2d_pool_select(d);
    d->frame_vertex_count = 0;
    state.ResumeTiming();
    // The four draws share one list and run in a fixed order; the first failure skips the rest and
    // ends the run, so a partial frame is not reported as a result.
    int rc = hud_draw_frame(&b.hud, d, &b.text.list);
    if (rc == 0) rc = hud_clock_draw(&b.hud, d, &b.text.list, &layout);
    if (rc == 0) rc = hud_speed_draw(&b.hud, d, &b.text.list, &layout, 0, b.rider.get());
    if (rc == 0) rc = hud_item_count_draw(&b.hud, d, &b.text.list, &layout, 0, b.rider.get(), 0.2f);
    if (rc != 0) {
      state.SkipWithError("the frame failed");
      break;
    }
  }
  // A fixed figure, not a measurement, shown beside the time, which is also in microseconds, so
  // that the two can be compared directly.
  state.counters["budget_us"] = 83.0;
}
BENCHMARK(BM_HudDrawFrameWithPanelsClockSpeedAndItemCount)->Unit(benchmark::kMicrosecond);

}  // namespace
