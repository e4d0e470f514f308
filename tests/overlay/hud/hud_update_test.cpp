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
#include "game/loop/gameplay_state.h"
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
#include "tests/support/hud_update_rig.h"
#include "tests/support/text_rig.h"

namespace {


TEST(HudUpdate, TheKindTableAndTheEventRules) {
  struct Case {
    uint8_t kind;
    uint32_t word;
  };
  static const Case kCases[] = {{0, 0x1530C047u}, {1, 0x1530C056u}, {2, 0x1530C016u}, {3, 0x1530C016u},
                                {4, 0x1530C047u}, {5, 0x1530C047u}, {6, 0x1530C006u}, {11, 0x1530C006u},
                                {12, 0x1530C380u}, {13, 0x1530C380u}};
  for (const Case& c : kCases) {
    HudUpdateRig rig;
    rig.add_riders(1, 0);
    rig.module->event = c.kind;
    rig.module->category = 4;  // no phase rule, no clock
    // Only the radio and text line bits survive the new word (text line B here).
    rig.hud.flags = 0xFFFFFFFFu & ~(HUD_FLAG_RADIO | HUD_FLAG_TEXT_A);
    ASSERT_EQ(rig.update(), 0) << (int)c.kind;
    EXPECT_EQ(rig.hud.flags, c.word | HUD_FLAG_TEXT_B) << (int)c.kind;
    EXPECT_EQ(rig.hud.updated, 1u);
  }
  // Index 14: 34, the fields written before it kept.
  HudUpdateRig rig;
  rig.module->event = 14;
  rig.hud.flags = 0xFFFFFFFFu;
  EXPECT_EQ(rig.update(), ZARN_ERANGE);
  EXPECT_EQ(rig.hud.flags, 0xFFFFFFFFu);
  EXPECT_EQ(rig.hud.updated, 0u);
}

TEST(HudUpdate, RidersGoalsAndPhasesShapeTheFlagWord) {
  {
    // Two humans and no computer riders: no standings bit, the position bit set; mode
    // class 1 with category 0 shows the opponent bit.
    HudUpdateRig rig;
    rig.add_riders(2, 0);
    rig.g->session.opponent_count = 0;
    rig.module->event = 1;  // 0x1530C056: standings bit 0x10 set
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x31u, 0x1u);
    EXPECT_NE(rig.hud.flags & 0x08000000u, 0u);
    // Event category (the session byte) 2 without an opponent byte: none.
    rig.module->session = 2;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x08000000u, 0u);
    rig.module->opponent = 1;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_NE(rig.hud.flags & 0x08000000u, 0u);
  }
  {
    // One rider alone keeps the kind's standings bits; a goal event swaps 0x100 for 0x22.
    HudUpdateRig rig;
    rig.add_riders(1, 0);
    rig.module->event = 12;  // 0x1530C380
    rig.record.display_flags[1] = 1;
    ASSERT_EQ(rig.update(), 0);
    EXPECT_EQ(rig.hud.flags & 0x1FFu, (0x2A2u | 0x4u) & 0x1FFu) << "0x4: the clock runs";
  }
  {
    // Outside the race: EndRace clears 0x30, other phases 0x1.
    HudUpdateRig rig;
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
    HudUpdateRig rig;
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
  HudUpdateRig off;
  off.record.display_flags[0] = 1;
  off.record.time_limit = 600;
  off.module->time_limit_off = 1;
  off.g->session.race_clock = 90;
  ASSERT_EQ(off.update(), 0);
  EXPECT_EQ(off.hud.time[2], 1);
  // A limit of all ones is a very long countdown, read unsigned.
  HudUpdateRig huge;
  huge.record.display_flags[0] = 1;
  huge.record.time_limit = 0xFFFFFFFFu;
  ASSERT_EQ(huge.update(), 0);
  EXPECT_GT(huge.hud.time[0], 19000);
  EXPECT_EQ(huge.hud.countdown_pulse, -1.0f);
  // The pulse moves on and wraps at 1 while ten seconds or less are left.
  HudUpdateRig pulse;
  pulse.record.display_flags[0] = 1;
  pulse.record.time_limit = 1200;
  pulse.g->session.race_clock = 700;
  pulse.hud.countdown_pulse = 0.99f;
  ASSERT_EQ(pulse.update(), 0);
  EXPECT_EQ(pulse.hud.countdown_pulse, x87_expr_sub(x87_expr_add(0.99f, x87_expr_div(0.016666668f, 1.0f)), 1.0f));
  // Hundredths with the script's timer (mode 2 sets 0x8), counting down.
  HudUpdateRig script;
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
  // Without a panel of the script's own, an updating challenge shows its badge in place of
  // the item count, and the clock stays the race's.
  HudUpdateRig challenge;
  challenge.module->event = 12;  // 0x1530C380 holds the item count bit 0x80
  ScriptTask running = {};
  running.state = 2;
  running.challenge = 1;
  running.challenge_id = 42;
  challenge.script->active = &running;
  challenge.g->session.race_clock = 90;
  ASSERT_EQ(challenge.update(), 0);
  challenge.script->active = nullptr;
  EXPECT_EQ(challenge.hud.script_panel, 42);
  EXPECT_NE(challenge.hud.flags & 0x400000u, 0u);
  EXPECT_EQ(challenge.hud.flags & 0x80u, 0u);
  EXPECT_EQ(challenge.hud.time[2], 1) << "counting up the session's ticks";
  // A plain task updating shows no badge.
  HudUpdateRig plain;
  plain.module->event = 12;
  running.challenge = 0;
  running.challenge_id = -1;
  plain.script->active = &running;
  ASSERT_EQ(plain.update(), 0);
  plain.script->active = nullptr;
  EXPECT_EQ(plain.hud.flags & 0x400000u, 0u);
  EXPECT_NE(plain.hud.flags & 0x80u, 0u);
}

