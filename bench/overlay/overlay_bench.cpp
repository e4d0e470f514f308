// The overlay layer's frame step through the effect buckets' update walk during a switch
// (target: below 0.1 % of a 16.7 ms frame, i.e. 16.7 us), and the HUD element's set-up over
// a synthetic layout of 58 images and two fonts (once per run; target: under 1 ms).
#include <benchmark/benchmark.h>

#include <stdio.h>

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
#include "overlay/hud/hud_text_widgets.h"
#include "overlay/hud/hud_update.h"
#include "gfx/draw/draw_kinds.h"
#include "gfx/draw/frame_vertices.h"
#include "overlay/hud/radar_track.h"
#include "script/vm/script_instance.h"
#include "tests/support/text_rig.h"

namespace {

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
  overlay_layer_restore_view(ctx.get());
  overlay_layer_destroy(ctx.get());
  effect_buckets_module_close(ctx.get());
  scene_state_free(ctx.get());
}
BENCHMARK(BM_OverlayLayerStepThroughTheBucketWalk);

void BM_HudElementSetup(benchmark::State& state) {
  static HudTuning tuning;
  hud_tuning_init(&tuning);
  UiManager manager;
  ui_manager_init(&manager);
  std::vector<UiImageRecord> images;
  for (const char* name : HUD_IMAGE_NAMES) images.push_back(UiImageRecord{(int32_t)images.size(), 1, 1, 0, 0, 1, 1, name_hash(name)});
  for (const char* name : {"xbbt_a", "xbbt_b", "xbbt_y", "xbtr_R", "Left Trigger", "Left Trigger span"})
    images.push_back(UiImageRecord{(int32_t)images.size(), 1, 1, 0, 0, 1, 1, name_hash(name)});
  UiLayoutLoader layout = {};
  layout.images = images.data();
  layout.image_count = (uint32_t)images.size();
  GameFont fonts_loaded[2] = {};
  FontSet fonts = {};
  fonts.count = 2;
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
  data->owner = platform_thread_identity();
  data->loaded = 1;
  DrawRig draw;
  TextureSlot particle = {};
  particle.width = particle.height = 64;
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
  HudElement* slot = owner.hud;
  hud_element_destroy(&slot);
  draw.d->textures.slots[3] = nullptr;
  draw.d->effect_textures[0] = -1;
}
BENCHMARK(BM_HudElementSetup);

// The HUD update for two viewports, six riders with 44 message slots each and a race line:
// the per-frame cost (target: under 0.3 % of the frame, 50 us). The radio box's layout
// frame, once per announced track, is measured apart.
struct UpdateBench {
  HudTuning tuning;
  TestFontObject fe, hud_font;
  FontEntry fe_entry = {}, hud_entry = {};
  HudElement hud = {};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<EventMode> mode{new EventMode()};
  EventRecord record = {};
  ModuleLinks links = {};
  std::unique_ptr<GameDataService> data{new GameDataService()};
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  std::unique_ptr<SessionState> session_state{new SessionState()};
  GameOptions options = {};
  GameDataContext data_context = {};
  RaceSessionOps race_ops;
  GameplayNeighbourOps neighbour_ops;
  GameplayNeighbours neighbours = {};
  std::unique_ptr<ScriptInstance> script{new ScriptInstance()};
  std::unique_ptr<Rider> riders[6];
  TrickFeedback* feedback[6] = {};
  uint8_t dummy[16] = {};
  RaceLinePoint points[64];
  RaceLine line = {points, 64, nullptr, 0, 6400.0f};
  HudMusicTrack tracks[HUD_MUSIC_TRACKS] = {};
  HudMusicState music = {0, tracks};
  HudMusicState* music_slot = &music;
  HudMusicState** music_holder = &music_slot;

