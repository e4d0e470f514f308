// The player frame's per-rider entries the product fills over the rider's own animation
// player: the physics stage's advance and trace view, the pose-only play, the ground
// stages' state word and the rider steps' look layers, wait timer and boost fade.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_rider_drive.h"
#include "game/rider/frame/course_tracking.h"
#include "game/rider/model/rider_anim.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/model/model_pose.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/player_frame.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/scope/rider_scope.h"
#include "game/world/world_holder.h"
#include "game/actors/world_object.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/control/rider_race_links.h"
#include "tests/programs/assembly/anim_rider.h"
#include "tests/support/collision_builders.h"
#include "tests/support/ground_rig.h"
#include "tests/support/rider_contact_rig.h"

namespace {

// A rider over an animation rig with a step context whose gameplay has a game module and
// a world holder with render settings.
struct StageRider : AnimRider {
  StageRider() {
    // Zeroed bytes are enough to make the settings pointer non-null; the advance test sets it to
    // null to get 120.
    holder->render_settings = reinterpret_cast<RenderSettings*>(settings);
    gameplay->course_slots.world = holder.get();
    // The boost fade drains at these two rates: a step of 0.1 takes 0.1 off the gauge for kind 1
    // and 0.5 for kind 2.
    module->one = 1.0f;
    module->five = 5.0f;
    gameplay->module = module.get();
    step.session = &session;
    step.context = gameplay.get();
    own.random = &rig.random;
    c.own_context = &own;
    load_reset();
  }
  // The control record belongs to the base and outlives this struct's own members, so its pointer
  // to own is dropped before own is destroyed.
  ~StageRider() { c.own_context = nullptr; }
  alignas(16) unsigned char settings[64] = {};
  std::unique_ptr<WorldHolder> holder = std::make_unique<WorldHolder>();
  std::unique_ptr<GameplayContext> gameplay = std::make_unique<GameplayContext>();
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  RaceSession session = {};
  RiderStepContext step = {};
  RiderControlContext own = {};
};

TEST(ProductFrameStages, DriveValuesComeFromTheirApproachChannelsAndTheRidersOwnFields) {
  RiderHandle r = rider_build(RIDER_KIND_HUMAN);
  // Each channel holds 100 plus its own index, so a wrong mapping shows which channel was read. C
  // and H come from the mode fields and are negative, so they cannot be mistaken for a channel.
  for (uint32_t ch = 0; ch < RIDER_APPROACH_CHANNELS; ++ch) r->ground.approach[ch].value = 100.0f + (float)ch;
  r->mode.drive_c = -3.0f;
  r->mode.drive_h = -8.0f;
  r->ground.travel_stance = 1;
  r->select.grab_kind = 7;
  AnimRiderDrive d;
  ASSERT_EQ(anim_rider_drive_of(r.get(), &d), 0);
  // A to L: channels 1, 6, (C), 11, 7, 15, 16, (H), 12, 10, 14, 13.
  const float want[12] = {101, 106, -3, 111, 107, 115, 116, -8, 112, 110, 114, 113};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(d.drive[i], want[i]) << "drive value " << (char)('A' + i);
  EXPECT_EQ(d.stance, 1);
  EXPECT_EQ(d.variant, 7);
  EXPECT_EQ(d.scope_sound[0] | d.scope_sound[1], 0);
  EXPECT_EQ(anim_rider_drive_of(nullptr, &d), 22);
}

// The drive value's sign picks the side clip and its size is the weight. With A at 0.25, stance 0
// plays clip 16 at 0.25; stance 1 turns it into -0.25 and plays clip 17 at the same weight. A time
// scale of 2 moves the main clip by 2/60 second.
TEST(ProductFrameStages, AdvanceBlendsBySideDriveAndMovesByTheTimeScale) {
  // Animation 7 is a three-way side blend: main clip 15, sides 16 (positive) and 17.
  for (uint8_t stance : {0, 1}) {
    StageRider a;
    // The last argument is the layer, which is why the node is read from layer 2 below.
    a.rig.record(7, 3, 0, 2);
    ASSERT_TRUE(a.rig.start(7, 15));
    a.rider->ground.approach[1].value = 0.25f;  // drive value A
    a.rider->ground.travel_stance = stance;
    a.rider->motion.time_scale = 2.0f;
    const PhysicsStageOps* o = physics_stage_ops();
    ASSERT_EQ(o->animation_advance(o->context, a.rider.get(), &a.step), 0);
    const AnimNode* n = a.rig.player->layers[2].head;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->instances[1].location, a.rig.location(stance ? 17 : 16)) << "stance negates the drive value";
    EXPECT_FLOAT_EQ(n->instances[1].weight, 0.25f);
    EXPECT_FLOAT_EQ(n->instances[0].time, 2.0f / 60.0f);
  }
  StageRider a;
  a.holder->render_settings = nullptr;
  const PhysicsStageOps* o = physics_stage_ops();
  EXPECT_EQ(o->animation_advance(o->context, a.rider.get(), &a.step), 120);
  a.rider->skeleton.anim.player = nullptr;
  // The settings go back first, so that the second 120 can only come from the null player.
  a.holder->render_settings = reinterpret_cast<RenderSettings*>(a.settings);
  EXPECT_EQ(o->animation_advance(o->context, a.rider.get(), &a.step), 120);
  a.rider->skeleton.anim.player = a.rig.player;
}

