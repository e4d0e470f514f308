/*
 * Checks the animation player through a small rig: a test writes records into the rig's directory,
 * starts them with a clip and reads the nodes that appear in the player's layers. A start puts the
 * newest node at the head of its layer and sets the layer's current id, while older nodes fade
 * out, are freed or hand their state over. Advancing and fading are also called directly on single
 * nodes, with no player update around them. The last tests run evaluation and the scene update,
 * where nodes become a published pose or are replaced at their end.
 */
#include "game/rider/anim/anim_player.h"

#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "tests/support/anim_player_rig.h"

namespace {

TEST(AnimPlayer, CreateAndResetGiveEmptyLayersAndDefaults) {
  AnimPlayerRig rig;
  AnimPlayer* p = rig.player;
  EXPECT_FALSE(anim_player_create(&rig.player, &rig.model, &rig.rig)) << "slot taken";
  AnimPlayer* other = nullptr;
  EXPECT_FALSE(anim_player_create(&other, nullptr, &rig.rig));
  EXPECT_FALSE(anim_player_create(&other, &rig.model, nullptr));
  for (uint32_t l = 0; l < ANIM_LAYERS; ++l) {
    EXPECT_EQ(p->current[l], (int32_t)ANIM_ID_NONE);
    EXPECT_EQ(p->layers[l].count, 0);
  }
  EXPECT_EQ(p->speed, 1.0f);
  EXPECT_EQ(p->mask, ~0ull);
  rig.record(40, 0, 0, 3);
  ASSERT_TRUE(rig.start(40, 7));
  p->speed = 2.0f;
  p->mirror = 1;
  AnimRig moved = {{5, 6, 7, 1}, {0, 1, 0, 0}};
  anim_player_reset(p, &moved);
  EXPECT_EQ(p->layers[3].head, nullptr);
  EXPECT_EQ(p->layers[3].count, 0);
  EXPECT_EQ(p->current[3], (int32_t)ANIM_ID_NONE);
  EXPECT_EQ(p->speed, 1.0f);
  EXPECT_EQ(p->mirror, 0);
  EXPECT_EQ(memcmp(&p->rig, &moved, sizeof moved), 0);
}

TEST(AnimPlayer, StartQueuesAHeadNodeWithMarkersAndPriority) {
  AnimPlayerRig rig({{9, {31, {{6, 1}, {15, 2}}}}});
  const struct {
    int32_t mode, action, layer;
    // Depends on the layer, but not in numeric order: layer 3 gets 3, layer 1 gets 2, layer 2 gets
    // 1 and layer 4 gets 0.
    int32_t priority;
    // The clip brings two events. Mode 0 adds the end marker even with action 0, mode 1 has it
    // with action 3 but not with 0, and the looping mode 2 lacks it even with action 3.
    uint32_t markers;  // end marker included
    int32_t looping;
  } cases[] = {{0, 0, 0, 3, 3, 0}, {1, 0, 1, 2, 2, 0}, {1, 3, 2, 1, 3, 0}, {2, 3, 4, 0, 2, 1}};
  for (const auto& c : cases) {
    // Record 50 is rewritten for each case, and the weight check needs the new node to be alone in
    // its layer.
    anim_player_reset(rig.player, &rig.rig);
    rig.record(50, c.mode, c.action, c.layer);
    ASSERT_TRUE(rig.start(50, 9));
    const AnimNode* n = rig.player->layers[c.layer].head;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(rig.player->current[c.layer], 50);
    EXPECT_EQ(n->priority, c.priority);
    EXPECT_EQ(n->marker_count, c.markers) << c.mode << " " << c.action;
    EXPECT_EQ(n->instances[0].looping, c.looping);
    EXPECT_EQ(n->instances[0].location, rig.location(9));
    EXPECT_EQ(n->instances[0].duration, 1.0f);
    EXPECT_FALSE(n->instances[1].active);
    EXPECT_EQ(n->weight, 1.0f) << "alone in its layer with start 0";
    // The last entry is the event at frame 15 in each case, so the end marker, where present,
    // stands earlier in the array.
    EXPECT_EQ(n->markers[n->marker_count - 1].time, 0.5f);
  }
}

TEST(AnimPlayer, StartRefusesWhatItCannotPlay) {
  AnimPlayerRig rig;
  rig.record(60, 0, 0, 2);
  rig.record(61, 0, 0, 6);
  uint32_t out = 0;
  // Asking for no clip counts as success, yet nothing starts and the returned id is ANIM_ID_NONE.
  EXPECT_EQ(anim_player_start(&rig.directory, rig.player, 60, ANIM_CLIP_NONE, 0, -1, &rig.rig, &out), 1);
  EXPECT_EQ(out, ANIM_ID_NONE);
  EXPECT_FALSE(rig.start(437, 5));
  EXPECT_FALSE(rig.start(60, 518));
  EXPECT_FALSE(rig.start(61, 5));
  rig.directory.locations[5] = 0xFFu;
  EXPECT_FALSE(rig.start(60, 5)) << "no clip";
  rig.directory.locations[5] = 600u << 8;
  EXPECT_FALSE(rig.start(60, 5)) << "clip not in the bank";
  EXPECT_FALSE(anim_player_start(&rig.directory, nullptr, 60, 4, 0, -1, &rig.rig, &out));
  for (uint32_t l = 0; l < ANIM_LAYERS; ++l) EXPECT_EQ(rig.player->layers[l].count, 0);
  EXPECT_EQ(rig.player->current[2], (int32_t)ANIM_ID_NONE);
}

TEST(AnimPlayer, BlendsBetweenNodesOfALayer) {
  AnimPlayerRig rig;
  rig.record(70, 1, 0, 2, 0.5f);
  rig.record(71, 1, 0, 2, 0.5f, 0.23f);
  // A start parameter other than 0 fades in even alone.
  ASSERT_TRUE(rig.start(71, 3));
  EXPECT_EQ(rig.player->layers[2].head->weight, 0.0f);
  EXPECT_EQ(rig.player->layers[2].head->blend_left, 0.5f);
  // A second node fades in and the first fades out, to be removed.
  ASSERT_TRUE(rig.start(70, 4, 0.4f));
  // Nodes come newest first, so index 1 is the one fading out. The 0.4 passed to the start
  // replaces the record's 0.5 for both.
  std::vector<AnimNode*> nodes = anim_layer_nodes(rig.player, 2);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->weight, 0.0f);
  EXPECT_EQ(nodes[0]->blend_left, 0.4f);
  EXPECT_EQ(nodes[1]->target, 0.0f);
  EXPECT_EQ(nodes[1]->blend_left, 0.4f);
  EXPECT_TRUE(nodes[1]->remove_when_faded);
  // Blend time 0 frees the older nodes at once.
  ASSERT_TRUE(rig.start(71, 5, 0.0f));
  EXPECT_EQ(rig.player->layers[2].count, 1);
  EXPECT_EQ(rig.player->layers[2].head->instances[0].location, rig.location(5));
  EXPECT_EQ(rig.player->layers[2].head->weight, 0.0f) << "start parameter 0.23 still fades in";
}