TEST(HudUpdate, TheViewportPassAndItsFinishedRule) {
  HudUpdateRig rig;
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
  rig.module->category = 4;
  rig.show(1, 49, 0, 2.0f, 0);
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.viewports[1].status, 3);
  EXPECT_EQ(rig.hud.viewports[1].hide_mask, 0x08400031u);
  EXPECT_EQ(rig.hud.viewports[1].show_mask & 0x80u, 0x80u);
  // Every human finished: only the radio and text bits and 0x100000 may stay.
  rig.module->category = 1;
  rig.hud.flags = 0;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.flags & ~0x170000u, 0u);
  // A viewport slot past the riders.
  rig.hud.viewport_slot[1] = 3;
  EXPECT_EQ(rig.update(), ZARN_ENODATA);
}

TEST(HudUpdate, ViewportStatusFromMessagesAndAwards) {
  HudUpdateRig rig;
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
    HudUpdateRig rig;
    rig.add_riders(1, 0);
    rig.module->category = 4;
    rig.module->event = 6;  // 0x1530C006 holds 0x4000 and 0x8000
    rig.options.words[1] = c.option;
    rig.module->hud_flags.flags = 0x8;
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
  HudUpdateRig two;
  two.module->event = 12;  // holds 0x01000000? no: 0x1530C380 holds 0x10000000 | 0x05000000
  HudUpdateRig::views = 2;
  ASSERT_EQ(two.update(), 0);
  EXPECT_EQ(two.hud.flags & 0x01000000u, 0u);
  HudUpdateRig::views = 1;
  ASSERT_EQ(two.update(), 0);
  EXPECT_NE(two.hud.flags & 0x01000000u, 0u);
}

}  // namespace

