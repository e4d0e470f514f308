#include "game/rider/model/rider_anim.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/rider/model/rider_binding.h"
#include "tests/support/anim_player_rig.h"

namespace {

// The player rig's bank and directory, with a set whose groups the test fills: group g's
// rows are rows[first .. first + count).
struct AnimRig {
  explicit AnimRig(const std::map<uint32_t, AnimRigClip>& clips = {}) : rig(clips) {
    for (auto& e : index) e = {0, 0};
    set.index = index;
    set.index_length = ANIM_SET_IDS;
    set.rows = rows;
    set.row_count = 0;
  }
  void group(uint32_t id, std::initializer_list<uint32_t> clips) {
    index[id] = {(int16_t)set.row_count, (int16_t)clips.size()};
    for (uint32_t c : clips) rows[set.row_count++] = {c, 1, ~0u};
  }
  AnimPlayerRig rig;
  AnimSetIndex index[ANIM_SET_IDS];
  AnimSetRow rows[16] = {};
  AnimSet set = {};
  alignas(16) uint8_t rider_bytes[64] = {};
  Rider* rider = reinterpret_cast<Rider*>(rider_bytes);
};

TEST(RiderAnim, HandleCreateAndRelease) {
  AnimRig a;
  RiderAnimHandle h = {};
  EXPECT_EQ(rider_anim_handle_create(&h, nullptr, &a.rig.model, &a.rig.rig), 22);
  EXPECT_EQ(rider_anim_handle_create(&h, a.rider, nullptr, &a.rig.rig), 22);
  ASSERT_EQ(rider_anim_handle_create(&h, a.rider, &a.rig.model, &a.rig.rig), 0);
  EXPECT_NE(h.player, nullptr);
  EXPECT_EQ(h.rider, a.rider);
  EXPECT_EQ(rider_anim_handle_create(&h, a.rider, &a.rig.model, &a.rig.rig), 22);  // in use
  rider_anim_handle_release(&h);
  EXPECT_EQ(h.player, nullptr);
  EXPECT_EQ(h.rider, nullptr);

  SkeletonBinding b;
  memset(&b, 0x5A, sizeof b);
  b.anim = {};
  ASSERT_EQ(rider_anim_handle_create(&b.anim, a.rider, &a.rig.model, &a.rig.rig), 0);
  rider_binding_release(&b);
  const SkeletonBinding zero = {};
  EXPECT_EQ(memcmp(&b, &zero, sizeof b), 0);
}

TEST(RiderAnim, PlayPicksTheGroupsClipOntoItsLayer) {
  AnimRig a;
  a.group(7, {12});
  a.group(RIDER_ANIM_IDLE, {3});
  a.group(9, {});
  a.rig.record(7, 0, 0, 3);
  a.rig.record(RIDER_ANIM_IDLE, 0, 0, 5);
  a.rig.record(9, 0, 0, 2);
  RiderAnimHandle h = {};
  EXPECT_EQ(rider_anim_play(&h, &a.rig.directory, &a.set, &a.rig.random, 0, 7, &a.rig.rig), 22);  // no player
  ASSERT_EQ(rider_anim_handle_create(&h, a.rider, &a.rig.model, &a.rig.rig), 0);
  AnimPlayer* p = (AnimPlayer*)h.player;
  h.rider = nullptr;  // a player that lost its rider plays nothing
  EXPECT_EQ(rider_anim_play(&h, &a.rig.directory, &a.set, &a.rig.random, 0, 7, &a.rig.rig), 22);
  EXPECT_EQ(p->layers[3].head, nullptr);
  h.rider = a.rider;

  ASSERT_EQ(rider_anim_play(&h, &a.rig.directory, &a.set, &a.rig.random, 0, 7, &a.rig.rig), 0);
  EXPECT_EQ(h.clip, 12);
  ASSERT_NE(p->layers[3].head, nullptr);
  EXPECT_EQ(p->layers[3].head->instances[0].location, a.rig.location(12));
  EXPECT_EQ(p->layers[3].head->instances[0].time, 0.0f);

  ASSERT_EQ(rider_anim_play_at(&h, &a.rig.directory, &a.set, &a.rig.random, 0, 7, &a.rig.rig, 0.5f), 0);
  EXPECT_EQ(p->layers[3].head->instances[0].time, 0.5f);

  EXPECT_EQ(rider_anim_play(&h, &a.rig.directory, &a.set, &a.rig.random, 0, 9, &a.rig.rig), 33);
  EXPECT_EQ(p->layers[2].head, nullptr);
  EXPECT_EQ(rider_anim_play(&h, nullptr, &a.set, &a.rig.random, 0, 7, &a.rig.rig), 22);

  ASSERT_EQ(rider_anim_play_idle(&h, &a.rig.directory, &a.set, &a.rig.random, 0, &a.rig.rig), 0);
  EXPECT_EQ(h.clip, 3);
  ASSERT_NE(p->layers[5].head, nullptr);
  EXPECT_EQ(p->layers[5].head->instances[0].location, a.rig.location(3));
  EXPECT_EQ(p->current[5], (int32_t)RIDER_ANIM_IDLE);
  rider_anim_handle_release(&h);
}

TEST(RiderAnim, DurationOfThePickedClip) {
  AnimRigClip one, second;
  one.frames = 1;
  second.frames = 31;
  AnimRig a({{20, one}, {21, second}});
  a.rig.directory.locations[22] = ANIM_LOCATION_NONE;
  a.rig.directory.locations[23] = 600u << 8;  // past the bank's clips
  struct Case {
    uint32_t clip;
    int want;
    float seconds;
  } cases[] = {
      {20, 0, 0.0f},
      {21, 0, 30 * 0.033333335f},
      {ANIM_CLIP_NONE, 0, 0.0f},
      {ANIM_CLIP_MAX + 1, 120, 0.0f},
      {22, 120, 0.0f},
      {23, 120, 0.0f},
  };
  RiderAnimHandle h = {};
  for (uint32_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    a.group(10 + i, {cases[i].clip});
    float s = -1.0f;
    EXPECT_EQ(rider_anim_duration(&h, &a.rig.directory, &a.set, &a.rig.random, 0, 10 + i, &s), cases[i].want)
        << "clip " << cases[i].clip;
    if (!cases[i].want) {
      EXPECT_EQ(s, cases[i].seconds) << "clip " << cases[i].clip;
    }
  }
  a.group(30, {});
  float s = 0.0f;
  EXPECT_EQ(rider_anim_duration(&h, &a.rig.directory, &a.set, &a.rig.random, 0, 30, &s), 33);
  a.group(31, {21});
  EXPECT_EQ(rider_anim_duration(&h, nullptr, &a.set, &a.rig.random, 0, 31, &s), 120);
}

// The rig's one-node model as a one-part body whose every bone is that node.
struct CaptureRig {
  explicit CaptureRig(AnimRig& a) : a(a) {
    node.parent = -1;
    strcpy(node.name, "root");
    table.nodes = &node;
    table.count = 1;
    part.nodes = &table;
    a.rig.instance->parts = &part;
    a.rig.instance->part_count = 1;
    a.rig.instance->loaded = 1;
    a.rig.view.group_count = 2;  // the root track reaches node 0
    for (int32_t& bone : binding.bones) bone = 0;
    EXPECT_EQ(rider_anim_handle_create(&binding.anim, a.rider, &a.rig.model, &a.rig.rig), 0);
    const float h = 0.70710677f;
    frame = {{{1, 2, 3, 1}, {0, 0, h, h}}, {0, 0, 0, 0}, {0, 0, 0, 1}, {0, 0, 1, 0}};
  }
  ~CaptureRig() {
    rider_anim_handle_release(&binding.anim);
    a.rig.instance->parts = nullptr;  // the part is this rig's, not the instance's
    a.rig.instance->part_count = 0;
  }
  int capture(RiderReferencePose* pose) {
    return rider_reference_capture(pose, &binding.anim, &binding, a.rig.instance, &a.rig.directory, &a.set, &a.rig.random,
                                   0, &frame);
  }
  AnimRig& a;
  ModelNode node = {};
  ModelNodeTable table = {};
  ModelPart part = {};
  SkeletonBinding binding = {};
  RiderCaptureFrame frame = {};
};

TEST(RiderAnim, ReferenceCaptureOfTheRestAndIdlePoses) {
  AnimRigClip turned;
  turned.root_track = true;
  AnimRig a({{4, turned}});
  a.group(RIDER_ANIM_IDLE, {4});
  a.rig.record(RIDER_ANIM_IDLE, 0, 0, 5);
  CaptureRig c(a);
  // The rest pose turns the node; the idle clip's sample replaces that turn.
  const float rest_local[4] = {0.6f, 0, 0, 0.8f};
  memcpy(a.rig.instance->local_rotation[0], rest_local, sizeof rest_local);
  RiderReferencePose* pose = rider_reference_of(&c.binding);
  ASSERT_EQ(c.capture(pose), 0);
  EXPECT_EQ(pose->captured, 1);
  EXPECT_EQ(pose->error, 0);
  // Rest: the rig's quarter turn about z after the node's own turn about x, conjugated,
  // for head, spine and hips.
  const float h = 0.70710677f;
  const float rest[4] = {-0.6f * h, -0.6f * h, -0.8f * h, 0.8f * h};
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 4; k++) EXPECT_NEAR(pose->rest[i][k], rest[k], 1e-6f) << i << " " << k;
  // Idle: the clip turned the node; the stored rotation is the conjugate of the posed one.
  const float* posed = a.rig.instance->world[0].rotation;
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ(pose->idle[i][0], -posed[0]);
    EXPECT_FLOAT_EQ(pose->idle[i][1], -posed[1]);
    EXPECT_FLOAT_EQ(pose->idle[i][2], -posed[2]);
    EXPECT_FLOAT_EQ(pose->idle[i][3], posed[3]);
  }
  EXPECT_NEAR(pose->idle[0][0], 0.0f, 1e-5f);
  EXPECT_NEAR(pose->idle[0][3], h, 1e-5f);
  // The feet sit on the board child bone itself: no turn left in the board's frame.
  EXPECT_NEAR(pose->right_foot[1][3], 1.0f, 1e-5f);
  EXPECT_NEAR(pose->left_foot[1][2], 0.0f, 1e-5f);
  // The player's rig faces the other way about up, from the reference vector.
  const AnimPlayer* p = (const AnimPlayer*)c.binding.anim.player;
  EXPECT_NEAR(p->rig.orientation[2], -1.0f, 1e-6f);
  EXPECT_NEAR(p->rig.orientation[3], 0.0f, 1e-6f);
  EXPECT_EQ(p->rig.offset[3], 1.0f);
  EXPECT_EQ(c.capture(pose), 22) << "once";
}