// Uses the same side blend as the physics advance: -0.5 picks clip 17 at weight 0.5. The time
// scale of 2 is set to show that this entry ignores it, moving 1/60 second where the advance would
// move 2/60.
TEST(ProductFrameStages, PoseOnlyPlayAdvancesOneFrameTickWithTheSameDrive) {
  StageRider a;
  a.rig.record(7, 3, 0, 2);
  ASSERT_TRUE(a.rig.start(7, 15));
  a.rider->ground.approach[1].value = -0.5f;
  a.rider->motion.time_scale = 2.0f;
  const PlayerFrameStageOps* o = player_frame_stage_ops();
  ASSERT_EQ(o->animation_play(o->context, a.rider.get(), &a.step, nullptr), 0);
  const AnimNode* n = a.rig.player->layers[2].head;
  EXPECT_EQ(n->instances[1].location, a.rig.location(17));
  EXPECT_FLOAT_EQ(n->instances[1].weight, 0.5f);
  EXPECT_FLOAT_EQ(n->instances[0].time, 1.0f / 60.0f) << "a frame tick, whatever the time scale";
}

TEST(ProductFrameStages, StateWordAndTraceViewReadTheBodyAndArmLayers) {
  StageRider a;
  a.rig.record(kBodyId, 0, 0, 2);
  // Three layers play at once: the body on 2, the arm on 1 and animation 50 on 0. The state word
  // must pick the body's id from among them.
  a.rig.record(323, 0, 0, 1);
  a.rig.record(50, 0, 0, 0);
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  ASSERT_TRUE(a.rig.start(323, 9));
  ASSERT_TRUE(a.rig.start(50, 4));
  a.rig.player->layers[0].head->instances[0].time = 0.5f;
  int32_t state = 0;
  EXPECT_EQ(ground_ops()->anim_state(ground_ops()->context, a.rig.player, &state), 0);
  EXPECT_EQ(state, kBodyId);
  PhysicsAnimView v;
  const PhysicsStageOps* o = physics_stage_ops();
  ASSERT_EQ(o->anim_view(o->context, a.rider.get(), &v), 0);
  EXPECT_EQ(v.has_bank, 1u);
  EXPECT_EQ(v.arm, 323u);
  EXPECT_EQ(v.base, (uint32_t)kBodyId);
  // A flag and not an id: layer 0 has a node, and its main clip's time of 0.5 is reported beside
  // it.
  EXPECT_EQ(v.first_layer, 1u);
  EXPECT_EQ(v.first_layer_time, 0.5f);
  // The view's node lists begin at layer 1, so list 0 holds the arm's clip 9 and list 1 the body
  // clip.
  ASSERT_EQ(v.node_count[0], 1u);
  ASSERT_EQ(v.node_count[1], 1u);
  EXPECT_EQ(v.nodes[0][0].clip, 9u);
  EXPECT_EQ(v.nodes[1][0].clip, (uint32_t)kBodyClip);
  a.rider->skeleton.anim.player = nullptr;
  EXPECT_EQ(o->anim_view(o->context, a.rider.get(), &v), 120);
  a.rider->skeleton.anim.player = a.rig.player;
}

