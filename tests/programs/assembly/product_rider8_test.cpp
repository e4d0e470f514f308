// The rider control's stats and level test, the watch's score and progress, the trick
// feedback's close, the path choice's controller slots and the sequences' rider facts,
// through the tables the product installs.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <memory>

#include "game/actors/chain_actor.h"
#include "game/actors/world_object.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/contact_neighbours.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/scope/rider_scope.h"
#include "game/rider/record/rider_record.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/rider/watch/watch_ops.h"
#include "game/world/collision/collision_object.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "script/host/script_sequences.h"
#include "tests/support/rider_builder.h"

namespace {

// A rider of selection slot 1 with its control record and body, over a profile whose
// character 4 has divisor 10 everywhere.
struct StatRig {
  RiderHandle rider = rider_build(RIDER_KIND_HUMAN);
  std::unique_ptr<RiderBody> body{new RiderBody()};
  RiderControl c = {};
  RiderProfileFixture f = rider_profile_build();
  RiderControlContext ctx = {};
  StatRig() {
    c.rider = rider.get();
    c.body = body.get();
    rider->attached.control = &c;
    rider->select.selection = 1;
    f.player(1, {.character = 4});
    ctx.profile = f.profile.get();
    ctx.options = f.session.get();
  }
};

using StatFn = int (*)(void*, RiderControl*, const RiderControlContext*, float*);

struct StatCase {
  const char* name;
  StatFn (*get)();
  void* (*context)();
  uint32_t rating;
};

const StatCase kStats[] = {
    {"speed", [] { return rider_control_ops()->speed_attribute; }, [] { return rider_control_ops()->context; }, 0},
    {"stat 1", [] { return rider_control_ops()->stat1_value; }, [] { return rider_control_ops()->context; }, 1},
    {"boost", [] { return rider_control_ops()->boost_attribute; }, [] { return rider_control_ops()->context; }, 2},
    {"stat 2", [] { return rider_air_ops()->stat2_value; }, [] { return rider_air_ops()->context; }, 2},
};

}  // namespace

// Each stat reads its own rating of the rider's character: the session's byte / 5 over the
// divisor, or the rider's stat level in its place, or 0.5 for a flagged player.
TEST(ProductRider8, TheStatsAreTheRatingsOfTheirIndex) {
  ASSERT_EQ(product_assembly_install(), 0);
  for (const StatCase& s : kStats) {
    StatRig rig;
    for (uint32_t k = 0; k < 7; ++k) rig.f.rating(0, 4, k, (int8_t)(5 * (k + 1)));  // rating k = (k + 1) / 10
    float v = -1.0f;
    ASSERT_EQ(s.get()(s.context(), &rig.c, &rig.ctx, &v), 0) << s.name;
    EXPECT_FLOAT_EQ(v, (float)(s.rating + 1) / 10.0f) << s.name;
    rig.rider->ground.attribute_row = 7;
    ASSERT_EQ(s.get()(s.context(), &rig.c, &rig.ctx, &v), 0) << s.name;
    EXPECT_FLOAT_EQ(v, 0.7f) << s.name << ": the stat level overrides the byte";
    rig.f.player(1, {.character = 4, .session_flags = 4});
    ASSERT_EQ(s.get()(s.context(), &rig.c, &rig.ctx, &v), 0) << s.name;
    EXPECT_EQ(v, 0.5f) << s.name;
    // Without options the gameplay's set-up is read.
    GameplayContext* gameplay = new GameplayContext();
    gameplay->session_state = rig.f.session.get();
    rig.ctx.options = nullptr;
    rig.ctx.gameplay = gameplay;
    ASSERT_EQ(s.get()(s.context(), &rig.c, &rig.ctx, &v), 0) << s.name;
    EXPECT_EQ(v, 0.5f) << s.name;
    delete gameplay;
    rig.ctx.gameplay = nullptr;
    rig.ctx.options = rig.f.session.get();
    // Refusals: a character out of range, a rider without a selection.
    rig.f.player(1, {.character = 10});
    EXPECT_EQ(s.get()(s.context(), &rig.c, &rig.ctx, &v), ZARN_ERANGE) << s.name;
    rig.rider->select.selection = -1;
    EXPECT_EQ(s.get()(s.context(), &rig.c, &rig.ctx, &v), ZARN_EINVAL) << s.name;
    EXPECT_EQ(v, 0.0f);
  }
}

