/*
 * Drives the animation row calls against a small in-memory player and checks their return codes
 * and the state they leave behind. RowRig fills a whole row table, points it at the rig's banks,
 * and lets a test change single rows before playing them. The play and root sample tests share
 * that setup: playing changes the player's layers, while sampling must leave player and node byte
 * for byte the same. The remaining tests cover the angle to quaternion conversion the root sample
 * check relies on, then the scope pose calls that turn node roots. Refusals are checked by exact
 * code, so a changed code counts as a failure.
 */
#include "game/rider/anim/anim_rows.h"

#include <gtest/gtest.h>

#include <string.h>

#include <memory>

#include "tests/support/anim_player_rig.h"

namespace {

const Transform kIdentity = {{0, 0, 0, 1}, {0, 0, 0, 1}};

// Member order matters: rows holds a pointer to rig.slots, so rig is declared first and outlives
// it. Each row starts on layer 2 with start 0.4, and a test overrides just the rows it cares
// about.
struct RowRig {
  explicit RowRig(const std::map<uint32_t, AnimRigClip>& clips = {}) : rig(clips) {
    rows = std::make_unique<AnimRows>();
    rows->banks = &rig.slots;
    for (uint32_t i = 0; i < ANIM_DIRECTORY_CLIPS; ++i) rows->clips[i] = rig.location(i);
    for (uint32_t r = 0; r < ANIM_ROWS; ++r) set_row(r, 2, 0.4f);
  }
  // Writes the first value of each parameter pair and zeroes the second, copying both floats or
  // ints as 8 raw bytes. The row table must already exist, which is why the constructor calls this
  // last.
  void set_row(uint32_t r, int32_t layer, float start, int32_t mode = 1, float blend = 0.25f) {
    AnimRow& row = rows->rows[r];
    const int32_t a[2] = {mode, 0};
    const float b[2] = {blend, 0.0f};
    memcpy(row.param_a, a, 8);
    memcpy(row.param_b, b, 8);
    row.layer = layer;
    row.start = start;
  }
  AnimPlayerRig rig;
  std::unique_ptr<AnimRows> rows;
};

TEST(AnimRows, PlayQueuesOnTheRowsLayer) {
  RowRig r;
  r.set_row(5, 1, 0.4f);
  // Layer 6 is there to be refused: playing row 7 below must give 34.
  r.set_row(7, 6, 0.0f);
  // Row 436 is the last valid id and 437 the first refused one. A start of 0 is a real start time
  // and beats the row's 0.4.
  EXPECT_EQ(anim_row_play(r.rows.get(), r.rig.player, 436, r.rig.location(3), 0.0f, &kIdentity), 0);
  EXPECT_EQ(r.rig.player->current[2], 436);
  EXPECT_EQ(r.rig.player->layers[2].head->instances[0].time, 0.0f);
  EXPECT_EQ(r.rig.player->layers[2].head->priority, 1);
  EXPECT_EQ(anim_row_play(r.rows.get(), r.rig.player, 437, r.rig.location(3), 0.0f, &kIdentity), 22);
  EXPECT_EQ(anim_row_play(r.rows.get(), r.rig.player, 7, r.rig.location(3), 0.0f, &kIdentity), 34);
  // A negative start asks for the row's own value, so -1 yields 0.4.
  EXPECT_EQ(anim_row_play(r.rows.get(), r.rig.player, 5, r.rig.location(3), -1.0f, &kIdentity), 0);
  const AnimNode* n = r.rig.player->layers[1].head;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->instances[0].time, 0.4f) << "the row's default start";
  // The second successful play gets priority 2 although it is on another layer, and the two
  // refused plays in between used up no number.
  EXPECT_EQ(n->priority, 2);
  EXPECT_EQ(r.rig.player->current[1], 5);
  EXPECT_EQ(anim_row_play(r.rows.get(), r.rig.player, 5, 0xFFu, 0.0f, &kIdentity), 22) << "no clip";
  EXPECT_EQ(anim_row_play(nullptr, r.rig.player, 5, r.rig.location(3), 0.0f, &kIdentity), 22);
  r.rows->banks = nullptr;
  EXPECT_EQ(anim_row_play(r.rows.get(), r.rig.player, 5, r.rig.location(3), 0.0f, &kIdentity), 22);
  // Still one node on layer 1: the three refusals above queued nothing.
  EXPECT_EQ(r.rig.player->layers[1].count, 1);
}