TEST(ProductFrameStages, LookStepRatesTheLookLayersAndSwitchesAnEnabledChannel) {
  StageRider a;
  // Each look animation plays clip (id - 400) on its channel's layer.
  static AnimSetIndex index[ANIM_SET_IDS];
  static AnimSetRow rows[21];
  for (auto& e : index) e = {0, 0};
  // Seven ids go to each of the three look layers. For i = 8, id 419 uses row 8, plays clip 19 and
  // sits on layer 3 + 8 / 7 = 4.
  for (int16_t i = 0; i < 21; ++i) {
    index[411 + i] = {i, 1};
    rows[i] = {(uint32_t)(11 + i), 1, ~0u};
    a.rig.record(411 + (uint32_t)i, 0, 0, 3 + i / 7);
  }
  AnimSet set = {};
  set.index = index;
  set.index_length = ANIM_SET_IDS;
  set.rows = rows;
  set.row_count = 21;
  a.rider->skeleton.anim.set = &set;
  a.rig.record(kBodyId, 0, 0, 2);
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  a.rider->skeleton.part_flags[0] = 1;  // only the head channel looks
  a.rider->select.selection = 0;
  a.session.tick = 6;
  ASSERT_EQ(rider_animation_rate_look(a.rider.get(), &a.session, &a.step, 1), 0);
  EXPECT_EQ(a.rig.player->current[3], 411) << "standing still looks ahead";
  EXPECT_EQ(a.rig.player->current[4], (int32_t)ANIM_ID_NONE) << "a disabled channel keeps its layer";
  ASSERT_NE(a.rig.player->layers[3].head, nullptr);
  EXPECT_EQ(a.rig.player->layers[3].head->instances[0].location, a.rig.location(11));
  // At zero velocity the look layer runs at 0.5, and at 4000 it runs at 2.0. The body layer keeps
  // 1.0 throughout.
  ASSERT_EQ(rider_animation_rate_look(a.rider.get(), &a.session, &a.step, 0), 0);
  EXPECT_EQ(a.rig.player->layers[3].head->speed, 0.5f) << "the slowest rate at no speed";
  EXPECT_EQ(a.rig.player->layers[2].head->speed, 1.0f) << "the body layer is not a look layer";
  a.rider->ground.velocity.v[0] = 4000.0f;
  ASSERT_EQ(rider_animation_rate_look(a.rider.get(), &a.session, &a.step, 0), 0);
  EXPECT_EQ(a.rig.player->layers[3].head->speed, 2.0f);

  RiderLookChannel ch;
  const RiderStepOps* o = rider_step_ops();
  // The rider is still moving here, yet channel 1 succeeds: a disabled channel is answered without
  // its bone. Channel 0 is enabled and fails for want of one.
  ASSERT_EQ(o->look_channel(o->context, a.rider.get(), 1, &ch), 0);
  EXPECT_EQ(ch.enabled, 0u);
  EXPECT_EQ(ch.playing, (int32_t)ANIM_ID_NONE);
  EXPECT_EQ(o->look_channel(o->context, a.rider.get(), 0, &ch), 120) << "a moving rider's channel needs its bone";
  // Velocity is cleared before submode 11 is set, so each of the two conditions is shown to need
  // the bone by itself. With both cleared, the channel answers again.
  a.rider->ground.velocity.v[0] = 0.0f;
  a.rider->mode.submode = 11;
  EXPECT_EQ(o->look_channel(o->context, a.rider.get(), 0, &ch), 120) << "so does submode 11";
  a.rider->mode.submode = 0;
  ASSERT_EQ(o->look_channel(o->context, a.rider.get(), 0, &ch), 0);
  EXPECT_EQ(ch.enabled, 1u);
  EXPECT_EQ(ch.playing, 411);
  // There are three look channels, 0 to 2, so 3 is out of range.
  EXPECT_EQ(o->look_channel(o->context, a.rider.get(), 3, &ch), 22);
  // The set is a local declared after the rider and is destroyed first, so the rider must not keep
  // pointing at it.
  a.rider->skeleton.anim.set = nullptr;
}