// The profile is the context's, else the gameplay's, else the one the rider was made with.
TEST(ProductRider8, TheStatsPickTheContextsProfileFirst) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderControlOps* ops = rider_control_ops();
  StatRig rig;  // rating bytes 50 over the context's divisor 10: 1.0
  // The same player over divisors 20 (0.5) and 40 (0.25).
  auto other = [](int8_t divisor) {
    RiderProfileFixture f = rider_profile_build();
    f.player(1, {.character = 4});
    for (uint32_t a = 0; a < 15; ++a) f.divisor(4, a, divisor);
    return f;
  };
  RiderProfileFixture gameplay_profile = other(20);
  RiderProfileFixture own_profile = other(40);
  std::unique_ptr<GameplayContext> gameplay(new GameplayContext());
  gameplay->profile = gameplay_profile.profile.get();
  rig.ctx.gameplay = gameplay.get();
  rig.rider->embedded.params.profile = own_profile.profile.get();
  float v = -1.0f;
  ASSERT_EQ(ops->speed_attribute(ops->context, &rig.c, &rig.ctx, &v), 0);
  EXPECT_FLOAT_EQ(v, 1.0f) << "the context's";
  rig.ctx.profile = nullptr;
  ASSERT_EQ(ops->speed_attribute(ops->context, &rig.c, &rig.ctx, &v), 0);
  EXPECT_FLOAT_EQ(v, 0.5f) << "the gameplay's";
  gameplay->profile = nullptr;
  ASSERT_EQ(ops->speed_attribute(ops->context, &rig.c, &rig.ctx, &v), 0);
  EXPECT_FLOAT_EQ(v, 0.25f) << "the rider's own";
}

// Level 5 (rating bytes 25) needs 12000; values beyond the integers reach it, NaN is refused.
TEST(ProductRider8, TheLevelTestComparesTheValueWithTheThreshold) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderControlOps* ops = rider_control_ops();
  struct Case {
    float value;
    int rc;
    int32_t reached;
  } cases[] = {
      {11999.9f, 0, 0}, {12000.0f, 0, 1}, {1.0e12f, 0, 1}, {-1.0e12f, 0, 0}, {NAN, ZARN_EINVAL, 0},
  };
  for (const Case& k : cases) {
    StatRig rig;
    rig.f.ratings(0, 4, 25);
    int32_t out = -1;
    EXPECT_EQ(ops->level_reached(ops->context, &rig.c, &rig.ctx, k.value, &out), k.rc) << k.value;
    EXPECT_EQ(out, k.reached) << k.value;
  }
  StatRig rig;
  rig.f.ratings(0, 4, 25);
  rig.f.player(1, {.character = 4, .session_flags = 4});
  int32_t out = -1;
  ASSERT_EQ(ops->level_reached(ops->context, &rig.c, &rig.ctx, 1.0e6f, &out), 0);
  EXPECT_EQ(out, 0) << "a flagged player has no threshold";
}

