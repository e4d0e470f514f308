// A HUD element over a real race session, game data, event mode and trick feedback, for the
// HUD update: two humans and one computer rider unless the caller adds its own.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>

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
#include "host/platform/thread.h"
#include "overlay/hud/hud_element.h"
#include "overlay/hud/hud_update.h"
#include "overlay/hud/radar_track.h"
#include "script/vm/script_instance.h"
#include "tests/support/text_rig.h"

// Points one HUD element at a gameplay context whose module, event mode, game data and session are
// heap objects or members of the rig itself. The constructor fills them in and links them by raw
// pointer, then calls add_riders unless told not to; a test changes riders, options or messages
// and calls update() to run the HUD once. The rig must stay where it was built, since its members
// point at each other; the unique_ptr members and the declared destructor rule out copying and
// moving. The view count is static, thus shared by every rig in the process.
struct HudUpdateRig {
  // The view_count callback below captures nothing, so it can reach the count only as a static.
  // The constructor puts it back to 1, so a value left by an earlier rig does not carry over, but
  // two rigs alive at once share it.
  static inline uint32_t views = 1;  // the view count the neighbours report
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
  // Gives the view set, course record, pool and tracker pointers a non-null address. These are 16
  // zero bytes rather than real objects, so a test that needs their contents must put its own
  // objects there.
  uint8_t dummy[16] = {};
  RaceLinePoint points[2] = {{0, 0, 1, 0, 0}, {0, 1000, 1, 0, 1000}};
  RaceLine line = {points, 2, nullptr, 0, 1000.0f};

  // Without riders the caller adds its own.
  explicit HudUpdateRig(bool with_riders = true) {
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
      // Ranks from add_riders start at 0, so -1 equals none of them.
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
    // Repeats the six players over all positions: 0 to 5, then position 6 holds player 0 again and
    // position 7 player 1.
    for (int32_t i = 0; i < (int32_t)PROFILE_POSITIONS; ++i) profile->player_order[i] = i % 6;
    for (PlayerRecord& p : profile->players) p.port = 0;
    for (int32_t i = 0; i < 6; ++i) state->players[i].character = (int8_t)i;
    links.services.game_data = data.get();
    // Module, event.
    module->links = &links;
    module->event_mode = mode.get();
    module->hud_flags.flags = 0x8;  // no skip prompt unless a test asks
    // hud_radar is viewed as a RadarTrack here and in track(), so what a test changes through
    // track() is the module's own radar data.
    radar_track_defaults(reinterpret_cast<RadarTrack*>(module->hud_radar));
    mode->current = &record;
    module->category = 1;  // the event's mode class
    // Gameplay and session.
    g->initialised = 1;
    g->module = module.get();
    g->view_set = dummy;
    g->course_record = dummy;
    g->course_slots.script_open = 1;
    g->course_slots.script = script.get();
    script->hud_panel = -1;
    // Starts from a copy of the unbuilt table and replaces one entry, so the shared table stays
    // untouched and the other calls behave as they do there. The copy lives in the rig because the
    // context keeps its address.
    race_ops = *race_session_ops_unbuilt();
    race_ops.rider_status = [](void*, Rider* r, RiderStatus* out) {
      *out = RiderStatus{};
      // A test sets a rider's finish time through ground.contact_timer; add_riders starts it at
      // -1.
      out->finish_time = r->ground.contact_timer;
      return 0;
    };
    g->race_ops = &race_ops;
    // The same copy and patch as for the race calls; only the view count is replaced.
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
    if (with_riders) add_riders(2, 1);
  }
  ~HudUpdateRig() {
    // Runs before the members are released, so the riders that the feedback objects are bound to
    // still exist. Slots that add_riders never filled are passed as null.
    for (TrickFeedback*& tf : feedback) trick_feedback_destroy(&tf);
  }
  // Fills slots from 0, humans first. With 2 humans and 1 computer, riders 0 and 1 get player
  // index 0 and 1, rider 2 gets -1, and the session counts three. The sum may not pass 6, the size
  // of both arrays. A second call reuses the riders already made and rewrites the fields below,
  // while creation and binding of feedback happen only once per slot.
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
  // Posts a message to one rider's feedback, which add_riders must have made. It returns void
  // because ASSERT_EQ leaves the function on failure; the mask is then not touched.
  void show(uint32_t rider, int32_t id, int32_t number, float time, int32_t value) {
    int32_t slot = -1;
    ASSERT_EQ(hud_message_show(feedback[rider], id, number, time, value, &slot), 0);
    feedback[rider]->active_ids = 0;  // as the trick step leaves the mask
    feedback[rider]->active_ids_dirty = 1;
  }
};