  UpdateBench() {
    hud_tuning_init(&tuning);
    fe.font.line_height = hud_font.font.line_height = 18;
    fe_entry.loaded = &fe.font;
    hud_entry.loaded = &hud_font.font;
    hud.tuning = &tuning;
    hud.text_font = &fe_entry;
    hud.hud_font = &hud_entry;
    hud.gameplay = g.get();
    hud.music = &music_holder;
    tracks[0] = {"A Rather Long Title For The Radio Box That Has To Wrap Once", "Some Artist", "Some Album"};
    hud.kind_message = HUD_KIND_NONE;
    hud.radio_clock = -1.0f;
    hud.viewport_slot[0] = 0;
    hud.viewport_slot[1] = 1;
    for (HudViewportState& v : hud.viewports) v.last_position = v.last_points = -1;
    data->owner = platform_thread_identity();
    data->loaded = 1;
    data->profile = profile.get();
    data->session = session_state.get();
    data_context.options = &options;
    data_context.profile = profile.get();
    data->active_context = &data_context;
    for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i % 6;
    links.services.game_data = data.get();
    module->links = &links;
    module->event_mode = mode.get();
    module->hud_flags = 0x8;
    RadarTrack* track = reinterpret_cast<RadarTrack*>(module->hud_radar);
    radar_track_defaults(track);
    for (uint32_t i = 0; i < 64; ++i) points[i] = {0.0f, 100.0f * (float)i, 0.0f, 1.0f, 100.0f * (float)i};
    radar_track_reset(track, &line);
    mode->current = &record;
    mode->mode_class = 1;
    record.display_flags[0] = 1;
    record.time_limit = 60 * 600;
    g->initialised = 1;
    g->module = module.get();
    g->view_set = dummy;
    g->course_record = dummy;
    g->course_slots.script_open = 1;
    g->course_slots.script = script.get();
    script->hud_panel = -1;
    race_ops = *race_session_ops_unbuilt();
    race_ops.rider_status = [](void*, Rider* r, RiderStatus* out) {
      *out = RiderStatus{};
      out->finish_time = r->ground.contact_timer;
      return 0;
    };
    g->race_ops = &race_ops;
    neighbour_ops = *gameplay_neighbours_unbuilt()->ops;
    neighbour_ops.view_count = [](void*, GameplayContext*, uint32_t* count, uint32_t* capacity) {
      *count = *capacity = 2;
      return 0;
    };
    neighbours = *gameplay_neighbours_unbuilt();
    neighbours.ops = &neighbour_ops;
    g->neighbours = &neighbours;
    RaceSession& s = g->session;
    s.initialised = 1;
    s.context = g.get();
    s.pool = reinterpret_cast<RacePool*>(dummy);
    s.tracker = reinterpret_cast<RacePositionTracker*>(dummy);
    s.phase = 5;
    for (int32_t i = 0; i < 6; ++i) {
      riders[i].reset(new Rider());
      trick_feedback_create(&feedback[i]);
      trick_feedback_bind(feedback[i], riders[i].get(), i);  // every rider with its 44 slots
      Rider* r = riders[i].get();
      r->select.selection = i;
      r->ground.contact_timer = -1.0f;
      r->ground.rank = i;
      r->attached.trick_feedback = feedback[i];
      r->path.remaining = 6000.0f - 100.0f * (float)i;
      s.riders[i] = r;
      int32_t slot = -1;
      hud_message_show(feedback[i], 9, 0, 100.0f, i + 4, &slot);
      hud_message_show(feedback[i], 1, 0, 100.0f, 250, &slot);
      hud_message_show(feedback[i], 10, 0, 100.0f, 0, &slot);
    }
    s.humans[0] = riders[0].get();
    s.humans[1] = riders[1].get();
    s.rider_count = 6;
    s.human_count = 2;
    s.opponent_count = 4;
  }
  ~UpdateBench() {
    for (TrickFeedback*& tf : feedback) trick_feedback_destroy(&tf);
  }
};

void BM_HudUpdateTwoViewportsSixRiders(benchmark::State& state) {
  x87_environment_init();
  UpdateBench b;
  uint32_t frame = 0;
  for (auto _ : state) {
    b.g->session.race_clock = frame++;
    if (hud_update(&b.hud) != 0) {
      state.SkipWithError("the update failed");
      break;
    }
  }
}
BENCHMARK(BM_HudUpdateTwoViewportsSixRiders)->Unit(benchmark::kMicrosecond);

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

// The HUD draw frame with text lines A and B, the radio box, the skip prompt, the clock and
// the speed over a real draw context; the list, pools and vertices are reset untimed.
struct DrawFrameBench {
  TextRig text;
  HudTuning tuning;
  TestFontObject fe, hudf;
  FontEntry fe_entry = {}, hud_entry = {};
  HudElement hud = {};
  std::unique_ptr<GameplayContext> g{new GameplayContext()};
  std::unique_ptr<GameModule> module{new GameModule()};
  ModuleLinks links = {};
  std::unique_ptr<GameDataService> data{new GameDataService()};
  std::unique_ptr<ProfileState> profile{new ProfileState()};
  std::unique_ptr<SessionState> state{new SessionState()};
  std::unique_ptr<Rider> rider{new Rider()};
  GameOptions options = {};
  GameDataContext data_context = {};
  GameplayNeighbourOps neighbour_ops;
  GameplayNeighbours neighbours = {};
  uint32_t replay_state = 0;
  uint8_t dummy[16] = {};
  UiImageRecord chyron[3] = {};
  const uint16_t skip_text[5] = {'S', 'K', 'I', 'P', 0};

