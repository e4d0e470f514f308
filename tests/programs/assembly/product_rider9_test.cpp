// The air tricks' and the crash code's clip entries the product fills, over a real player:
// plays at a start position with the next-clip speed, the layer heads' rate and position,
// the clip length of a group, and the refusals the tricks and the crash code rely on.
#include <gtest/gtest.h>

#include <memory>

#include "game/loop/race_session.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/frame/rider_stage_steps.h"
#include "game/rider/model/rider_binding.h"
#include "game/rider/physics/grind_poses.h"
#include "game/rider/physics/handplant_control.h"
#include "gfx/model/model_pose.h"
#include "programs/assembly/product_assembly.h"
#include "tests/programs/assembly/anim_rider.h"

namespace {

// A rider whose control record holds the rig's player, with group kBodyId's clip 2 s long.
struct ClipRider : AnimRider {
  // The control must hold the very player the rider owns, since the entries refuse another one
  // with 22. The clip's 61 keys span 60 intervals, which at 0.033333335 s each make the 2 s.
  ClipRider() : AnimRider({{(uint32_t)kBodyClip, AnimRigClip{61, {}, false}}}) {
    c.anim_player = rig.player;
    ctx.anim_bank = &rig.directory;
    ctx.anim_sets = &set;
    ctx.random = &rig.random;
  }
  // Plays of kBodyId land on layer 2, hence the default. The head is null until a play has
  // started, so the tests assert on it before reading through it.
  AnimNode* head(uint32_t layer = 2) const { return rig.player->layers[layer].head; }
  RiderControlContext ctx = {};
};

TEST(ProductRider9, AirPlaysStartAtTheFlagWithTheNextClipSpeedAndTheRateFollows) {
  struct Case {
    int start;
    float speed;
  };
  // Each pair uses values that differ from the other's, so neither a fixed start position nor a
  // fixed speed could pass both rounds.
  for (const Case& k : {Case{0, 1.5f}, Case{1, 1.0f}}) {
    // A new rider for each case keeps the speed and the running clip of the first round out of the
    // second.
    ClipRider a;
    const RiderAirOps* o = rider_air_ops();
    // The speed has to be set before the play, because the new head copies it when it starts: 1.5
    // set here is the 1.5 read from the head below.
    ASSERT_EQ(o->next_speed_set(o->context, &a.c, k.speed), 0);
    ASSERT_EQ(o->play_at(o->context, &a.c, &a.ctx, kBodyId, k.start), 0);
    ASSERT_NE(a.head(), nullptr);
    EXPECT_EQ(a.rig.player->current[2], kBodyId);
    EXPECT_EQ(a.head()->instances[0].time, (float)k.start) << "the start flag is the start position";
    EXPECT_EQ(a.head()->speed, k.speed) << "the start takes the next-clip speed";
    // The rate entry works on the head that is already running, and a negative rate is taken as it
    // is.
    EXPECT_EQ(o->clip_rate_set(o->context, &a.c, 2, -1.0f), 0);
    EXPECT_EQ(a.head()->speed, -1.0f);
    float length = 0.0f;
    ASSERT_EQ(o->clip_length(o->context, &a.c, &a.ctx, kBodyId, &length), 0);
    // The comparison is exact, so the expected value is built with the same float step: 61 keys
    // give 60 steps, not 61.
    EXPECT_EQ(length, 60 * 0.033333335f);
  }
}

// The next-clip speed is one value shared by both tables: 0.75 written through the air entry is
// read back through the crash entry.
TEST(ProductRider9, CrashPlaysFromTheStartFlagAndWritesTheBodyLayersClip) {
  ClipRider a;
  const RiderCrashOps* o = rider_crash_ops();
  const RiderAirOps* air = rider_air_ops();
  ASSERT_EQ(air->next_speed_set(air->context, &a.c, 0.75f), 0);
  float speed = 0.0f;
  ASSERT_EQ(o->anim_next_speed(o->context, &a.c, &speed), 0);
  EXPECT_EQ(speed, 0.75f);
  // This entry takes no start argument. It behaves like the air play with start flag 1, so the
  // clip begins at time 1.0.
  ASSERT_EQ(o->anim_play_at(o->context, &a.c, &a.ctx, kBodyId), 0);
  ASSERT_NE(a.head(), nullptr);
  EXPECT_EQ(a.head()->instances[0].time, 1.0f);
  // Neither setter takes a layer. Both act on the head of layer 2, so they need the play above to
  // have started.
  EXPECT_EQ(o->anim_clip_rate_set(o->context, &a.c, 2.0f), 0);
  EXPECT_EQ(o->anim_clip_position_set(o->context, &a.c, 0.5f), 0);
  EXPECT_EQ(a.head()->speed, 2.0f);
  EXPECT_EQ(a.head()->instances[0].time, 0.5f);
}

TEST(ProductRider9, CrashResetsTheRootPoseTargetToTheRootRecord) {
  ClipRider a;
  const RiderCrashOps* o = rider_crash_ops();
  // The values differ from the identity in the lanes checked, offset z 3 and orientation z 1, so a
  // copied record cannot be mistaken for a default.
  const AnimRig root = {{1, 2, 3, 1}, {0, 0, 1, 0}};
  a.ctx.anim_root_record = &root;
  ASSERT_EQ(o->scope_target_reset(o->context, &a.c, &a.ctx), 0);
  EXPECT_EQ(a.rig.player->rig.offset[2], 3.0f);
  EXPECT_EQ(a.rig.player->rig.orientation[2], 1.0f);
  // The second reset runs over the values just copied. Offset z must go from 3 back to 0, which
  // shows that a missing record is written as the identity and not skipped.
  a.ctx.anim_root_record = nullptr;
  ASSERT_EQ(o->scope_target_reset(o->context, &a.c, &a.ctx), 0);
  EXPECT_EQ(a.rig.player->rig.offset[2], 0.0f) << "no record is the identity";
  EXPECT_EQ(a.rig.player->rig.orientation[3], 1.0f);
}

TEST(ProductRider9, HandplantReadsTheBodyClipAndTimesThePlantBySpeed) {
  ClipRider a;
  const HandplantControlOps* o = handplant_control_ops();
  HandplantLayerState l = {};
  // With no play yet the layer has no head, and the entry reports 120 instead of handing back a
  // zeroed state as if it were a clip.
  EXPECT_EQ(o->layer_state(o->context, &a.c, &a.ctx, &l), 120) << "no body clip";
  float duration = 0.0f;
  ASSERT_EQ(o->anim_duration(o->context, &a.c, &a.ctx, kBodyId, &duration), 0);
  EXPECT_EQ(duration, 60 * 0.033333335f);
  // The speed set here is picked up by the next play, so the order of these two calls matters. It
  // goes in through the handplant table and comes out through the air table's play.
  ASSERT_EQ(o->player_speed_set(o->context, &a.c, &a.ctx, 0.5f), 0);
  ASSERT_EQ(rider_air_ops()->play_at(rider_air_ops()->context, &a.c, &a.ctx, kBodyId, 0), 0);
  EXPECT_EQ(a.head()->speed, 0.5f);
  // The head's state is written by hand, as no frame step runs here to advance the time or fire
  // markers.
  a.head()->instances[0].time = 1.25f;
  a.head()->wrapped = 1;
  // Two markers are set but only bit 2 is expected in the layer state: the end marker is left out
  // of the fired bits.
  a.head()->fired_frame = (1ull << 2) | (1ull << ANIM_END_MARKER);
  ASSERT_EQ(o->layer_state(o->context, &a.c, &a.ctx, &l), 0);
  EXPECT_EQ(l.wrapped, 1);
  EXPECT_EQ(l.fired, 1u << 2);
  // The duration is the clip's own 2 s. It is not stretched by the speed of 0.5.
  EXPECT_EQ(l.duration, duration);
  EXPECT_EQ(l.time, 1.25f);
}

TEST(ProductRider9, PressViewsLayersTakesTheWeightOverAndPlaysThroughTheMask) {
  ClipRider a;
  const GrindPoseOps* o = grind_pose_ops();
  // The layer, mask and take-over entries are given the player itself, while the play entry is
  // given the rider.
  void* p = a.rig.player;
  PressLayerView v = {};
  ASSERT_EQ(o->layer_view(o->context, p, &a.ctx, 2, &v), 0);
  EXPECT_EQ(v.kind, -1);
  EXPECT_EQ(v.current, (int32_t)ANIM_ID_NONE);
  EXPECT_EQ(v.has_node, 0);
  // The mask has to be in place before the play and is put back to all ones after it. The head
  // still holds 0xF0, so it keeps its own copy from the start.
  ASSERT_EQ(o->node_mask_set(o->context, p, 0xF0ull), 0);
  ASSERT_EQ(o->anim_play_at(o->context, a.rider.get(), &a.ctx, kBodyId, 1), 0);
  ASSERT_EQ(o->node_mask_set(o->context, p, ~0ull), 0);
  ASSERT_NE(a.head(), nullptr);
  EXPECT_EQ(a.head()->mask, 0xF0ull) << "the play took the mask";
  EXPECT_EQ(a.head()->instances[0].time, 1.0f);
  // Weight, target and time left all differ, so a view that mixed up two of them would fail. A
  // blend with time left is reported as blending.
  a.head()->weight = 0.25f;
  a.head()->target = 0.75f;
  a.head()->blend_left = 0.5f;
  a.head()->fired_frame = 1ull << 2;
  ASSERT_EQ(o->layer_view(o->context, p, &a.ctx, 2, &v), 0);
  EXPECT_EQ(v.kind, 14);
  EXPECT_EQ(v.current, kBodyId);
  EXPECT_EQ(v.has_node, 1);
  EXPECT_EQ(v.fired, 1u << 2);
  EXPECT_EQ(v.weight, 0.25f);
  EXPECT_EQ(v.blending, 1);
  EXPECT_EQ(v.blend_target, 0.75f);
  EXPECT_EQ(v.blend_left, 0.5f);
  struct Case {
    uint8_t blending;
    float target, left;
  };
  // The view still holds weight 0.25, target 0.75 and 0.5 left from the read above. Without
  // blending the node settles at its weight, target 0.25 with nothing left; with blending it takes
  // over 0.75 and 0.5.
  for (const Case& k : {Case{0, 0.25f, 0.0f}, Case{1, 0.75f, 0.5f}}) {
    // The node is set to other values in each round, so the expected ones can only come from the
    // take-over. The removal flag must be cleared too, or the node would still be marked to go
    // once faded.
    a.head()->target = 1.0f;
    a.head()->blend_left = 0.0f;
    a.head()->remove_when_faded = 1;
    v.blending = k.blending;
    ASSERT_EQ(o->node_take_over(o->context, p, 2, &v), 0);
    EXPECT_EQ(a.head()->weight, 0.25f);
    EXPECT_EQ(a.head()->target, k.target) << (int)k.blending;
    EXPECT_EQ(a.head()->blend_left, k.left) << (int)k.blending;
    EXPECT_EQ(a.head()->remove_when_faded, 0);
  }
  EXPECT_EQ(o->node_take_over(o->context, p, 1, &v), 120) << "no node on the layer";
  RiderControlContext no_bank = a.ctx;
  no_bank.anim_bank = nullptr;
  EXPECT_EQ(o->layer_view(o->context, p, &no_bank, 2, &v), 22) << "the kind cannot be read";
  // ANIM_LAYERS is the first index past the last layer, so this checks the upper bound exactly.
  EXPECT_EQ(o->layer_view(o->context, p, &a.ctx, ANIM_LAYERS, &v), 22);
}

TEST(ProductRider9, ProbeOriginIsTheBoardRootBoneWithTheFlagAndTheModelsScale) {
  ClipRider a;
  const RiderStepOps* o = rider_step_ops();
  float origin[4] = {}, scale = 0.0f;
  EXPECT_EQ(o->probe_origin(o->context, a.rider.get(), 1, origin, &scale), 120) << "no model";
  ModelInstance* instance = nullptr;
  ASSERT_TRUE(model_instance_create(&instance));
  ASSERT_TRUE(model_instance_nodes_create(instance, 3, 0));
  instance->loaded = 1;
  instance->scale[0] = 1.25f;
  // Node 2 is at height 7 and the rider's bounds are at height 3, so the y that comes back tells
  // which source was used.
  instance->world[2].position[1] = 7.0f;
  ModelHandle* handle = nullptr;
  ASSERT_TRUE(model_handle_create(&handle, instance, nullptr, nullptr, 0));
  a.rider->visuals.model = handle;
  a.rider->position.bounds.position.v[1] = 3.0f;
  struct Case {
    uint32_t flag;
    int32_t bone;
    int rc;
    float y;
  };
  // With flag 0 the bounds position is used and the bone is not needed, so -1 passes. With flag 1
  // the bone must be one of the model's nodes 0 to 2: -1 and 3 fall just outside and give 120.
  const Case cases[] = {{0, -1, 0, 3.0f}, {1, 2, 0, 7.0f}, {1, -1, 120, 0.0f}, {1, 3, 120, 0.0f}};
  for (const Case& k : cases) {
    a.rider->skeleton.bones[RIDER_BONE_BOARD_ROOT] = k.bone;
    // Both outputs are cleared each round, so a refusal is seen to leave them unwritten and not to
    // repeat the round before.
    origin[1] = 0.0f;
    scale = 0.0f;
    EXPECT_EQ(o->probe_origin(o->context, a.rider.get(), k.flag, origin, &scale), k.rc) << k.flag << "/" << k.bone;
    EXPECT_EQ(origin[1], k.y) << k.flag << "/" << k.bone;
    EXPECT_EQ(scale, k.rc == 0 ? 1.25f : 0.0f);
  }
  // The rider's pointer is dropped before the handle is released, so the rider is not left holding
  // a released model.
  a.rider->visuals.model = nullptr;
  model_handle_release(&handle);
}

TEST(ProductRider9, ClipEntriesRefuseMissingClipsPlayersAndIds) {
  ClipRider a;
  const RiderAirOps* o = rider_air_ops();
  const RiderCrashOps* k = rider_crash_ops();
  RiderControl bare = {};  // no rider
  RiderControl no_player = a.c;
  no_player.anim_player = nullptr;
  RiderControl other = a.c;  // a player that is not its rider's
  AnimPlayerRig other_rig;
  other.anim_player = other_rig.player;
  RiderControlContext no_sets = a.ctx;
  no_sets.anim_sets = nullptr;
  float f = 0.0f;
  // The calls run while the table is being built, from the top row down, and rc holds the finished
  // result. The loop below only compares.
  struct Case {
    const char* name;
    int rc;
    int want;
  };
  const Case cases[] = {
      {"air rate of an empty layer", o->clip_rate_set(o->context, &a.c, 1, 1.0f), 120},
      {"air rate of layer 6", o->clip_rate_set(o->context, &a.c, ANIM_LAYERS, 1.0f), 22},
      {"crash rate without a body clip", k->anim_clip_rate_set(k->context, &a.c, 1.0f), 120},
      {"crash position without a body clip", k->anim_clip_position_set(k->context, &a.c, 1.0f), 120},
      {"speed without a rider", o->next_speed_set(o->context, &bare, 1.0f), 22},
      {"speed without a player", o->next_speed_set(o->context, &no_player, 1.0f), 120},
      {"speed of another player", k->anim_next_speed(k->context, &other, &f), 22},
      {"play of an id past the records", o->play_at(o->context, &a.c, &a.ctx, (int32_t)ANIM_ID_MAX + 1, 0), 33},
      {"play without the sets", k->anim_play_at(k->context, &a.c, &no_sets, kBodyId), 120},
      {"play without a context", o->play_at(o->context, &a.c, nullptr, kBodyId, 0), 22},
      {"length of an empty group", o->clip_length(o->context, &a.c, &a.ctx, kBodyId + 1, &f), 33},
      {"length without the sets", o->clip_length(o->context, &a.c, &no_sets, kBodyId, &f), 120},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, c.want) << c.name;
  // No row plays successfully, so layer 2 must still be empty. This also keeps the rows expecting
  // 120 for a missing body clip independent of the play rows.
  EXPECT_EQ(a.head(), nullptr) << "no refused play started a clip";
}

}  // namespace
