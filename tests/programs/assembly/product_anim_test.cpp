// The riders' animation entries the product fills: the control record taking the player of
// its rider's binding at the load's reset and letting it go at the release, the control
// context's clip directory and sets, and the layer reads, clears, head clip values, clip
// kinds, plays and the reset over a real player.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <thread>

#include "game/loop/race_session.h"
#include "game/rider/control/computer_controller.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/physics_stage.h"
#include "game/rider/frame/pose_timeline.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/model/rider_load.h"
#include "game/rider/model/rider_release.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/record/physics_step.h"
#include "programs/assembly/product_assembly.h"
#include "tests/programs/assembly/anim_rider.h"

namespace {

TEST(ProductAnim, ControlRecordTakesTheBindingsPlayerAtTheLoadAndDropsItAtTheRelease) {
  AnimRider a;
  EXPECT_EQ(a.c.anim_player, nullptr);
  a.load_reset();
  EXPECT_EQ(a.c.anim_player, a.rig.player);
  // Only the binding's side is cleared by hand here, so the control record still points at the
  // player and the release entry has to drop that pointer itself.
  a.rider->skeleton.anim = {};  // the binding's release freed it
  ASSERT_EQ(rider_graphics_release_ops()->motion_body_destroy(a.rider.get()), 0);
  EXPECT_EQ(a.c.anim_player, nullptr);
}

// The control context takes each animation link separately: a link set in the record's own context
// wins, and one left null falls back to the rider's handle.
TEST(ProductAnim, ControlContextTakesTheHandlesDirectoryAndSetsUnlessItsOwnHasThem) {
  AnimRider a;
  RaceSession session = {};
  RiderStepContext step = {};
  step.session = &session;
  RiderControlContext out;
  ASSERT_EQ(rider_control_context_from_step(&a.c, &step, &out), 0);
  EXPECT_EQ(out.anim_bank, &a.rig.directory);
  EXPECT_EQ(out.anim_sets, &a.set);
  AnimDirectory other = {};
  RiderControlContext own = {};
  // Only the directory is given, and the sets stay null. The second fill therefore mixes the
  // sources: the directory from this context, the sets still from the handle.
  own.anim_bank = &other;
  a.c.own_context = &own;
  ASSERT_EQ(rider_control_context_from_step(&a.c, &step, &out), 0);
  EXPECT_EQ(out.anim_bank, &other);
  EXPECT_EQ(out.anim_sets, &a.set);
}

// Follows one clip through layer 2: refused while the layer is empty, played by id, read back by
// three tables, changed at its head, cleared, and at last removed by a reset of the whole player.
TEST(ProductAnim, PlayPicksTheSetsClipAndTheLayerReadsFollowIt) {
  AnimRider a;
  a.load_reset();
  const RiderControlOps* o = rider_control_ops();
  void* p = a.c.anim_player;
  RaceSession session = {};
  RiderStepContext step = {};
  step.session = &session;
  RiderControlContext ctx;
  ASSERT_EQ(rider_control_context_from_step(&a.c, &step, &ctx), 0);
  ctx.random = &a.rig.random;
  int32_t clip = 0, kind = -1;
  // Starts at 1 so that the 0 expected from the empty layer has to be written by the read.
  int queued = 1;
  EXPECT_EQ(o->anim_layer_queued(o->context, p, 2, &queued), 0);
  EXPECT_EQ(queued, 0);
  EXPECT_EQ(o->anim_head_weight_set(o->context, p, 2, 0.5f), 120) << "no clip on the layer";
  // One above the highest id is refused with 33, and nothing has been put on a layer by it, as the
  // play that follows is the first to fill layer 2.
  EXPECT_EQ(o->anim_play(o->context, &a.c, &ctx, (int32_t)ANIM_ID_MAX + 1), 33);
  ASSERT_EQ(o->anim_play(o->context, &a.c, &ctx, kBodyId), 0);
  // Two numbers are in play: the caller asks for an id, the set turns it into a clip, and the
  // skeleton keeps the clip while the layer read below answers with the id.
  EXPECT_EQ(a.rider->skeleton.anim.clip, kBodyClip);
  EXPECT_EQ(o->anim_layer_clip(o->context, p, 2, &clip), 0);
  EXPECT_EQ(clip, kBodyId);
  EXPECT_EQ(o->anim_layer_queued(o->context, p, 2, &queued), 0);
  EXPECT_EQ(queued, 1);
  // The control's, the ground's and the rider steps' kind of layer 2 agree.
  EXPECT_EQ(o->anim_layer_kind(o->context, p, 2, &kind), 0);
  EXPECT_EQ(kind, kBodyKind);
  // Put back to -1 before each table is asked, so that an entry which writes nothing can't pass on
  // the value of the one before.
  kind = -1;
  EXPECT_EQ(ground_ops()->anim_layer_kind(ground_ops()->context, p, 2, &kind), 0);
  EXPECT_EQ(kind, kBodyKind);
  kind = -1;
  EXPECT_EQ(rider_step_ops()->layer_kind(rider_step_ops()->context, a.rider.get(), &step, &kind), 0);
  EXPECT_EQ(kind, kBodyKind);
  EXPECT_EQ(o->anim_layer_kind(o->context, p, 3, &kind), 0);
  EXPECT_EQ(kind, 0) << "an empty layer plays the none clip";
  // Valid layers run from 0 to ANIM_LAYERS - 1, so ANIM_LAYERS is the first refused one. A refusal
  // differs from an empty layer, which succeeds with kind 0.
  EXPECT_EQ(o->anim_layer_kind(o->context, p, ANIM_LAYERS, &kind), 120);

  // The node is taken from the player itself, so the weight and speed are checked where the
  // setters store them and not through another entry.
  AnimNode* head = a.rig.player->layers[2].head;
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(o->anim_head_weight_set(o->context, p, 2, 0.25f), 0);
  EXPECT_EQ(o->anim_head_speed_set(o->context, p, 2, 1.5f), 0);
  EXPECT_EQ(head->weight, 0.25f);
  EXPECT_EQ(head->speed, 1.5f);

  EXPECT_EQ(o->anim_layer_clear(o->context, p, 2, 0.1f), 0);
  EXPECT_EQ(o->anim_layer_clip(o->context, p, 2, &clip), 0);
  // No update runs between the clear and these reads: the layer answers as empty at once, although
  // a time of 0.1 was passed.
  EXPECT_EQ(clip, (int32_t)ANIM_ID_NONE);
  EXPECT_EQ(o->anim_layer_kind(o->context, p, 2, &kind), 0);
  EXPECT_EQ(kind, 0);

  // The reset takes a root placement. Its offset is 1, 2, 3, so finding 2 at index 1 of the
  // player's rig shows that the root was copied in as well as the layers emptied.
  const AnimRig root = {{1, 2, 3, 1}, {0, 0, 0, 1}};
  EXPECT_EQ(o->anim_player_reset(o->context, p, &root), 0);
  EXPECT_EQ(a.rig.player->layers[2].head, nullptr);
  EXPECT_EQ(a.rig.player->rig.offset[1], 2.0f);
}

// The entries answer bad input with two codes: 22 from the clip, queued, clear, speed and reset
// entries, 120 from both reads of a layer's kind.
TEST(ProductAnim, EntriesRefuseBadLayersAndMissingLinks) {
  AnimRider a;
  a.load_reset();
  const RiderControlOps* o = rider_control_ops();
  void* p = a.c.anim_player;
  int32_t clip = 0, kind = 0;
  int queued = 0;
  // A rider built without a player, for the step table's entry, which takes the rider and finds
  // the player through it.
  RiderHandle unassembled = rider_build(RIDER_KIND_HUMAN);
  struct Case {
    const char* name;
    int rc;
    int want;
  };
  // The calls run here, while the array is initialised from top to bottom; the loop below only
  // compares the stored codes.
  const Case cases[] = {
      {"clip of layer 6", o->anim_layer_clip(o->context, p, ANIM_LAYERS, &clip), 22},
      {"clip without a player", o->anim_layer_clip(o->context, nullptr, 0, &clip), 22},
      {"queued of layer 6", o->anim_layer_queued(o->context, p, ANIM_LAYERS, &queued), 22},
      {"clear of layer 6", o->anim_layer_clear(o->context, p, ANIM_LAYERS, 0.1f), 22},
      {"speed of layer 6", o->anim_head_speed_set(o->context, p, ANIM_LAYERS, 1.0f), 22},
      {"kind without a player", o->anim_layer_kind(o->context, nullptr, 2, &kind), 120},
      {"step kind without a player",
       rider_step_ops()->layer_kind(rider_step_ops()->context, unassembled.get(), nullptr, &kind), 120},
      {"reset without a player", o->anim_player_reset(o->context, nullptr, nullptr), 22},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.want) << c.name;
}

TEST(ProductAnim, ClipKindReadsTheDirectorysRecords) {
  AnimRider a;
  const RiderControlOps* o = rider_control_ops();
  // Gives the highest valid id a kind of its own, 21, so that the upper edge of the range is read
  // from a real record.
  a.rig.record(ANIM_ID_MAX, 0, 0, 1, 0.25f, 0.0f, 0.0f, 21);
  struct Case {
    int32_t clip;
    int rc;
    int32_t kind;
  };
  // ANIM_ID_NONE is a valid question with kind 0, whereas ids on either side of the range, -1 and
  // ANIM_ID_MAX + 1, are refused with 120 and leave the out value at -1.
  const Case cases[] = {
      {kBodyId, 0, kBodyKind}, {(int32_t)ANIM_ID_MAX, 0, 21}, {(int32_t)ANIM_ID_NONE, 0, 0},
      {(int32_t)ANIM_ID_MAX + 1, 120, -1}, {-1, 120, -1},
  };
  for (const Case& c : cases) {
    int32_t kind = -1;
    EXPECT_EQ(o->anim_clip_kind(o->context, &a.rig.directory, c.clip, &kind), c.rc) << c.clip;
    EXPECT_EQ(kind, c.kind) << c.clip;
  }
  int32_t kind = 0;
  // A null directory is a bad argument, 22, and not the 120 of an id without a record.
  EXPECT_EQ(o->anim_clip_kind(o->context, nullptr, kBodyId, &kind), 22);
}

TEST(ProductAnim, ComputerClipVariantAndTimeListReadTheSetsAndTheBank) {
  AnimRigClip body;
  // Two events, at frames 12 and 45, make indexes 0 and 1 valid and index 2 the first one past the
  // end.
  body.events = {{12, 1}, {45, 2}};
  AnimRider a({{(uint32_t)kBodyClip, body}});
  // Clip 7 keeps its number within range but has no location, which gives the time list a clip it
  // can't read.
  a.rig.directory.locations[7] = ANIM_LOCATION_NONE;
  const ComputerControllerOps* o = computer_controller_ops();
  RiderControlContext ctx = {};
  ctx.anim_bank = &a.rig.directory;
  ctx.anim_sets = &a.set;
  ctx.random = &a.rig.random;
  uint32_t variant = 0;
  ASSERT_EQ(o->clip_variant(o->context, &a.c, &ctx, kBodyId, &variant), 0);
  EXPECT_EQ(variant, (uint32_t)kBodyClip);
  EXPECT_EQ(o->clip_variant(o->context, &a.c, &ctx, kBodyId + 1, &variant), 33) << "an empty group";
  // Three answers for three situations: a filled group gives its clip, an empty group 33, and an
  // id at the end of the set's table 22.
  EXPECT_EQ(o->clip_variant(o->context, &a.c, &ctx, (int32_t)ANIM_SET_IDS, &variant), 22);
  struct Case {
    uint32_t variant, index;
    int rc;
    int32_t frames;
  };
  // Running off the event list is no error: index 2 of the body clip succeeds with -1, as does a
  // clip without events. An unreadable clip gives 120 and leaves the caller's 99 in place.
  const Case cases[] = {
      {(uint32_t)kBodyClip, 0, 0, 12}, {(uint32_t)kBodyClip, 1, 0, 45}, {(uint32_t)kBodyClip, 2, 0, -1},
      {3, 0, 0, -1},  // a clip without events
      {7, 0, 120, 99}, {ANIM_CLIP_MAX + 1, 0, 120, 99},
  };
  for (const Case& c : cases) {
    int32_t frames = 99;
    EXPECT_EQ(o->clip_frames(o->context, &ctx, c.variant, c.index, &frames), c.rc) << c.variant << "/" << c.index;
    EXPECT_EQ(frames, c.frames) << c.variant << "/" << c.index;
  }
  // Every exit let the lock go: another thread takes it at once.
  bool taken = false;
  // The attempt has to come from another thread, because a try_lock by a thread that already holds
  // the mutex proves nothing. The join comes before the flag is read, so the two threads never
  // touch it at once.
  std::thread([&] {
    taken = a.rig.slots.mutex.try_lock();
    if (taken) a.rig.slots.mutex.unlock();
  }).join();
  EXPECT_TRUE(taken);
  ctx.anim_sets = nullptr;
  EXPECT_EQ(o->clip_variant(o->context, &a.c, &ctx, kBodyId, &variant), 120);
  ctx.anim_bank = nullptr;
  int32_t frames = 0;
  EXPECT_EQ(o->clip_frames(o->context, &ctx, (uint32_t)kBodyClip, 0, &frames), 120);
}

TEST(ProductAnim, ReferenceBoneIsTheHipsWorldPoseOfTheRidersModel) {
  AnimRider a;
  const RiderStepOps* o = rider_step_ops();
  // Starts at an address that isn't null, so the null expected after the refusal must have been
  // written by the entry.
  const void* bone = &a;
  EXPECT_EQ(o->reference_bone(o->context, a.rider.get(), &bone), 120) << "no model";
  EXPECT_EQ(bone, nullptr);
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  ASSERT_TRUE(model_instance_nodes_create(instance, 3, 0));
  instance->loaded = 1;
  ModelHandle* handle = nullptr;
  ASSERT_TRUE(model_handle_create(&handle, instance, nullptr, nullptr, 0));
  a.rider->visuals.model = handle;
  // The model has 3 nodes, 0 to 2. A hips index of -1, for a skeleton without the bone, and 3, one
  // past the last node, are both refused and clear the out pointer.
  for (int32_t hips : {-1, 3}) {
    a.rider->skeleton.bones[RIDER_BONE_HIPS] = hips;
    EXPECT_EQ(o->reference_bone(o->context, a.rider.get(), &bone), 120) << hips;
    EXPECT_EQ(bone, nullptr);
  }
  a.rider->skeleton.bones[RIDER_BONE_HIPS] = 2;
  ASSERT_EQ(o->reference_bone(o->context, a.rider.get(), &bone), 0);
  // The entry returns the address inside the instance's world array and not a copy, so the pointer
  // is good only as long as the instance is.
  EXPECT_EQ(bone, &instance->world[2]);
  // The rider's pointer goes before the handle is released, so the rider isn't left with a
  // dangling model when it is destroyed.
  a.rider->visuals.model = nullptr;
  model_handle_release(&handle);
}

// The physics stage's pose apply over a rider whose body poses bones 0 and 1 of a 3-bone
// model: the sample's animation, air-layer flag and reference bone follow the player.
TEST(ProductAnim, StagePoseApplyFillsTheSamplesAnimationAirLayerAndReferenceBone) {
  AnimRider a;
  a.rig.record(kBodyId, 0, 0, 2, 0.25f, 0.0f, 0.0f, 19);  // a kind the air layer counts
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  ASSERT_TRUE(model_instance_nodes_create(instance, 3, 0));
  PoseTimeline timeline = {};
  timeline.instance = instance;
  a.rider->visuals.pose_timeline = &timeline;
  int spheres = 0;
  // Only the address is used: the spheres_pose entry set below ignores its arguments.
  a.body->sphere_binding = &spheres;
  a.body->root_bone = 0;
  a.body->link_bone = 1;
  a.body->orientation[3] = 1.0f;
  a.load_reset();
  // The collision spheres are scene drawing's, not built in the product.
  RiderBodyOps body_ops = *rider_body_ops();
  // The table is a copy of the live one with this single entry replaced, so the rest of the body's
  // pose still runs the product's code.
  body_ops.spheres_pose = [](void*, RiderBody*, ModelInstance*) { return 0; };
  const RiderBodyOps* body_before = rider_body_ops_install(&body_ops);
  RaceSession session = {};
  RiderStepContext step = {};
  step.session = &session;
  const PhysicsStageOps* o = physics_stage_ops();
  PoseSample sample = {};
  sample.reference_bone = 77;
  // Bones run from 0 to 2 here, so 3 is past the end. The 77 set beforehand shows whether the
  // failed apply wrote to the sample.
  a.body->link_bone = 3;
  EXPECT_EQ(o->pose_apply(o->context, a.rider.get(), &step, &sample), 120) << "the body's bone is not the model's";
  EXPECT_EQ(sample.reference_bone, 77u) << "a failed apply fills nothing";
  a.body->link_bone = 1;
  ASSERT_TRUE(a.rig.start(kBodyId, kBodyClip));
  struct Case {
    int32_t submode, hips;
    uint32_t air_layer, reference_bone;
  };
  // The sample's reference bone is the hips index plus one, with 0 for none: 2 gives 3, 0 gives 1,
  // and the unusable 3 and -1 give 0. These don't fail the apply. The air layer needs the jump
  // submode as well as the clip's kind, so the airborne row stays 0.
  const Case cases[] = {
      {RIDER_SUB_JUMP, 2, 1, 3}, {RIDER_SUB_AIRBORNE, 0, 0, 1}, {RIDER_SUB_JUMP, 3, 1, 0}, {RIDER_SUB_JUMP, -1, 1, 0}};
  for (const Case& c : cases) {
    a.rider->mode.submode = c.submode;
    a.rider->skeleton.bones[RIDER_BONE_HIPS] = c.hips;
    sample = {};
    ASSERT_EQ(o->pose_apply(o->context, a.rider.get(), &step, &sample), 0) << c.submode << "/" << c.hips;
    EXPECT_EQ(sample.animation, (uint32_t)kBodyId);
    EXPECT_EQ(sample.air_layer, c.air_layer) << c.submode << "/" << c.hips;
    EXPECT_EQ(sample.reference_bone, c.reference_bone) << c.submode << "/" << c.hips;
  }
  // The clip keeps playing while its record is rewritten with another kind. The next apply already
  // answers by the new kind, so it is looked up on each apply and not kept from the start.
  a.rig.record(kBodyId, 0, 0, 2, 0.25f, 0.0f, 0.0f, kBodyKind);
  a.rider->mode.submode = RIDER_SUB_JUMP;
  ASSERT_EQ(o->pose_apply(o->context, a.rider.get(), &step, &sample), 0);
  EXPECT_EQ(sample.air_layer, 0u) << "a kind outside 18 to 20";
  a.rider->visuals.pose_timeline = nullptr;
  EXPECT_EQ(o->pose_apply(o->context, a.rider.get(), &step, &sample), 120) << "no model";
  rider_body_ops_install(body_before);
  model_instance_free(instance);
}

}  // namespace
