// The submode handlers' building blocks and the air's, grind's, handplant's, tumble's and
// air tricks' entries the product fills, over a real animation player, trick feedback,
// nearby cache and contact list: the layer-2 state and its blend, the flags of the body
// layer, the rail grab into a grind and its rail trick, the trick values reaching the
// feedback and the boost, the landing event, the placement, the root pose and the contacts.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "files/gamedata/game_data.h"
#include "files/gamedata/profile_state.h"
#include "game/loop/game_module.h"
#include "host/platform/thread.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/anim/anim_player.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/crash_tumble.h"
#include "game/rider/physics/grind_physics.h"
#include "game/rider/physics/grind_poses.h"
#include "game/rider/physics/handplant_control.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/physics/submode_control.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/tricks/trick_feedback.h"
#include "game/world/types/rider_tuning.h"
#include "game/rider/body/rider_pose.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "script/vm/script_instance.h"
#include "tests/programs/assembly/anim_rider.h"
#include "tests/support/gameplay_doubles.h"
#include "tests/support/rider_contact_rig.h"
#include "tests/support/step_session.h"

namespace {

const SubmodeBlockOps* blocks() { return submode_block_ops(); }

// An active rider over the rig's player with its trick feedback, a posed model of four
// nodes, the default constants and tunings and a session; its body stands at the origin
// facing +y.
struct BlockRider : AnimRider {
  BlockRider() : AnimRider({{(uint32_t)kBodyClip, AnimRigClip{61, {}, false}}}) {
    c.anim_player = rig.player;
    rider->attached.control = &c;
    rider->lifecycle.load_state = (int32_t)RIDER_ACTIVE_STATE;
    rider->open.usable = 1;
    rider->motion.time_scale = 1.0f;
    c.physics_open = c.physics_ready = 1;
    EXPECT_EQ(trick_feedback_create(&tf), 0);
    EXPECT_EQ(trick_feedback_bind(tf, rider.get(), 0), 0);
    rider->attached.trick_feedback = tf;
    rider_body_constants_default(&k);
    rider_control_tuning_default(&control_tuning);
    model.world = nodes;
    model.local_position = local_position;
    model.local_rotation = local_rotation;
    model.node_count = 4;
    model.scale[0] = 1.0f;
    c.model = &model;
    body->orientation[3] = 1.0f;
    body->position[3] = 1.0f;
    EXPECT_EQ(rider_update_transform(body.get(), k.rsqrt_three, k.rsqrt_half), 0);
    ctx.settings = &k;
    // A running race of a shown course, the rider its first.
    GameplayContext* g = gameplay.ctx.get();
    g->course = &course_word;
    g->overlay_layer = &overlay_word;
    g->current = 4;
    g->state_valid = 1;
    g->session.riders[0] = rider.get();
    rider->select.selection = 0;
    rider->load.step_context.context = g;
    rider->load.step_context.session = &g->session;
    ctx.gameplay = g;
    ctx.tuning = tuning.get();
    ctx.control = &control_tuning;
    ctx.session = session.get();
    ctx.anim_bank = &rig.directory;
    ctx.anim_sets = &set;
    ctx.random = &rig.random;
    ctx.script_instance = script.get();
    ctx.step_rate = 60;
    pctx = {&step, &ctx};
  }
  ~BlockRider() {
    rider->attached.trick_feedback = nullptr;
    rider->attached.control = nullptr;
    trick_feedback_destroy(&tf);
  }
  void set_mode(int32_t mode, int32_t submode) {
    rider->mode.mode = body->mode = mode;
    rider->mode.submode = body->submode = submode;
  }
  AnimNode* head() const { return rig.player->layers[2].head; }
  TrickFeedback* tf = nullptr;
  RiderBodyConstants k;
  RiderControlTuning control_tuning;
  std::unique_ptr<RiderTuning> tuning = std::make_unique<RiderTuning>();
  std::unique_ptr<RaceSession> session = std::make_unique<RaceSession>();
  std::unique_ptr<ScriptInstance> script = std::make_unique<ScriptInstance>();
  ModelPose nodes[4] = {};
  float local_position[4][4] = {};
  float local_rotation[4][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
  ModelInstance model = {};
  GameplayRig gameplay;
  int course_word = 0, overlay_word = 0;
  RiderControlContext ctx = {};
  RiderStepContext step = {};
  RiderPhysicsContext pctx = {};
};

}  // namespace

// The layer-2 state, its blend and the body layer's clip flags all read the rider's own
// player: the events the clip fired are the flags, its end marker ends it.
TEST(ProductBlocks, TheLayerTwoStateBlendAndClipReadThePlayer) {
  BlockRider a;
  SubmodeAnimState s = {};
  ASSERT_EQ(blocks()->anim_state(blocks()->context, &a.c, &a.ctx, &s), ZARN_OK);
  EXPECT_EQ(s.current, 438);
  EXPECT_EQ(s.ended, 1) << "an empty layer has ended";
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  a.rig.player->current[2] = kBodyId;
  ASSERT_NE(a.head(), nullptr);
  a.head()->fired = 0x5u;
  ASSERT_EQ(blocks()->anim_state(blocks()->context, &a.c, &a.ctx, &s), ZARN_OK);
  EXPECT_EQ(s.current, kBodyId);
  EXPECT_EQ(s.kind, kBodyKind);
  EXPECT_EQ(s.ended, 0);
  EXPECT_EQ(s.flags, 0x5u);
  EXPECT_EQ(s.listed, 1);
  a.head()->fired |= 1ull << 63;
  ASSERT_EQ(blocks()->anim_state(blocks()->context, &a.c, &a.ctx, &s), ZARN_OK);
  EXPECT_EQ(s.ended, 1) << "the end marker passed";

  ASSERT_EQ(blocks()->anim_blend_set(blocks()->context, &a.c, 0.625f), ZARN_OK);
  EXPECT_EQ(a.head()->weight, 0.625f);

  int32_t kind = 0;
  uint32_t flags = 0;
  const AirPhysicsOps* air = air_physics_ops();
  ASSERT_EQ(air->layer_kind(air->context, a.rider.get(), &a.pctx, &kind, &flags), ZARN_OK);
  EXPECT_EQ(kind, kBodyKind);
  EXPECT_EQ(flags, 0x5u);

  RiderAirClip clip = {};
  const RiderAirOps* tricks = rider_air_ops();
  ASSERT_EQ(tricks->clip_get(tricks->context, &a.c, &clip), ZARN_OK);
  EXPECT_EQ(clip.flags, 0x5u);
  EXPECT_EQ(clip.length, a.head()->instances[0].duration);
  EXPECT_EQ(clip.motion, a.head()->instances[0].active);

  RiderControl other = {};
  other.rider = a.rider.get();
  EXPECT_EQ(blocks()->anim_state(blocks()->context, &other, &a.ctx, &s), ZARN_ENODATA) << "no player";
  EXPECT_EQ(tricks->clip_get(tricks->context, &other, &clip), ZARN_ENODATA);
  a.ctx.anim_bank = nullptr;
  EXPECT_EQ(blocks()->anim_state(blocks()->context, &a.c, &a.ctx, &s), ZARN_ENODATA);
  AnimNode* kept = a.head();
  a.rig.player->layers[2].head = nullptr;
  a.ctx.anim_bank = &a.rig.directory;
  EXPECT_EQ(blocks()->anim_blend_set(blocks()->context, &a.c, 1.0f), ZARN_ENODATA);
  a.rig.player->layers[2].head = kept;
}

// A rail beside the board's reach starts the grind through the rider's nearby cache; the
// grind's rail trick then lands in the trick feedback with the grind style.
TEST(ProductBlocks, TheRailGrabStartsTheGrindAndItsRailTrickLandsInTheFeedback) {
  BlockRider a;
  a.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  ContactCacheRig cache(rider_nearby_cache(a.rider.get()));
  const float from[3] = {-500, 40, 0}, to[3] = {500, 40, 0};
  cache.curve(curve_line(from, to), CURVE_MASK_RAIL, 7);
  int taken = 0;
  ASSERT_EQ(blocks()->rail_grab(blocks()->context, &a.c, &a.ctx, &taken), ZARN_OK);
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(a.rider->mode.mode, RIDER_MODE_MODE4);
  EXPECT_EQ(a.rider->mode.submode, RIDER_SUB_GRIND);

  a.rider->motion.grind_style = 3;
  a.tf->air_time = 0.5f;
  float value = -1.0f;
  ASSERT_EQ(blocks()->rail_trick_land(blocks()->context, &a.c, &a.ctx, 3, &value), ZARN_OK);
  EXPECT_EQ(a.tf->rail_kind, 3) << "the style reaches the feedback as the rail kind";
  EXPECT_EQ(a.tf->from_rail, 3);
  EXPECT_EQ(value, 0.0f);

  ASSERT_EQ(blocks()->rail_spin_score(blocks()->context, &a.c, &a.ctx, 3, 3.1415927f, &value), ZARN_OK);
  EXPECT_EQ(a.tf->spin, 3.1415927f) << "the spin is scored on the feedback";

  // A rail out of reach: nothing.
  BlockRider b;
  b.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  ContactCacheRig far(rider_nearby_cache(b.rider.get()));
  const float f0[3] = {-500, 80, 0}, f1[3] = {500, 80, 0};
  far.curve(curve_line(f0, f1), CURVE_MASK_RAIL, 8);
  ASSERT_EQ(blocks()->rail_grab(blocks()->context, &b.c, &b.ctx, &taken), ZARN_OK);
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(b.rider->mode.mode, RIDER_MODE_GROUND);
  // A rider without its cache bound is refused by the search.
  BlockRider u;
  u.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  EXPECT_EQ(blocks()->rail_grab(blocks()->context, &u.c, &u.ctx, &taken), ZARN_EINVAL);
}

// The commit's value, the take-off's two words and an award's value each reach their
// landed callee.
TEST(ProductBlocks, TrickCommitTakeOffAndAwardCarryTheirValues) {
  BlockRider a;
  a.set_mode(RIDER_MODE_AIR, RIDER_SUB_AIRBORNE);
  float value = -1.0f;
  ASSERT_EQ(blocks()->trick_commit(blocks()->context, &a.c, &a.ctx, 1, &value), ZARN_OK);
  EXPECT_EQ(value, 0.0f) << "nothing to commit";
  ASSERT_EQ(blocks()->trick_takeoff(blocks()->context, &a.c, &a.ctx, 1.0f, 1.0f, &value), ZARN_OK);
  EXPECT_EQ(a.tf->switch_stance, 1) << "the first word";
  EXPECT_EQ(a.tf->alt_names, 1) << "the second word";
  a.c.boost_enable = 1;
  ASSERT_EQ(blocks()->trick_award(blocks()->context, &a.c, &a.ctx, 0.0f, 1), ZARN_OK) << "nothing to earn";
  // A value to earn asks the rider's boost attribute first, which a rider without its
  // profile cannot give: the value reached the boost.
  EXPECT_EQ(blocks()->trick_award(blocks()->context, &a.c, &a.ctx, 500.0f, 1), ZARN_EINVAL);
  EXPECT_EQ(a.c.boost_error, ZARN_EINVAL) << "kept by the boost";
  EXPECT_EQ(a.c.control_error, ZARN_EINVAL) << "and latched as the control error";
  a.rider->attached.trick_feedback = nullptr;
  EXPECT_EQ(blocks()->trick_commit(blocks()->context, &a.c, &a.ctx, 1, &value), ZARN_ENODATA);
  a.rider->attached.trick_feedback = a.tf;
}

// The landing event is script event 2 of the step's script instance; the settle ends the
// grind style; the placement is the pose's pivot; the root pose turns the player.
TEST(ProductBlocks, LandingEventSettlePlacementAndRootPose) {
  BlockRider a;
  const AirPhysicsOps* air = air_physics_ops();
  ASSERT_EQ(air->landing_event_push(air->context, a.rider.get(), &a.pctx), ZARN_OK);
  EXPECT_EQ(a.script->queued, 1u);
  EXPECT_EQ(a.script->queue[0].kind, (uint32_t)AIR_LANDING_EVENT);
  a.ctx.script_instance = nullptr;
  EXPECT_EQ(air->landing_event_push(air->context, a.rider.get(), &a.pctx), ZARN_ENODATA);

  a.rider->motion.grind_style = 4;
  ASSERT_EQ(air->landing_settle(air->context, a.rider.get(), &a.pctx), ZARN_OK);
  EXPECT_EQ(a.rider->motion.grind_style, 0);
  EXPECT_NEAR(a.body->world_matrix[4], -1.0f, 1e-5f) << "style 4 turns a quarter left";
  a.rider->motion.grind_style = 2;
  ASSERT_EQ(blocks()->landing_settle(blocks()->context, &a.c, &a.ctx), ZARN_OK);
  EXPECT_NEAR(a.body->world_matrix[4], 1.0f, 1e-5f) << "style 2 a half turn";

  a.body->position[0] = 12.0f;
  float position[4] = {}, orientation[4] = {};
  const HandplantControlOps* hp = handplant_control_ops();
  ASSERT_EQ(hp->pose_place(hp->context, &a.c, &a.ctx, position, orientation), ZARN_OK);
  ModelPose want = {};
  ASSERT_EQ(rider_pose_pivot_get(a.body.get(), &a.model, &a.k, &want), ZARN_OK);
  EXPECT_EQ(memcmp(position, want.position, sizeof position), 0);
  EXPECT_EQ(memcmp(orientation, want.rotation, sizeof orientation), 0);
  a.c.model = nullptr;
  EXPECT_EQ(hp->pose_place(hp->context, &a.c, &a.ctx, position, orientation), ZARN_EINVAL);

  const GrindPoseOps* poses = grind_pose_ops();
  ASSERT_EQ(poses->root_pose_turn(poses->context, a.rider.get(), &a.k, 1.5707964f), ZARN_OK);
  EXPECT_NEAR(a.rig.player->rig.orientation[2], -0.70710677f, 1e-5f) << "a turn of -angle about up";
  EXPECT_NEAR(a.rig.player->rig.orientation[3], 0.70710677f, 1e-5f);
}

// The control dispatch's contact entries read the rider's own list and the session's
// shared passes; the own resolution delivers the list.
TEST(ProductBlocks, TheContactEntriesReadTheRidersListAndTheSessionsPasses) {
  BlockRider a;
  const RiderControlHandlers* h = rider_control_handlers();
  RiderContactList* list = rider_contact_list(a.rider.get());
  int found = -1, with_object = -1, held = -1, active = -1;
  ASSERT_EQ(h->contact_current(h->context, &a.c, &found, &with_object), ZARN_OK);
  EXPECT_EQ(found, 0);
  int object = 0;
  list->current.hit.object = reinterpret_cast<WorldObject*>(&object);
  ASSERT_EQ(h->contact_current(h->context, &a.c, &found, &with_object), ZARN_OK);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(with_object, 1);
  list->current.hit.object = nullptr;
  list->busy = 1;
  EXPECT_EQ(h->contact_current(h->context, &a.c, &found, &with_object), ZARN_EBUSY);
  list->busy = 0;
  ASSERT_EQ(h->contact_slot_held(h->context, &a.c, &held), ZARN_OK);
  EXPECT_EQ(held, 0);
  ASSERT_EQ(h->session_pass_active(h->context, a.session.get(), &active), ZARN_OK);
  EXPECT_EQ(active, 0);
  a.session->physics.halted = 1;
  ASSERT_EQ(h->session_pass_active(h->context, a.session.get(), &active), ZARN_OK);
  EXPECT_EQ(active, 1);
  a.session->physics.halted = 0;
  a.session->physics.watch_hub_busy = 1;
  ASSERT_EQ(h->session_pass_active(h->context, a.session.get(), &active), ZARN_OK);
  EXPECT_EQ(active, 1);
  a.ctx.session = nullptr;
  EXPECT_EQ(h->own_contacts_resolve(h->context, &a.c, &a.ctx), ZARN_OK) << "an empty list delivers nothing";
  list->busy = 1;
  EXPECT_EQ(h->own_contacts_resolve(h->context, &a.c, &a.ctx), ZARN_EBUSY) << "the delivery's refusal";
  list->busy = 0;
}

// The grind's attribute wants game-data slot 3; the tumble's impact note is the rider's
// spray set's; the trick variant and the spin set-up reach their builders.
TEST(ProductBlocks, AttributeImpactNoteVariantsAndSpinSetup) {
  BlockRider a;
  const GrindOps* g = grind_ops();
  // Loaded game data of this thread; the profile gives rating k of character 0 the
  // divisor k + 1 and the rider's attribute row 6 is the override.
  GameDataService data = {};
  GameDataContext data_context = {};
  uint8_t section = 0;
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  data.owner = platform_thread_identity();
  data.loaded = 1;
  data.active_context = &data_context;
  data.game_module = module.get();
  a.c.game_data = &data;
  std::unique_ptr<ProfileState> profile(new ProfileState());
  std::unique_ptr<SessionState> session_state(new SessionState());
  for (int k = 0; k < 7; ++k) profile->riders[0].block_b[k] = (int8_t)(k + 1);
  a.step.profile = profile.get();
  a.step.session_state = session_state.get();
  a.rider->ground.attribute_row = 6;
  float attribute = -1.0f;
  EXPECT_EQ(g->attribute(g->context, a.rider.get(), &a.pctx, &attribute), ZARN_ENODATA) << "no slot 3 yet";
  EXPECT_EQ(attribute, 0.0f);
  data.sections[3] = &section;
  ASSERT_EQ(g->attribute(g->context, a.rider.get(), &a.pctx, &attribute), ZARN_OK);
  EXPECT_FLOAT_EQ(attribute, 6.0f / 5.0f) << "rating 4";

  const TumbleOps* t = tumble_ops();
  const float v[4] = {3, 4, 0, 0};
  EXPECT_EQ(t->impact_note(t->context, a.rider.get(), &a.pctx, v), ZARN_EINVAL) << "the spray set is not open";
  // An open set keeps the hit: at the body, against the ground normal, as strong as the
  // speed, of the rider's surface kind.
  RiderEmitterSet* spray = rider_emitters_of(a.rider.get());
  RiderEmitterDefinition definitions[1] = {};
  spray->usable = 1;
  spray->count = RIDER_EMITTERS;
  spray->definitions = definitions;
  a.body->position[0] = 500.0f;
  a.rider->ground.ground_normal.v[2] = 1.0f;
  a.rider->ground.surface_index = 6;
  const int rc = t->impact_note(t->context, a.rider.get(), &a.pctx, v);
  const RiderEmitterEnables kept = spray->state;
  spray->usable = 0;
  spray->count = 0;
  spray->definitions = nullptr;
  ASSERT_EQ(rc, ZARN_OK);
  EXPECT_EQ(kept.impact_strength, 5.0f);
  EXPECT_EQ(kept.impact_position[0], 500.0f);
  EXPECT_EQ(kept.impact_normal[2], 1.0f);
  EXPECT_EQ(kept.impact_kind, 6);

  const RiderAirOps* air = rider_air_ops();
  const float input[4] = {0.1f, 0.9f, 0, 0};
  ASSERT_EQ(air->spin_input_setup(air->context, &a.c, 0.9f, input, 0.7853982f, 0.0f), ZARN_OK);
  EXPECT_NEAR(a.c.air_control[4], 0.9055385f, 1e-5f) << "onto the flip axis";
  int32_t id = 0;
  EXPECT_EQ(air->trick_clip_get(air->context, &a.c, 9, 0, 0, 0, &id), ZARN_EINVAL) << "selection 9";
  // The gameplay's profile: selection 0 is record 0, character 0, whose first trick is at
  // level 1.
  profile->careers[0][0].attribute_slots[0].a = 1;
  a.gameplay.ctx->profile = profile.get();
  ASSERT_EQ(air->trick_clip_get(air->context, &a.c, 0, 0, 1, 2, &id), ZARN_OK);
  EXPECT_EQ(id, (int32_t)AIR_TRICK_TABLE[0].variants[3].code);
}

namespace {

// A rider the handlers accept: no recovery due and the grind's tuning.
struct HandlerRider : BlockRider {
  HandlerRider() {
    rider->ground.contact_timer = -1.0f;
    c.recovery_trigger = -1.0f;
  }
};

}  // namespace

// The cruise handler over the product's blocks: a rail within reach takes the step into
// the grind; a rider whose nearby cache is not bound gets the search's refusal back, kept
// as its input error.
TEST(ProductBlocksHandlers, CruiseGrabsTheRailOrPassesTheRefusalBack) {
  const uint64_t word = 0;
  {
    HandlerRider a;
    a.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
    ContactCacheRig cache(rider_nearby_cache(a.rider.get()));
    const float from[3] = {-500, 20, 0}, to[3] = {500, 20, 0};
    cache.curve(curve_line(from, to), CURVE_MASK_RAIL, 3);
    ASSERT_EQ(rider_cruise_control(&a.c, &a.ctx, &word), ZARN_OK);
    EXPECT_EQ(a.rider->mode.mode, RIDER_MODE_MODE4);
    EXPECT_EQ(a.rider->mode.submode, RIDER_SUB_GRIND);
    EXPECT_EQ(a.rider->open.input_error, 0);
  }
  HandlerRider a;
  a.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  EXPECT_EQ(rider_cruise_control(&a.c, &a.ctx, &word), ZARN_EINVAL);
  EXPECT_EQ(a.rider->open.input_error, ZARN_EINVAL);
  EXPECT_EQ(a.rider->mode.submode, RIDER_SUB_CRUISE);
}

// The grind handler of a rider that left its rail into the air: the layer-2 state (no
// grind landing playing) sends it through the landing settle into submode 4, its
// sideways style turned back and cleared; without its player the state's refusal returns.
TEST(ProductBlocksHandlers, GrindInTheAirSettlesIntoSubmodeFour) {
  const uint64_t word = 0;
  {
    HandlerRider a;
    a.set_mode(RIDER_MODE_AIR, RIDER_SUB_GRIND);
    a.rider->motion.grind_style = 3;
    ASSERT_EQ(rider_grind_control(&a.c, &a.ctx, &word), ZARN_OK);
    EXPECT_EQ(a.rider->mode.submode, RIDER_SUB_AIRBORNE);
    EXPECT_EQ(a.rider->motion.grind_style, 0);
    EXPECT_NEAR(a.body->world_matrix[4], 1.0f, 1e-5f) << "style 3 turns a quarter right";
  }
  HandlerRider a;
  a.set_mode(RIDER_MODE_AIR, RIDER_SUB_GRIND);
  a.c.anim_player = nullptr;
  EXPECT_EQ(rider_grind_control(&a.c, &a.ctx, &word), ZARN_ENODATA);
  EXPECT_EQ(a.rider->open.input_error, ZARN_ENODATA);
}

// The uber grind's last phase in the air: the rider settles, and the grind's trick lands
// in the trick feedback with the style of the grind that ended; without the feedback the
// landing's refusal comes back.
TEST(ProductBlocksHandlers, UberGrindLandingScoresTheRailTrickInTheFeedback) {
  const uint64_t word = 0;
  {
    HandlerRider a;
    a.set_mode(RIDER_MODE_AIR, RIDER_SUB_UBER_GRIND);
    a.c.uber_grind_index = 1;
    a.rider->mode.uber_grind_phase = 2;
    a.rider->motion.grind_style = 4;
    ContactCacheRig cache(rider_nearby_cache(a.rider.get()));  // no rail near
    ASSERT_EQ(rider_uber_grind_control(&a.c, &a.ctx, &word), ZARN_OK) << a.rider->open.input_error;
    EXPECT_EQ(a.rider->mode.submode, RIDER_SUB_JUMP);
    EXPECT_EQ(a.rider->motion.grind_style, 0) << "settled";
    EXPECT_EQ(a.tf->rail_kind, 4) << "the ended grind's style";
    EXPECT_EQ(a.tf->from_rail, 4);
    EXPECT_EQ(a.c.boost_full_count, 1);
  }
  HandlerRider a;
  a.set_mode(RIDER_MODE_AIR, RIDER_SUB_UBER_GRIND);
  a.c.uber_grind_index = 1;
  a.rider->mode.uber_grind_phase = 2;
  a.rider->attached.trick_feedback = nullptr;
  ContactCacheRig cache(rider_nearby_cache(a.rider.get()));
  EXPECT_EQ(rider_uber_grind_control(&a.c, &a.ctx, &word), ZARN_ENODATA);
  a.rider->attached.trick_feedback = a.tf;
}

// The submode-1 handler in the air runs the press's air step as its air control: a press
// that was not pivoting drops into the air tricks.
TEST(ProductBlocksHandlers, PressInTheAirTakesTheAirControl) {
  HandlerRider a;
  a.set_mode(RIDER_MODE_AIR, RIDER_SUB_PRESS);
  a.c.press_state = RIDER_PRESS_HOLDING;
  a.body->press_side = 1.0f;
  a.rig.record(27, 0, 0, 2, 0.25f, 0.0f, 0.0f, 3);  // the nose press's drop, on the body clip
  a.index[27] = {0, 1};
  ContactCacheRig cache(rider_nearby_cache(a.rider.get()));
  const uint64_t word = 0;
  ASSERT_EQ(rider_submode1_control(&a.c, &a.ctx, &word), ZARN_OK) << a.rider->open.input_error;
  EXPECT_EQ(a.rider->mode.submode, RIDER_SUB_JUMP);
  EXPECT_EQ(a.rig.player->current[2], 27);
}

namespace {

// A split frame at its control stage over a human and a computer rider, its physics step
// prepared and running, started in this tick; the computer rider's control record plays
// animation 24 on its body layer.
// The product's tables go in before any member reads them.
struct ProductInstalled {
  ProductInstalled() { EXPECT_EQ(product_assembly_install(), 0); }
};

struct SplitPress {
  ProductInstalled installed;
  StepBridgeDouble bridge;
  StepSession rig;
  Rider* human = rig.add_human();
  Rider* cpu = rig.add_computer();
  int owner = 0;
  std::unique_ptr<RiderBody> body = std::make_unique<RiderBody>();
  std::unique_ptr<AnimPlayer> player = std::make_unique<AnimPlayer>();
  RiderControl c = {};
  RiderControlContext ctx = {};
  SplitPress() {
    EXPECT_EQ(product_assembly_install(), 0);
    rig.bind_pad(0, 0, &bridge);
    rig.frame_begin();
    EXPECT_EQ(rig.prepare_running(), ZARN_OK);
    PlayerFrameState& f = rig.s->player_frame;
    f.split = 1;
    f.stage = 3;
    f.owner = &owner;
    f.start_tick = race_session_tick_get(rig.s);
    c.rider = cpu;
    c.body = body.get();
    c.anim_player = player.get();
    player->current[2] = 24;
    cpu->lifecycle.load_state = (int32_t)RIDER_ACTIVE_STATE;
    ctx.session = rig.s;
    ctx.step_rate = 90;
  }
  int32_t position() const {
    for (uint32_t i = 0; i < rig.s->player_frame.count; ++i)
      if (rig.s->player_frame.riders[i] == cpu) return (int32_t)i;
    return -1;
  }
};

}  // namespace

// At 90 Hz the press's animation becomes the rider's staged cruise choice of the frame's
// step; another rider's record of the step refuses it, and outside the control stage the
// staging key's refusal comes back.
TEST(ProductBlocksHandlers, APressCommitsToTheNinetyHertzStaging) {
  {
    SplitPress s;
    ASSERT_EQ(blocks()->press_stage_commit(blocks()->context, &s.c, &s.ctx), ZARN_OK);
    const int32_t at = s.position();
    ASSERT_GE(at, 0);
    const CruiseStageRecord& rec = cruise_stage_records(s.rig.s)[at];
    EXPECT_EQ(rec.choice, 24);
    EXPECT_EQ(rec.choice_valid, 1u);
  }
  {
    // The record taken for this very step: by this rider it takes the press's choice, by
    // another it refuses.
    SplitPress s;
    CruiseStageKey key = {};
    ASSERT_EQ(blocks()->cruise_stage_key(blocks()->context, &s.c, &s.ctx, &key), ZARN_OK);
    CruiseStageRecord& rec = cruise_stage_records(s.rig.s)[s.position()];
    rec.taken = 1;
    rec.rider = s.cpu;
    rec.owner = key.owner;
    rec.step_token = key.step_token;
    rec.step_count = key.step_count;
    rec.tick = key.tick;
    EXPECT_EQ(blocks()->press_stage_commit(blocks()->context, &s.c, &s.ctx), ZARN_OK);
    EXPECT_EQ(rec.choice, 24);
    rec.choice_valid = 0;
    rec.rider = s.human;
    EXPECT_EQ(blocks()->press_stage_commit(blocks()->context, &s.c, &s.ctx), ZARN_EBUSY);
    EXPECT_EQ(rec.choice_valid, 0u);
    rec.rider = s.cpu;
    ++rec.tick;
    EXPECT_EQ(blocks()->press_stage_commit(blocks()->context, &s.c, &s.ctx), ZARN_EBUSY) << "an older step's record";
  }
  SplitPress s;
  s.rig.s->player_frame.stage = 2;
  EXPECT_EQ(blocks()->press_stage_commit(blocks()->context, &s.c, &s.ctx), ZARN_EBUSY);
  s.ctx.step_rate = 60;
  EXPECT_EQ(blocks()->press_stage_commit(blocks()->context, &s.c, &s.ctx), ZARN_OK) << "nothing staged at 60 Hz";
}

namespace {

// The packed value v of a six-bit field at shift.
uint32_t field(float v, uint32_t shift) { return ((uint32_t)(int32_t)(v * 31.0f) & 63u) << shift; }

// Animation id `id` on the body clip, listed in the rider's set.
void body_anim(BlockRider& a, int32_t id, int32_t kind) {
  a.rig.record((uint32_t)id, 0, 0, 2, 0.25f, 0.0f, 0.0f, kind);
  a.index[id] = {0, 1};
}

}  // namespace

// A grinding rider with no spin or press: the balance input drives the second steering,
// the grind's pair follows the rail balance and the style's grind animation plays.
TEST(ProductBlocksHandlers, GrindOnTheRailBalancesAndPlaysTheStylesAnimation) {
  HandlerRider a;
  a.set_mode(RIDER_MODE_MODE4, RIDER_SUB_GRIND);
  a.rider->motion.grind_style = 3;
  a.rider->ground.rail_balance = 0.5f;
  body_anim(a, 19, 2);
  const uint64_t word = (uint64_t)(0xFFu << 17 | field(0.5f, 25));  // no uber grind button
  ASSERT_EQ(rider_grind_control(&a.c, &a.ctx, &word), ZARN_OK) << a.rider->open.input_error;
  EXPECT_NEAR(a.body->control_block[5].target, 15.0f / 31.0f, 1e-6f) << "the rail balance input";
  EXPECT_EQ(a.c.anim_targets[0][0], submode_tuning()->grind_weight);
  EXPECT_FLOAT_EQ(a.c.anim_targets[0][1], 0.6f) << "1.2 times the rail balance";
  EXPECT_EQ(a.rig.player->current[2], 19) << "style 3's grind";
}

// A standing cruise rider: the press layer, the upkeep steps and the cruise choice run over
// the rider's player; with no lean the choice is animation 5 and the pair (cruise weight, 0).
TEST(ProductBlocksHandlers, CruiseRunsItsBlocksIntoTheAnimationChoice) {
  HandlerRider a;
  a.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  body_anim(a, 5, 1);
  ContactCacheRig cache(rider_nearby_cache(a.rider.get()));
  const uint64_t word = 0;
  ASSERT_EQ(rider_cruise_control(&a.c, &a.ctx, &word), ZARN_OK) << a.rider->open.input_error;
  EXPECT_EQ(a.rig.player->current[2], 5);
  EXPECT_EQ(a.c.anim_targets[0][0], submode_tuning()->cruise_weight);
  EXPECT_EQ(a.c.anim_targets[0][1], 0.0f);
}

// The press layer is the board press over the rider's layer 1: a fresh one-input press
// starts (active, and its choice commits to the staging); while that press is still in its
// first part the layer is only active.
TEST(ProductBlocks, ThePressLayerCommitsOnlyAFreshPress) {
  BlockRider a;
  a.set_mode(RIDER_MODE_GROUND, RIDER_SUB_CRUISE);
  a.rig.record(324, 0, 0, 1, 0.25f, 0.0f, 0.0f, 13);
  a.index[324] = {0, 1};
  int active = -1, commit = -1;
  ASSERT_EQ(blocks()->press_layer(blocks()->context, &a.c, &a.ctx, 1, 0, &active, &commit), ZARN_OK)
      << a.rider->open.input_error;
  EXPECT_EQ(active, 1);
  EXPECT_EQ(commit, 1);
  EXPECT_EQ(a.rig.player->current[1], 324);
  ASSERT_EQ(blocks()->press_layer(blocks()->context, &a.c, &a.ctx, 1, 0, &active, &commit), ZARN_OK);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(commit, 0) << "the running press is not chosen again";
}