namespace {

constexpr float kFrame = 0.016666668f;

TEST(HudUpdateFades, TrickTiersBlinkAndTheHintToggle) {
  HudUpdateRig rig;
  TrickFeedback* tf = rig.feedback[0];
  struct Tier {
    int32_t value;
    uint32_t tier;
  };
  for (const Tier& t : {Tier{4, 0}, Tier{5, 1}, Tier{9, 1}, Tier{10, 2}, Tier{11, 3}}) {
    rig.hud.viewports[0].trick_phase = -1.0f;
    rig.show(0, 9, 0, 2.0f, t.value);
    ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0) << t.value;
    EXPECT_EQ(memcmp(rig.hud.viewports[0].flash_colour, rig.tuning.trick_tiers[t.tier], 16), 0) << t.value;
    EXPECT_EQ(rig.hud.viewports[0].trick_phase, 1.0f) << "a new blink starts at 1";
  }
  // The blink period falls from slow to fast with the message's age r.
  tf->slots[9].elapsed = 0.5f;
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  const float r = x87_expr_div(0.5f, 2.0f);
  const float period = x87_expr_mul_add(x87_expr_sub(0.940387f, 0.029973f), x87_expr_sub(1.0f, r), 0.029973f);
  EXPECT_EQ(rig.hud.viewports[0].trick_phase, x87_expr_add(1.0f, x87_expr_div(0.033333335f, period)));
  EXPECT_NE(rig.hud.viewports[0].show_mask & 0x02000000u, 0u);
  // Near the end the phase wraps at 2.
  tf->slots[9].elapsed = 1.99f;
  rig.hud.viewports[0].trick_phase = 1.99f;
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_LT(rig.hud.viewports[0].trick_phase, 1.0f);
  // Exactly 1.0: the phase stops, the toggle flips once, the hint line takes the variant.
  rig.fe_entry.loaded = &rig.fe.font;
  rig.hud.hint_toggle = 0;
  tf->slots[9].elapsed = 2.0f;
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(rig.hud.viewports[0].trick_phase, -1.0f);
  EXPECT_EQ(rig.hud.hint_toggle, 1u);
  ASSERT_EQ(rig.hud.trick_hint.segment_count, 4u);
  EXPECT_EQ(rig.hud.trick_hint.segments[3].icon->code_hash, name_hash("b"));
  tf->slots[9].elapsed = 1.5f;
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(rig.hud.hint_toggle, 1u) << "flipped only at exactly 1";
  // An empty slot stops the blink; too few slots are refused.
  ASSERT_EQ(trick_feedback_clear_messages(tf), 0);
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(rig.hud.viewports[0].trick_phase, -1.0f);
  EXPECT_EQ(rig.hud.viewports[0].letter_phase, -1.0f);
  tf->slot_count = 10;
  EXPECT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), ZARN_EINVAL);
  tf->slot_count = 44;
}

TEST(HudUpdateFades, PointsLettersAndTheRacePosition) {
  HudUpdateRig rig;
  TrickFeedback* tf = rig.feedback[0];
  HudViewportState& v = rig.hud.viewports[0];
  // Points: a new value restarts the fade at 0, which then runs over 0.8 s.
  rig.show(0, 1, 0, 2.0f, 100);
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(v.last_points, 100);
  EXPECT_EQ(v.points_fade, -1.0f);
  EXPECT_EQ(v.letter_phase, -1.0f);
  tf->slots[1].value = 250;
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(v.points_fade, 0.0f);
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(v.points_fade, x87_expr_div(kFrame, 0.8f));
  v.points_fade = 1.0f;
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(v.points_fade, -1.0f);
  // Letters start at 0.5.
  rig.show(0, 10, 0, 2.0f, 0);
  ASSERT_EQ(hud_trick_timers_update(&rig.hud, 0, tf, &rig.options, rig.data.get()), 0);
  EXPECT_EQ(v.letter_phase, 0.5f);
  // Position: a change restarts the fade at 0; the leader's and the others' times differ.
  rig.hud.flags = 0x1u;
  v.last_position = 2;
  v.position_fade = 0.5f;
  ASSERT_EQ(hud_position_pulse_update(&rig.hud, 0, 2), 0);
  EXPECT_EQ(v.position_fade, x87_expr_add(0.5f, x87_expr_div(kFrame, 0.112296f)));
  EXPECT_EQ(v.leader_phase, -1.0f);
  ASSERT_EQ(hud_position_pulse_update(&rig.hud, 0, 3), 0);
  EXPECT_EQ(v.position_fade, 0.0f) << "losing a place restarts the fade";
  ASSERT_EQ(hud_position_pulse_update(&rig.hud, 0, 0), 0);
  EXPECT_EQ(v.position_fade, 0.0f) << "a change restarts the fade";
  EXPECT_EQ(v.last_position, 0);
  EXPECT_EQ(v.leader_phase, 0.0f);
  ASSERT_EQ(hud_position_pulse_update(&rig.hud, 0, 0), 0);
  EXPECT_EQ(v.position_fade, x87_expr_div(kFrame, 0.629956f)) << "leading: the slower fade";
  EXPECT_EQ(v.leader_phase, x87_expr_div(0.033333335f, 1.24461f));
  v.leader_phase = 1.999f;
  v.position_fade = 1.0f;
  ASSERT_EQ(hud_position_pulse_update(&rig.hud, 0, 0), 0);
  EXPECT_LT(v.leader_phase, 1.0f) << "wraps at 2";
  EXPECT_EQ(v.position_fade, -1.0f);
  rig.hud.flags = 0;
  ASSERT_EQ(hud_position_pulse_update(&rig.hud, 0, 0), 0);
  EXPECT_EQ(v.last_position, -1);
  EXPECT_EQ(v.position_fade, -1.0f);
  EXPECT_EQ(hud_position_pulse_update(&rig.hud, 2, 0), ZARN_EINVAL);
}