  DrawFrameBench() {
    hud_tuning_init(&tuning);
    fe.font.line_height = 18;
    hudf.font.line_height = 20;
    fe_entry.loaded = &fe.font;
    hud_entry.loaded = &hudf.font;
    hud.tuning = &tuning;
    hud.text_font = &fe_entry;
    hud.hud_font = &hud_entry;
    hud.gameplay = g.get();
    data->owner = platform_thread_identity();
    data->loaded = 1;
    data->profile = profile.get();
    data->session = state.get();
    data_context.options = &options;
    data_context.profile = profile.get();
    data->active_context = &data_context;
    links.services.game_data = data.get();
    module->links = &links;
    g->initialised = 1;
    g->module = module.get();
    g->view_set = dummy;
    g->replay_manager = &replay_state;
    neighbour_ops = *gameplay_neighbours_unbuilt()->ops;
    neighbour_ops.view_count = [](void*, GameplayContext*, uint32_t* count, uint32_t* capacity) {
      *count = 1;
      *capacity = 2;
      return 0;
    };
    neighbours = *gameplay_neighbours_unbuilt();
    neighbours.ops = &neighbour_ops;
    g->neighbours = &neighbours;
    text.rig.renderer()->safe_area[1] = 1.0f;
    draw_pool_create(text.d(), DRAW_CMD_PRIMS_2D);
    for (uint32_t i = 0; i < 3; ++i) {
      chyron[i] = UiImageRecord{-1, 1, 1, 0, 0, 1, 1, 0};
      hud.images[20 + i] = &chyron[i];
    }
    const char* a = "THE SCRIPT'S FIRST LINE OF TEXT, LONG ENOUGH TO WRAP ONCE OR TWICE";
    const char* b = "A SECOND LINE";
    for (uint32_t i = 0; (hud.text_a[i] = (uint8_t)a[i]) != 0; ++i) {
    }
    for (uint32_t i = 0; (hud.text_b[i] = (uint8_t)b[i]) != 0; ++i) {
    }
    hud.text_a_valid = hud.text_b_valid = 1;
    hud.flags = HUD_FLAG_TEXT_A | HUD_FLAG_TEXT_B | HUD_FLAG_RADIO | 0x8u;
    hud.radio_clock = 1.0f;
    hud.radio_slide = 0.5f;
    hud.radio_text_alpha = 1.0f;
    hud.radio_line_count = 4;
    hud.radio_title_last_line = 1;
    const char* lines[4] = {"NOW PLAYING", "POWDER DAY", "SOME ARTIST", "SOME ALBUM"};
    for (uint32_t i = 0; i < 4; ++i) {
      snprintf(hud.radio_lines[i].text, sizeof hud.radio_lines[i].text, "%s", lines[i]);
      hud.radio_lines[i].height = 18.0f;
    }
    hud.radio_box_width = 220.0f;
    hud.radio_box_height = 100.0f;
    hud.skip_pulse = 0.5f;
    hud.skip_prompt.style = &fe.font.style;
    hud.skip_prompt.segment_count = 1;
    hud.skip_prompt.segments[0] = {36.0f, skip_text, nullptr};
    hud.skip_prompt.total_width = 36.0f;
    hud.skip_prompt.height = 18.0f;
    hud.time_separator = ":";
    hud.time[1] = 11;
    hud.time[2] = 42;
    hud.time[3] = 7;
    rider->ground.velocity.v[0] = 2000.0f;
  }
};

void BM_HudDrawFrameWithPanelsClockAndSpeed(benchmark::State& state) {
  x87_environment_init();
  DrawFrameBench b;
  DrawContext* d = b.text.d();
  const HudLayoutRef layout = {hud_layout_select(1), 1};
  for (auto _ : state) {
    state.PauseTiming();
    draw_list_reset(&b.text.list);
    draw_pools_select(d);
    prims_2d_pool_select(d);
    d->frame_vertex_count = 0;
    state.ResumeTiming();
    int rc = hud_draw_frame(&b.hud, d, &b.text.list);
    if (rc == 0) rc = hud_clock_draw(&b.hud, d, &b.text.list, &layout);
    if (rc == 0) rc = hud_speed_draw(&b.hud, d, &b.text.list, &layout, 0, b.rider.get());
    if (rc != 0) {
      state.SkipWithError("the frame failed");
      break;
    }
  }
  state.counters["budget_us"] = 83.0;
}
BENCHMARK(BM_HudDrawFrameWithPanelsClockAndSpeed)->Unit(benchmark::kMicrosecond);

}  // namespace