TEST(AnimPlayer, TakeoverCopiesTheOldNodesInstancesAndWeight) {
  AnimPlayerRig rig;
  rig.record(80, 3, 0, 2, 0.5f);
  ASSERT_TRUE(rig.start(80, 15));
  AnimNode* old = rig.player->layers[2].head;
  old->instances[0].time = 0.3f;
  old->instances[1] = old->instances[0];
  old->instances[1].location = rig.location(16);
  old->instances[1].weight = 0.25f;
  old->weight = 0.6f;
  // Cleared so that finding the flag set later proves the new node raised it itself.
  old->just_started = 0;
  ASSERT_TRUE(rig.start(80, 24, 0.5f));
  ASSERT_EQ(rig.player->layers[2].count, 1) << "the old node is freed";
  const AnimNode* n = rig.player->layers[2].head;
  EXPECT_EQ(n->instances[0].location, rig.location(15)) << "driven modes take over any clip";
  EXPECT_EQ(n->instances[0].time, 0.3f);
  EXPECT_EQ(n->instances[1].location, rig.location(16));
  EXPECT_EQ(n->instances[1].weight, 0.25f);
  EXPECT_EQ(n->weight, 0.6f);
  EXPECT_EQ(n->target, 0.6f);
  // Only the missing share of the blend remains: (1 - 0.6) * 0.5 = 0.2 s.
  EXPECT_EQ(n->blend_left, (1.0f - 0.6f) * 0.5f);
  EXPECT_TRUE(n->just_started);

  // Modes 0 to 2 take over only the same clip; takeover flag 1 never does.
  rig.record(81, 0, 0, 3, 0.5f);
  ASSERT_TRUE(rig.start(81, 30));
  ASSERT_TRUE(rig.start(81, 31));
  EXPECT_EQ(rig.player->layers[3].count, 2);
  uint32_t out = 0;
  // Clip 31 is already playing, so only the flag keeps this call from taking its node over.
  ASSERT_EQ(anim_player_start(&rig.directory, rig.player, 81, 31, 1, 0.5f, &rig.rig, &out), 1);
  EXPECT_EQ(rig.player->layers[3].count, 3);
}