TEST(ProductFrameStages, WaitTimerAndBoostFadeMoveByTheStep) {
  ASSERT_EQ(product_assembly_install(), 0);  // before its tables are read
  constexpr float kFrame = 0.016666668f;
  // One row gives the rider's state before a single wait_fade call, then the values wanted after
  // it. For the full meter with no time left, level 10 and wait 0 become level 5, wait 20 and
  // gauge 1. With 5 seconds left and a step of 1, the wait drops to 4 and the level stays 10.
  struct Case {
    const char* name;
    int32_t mode, submode, meter, boost_mode;
    // A wait of 0.01 is shorter than one frame, so the step would run it out. Mode 1 and submode
    // 12 lift it to a whole frame instead; otherwise it stops at 0 and event 6 is marked.
    float wait, gauge, step;
    float want_wait, want_gauge;
    int32_t want_meter, want_event;
  } cases[] = {
      {"mode 1 holds a last frame", 1, 0, 0, 3, 0.01f, 0.5f, kFrame, kFrame, 0.5f, 0, 0},
      {"submode 12 likewise", 0, 12, 0, 3, 0.01f, 0.5f, kFrame, kFrame, 0.5f, 0, 0},
      {"running out marks event 6", 0, 0, 0, 3, 0.01f, 0.5f, kFrame, 0.0f, 0.5f, 0, 6},
      {"still running", 0, 0, 0, 3, 1.0f, 0.5f, 0.25f, 0.75f, 0.5f, 0, 0},
      {"a full meter starts its twenty seconds", 0, 0, 10, 3, 0.0f, 0.2f, kFrame, 20.0f, 1.0f, 5, 0},
      {"a full meter with time left", 0, 0, 10, 3, 5.0f, 0.2f, 1.0f, 4.0f, 1.0f, 10, 0},
      {"kind 1 drains at the first rate", 0, 0, 0, 1, 0.0f, 1.0f, 0.1f, 0.0f, 0.9f, 0, 0},
      {"kind 2 drains at the second rate", 0, 0, 0, 2, 0.0f, 1.0f, 0.1f, 0.0f, 0.5f, 0, 0},
      {"no drain in submode 6", 0, 6, 0, 2, 0.0f, 1.0f, 0.1f, 0.0f, 1.0f, 0, 0},
      {"kind 0 stays full", 0, 0, 0, 0, 0.0f, 0.25f, 0.1f, 0.0f, 1.0f, 0, 0},
      {"kind 3 is left alone", 0, 0, 0, 3, 0.0f, 0.25f, 0.1f, 0.0f, 0.25f, 0, 0},
  };
  const RiderStepOps* o = rider_step_ops();
  for (const Case& k : cases) {
    // A fresh rider for each row keeps an event marked by one from showing up in the next.
    StageRider a;
    a.session.tick = 42;
    RiderGroundValues& g = a.rider->ground;
    a.rider->mode.mode = k.mode;
    a.rider->mode.submode = k.submode;
    g.trick_meter_level = k.meter;
    g.boost_mode = k.boost_mode;
    g.boost_time_left = k.wait;
    g.boost_gauge = k.gauge;
    ASSERT_EQ(o->wait_fade(o->context, a.rider.get(), &a.step, k.step), 0) << k.name;
    EXPECT_FLOAT_EQ(g.boost_time_left, k.want_wait) << k.name;
    EXPECT_FLOAT_EQ(g.boost_gauge, k.want_gauge) << k.name;
    EXPECT_EQ(g.trick_meter_level, k.want_meter) << k.name;
    EXPECT_EQ(a.c.event_kind, k.want_event) << k.name;
    if (k.want_event) {
      // The event is stamped with the session's tick, set to 42 above.
      EXPECT_EQ(a.c.event_tick, 42) << k.name;
    }
  }
  StageRider a;
  // Kind 1 has to drain, and without a module there is no rate to drain by.
  a.rider->ground.boost_mode = 1;
  a.gameplay->module = nullptr;
  EXPECT_EQ(o->wait_fade(o->context, a.rider.get(), &a.step, 0.1f), 120);
}

}  // namespace