TEST(HudUpdateFades, GoalFlashAndKindTrigger) {
  HudUpdateRig rig;
  TrickFeedback* tf = rig.feedback[0];
  HudViewportState& v = rig.hud.viewports[0];
  rig.hud.flags = 0x20u;
  tf->stats.score = 500;
  ASSERT_EQ(hud_goal_flash_update(&rig.hud, 0, tf, 400, 1), 0);
  EXPECT_EQ(v.goal_reached, 1);
  EXPECT_EQ(v.goal_fade, 0.0f);
  ASSERT_EQ(hud_goal_flash_update(&rig.hud, 0, tf, 400, 1), 0);
  EXPECT_EQ(v.goal_fade, kFrame);
  v.goal_fade = 1.0f;
  ASSERT_EQ(hud_goal_flash_update(&rig.hud, 0, tf, 400, 1), 0);
  EXPECT_EQ(v.goal_fade, -1.0f);
  tf->stats.score = 100;
  ASSERT_EQ(hud_goal_flash_update(&rig.hud, 0, tf, 400, 1), 0);
  EXPECT_EQ(v.goal_reached, 0);
  v.goal_reached = 1;
  rig.hud.flags = 0;
  ASSERT_EQ(hud_goal_flash_update(&rig.hud, 0, tf, 400, 1), 0);
  EXPECT_EQ(v.goal_reached, 1) << "kept while the event's goal flag is set";
  ASSERT_EQ(hud_goal_flash_update(&rig.hud, 0, tf, 400, 0), 0);
  EXPECT_EQ(v.goal_reached, 0);
  // Message 26 just started: the go message.
  rig.show(0, 26, 0, 1.0f, 1);
  ASSERT_EQ(hud_kind_trigger(&rig.hud, 0, tf), 0);
  EXPECT_EQ(rig.hud.kind_message, 8);
  EXPECT_EQ(rig.hud.kind_fade, 0.0f);
  EXPECT_EQ(rig.hud.kind_triggered, 1);
  // Message 27 aged: the badge bit only; just started: kind 58 with its number.
  ASSERT_EQ(trick_feedback_clear_messages(tf), 0);
  rig.hud.kind_triggered = 0;
  rig.hud.kind_message = 80;
  rig.show(0, 27, 7, 1.5f, 0);
  tf->slots[27].elapsed = 0.1f;
  ASSERT_EQ(hud_kind_trigger(&rig.hud, 0, tf), 0);
  EXPECT_NE(rig.hud.flags & 0x400000u, 0u);
  EXPECT_EQ(rig.hud.kind_message, 80);
  tf->slots[27].elapsed = 0.0f;
  ASSERT_EQ(hud_kind_trigger(&rig.hud, 0, tf), 0);
  EXPECT_EQ(rig.hud.kind_message, 58);
  EXPECT_EQ(rig.hud.kind_value, 7);
  // The reduced HUD masks the show mask.
  rig.hud.reduced = 1;
  v.show_mask = 0xFFFFFFFFu;
  ASSERT_EQ(hud_kind_trigger(&rig.hud, 0, tf), 0);
  EXPECT_EQ(v.show_mask, 0xF8EF7FBFu);
  tf->slot_count = 27;
  EXPECT_EQ(hud_kind_trigger(&rig.hud, 0, tf), ZARN_EINVAL);
  tf->slot_count = 44;
}