TEST(RiderAnim, ReferenceCaptureRefusals) {
  AnimRig a;
  a.group(RIDER_ANIM_IDLE, {4});
  a.rig.record(RIDER_ANIM_IDLE, 0, 0, 5);
  {
    CaptureRig c(a);
    c.binding.bones[RIDER_BONE_HIPS] = -1;  // a body without "hips"
    RiderReferencePose pose = {};
    EXPECT_EQ(c.capture(&pose), 120);
    EXPECT_EQ(pose.captured, 0);
    c.binding.bones[RIDER_BONE_HIPS] = 1;  // past the model's one bone
    EXPECT_EQ(c.capture(&pose), 120);
    c.binding.bones[RIDER_BONE_HIPS] = 0;
    AnimModel other = a.rig.model;
    other.instance = nullptr;
    AnimPlayer* p = (AnimPlayer*)c.binding.anim.player;
    AnimModel* own = p->model;
    p->model = &other;  // a player of another model
    EXPECT_EQ(c.capture(&pose), 22);
    p->model = own;
  }
  {
    a.group(RIDER_ANIM_IDLE, {});
    CaptureRig c(a);
    RiderReferencePose pose = {};
    EXPECT_EQ(c.capture(&pose), 33);
    EXPECT_EQ(pose.captured, 1);
    EXPECT_EQ(pose.error, 33);
  }
}

}  // namespace
