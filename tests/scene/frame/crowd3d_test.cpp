/*
 * Exercises a 3D crowd through its public calls: members join a group of their kind, the group's
 * template poses one set of bones, and a draw submits those bones with keys taken at the member's
 * phase. Skeletons supplies small rigs with known poses, and Crowd joins them to a world double
 * and a crowd, then swaps the draw call for record_draw, which appends to the fixture's call list.
 * Template, pose and snapshot errors latch inside the crowd, so the damage cases build a fresh
 * fixture each time. Snapshot tests go through write, read and resolve, where the order matters.
 */
#include "scene/frame/crowd3d.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "game/actors/actor_neighbours.h"
#include "game/actors/world_object.h"
#include "game/loop/game_random.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "tests/scene/frame/scene_world_double.h"
#include "tests/support/draw_rig.h"

namespace {

// A three-bone skeleton: an animated root sliding 10 units along x over one second, a
// child 5 up and a grandchild 1 along y; one animated track of 30 frames whose keys are
// 100 + frame.
struct Skeletons {
  // The struct points into itself: the channel at these arrays, the bones at the channel, the
  // skeletons at the bones and tracks. A copy would still point at its source, so it is used in
  // place inside the fixture.
  float times[2] = {0.0f, 1.0f};
  float translations[2][4] = {{0, 0, 0, 1}, {10, 0, 0, 1}};
  float rotations[2][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  BoneChannel channel = {2, times, translations, rotations};
  WorldSkeletonBone bones[3] = {};
  int32_t keys[30] = {};
  WorldSkeletonTrack tracks[2] = {};
  WorldSkeleton animated[6] = {};
  WorldSkeleton still = {};  // the same bones, no channel and no animated track
  WorldSkeletonBone still_bones[3] = {};

  // Writes an identity 4x4 (elements 0, 5, 10 and 15 are the indices divisible by 5) with the
  // translation in elements 12 to 14. A parent has to be an earlier bone, or -1 for the root.
  static void rest(WorldSkeletonBone& b, int32_t parent, float x, float y, float z) {
    b.parent = parent;
    for (int i = 0; i < 16; ++i) b.rest[i] = i % 5 == 0 ? 1.0f : 0.0f;
    b.rest[12] = x;
    b.rest[13] = y;
    b.rest[14] = z;
  }
  Skeletons() {
    rest(bones[0], -1, 0, 0, 0);
    bones[0].channel = &channel;
    rest(bones[1], 0, 0, 0, 5);
    rest(bones[2], 1, 0, 1, 0);
    for (int i = 0; i < 30; ++i) keys[i] = 100 + i;
    tracks[0] = {0, nullptr, 0, 7};  // an unanimated track first: frames come from the next
    tracks[1] = {1, keys, 30, 100};
    for (uint32_t k = 0; k < 6; ++k) {
      WorldSkeleton& s = animated[k];
      // The kind sits above the low byte: k = 0 gives 0x15A, which the crowd reports as kind 1.
      // The 0x5A plays no part in it.
      s.crowd_word = (k + 1) << 8 | 0x5A;
      s.ready = 1;
      s.bone_count = 3;
      s.bone_capacity = 3;
      // All six skeletons share one bone array and one track array, so editing bones[1] changes
      // every animated kind, while a changed count or pointer in animated[0] affects kind 1 alone.
      s.bones = bones;
      s.scale = 1.0f;
      s.length = 1.0f;
      s.track_count = 2;
      s.tracks = tracks;
    }
    // The bones are copied before the channel is cleared, so only the still skeleton loses its
    // root motion. Its ready flag, bone count, scale and length come over from animated[0].
    for (int i = 0; i < 3; ++i) still_bones[i] = bones[i];
    still_bones[0].channel = nullptr;
    still = animated[0];
    still.crowd_word = 9 << 8;
    still.bones = still_bones;
    still.track_count = 0;
    still.tracks = nullptr;
  }
};

// One submitted draw. The pointers are kept for identity checks, such as two members sharing one
// pose, while keys holds copied values and stays empty when the request carried no key array.
struct DrawCall {
  const void* object_transform;
  const float* parts;
  uint32_t part_count;
  std::vector<int32_t> keys;
  const void* owner;
  const void* patch;
};

// The newest Crowd points this at its own list and a Crowd's destructor clears it, so draws have
// to happen while the last fixture built is alive.
std::vector<DrawCall>* g_calls = nullptr;
bool g_refuse = false;

// Takes the place of model_draw_lit. A false return records nothing, and crowd3d_draw reports it
// as ZARN_EIO.
bool record_draw(void*, void*, const LitDrawRequest* q) {
  if (g_refuse) return false;
  DrawCall c{q->transform, q->part_matrices, q->part_count, {}, q->c, q->a};
  // Copies CROWD3D_TRACKS keys whatever the model's track count, so the two-track models here must
  // also send a full array.
  if (q->b) c.keys.assign(static_cast<const int32_t*>(q->b), static_cast<const int32_t*>(q->b) + CROWD3D_TRACKS);
  g_calls->push_back(c);
  return true;
}

// A crowd on a world double, with seven models to choose kinds from. The links, models and ops are
// used by address, so they have to last as long as the crowd does.
struct Crowd {
  SceneWorldDouble world;
  Skeletons skeletons;
  WorldModel models[7] = {};  // kinds 1..6, then the unanimated kind 9
  GameRandom random;
  Crowd3dWorld links = {};
  // Members with a section key are filtered by kind: in these tables section 2 and group 1 are the
  // entries that hold a member back.
  uint8_t section_kinds[3] = {6, 6, 2};
  uint8_t group_kinds[4] = {3, 1, 3, 3};
  Crowd3d* crowd = nullptr;
  std::vector<DrawCall> calls;
  ActorNeighbourOps ops = {};
  const ActorNeighbourOps* before = nullptr;

