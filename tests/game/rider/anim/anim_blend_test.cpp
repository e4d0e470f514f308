/*
 * Tests the two stages that turn animation requests into a model pose. The solver finds each
 * request's clip through the bank slots and sorts nodes and float groups into blend groups, each a
 * mask with one weight per request. The evaluator then takes the same requests and those groups,
 * samples the clips and writes translations, rotations and floats, with the rest pose where
 * nothing was animated. Both stages use the slot lock, and the last test checks from another
 * thread that failing calls let go of it.
 */
#include "game/rider/anim/anim_blend.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <memory>
#include <vector>

#include "game/rider/anim/anim_directory.h"
#include "game/rider/anim/anim_registry.h"
#include "tests/support/anim_bank_writer.h"
#include "tests/support/thread_runner.h"

namespace {

// A bank of two clips over a four-node model: group 0 (tag 1) animates the root's
// translation and rotation and the rotations of nodes 1 and 2, group 1 (tag 2) two floats.
AnimTrackEntry constants(uint8_t tag, const std::vector<float>& values) {
  // Each value becomes a constant channel stored exactly, so the tests can compare floats for
  // equality.
  AnimTrackSpec t;
  for (float v : values) t.channels.push_back(anim_channel(1, {anim_exact(v)}));
  AnimTrackEntry e;
  e.node_tag = tag;
  e.data = anim_track_bytes(t);
  return e;
}

// One row per clip, three angles each for nodes 0 to 2. The values are multiples of 1/8, which a
// float holds without rounding.
const float kAngles[2][9] = {{0.5f, 0.25f, 0.125f, 0.75f, 0.5f, 0.25f, 1.5f, 0.375f, 0.625f},
                             {0.25f, 0.75f, 0.5f, 0.125f, 0.25f, 0.5f, 0.25f, 0.125f, 1.0f}};

// Holds the model, the bank and the solver's output in one place. target and view point at the
// rig's own members, so a copied rig would still refer to the first one.
struct BlendRig {
  AnimBankSlots slots;
  AnimBank bank = {};
  ModelAnimNode nodes[4] = {};
  float translations[4][4] = {};
  float rotations[4][4] = {};
  // The first channel of each node in the sampled track: the root takes 0 to 5 for translation and
  // rotation, nodes 1 and 2 three rotation channels each. Node 3 would start at 12, where the
  // samples end.
  uint32_t offsets[4] = {0, 6, 9, 12};
  uint8_t float_remap[2] = {1, 0};
  ModelChannelGroup groups[3] = {};
  // Starts at 9, so a float that was cleared differs from one that was left alone.
  float floats[4] = {9, 9, 9, 9};
  ModelAnimView view = {};
  AnimPoseTarget target = {&slots, &view};