TEST(HudUpdateStandings, ThreeLinesWithTheRidersOwnTotalOnce) {
  HudUpdateRig rig;
  rig.hud.flags = 0x10u;
  rig.feedback[0]->stats.score = 300;
  EventStandings& st = rig.mode->standings;
  st.order[0] = 4;
  st.order[1] = 2;
  st.order[2] = 1;
  st.value[4] = 900;
  st.value[2] = 300;
  st.value[1] = 100;
  ASSERT_EQ(hud_standings_update(&rig.hud, rig.mode.get(), &rig.g->session), 0);
  EXPECT_STREQ(rig.hud.standings[0].text, "900");
  EXPECT_EQ(rig.hud.standings[0].owner, -1);
  EXPECT_STREQ(rig.hud.standings[1].text, "300");
  EXPECT_EQ(rig.hud.standings[1].owner, 0) << "a tie puts the rider first";
  EXPECT_STREQ(rig.hud.standings[2].text, "300");
  EXPECT_EQ(rig.hud.standings[2].owner, -1);
  // Widths: the widest line, the others offset to the right by the difference.
  EXPECT_GT(rig.hud.standings_width, 0.0f);
  EXPECT_EQ(rig.hud.standings[0].right_offset, 0.0f);
  // A rider below everyone is not shown.
  rig.feedback[0]->stats.score = 50;
  ASSERT_EQ(hud_standings_update(&rig.hud, rig.mode.get(), &rig.g->session), 0);
  EXPECT_STREQ(rig.hud.standings[2].text, "100");
  EXPECT_EQ(rig.hud.standings[2].owner, -1);
  st.order[0] = 10;
  EXPECT_EQ(hud_standings_update(&rig.hud, rig.mode.get(), &rig.g->session), ZARN_ERANGE);
  rig.hud.flags = 0;
  EXPECT_EQ(hud_standings_update(&rig.hud, rig.mode.get(), &rig.g->session), 0) << "only with 0x10";
}

struct RadioRig : HudUpdateRig {
  HudMusicTrack tracks[HUD_MUSIC_TRACKS] = {};
  HudMusicState music = {3, tracks};
  HudMusicState* music_slot = &music;
  HudMusicState** music_holder = &music_slot;
  RadioRig() {
    hud.music = &music_holder;
    tracks[3] = {"Title", "Artist", "Album"};
    hud.flags = HUD_FLAG_RADIO;
  }
};

TEST(HudUpdateRadio, LayoutLinesAndLimits) {
  RadioRig rig;
  rig.fe.font.style.reserved[0] = rig.fe.font.style.reserved[1] = 1.0f;
  ASSERT_EQ(hud_radio_box_step(&rig.hud), 0);
  ASSERT_EQ(rig.hud.radio_line_count, 4);
  EXPECT_STREQ(rig.hud.radio_lines[0].text, "QV RADIO BIG");
  EXPECT_EQ(rig.hud.radio_lines[0].height, 20.99884f);
  EXPECT_STREQ(rig.hud.radio_lines[1].text, "Title");
  EXPECT_EQ(rig.hud.radio_title_last_line, 1);
  const float f = x87_expr_mul(x87_expr_mul_mul(18.0f, 0.9f, 1.0f), 0.750017f);
  EXPECT_EQ(rig.hud.radio_lines[1].height, x87_expr_add(f, 2.999871f));
  EXPECT_EQ(rig.hud.radio_lines[3].height, f);
  EXPECT_EQ(rig.hud.radio_clock, 0.0f);
  // The fonts are back at their base scale with shadows (2, 2).
  EXPECT_EQ(rig.fe.font.style.scale[0], rig.fe.font.style.reserved[0]);
  EXPECT_EQ(rig.fe.font.style.shadow[1], 2.0f);
  // A title wrapped to three lines plus artist and album makes six: 132.
  RadioRig wide;
  std::string title;
  for (int i = 0; i < 21; ++i) title += "word ";  // ten words a line at this scale
  wide.tracks[3].title = title.c_str();
  EXPECT_EQ(hud_radio_box_step(&wide.hud), ZARN_EOVERFLOW);
  EXPECT_EQ(wide.hud_font.font.style.shadow[0], 2.0f) << "restored after a failure";
  // Two lines of title fit.
  RadioRig two;
  std::string shorter;
  for (int i = 0; i < 15; ++i) shorter += "word ";
  two.tracks[3].title = shorter.c_str();
  ASSERT_EQ(hud_radio_box_step(&two.hud), 0);
  EXPECT_EQ(two.hud.radio_line_count, 5);
  EXPECT_EQ(two.hud.radio_title_last_line, 2);
  for (int i = 1; i <= 2; ++i) EXPECT_LE(two.hud.radio_lines[i].width, 300.0f) << i;
  EXPECT_EQ(strlen(two.hud.radio_lines[1].text), 49u) << "broken at the last blank that fits";
  // An artist of 96 characters fails; 95 fit.
  RadioRig artist;
  std::string a95(95, 'a'), a96(96, 'a');
  artist.tracks[3].artist = a95.c_str();
  EXPECT_EQ(hud_radio_box_step(&artist.hud), 0);
  artist.hud.radio_clock = -1.0f;
  artist.tracks[3].artist = a96.c_str();
  EXPECT_EQ(hud_radio_box_step(&artist.hud), ZARN_EOVERFLOW);
  // The track index and the chain.
  RadioRig index;
  index.music.current = 64;
  EXPECT_EQ(hud_radio_box_step(&index.hud), ZARN_ERANGE);
  index.hud.radio_clock = -1.0f;
  index.music_slot = nullptr;
  EXPECT_EQ(hud_radio_box_step(&index.hud), ZARN_ENODATA);
}