// A second clear can shorten a fade-out but not stretch it: 0.2 stays when 0.5 is asked for and
// drops when 0.1 is. The layer's current id goes at once, while the node stays listed to fade.
TEST(AnimPlayer, ClearingTwiceKeepsTheShorterBlendOut) {
  AnimPlayerRig rig;
  // Mode 1 with end action 3 on a clip without events gives a single marker, the end marker, so
  // its removal shows as a count of 0.
  rig.record(90, 1, 3, 1);
  ASSERT_TRUE(rig.start(90, 2));
  ASSERT_EQ(rig.player->layers[1].head->marker_count, 1u);
  EXPECT_EQ(anim_player_layer_clear(rig.player, 1, 0.2f), 0);
  EXPECT_EQ(anim_player_layer_clear(rig.player, 1, 0.5f), 0);
  const AnimNode* n = rig.player->layers[1].head;
  EXPECT_EQ(n->blend_left, 0.2f);
  EXPECT_EQ(n->target, 0.0f);
  EXPECT_TRUE(n->remove_when_faded);
  EXPECT_EQ(n->marker_count, 0u) << "the end marker is gone";
  EXPECT_EQ(rig.player->current[1], (int32_t)ANIM_ID_NONE);
  EXPECT_EQ(anim_player_layer_clear(rig.player, 1, 0.1f), 0);
  EXPECT_EQ(n->blend_left, 0.1f);
  EXPECT_EQ(anim_player_layer_clear(rig.player, 6, 0.1f), 22);
  EXPECT_EQ(anim_player_layer_clear(nullptr, 0, 0.1f), 22);
}

// A node of one 1 s clip with events at frames 0, 6, 15 and 27 (0, 0.2, 0.5, 0.9 s).
struct AdvanceCase {
  const char* what;
  int32_t mode;  // 2 loops
  float start_time;
  float rate;
  uint8_t just_started;
  std::vector<float> steps;
  uint64_t fired;  // events bits 0..3, end marker bit 63
  float time;
  uint8_t wrapped;
};

// A step covers the range from the old time, left out, to the new time, included: 0.1 to 0.5 fires
// the events at 0.2 and 0.5, and 0.5 back to 0.2 fires only the one at 0.2. A node that has just
// started includes its starting time too. Going round forward does not fire the event at time 0,
// going round backward does. Without looping the time stops at the duration, 0.7 + 0.5 giving 1.0,
// and the end marker fires.
TEST(AnimPlayer, AdvanceFiresMarkersInTheirRanges) {
  const uint64_t end = 1ull << 63;
  const AdvanceCase cases[] = {
      {"looping past two durations", 2, 0.1f, 1, 0, {2.25f}, 0xE, 0.35f, 1},
      {"looping once round", 2, 0.6f, 1, 0, {0.5f}, 0x8, 0.1f, 1},
      {"looping inside", 2, 0.1f, 1, 0, {0.5f}, 0x6, 0.6f, 0},
      {"looping backward once round", 2, 0.1f, -1, 0, {0.5f}, 0x1 | 0x8, 0.6f, 1},
      {"forward inside", 0, 0.1f, 1, 0, {0.4f}, 0x6, 0.5f, 0},
      {"backward inside", 0, 0.5f, -1, 0, {0.3f}, 0x2, 0.2f, 0},
      {"non-looping at time 0 with rate 0", 0, 0.0f, 0, 0, {0.1f}, end, 0.0f, 1},
      {"non-looping past the end", 1, 0.7f, 1, 0, {0.5f}, end | 0x8, 1.0f, 1},
      {"just started at time 0", 0, 0.0f, 0, 1, {0.1f}, end | 0x1, 0.0f, 1},
      {"just started at an event", 1, 0.2f, 1, 1, {0.1f}, 0x2, 0.3f, 0},
  };
  for (const AdvanceCase& c : cases) {
    AnimPlayerRig rig({{9, {31, {{0, 1}, {6, 2}, {15, 3}, {27, 4}}}}});
    rig.record(100, c.mode, 3, 2);
    ASSERT_TRUE(rig.start(100, 9)) << c.what;
    AnimNode* n = rig.player->layers[2].head;
    n->instances[0].time = c.start_time;
    n->instances[0].rate = c.rate;
    n->just_started = c.just_started;
    for (float dt : c.steps) anim_instance_advance(n, 0, dt);
    EXPECT_EQ(n->fired, c.fired) << c.what;
    // Equal to fired because each case takes one step on a fresh node. Over several steps fired
    // gathers bits, while fired_frame holds only what the last step added.
    EXPECT_EQ(n->fired_frame, c.fired) << c.what;
    EXPECT_NEAR(n->instances[0].time, c.time, 1e-6f) << c.what;
    EXPECT_EQ(n->wrapped, c.wrapped) << c.what;
    EXPECT_FALSE(n->just_started);
  }
}