  BlendRig() {
    AnimBankSpec s;
    for (uint32_t c = 0; c < 2; ++c) {
      AnimClipSpec clip;
      clip.id = 0x0683D41Bu + c;
      // Clip 0 owns tracks 0 and 1, clip 1 tracks 2 and 3. The two pushes at the end of the loop
      // have to keep this order.
      clip.first_track = 2 * c;
      clip.groups = 2;
      s.clips.push_back(clip);
      std::vector<float> pose = {1.0f + c, 2.0f, 3.0f};
      for (float a : kAngles[c]) pose.push_back(a);
      s.tracks.push_back(constants(1, pose));
      s.tracks.push_back(constants(2, {0.5f + c, 0.75f}));
    }
    std::vector<uint8_t> bytes = anim_bank_bytes(s);
    EXPECT_EQ(anim_bank_parse(&bank, bytes.data(), bytes.size(), 2), 0);
    EXPECT_EQ(anim_bank_slots_init(&slots), 0);
    slots.banks[3] = &bank;
    const int16_t parents[4] = {-1, 0, 1, 0};
    const uint8_t flags[4] = {3, 2, 2, 3};
    // Offsets, not indices: node 1 + 1 and node 2 - 1 name each other, and 0 makes a node its own
    // partner.
    const int16_t partners[4] = {0, 1, -1, 0};
    for (int i = 0; i < 4; ++i) {
      ModelAnimNode& n = nodes[i];
      n.parent = parents[i];
      n.flags = flags[i];
      n.mirror_offset = partners[i];
      for (int j = 0; j < 4; ++j) {
        n.remap[j] = (uint8_t)j;
        n.mirror_scale[j] = 1.0f;
        // Rest values carry the node number and lie far from the clip values, so a test can tell
        // which node's rest pose it got.
        n.rest_translation[j] = 100.0f + i;
        n.rest_rotation[j] = 200.0f + i;
      }
    }
    nodes[0].mirror_scale[0] = -1.0f;
    // A remap byte picks a source component, and adding 4 also negates it: 5 is minus component 1,
    // 2 is component 2 as it stands.
    nodes[1].remap[0] = 5, nodes[1].remap[1] = 4, nodes[1].remap[2] = 7, nodes[1].remap[3] = 2;
    // The last field is the group's bit set in the blend masks. Bits 0 to 3 are the four nodes,
    // and the float groups follow at bits 4 and 5.
    groups[0] = {1, 0, 3, 0, 0, -1, nullptr, 0, 0, 0x7};
    groups[1] = {2, 0, 0, 0, 2, 0, float_remap, 2, 1, 1ull << 4};
    groups[2] = {9, 0, 0, 2, 2, 1, float_remap, 2, 1, 1ull << 5};  // no clip animates it
    view.node_count = 4;
    view.nodes = nodes;
    view.translations = translations;
    view.rotations = rotations;
    view.channel_offsets = offsets;
    view.groups = groups;
    view.group_count = 3;
    view.floats = floats;
    view.float_count = 4;
    view.animated_mask = ~0ull;
    // Node 0 alone remains when a solve is restricted.
    view.restricted_mask = 0x1;
  }
  ~BlendRig() {
    // The slot is cleared before the bank is freed, so the table does not keep a pointer to
    // released arrays.
    slots.banks[3] = nullptr;
    anim_bank_free(&bank);
  }
  static AnimBlendRequest request(uint32_t clip, float weight, int32_t priority = 0) {
    AnimBlendRequest r = {};
    // The low byte is the bank slot and the next part the clip: slot 3, clip 1 gives 0x103.
    r.location = 3 | clip << 8;
    r.weight = weight;
    // The identity rotation, so the root keeps the clip's own orientation.
    r.root_orientation[3] = 1.0f;
    r.priority = priority;
    r.node_mask = ~0ull;
    return r;
  }
  bool solve(const std::vector<AnimBlendRequest>& r, int restricted = 0) {
    return anim_blend(&target, r.data(), (uint32_t)r.size(), restricted, out, &count) == 1;
  }
  bool run(const std::vector<AnimBlendRequest>& r) {
    // Weights are stored by request position, so the evaluator needs the same list in the same
    // order. A failed solve stops here, before stale groups are used.
    return solve(r) && anim_pose_evaluate(&target, r.data(), (uint32_t)r.size(), out, count) == 1;
  }
  AnimBlendGroup out[ANIM_BLEND_MAX_GROUPS];
  uint32_t count = 0;
};

void expect_quat(const float* got, const float* want, const char* what) {
  for (int j = 0; j < 4; ++j) EXPECT_EQ(got[j], want[j]) << what << " " << j;
}

// The floor is inclusive: 0.029 counts for nothing and 0.03 takes part. A request alone in its
// band gets weight 1 and not its own value, as there is nothing to share with.
TEST(AnimBlend, WeightsBelowTheFloorContributeNothing) {
  BlendRig rig;
  struct Case {
    float weight;
    float expected;
  } cases[] = {{0.029f, 0.0f}, {0.03f, 1.0f}, {1.0f, 1.0f}, {-1.0f, 0.0f}};
  for (const Case& c : cases) {
    ASSERT_TRUE(rig.solve({BlendRig::request(0, c.weight)})) << c.weight;
    ASSERT_GE(rig.count, 1u);
    for (uint32_t g = 0; g < rig.count; ++g) {
      // 0x17 is nodes 0 to 2 plus float group 0, the parts this clip animates; other groups have
      // weight 0 whatever is asked.
      if (rig.out[g].mask & 0x17) {
        EXPECT_EQ(rig.out[g].weights[0], c.expected) << c.weight;
      }
    }
  }
}

TEST(AnimBlend, GroupsSplitByTheNodesAClipAnimates) {
  BlendRig rig;
  ASSERT_TRUE(rig.solve({BlendRig::request(0, 1.0f)}));
  ASSERT_EQ(rig.count, 2u);
  EXPECT_EQ(rig.out[0].mask, 0x17u);  // nodes 0-2 and float group 0
  // The bits the clip does not reach still form a group, so that the evaluator visits them and
  // applies the rest pose.
  EXPECT_EQ(rig.out[1].mask, ~0x17ull);
  EXPECT_EQ(rig.out[1].weights[0], 0.0f);
  ASSERT_TRUE(rig.solve({BlendRig::request(0, 1.0f)}, 1));  // restricted to node 0
  EXPECT_EQ(rig.out[0].mask, 0x1u);
  AnimBlendRequest masked = BlendRig::request(0, 1.0f);
  // The request's own mask is intersected with what the clip animates, which leaves node 1.
  masked.node_mask = 0x2;
  ASSERT_TRUE(rig.solve({masked}));
  EXPECT_EQ(rig.out[0].mask, 0x2u);
}

TEST(AnimBlend, BandsShareAndCover) {
  BlendRig rig;
  // Two equal requests of one band: the second blends at 0.5 over the first.
  ASSERT_TRUE(rig.solve({BlendRig::request(0, 0.4f), BlendRig::request(1, 0.4f)}));
  EXPECT_EQ(rig.out[0].weights[0], 1.0f);
  // Requests are laid over each other in order: 0.4 / (0.4 + 0.4) = 0.5 for the second leaves half
  // of the first.
  EXPECT_EQ(rig.out[0].weights[1], 0.5f);
  // A full band above leaves nothing to a lower one; half a band leaves half.
  ASSERT_TRUE(rig.solve({BlendRig::request(0, 1.0f, 5), BlendRig::request(1, 1.0f, 4)}));
  EXPECT_EQ(rig.out[0].weights[1], 0.0f);
  ASSERT_TRUE(rig.solve({BlendRig::request(0, 0.5f, 5), BlendRig::request(1, 0.5f, 4)}));
  EXPECT_EQ(rig.out[0].coverage, 0.5f);
  EXPECT_EQ(rig.out[0].weights[1], 0.5f);
  // What a band above leaves snaps: below 0.03 to nothing, from 0.97 on to all.
  struct Snap {
    float above, left;
  } snaps[] = {{0.98f, 0.0f}, {0.03f, 1.0f}, {0.5f, 0.5f}};
  // The lower request asks for full weight, so its result is just what was left: 1 - 0.98 = 0.02
  // snaps to 0, 1 - 0.03 = 0.97 snaps to 1, and 0.5 stays.
  for (const Snap& s : snaps) {
    ASSERT_TRUE(rig.solve({BlendRig::request(0, s.above, 5), BlendRig::request(1, 1.0f, 4)}));
    EXPECT_EQ(rig.out[0].weights[1], s.left) << s.above;
  }
  ASSERT_TRUE(rig.solve({BlendRig::request(0, 0.02f), BlendRig::request(1, 1.0f)}));
  EXPECT_EQ(rig.out[0].weights[1], 1.0f);  // the first request took no part
}

TEST(AnimBlend, UnresolvedClipsAndTooManyRequestsFail) {
  BlendRig rig;
  AnimBlendRequest none = BlendRig::request(0, 1.0f);
  // Three ways to miss a clip: slot 255, slot 4 with no bank in it, and in the loop clip 2 of a
  // bank that has two.
  none.location = 0xFF;
  AnimBlendRequest empty_slot = BlendRig::request(0, 1.0f);
  empty_slot.location = 4;
  for (const AnimBlendRequest& r : {none, empty_slot, BlendRig::request(2, 1.0f)}) EXPECT_FALSE(rig.solve({r}));
  // One request above the limit of 64, which itself still has to work.
  std::vector<AnimBlendRequest> many(65, BlendRig::request(0, 1.0f));
  EXPECT_FALSE(rig.solve(many));
  many.resize(64);
  EXPECT_TRUE(rig.solve(many));
  rig.slots.initialised = 0;  // the lock fails
  EXPECT_FALSE(rig.solve({BlendRig::request(0, 1.0f)}));
  rig.slots.initialised = 1;
}

TEST(AnimPose, FullWeightWritesThePoseAndTheRestTakesTheRestPose) {
  BlendRig rig;
  AnimBlendRequest r = BlendRig::request(0, 1.0f);
  // The offset is added to the clip's root translation: 1 + 10 gives the 11 expected below.
  r.root_offset[0] = 10.0f;
  r.root_offset[3] = 1.0f;
  ASSERT_TRUE(rig.run({r}));
  const float root[4] = {11.0f, 2.0f, 3.0f, 1.0f};
  expect_quat(rig.translations[0], root, "root translation");
  for (int n = 0; n < 3; ++n) {
    float q[4];
    // The same conversion as the evaluator's, so the comparison can be exact.
    quat_from_angle_channels(kAngles[0][3 * n], kAngles[0][3 * n + 1], kAngles[0][3 * n + 2], q);
    expect_quat(rig.rotations[n], q, "rotation");
  }
  // Node 1 and 2 translations were never written; node 3 was never touched.
  for (int n = 1; n < 4; ++n) expect_quat(rig.translations[n], rig.nodes[n].rest_translation, "rest translation");
  expect_quat(rig.rotations[3], rig.nodes[3].rest_rotation, "rest rotation");
  EXPECT_EQ(rig.floats[0], 0.5f);
  EXPECT_EQ(rig.floats[1], 0.75f);
  EXPECT_EQ(rig.floats[2], 0.0f);  // an untouched float group is cleared
  EXPECT_EQ(rig.floats[3], 0.0f);
}

TEST(AnimPose, EqualRequestsBlendHalfway) {
  BlendRig rig;
  ASSERT_TRUE(rig.run({BlendRig::request(0, 0.4f), BlendRig::request(1, 0.4f)}));
  EXPECT_EQ(rig.floats[0], 1.0f);  // 0.5 x 1.5 + 0.5 x 0.5
  // Halfway between the root positions of the two clips, 1 and 2.
  EXPECT_EQ(rig.translations[0][0], 1.5f);
}

// A mirrored node reads its partner's channels but applies its own remap. The root is its own
// partner, so just its x changes sign, from 1 to -1, and the float remap {1, 0} swaps the two
// floats.
TEST(AnimPose, MirroringTakesThePartnerScalesAndRemaps) {
  BlendRig rig;
  AnimBlendRequest r = BlendRig::request(0, 1.0f);
  r.mirror = 1;
  ASSERT_TRUE(rig.run({r}));
  EXPECT_EQ(rig.translations[0][0], -1.0f);
  float node2[4];
  quat_from_angle_channels(kAngles[0][6], kAngles[0][7], kAngles[0][8], node2);
  // Node 1 takes its partner's (node 2's) channels through remap {5, 4, 7, 2}.
  const float want1[4] = {-node2[1], -node2[0], -node2[3], node2[2]};
  expect_quat(rig.rotations[1], want1, "mirrored node 1");
  float node1[4];
  quat_from_angle_channels(kAngles[0][3], kAngles[0][4], kAngles[0][5], node1);
  // Node 2 has the identity remap, so it takes node 1's rotation unchanged.
  expect_quat(rig.rotations[2], node1, "mirrored node 2");
  EXPECT_EQ(rig.floats[0], 0.75f);  // floats swapped
  EXPECT_EQ(rig.floats[1], 0.5f);
}

// Most entries put a range just out of bounds: floats 3 + 2 = 5 in a buffer of 4, channels 11 + 3
// = 14 of 12, 5 nodes in a model of 4. Cases without the mirror flag have to fail on an ordinary
// evaluation too.
TEST(AnimPose, BadRecordsFailTheEvaluation) {
  struct Case {
    const char* name;
    void (*spoil)(BlendRig&);
    bool mirror;
  } cases[] = {
      {"remap byte 8", [](BlendRig& r) { r.nodes[1].remap[2] = 8; }, true},
      {"float remap of the wrong length", [](BlendRig& r) { r.groups[1].remap_length = 1; }, true},
      {"partner outside the model", [](BlendRig& r) { r.nodes[2].mirror_offset = 5; }, true},
      {"nodes past the node count", [](BlendRig& r) { r.groups[0].node_count = 5; }, false},
      {"floats past the buffer", [](BlendRig& r) { r.groups[1].first_float = 3; }, false},
      {"channels past the samples", [](BlendRig& r) { r.offsets[2] = 11; }, false},
      {"more than 64 nodes", [](BlendRig& r) { r.view.node_count = 65; }, false},
  };
  for (const Case& c : cases) {
    BlendRig rig;
    AnimBlendRequest r = BlendRig::request(0, 1.0f);
    r.mirror = c.mirror;
    ASSERT_TRUE(rig.solve({r})) << c.name;
    // Spoiled after the solve, so it is the evaluator that has to notice.
    c.spoil(rig);
    EXPECT_EQ(anim_pose_evaluate(&rig.target, &r, 1, rig.out, rig.count), 0) << c.name;
  }
  BlendRig rig;
  AnimBlendRequest r = BlendRig::request(0, 1.0f);
  r.mirror = 1;
  ASSERT_TRUE(rig.solve({r}));
  // Components 0 to 3 plus 4 for the sign reach 7, so 8 in the first case is one too many.
  rig.nodes[1].remap[2] = 7;  // the largest that is allowed
  EXPECT_EQ(anim_pose_evaluate(&rig.target, &r, 1, rig.out, rig.count), 1);
}

// Every failing path leaves the slot lock free for another thread.
TEST(AnimBankSlots, FailuresReleaseTheLock) {
  BlendRig rig;
  AnimBlendRequest bad = BlendRig::request(0, 1.0f);
  bad.location = 4;  // an empty slot
  AnimBlendRequest mirrored = BlendRig::request(0, 1.0f);
  mirrored.mirror = 1;
  // Spoils the mirrored evaluation alone; the solve before it still succeeds.
  rig.nodes[1].remap[0] = 8;
  AnimBankRegistry registry = {};
  ASSERT_EQ(anim_bank_registry_init(&registry, &rig.slots, 2, 20), 1);
  auto directory = std::make_unique<AnimDirectory>();
  *directory = {};
  anim_directory_init(directory.get(), &rig.slots);
  const uint8_t junk[8] = {0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  struct Case {
    const char* name;
    std::function<bool()> fails;
  } cases[] = {
      {"solver", [&] { return !rig.solve({bad}); }},
      {"evaluation",
       [&] { return rig.solve({mirrored}) && !anim_pose_evaluate(&rig.target, &mirrored, 1, rig.out, rig.count); }},
      {"too many groups",
       [&] { return !anim_pose_evaluate(&rig.target, &mirrored, 1, rig.out, ANIM_BLEND_MAX_GROUPS + 1); }},
      {"registry parse", [&] {
         AnimRegistryAdd added;
         return anim_bank_registry_add(&registry, 1, junk, sizeof junk, &added) == 1;
       }},
      {"directory", [&] { return !anim_directory_register_bank(directory.get(), 9); }},
  };
  // The slot lock is recursive, so trying it on this thread would succeed even if a failed call
  // still held it.
  ThreadRunner other;
  for (const Case& c : cases) {
    // Makes sure the failing path was really taken; otherwise a free lock would prove nothing.
    ASSERT_TRUE(c.fails()) << c.name;
    bool taken = false;
    ASSERT_TRUE(other.run([&] {
      taken = rig.slots.mutex.try_lock();
      // Given back on the thread that took it, or the next case would find the lock held.
      if (taken) rig.slots.mutex.unlock();
    }));
    EXPECT_TRUE(taken) << c.name;
  }
  int32_t error = 0;
  EXPECT_EQ(anim_bank_registry_release(&registry, &error), 1);
}

}  // namespace
