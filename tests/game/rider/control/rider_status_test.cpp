/*
 * Checks which status each rider call returns when something is wrong, and that a replayed run
 * gives the same bytes. A call first passes a guard on the rider's life and load state, then its
 * own latch, a stored first error that later calls of the same family return without doing their
 * work. The rig's doubles supply the failures: setting an answer makes the next outside call fail,
 * and setting it back to 0 shows whether the error was latched. The last part runs six scripted
 * riders twice and compares a hash of their state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/game/rider/control/control_rig.h"

namespace {

TEST(RiderStatus, GuardsInOrder) {
  // Several cases spoil two things at once, because the code that comes back then shows which
  // check runs first. A retired module with reset error 9 gives 105, so the retired check precedes
  // the reset check.
  struct Case {
    const char* what;
    void (*spoil)(ControlRig&);
    int module, active;
  } cases[] = {
      {"foreign record", [](ControlRig& r) { r.rider->links.self = nullptr; r.rider->life.active = 0; }, 22, 22},
      {"inactive module", [](ControlRig& r) { r.rider->life.active = 0; r.c.physics_ready = 0; }, 105, 105},
      {"closing", [](ControlRig& r) { r.rider->life.closing = 1; }, 105, 105},
      {"retired", [](ControlRig& r) { r.c.module_retired = 1; r.c.reset_error = 9; }, 105, 105},
      {"physics not ready", [](ControlRig& r) { r.c.physics_ready = 0; r.c.reset_error = 9; }, 0, 120},
      {"not in state 7", [](ControlRig& r) { r.rider->lifecycle.load_state = 6; }, 0, 120},
      {"failed reset", [](ControlRig& r) { r.c.reset_error = 9; }, 0, 9},
      {"usable", [](ControlRig&) {}, 0, 0},
  };
  // The module guard ignores physics, load state and reset errors, while the active guard adds
  // them in that order. The four calls below show which guard each one sits behind: the stop limit
  // uses the module guard, the other three the active one.
  for (const Case& k : cases) {
    ControlRig r;
    k.spoil(r);
    EXPECT_EQ(rider_module_guard(&r.c), k.module) << k.what;
    EXPECT_EQ(rider_active_guard(&r.c), k.active) << k.what;
    float limit = 0.0f;
    EXPECT_EQ(rider_stop_limit_get(&r.c, &r.ctx, &limit), k.module) << k.what;
    EXPECT_EQ(rider_boost_add(&r.c, &r.ctx, 0.5f, 1), k.active) << k.what;
    EXPECT_EQ(rider_attributes_step(&r.c, &r.ctx), k.active) << k.what;
    int32_t ready = 0;
    EXPECT_EQ(rider_data_slot_ready(&r.c, 3, &ready), k.active) << k.what;
  }
  EXPECT_EQ(rider_module_guard(nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_sound_request(nullptr), nullptr);
}

TEST(RiderStatus, EachFamilyReturnsOnlyItsOwnLatch) {
  ControlRig r;
  r.d.accent_answer = 5;
  EXPECT_EQ(rider_boost_add(&r.c, &r.ctx, 0.5f, 1), 5);
  r.d.accent_answer = 0;
  EXPECT_EQ(rider_boost_add(&r.c, &r.ctx, 0.5f, 1), 5) << "latched";
  // The failed accent leaves the boost at 0, so the amount is not added when the call reports an
  // error.
  EXPECT_EQ(r.c.boost, 0.0f);
  EXPECT_EQ(rider_effects_update(&r.c, &r.ctx), 0);
  float v = 0.0f;
  EXPECT_EQ(rider_trick_value_end(&r.c, &r.ctx, &v), 0);
  // The impact feeds the boost, which is why it returns the boost's latch although its own is
  // still clear.
  EXPECT_EQ(rider_impact_feedback(&r.c, &r.ctx, 1.0f, 0, &v), 5) << "the impact also answers the boost's";

  ControlRig e;
  e.d.answer = 7;
  EXPECT_EQ(rider_effects_update(&e.c, &e.ctx), 7);
  e.d.answer = 0;
  EXPECT_EQ(rider_effects_update(&e.c, &e.ctx), 7);
  EXPECT_EQ(e.c.effects_error, 7);
  // The effects keep their error in a field of their own, so the trick and boost calls below still
  // succeed.
  EXPECT_EQ(e.c.control_error, 0);
  EXPECT_EQ(rider_boost_add(&e.c, &e.ctx, 0.5f, 1), 0);
  EXPECT_EQ(rider_trick_value_end(&e.c, &e.ctx, &v), 0);

  ControlRig t;
  t.d.answer = 8;
  EXPECT_EQ(rider_trick_value_count(&t.c, &t.ctx, 1.0f, &v), 8);
  t.d.answer = 0;
  EXPECT_EQ(rider_trick_value_count(&t.c, &t.ctx, 1.0f, &v), 8);
  // The score event, data slot and landing calls share the latch of the trick values, so one
  // failed count stops them all until control_error is cleared.
  EXPECT_EQ(rider_score_event(&t.c, &t.ctx, 1), 8);
  int32_t ready = 0;
  EXPECT_EQ(rider_data_slot_ready(&t.c, 0, &ready), 8);
  EXPECT_EQ(rider_trick_land(&t.c, 1.0f, &v), 8);
  EXPECT_EQ(rider_effects_update(&t.c, &t.ctx), 0);
  EXPECT_EQ(rider_boost_add(&t.c, &t.ctx, 0.5f, 1), 0);
  EXPECT_EQ(t.c.boost_error, 0);

  ControlRig i;
  i.d.impact_value = 0.25f;
  ASSERT_EQ(rider_impact_feedback(&i.c, &i.ctx, 2.0f, 1, &v), 0);
  EXPECT_EQ(v, 0.25f);
  // The value reported by the feedback is also added to the boost, here 0 + 0.25.
  EXPECT_EQ(i.c.boost, 0.25f);
  i.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(rider_impact_feedback(&i.c, &i.ctx, 2.0f, 1, &v), ZARN_ENODATA);
  EXPECT_EQ(i.c.impact_error, 0) << "a missing feedback is a guard, not a latch";
  // With no ops installed the call gets as far as the missing operation, and that failure is
  // latched, unlike the missing feedback above.
  rider_control_ops_install(nullptr);
  i.rider->attached.trick_feedback = &i.feedback;
  EXPECT_EQ(rider_impact_feedback(&i.c, &i.ctx, 2.0f, 1, &v), ZARN_ENOTSUP);
  EXPECT_EQ(i.c.impact_error, ZARN_ENOTSUP);
}

TEST(RiderStatus, TrickWrappersPassTheirTypes) {
  ControlRig r;
  float v = 0.0f;
  r.d.trick_points = 3.5f;
  ASSERT_EQ(rider_trick_value_end(&r.c, &r.ctx, &v), 0);
  ASSERT_EQ(rider_trick_value_begin(&r.c, &r.ctx, 1, 2, &v), 0);
  ASSERT_EQ(rider_trick_value_set(&r.c, &r.ctx, 1, 2, 3, 4, &v), 0);
  ASSERT_EQ(rider_trick_value_reset(&r.c, &r.ctx, &v), 0);
  ASSERT_EQ(rider_trick_value_count(&r.c, &r.ctx, 1, &v), 0);
  EXPECT_EQ(v, 3.5f);
  // The five wrappers differ in the type they pass on: end is 0, begin 1, set 2, reset 3 and count
  // 4. They are called in that order so that the log reads as a plain sequence.
  EXPECT_EQ(r.d.trick_types, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  r.ctx.script_instance = nullptr;
  EXPECT_EQ(rider_trick_value_end(&r.c, &r.ctx, &v), ZARN_ENODATA);
  // A missing link is latched here too, so putting the script instance back would not be enough to
  // make trick calls work again.
  EXPECT_EQ(r.c.control_error, ZARN_ENODATA);
  ControlRig s;
  s.ctx.replay_manager = nullptr;
  EXPECT_EQ(rider_score_event(&s.c, &s.ctx, 0), ZARN_ENODATA);
  EXPECT_EQ(s.c.control_error, ZARN_ENODATA);
}

TEST(RiderStatus, StopLimitOnlyInTheEventMode) {
  struct Case {
    int32_t loaded, mode;
    // The higher limit needs both conditions, a loaded section and game mode 2. Either one alone
    // gives 200.
    float limit;
  } cases[] = {{1, 2, 1000.0f}, {0, 2, 200.0f}, {1, 1, 200.0f}, {1, 0, 200.0f}, {1, 4, 200.0f}};
  for (const Case& k : cases) {
    ControlRig r;
    r.d.section_loaded = k.loaded;
    r.d.game_mode = k.mode;
    float limit = 0.0f;
    ASSERT_EQ(rider_stop_limit_get(&r.c, &r.ctx, &limit), 0);
    EXPECT_EQ(limit, k.limit) << k.loaded << " " << k.mode;
  }
}

TEST(RiderStatus, JumpLaunchRunsItsStepsInOrder) {
  ControlRig r;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  r.c.top_speed = 1e6f;
  r.c.contact_normal[2] = 1.0f;
  r.c.landing_tick = -1000;
  r.body->velocity[1] = 500.0f;
  r.d.trick_points = 0.5f;
  ASSERT_EQ(rider_jump_launch(&r.c, &r.ctx, 1.0f), 0);
  const std::vector<std::string> order = {"hold", "script launch", "trick 1", "accent"};
  EXPECT_EQ(r.d.log, order);
  // The 0.5 comes from the value that the trick step returned, so the boost depends on that step
  // having run before the accent.
  EXPECT_EQ(r.c.boost, 0.5f);
  EXPECT_EQ(r.c.launched, 1);
  EXPECT_GT(r.body->velocity[2], 0.0f);

  ControlRig h;
  h.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  // A failing hold stops the launch halfway: the upward velocity is already set, but the script,
  // trick and accent steps are skipped and launched stays 0.
  h.d.hold_answer = 6;
  h.body->velocity[1] = 500.0f;
  EXPECT_EQ(rider_jump_launch(&h.c, &h.ctx, 1.0f), 6);
  EXPECT_EQ(h.d.log, std::vector<std::string>{"hold"});
  EXPECT_GT(h.body->velocity[2], 0.0f) << "the launch velocity ran first";
  EXPECT_EQ(h.c.launched, 0) << "the finish never ran";
  EXPECT_EQ(h.c.control_error, 6);
  EXPECT_EQ(rider_jump_launch(&h.c, &h.ctx, 1.0f), 6);
  // The second call returns the latched 6 without asking the hold again, so the log still has its
  // one line.
  EXPECT_EQ(h.d.log.size(), 1u);
}

TEST(RiderStatus, SoundShutdownAndBorrow) {
  ControlRig r;
  void* sound = nullptr;
  ASSERT_EQ(rider_sound_system(&r.c, &sound), 0);
  EXPECT_EQ(sound, &r.sound);
  r.c.sound_bound = 0;
  EXPECT_EQ(rider_sound_system(&r.c, &sound), ZARN_ENODATA);
  r.c.sound_bound = 1;
  r.rider->life.active = 0;
  EXPECT_EQ(rider_sound_system(&r.c, &sound), ZARN_ECANCELED);
  // The null check comes before the life check: the rider is still inactive here, yet the answer
  // is EINVAL.
  EXPECT_EQ(rider_sound_system(&r.c, nullptr), ZARN_EINVAL);
  // The sound request can still be fetched from an inactive rider, unlike the sound system.
  EXPECT_EQ(rider_sound_request(&r.c), r.rider->links.sound_request);

  EXPECT_EQ(rider_shutdown_pending(&r.c), 0);
  r.c.shutdown_begun = 1;
  r.c.scope_links_held = 4;
  r.c.scope_state = 1;
  // With shutdown begun, the answer is 1 for scope state 2 with 4 links held. State 1 with 4
  // links, or state 2 with 3, gives 0.
  EXPECT_EQ(rider_shutdown_pending(&r.c), 0);
  r.c.scope_state = 2;
  EXPECT_EQ(rider_shutdown_pending(&r.c), 1);
  r.c.scope_links_held = 3;
  EXPECT_EQ(rider_shutdown_pending(&r.c), 0);
  EXPECT_EQ(rider_holds_player_borrow(&r.c), 0);
  r.c.player_borrowed = 1;
  EXPECT_EQ(rider_holds_player_borrow(&r.c), 1);
  EXPECT_EQ(rider_holds_player_borrow(nullptr), 0);
}

// Six riders through the same scripted turns, crouches, boosts, jumps and landings at both
// physics rates: a second run gives the same bytes.
struct Fnv {
  // The 64-bit FNV-1a start value. Each byte is XORed in before the multiplication, which wraps
  // modulo 2^64, so the order of the bytes counts as well as their values.
  uint64_t h = 14695981039346656037ull;
  void add(const void* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ ((const uint8_t*)p)[i]) * 1099511628211ull;
  }
};

uint64_t run_riders(uint32_t rate) {
  // The rigs are held by pointer, so growing the vector does not move a rig that was already set
  // up.
  std::vector<std::unique_ptr<ControlRig>> riders;
  for (int i = 0; i < 6; ++i) {
    riders.emplace_back(new ControlRig());
    ControlRig& r = *riders.back();
    r.ctx.step_rate = rate;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    r.body->velocity[1] = 600.0f + 100.0f * (float)i;
    r.c.top_speed = 2000.0f;
    r.c.full_event_enable = 1;
    r.d.trick_points = 0.125f;
    r.d.attribute = 0.1f * (float)i;
    r.body->surface_index = (int32_t)(i * 3);
    r.surface_float((uint32_t)(i * 3), 4, 0.2f * (float)i - 0.5f);
  }
  Fnv fnv;
  for (uint32_t step = 0; step < 600; ++step) {
    for (int i = 0; i < 6; ++i) {
      ControlRig& r = *riders[(size_t)i];
      r.tick(step);
      // A sawtooth from -1 to just below 1 over 120 steps, shifted by 37 steps per rider. Rider 1
      // starts at 37 / 60 - 1, about -0.38, so the riders do not all turn at the same time.
      const float phase = (float)((step + (uint32_t)i * 37) % 120) / 60.0f - 1.0f;
      rider_steer_set(&r.c, &r.control_tuning, phase);
      rider_steer_second_set(&r.c, &r.control_tuning, -phase);
      rider_crouch_brake_set(&r.c, &r.control_tuning, phase > 0 ? phase : 0.0f, phase < -0.5f ? 1.0f : 0.0f);
      float_approach_all(r.body->control_block);
      // The first flag changes every 30 steps. The second is set on the first step of each such
      // stretch, including those where the first flag is off.
      rider_boost_update(&r.c, &r.ctx, (step / 30) % 2 == 0, step % 30 == 0);
      rider_attributes_step(&r.c, &r.ctx);
      // Rider 0 jumps at step 0 and lands at step 50. The mode test is needed for the other
      // riders: rider 1 meets the landing condition at step 49, before its first jump at step 96.
      if ((step + (uint32_t)i) % 97 == 0 && r.mode() == RIDER_MODE_GROUND) {
        r.c.air_control[1] = phase;
        rider_set_submode(&r.c, &r.ctx, RIDER_SUB_PREWIND);
        rider_jump_launch(&r.c, &r.ctx, 0.5f + 0.1f * (float)i);
        rider_set_mode(&r.c, &r.ctx, RIDER_MODE_AIR);
        rider_set_submode(&r.c, &r.ctx, RIDER_SUB_JUMP);
      } else if ((step + (uint32_t)i) % 97 == 50 && r.mode() == RIDER_MODE_AIR) {
        rider_set_mode(&r.c, &r.ctx, RIDER_MODE_GROUND);
        rider_set_submode(&r.c, &r.ctx, RIDER_SUB_CRUISE);
        rider_landing_commit(&r.c, &r.ctx, 1, 2, 3, nullptr, 0.5f);
        // Clears the latch so that an error from this jump does not silence the trick calls of the
        // next one.
        r.c.control_error = 0;
      }
    }
  }
  for (const auto& r : riders) {
    // The values from the top speed on, up to the links of the status block.
    fnv.add(&r->c.top_speed, offsetof(RiderControl, module_retired) - offsetof(RiderControl, top_speed));
    fnv.add(r->body->velocity, sizeof r->body->velocity);
    fnv.add(r->body->control_block, sizeof r->body->control_block);
    fnv.add(&r->c.jump, sizeof r->c.jump);
    fnv.add(&r->c.takeoff_tick, sizeof r->c.takeoff_tick);
    fnv.add(&r->c.landing_tick, sizeof r->c.landing_tick);
    fnv.add(&r->rider->mode.mode, sizeof r->rider->mode.mode);
    fnv.add(&r->rider->mode.submode, sizeof r->rider->mode.submode);
  }
  return fnv.h;
}

TEST(RiderStatus, ScriptedRidersRepeatBitForBit) {
  for (uint32_t rate : {60u, 90u}) EXPECT_EQ(run_riders(rate), run_riders(rate)) << rate;
  // The two rates must differ, otherwise a hash that missed the changing state would also pass the
  // comparison above.
  EXPECT_NE(run_riders(60), run_riders(90)) << "the drain follows the rate";
}

}  // namespace