TEST(ProductRider8, TheWatchReadsTheScoreAndTheRemainingDistance) {
  ASSERT_EQ(product_assembly_install(), 0);
  const WatchOps* w = watch_ops();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  float v = -1.0f;
  EXPECT_EQ(w->rider_score(w->context, r.get(), &v), 120) << "no trick feedback";
  TrickFeedback* tf = nullptr;
  ASSERT_EQ(trick_feedback_create(&tf), 0);
  tf->stats.score = 4321;
  r->attached.trick_feedback = tf;
  ASSERT_EQ(w->rider_score(w->context, r.get(), &v), 0);
  EXPECT_EQ(v, 4321.0f);
  r->path.remaining = 812.5f;
  ASSERT_EQ(w->rider_progress(w->context, r.get(), &v), 0);
  EXPECT_EQ(v, 812.5f);
  // The release closes the trick feedback and forgets it; a second close finds nothing.
  const RiderGraphicsReleaseOps* release = rider_graphics_release_ops();
  EXPECT_EQ(release->trick_feedback_close(r.get()), 0);
  EXPECT_EQ(r->attached.trick_feedback, nullptr);
  EXPECT_EQ(release->trick_feedback_close(r.get()), 0);
}

namespace {

struct SpeedCall {
  const void* node;
  const RiderControlContext* ctx;
};
SpeedCall g_call;

int recording_speed(RiderControl*, const void* node, const RiderControlContext* ctx, float* out) {
  g_call = {node, ctx};
  *out = 77.0f;
  return ctx->step_rate == 60 ? 0 : ZARN_EINVAL;
}

uint8_t always_computer(const RiderControl*) { return 1; }
const RiderController kWithSpeed = {
    nullptr, always_computer, recording_speed, nullptr, nullptr, nullptr, nullptr, nullptr};
const RiderController kBare = {};

}  // namespace

// The path choice asks the rider's controller: slot 1 whether it is a computer, slot 2 the
// speed target of a candidate path (with the control context of the step); 129 for a slot
// the controller lacks, 22 for a rider without a control record.
TEST(ProductRider8, ThePathChoiceAsksTheRidersController) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderContactNeighbours* n = rider_contact_neighbours();
  struct Case {
    const RiderController* table;
    int computer_rc;
    uint8_t computer;
    int speed_rc;
  } cases[] = {
      {&HUMAN_RIDER_CONTROLLER, 0, 0, 0},
      {&COMPUTER_RIDER_CONTROLLER, 0, 1, -1},
      {&kWithSpeed, 0, 1, 0},
      {&kBare, ZARN_ENOTSUP, 0, ZARN_ENOTSUP},
      {nullptr, ZARN_ENOTSUP, 0, ZARN_ENOTSUP},
  };
  const CoursePath* path = reinterpret_cast<const CoursePath*>(&g_call);
  RiderStepContext step = {};
  for (const Case& k : cases) {
    StatRig rig;
    rig.rider->links.controller = k.table;
    rig.body->human = k.table == &HUMAN_RIDER_CONTROLLER ? 1 : 0;
    uint8_t computer = 9;
    EXPECT_EQ(n->is_computer(n->context, rig.rider.get(), &computer), k.computer_rc);
    EXPECT_EQ(computer, k.computer);
    if (k.speed_rc < 0) continue;
    g_call = {};
    float v = -1.0f;
    EXPECT_EQ(n->path_speed_target(n->context, rig.rider.get(), path, &step, &v), k.speed_rc);
    if (k.table == &kWithSpeed) {
      EXPECT_EQ(v, 77.0f);
      EXPECT_EQ(g_call.node, path);
    }
  }
  RiderHandle loose = rider_build(RIDER_KIND_COMPUTER);
  loose->links.controller = &COMPUTER_RIDER_CONTROLLER;
  uint8_t computer = 9;
  EXPECT_EQ(n->is_computer(n->context, loose.get(), &computer), ZARN_EINVAL);
  float v = 0;
  EXPECT_EQ(n->path_speed_target(n->context, loose.get(), path, &step, &v), ZARN_EINVAL);
}

