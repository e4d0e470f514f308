// The HUD update over a real race session, game data, event mode and trick feedback: the
// flag word for the event, the race clock, the viewport pass, the fades and pulses, the
// standings, the radio box and the radar progress.
#include "overlay/hud/hud_update.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "files/font_set.h"
#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/event_mode.h"
#include "game/loop/game_module.h"
#include "game/loop/gameplay_neighbours.h"
#include "game/loop/race_session.h"
#include "game/loop/race_session_ops.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "host/common/name_hash.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"
#include "host/platform/thread.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/radar_track.h"
#include "script/vm/script_instance.h"
#include "tests/support/text_rig.h"

namespace {

struct UpdateRig {
  static uint32_t views;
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
  std::unique_ptr<SessionState> state{new SessionState()};
  GameOptions options = {};
  GameDataContext data_context = {};
  RaceSessionOps race_ops;
  GameplayNeighbourOps neighbour_ops;
  GameplayNeighbours neighbours = {};
  std::unique_ptr<ScriptInstance> script{new ScriptInstance()};
  std::unique_ptr<Rider> riders[6];
  TrickFeedback* feedback[6] = {};
  uint8_t dummy[16] = {};
  RaceLinePoint points[2] = {{0, 0, 1, 0, 0}, {0, 1000, 1, 0, 1000}};
  RaceLine line = {points, 2, nullptr, 0, 1000.0f};

  UpdateRig() {
    views = 1;
    hud_tuning_init(&tuning);
    fe.font.line_height = 18;
    hud_font.font.line_height = 20;
    fe_entry.loaded = &fe.font;
    hud_entry.loaded = &hud_font.font;
    hud.tuning = &tuning;
    hud.text_font = &fe_entry;
    hud.hud_font = &hud_entry;
    hud.gameplay = g.get();
    hud.kind_message = HUD_KIND_NONE;
    hud.countdown_pulse = hud.kind_fade = hud.radio_clock = hud.skip_pulse = -1.0f;
    hud.radio_hash = HUD_RADIO_NONE;
    hud.viewport_slot[0] = 0;
    hud.viewport_slot[1] = -1;
    for (HudViewportState& v : hud.viewports) {
      v.position_fade = 1.0f;
      v.leader_phase = v.trick_phase = v.points_fade = v.goal_fade = -1.0f;
      v.letter_phase = 0.5f;
      v.last_position = v.last_points = -1;
    }
    // Game data: loaded on this thread, with options, profile and session.
    data->owner = platform_thread_identity();
    data->loaded = 1;
    data->profile = profile.get();
    data->session = state.get();
    data_context.options = &options;
    data_context.profile = profile.get();
    data->active_context = &data_context;
    for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i % 6;
    for (PlayerRecord& p : profile->players) p.port = 0;
    for (int32_t i = 0; i < 6; ++i) state->players[i].character = (int8_t)i;
    links.services.game_data = data.get();
    // Module, event.
    module->links = &links;
    module->event_mode = mode.get();
    module->hud_flags = 0x8;  // no skip prompt unless a test asks
    radar_track_defaults(reinterpret_cast<RadarTrack*>(module->hud_radar));
    mode->current = &record;
    mode->mode_class = 1;
    // Gameplay and session.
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
      *count = views;
      *capacity = 2;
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
    add_riders(2, 1);
  }
  ~UpdateRig() {
    for (TrickFeedback*& tf : feedback) trick_feedback_destroy(&tf);
  }
  void add_riders(int32_t humans, int32_t computers) {
    RaceSession& s = g->session;
    for (int32_t i = 0; i < humans + computers; ++i) {
      if (!riders[i]) {
        riders[i].reset(new Rider());
        EXPECT_EQ(trick_feedback_create(&feedback[i]), 0);
        EXPECT_EQ(trick_feedback_bind(feedback[i], riders[i].get(), i < humans ? i : -1), 0);
      }
      Rider* r = riders[i].get();
      r->select.selection = i;
      r->select.player_index = i < humans ? i : -1;
      r->ground.contact_timer = -1.0f;
      r->ground.rank = i;
      r->attached.trick_feedback = feedback[i];
      r->path.remaining = 1000.0f;
      s.riders[i] = r;
    }
    for (int32_t i = 0; i < humans; ++i) s.humans[i] = riders[i].get();
    s.rider_count = humans + computers;
    s.human_count = humans;
    s.opponent_count = computers;
    s.event_rider_count = 0;
  }
  RadarTrack* track() { return reinterpret_cast<RadarTrack*>(module->hud_radar); }
  int update() { return hud_update(&hud); }
  void show(uint32_t rider, int32_t id, int32_t number, float time, int32_t value) {
    int32_t slot = -1;
    ASSERT_EQ(hud_message_show(feedback[rider], id, number, time, value, &slot), 0);
    feedback[rider]->active_ids = 0;  // as the trick step leaves the mask
    feedback[rider]->active_ids_dirty = 1;
  }
};
uint32_t UpdateRig::views = 1;

TEST(HudUpdate, TheKindTableAndTheEventRules) {
  struct Case {
    uint8_t kind;
    uint32_t word;
  };
  static const Case kCases[] = {{0, 0x1530C047u}, {1, 0x1530C056u}, {2, 0x1530C016u}, {3, 0x1530C016u},
                                {4, 0x1530C047u}, {5, 0x1530C047u}, {6, 0x1530C006u}, {11, 0x1530C006u},
                                {12, 0x1530C380u}, {13, 0x1530C380u}};
  for (const Case& c : kCases) {
    UpdateRig rig;
    rig.add_riders(1, 0);
    rig.mode->hud_kind = c.kind;
    rig.mode->mode_class = 4;  // no phase rule, no clock
    // Only the radio and text line bits survive the new word (text line B here).
    rig.hud.flags = 0xFFFFFFFFu & ~(HUD_FLAG_RADIO | HUD_FLAG_TEXT_A);
    ASSERT_EQ(rig.update(), 0) << (int)c.kind;
    EXPECT_EQ(rig.hud.flags, c.word | HUD_FLAG_TEXT_B) << (int)c.kind;
    EXPECT_EQ(rig.hud.updated, 1u);
  }
  // Index 14: 34, the fields written before it kept.
  UpdateRig rig;
  rig.mode->hud_kind = 14;
  rig.hud.flags = 0xFFFFFFFFu;
  EXPECT_EQ(rig.update(), ZARN_ERANGE);
  EXPECT_EQ(rig.hud.flags, 0xFFFFFFFFu);
  EXPECT_EQ(rig.hud.updated, 0u);
}

TEST(HudUpdate, RidersGoalsAndPhasesShapeTheFlagWord) {
  {
    // Two humans and no computer riders: no standings bit, the position bit set; mode
    // class 1 with category 0 shows the opponent bit.
    UpdateRig rig;
    rig.add_riders(2, 0);
    rig.g->session.opponent_count = 0;
    rig.mode->hud_kind = 1;  // 0x1530C056: standings bit 0x10 set
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x31u, 0x1u);
    EXPECT_NE(rig.hud.flags & 0x08000000u, 0u);
    // Category 2 without an opponent byte: none.
    rig.mode->event_category = 2;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x08000000u, 0u);
    rig.module->opponent = 1;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_NE(rig.hud.flags & 0x08000000u, 0u);
  }
  {
    // One rider alone keeps the kind's standings bits; a goal event swaps 0x100 for 0x22.
    UpdateRig rig;
    rig.add_riders(1, 0);
    rig.mode->hud_kind = 12;  // 0x1530C380
    rig.record.display_flags[1] = 1;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x1FFu, (0x2A2u | 0x4u) & 0x1FFu) << "0x4: the clock runs";
  }
  {
    // Outside the race: EndRace clears 0x30, other phases 0x1.
    UpdateRig rig;
    rig.g->session.phase = 6;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x31u, 0x1u);
    rig.g->session.phase = 3;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x1u, 0u);
  }
}

