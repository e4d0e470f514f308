/*
 * Steps a rider through reset, respawn, quiesce, retire and shutdown with doubles that log each
 * outside call and can be told to stay busy or fail. These operations are resumable: ZARN_EBUSY
 * means call again, and StepResult tells whether the work is done and carries a first and a second
 * error. A failed reset latches in reset_error, after which further resets just finish the sound
 * request. The last test repeats whole sequences and compares digests of the placed state.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "game/rider/record/rider_utils.h"
#include "game/world/types/course_path_types.h"
#include "game/world/world_records.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/course_paths.h"
#include "gfx/model/model_data.h"
#include "tests/support/course_path_builder.h"
#include "tests/support/rider_builder.h"
#include "host/common/results.h"
#include "tests/support/body_rig.h"
#include "tests/game/rider/control/life_rig.h"

namespace {

bool logged(const ControlDouble& d, const std::string& line) {
  return std::find(d.log.begin(), d.log.end(), line) != d.log.end();
}

// With finish_after at 2 the sound request is busy once and ends on the second call. The reset
// error 5 is reported in res.error from the first call on, while the finish's own error 7 becomes
// both the return code and reset_error2.
TEST(RiderLifecycle, QuiesceFinishesTheSoundRequestOnlyAfterAFailedReset) {
  LifeRig r;
  StepResult res;
  EXPECT_EQ(rider_quiesce(&r.c, nullptr), ZARN_EINVAL);
  EXPECT_EQ(rider_quiesce(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(r.l.log.empty()) << "nothing to quiesce";
  r.c.reset_error = 5;
  r.l.finish_after = 2;
  r.l.finish_error2 = 7;
  EXPECT_EQ(rider_quiesce(&r.c, &res), ZARN_EBUSY);
  EXPECT_EQ(res.done, 0u);
  EXPECT_EQ(res.error, 5);
  EXPECT_EQ(r.c.quiescing, 1);
  EXPECT_EQ(rider_quiesce(&r.c, &res), 7);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error2, 7);
  EXPECT_EQ(r.c.reset_error2, 7);
  EXPECT_EQ(r.c.quiescing, 0);
  // A reset in progress makes quiesce busy whatever was finished before.
  r.c.resetting = 1;
  EXPECT_EQ(rider_quiesce(&r.c, &res), ZARN_EBUSY);
}

// The old error 120 comes back in res.error while the call itself returns 0, because the quiesce
// succeeded. rider_reset_code folds the two into a single return code.
TEST(RiderLifecycle, ResetWithAFailedResetOnlyQuiesces) {
  LifeRig r;
  r.c.reset_error = 120;
  r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  StepResult res;
  EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 120);
  EXPECT_EQ(r.l.log, std::vector<std::string>{"finish"});
  EXPECT_EQ(r.mode(), RIDER_MODE_GROUND) << "no reset body ran";
  int done = 0;
  EXPECT_EQ(rider_reset_code(&r.c, &r.ctx, &done), 120);
  EXPECT_EQ(done, 1);
}

TEST(RiderLifecycle, ResetWaitsUnlessHeldInTheFramePass) {
  struct Case {
    const char* name;
    // Judging by the rows, the flags are in order: stopping, inside the frame pass, top frame,
    // rider operation pending. Outside the frame pass the slot does not matter. Inside it, the
    // reset needs the top frame, the rider in its session slot and a context that names the
    // rider's own session.
    RiderResetGate gate;
    bool in_slot;
    bool own_session;
    int rc;
  } cases[] = {
      {"no frame pass", {0, 0, 0, 0}, false, true, 0},
      {"stopping", {1, 0, 0, 0}, true, true, ZARN_EBUSY},
      {"frame pass, held", {0, 1, 1, 0}, true, true, 0},
      {"frame pass, another rider's slot", {0, 1, 1, 0}, false, true, ZARN_EBUSY},
      {"frame pass, not the top frame", {0, 1, 0, 0}, true, true, ZARN_EBUSY},
      {"frame pass, another session", {0, 1, 1, 0}, true, false, ZARN_EBUSY},
      {"rider operation pending", {0, 0, 0, 1}, true, true, ZARN_EBUSY},
  };
  for (const Case& k : cases) {
    LifeRig r;
    RaceSession* s = r.session.get();
    r.rider->links.race_session = s;
    s->context = r.ctx.gameplay;
    Rider other;
    // Another rider in the slot makes this one count as not held.
    s->riders[2] = k.in_slot ? r.rider.get() : &other;
    std::unique_ptr<RaceSession> foreign(new RaceSession());
    if (!k.own_session) r.ctx.session = foreign.get();
    r.l.gate = k.gate;
    r.rider->lifecycle.load_state = 5;  // not active: a reset that runs is done at once
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), k.rc) << k.name;
    EXPECT_EQ(res.done, k.rc == 0 ? 1u : 0u) << k.name;
  }
}

// The offset along y is 90 units per unit of scale, measured from 200 at scale 1. Scale 0.75 gives
// 200 - 0.25 * 90 = 177.5 and 1.25 gives 222.5, while x stays on the node.
TEST(RiderLifecycle, LineUpMovesBackBySizeScale) {
  struct Case {
    float scale;
    float y;
  } cases[] = {{1.0f, 200.0f}, {0.75f, 177.5f}, {1.25f, 222.5f}};
  for (const Case& k : cases) {
    LifeRig r;
    r.l.size_scale = k.scale;
    // Values no case expects, so a placement that writes nothing cannot pass.
    r.body->position[0] = r.body->position[1] = -1.0f;
    EXPECT_EQ(rider_place_at_path_node(&r.c, &r.ctx, 1, 2, 1, 0.0f, 5), 0);
    EXPECT_EQ(r.body->position[0], 100.0f) << k.scale;
    EXPECT_EQ(r.body->position[1], k.y) << k.scale;
    EXPECT_EQ(r.c.rider->attach.attachments_dirty, 1) << "the attachments are rebuilt after a placement";
  }
  LifeRig r;
  r.ctx.path_set = nullptr;
  EXPECT_EQ(rider_place_at_path_node(&r.c, &r.ctx, 1, 2, 1, 0.0f, 5), ZARN_ENODATA);
}

// Kind 0 ends posed in the gate, kind 2 cruising on the ground and kind 1 airborne. Each case
// expects its own position, so a mix-up of start points shows too.
TEST(RiderLifecycle, ResetEndsByStartKindInTheGateOnTheGroundOrInTheAir) {
  struct Case {
    int32_t kind, node;
    int32_t mode, submode;
    float x, y;
  } cases[] = {
      {0, 0, RIDER_MODE_POSED, RIDER_SUB_START_GATE, 100.0f, 200.0f},
      {2, 1, RIDER_MODE_GROUND, RIDER_SUB_CRUISE, 500.0f, 600.0f},
      {1, 0, RIDER_MODE_AIR, RIDER_SUB_AIRBORNE, 300.0f, 400.0f},
  };
  for (const Case& k : cases) {
    LifeRig r;
    r.state(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    r.l.start_kind = k.kind;
    r.l.start_node = k.node;
    r.tick(321);
    // Dirty values in the counters and latches, so the checks below prove that the reset cleared
    // them.
    r.c.event_counters[0] = 4.0f;
    r.c.recovery_trigger = 2.0f;
    r.c.control_error = 33;
    r.c.boost_error = 5;
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0) << k.kind;
    EXPECT_EQ(res.done, 1u);
    EXPECT_EQ(r.c.reset_error, 0) << k.kind;
    EXPECT_EQ(r.mode(), k.mode) << k.kind;
    EXPECT_EQ(r.submode(), k.submode) << k.kind;
    EXPECT_EQ(r.body->position[0], k.x) << k.kind;
    EXPECT_EQ(r.body->position[1], k.y) << k.kind;
    EXPECT_EQ(r.c.reset_tick, 321);
    // The trigger goes back to -1, not to 0 like the counters.
    EXPECT_EQ(r.c.recovery_trigger, -1.0f);
    EXPECT_EQ(r.c.event_counters[0], 0.0f);
    EXPECT_EQ(r.c.resetting, 0);
    EXPECT_EQ(r.c.control_error, 0) << "latched errors stay only until the reset";
    EXPECT_EQ(r.c.boost_error, 0);
    if (k.kind == 1) {
      EXPECT_EQ(r.body->position[2], 50.0f + 2999.94263f) << "dropped from the air start height";
      EXPECT_EQ(r.d.trick_types, std::vector<int32_t>{1});
    }
    if (k.kind == 2) {
      EXPECT_TRUE(logged(r.d, "commit"));
      EXPECT_EQ(r.body->velocity[1], 833.333374f) << "launched along the forward row";
      EXPECT_TRUE(logged(r.d, "script restart"));
    }
  }
}

// A zero flag in the start record leaves the current boost of 0.9 alone. With the flag set,
// boost_enable decides: 1 gives the start boost 0.25, 3 empties it and 0 fills it to 1.
TEST(RiderLifecycle, ResetGivesTheStartBoostByBoostEnable) {
  struct Case {
    uint8_t flag;
    int32_t enable;
    float boost;
  } cases[] = {{0, 1, 0.9f}, {1, 1, 0.25f}, {1, 3, 0.0f}, {1, 0, 1.0f}};
  for (const Case& k : cases) {
    LifeRig r;
    r.start_record[0] = k.flag;
    r.c.boost_enable = k.enable;
    r.c.boost = 0.9f;
    r.c.start_boost = 0.25f;
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
    EXPECT_EQ(r.c.boost, k.boost) << (int)k.flag << " " << k.enable;
  }
}

// The body fails on the missing start record and the same call goes on to quiesce, so it returns 0
// and the failure is seen in reset_error and res.error.
TEST(RiderLifecycle, AFailedResetBodyLatchesAndLaterResetsOnlyQuiesce) {
  LifeRig r;
  r.ctx.start_record = nullptr;
  StepResult res;
  EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
  EXPECT_EQ(r.c.reset_error, ZARN_ENODATA);
  EXPECT_EQ(res.error, ZARN_ENODATA);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(r.l.log, std::vector<std::string>{"finish"});
  // Putting the record back does not help, since the latched error is checked before the body.
  r.ctx.start_record = r.start_record;
  r.d.log.clear();
  EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0);
  EXPECT_EQ(res.error, ZARN_ENODATA);
  EXPECT_TRUE(r.d.log.empty()) << "the body does not run again";
}

// A null self link means there is nothing to retire, so no resource is touched.
TEST(RiderLifecycle, RetireWithoutSelfIsDoneAtOnce) {
  LifeRig r;
  r.rider->links.self = nullptr;
  StepResult res;
  EXPECT_EQ(rider_retire(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(r.l.log.empty());
}

TEST(RiderLifecycle, RetireAndShutdownRunOnce) {
  LifeRig r;
  r.l.finish_after = 2;
  StepResult res;
  r.l.wait = 1;
  EXPECT_EQ(rider_retire(&r.c, &res), ZARN_EBUSY);
  EXPECT_TRUE(r.l.log.empty()) << "waits for the session and the contact list first";
  r.l.wait = 0;
  int calls = 0;
  int rc;
  // The call limit turns a retire that stays busy into a failed check instead of a hang.
  while ((rc = rider_retire(&r.c, &res)) == ZARN_EBUSY && ++calls < 10) {
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(res.done, 1u);
  // The order is part of the contract: the scope goes first, then the sound request is finished,
  // and the contact and nearby lists are released after the unbind. Finish and unbind appear twice
  // because each was busy once.
  EXPECT_EQ(r.l.log, (std::vector<std::string>{"scope release", "finish", "finish", "unbind", "unbind",
                                               "contact clear", "nearby release"}));
  EXPECT_EQ(r.c.module_retired, 1u);
  EXPECT_EQ(r.c.retire_done, 1u);
  EXPECT_EQ(r.c.shutdown_done, 1u);
  r.l.log.clear();
  EXPECT_EQ(rider_retire(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  // Retire has already run the shutdown, so this step just reports it done.
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), 0);
  EXPECT_EQ(res.done, 1u);
  EXPECT_TRUE(r.l.log.empty()) << "neither runs twice";
}

TEST(RiderLifecycle, ShutdownKeepsTheFirstErrorsAndWaitsForTheScope) {
  LifeRig r;
  r.c.reset_error2 = 0;
  r.l.finish_error = 9;
  r.l.finish_error2 = 11;
  r.c.scope_links_held = 1;
  StepResult res;
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), ZARN_EBUSY);  // the unbind needs two calls
  // The first error is visible while the shutdown is still busy.
  EXPECT_EQ(res.error, 9);
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), ZARN_EBUSY) << "a scope link is still held";
  EXPECT_EQ(r.c.shutdown_done, 0u);
  r.c.scope_links_held = 0;
  // Once done, the second error is the return code and the first stays in res.error.
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), 11);
  EXPECT_EQ(res.done, 1u);
  EXPECT_EQ(res.error, 9);
  EXPECT_EQ(res.error2, 11);
  EXPECT_EQ(r.c.retire_error, 9);
  EXPECT_EQ(r.c.retire_error2, 11);
  // The resetting check comes ahead of the finished shutdown.
  r.c.resetting = 1;
  EXPECT_EQ(rider_shutdown_step(&r.c, &res), ZARN_EBUSY);
}

// The two errors are chosen separately and zero means none. In the second row error is the retire
// error 5, but retire2 is 0, so error2 falls through to the module's 4.
TEST(RiderLifecycle, StatusFillPrefersHardRetireThenRetireThenModuleErrors) {
  struct Case {
    int32_t hard, retire, module, retire2, module2;
    int32_t error, error2;
  } cases[] = {
      {0, 0, 3, 0, 4, 3, 4}, {0, 5, 3, 0, 4, 5, 4}, {6, 5, 3, 7, 4, 6, 7},
  };
  for (const Case& k : cases) {
    LifeRig r;
    r.c.retire_error_hard = k.hard;
    r.c.retire_error = k.retire;
    r.c.module_error = k.module;
    r.c.retire_error2 = k.retire2;
    r.c.module_error2 = k.module2;
    StepResult res;
    // Set beforehand to show that the fill clears it.
    res.done = 1;
    rider_status_fill(&r.c, &res);
    EXPECT_EQ(res.done, 0u);
    EXPECT_EQ(res.error, k.error);
    EXPECT_EQ(res.error2, k.error2);
  }
}

TEST(RiderLifecycle, RespawnLatchesItsFailureAndRefusesWhileResetting) {
  LifeRig r;
  r.state(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  r.c.resetting = 1;
  EXPECT_EQ(rider_respawn_default(&r.c, &r.ctx), ZARN_EBUSY);
  r.c.resetting = 0;
  const uint64_t records = r.paths.data.record_count;
  // Without records there is no node to go to, so the respawn gives up before changing anything
  // that needs a latch.
  r.paths.data.record_count = 0;
  EXPECT_EQ(rider_respawn(&r.c, &r.ctx, 1), ZARN_ENODATA) << "no records";
  EXPECT_EQ(r.c.reset_error, 0) << "a missing node is not latched";
  r.paths.data.record_count = records;
  // This failure comes after the commit, with the rider already partly changed, so it is latched.
  // The resetting flag must still drop, or later calls would stay busy.
  r.ctx.place_radius = nullptr;
  EXPECT_EQ(rider_respawn_default(&r.c, &r.ctx), ZARN_EINVAL);
  EXPECT_EQ(r.c.reset_error, ZARN_EINVAL);
  EXPECT_EQ(r.c.resetting, 0);
  EXPECT_TRUE(logged(r.d, "commit"));
  EXPECT_EQ(rider_respawn_default(&r.c, &r.ctx), ZARN_EINVAL) << "latched";
}

// FNV-1a over the placed state of a rider.
uint64_t digest(uint64_t h, const void* p, size_t n) {
  const uint8_t* b = (const uint8_t*)p;
  // Takes the running hash as input, so calls chain and the order of the fields matters.
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  return h;
}

// Gives each selection a fresh rig and its own start kind, size and tick. Selection 4, for
// example, gets kind 1, a scale of about 1.15 and tick 104. The digest is taken after all three
// steps.
uint64_t six_riders(uint32_t rate) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t sel = 0; sel < 6; ++sel) {
    LifeRig r;
    r.ctx.step_rate = rate;
    r.rider->select.selection = sel;
    r.body->selection = sel;
    r.profile.map((uint32_t)sel, 3);
    r.l.start_kind = sel % 3;
    r.l.start_node = 1;
    r.l.size_scale = 0.75f + 0.1f * (float)sel;
    r.tick(100 + (uint32_t)sel);
    StepResult res;
    EXPECT_EQ(rider_reset(&r.c, &r.ctx, &res), 0) << sel;
    EXPECT_EQ(rider_respawn(&r.c, &r.ctx, 2), 0) << sel;
    EXPECT_EQ(rider_place_at_path_node(&r.c, &r.ctx, 1, 2, 1, 0.0f, 5), 0) << sel;
    const RiderBody* b = r.body.get();
    h = digest(h, b->position, sizeof b->position);
    h = digest(h, b->orientation, sizeof b->orientation);
    h = digest(h, b->world_matrix, sizeof b->world_matrix);
    h = digest(h, b->velocity, sizeof b->velocity);
    // Hashes mode and submode as one run of bytes, which relies on them being the first two fields
    // with no gap between them.
    h = digest(h, &r.rider->mode, sizeof r.rider->mode.mode + sizeof r.rider->mode.submode);
  }
  return h;
}

TEST(RiderLifecycle, SixRidersResetRespawnedAndPlacedDigestTheSameTwice) {
  // Each rate is compared with itself, not with the other rate or a stored value. This catches
  // state that leaks between runs or is left unset, but not a change in behaviour that repeats.
  for (uint32_t rate : {60u, 90u}) EXPECT_EQ(six_riders(rate), six_riders(rate)) << rate;
}

}  // namespace
