// The character scene's record rules: the switch delay, the cancel on re-selecting the
// loaded rider, showing, and the pose over transforms A and B on a real model instance.
#include <gtest/gtest.h>
#include <string.h>

#include "frontend/scene/char_scene.h"
#include "tests/frontend/scene/scene_rig.h"
#include "gfx/model/model_pose.h"

namespace {

// The unequal non-zero numbers let the memcmp in the init test tell a real copy of the base from a
// transform that was merely cleared.
const CharSceneTransform kBase = {{1, 2, 3, 1}, {0, 0, 0, 1}};

// A scene holding a loaded rider, as the end of the load pipeline leaves it.
void make_loaded(CharacterScene* s, int32_t rider) {
  ASSERT_TRUE(character_scene_init(s, &kBase));
  s->rider = rider;
  s->career_set = 0;
  s->textures_ready = 1;
  s->actor_started = 1;
  s->mesh_ready = 1;
  s->equipment_published = 1;
  s->shown = 1;
}

TEST(CharSceneInit, EveryNoneValueAndBothTransforms) {
  CharacterScene pair[2];
  // Both records start as 0x5A bytes, so an int32_t field that init left out would read
  // 0x5A5A5A5A, which is neither the 0 nor the -1 expected below.
  memset(pair, 0x5A, sizeof(pair));
  ASSERT_TRUE(character_scene_pair_init(pair, &kBase));
  for (const CharacterScene& s : pair) {
    EXPECT_EQ(s.rider, -1);
    EXPECT_EQ(s.career_set, -1);
    EXPECT_EQ(s.switch_deadline, -1);
    EXPECT_EQ(s.draw_layer, -1);
    EXPECT_EQ(s.requested_rider, -1);
    EXPECT_EQ(s.pending_group, -1);
    EXPECT_EQ(s.pending_index, -1);
    EXPECT_EQ(s.orphan_texture, -1);
    EXPECT_EQ(s.texture_count, 0u);
    EXPECT_EQ(s.instance, nullptr);
    EXPECT_EQ(s.shown + s.show_after_load + s.busy + s.load_failed + s.unload_step, 0);
    for (const CharSceneTexture& t : s.textures) {
      EXPECT_EQ(t.in_use, 0);
      EXPECT_EQ(t.selector, -1);
    }
    EXPECT_EQ(memcmp(&s.transform_a, &kBase, sizeof(kBase)), 0);
    EXPECT_EQ(memcmp(&s.transform_b, &kBase, sizeof(kBase)), 0);
  }
  EXPECT_FALSE(character_scene_pair_init(pair, nullptr));
  EXPECT_FALSE(character_scene_pair_init(nullptr, &kBase));
}

TEST(CharSceneAnimMask, OneBitPerRider) {
  uint32_t all = 0;
  for (uint32_t m : kCharSceneAnimMask) {
    // m & (m - 1) removes the lowest set bit, so the result is 0 for a single bit: 512 & 511 = 0.
    // A zero mask would pass here too; the union below is what shows that all ten bits are
    // covered.
    EXPECT_EQ(m & (m - 1), 0u);
    all |= m;
  }
  EXPECT_EQ(all, 0x3FFu);
  EXPECT_EQ(kCharSceneAnimMask[0], 1u);
  // Bit 9, where a plain shift by the rider index would give 64: the table is a mapping of its own
  // and cannot be replaced by 1 << rider.
  EXPECT_EQ(kCharSceneAnimMask[6], 512u);
}

TEST(CharSceneSelect, TwoSelectsInsideTheDelaySwitchOnceToTheLast) {
  CharacterScene s;
  make_loaded(&s, 2);
  character_scene_select_rider(&s, 5, 0, 100);
  EXPECT_EQ(s.switch_deadline, 104);
  EXPECT_EQ(s.shown, 0);
  EXPECT_EQ(s.show_after_load, 1);
  character_scene_select_rider(&s, 7, 0, 103);
  EXPECT_EQ(s.switch_deadline, 104);  // the later select does not push the deadline
  EXPECT_EQ(s.requested_rider, 7);
  int switches = 0;
  // The results are summed over the frames: 100 to 104 give 0, 105 gives 1 and resets the deadline
  // to -1, and the rest give 0 again.
  for (int32_t frame = 100; frame < 120; ++frame) switches += character_scene_switch_due(&s, frame);
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(s.switch_deadline, -1);
  EXPECT_EQ(s.requested_rider, 7);
}

TEST(CharSceneSelect, SwitchRunsOnlyAfterTheDeadlineFrame) {
  CharacterScene s;
  make_loaded(&s, 2);
  character_scene_select_rider(&s, 3, 0, 10);
  // The deadline is 10 + 4 = 14 and the comparison is strict: frame 14 still waits, 15 switches,
  // and 16 finds the deadline already used up.
  EXPECT_FALSE(character_scene_switch_due(&s, 14));
  EXPECT_TRUE(character_scene_switch_due(&s, 15));
  EXPECT_FALSE(character_scene_switch_due(&s, 16));
}

TEST(CharSceneSelect, ReselectingTheLoadedRiderCancelsAndRestoresVisibility) {
  CharacterScene s;
  make_loaded(&s, 2);
  character_scene_select_rider(&s, 5, 0, 100);
  ASSERT_EQ(s.shown, 0);
  character_scene_select_rider(&s, 2, 0, 101);
  EXPECT_EQ(s.switch_deadline, -1);
  EXPECT_EQ(s.shown, 1);
  EXPECT_EQ(s.show_after_load, 0);
  EXPECT_EQ(s.requested_rider, 2);
  // Runs well past the old deadline of 104, so a switch that was put off instead of cancelled
  // would show up.
  for (int32_t frame = 101; frame < 120; ++frame) EXPECT_FALSE(character_scene_switch_due(&s, frame));
}

TEST(CharSceneSelect, TheAllItemsFlagIsPartOfTheRider) {
  CharacterScene s;
  make_loaded(&s, 2);
  // Rider 2 is the loaded one, yet asking for it with the flag at 1 counts as another rider, so a
  // switch is scheduled for 50 + 4 = 54 instead of a cancel.
  character_scene_select_rider(&s, 2, 1, 50);
  EXPECT_EQ(s.switch_deadline, 54);
  EXPECT_EQ(s.requested_all_items, 1);
}

TEST(CharSceneSelect, ANotReadyRiderIsNotCancelled) {
  CharacterScene s;
  make_loaded(&s, 2);
  character_scene_select_rider(&s, 5, 0, 100);
  s.textures_ready = 0;  // a refresh under way
  character_scene_select_rider(&s, 2, 0, 101);
  EXPECT_EQ(s.switch_deadline, 104);
  EXPECT_EQ(s.shown, 0);
}

TEST(CharSceneShow, ShownOnlyWhenLoadedAndNoSwitchPending) {
  struct Case {
    uint8_t published, textures, actor;
    int32_t deadline;
    uint8_t shown, after;
  } cases[] = {
      {1, 1, 1, -1, 1, 0}, {0, 1, 1, -1, 0, 1}, {1, 0, 1, -1, 0, 1}, {1, 1, 0, -1, 0, 1}, {1, 1, 1, 9, 0, 1},
  };
  // The first row meets every condition; each of the others breaks exactly one, the last by a
  // pending deadline. A show that cannot happen yet is kept in show_after_load.
  for (const Case& c : cases) {
    CharacterScene s;
    ASSERT_TRUE(character_scene_init(&s, &kBase));
    s.equipment_published = c.published;
    s.textures_ready = c.textures;
    s.actor_started = c.actor;
    s.switch_deadline = c.deadline;
    character_scene_show(&s, 1);
    EXPECT_EQ(s.shown, c.shown);
    EXPECT_EQ(s.show_after_load, c.after);
    // Hiding also withdraws a remembered show, so no late one is left behind.
    character_scene_show(&s, 0);
    EXPECT_EQ(s.shown + s.show_after_load, 0);
  }
}

TEST(CharScenePose, BoardBonesTakeTheReferenceAndThePoseIsPublished) {
  ScenePoseRig rig;
  ASSERT_TRUE(rig.build(16));
  CharacterScene& s = rig.scene;
  CharSceneView view = {{0.1f, 0.2f, 0.3f, 0.9f}, {4, 5, 6, 1}};
  ASSERT_TRUE(character_scene_apply_pose(&s, &view));
  EXPECT_EQ(s.pose_published, 1);
  // Slots 12 and 13 hold the bone indices of the board's root and child; both must carry the
  // view's reference, 16 bytes being its four floats.
  for (int32_t n : {s.nodes[12], s.nodes[13]}) {
    EXPECT_EQ(memcmp(s.instance->local_rotation[n], view.reference_rotation, 16), 0);
    EXPECT_EQ(memcmp(s.instance->local_position[n], view.reference_offset, 16), 0);
  }
  EXPECT_EQ(s.handle->references.load(), 1u);  // the pose's reference was dropped
}

TEST(CharScenePose, RefusedWhenTheSceneCannotBePosed) {
  CharSceneView view = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  struct Case {
    const char* name;
    void (*spoil)(CharacterScene*);
  } cases[] = {
      {"busy", [](CharacterScene* s) { s->busy = 1; }},
      {"unloading", [](CharacterScene* s) { s->unload_step = 3; }},
      {"nodes not found", [](CharacterScene* s) { s->nodes_found = 0; }},
      {"board root past the bones", [](CharacterScene* s) { s->nodes[12] = 16; }},
      {"board child missing", [](CharacterScene* s) { s->nodes[13] = -1; }},
      {"retiring handle", [](CharacterScene* s) { s->handle->retiring.store(1); }},
  };
  // Each row starts from a fresh rig, since its spoiler damages the scene. With 16 bones the last
  // index is 15, so 16 is the first one out of range.
  for (const Case& c : cases) {
    ScenePoseRig rig;
    ASSERT_TRUE(rig.build(16));
    c.spoil(&rig.scene);
    EXPECT_FALSE(character_scene_apply_pose(&rig.scene, &view)) << c.name;
    EXPECT_EQ(rig.scene.pose_published, 0) << c.name;
    rig.scene.handle->retiring.store(0);
    // A refusal must not leak a reference: the count has to be 1 whether or not the pose took one
    // before failing.
    EXPECT_EQ(rig.scene.handle->references.load(), 1u) << c.name;
  }
  CharacterScene empty;
  ASSERT_TRUE(character_scene_init(&empty, &kBase));
  EXPECT_FALSE(character_scene_apply_pose(&empty, &view));
}

}  // namespace