TEST(HudUpdate, TheRaceClock) {
  struct Case {
    const char* what;
    uint32_t limit;  // 0: counting up
    uint32_t elapsed;
    uint32_t flags_in;  // 0x8 hundredths
    int32_t time[4];
    float pulse;
  };
  static const Case kCases[] = {
      {"limit run out", 600, 600, 0, {0, 0, 0, 0}, 0.5f},
      {"beyond it", 600, 700, 0, {0, 0, 0, 0}, 0.5f},
      {"600 ticks left", 1200, 600, 0, {0, 0, 10, 0}, 0.0f},
      {"601 ticks left", 1260, 659, 0, {0, 0, 11, 0}, -1.0f},
      {"90 ticks left", 1320, 1230, 0, {0, 0, 2, 0}, 0.0f},
      {"the limit in whole seconds", 1319, 1230, 0, {0, 0, 1, 0}, 0.0f},
      {"90 ticks up", 0, 90, 0, {0, 0, 1, 0}, -1.0f},
      {"an hour and more up", 0, 3725 * 60 + 30, 0, {1, 2, 5, 0}, -1.0f},
      {"no ticks up", 0, 0, 0, {0, 0, 0, 0}, -1.0f},
  };
  for (const Case& c : kCases) {
    UpdateRig rig;
    rig.record.display_flags[0] = c.limit != 0;
    rig.record.time_limit = c.limit;
    rig.g->session.race_clock = c.elapsed;
    rig.hud.time[2] = 77;
    ASSERT_EQ(rig.update(), 0) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rig.hud.time[i], c.time[i]) << c.what << " " << i;
    EXPECT_EQ(rig.hud.countdown_pulse, c.pulse) << c.what;
    EXPECT_NE(rig.hud.flags & 0x4u, 0u) << c.what;
  }
  // The limit switched off on the module counts up.
  UpdateRig off;
  off.record.display_flags[0] = 1;
  off.record.time_limit = 600;
  off.module->time_limit_off = 1;
  off.g->session.race_clock = 90;
  ASSERT_EQ(off.update(), 0);
  EXPECT_EQ(off.hud.time[2], 1);
  // A limit of all ones is a very long countdown, read unsigned.
  UpdateRig huge;
  huge.record.display_flags[0] = 1;
  huge.record.time_limit = 0xFFFFFFFFu;
  ASSERT_EQ(huge.update(), 0);
  EXPECT_GT(huge.hud.time[0], 19000);
  EXPECT_EQ(huge.hud.countdown_pulse, -1.0f);
  // The pulse moves on and wraps at 1 while ten seconds or less are left.
  UpdateRig pulse;
  pulse.record.display_flags[0] = 1;
  pulse.record.time_limit = 1200;
  pulse.g->session.race_clock = 700;
  pulse.hud.countdown_pulse = 0.99f;
  ASSERT_EQ(pulse.update(), 0);
  EXPECT_EQ(pulse.hud.countdown_pulse, x87_expr_sub(x87_expr_add(0.99f, x87_expr_div(0.016666668f, 1.0f)), 1.0f));
  // Hundredths with the script's timer (mode 2 sets 0x8), counting down.
  UpdateRig script;
  script.script->hud_panel = 3;
  script.script->hud_switches[2] = 1;
  script.script->hud_timer_ticks = 125;
  script.script->hud_timer_direction = -1;
  ScriptTask task = {};
  task.state = 2;
  script.script->active = &task;
  ASSERT_EQ(script.update(), 0);
  script.script->active = nullptr;
  const float s = x87_expr_mul(125.0f, 0.016666668f);
  EXPECT_EQ(script.hud.time[2], 2);
  EXPECT_EQ(script.hud.time[3], (int32_t)x87_expr_diff_mul(s, 2.0f, 100.0f));
  EXPECT_EQ(script.hud.countdown_pulse, 0.0f);
  EXPECT_EQ(script.hud.script_panel, 3);
  EXPECT_NE(script.hud.flags & 0x400000u, 0u);
}