TEST(HudUpdateRadio, TheEightSecondTimeline) {
  struct Point {
    float clock;
    float slide;
    float alpha;
  };
  // One frame before each point, then a step onto it.
  const Point points[] = {
      {0.2f, x87_expr_div(0.2f, 0.4f), 0.0f},
      {0.6f, 1.0f, x87_expr_div(x87_expr_sub(0.6f, 0.4f), 0.4f)},
      {4.0f, 1.0f, 1.0f},
      {7.4f, 1.0f, x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(7.4f, 7.2f), 0.4f))},
      {7.8f, x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(7.8f, 7.6f), 0.4f)), 0.0f},
  };
  for (const Point& p : points) {
    RadioRig rig;
    // The clock lands exactly on the point after one frame.
    rig.hud.radio_clock = x87_expr_sub(p.clock, kFrame);
    ASSERT_EQ(hud_radio_box_step(&rig.hud), 0);
    const float c = rig.hud.radio_clock;
    ASSERT_NEAR(c, p.clock, 1e-5f);
    Point at = p;
    if (c != p.clock) {
      // Recompute the expected piece at the clock actually reached.
      at.slide = p.clock < 0.4f ? x87_expr_div(c, 0.4f) : p.clock < 7.6f ? 1.0f : x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(c, 7.6f), 0.4f));
      at.alpha = p.clock < 0.4f ? 0.0f : p.clock < 0.8f ? x87_expr_div(x87_expr_sub(c, 0.4f), 0.4f) : p.clock < 7.2f ? 1.0f : p.clock < 7.6f ? x87_expr_sub(1.0f, x87_expr_div(x87_expr_sub(c, 7.2f), 0.4f)) : 0.0f;
    }
    EXPECT_EQ(rig.hud.radio_slide, at.slide) << p.clock;
    EXPECT_EQ(rig.hud.radio_text_alpha, at.alpha) << p.clock;
  }
  RadioRig end;
  end.hud.radio_clock = x87_expr_sub(8.0f, kFrame);
  end.hud.radio_line_count = 4;
  end.hud.radio_hash = 5;
  ASSERT_EQ(hud_radio_box_step(&end.hud), 0);
  if (end.hud.radio_clock >= 0.0f) {
    ASSERT_EQ(hud_radio_box_step(&end.hud), 0);
  }
  EXPECT_EQ(end.hud.radio_clock, -1.0f);
  EXPECT_EQ(end.hud.radio_hash, HUD_RADIO_NONE);
  EXPECT_EQ(end.hud.flags & HUD_FLAG_RADIO, 0u);
  EXPECT_EQ(end.hud.radio_line_count, 0);
  EXPECT_EQ(end.hud.radio_slide, 0.0f);
}

TEST(HudUpdateRadar, TheUpdateStepsTheRadarAndCopiesItsBit) {
  HudUpdateRig rig;
  radar_track_reset(rig.track(), &rig.line);
  rig.riders[0]->path.remaining = 400.0f;
  rig.module->event = 0;  // 0x1530C047 holds 0x40
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.track()->enabled, 1);
  EXPECT_EQ(rig.track()->not_yet_updated, 0);
  EXPECT_EQ(rig.track()->riders[0].progress, 600.0f);
  rig.module->event = 6;  // 0x1530C006 does not
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.track()->enabled, 0);
  rig.g->session.rider_count = 7;
  EXPECT_EQ(rig.update(), ZARN_ERANGE) << "more than six riders";
}