// The facts: the rider's slot in its session, and the body's human flag and velocity while
// it has a control record (else the record's kind and velocity).
TEST(ProductRider8, TheSequencesReadTheRidersFacts) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ScriptSequenceNeighbours* n = script_sequence_neighbours();
  std::unique_ptr<RaceSession> session(new RaceSession());
  StatRig human;
  RiderHandle computer = rider_build(RIDER_KIND_COMPUTER);
  session->riders[0] = computer.get();
  session->riders[2] = human.rider.get();
  session->rider_count = 3;
  human.rider->links.race_session = session.get();
  computer->links.race_session = session.get();
  human.body->human = 1;
  human.body->velocity[1] = 300.0f;
  human.rider->ground.velocity.v[1] = 5.0f;
  computer->ground.velocity.v[0] = 12.0f;
  ScriptRiderFacts f;
  ASSERT_EQ(n->rider_facts(n->context, human.rider.get(), &f), 0);
  EXPECT_EQ(f.index, 2);
  EXPECT_EQ(f.human, 1);
  EXPECT_EQ(f.velocity[1], 300.0f);
  ASSERT_EQ(n->rider_facts(n->context, computer.get(), &f), 0);
  EXPECT_EQ(f.index, 0);
  EXPECT_EQ(f.human, 0);
  EXPECT_EQ(f.velocity[0], 12.0f);
  human.body->human = 0;
  ASSERT_EQ(n->rider_facts(n->context, human.rider.get(), &f), 0);
  EXPECT_EQ(f.human, 0) << "the body's flag, not the record's kind";
  // Past the session's count, or outside a session: no index.
  session->rider_count = 2;
  ASSERT_EQ(n->rider_facts(n->context, human.rider.get(), &f), 0);
  EXPECT_EQ(f.index, -1);
  EXPECT_EQ(n->rider_facts(n->context, nullptr, &f), ZARN_EINVAL);
}

// The ground check turns a rider around only when it rides backwards at 4 km/h or more with
// no brake; the turn needs the body's animation root (120 without it). Both tables answer
// the same over the control record's body.
TEST(ProductRider8, TheGroundCheckTurnsOnlyABackwardsRider) {
  ASSERT_EQ(product_assembly_install(), 0);
  const AirPhysicsOps* air = air_physics_ops();
  const SubmodeBlockOps* blocks = submode_block_ops();
  struct Case {
    float along;  // velocity along the forward axis
    float brake;
    int rc;
  } cases[] = {
      {-100.0f, 0.0f, 0},                 // slower than 4 km/h backwards
      {300.0f, 0.0f, 0},                  // forwards
      {-300.0f, 0.5f, 0},                 // braking
      {-300.0f, 0.0f, ZARN_ENODATA},      // would turn, but the body has no animation root
  };
  for (const Case& k : cases) {
    for (int table = 0; table < 2; ++table) {
      StatRig rig;
      RiderBodyConstants constants;
      rider_body_constants_default(&constants);
      rig.ctx.settings = &constants;
      rig.body->forward_axis[1] = 1.0f;
      rig.body->velocity[1] = k.along;
      rig.body->control_block[3].value = k.brake;  // the brake triple
      RiderStepContext step = {};
      const RiderPhysicsContext pc = {&step, &rig.ctx};
      int turned = 9;
      const int rc = table == 0 ? air->pose_ground_check(air->context, rig.rider.get(), &pc, &turned)
                                : blocks->pose_ground_check(blocks->context, &rig.c, &rig.ctx, &turned);
      EXPECT_EQ(rc, k.rc) << k.along << " " << k.brake << " table " << table;
      EXPECT_EQ(turned, 0);
    }
  }
  int turned = 9;
  EXPECT_EQ(blocks->pose_ground_check(blocks->context, nullptr, nullptr, &turned), ZARN_EINVAL);
  EXPECT_EQ(turned, 0);
}