TEST(HudUpdate, TheViewportPassAndItsFinishedRule) {
  UpdateRig rig;
  rig.hud.viewport_slot[1] = 1;
  rig.riders[1]->ground.contact_timer = 0.0f;
  rig.riders[1]->ground.disqualified = 1;
  rig.riders[0]->ground.contact_timer = 3.5f;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.viewports[0].status, 1);
  EXPECT_EQ(rig.hud.viewports[0].hide_mask, 0xFFEFFFFFu);
  EXPECT_EQ(rig.hud.viewports[1].status, 2) << "failed";
  EXPECT_EQ(rig.hud.viewports[1].hide_mask, 0xFFEFFFFFu);
  // Mode class 4 has no finish panel: the steps run.
  rig.mode->mode_class = 4;
  rig.show(1, 49, 0, 2.0f, 0);
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.viewports[1].status, 3);
  EXPECT_EQ(rig.hud.viewports[1].hide_mask, 0x08400031u);
  EXPECT_EQ(rig.hud.viewports[1].show_mask & 0x80u, 0x80u);
  // Every human finished: only the radio and text bits and 0x100000 may stay.
  rig.mode->mode_class = 1;
  rig.hud.flags = 0;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.flags & ~0x170000u, 0u);
  // A viewport slot past the riders.
  rig.hud.viewport_slot[1] = 3;
  EXPECT_EQ(rig.update(), ZARN_ENODATA);
}