  Crowd() {
    for (int k = 0; k < 6; ++k) models[k].skeleton = &skeletons.animated[k];
    models[6].skeleton = &skeletons.still;
    for (WorldModel& m : models) m.mesh_words[0] = 1;
    random_seed(&random, 11);
    links.objects = &world.tables;
    links.handles = &world.pool;
    links.section_kinds = section_kinds;
    links.section_count = 3;
    links.group_kinds = group_kinds;
    links.group_count = 4;
    links.module = world.module;
    links.random = &random;
    // A low byte of 0xFF names the shared section, which skips the section and group checks, so an
    // object draws unless a test gives it another key.
    for (auto& list : world.objects)
      for (WorldObject& o : list) o.draw_key = 0xFF;
    for (WorldObject& o : world.shared_objects) o.draw_key = 0xFF;
    for (ObjectInstance& in : world.instances) in.object.draw_key = 0xFF;
    EXPECT_EQ(crowd3d_create(&crowd, &links), 0);
    // Starts from the table in force, so only the lit draw changes. Keeping the earlier table lets
    // two fixtures nest: the later one is destroyed first and puts the earlier one's ops back.
    ops = *actor_neighbours();
    ops.model_draw_lit = record_draw;
    before = actor_neighbours_install(&ops);
    g_calls = &calls;
    g_refuse = false;
  }
  ~Crowd() {
    // The crowd is freed first, so anything it calls on the way out still meets the fixture's
    // table.
    crowd3d_free(&crowd);
    actor_neighbours_install(before);
    g_calls = nullptr;
  }
  // Object i of section s with the model of kind index k.
  WorldObject* member(uint32_t s, uint32_t i, int k) {
    // The object keeps its place in the list, so its handle is SceneWorldDouble::handle(s, i),
    // which tests compare with the crowd's.
    WorldObject* o = &world.objects[s][i];
    o->model_link = &models[k];
    return o;
  }
  WorldObject* pooled(uint32_t i, int k) {
    WorldObject* o = &world.instances[i].object;
    o->model_link = &models[k];
    return o;
  }
  // Mode 0 joins and mode 1 leaves.
  int add(WorldObject* o) { return crowd3d_member_set(crowd, o, 0); }
  const Crowd3dGroup& group(int i) const { return crowd->groups[i]; }
  // True when no section object or pool instance is still borrowed, which shows that the crowd
  // gave back whatever it held. The shared objects are not looked at.
  bool quiet() const {
    for (const auto& list : world.objects)
      for (const WorldObject& o : list)
        if (o.borrows) return false;
    for (const ObjectInstance& in : world.instances)
      if (in.object.borrows) return false;
    return true;
  }
};

// There are five groups, one kind to each, filled from slot 0 up. A sixth kind is not an error:
// the call returns 0, the object gets no member flag and nothing latches.
TEST(Crowd3dMembers, KindsTakeGroupsInOrderAndTheSixthKindIsIgnored) {
  Crowd c;
  Crowd3d* other = nullptr;
  EXPECT_EQ(crowd3d_create(&c.crowd, &c.links), ZARN_EINVAL);  // a filled slot
  Crowd3dWorld bare = c.links;
  bare.random = nullptr;
  EXPECT_EQ(crowd3d_create(&other, &bare), ZARN_EINVAL);
  bare = c.links;
  bare.objects = nullptr;
  EXPECT_EQ(crowd3d_create(&other, &bare), ZARN_EINVAL);
  EXPECT_EQ(other, nullptr);
  for (int k = 0; k < 5; ++k) ASSERT_EQ(c.add(c.member(0, k, k)), 0);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(c.group(k).kind, k + 1);
    EXPECT_EQ(c.group(k).count, 1);
    EXPECT_EQ(c.group(k).template_handle, SceneWorldDouble::handle(0, k));
    EXPECT_EQ(c.group(k).frames, 30);
  }
  WorldObject* sixth = c.member(0, 5, 5);
  EXPECT_EQ(c.add(sixth), 0);
  for (int k = 0; k < 5; ++k) EXPECT_NE(c.group(k).kind, 6);
  EXPECT_EQ(sixth->lit.state & CROWD3D_FLAGS_MASK, 0u);
  EXPECT_EQ(c.crowd->error, 0);
}

TEST(Crowd3dMembers, The33rdMemberIsIgnoredAndPhasesStayBelowTheFrames) {
  Crowd c;
  // Spreads 33 objects over three sections: 0 to 15 go to section 0, 16 to 31 to section 1, and i
  // = 32 lands at index 0 + 16 of section 2, the object checked below.
  for (uint32_t i = 0; i < 33; ++i) ASSERT_EQ(c.add(c.member(i / 16, i % 16 + 16 * (i / 16 == 2), 0)), 0);
  EXPECT_EQ(c.group(0).count, 32);
  for (const Crowd3dMember& m : c.group(0).members) {
    EXPECT_NE(m.handle, SCENE_HANDLE_NONE);
    EXPECT_LT(m.phase, 30u);
  }
  EXPECT_EQ(c.world.objects[2][16].lit.state & CROWD3D_FLAGS_MASK, 0u);  // the 33rd
  EXPECT_EQ(c.world.objects[0][0].lit.state & CROWD3D_FLAGS_MASK, (uint32_t)CROWD3D_FLAGS_MEMBER);
}

TEST(Crowd3dMembers, RemovingTheLastMemberFreesTheSlotForAnotherKind) {
  Crowd c;
  WorldObject* first = c.pooled(0, 0);
  WorldObject* second = c.member(1, 3, 0);
  ASSERT_EQ(c.add(first), 0);
  ASSERT_EQ(c.add(second), 0);
  EXPECT_EQ(first->borrows, 2u);  // the template's borrow and the member's
  EXPECT_EQ(second->borrows, 0u);  // a section member is found by handle, never held
  EXPECT_EQ(crowd3d_member_set(c.crowd, first, 1), 0);
  EXPECT_EQ(first->lit.state & CROWD3D_FLAGS_MASK, (uint32_t)CROWD3D_FLAGS_LEFT);
  EXPECT_EQ(first->borrows, 1u);  // still the template
  EXPECT_EQ(c.group(0).count, 1);
  // The count reaches 0, so the group lets go of its template too: the kind returns to -1 and the
  // last borrow ends.
  EXPECT_EQ(crowd3d_member_set(c.crowd, second, 1), 0);
  EXPECT_EQ(c.group(0).kind, -1);
  EXPECT_TRUE(c.quiet());
  // Slot 0 is the first free one again, so model index 3 puts kind 4 there.
  ASSERT_EQ(c.add(c.member(0, 0, 3)), 0);
  EXPECT_EQ(c.group(0).kind, 4);
  // Removing what is not there, and modes above 1, change nothing.
  EXPECT_EQ(crowd3d_member_set(c.crowd, c.member(0, 9, 3), 1), 0);
  EXPECT_EQ(crowd3d_member_set(c.crowd, c.member(0, 9, 3), 2), 0);
  EXPECT_EQ(c.group(0).count, 1);
}

TEST(Crowd3dMembers, BadTemplatesAreRefusedAndLeaveTheSlotFree) {
  struct Case {
    const char* name;
    void (*spoil)(WorldSkeleton*);
    int expected;
  } cases[] = {
      {"not ready", [](WorldSkeleton* s) { s->ready = 0; }, ZARN_EBUSY},
      {"bones past capacity", [](WorldSkeleton* s) { s->bone_capacity = 2; }, ZARN_ENOTSUP},
      {"negative bones", [](WorldSkeleton* s) { s->bone_count = -1; }, ZARN_ENOTSUP},
      {"no bones", [](WorldSkeleton* s) { s->bones = nullptr; }, ZARN_ENOTSUP},
      {"nine tracks", [](WorldSkeleton* s) { s->track_count = 9; }, ZARN_ENOTSUP},
  };
  for (const Case& k : cases) {
    // The first failure latches, so each case needs its own crowd.
    Crowd c;
    c.skeletons.animated[0].tracks = c.skeletons.tracks;
    k.spoil(&c.skeletons.animated[0]);
    WorldObject* o = c.pooled(1, 0);
    EXPECT_EQ(c.add(o), k.expected) << k.name;
    EXPECT_EQ(c.group(0).kind, -1) << k.name;
    EXPECT_TRUE(c.quiet()) << k.name;
    EXPECT_EQ(c.crowd->error, k.expected) << k.name;
    // Model index 1 has a good skeleton of another kind, so this refusal can only come from the
    // latch.
    EXPECT_EQ(c.add(c.member(0, 0, 1)), k.expected) << k.name;  // latched
  }
  Crowd c;
  // An animated track that claims 30 frames but has no keys counts as missing data, unlike the
  // unsupported shapes above.
  WorldSkeletonTrack keyless[1] = {{1, nullptr, 30, 0}};
  c.skeletons.animated[0].tracks = keyless;
  c.skeletons.animated[0].track_count = 1;
  EXPECT_EQ(c.add(c.member(0, 0, 0)), ZARN_ENODATA);
  // An object without a skeleton has no crowd kind.
  Crowd d;
  EXPECT_EQ(crowd3d_member_set(d.crowd, &d.world.objects[0][0], 0), ZARN_EINVAL);
}

TEST(Crowd3dAnimation, TimeOfExactlyTheLengthStaysAndOnlyPastItWraps) {
  Crowd c;
  c.world.loop.step_rate = 4;  // steps of 0.25 s, exact in floats
  ASSERT_EQ(c.add(c.member(0, 0, 0)), 0);
  EXPECT_EQ(c.group(0).step, 0.25f);
  // Four steps of 0.25 reach 1.0, equal to the length, and the time stays there, so the last key
  // is shown in full. The fifth makes 1.25 and wraps to 0.25, where the root is a quarter of the
  // way to 10, at 2.5.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(crowd3d_update(c.crowd), 0);
  EXPECT_EQ(c.group(0).time, 1.0f);
  // The root at the last key: 10 along x; the grandchild carries it through its parents.
  EXPECT_EQ(c.group(0).bones[0][12], 10.0f);
  EXPECT_EQ(c.group(0).bones[2][12], 10.0f);
  EXPECT_EQ(c.group(0).bones[2][13], 1.0f);
  EXPECT_EQ(c.group(0).bones[2][14], 5.0f);
  ASSERT_EQ(crowd3d_update(c.crowd), 0);
  EXPECT_EQ(c.group(0).time, 0.25f);
  EXPECT_EQ(c.group(0).bones[0][12], 2.5f);
}

TEST(Crowd3dAnimation, ScaleMovesTranslationsAndABadParentFailsThePose) {
  Crowd c;
  c.skeletons.animated[0].scale = 2.0f;
  ASSERT_EQ(c.add(c.member(0, 0, 0)), 0);
  // Joining already poses the group, with no update needed. Scale 2 turns the grandchild's 1 along
  // y into 2 and the child's 5 along z into 10.
  EXPECT_EQ(c.group(0).bones[2][13], 2.0f);
  EXPECT_EQ(c.group(0).bones[2][14], 10.0f);
  c.skeletons.bones[1].parent = 1;  // not before its bone
  // Bone 1 names itself as parent, so no finished parent matrix exists when its turn comes. The
  // second call must fail the same way.
  EXPECT_EQ(crowd3d_update(c.crowd), ZARN_ENODATA);
  EXPECT_EQ(crowd3d_update(c.crowd), ZARN_ENODATA);
  c.skeletons.bones[1].parent = 0;
}

TEST(Crowd3dAnimation, AMovedTemplateLatches120InUpdateAndDraw) {
  Crowd c;
  ASSERT_EQ(c.add(c.member(0, 4, 0)), 0);
  // Handles are looked up through the world's lists, so entry 4 now leads to a different object
  // than the one that became the template.
  c.world.lists[0][4] = &c.world.objects[0][5];
  EXPECT_EQ(crowd3d_update(c.crowd), ZARN_ENODATA);
  int patch = 0;
  DrawRig rig;
  EXPECT_EQ(crowd3d_draw(c.crowd, rig.d, &patch), ZARN_ENODATA);
  c.world.lists[0][4] = &c.world.objects[0][4];
  // Clear reports the latched error without dropping it, since destroy still returns it. Destroy
  // does drop it, so the update that follows succeeds on an empty crowd.
  EXPECT_EQ(crowd3d_clear(c.crowd), ZARN_ENODATA);
  EXPECT_EQ(crowd3d_destroy(c.crowd), ZARN_ENODATA);
  EXPECT_EQ(crowd3d_update(c.crowd), 0);
  EXPECT_TRUE(c.quiet());
}

TEST(Crowd3dDraw, AnimatedMembersShareTheBonesWithKeysAtTheirPhase) {
  Crowd c;
  WorldObject* a = c.member(0, 0, 0);
  WorldObject* b = c.pooled(2, 0);
  ASSERT_EQ(c.add(a), 0);
  ASSERT_EQ(c.add(b), 0);
  int patch = 0;
  DrawRig rig;
  ASSERT_EQ(crowd3d_draw(c.crowd, rig.d, &patch), 0);
  ASSERT_EQ(c.calls.size(), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    const DrawCall& call = c.calls[i];
    // Both calls carry the address of the group's own bones: the pose is computed once and shared,
    // and only the object transform and the keys differ between members.
    EXPECT_EQ(call.parts, &c.group(0).bones[0][0]);
    EXPECT_EQ(call.part_count, 3u);
    EXPECT_EQ(call.owner, c.crowd);
    EXPECT_EQ(call.patch, &patch);
    ASSERT_EQ(call.keys.size(), (size_t)CROWD3D_TRACKS);
    EXPECT_EQ(call.keys[0], 0);
    // The unanimated track sends 0, and the animated one sends the key at the member's phase, so
    // phase 12 would give 112.
    EXPECT_EQ(call.keys[1], 100 + (int32_t)c.group(0).members[i].phase);
    EXPECT_EQ(crowd3d_pose_owned(c.crowd, &c.models[0], call.parts, 30), 1);
  }
  EXPECT_EQ(c.calls[0].object_transform, a->lit.transform);
  EXPECT_EQ(c.calls[1].object_transform, b->lit.transform);
  // Ownership needs the model, the pose address and the frame count to agree; changing the model
  // or turning 30 frames into 29 is enough for a 0.
  EXPECT_EQ(crowd3d_pose_owned(c.crowd, &c.models[1], c.calls[0].parts, 30), 0);
  EXPECT_EQ(crowd3d_pose_owned(c.crowd, &c.models[0], c.calls[0].parts, 29), 0);
  // A phase past a track's frames, and a member whose model is not the template's: 129.
  c.crowd->groups[0].members[1].phase = 30;
  // The keys cover phases 0 to 29, so phase 30 would read one past the array.
  EXPECT_EQ(crowd3d_draw(c.crowd, rig.d, &patch), ZARN_ENOTSUP);
}

TEST(Crowd3dDraw, AMemberOfAnotherModelOfTheKindIs129AndARefusedDrawIs5) {
  Crowd c;
  ASSERT_EQ(c.add(c.member(0, 0, 0)), 0);
  // The copy keeps the skeleton pointer, so its kind matches and joining succeeds. Drawing
  // compares the model itself, and there the member is refused.
  WorldModel twin = c.models[0];  // same kind, another model
  WorldObject* o = c.member(0, 1, 0);
  o->model_link = &twin;
  ASSERT_EQ(c.add(o), 0);
  int patch = 0;
  DrawRig rig;
  EXPECT_EQ(crowd3d_draw(c.crowd, rig.d, &patch), ZARN_ENOTSUP);
  Crowd d;
  ASSERT_EQ(d.add(d.member(0, 0, 0)), 0);
  g_refuse = true;
  EXPECT_EQ(crowd3d_draw(d.crowd, rig.d, &patch), ZARN_EIO);
  g_refuse = false;
}

TEST(Crowd3dDraw, AnUnanimatedTemplateDrawsEveryMemberWithItsOwnPose) {
  Crowd c;
  // Model index 6 is kind 9 with no tracks, so the group has 0 frames and its phases stay 0. With
  // no shared pose, the draws go out without part matrices, keys or owner.
  for (uint32_t i = 0; i < 3; ++i) ASSERT_EQ(c.add(c.member(1, i, 6)), 0);
  EXPECT_EQ(c.group(0).frames, 0);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(c.group(0).members[i].phase, 0u);
  int patch = 0;
  DrawRig rig;
  ASSERT_EQ(crowd3d_draw(c.crowd, rig.d, &patch), 0);
  ASSERT_EQ(c.calls.size(), 3u);
  for (const DrawCall& call : c.calls) {
    EXPECT_EQ(call.parts, nullptr);
    EXPECT_EQ(call.part_count, 0u);
    EXPECT_TRUE(call.keys.empty());
    EXPECT_EQ(call.owner, nullptr);
  }
}

TEST(Crowd3dDraw, SectionAndGroupChecksOfTheKeyWord) {
  struct Case {
    // The low byte picks the section, bits 16 to 30 the group, and bit 31 skips the member. A
    // wrong kind only leaves the member out, but an index past its table is an error: 0x00040000
    // asks for group 4 where the table ends at 3.
    uint32_t key;
    int expected;
    size_t drawn;
  } cases[] = {
      {0xFF, 0, 1},                   // the shared section: no checks
      {0x00000000u, 0, 1},            // section 0 (kind 6), group 0 (kind 3)
      {0x00010000u, 0, 0},            // group 1 is of kind 1
      {0x00000002u, 0, 0},            // section 2 is of kind 2
      {0x80000000u, 0, 0},            // bit 31 skips
      {0x00000003u, ZARN_ERANGE, 0},  // section past the table
      {0x00040000u, ZARN_ERANGE, 0},  // group past the table
      {0xFFFF0000u & 0x7FFF0000u, ZARN_ERANGE, 0},
  };
  for (const Case& k : cases) {
    Crowd c;
    WorldObject* o = c.member(0, 0, 0);
    o->draw_key = k.key;
    ASSERT_EQ(c.add(o), 0);
    int patch = 0;
    DrawRig rig;
    EXPECT_EQ(crowd3d_draw(c.crowd, rig.d, &patch), k.expected) << std::hex << k.key;
    EXPECT_EQ(c.calls.size(), k.drawn) << std::hex << k.key;
  }
  Crowd c;
  WorldObject* o = c.member(0, 0, 0);
  o->draw_key = 0;
  ASSERT_EQ(c.add(o), 0);
  // The crowd reads the links at draw time, so a table taken away after creation is noticed here.
  c.links.group_kinds = nullptr;
  int patch = 0;
  DrawRig rig;
  EXPECT_EQ(crowd3d_draw(c.crowd, rig.d, &patch), ZARN_ENODATA);
}

TEST(Crowd3dSections, ReleaseFreesTheSectionsMembersOnly) {
  Crowd c;
  ASSERT_EQ(c.add(c.member(1, 0, 0)), 0);
  ASSERT_EQ(c.add(c.member(2, 0, 0)), 0);
  ASSERT_EQ(c.add(c.member(1, 1, 0)), 0);
  EXPECT_EQ(crowd3d_release_section(c.crowd, 1), 0);
  EXPECT_EQ(c.group(0).count, 1);
  // Slots are not closed up: the member from section 2 joined second and stays in slot 1 after its
  // neighbours on both sides have left.
  EXPECT_EQ(c.group(0).members[1].handle, SceneWorldDouble::handle(2, 0));
  EXPECT_EQ(c.world.objects[1][1].lit.state & CROWD3D_FLAGS_MASK, (uint32_t)CROWD3D_FLAGS_LEFT);
  EXPECT_EQ(crowd3d_release_section(c.crowd, 2), 0);
  EXPECT_EQ(c.group(0).kind, -1);
  EXPECT_TRUE(c.quiet());
}

// The bytes of a crowd's snapshot.
std::vector<uint8_t> snapshot(Crowd& c) {
  MemorySnapshotStream s;
  EXPECT_EQ(crowd3d_snapshot_write(c.crowd, s.stream()), 0);
  return s.bytes;
}

TEST(Crowd3dSnapshot, AMixedSnapshotRestoresEveryGroupMemberAndPhase) {
  Crowd c;
  ASSERT_EQ(c.add(c.member(0, 0, 0)), 0);
  ASSERT_EQ(c.add(c.pooled(3, 0)), 0);
  ASSERT_EQ(c.add(c.member(1, 2, 6)), 0);  // unanimated
  ASSERT_EQ(c.add(c.member(1, 3, 6)), 0);
  ASSERT_EQ(crowd3d_member_set(c.crowd, c.member(0, 0, 0), 1), 0);  // a hole in slot 0
  const std::vector<uint8_t> bytes = snapshot(c);
  // Two used groups write a 4-byte kind and a full record each, while the three free ones write
  // the kind alone.
  EXPECT_EQ(bytes.size(), 2 * (4 + CROWD3D_RECORD_BYTES) + 3 * 4u);

  Crowd r;
  // The copied models still point at c's skeletons. That holds because c is declared first and so
  // outlives r.
  for (int k = 0; k < 7; ++k) r.models[k] = c.models[k];
  for (uint32_t s = 0; s < 3; ++s)
    for (uint32_t i = 0; i < SceneWorldDouble::kPerList; ++i) r.world.objects[s][i].model_link = c.world.objects[s][i].model_link;
  for (uint32_t i = 0; i < 8; ++i) r.world.instances[i].object.model_link = &r.models[0];
  // The links copied above lead into c's models. Each is moved to the same index in r's array,
  // since a draw compares models by address.
  for (auto& list : r.world.objects)
    for (WorldObject& o : list)
      if (o.model_link >= c.models && o.model_link < c.models + 7) o.model_link = r.models + (o.model_link - c.models);
  MemorySnapshotStream s;
  s.bytes = bytes;
  ASSERT_EQ(crowd3d_snapshot_read(r.crowd, s.stream()), 0);
  EXPECT_TRUE(crowd3d_busy(r.crowd));
  // After the read, handles and templates are not yet tied to the world, so updating and joining
  // are refused until resolve has run.
  EXPECT_EQ(crowd3d_update(r.crowd), ZARN_EBUSY);
  EXPECT_EQ(r.add(r.member(2, 0, 1)), ZARN_EBUSY);
  ASSERT_EQ(crowd3d_snapshot_resolve(r.crowd), 0);
  EXPECT_FALSE(crowd3d_busy(r.crowd));
  for (int g = 0; g < 2; ++g) {
    EXPECT_EQ(r.group(g).kind, c.group(g).kind);
    EXPECT_EQ(r.group(g).count, c.group(g).count);
    EXPECT_EQ(r.group(g).template_handle, c.group(g).template_handle);
    EXPECT_EQ(r.group(g).frames, c.group(g).frames);
    for (uint32_t i = 0; i < CROWD3D_MEMBERS; ++i) {
      EXPECT_EQ(r.group(g).members[i].handle, c.group(g).members[i].handle);
      EXPECT_EQ(r.group(g).members[i].phase, c.group(g).members[i].phase);
    }
  }
  EXPECT_EQ(r.world.instances[3].object.borrows, 1u);  // the pooled member, held again
  EXPECT_EQ(r.world.instances[3].object.lit.state & CROWD3D_FLAGS_MASK, (uint32_t)CROWD3D_FLAGS_MEMBER);
  // Writing the restored crowd gives the same bytes, which also covers the hole and the free
  // groups.
  EXPECT_EQ(snapshot(r), bytes);
}

// A one-group snapshot of kind 1 whose record can be edited.
std::vector<uint8_t> one_group(Crowd& c) {
  // Two members fill slots 0 and 1. In the bytes, the kind is at 0, the count at 4, the template
  // handle at 8 and the kind again at 12; eight-byte slots follow from 16, handle first and then
  // phase.
  EXPECT_EQ(c.add(c.member(0, 0, 0)), 0);
  EXPECT_EQ(c.add(c.member(0, 1, 0)), 0);
  return snapshot(c);
}

TEST(Crowd3dSnapshot, DamagedSnapshotsAreRefused) {
  struct Case {
    const char* name;
    void (*edit)(std::vector<uint8_t>&);
    int read;
    int resolve;
  } cases[] = {
      {"count above 32", [](std::vector<uint8_t>& b) { store_le32(b.data() + 4, 33); }, ZARN_EINVAL, 0},
      {"negative count", [](std::vector<uint8_t>& b) { store_le32(b.data() + 4, 0xFFFFFFFFu); }, ZARN_EINVAL, 0},
      {"kinds differ", [](std::vector<uint8_t>& b) { store_le32(b.data() + 12, 2); }, ZARN_EINVAL, 0},
      {"negative kind", [](std::vector<uint8_t>& b) { store_le32(b.data(), 0xFFFFFFFEu); }, ZARN_EINVAL, 0},
      {"negative kind in the record too",
       [](std::vector<uint8_t>& b) {
         // With only the leading word changed, the two kinds would also disagree. Writing -2 to
         // both leaves the negative value itself as the reason to refuse.
         store_le32(b.data(), 0xFFFFFFFEu);
         store_le32(b.data() + 12, 0xFFFFFFFEu);
       },
       ZARN_EINVAL, 0},
      {"short", [](std::vector<uint8_t>& b) { b.resize(100); }, ZARN_ENODATA, 0},
      {"count differs", [](std::vector<uint8_t>& b) { store_le32(b.data() + 4, 3); }, 0, ZARN_EINVAL},
      {"template gone", [](std::vector<uint8_t>& b) { store_le32(b.data() + 8, 0x7F00); }, 0, ZARN_ENODATA},
      {"member gone", [](std::vector<uint8_t>& b) { store_le32(b.data() + 24, 0xFF | 200u << 8); }, 0, ZARN_ENODATA},
      {"member of another kind", [](std::vector<uint8_t>& b) { store_le32(b.data() + 24, 5u << 8); }, 0,
       ZARN_ENODATA},
      {"phase past the frames", [](std::vector<uint8_t>& b) { store_le32(b.data() + 28, 30); }, 0, ZARN_ERANGE},
  };
  for (const Case& k : cases) {
    Crowd c;
    std::vector<uint8_t> bytes = one_group(c);
    k.edit(bytes);
    MemorySnapshotStream s;
    s.bytes = bytes;
    // Read judges what the bytes alone can show, such as a count of 33. Resolve finds what needs
    // the whole group or the world: a count of 3 over two filled slots, a lost handle, or phase 30
    // of 30 frames.
    const int read = crowd3d_snapshot_read(c.crowd, s.stream());
    EXPECT_EQ(read, k.read) << k.name;
    if (read == 0) {
      EXPECT_EQ(crowd3d_snapshot_resolve(c.crowd), k.resolve) << k.name;
    }
    EXPECT_NE(c.crowd->error, 0) << k.name;
    StepResult out = {};
    // Discard itself succeeds and passes the earlier error back in out. It also drops the latch
    // and empties the groups, so the crowd can be used again.
    EXPECT_EQ(crowd3d_snapshot_discard(c.crowd, &out), 0) << k.name;
    EXPECT_EQ(out.done, 1u) << k.name;
    EXPECT_NE(out.error, 0) << k.name;
    EXPECT_FALSE(crowd3d_busy(c.crowd)) << k.name;
    EXPECT_EQ(c.group(0).kind, -1) << k.name;
    EXPECT_TRUE(c.quiet()) << k.name;
    EXPECT_EQ(c.crowd->error, 0) << k.name;
  }
}

TEST(Crowd3dSnapshot, AnUnanimatedGroupsPhasesMustBeZero) {
  Crowd c;
  ASSERT_EQ(c.add(c.member(0, 0, 6)), 0);
  std::vector<uint8_t> bytes = snapshot(c);
  MemorySnapshotStream s;
  s.bytes = bytes;
  // The unedited bytes pass both stages first, so the later refusal is down to the one changed
  // phase.
  ASSERT_EQ(crowd3d_snapshot_read(c.crowd, s.stream()), 0);
  ASSERT_EQ(crowd3d_snapshot_resolve(c.crowd), 0);
  store_le32(bytes.data() + 20, 1);  // slot 0's phase
  s.bytes = bytes;
  // The first read used up the stream, so it has to start over.
  s.rewind();
  ASSERT_EQ(crowd3d_snapshot_read(c.crowd, s.stream()), 0);
  EXPECT_EQ(crowd3d_snapshot_resolve(c.crowd), ZARN_ERANGE);
}

TEST(Crowd3dSnapshot, StagesRefuseOutOfOrderAndAStreamErrorIsReturned) {
  Crowd c;
  ASSERT_EQ(c.add(c.member(0, 0, 0)), 0);
  EXPECT_EQ(crowd3d_snapshot_resolve(c.crowd), ZARN_EINVAL);
  EXPECT_EQ(crowd3d_snapshot_write(c.crowd, nullptr), ZARN_EINVAL);
  MemorySnapshotStream s;
  s.fail_call = 1;
  // The stream's own code comes back unchanged. A failed write does not latch, as the next write
  // on the same crowd succeeds.
  EXPECT_EQ(crowd3d_snapshot_write(c.crowd, s.stream()), 28);
  s.bytes.clear();
  s.fail_call = -1;
  ASSERT_EQ(crowd3d_snapshot_write(c.crowd, s.stream()), 0);
  s.calls = 0;
  s.fail_call = 2;
  EXPECT_EQ(crowd3d_snapshot_read(c.crowd, s.stream()), 28);
  // A failed read does latch: resolve repeats the stream's 28, and destroy returns it once more
  // while clearing the busy state.
  EXPECT_EQ(crowd3d_snapshot_resolve(c.crowd), 28);
  EXPECT_EQ(crowd3d_destroy(c.crowd), 28);
  EXPECT_FALSE(crowd3d_busy(c.crowd));
  EXPECT_TRUE(c.quiet());
}

}  // namespace