namespace {

// The course finish of a computer rider (no finish shot): the rider leaves the race, its
// time is taken, it comes to its stop, and the step then waits for the finish sound.
TEST(ProductFrameStages, CourseFinishLeavesTheRaceTakesTheTimeAndStopsTheRider) {
  StageRider a;
  Rider* r = a.rider.get();
  a.rig.record(kBodyId, 0, 0, 2);
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  r->load.step_context = a.step;
  r->select.player_index = -1;
  r->ground.racing = 1;
  // This and the stop timer start away from zero, so the zeros checked below show that the finish
  // step wrote them.
  r->ground.contact_timer = -1.0f;
  r->motion.finish_base = 100;
  a.session.race_clock = 42;
  a.c.stop_timer = 3.0f;
  // The step ends in an error at the sound, but everything before it has already taken effect, as
  // the checks below show.
  EXPECT_EQ(rider_finish_step(&a.session, r, &a.step), 129) << "the finish sound is not built";
  EXPECT_EQ(r->ground.racing, 0);
  // The finish base of 100 plus the race clock of 42.
  EXPECT_EQ(r->motion.finish_time, 142u);
  EXPECT_EQ(r->ground.contact_timer, 0.0f);
  EXPECT_EQ(a.c.stop_timer, 0.0f) << "the stop began";
  EXPECT_EQ(a.rig.player->layers[2].head->weight, 0.0f);

  const CourseTrackingOps* o = course_tracking_ops();
  // An inactive rider is refused by both entries. It is made active again before the control
  // record is removed, so that the 120 has one cause.
  r->life.active = 0;
  EXPECT_EQ(o->finish_prepare(o->context, r), 22);
  EXPECT_EQ(o->finish_commit(o->context, r), 22);
  r->life.active = 1;
  a.rider->attached.control = nullptr;
  EXPECT_EQ(o->finish_commit(o->context, r), 120) << "no control record";
  a.rider->attached.control = &a.c;
}

}  // namespace

namespace {

// The rider steps' ground probe over the rider's nearby floor objects, in the collision
// world of its own steps.
struct ProbeStage {
  // Members are built in the order declared, so the product is installed before the rider is
  // built, and the rider exists before the cache rig takes its nearby cache.
  int installed = product_assembly_install();
  std::unique_ptr<GroundRider> g = ground_rider_build(0);
  ContactCacheRig cache{rider_nearby_cache(g->rider.get())};
  std::unique_ptr<PlayerWorld> player{new PlayerWorld()};
  // Held by pointer because the cache is given each object's address, which must not move when the
  // vector grows.
  std::vector<std::unique_ptr<CollisionObjectRig>> objects;
  int course = 0;
  ProbeStage() {
    EXPECT_EQ(installed, 0);
    g->cctx.world = player.get();
    // Only the address of this int is used, to give the gameplay a non-null course.
    g->gameplay->course = &course;
    rider_control_of(g->rider.get())->own_context = &g->cctx;
    g->rider->load.step_context = g->step;
  }
  // Adds a floor 100 units square at height z to the rider's nearby cache. Its box reaches 1 above
  // and below, while a probe hit lands at z itself.
  WorldObject* floor(float z, uint32_t surface) {
    objects.emplace_back(new CollisionObjectRig());
    CollisionObjectRig* o = objects.back().get();
    collision_object_rig(o, COLLISION_MESH_TRIANGLES, WORLD_OBJECT_COLLIDE_BOX);
    const float t[3] = {0, 0, z}, lo[3] = {-50, -50, -1}, hi[3] = {50, 50, 1};
    collision_object_part(o, -1, t, lo, hi, surface);
    cache.object(&o->object);
    return &o->object;
  }
};

TEST(ProductFrameStages, GroundProbeFindsTheFloorNearestItsBase) {
  ASSERT_EQ(product_assembly_install(), 0);  // before its tables are read
  // From 100 below the base to 200 above it, as the ground probe lays its segment.
  const float from[4] = {-20, -20, -100, 1}, to[4] = {-20, -20, 200, 1};
  const RiderStepOps* o = rider_step_ops();
  {
    ProbeStage s;
    // The segment starts at -100 and meets this floor first, at distance 40. The one at -5 is met
    // at 95 but lies closer to the base at 0, so it must win.
    s.floor(-60, 3);
    WorldObject* near = s.floor(-5, 6);
    RiderProbeHit hit = {};
    ASSERT_EQ(o->probe(o->context, s.g->rider.get(), from, to, &hit), 0);
    ASSERT_EQ(hit.found, 1);
    EXPECT_EQ(hit.surface_object, near) << "the floor nearest the base, not the first along the segment";
    EXPECT_NEAR(hit.distance, 95.0f, 1e-2f);
    EXPECT_NEAR(hit.point[2], -5.0f, 1e-3f);
    EXPECT_NEAR(hit.normal[2], 1.0f, 1e-5f);
    // The one surface number given to the floor comes back in all three fields.
    EXPECT_EQ(hit.surface_kind, 6);
    EXPECT_EQ(hit.surface_id, 6);
    EXPECT_EQ(hit.surface_value, 6);
  }
  {
    ProbeStage s;
    RiderProbeHit hit = {};
    // Finding no floor is a success: the call returns 0, and the hit is marked by found 0 and -1
    // for distance and kind.
    ASSERT_EQ(o->probe(o->context, s.g->rider.get(), from, to, &hit), 0);
    EXPECT_EQ(hit.found, 0);
    EXPECT_EQ(hit.distance, -1.0f);
    EXPECT_EQ(hit.surface_kind, -1);
    s.g->cctx.world = nullptr;
    EXPECT_EQ(o->probe(o->context, s.g->rider.get(), from, to, &hit), 120) << "no player world";
  }
}

}  // namespace