// The scope places the Rider record: the rebuild takes its position and orientation into
// the body, renormalises the orientation and gives the matrix rows back to the record.
TEST(ProductRider8, TheScopesTransformFollowsTheRecord) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderScopeOps* ops = rider_scope_ops();
  StatRig rig;
  Rider* r = rig.rider.get();
  const float position[4] = {10.0f, 20.0f, 30.0f, 1.0f};
  memcpy(r->position.bounds.position.v, position, sizeof position);
  // A half turn about z, scaled by 2.
  r->frame.orientation.v[2] = 2.0f;
  ASSERT_EQ(ops->update_transform(r), 0);
  EXPECT_NEAR(rig.body->orientation[2], 1.0f, 1e-5f);
  EXPECT_NEAR(r->frame.orientation.v[2], 1.0f, 1e-5f);
  EXPECT_EQ(rig.body->position[0], 10.0f);
  EXPECT_EQ(rig.body->world_matrix[12], 10.0f);
  EXPECT_NEAR(r->frame.axis_x.v[0], -1.0f, 1e-5f);
  EXPECT_NEAR(r->frame.axis_y.v[1], -1.0f, 1e-5f);
  EXPECT_NEAR(r->frame.axis_z.v[2], 1.0f, 1e-5f);
  // The pose needs the model of the rider's pose timeline; neither entry works without a
  // control record.
  EXPECT_EQ(ops->pose_apply(r), ZARN_ENODATA);
  RiderHandle loose = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(ops->update_transform(loose.get()), ZARN_ENODATA);
  EXPECT_EQ(ops->pose_apply(loose.get()), ZARN_ENODATA);
}

// The air trick's handplant try is the handplant's start: a context without its gameplay
// is refused and nothing is started.
TEST(ProductRider8, TheAirTricksHandplantTryIsTheHandplantStart) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderAirOps* ops = rider_air_ops();
  StatRig rig;
  int done = 9;
  EXPECT_EQ(ops->handplant_try(ops->context, &rig.c, &rig.ctx, &done), ZARN_EINVAL);
  EXPECT_EQ(done, 0);
}

// The gate pose needs the body's animation root and the context's constants; it stores
// submode 6 in the body, and the record follows once the pose started.
TEST(ProductRider8, TheStartGatePoseIsTheBodysGatePose) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderControlOps* ops = rider_control_ops();
  StatRig rig;
  EXPECT_EQ(ops->pose_start_gate(ops->context, &rig.c, &rig.ctx), ZARN_ENODATA) << "no constants";
  RiderBodyConstants constants;
  rider_body_constants_default(&constants);
  rig.ctx.settings = &constants;
  EXPECT_EQ(ops->pose_start_gate(ops->context, &rig.c, &rig.ctx), ZARN_EINVAL) << "no animation root";
  EXPECT_NE(rig.body->submode, 6);
  int records[4] = {};
  rig.ctx.anim_bank = reinterpret_cast<AnimDirectory*>(&records[0]);
  rig.ctx.anim_sets = reinterpret_cast<const AnimSet*>(&records[1]);
  rig.ctx.random = &records[2];
  rig.ctx.anim_root_record = &records[3];
  rig.body->anim.present = 1;
  rig.rider->mode.submode = 0;
  const int rc = ops->pose_start_gate(ops->context, &rig.c, &rig.ctx);
  EXPECT_EQ(rig.body->submode, 6);
  EXPECT_EQ(rig.rider->mode.submode, rc == 0 ? 6 : 0) << rc;
}

TEST(ProductRider8, TheScopeReadsTheAssembledSize) {
  ASSERT_EQ(product_assembly_install(), 0);
  const RiderScopeOps* ops = rider_scope_ops();
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  r->skeleton.scale = 1.3f;
  float v = -1.0f;
  EXPECT_EQ(ops->rider_scale(r.get(), &v), ZARN_ENODATA) << "not assembled yet";
  r->skeleton.assembled = 1;
  ASSERT_EQ(ops->rider_scale(r.get(), &v), 0);
  EXPECT_EQ(v, 1.3f);
}

