/*
 * Runs riders' control records behind the race session's table of operations.
 * rider_control_race_ops_fill puts the rider entries in a RaceSessionOps; the RiderRaceLinks tests
 * mostly call those entries directly, and the RiderRaceSession tests let race_session_reset_self
 * and race_session_roster_release reach them through a SessionRig. Both session calls can be held:
 * ZARN_EBUSY means that a rider is not ready, and calling again with the same arguments goes on.
 * The rider rigs of a session log to one place, the rig made last, so counts there cover all
 * riders.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "game/loop/game_module.h"
#include "game/rider/control/rider_race_links.h"
#include "tests/game/rider/control/life_rig.h"
#include "tests/support/race_doubles.h"

namespace {

// Counts whole lines equal to the given one, not lines that contain it.
size_t count_of(const std::vector<std::string>& log, const std::string& line) {
  return (size_t)std::count(log.begin(), log.end(), line);
}

RaceSessionOps filled_ops() {
  // The unbuilt table is copied and then filled, so entries that the fill does not set keep their
  // unbuilt answers and the shared table is not changed.
  RaceSessionOps ops = *race_session_ops_unbuilt();
  rider_control_race_ops_fill(&ops);
  return ops;
}

TEST(RiderRaceLinks, StatusReadsTheRiderAndItsControlRecord) {
  ControlRig r;
  const RaceSessionOps ops = filled_ops();
  r.rider->embedded.kind = RIDER_KIND_COMPUTER;
  r.rider->select.reset_pending = 1;
  // The load, reset and control errors get different numbers, 12, 7 and 5, so one read from the
  // wrong record shows.
  r.rider->lifecycle.load_error = 12;
  r.rider->ground.contact_timer = -1.0f;
  r.body->human = 0;
  r.c.reset_error = 7;
  r.c.control_error = 5;
  RiderStatus st;
  ASSERT_EQ(ops.rider_status(nullptr, r.rider.get(), &st), 0);
  EXPECT_EQ(st.active, 1u);
  EXPECT_EQ(st.reset_pending, 1u);
  EXPECT_EQ(st.resetting, 0u);
  EXPECT_EQ(st.computer, 1u);
  EXPECT_EQ(st.human, 0u);
  EXPECT_EQ(st.sound_pending, 0u);
  EXPECT_EQ(st.selection_index, 2);
  EXPECT_EQ(st.load_state, 7);
  EXPECT_EQ(st.load_error, 12);
  EXPECT_EQ(st.reset_error, 7);
  EXPECT_EQ(st.physics_error, 5);
  EXPECT_EQ(st.finish_time, -1.0f);

  r.rider->lifecycle.load_state = 6;
  r.rider->embedded.kind = RIDER_KIND_HUMAN;
  r.body->human = 1;
  r.c.resetting = 1;
  r.c.quiescing = 1;
  ASSERT_EQ(ops.rider_status(nullptr, r.rider.get(), &st), 0);
  EXPECT_EQ(st.active, 0u);
  EXPECT_EQ(st.computer, 0u);
  EXPECT_EQ(st.human, 1u);
  EXPECT_EQ(st.resetting, 1u);
  EXPECT_EQ(st.sound_pending, 1u) << "a quiesce under way still finishes the sound request";
  r.rider->embedded.kind = RIDER_KIND_REPLAY;
  ASSERT_EQ(ops.rider_status(nullptr, r.rider.get(), &st), 0);
  EXPECT_EQ(st.computer, 0u) << "a replay rider has no computer controller";
}

TEST(RiderRaceLinks, ARiderWithoutItsOwnControlRecordIsRefusedAndRetiresAtOnce) {
  ControlRig a, b;
  const RaceSessionOps ops = filled_ops();
  RiderStatus st;
  StepResult res;
  int32_t* index = nullptr;
  uint8_t* flag = nullptr;
  struct Case {
    const char* name;
    void (*spoil)(ControlRig& a, ControlRig& b);
    // Placement does not need the control record, so a broken link still answers 0; the rider
    // whose self link is wrong is refused.
    int placement;
  } cases[] = {
      {"no link", [](ControlRig& x, ControlRig&) { x.rider->attached.control = nullptr; }, 0},
      {"another rider's record", [](ControlRig& x, ControlRig& y) { x.rider->attached.control = &y.c; }, 0},
      {"foreign rider", [](ControlRig& x, ControlRig&) { x.rider->links.self = nullptr; }, ZARN_EINVAL},
  };
  for (const Case& k : cases) {
    // A spoiled link would carry over into the next case, so the record is linked again and
    // links.self restored first.
    ASSERT_EQ(rider_control_init(&a.c, a.rider.get(), a.body.get()), 0);
    a.rider->links.self = a.rider.get();
    k.spoil(a, b);
    EXPECT_EQ(rider_control_of(a.rider.get()), nullptr) << k.name;
    EXPECT_EQ(ops.rider_status(nullptr, a.rider.get(), &st), ZARN_EINVAL) << k.name;
    EXPECT_EQ(ops.rider_quiesce(nullptr, a.rider.get(), &res), ZARN_EINVAL) << k.name;
    RiderStepContext step = {};
    EXPECT_EQ(ops.rider_reset(nullptr, a.rider.get(), &step, &res), ZARN_EINVAL) << k.name;
    // Retire differs from the entries above: a rider without a record of its own has nothing to
    // shut down, so it answers done at once and a roster release need not wait for it. The record
    // that lost its link is not marked as retired.
    EXPECT_EQ(ops.rider_retire(nullptr, a.rider.get(), &res), 0) << k.name;
    EXPECT_EQ(res.done, 1u) << k.name;
    EXPECT_EQ(a.c.retire_done, 0u) << k.name;
    EXPECT_EQ(ops.rider_placement(nullptr, a.rider.get(), &index, &flag), k.placement) << k.name;
  }
  // The second case pointed a's link at b's record; b must still count as its owner.
  EXPECT_EQ(rider_control_of(b.rider.get()), &b.c);
  EXPECT_EQ(ops.rider_status(nullptr, b.rider.get(), nullptr), ZARN_EINVAL);
  EXPECT_EQ(ops.rider_retire(nullptr, b.rider.get(), nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_holds_player_borrow_of(a.rider.get()), 0);
  b.c.player_borrowed = 1;
  EXPECT_EQ(rider_holds_player_borrow_of(b.rider.get()), 1);
}

TEST(RiderRaceLinks, PlacementIsTheRidersOwnPairOfWords) {
  ControlRig r;
  const RaceSessionOps ops = filled_ops();
  int32_t* index = nullptr;
  uint8_t* flag = nullptr;
  ASSERT_EQ(ops.rider_placement(nullptr, r.rider.get(), &index, &flag), 0);
  EXPECT_EQ(index, &r.rider->operation.course_place);
  EXPECT_EQ(flag, &r.rider->operation.course_placed);
  // flag still holds the address from the call above; the refused call clears it, so a caller
  // cannot go on with an old pointer.
  EXPECT_EQ(ops.rider_placement(nullptr, r.rider.get(), nullptr, &flag), ZARN_EINVAL);
  EXPECT_EQ(flag, nullptr);
}

TEST(RiderRaceLinks, TheStepContextBecomesTheRidersControlContext) {
  ControlRig r;
  std::unique_ptr<GameModule> module(new GameModule());
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  gameplay->module = module.get();
  RaceSession* session = &gameplay->session;
  int profile = 0;
  RiderStepContext step = {};
  step.context = gameplay.get();
  step.session = session;
  step.profile = &profile;
  RiderControlContext out;

  // Without an own context: the module's records and the defaults.
  ASSERT_EQ(rider_control_context_from_step(&r.c, &step, &out), 0);
  EXPECT_EQ(out.gameplay, gameplay.get());
  EXPECT_EQ(out.session, session);
  EXPECT_EQ(out.profile, &profile);
  EXPECT_EQ(out.tuning, &module->tuning);
  EXPECT_EQ(out.path_set, &module->paths);
  EXPECT_EQ(out.random, &module->random);
  ASSERT_NE(out.settings, nullptr);
  EXPECT_EQ(out.settings->up_axis[2], 1.0f);
  ASSERT_NE(out.control, nullptr);
  // Addresses are compared here: the context points into the control tuning and holds no copy, so
  // that tuning must outlive the context.
  EXPECT_EQ(out.air_speed_kmh, &out.control->air_speed_kmh);
  EXPECT_EQ(*out.air_speed_kmh, 120.0f);
  EXPECT_EQ(out.landing_keep, &out.control->landing_keep);
  ASSERT_NE(out.place_radius, nullptr);
  EXPECT_EQ(*out.place_radius, 0.979166687f);
  ASSERT_NE(out.air_start_height, nullptr);
  EXPECT_EQ(*out.air_start_height, 2999.94263f);
  EXPECT_EQ(out.step_rate, 60u);
  EXPECT_EQ(out.anim_bank, nullptr);

  // The own context first; the step's gameplay and session over it.
  r.c.own_context = &r.ctx;
  // With the step's profile cleared the own one shows through, while gameplay and session still
  // come from the step although r.ctx is the base.
  step.profile = nullptr;
  int own_profile = 0;
  r.ctx.profile = &own_profile;
  ASSERT_EQ(rider_control_context_from_step(&r.c, &step, &out), 0);
  EXPECT_EQ(out.gameplay, gameplay.get());
  EXPECT_EQ(out.session, session);
  EXPECT_EQ(out.profile, &own_profile);
  EXPECT_EQ(out.tuning, r.ctx.tuning);
  EXPECT_EQ(out.control, r.ctx.control);
  EXPECT_EQ(out.settings, r.ctx.settings);
  EXPECT_EQ(out.anim_bank, r.ctx.anim_bank);
  EXPECT_EQ(out.script_instance, r.ctx.script_instance);
  EXPECT_EQ(out.path_set, &module->paths) << "the own context has none";

  // Without a game module no tuning, so no control tuning either.
  r.c.own_context = nullptr;
  gameplay->module = nullptr;
  ASSERT_EQ(rider_control_context_from_step(&r.c, &step, &out), 0);
  EXPECT_EQ(out.tuning, nullptr);
  EXPECT_EQ(out.control, nullptr);
  EXPECT_EQ(out.air_speed_kmh, nullptr);

  // A serial without its step record: the rate refuses and so does the conversion.
  step.staging_word = 3;
  EXPECT_EQ(rider_control_context_from_step(&r.c, &step, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_control_context_from_step(&r.c, nullptr, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_control_context_from_step(nullptr, &step, &out), ZARN_EINVAL);
  EXPECT_EQ(rider_control_context_from_step(&r.c, &step, nullptr), ZARN_EINVAL);
}

// A race session whose riders are real control records: the session's rider entries are
// this library's, the rest the scripted answers of the race doubles. The last rider rig
// made answers the control neighbours for all of them.
struct SessionRig {
  RaceRig race;
  std::unique_ptr<GameModule> module{new GameModule()};
  std::deque<std::unique_ptr<LifeRig>> riders;

  static RaceDoubles* of(void* c) { return static_cast<RaceDoubles*>(c); }
  // This double finishes a destroy on the first call: it empties the caller's handle and reports
  // done, so a release does not wait here.
  static int destroy(void* c, Rider** handle, StepResult* out) {
    of(c)->journal.push_back("destroy");
    *handle = nullptr;
    out->done = 1;
    return 0;
  }

  SessionRig(uint32_t humans, uint32_t computers) {
    race.context->module = module.get();
    RaceSessionOps& o = race.doubles.ops;
    // The fill comes first, so the scripted entries assigned below win where both set the same
    // one.
    rider_control_race_ops_fill(&o);
    o.rider_creation_params = [](void* c, Rider*, const RiderCreationParams** out) {
      *out = &of(c)->human_params;
      return 0;
    };
    o.rider_pair_table = [](void*, Rider* r, RiderPairEntry** out) {
      *out = r->nearby.pair;
      return 0;
    };
    o.rider_destroy_request = destroy;
    o.rider_group_destroy_request = destroy;
    EXPECT_EQ(race.init(), 0);
    RaceSession* s = race.session();
    // Humans take the first indices and computers the rest. With (1, 2), index 0 is the human, and
    // indices 1 and 2 go to opponents[0] and opponents[1]. The counts are raised together with the
    // slots, because the session's roster is written by hand here.
    for (uint32_t i = 0; i < humans + computers; ++i) {
      riders.emplace_back(new LifeRig());
      LifeRig& r = *riders.back();
      const bool human = i < humans;
      r.rider->embedded.kind = human ? RIDER_KIND_HUMAN : RIDER_KIND_COMPUTER;
      r.rider->select.selection = (int32_t)i;
      r.rider->select.player_index = human ? (int32_t)i : -1;
      r.rider->links.race_session = s;
      r.body->selection = (int32_t)i;
      r.body->human = human ? 1 : 0;
      r.profile.map(i, 3);
      // Makes the session's steps run with the rig's tuning and settings, since the context
      // conversion takes the own context first.
      r.c.own_context = &r.ctx;
      // All riders start in the air, so one that was reset stands out by its POSED mode.
      r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
      Rider* rider = r.rider.get();
      s->riders[i] = rider;
      if (human) {
        s->humans[i] = s->human_handles[i] = rider;
        ++s->human_count;
      } else {
        s->opponents[i - humans] = s->opponent_handles[i - humans] = rider;
        ++s->opponent_count;
      }
      ++s->rider_count;
    }
  }
  // The rigs go in the reverse of the order they were made in, the last one first, which a deque's
  // own destructor does not promise.
  ~SessionRig() {
    while (!riders.empty()) riders.pop_back();
  }
  LifeRig& last() { return *riders.back(); }
  RaceSession* session() { return race.session(); }
};

TEST(RiderRaceSession, AResetOfTheSessionResetsItsComputerRiders) {
  SessionRig s(1, 2);
  ASSERT_EQ(race_session_reset_self(s.session(), s.module.get(), 0), 0);
  EXPECT_EQ(s.session()->reset.owner, nullptr);
  EXPECT_EQ(s.race.doubles.publishes, 2u) << "each computer rider's result first";
  EXPECT_EQ(s.riders[0]->mode(), RIDER_MODE_AIR) << "a plain reset leaves the human alone";
  for (int i = 1; i < 3; ++i) {
    LifeRig& r = *s.riders[(size_t)i];
    EXPECT_EQ(r.mode(), RIDER_MODE_POSED) << i;
    EXPECT_EQ(r.c.reset_error, 0) << i;
    EXPECT_EQ(r.c.recovery_trigger, -1.0f) << i;
  }
  // Both resets are logged by the last rig, whichever rider they were for, hence 2 here and not 1
  // in each rig.
  EXPECT_EQ(count_of(s.last().d.log, "visual parts"), 2u);
}

TEST(RiderRaceSession, AResetWaitsOutAnotherRidersFrameAndALatchedErrorOnlyQuiesces) {
  SessionRig s(1, 2);
  // Two different stops are set up. The gate holds the whole reset until it opens and the call is
  // repeated; the latched 7 concerns one rider, whose mode stays while the reset as a whole still
  // answers 0.
  s.riders[2]->c.reset_error = 7;
  s.last().l.gate.frame_pass = 1;  // another rider's frame pass
  EXPECT_EQ(race_session_reset_self(s.session(), s.module.get(), 0), ZARN_EBUSY);
  EXPECT_EQ(s.riders[1]->mode(), RIDER_MODE_AIR);
  EXPECT_EQ(s.session()->reset.stage, 4u) << "held at the first computer rider";
  s.last().l.gate.frame_pass = 0;
  ASSERT_EQ(race_session_reset_self(s.session(), s.module.get(), 0), 0);
  EXPECT_EQ(s.riders[1]->mode(), RIDER_MODE_POSED);
  EXPECT_EQ(s.riders[2]->mode(), RIDER_MODE_AIR) << "the latched error stops its reset";
  EXPECT_EQ(count_of(s.last().l.log, "finish"), 1u) << "its sound request finished";
  EXPECT_EQ(s.session()->reset.result.error, 7) << "the session keeps the rider's error";
}

TEST(RiderRaceSession, TheRosterReleaseRetiresEveryRiderOnce) {
  SessionRig s(1, 2);
  RiderControl* controls[3];
  // The control records are remembered up front, because the release empties the session's rider
  // slots.
  for (int i = 0; i < 3; ++i) controls[i] = &s.riders[(size_t)i]->c;
  uint8_t load_args[4] = {};
  StepResult res;
  // A rider in the middle of its reset holds the release.
  controls[1]->resetting = 1;
  EXPECT_EQ(race_session_roster_release(s.session(), s.module.get(), load_args, &res), ZARN_EBUSY);
  EXPECT_EQ(controls[1]->retire_done, 0u);
  controls[1]->resetting = 0;
  // So does a rider whose retire must wait.
  s.last().l.wait = 1;
  EXPECT_EQ(race_session_roster_release(s.session(), s.module.get(), load_args, &res), ZARN_EBUSY);
  EXPECT_EQ(controls[0]->retire_done, 0u);
  s.last().l.wait = 0;
  int rc = ZARN_EBUSY;
  // The release may need several calls, so it is repeated while it answers ZARN_EBUSY. The limit
  // of 20 turns a release that gets stuck into a failed assertion instead of an endless loop.
  for (int calls = 0; rc == ZARN_EBUSY && calls < 20; ++calls)
    rc = race_session_roster_release(s.session(), s.module.get(), load_args, &res);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 0);
  for (RiderControl* c : controls) {
    EXPECT_EQ(c->retire_done, 1u);
    EXPECT_EQ(c->module_retired, 1u);
    EXPECT_EQ(c->shutdown_done, 1u);
  }
  const LifeDouble& l = s.last().l;
  // Three riders must give three lines of each kind; a shutdown repeated by one of the calls in
  // the loop would add a fourth.
  EXPECT_EQ(count_of(l.log, "scope release"), 3u) << "each shutdown ran once";
  EXPECT_EQ(count_of(l.log, "contact clear"), 3u);
  EXPECT_EQ(count_of(l.log, "nearby release"), 3u);
  EXPECT_EQ(count_of(s.race.doubles.journal, "destroy"), 3u);
  EXPECT_EQ(s.session()->rider_count, 0);
  for (Rider* r : s.session()->riders) EXPECT_EQ(r, nullptr);
  StepResult again;
  EXPECT_EQ(rider_retire(controls[0], &again), 0);
  EXPECT_EQ(again.done, 1u);
  EXPECT_EQ(count_of(l.log, "scope release"), 3u) << "a retired rider retires no more";
}

}  // namespace