// A digest of every number the update writes, frame after frame, for two runs.
uint64_t digest(const HudElement& h) {
  uint64_t d = 1469598103934665603ull;
  auto mix = [&d](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) d = (d ^ b[i]) * 1099511628211ull;
  };
  mix(&h.flags, sizeof h.flags);
  mix(h.time, sizeof h.time);
  mix(&h.countdown_pulse, sizeof(float));
  mix(&h.kind_fade, sizeof(float));
  mix(&h.kind_message, sizeof(int32_t));
  mix(&h.radio_clock, sizeof(float));
  mix(&h.radio_slide, sizeof(float));
  mix(&h.radio_text_alpha, sizeof(float));
  mix(&h.mail_blink, sizeof(float));
  mix(&h.mail_clock, sizeof(float));
  mix(&h.text_clock, sizeof(float));
  mix(&h.hint_toggle, sizeof(uint32_t));
  for (const HudViewportState& v : h.viewports) {
    mix(&v.position_fade, sizeof(float));
    mix(&v.leader_phase, sizeof(float));
    mix(v.flash_colour, sizeof v.flash_colour);
    mix(&v.trick_phase, sizeof(float));
    mix(&v.letter_phase, sizeof(float));
    mix(&v.points_fade, sizeof(float));
    mix(&v.goal_fade, sizeof(float));
    mix(&v.status, sizeof(int32_t));
    mix(&v.hide_mask, sizeof(uint32_t));
    mix(&v.show_mask, sizeof(uint32_t));
  }
  return d;
}

// Messages age by a frame and stop at their display time, as the trick step keeps them.
float capped_elapsed(const HudMessageSlot& s) {
  const float e = x87_expr_add(s.elapsed, kFrame);
  return e > s.time ? s.time : e;
}

std::vector<uint64_t> scripted_run() {
  RadioRig rig;
  rig.hud.viewport_slot[1] = 1;
  rig.record.display_flags[0] = 1;
  rig.record.time_limit = 3600;
  rig.hud.mail_active = 1;
  rig.hud.flags |= HUD_FLAG_TEXT_A;
  radar_track_reset(rig.track(), &rig.line);
  std::vector<uint64_t> out;
  for (uint32_t frame = 0; frame < 600; ++frame) {
    rig.g->session.race_clock = frame * 3;
    rig.riders[frame % 2]->ground.rank = (int32_t)(frame / 50 % 3);
    rig.riders[0]->path.remaining = 1000.0f - (float)frame * 2.5f;
    if (frame % 97 == 0) rig.show(frame % 2, 9, 0, 1.0f, (int32_t)(frame % 13));
    if (frame % 61 == 0) rig.show(0, 1, 0, 2.0f, (int32_t)frame);
    for (TrickFeedback* tf : {rig.feedback[0], rig.feedback[1]})
      for (uint32_t i = 0; i < 44; ++i)
        if (tf->slots[i].id != (int32_t)HUD_EMPTY) tf->slots[i].elapsed = capped_elapsed(tf->slots[i]);
    int rc = rig.update();
    EXPECT_EQ(rc, 0) << frame;
    if (rc != 0) break;
    out.push_back(digest(rig.hud));
  }
  return out;
}

TEST(HudUpdate, TwoRunsOfTheSameSessionGiveTheSameValues) {
  std::vector<uint64_t> a = scripted_run();
  std::vector<uint64_t> b = scripted_run();
  ASSERT_EQ(a.size(), 600u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.front(), a.back());
}

}  // namespace

namespace {

// The race flow writes its HUD bits through the gameplay's record, which binding the
// gameplay to the module makes the module's own: the update sees the transport's bit.
TEST(HudUpdateClocks, TheRaceFlowsHudBitsReachTheUpdateThroughTheBoundGameplay) {
  HudUpdateRig rig;
  GameplayContext* g = rig.g.get();
  g->course_slots.open = 1;
  ASSERT_EQ(gameplay_context_bind(g, rig.module.get()), 0);
  ASSERT_EQ(g->hud_flags, &rig.module->hud_flags);
  g->hud_flags->flags |= 0x1;  // the transport frame's suspension
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.updated, 0u);
  g->hud_flags->flags &= (uint8_t)~0x1u;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.updated, 1u);
  g->hud_flags->flags &= (uint8_t)~0x8u;  // the state-13 entry's bit gone: the skip prompt is asked for
  EXPECT_EQ(rig.update(), ZARN_ENODATA) << "no script host";
  // A gameplay with a record of its own keeps it.
  GameplayHudFlags own = {};
  g->hud_flags = &own;
  ASSERT_EQ(gameplay_context_bind(g, rig.module.get()), 0);
  EXPECT_EQ(g->hud_flags, &own);
}