// The line choice runs in the session's step context: a rider without a session's is
// refused before anything is chosen.
TEST(ProductRider8, TheLineChoiceNeedsTheSessionsStepContext) {
  ASSERT_EQ(product_assembly_install(), 0);
  const ComputerControllerOps* ops = computer_controller_ops();
  StatRig rig;
  EXPECT_EQ(ops->line_choose(ops->context, &rig.c, &rig.ctx, 0), ZARN_ENODATA);
  std::unique_ptr<RaceSession> session(new RaceSession());
  rig.ctx.session = session.get();
  EXPECT_NE(ops->line_choose(ops->context, &rig.c, &rig.ctx, 1), 0) << "a session that is not open";
  EXPECT_EQ(ops->line_choose(ops->context, nullptr, &rig.ctx, 0), ZARN_EINVAL);
}

// The tumble's bounds: the box around the rider's own position along the body's rows.
TEST(ProductRider8, TheTumblesBoundsFollowTheBody) {
  ASSERT_EQ(product_assembly_install(), 0);
  const TumbleOps* ops = tumble_ops();
  StatRig rig;
  Rider* r = rig.rider.get();
  const float at[4] = {1000.0f, 2000.0f, 3000.0f, 1.0f};
  memcpy(r->position.bounds.position.v, at, sizeof at);
  // Rows: side along y, forward along -x, up along z.
  float* m = rig.body->world_matrix;
  m[1] = 1.0f;
  m[4] = -1.0f;
  m[10] = 1.0f;
  RiderStepContext step = {};
  const RiderPhysicsContext pc = {&step, &rig.ctx};
  ASSERT_EQ(ops->bounds_refresh(ops->context, r, &pc), 0);
  EXPECT_EQ(r->position.bounds.min.v[0], 850.0f);
  EXPECT_EQ(r->position.bounds.max.v[0], 1150.0f);
  EXPECT_EQ(r->position.bounds.min.v[1], 1900.0f);
  EXPECT_EQ(r->position.bounds.max.v[1], 2100.0f);
  EXPECT_EQ(r->position.bounds.min.v[2], 2950.0f);
  EXPECT_EQ(r->position.bounds.max.v[2], 3250.0f);
  EXPECT_EQ(r->frame.sphere.radius, 250.0f);
  RiderHandle loose = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(ops->bounds_refresh(ops->context, loose.get(), &pc), ZARN_EINVAL);
}

// The chain rail's part word is the third word of the part's collision row; a missing set
// or a part beyond its rows is 120.
TEST(ProductRider8, TheChainRailReadsThePartsCollisionRow) {
  ASSERT_EQ(product_assembly_install(), 0);
  // The install gives back the table it replaces: the product's goes straight back.
  const ChainRailOps* ops = chain_rail_ops_install(nullptr);
  chain_rail_ops_install(ops);
  std::unique_ptr<WorldObject> object(new WorldObject());
  uint32_t word = 9;
  EXPECT_EQ(ops->part_property(ops->context, object.get(), 0, &word), ZARN_ENODATA) << "no collision";
  EXPECT_EQ(word, 0u);
  const uint32_t rows[2][3] = {{1, 2, 0x00070000u}, {4, 5, 0xFFFF0000u}};
  CollisionMeshSet mesh = {};
  mesh.rows = rows;
  mesh.part_count = 2;
  ObjectCollision collision = {nullptr, &mesh, nullptr};
  object->collision = &collision;
  ASSERT_EQ(ops->part_property(ops->context, object.get(), 0, &word), 0);
  EXPECT_EQ(word, 0x00070000u);
  ASSERT_EQ(ops->part_property(ops->context, object.get(), 1, &word), 0);
  EXPECT_EQ(word, 0xFFFF0000u);
  EXPECT_EQ(ops->part_property(ops->context, object.get(), 2, &word), ZARN_ENODATA);
  EXPECT_EQ(ops->part_property(ops->context, nullptr, 0, &word), ZARN_EINVAL);
}