TEST(AnimPlayer, EventsFireOnceAndAClipOfOneFrameStaysAtZero) {
  AnimPlayerRig rig({{9, {31, {{15, 1}}}}, {10, {1, {}}}});
  rig.record(110, 2, 0, 2);
  ASSERT_TRUE(rig.start(110, 9));
  AnimNode* n = rig.player->layers[2].head;
  anim_instance_advance(n, 0, 0.6f);
  EXPECT_EQ(n->fired_frame, 1ull);
  // Runs from 0.6 to 1.6 and so passes the event at 0.5 again, but a bit already in fired is not
  // reported a second time.
  anim_instance_advance(n, 0, 1.0f);
  EXPECT_EQ(n->fired, 1ull);
  EXPECT_EQ(n->fired_frame, 0ull) << "fired before";
  ASSERT_TRUE(rig.start(110, 10, 0.0f));
  // Blend time 0 has freed the old node, so the pointer must be read again.
  n = rig.player->layers[2].head;
  // One frame spans no interval, so the duration is 0 and a looping step has nothing to wrap by;
  // the time must stay 0 rather than become NaN.
  EXPECT_EQ(n->instances[0].duration, 0.0f);
  anim_instance_advance(n, 0, 0.5f);
  EXPECT_EQ(n->instances[0].time, 0.0f);
}

// A step moves the weight by the step's share of the time left: 0.125 of 0.5 s is a quarter, so 0
// becomes 0.25. The result is 1 only in the call that ends the fade of a node marked for removal.
// These fractions are exact in binary, which allows comparison with equality.
TEST(AnimPlayer, FadeStepReachesItsTarget) {
  AnimNode n = {};
  n.weight = 0.0f;
  n.target = 1.0f;
  n.blend_left = 0.5f;
  EXPECT_EQ(anim_node_fade(&n, 0.125f), 0);
  EXPECT_EQ(n.weight, 0.25f);
  EXPECT_EQ(n.blend_left, 0.375f);
  n.remove_when_faded = 1;
  EXPECT_EQ(anim_node_fade(&n, 0.375f), 1);
  EXPECT_EQ(n.weight, 1.0f);
  EXPECT_EQ(n.blend_left, 0.0f);
  EXPECT_EQ(anim_node_fade(&n, 0.375f), 0) << "nothing left to fade";
}