TEST(HudUpdateClocks, SkipPulseSuspensionMailKindAndTextLine) {
  HudUpdateRig rig;
  // Without the no-skip bit the script host must be there.
  rig.module->hud_flags.flags = 0;
  EXPECT_EQ(rig.update(), ZARN_ENODATA);
  // Suspended after the skip prompt: nothing past step 8, and updated stays 0.
  rig.module->hud_flags.flags = 0x8 | 0x1;
  rig.hud.skip_pulse = 0.5f;
  rig.hud.kind_message = 8;
  rig.hud.kind_fade = 0.25f;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.skip_pulse, -1.0f);
  EXPECT_EQ(rig.hud.updated, 0u);
  EXPECT_EQ(rig.hud.kind_fade, 0.25f);
  rig.module->hud_flags.flags = 0x8;
  // The kind message runs a second, then clears at 1.
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.kind_fade, x87_expr_add(0.25f, x87_expr_div(0.016666668f, 1.0f)));
  EXPECT_EQ(rig.hud.flags & 0x100000u, 0u) << "no finish panel over a kind message";
  rig.hud.kind_fade = 1.0f;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.kind_message, (int32_t)HUD_KIND_NONE);
  EXPECT_EQ(rig.hud.kind_fade, 0.0f);
  // Text line A over 4.999772 s.
  rig.hud.flags |= HUD_FLAG_TEXT_A;
  rig.hud.text_clock = 0.0f;
  rig.hud.text_a[0] = 'x';
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.text_clock, x87_expr_div(0.016666668f, 4.999772f));
  rig.hud.text_clock = 1.0f;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.flags & HUD_FLAG_TEXT_A, 0u);
  EXPECT_EQ(rig.hud.text_clock, -1.0f);
  EXPECT_EQ(rig.hud.text_a[0], 0);
  EXPECT_EQ(rig.hud.text_a_valid, 1);
  // Mail: only while shown and not hidden; 5 s, blinking with period 1.
  rig.hud.mail_active = 1;
  rig.hud.hide_depth = 1;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.mail_clock, 0.0f);
  rig.hud.hide_depth = 0;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_NE(rig.hud.flags & 0x80000u, 0u);
  EXPECT_EQ(rig.hud.mail_clock, 0.016666668f);
  EXPECT_EQ(rig.hud.mail_blink, 0.016666668f);
  rig.hud.mail_clock = 5.0f;
  ASSERT_EQ(rig.update(), 0);
  EXPECT_EQ(rig.hud.mail_active, 0);
  EXPECT_EQ(rig.hud.mail_clock, 0.0f);
  EXPECT_EQ(rig.hud.flags & 0x80000u, 0u);
  // Missing links.
  rig.g->view_set = nullptr;
  EXPECT_EQ(rig.update(), ZARN_ENODATA);
  rig.g->view_set = rig.dummy;
  rig.g->course_slots.script_open = 0;
  EXPECT_EQ(rig.update(), ZARN_ENODATA);
  rig.g->course_slots.script_open = 1;
  rig.g->initialised = 0;
  EXPECT_EQ(rig.update(), ZARN_EINVAL);
  EXPECT_EQ(hud_update(nullptr), ZARN_EINVAL);
}

TEST(HudUpdateClocks, PhaseHelpers) {
  EXPECT_EQ(hud_phase_advance(-1.0f, 2.0f), 0.0f);
  EXPECT_EQ(hud_phase_advance(__builtin_nanf(""), 2.0f), 0.0f);
  EXPECT_EQ(hud_phase_advance(0.5f, 2.0f), x87_expr_add(0.5f, x87_expr_div(0.016666668f, 2.0f)));
  EXPECT_EQ(hud_phase_advance(0.999f, 0.5f), x87_expr_sub(x87_expr_add(0.999f, x87_expr_div(0.016666668f, 0.5f)), 1.0f));
  EXPECT_EQ(hud_wrap_phase(5.5f, 2.0f), 1.5f);
  EXPECT_EQ(hud_wrap_phase(2.0f, 2.0f), 2.0f) << "only above p";
}

}  // namespace