TEST(HudUpdate, ViewportStatusFromMessagesAndAwards) {
  UpdateRig rig;
  rig.hud.flags = 0x100000u | 0x4u;
  ProfileState* p = rig.profile.get();
  SessionState* s = rig.state.get();
  Rider* r = rig.riders[0].get();
  struct Case {
    int32_t message;
    uint32_t flags;
    int32_t status;
    uint32_t hide;
  };
  static const Case kCases[] = {
      {41, 0x100004u, 0, 0x100000u}, {43, 0x100004u, 0, 0x100000u}, {41, 0x100000u, 0, 0u},
      {51, 0x100004u, 4, 0u},        {50, 0x104000u, 5, 0u},        {50, 0x100000u, 0, 0u},
      {44, 0x100000u, 6, 0u},        {44, 0x000000u, 0, 0u},        {11, 0u, 0, 0x4000u},
      {33, 0u, 0, 0x4000u},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(trick_feedback_clear_messages(rig.feedback[0]), 0);
    rig.show(0, c.message, 0, 2.0f, 0);
    rig.hud.flags = c.flags;
    rig.hud.viewports[0] = HudViewportState{};
    ASSERT_EQ(hud_viewport_status_update(&rig.hud, 0, r, rig.mode.get(), p, s), 0) << c.message;
    EXPECT_EQ(rig.hud.viewports[0].status, c.status) << c.message;
    EXPECT_EQ(rig.hud.viewports[0].hide_mask, c.hide) << c.message;
  }
  // Message 49 over status 4 gives 3.
  ASSERT_EQ(trick_feedback_clear_messages(rig.feedback[0]), 0);
  rig.show(0, 51, 0, 2.0f, 0);
  rig.show(0, 49, 0, 2.0f, 0);
  rig.hud.flags = 0x100000u;
  rig.hud.viewports[0] = HudViewportState{};
  ASSERT_EQ(hud_viewport_status_update(&rig.hud, 0, r, rig.mode.get(), p, s), 0);
  EXPECT_EQ(rig.hud.viewports[0].status, 3);
  // Career awards of groups 1 and 2 hide the balance prompt; group 0 does not.
  ASSERT_EQ(trick_feedback_clear_messages(rig.feedback[0]), 0);
  rig.feedback[0]->active_ids = 0;
  rig.feedback[0]->active_ids_dirty = 1;
  for (uint32_t mask : {0x64923u, 0x18924Cu, 0x21A490u}) {
    p->careers[0][0].mark_word = mask & ~0x64923u ? mask & ~0x64923u : mask;
    rig.hud.viewports[0] = HudViewportState{};
    ASSERT_EQ(hud_viewport_status_update(&rig.hud, 0, r, rig.mode.get(), p, s), 0);
    EXPECT_EQ(rig.hud.viewports[0].hide_mask, mask == 0x64923u ? 0u : 0x01000000u) << mask;
  }
  // Out-of-range links.
  r->select.selection = 19;
  EXPECT_EQ(hud_viewport_status_update(&rig.hud, 0, r, rig.mode.get(), p, s), ZARN_ERANGE);
  r->select.selection = 0;
  s->players[0].character = 10;
  EXPECT_EQ(hud_viewport_status_update(&rig.hud, 0, r, rig.mode.get(), p, s), ZARN_ERANGE);
  s->players[0].character = 0;
  p->player_order[0] = 6;
  EXPECT_EQ(hud_viewport_status_update(&rig.hud, 0, r, rig.mode.get(), p, s), ZARN_ERANGE);
  EXPECT_EQ(hud_viewport_status_update(&rig.hud, 0, r, rig.mode.get(), nullptr, s), ZARN_ENODATA);
  EXPECT_EQ(hud_viewport_status_update(&rig.hud, 2, r, rig.mode.get(), p, s), ZARN_EINVAL);
}

TEST(HudUpdate, ReducedOptionAndViews) {
  struct Case {
    uint32_t before;
    uint32_t option;
    bool keeps_4000;
  };
  static const Case kCases[] = {{0x6000u, 1, true}, {0x4000u, 1, false}, {0x4000u, 0, true}, {0x4000u, 2, true}};
  for (const Case& c : kCases) {
    UpdateRig rig;
    rig.add_riders(1, 0);
    rig.mode->mode_class = 4;
    rig.mode->hud_kind = 6;  // 0x1530C006 holds 0x4000 and 0x8000
    rig.options.words[1] = c.option;
    rig.module->hud_flags = 0x8;
    // 0x2000 comes with the script's phrase line.
    ScriptTask task = {};
    task.state = 2;
    if (c.before & 0x2000u) {
      rig.script->hud_panel = 1;
      rig.script->hud_switches[4] = 1;
      rig.script->active = &task;
    }
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ((rig.hud.flags & 0x4000u) != 0, c.keeps_4000) << c.before << " " << c.option;
    EXPECT_EQ(rig.hud.reduced, c.option == 1 ? 1 : 0);
    rig.script->active = nullptr;
  }
  UpdateRig two;
  two.mode->hud_kind = 12;  // holds 0x01000000? no: 0x1530C380 holds 0x10000000 | 0x05000000
  UpdateRig::views = 2;
  ASSERT_EQ(two.update(), 0);
  EXPECT_EQ(two.hud.flags & 0x01000000u, 0u);
  UpdateRig::views = 1;
  ASSERT_EQ(two.update(), 0);
  EXPECT_NE(two.hud.flags & 0x01000000u, 0u);
}

}  // namespace