TEST(AnimRows, RootSampleLeavesThePlayerAsItWas) {
  // The test relies on clip 8 having a root channel and clip 3 having none.
  RowRig r({{8, {31, {}, true}}});
  r.rig.view.group_count = 2;
  r.rig.record(40, 1, 0, 2);
  ASSERT_TRUE(r.rig.start(40, 3));
  // Copies of the node and the player taken before sampling, compared bytewise afterwards to prove
  // that sampling has no side effects.
  const AnimNode before = *r.rig.player->layers[2].head;
  const AnimPlayer player = *r.rig.player;
  const float pivot[4] = {0, 0, 0, 0};
  // No root channel: the given transform.
  const Transform given = {{1, 2, 3, 1}, {0, 0.6f, 0, 0.8f}};
  Transform out = {};
  ASSERT_EQ(anim_row_root_sample(r.rig.player, r.rows.get(), 432, r.rig.location(3), 0.5f, &given, pivot, &out), 0);
  EXPECT_EQ(memcmp(&out, &given, sizeof out), 0);
  EXPECT_EQ(memcmp(&player, r.rig.player, sizeof player), 0);
  EXPECT_EQ(memcmp(&before, r.rig.player->layers[2].head, sizeof before), 0);
  // A root channel, placed by a quarter turn about y and moved by the transform.
  const float h = 0.70710677f;
  const Transform turned = {{1, 2, 3, 1}, {0, h, 0, h}};
  ASSERT_EQ(anim_row_root_sample(r.rig.player, r.rows.get(), 432, r.rig.location(8), 0.5f, &turned, pivot, &out), 0);
  // A quarter turn about y sends (x, y, z) to (z, y, -x). The expected values fit a sampled root
  // of (10, 20, 30): turned it is (30, 20, -10), and adding (1, 2, 3) gives (31, 22, -7).
  EXPECT_NEAR(out.position[0], 1 + 30, 1e-4f);
  EXPECT_NEAR(out.position[1], 2 + 20, 1e-4f);
  EXPECT_NEAR(out.position[2], 3 - 10, 1e-4f);
  float angles[4];
  quat_from_angle_channels(1, 0, 0, angles);
  float expected[4];
  // The given orientation is the left factor and the clip's own turn the right one; swapping them
  // would change the result.
  quat_multiply_x87(expected, turned.orientation, angles);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(out.orientation[k], expected[k], 1e-6f) << k;
  EXPECT_EQ(memcmp(&player, r.rig.player, sizeof player), 0);
  // Missing links and bad input.
  EXPECT_EQ(anim_row_root_sample(r.rig.player, r.rows.get(), 437, r.rig.location(8), 0, &turned, pivot, &out), 22);
  EXPECT_EQ(anim_row_root_sample(r.rig.player, r.rows.get(), 432, 0xFFu, 0, &turned, pivot, &out), 22);
  r.rig.view.group_count = 1;
  EXPECT_EQ(anim_row_root_sample(r.rig.player, r.rows.get(), 432, r.rig.location(8), 0, &turned, pivot, &out), 120);
  // Put back to 2, so that the next cases fail for their own reason and not with 120.
  r.rig.view.group_count = 2;
  r.rig.player->layers[2].head->mirror = 1;
  r.rig.player->mirror = 1;
  r.rig.node.mirror_offset = 1;
  EXPECT_EQ(anim_row_root_sample(r.rig.player, r.rows.get(), 432, r.rig.location(8), 0, &turned, pivot, &out), 34);
  // Mirroring stays on, but the offset that caused the previous 34 is cleared, so this 34 has to
  // come from the remap entry.
  r.rig.node.mirror_offset = 0;
  r.rig.node.remap[2] = 8;
  EXPECT_EQ(anim_row_root_sample(r.rig.player, r.rows.get(), 432, r.rig.location(8), 0, &turned, pivot, &out), 34);
  EXPECT_EQ(anim_bank_lock(&r.rig.slots), 0) << "every exit unlocks";
  EXPECT_EQ(anim_bank_unlock(&r.rig.slots), 0);
}