TEST(AnimPlayer, LayerKindAndPolledKinds) {
  AnimPlayerRig rig;
  rig.record(120, 0, 0, 2, 0.25f, 0, 0, 19);
  rig.record(121, 0, 0, 1, 0.25f, 0, 0, 7);
  int32_t kind = -1;
  EXPECT_EQ(anim_layer_kind_get(&rig.directory, rig.player, 2, &kind), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(anim_player_has_polled_kind(&rig.directory, rig.player), 0);
  ASSERT_TRUE(rig.start(121, 1));
  EXPECT_EQ(anim_player_has_polled_kind(&rig.directory, rig.player), 0);
  ASSERT_TRUE(rig.start(120, 1));
  EXPECT_EQ(anim_layer_kind_get(&rig.directory, rig.player, 2, &kind), 1);
  EXPECT_EQ(kind, 19);
  EXPECT_EQ(anim_player_has_polled_kind(&rig.directory, rig.player), 1);
  EXPECT_EQ(anim_layer_kind_get(&rig.directory, rig.player, 6, &kind), 0);
  rig.player->current[0] = 437;
  EXPECT_EQ(anim_layer_kind_get(&rig.directory, rig.player, 0, &kind), 0);
}

TEST(AnimPlayer, EvaluationPublishesThePose) {
  AnimPlayerRig rig;
  ASSERT_EQ(anim_player_evaluate(rig.player, 0), 0) << "no nodes: the rest pose";
  EXPECT_EQ(rig.instance->local_position[0][0], 7.0f);
  rig.record(130, 0, 0, 2);
  ASSERT_TRUE(rig.start(130, 3));
  const int64_t published = rig.instance->last_pose_index;
  ASSERT_EQ(anim_player_evaluate(rig.player, 0), 0);
  EXPECT_EQ(rig.instance->local_position[0][0], 1.0f);
  EXPECT_EQ(rig.instance->local_position[0][2], 3.0f);
  EXPECT_NE(rig.instance->last_pose_index, published);
  EXPECT_FALSE(rig.model.busy);
  rig.model.busy = 1;
  EXPECT_EQ(anim_player_evaluate(rig.player, 0), 1) << "busy";
}

// Three ways to fail, each of which must leave the local pose, the weight flags and the busy mark
// as they were before the call. anim_player_status then turns the result into a code: a latched
// 132 passes through, while a latched 22 or 0 gives the caller's first code, 5.
TEST(AnimPlayer, FailedEvaluationRestoresTheModel) {
  const struct {
    const char* what;
    int how;
    uint32_t latched;
    int status;  // anim_player_status with code 5
  } cases[] = {{"poses exhausted", 0, 132, 132}, {"float flags missing", 1, 22, 5}, {"65 requests", 2, 0, 5}};
  for (const auto& c : cases) {
    AnimPlayerRig rig;
    rig.record(140, 0, 0, 2, 0.25f);
    ASSERT_TRUE(rig.start(140, 3));
    float before[2][4];
    rig.instance->local_position[0][1] = -4.5f;
    rig.instance->weight_flags[1] = 3;
    memcpy(before[0], rig.instance->local_position[0], 16);
    memcpy(before[1], rig.instance->local_rotation[0], 16);
    // Saved because the second case clears the pointer in the instance, while the flags themselves
    // still have to be checked afterwards.
    uint8_t* flags = rig.instance->weight_flags;
    if (c.how == 0) rig.instance->last_pose_index = -1;
    if (c.how == 1) rig.instance->weight_flags = nullptr;
    if (c.how == 2) {
      // Takeover flag 1 makes the nodes pile up: 1 + 64 = 65 in the layer.
      for (int i = 0; i < 64; ++i) ASSERT_TRUE(rig.start(140, 4, 0.25f, 1));
    }
    const int rc = anim_player_evaluate(rig.player, 0);
    EXPECT_EQ(rc, 1) << c.what;
    EXPECT_EQ(rig.instance->last_pose_error, c.latched) << c.what;
    EXPECT_EQ(anim_player_status(rig.player, rc, 5, 129), c.status) << c.what;
    EXPECT_EQ(memcmp(before[0], rig.instance->local_position[0], 16), 0) << c.what;
    EXPECT_EQ(memcmp(before[1], rig.instance->local_rotation[0], 16), 0) << c.what;
    rig.instance->weight_flags = flags;
    EXPECT_EQ(flags[1], 3) << c.what;
    EXPECT_FALSE(rig.model.busy) << c.what;
  }
  // Without a player the result alone decides: 0 is success, 2 gives the second code and 1 the
  // first.
  EXPECT_EQ(anim_player_status(nullptr, 0, 5, 129), 0);
  EXPECT_EQ(anim_player_status(nullptr, 2, 5, 129), 129);
  EXPECT_EQ(anim_player_status(nullptr, 1, 5, 129), 5);
}

TEST(AnimPlayer, SceneUpdateReplacesFinishedClips) {
  AnimPlayerRig rig({{3, {4, {}}}});
  rig.record(150, 0, 5, 2, 0.25f);
  rig.record(151, 0, 0, 3, 0.25f);
  rig.record(436, 1, 0, 2, 0.25f);
  ASSERT_TRUE(rig.start(150, 3));
  ASSERT_TRUE(rig.start(151, 3));
  // 4 frames last 0.1 s: six ticks finish both.
  ASSERT_EQ(anim_player_update_scene(rig.player, &rig.directory, rig.set, &rig.random, 0, &rig.rig, 6.0f), 1);
  EXPECT_EQ(rig.player->current[2], 436);
  ASSERT_EQ(rig.player->layers[2].count, 2);
  EXPECT_EQ(rig.player->layers[2].head->instances[0].location, rig.location(436));
  // End action 5 keeps the finished node beneath its follow-up and takes the end bit back out of
  // fired.
  const AnimNode* kept = rig.player->layers[2].head->next;
  EXPECT_FALSE(kept->fired & (1ull << 63));
  EXPECT_EQ(rig.player->layers[3].count, 0) << "end action 0 removes";
  EXPECT_EQ(rig.player->current[3], (int32_t)ANIM_ID_NONE);
  rig.record(152, 3, 0, 1);
  ASSERT_TRUE(rig.start(152, 3));
  EXPECT_EQ(anim_player_update_scene(rig.player, &rig.directory, rig.set, &rig.random, 0, &rig.rig, 1.0f), 0)
      << "driven blends are not for the scene";
}

}  // namespace