namespace {

TEST(ProductFrameStages, ScopePrebindHandsTheBindingsPlayerToTheControlRecord) {
  AnimRider a;
  EXPECT_EQ(a.c.anim_player, nullptr);
  const RiderScopeOps* o = rider_scope_ops();
  // An error held by the control record is returned as it is, and the player is not handed over
  // until it is cleared.
  a.c.control_error = 132;
  EXPECT_EQ(o->prebind(a.rider.get()), 132) << "the control record's error";
  EXPECT_EQ(a.c.anim_player, nullptr);
  a.c.control_error = 0;
  ASSERT_EQ(o->prebind(a.rider.get()), 0);
  EXPECT_EQ(a.c.anim_player, a.rig.player);
  RiderHandle bare = rider_build(RIDER_KIND_HUMAN);
  EXPECT_EQ(o->prebind(bare.get()), 22) << "no control record";
}

}  // namespace

namespace {

// A moving rider's look channel reads its bone's orientation in the model and the look
// offset of the rider's stance from the reference pose.
TEST(ProductFrameStages, LookChannelTakesItsBoneAndTheStancesOffset) {
  StageRider a;
  Rider* r = a.rider.get();
  // Only node 2 has a rotation, so matching values prove that channel 1 went through the middle
  // spine bone to that node.
  ModelPose poses[4] = {};
  poses[2].rotation[0] = 0.5f;
  poses[2].rotation[3] = 0.75f;
  std::unique_ptr<ModelInstance> instance = std::make_unique<ModelInstance>();
  instance->world = poses;
  instance->node_count = 4;
  ModelHandle handle{};
  handle.instance = instance.get();
  r->visuals.model = &handle;
  r->skeleton.bones[RIDER_BONE_MIDDLE_SPINE] = 2;
  r->skeleton.part_flags[1] = 1;
  RiderReferencePose* ref = rider_reference_of(&r->skeleton);
  // The rest and idle offsets are put in different components. Stance 0 must therefore show 0.25
  // then 0, and stance 1 must show 0 then 0.125, so a mix-up of the two poses cannot pass.
  ref->rest[1][1] = 0.25f;
  ref->idle[1][2] = 0.125f;
  // The rider has to be moving, since a standing one is answered without its bone.
  r->ground.velocity.v[1] = 1000.0f;
  const RiderStepOps* o = rider_step_ops();
  for (uint8_t stance : {0, 1}) {
    r->ground.travel_stance = stance;
    RiderLookChannel ch;
    ASSERT_EQ(o->look_channel(o->context, r, 1, &ch), 0);
    EXPECT_EQ(ch.bone_orientation[0], 0.5f);
    EXPECT_EQ(ch.bone_orientation[3], 0.75f);
    EXPECT_EQ(ch.offset[1], stance ? 0.0f : 0.25f) << int(stance);
    EXPECT_EQ(ch.offset[2], stance ? 0.125f : 0.0f) << int(stance);
  }
  // With four nodes the last valid index is 3, so 4 is the first one past the end.
  r->skeleton.bones[RIDER_BONE_MIDDLE_SPINE] = 4;
  RiderLookChannel ch;
  EXPECT_EQ(o->look_channel(o->context, r, 1, &ch), 120) << "a bone past the model's";
  // The handle is a local that is destroyed before the rider, so the link to it is cut first.
  r->visuals.model = nullptr;
}

}  // namespace