// The single-angle cases show that a turns about z, b about y and c about x. The last case fixes
// the order: the z turn times the y turn gives x = -0.5, while the reverse product would give
// +0.5.
TEST(AnimRows, QuaternionFromAngles) {
  const float pi = 3.1415927f;
  const struct {
    float a, b, c;
    float q[4];
  } cases[] = {{0, 0, 0, {0, 0, 0, 1}}, {0, 0, pi, {1, 0, 0, 0}}, {0, pi, 0, {0, 1, 0, 0}}, {pi, 0, 0, {0, 0, 1, 0}},
               {pi / 2, pi / 2, 0, {-0.5f, 0.5f, 0.5f, 0.5f}}};
  for (const auto& c : cases) {
    float q[4];
    ASSERT_EQ(quat_from_angles(q, c.a, c.b, c.c), 0);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], c.q[k], 1e-6f) << c.a << " " << c.b << " " << c.c << " " << k;
  }
  float q[4];
  EXPECT_EQ(quat_from_angles(q, 0, 1e30f, 0), 33);
}

TEST(AnimRows, ScopePosesTurnTheRoots) {
  RowRig r;
  const float axis[4] = {0, 0, 1, 0}, at[4] = {4, 5, 6, 1};
  // A turn by minus 90 degrees about z has z = sin(-45) = -0.7071 and w = cos(-45) = 0.7071. The
  // position is copied unchanged into the rig offset.
  ASSERT_EQ(rider_scope_set_pose(r.rig.player, 3.1415927f / 2, axis, at), 0);
  EXPECT_EQ(memcmp(r.rig.player->rig.offset, at, 16), 0);
  EXPECT_NEAR(r.rig.player->rig.orientation[2], -0.70710677f, 1e-6f) << "turned by minus the angle";
  EXPECT_NEAR(r.rig.player->rig.orientation[3], 0.70710677f, 1e-6f);
  EXPECT_EQ(rider_scope_set_pose(r.rig.player, 1e30f, axis, at), 33);
  EXPECT_EQ(rider_scope_set_pose(nullptr, 0, axis, at), 22);

  r.rig.record(40, 1, 0, 2);
  r.rig.record(41, 1, 0, 3);
  r.rig.rig = {{1, 0, 0, 1}, {0, 0, 0, 1}};
  ASSERT_TRUE(r.rig.start(40, 3));
  ASSERT_TRUE(r.rig.start(41, 3));
  const float origin[4] = {0, 0, 0, 1};
  ASSERT_EQ(rider_scope_apply_pose(r.rig.player, 3.1415927f, axis, origin), 0);
  // Both playing layers must be turned, not just the first. Half a turn about z takes the rig
  // position (1, 0, 0) to (-1, 0, 0), and minus 180 degrees gives z = sin(-90) = -1.
  for (uint32_t l : {2u, 3u}) {
    const AnimNode* n = r.rig.player->layers[l].head;
    EXPECT_NEAR(n->root_offset[0], -1.0f, 1e-6f) << l;
    EXPECT_NEAR(n->root_offset[1], 0.0f, 1e-6f) << l;
    EXPECT_NEAR(n->root_orientation[2], -1.0f, 1e-6f) << l;
  }
  EXPECT_EQ(rider_scope_apply_pose(r.rig.player, 0, nullptr, origin), 22);
  EXPECT_EQ(anim_player_root_apply(r.rig.player, nullptr, origin), 22);

  AnimNode* n = r.rig.player->layers[2].head;
  // Cleared first, so that the check below proves that setting a time raises it again.
  n->just_started = 0;
  EXPECT_EQ(anim_node_instance_time_set(n, 2, 0.75f), 0);
  EXPECT_EQ(n->instances[2].time, 0.75f);
  EXPECT_TRUE(n->just_started);
  // Index 2 is accepted and 3 refused, so valid instance indices end at 2.
  EXPECT_EQ(anim_node_instance_time_set(n, 3, 0.75f), 22);
  EXPECT_EQ(anim_node_instance_time_set(nullptr, 0, 0.75f), 22);
}

}  // namespace
