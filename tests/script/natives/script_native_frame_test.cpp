// The natives' common frame: keyed parameter words, world handles, the target check with
// its group and in-use rules, the attachment slot, the nearby-player test and the table.
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <set>

#include "game/actors/actor.h"
#include "game/actors/world_object.h"
#include "script/natives/script_natives.h"
#include "tests/support/script_instance_doubles.h"

namespace {

// Runs the natives' shared helpers against a game side that the tests script. NativeDoubles fills
// a table of callbacks that read its fields through the context pointer, installs it on
// construction and puts the earlier table back on destruction. FrameRig adds an instance, its
// owner binding, object tables and two actors that pass the basic checks. A test changes fields of
// the rig between calls and compares status codes and outputs, so state set for one expectation
// carries over to the next and the order of steps matters.
uint32_t bits_of(float f) {
  uint32_t b;
  memcpy(&b, &f, sizeof b);
  return b;
}

// The low word is stored as raw bits, so a float has to go through bits_of first and a negative
// integer through a cast.
ScriptNativeArg arg(uint32_t tag, uint32_t type, uint32_t low) {
  ScriptNativeArg a = {};
  a.tag = tag;
  a.value = script_value_of(type, low);
  return a;
}

// The game side of the frame, scripted.
struct NativeDoubles {
  // Copied from the unbuilt table, so an entry that is not replaced below keeps that table's
  // behaviour.
  ScriptNativeNeighbourOps ops = *script_native_neighbours_unbuilt();
  const ScriptNativeNeighbourOps* before = nullptr;
  // A gameplay handle carries this tag in its low byte, so 0x107 means slot 1 of table 7.
  uint32_t gameplay_tag = 7;
  std::vector<WorldObject*> gameplay_objects;
  // Runs parallel to gameplay_objects and needs an entry for each object there, since both are
  // read by the same slot.
  std::vector<uint32_t> gameplay_in_use;
  // By default the actor has an owner and no group. The member array is borrowed, so a test has to
  // keep it alive across the calls.
  ScriptActorFacts facts = {1, 0, nullptr, 0};
  std::set<const WorldObject*> in_use;
  ScriptAttachmentState attachment = {};
  int attachment_status = 0;
  // Slot 2 is the one that makes the nearby-player test ask for riders, so the default takes that
  // path.
  uint32_t player = 2;
  int race_status = 0;
  std::vector<std::array<float, 4>> riders;

  NativeDoubles() {
    // The callbacks capture nothing, which lets them convert to plain function pointers. They find
    // their state through this pointer, so the object must stay where it is while its table is
    // installed.
    ops.context = this;
    ops.gameplay_table = [](void* c, void*, uint32_t* tag, uint32_t* count) {
      auto* d = (NativeDoubles*)c;
      *tag = d->gameplay_tag;
      *count = (uint32_t)d->gameplay_objects.size();
      return 0;
    };
    // Reading with at() throws for a slot past either vector, so a lookup that ignores the
    // reported count cannot pass unnoticed.
    ops.gameplay_entry = [](void* c, void*, uint32_t slot, WorldObject** object, uint32_t* used) {
      auto* d = (NativeDoubles*)c;
      *object = d->gameplay_objects.at(slot);
      *used = d->gameplay_in_use.at(slot);
      return 0;
    };
    ops.actor_facts = [](void* c, const Actor*, ScriptActorFacts* out) {
      *out = ((NativeDoubles*)c)->facts;
      return 0;
    };
    ops.object_in_use = [](void* c, ScriptInstance*, const WorldObject* o, int* used) {
      *used = ((NativeDoubles*)c)->in_use.count(o) ? 1 : 0;
      return 0;
    };
    // The state is written even when the status is a failure, which lets a test set both and see
    // which one decides.
    ops.attachment_state = [](void* c, const Actor*, ScriptAttachmentState* out) {
      auto* d = (NativeDoubles*)c;
      *out = d->attachment;
      return d->attachment_status;
    };
    ops.script_player_get = [](void* c, void*, uint32_t* p) {
      *p = ((NativeDoubles*)c)->player;
      return 0;
    };
    ops.race_rider_positions = [](void* c, void*, float pos[][4], uint32_t cap, uint32_t* count) {
      auto* d = (NativeDoubles*)c;
      // On failure neither the count nor a position is written.
      if (d->race_status) return d->race_status;
      *count = (uint32_t)d->riders.size();
      // The count reports all riders while copying stops at the caller's capacity. Each pos[i] is
      // an array of four floats, so sizeof gives 16 bytes, not the size of a pointer.
      for (uint32_t i = 0; i < *count && i < cap; ++i) memcpy(pos[i], d->riders[i].data(), sizeof pos[i]);
      return 0;
    };
    before = script_native_neighbours_install(&ops);
  }
  ~NativeDoubles() { script_native_neighbours_install(before); }
};

struct FrameRig {
  ScriptInstanceDoubles d;
  NativeDoubles n;
  ScriptInstance in = {};
  ScriptOwnerBinding binding = {};
  // These integers lend their addresses as distinct non-null pointers for opaque game types.
  // Nothing may read through them as the real type.
  int world = 0, gameplay = 0, registry = 0, module = 0;
  WorldObject objects[6] = {};
  Actor actors[2] = {};
  FrameRig() {
    d.install();
    script_instance_vm_init(&in);
    binding.world = &world;
    binding.game_module = &module;
    in.owner = &binding;
    // The table index is a handle's low byte and the position is the rest, so 0x1FF names slot 1
    // of table 255. With three entries here, slot 3 is the first past the count.
    d.tables[255] = {&objects[0], &objects[1], nullptr};
    d.tables[0] = {&objects[2]};
    // A registry, a controlled kind and a class without special treatment let each test break one
    // condition at a time.
    for (Actor& a : actors) {
      a.registry = (ActorRegistry*)&registry;
      a.kind = 2;
      a.klass = 5;
    }
  }
};

// A key selects the word to write, and the mask decides whether the value is stored as a float.
TEST(ScriptNativeParams, WordsFollowTheKeysTypes) {
  // One bit per key: integer 30 under key 1 becomes 30.0f, while key 4 is outside the mask and
  // keeps its bits.
  const uint64_t float_keys = 1u << 1 | 1u << 2 | 1u << 3;
  ScriptNativeArg args[] = {
      arg(1, SCRIPT_VALUE_INT, 30), arg(2, SCRIPT_VALUE_ID, 5), arg(3, SCRIPT_VALUE_FLOAT, bits_of(2.5f)),
      arg(4, SCRIPT_VALUE_FLOAT, bits_of(1.5f)), arg(5, SCRIPT_VALUE_INT, 1), arg(5, SCRIPT_VALUE_INT, 2),
      arg(1, SCRIPT_VALUE_INT, (uint32_t)-4),
  };
  uint32_t words[7] = {9, 9, 9, 9, 9, 9, 9};
  // Passing 6 leaves out the last argument, so key 1 is still 30 here. The bound 6 is the highest
  // key allowed, which is why the array holds seven words.
  ASSERT_EQ(script_native_params(args, 6, words, 6, float_keys), 0);
  // A key that no argument names keeps what the caller had put in its word.
  EXPECT_EQ(words[0], 9u);
  EXPECT_EQ(words[1], bits_of(30.0f));
  EXPECT_EQ(words[2], bits_of(5.0f));
  EXPECT_EQ(words[3], bits_of(2.5f));
  EXPECT_EQ(words[4], 0x3FC00000u);
  EXPECT_EQ(words[5], 2u);  // the later argument of a key wins
  EXPECT_EQ(words[6], 9u);
  ASSERT_EQ(script_native_params(args, 7, words, 6, float_keys), 0);
  // The integer is converted as signed; read as unsigned, -4 would come out near 4.29 billion.
  EXPECT_EQ(words[1], bits_of(-4.0f));
}

TEST(ScriptNativeParams, AKeyAboveTheBoundChangesNothing) {
  ScriptNativeArg args[] = {arg(0, SCRIPT_VALUE_INT, 7), arg(3, SCRIPT_VALUE_INT, 1)};
  uint32_t words[3] = {1, 2, 3};
  // Key 3 is over the bound 2. Key 0 comes earlier in the list and is valid, yet its word stays 1,
  // so a refused call stores nothing.
  EXPECT_EQ(script_native_params(args, 2, words, 2, 0), 34);
  EXPECT_EQ(words[0], 1u);
  // Null arguments are an error when the count says there are some, and fine when the count is 0.
  EXPECT_EQ(script_native_params(nullptr, 1, words, 2, 0), 22);
  EXPECT_EQ(script_native_params(nullptr, 0, words, 2, 0), 0);
}

TEST(ScriptNativeHandles, TagsAndSlotsNameTableEntries) {
  FrameRig r;
  EXPECT_EQ(script_world_object_get(&r.world, 0x000001FF), &r.objects[1]);
  EXPECT_EQ(script_world_object_get(&r.world, 0x000000FF), &r.objects[0]);
  EXPECT_EQ(script_world_object_get(&r.world, 0x000000000), &r.objects[2]);
  EXPECT_EQ(script_world_object_get(&r.world, 0x000003FF), nullptr);  // slot past the count
  EXPECT_EQ(script_world_object_get(&r.world, 0x00000001), nullptr);  // tag past the tables
  // Tag 255 exists, but slot 0xFFFFFF is far past its three entries.
  EXPECT_EQ(script_world_object_get(&r.world, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(script_world_object_get(nullptr, 0x1FF), nullptr);
  // The gameplay table by its tag, only while its entry is in use.
  r.binding.gameplay_objects = &r.gameplay;
  r.n.gameplay_objects = {&r.objects[3], &r.objects[4]};
  r.n.gameplay_in_use = {1, 0};
  EXPECT_EQ(script_native_object_resolve(&r.binding, 0x00000007), &r.objects[3]);
  // Slot 1 exists but is not in use; the next handle names slot 2, past the two entries. Both give
  // null.
  EXPECT_EQ(script_native_object_resolve(&r.binding, 0x00000107), nullptr);
  EXPECT_EQ(script_native_object_resolve(&r.binding, 0x00000207), nullptr);
  // Tag 255 differs from the gameplay tag 7, so the lookup goes to the world tables.
  EXPECT_EQ(script_native_object_resolve(&r.binding, 0x000001FF), &r.objects[1]);
  r.binding.world = nullptr;
  EXPECT_EQ(script_native_object_resolve(&r.binding, 0x000001FF), nullptr);
}

TEST(ScriptNativeHandles, TargetGetResolvesTheOwnObjectAndNothing) {
  FrameRig r;
  r.in.event_object = &r.objects[5];
  // Starts as a real object so that the null written for an unknown handle can be told from an
  // untouched output.
  WorldObject* out = &r.objects[0];
  ASSERT_EQ(script_native_target_get(&r.in, 0xFFFFFFFF, 3, &out), 0);
  EXPECT_EQ(out, &r.objects[5]);
  // No table answers to tag 5. That is a success with a null target; a missing world, below, is an
  // error.
  ASSERT_EQ(script_native_target_get(&r.in, 0x00000005, 3, &out), 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(script_native_target_get(&r.in, 0x000001FF, 3, &out), 0);
  EXPECT_EQ(out, &r.objects[1]);
  EXPECT_EQ(script_native_target_get(&r.in, 0x1FF, 3, nullptr), 120);
  r.binding.world = nullptr;
  EXPECT_EQ(script_native_target_get(&r.in, 0x1FF, 3, &out), 120);
}

// The last argument is the native's own class number. The check may replace the object in the
// slot, so the slot is set again before most calls.
TEST(ScriptNativeTarget, ClassesGroupsAndInUseObjects) {
  FrameRig r;
  Actor& a = r.actors[0];
  WorldObject* main = &r.objects[0];
  WorldObject* member = &r.objects[1];
  WorldObject* other = &r.objects[2];
  a.object = main;
  // All three objects lead to the same actor, whose own object is main. They differ just in
  // whether the group lists them.
  main->actor = member->actor = other->actor = &a;
  WorldObject* members[] = {main, member};
  r.n.facts = {1, SCRIPT_NATIVE_GROUP_KIND_MEMBERS, members, 2};
  WorldObject* slot = nullptr;
  // An empty slot passes, leaving it to the native to handle a missing target.
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 3), 0);
  slot = &r.objects[3];  // no actor
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 3), 0);
  slot = main;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 3), 0);
  // A group member passes for classes 0, 11, 13 and 22 as the main object.
  for (uint32_t k : {0u, 11u, 13u, 22u}) {
    slot = member;
    EXPECT_EQ(script_native_target_check(&r.in, &slot, k), 0) << k;
    EXPECT_EQ(slot, main) << k;
  }
  slot = member;
  // Class 3 may not act on the group through a member: the answer is 36 and the slot keeps the
  // member.
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 3), 36);
  EXPECT_EQ(slot, member);
  slot = other;  // neither the main object nor a member
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 22);
  // Classes 6, 9, 22 and the native's own pass whatever the group.
  r.n.in_use.insert(member);
  for (uint32_t k : {6u, 9u, 22u}) {
    a.klass = (uint16_t)k;
    slot = other;
    EXPECT_EQ(script_native_target_check(&r.in, &slot, 3), 0) << k;
  }
  // Class 5 is not exempt by itself; it passes below because the native's class is 5 too.
  a.klass = 5;
  slot = other;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 5), 0);
  // A member a rider holds, or the instance's own object, keeps the whole group.
  slot = main;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 36);
  r.n.in_use.clear();
  // The in-use set is empty again, so the refusal now comes from the instance's own object being a
  // member.
  r.in.event_object = member;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 36);
  // The group counts for controlled kinds only.
  a.kind = 4;
  // Without a group the member is just an object that is not the actor's own, so 36 turns into 22.
  // The main object passes although the event object is still a member.
  slot = member;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 22);
  slot = main;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 0);
  // Broken links.
  a.registry = nullptr;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 22);
  // Both actors were given the same registry pointer, so this restores the link before the next
  // one is broken.
  a.registry = r.actors[1].registry;
  r.n.facts.has_owner = 0;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 22);
  r.n.facts.has_owner = 1;
  a.object = nullptr;
  EXPECT_EQ(script_native_target_check(&r.in, &slot, 0), 22);
}

TEST(ScriptNativeAttachment, ThePayloadStateDecides) {
  FrameRig r;
  Actor& a = r.actors[0];
  int set = 0;
  // Non-null at first, so the refused kinds below have to clear it.
  void* out = &set;
  r.n.attachment.slot = &set;
  for (uint32_t kind : {2u, 3u, 5u, 6u}) {
    a.kind = kind;
    ASSERT_EQ(script_native_attachment_slot_get(&a, &out), 0) << kind;
    EXPECT_EQ(out, &set);
  }
  for (uint32_t kind : {0u, 1u, 4u, 7u, 10u}) {
    a.kind = kind;
    EXPECT_EQ(script_native_attachment_slot_get(&a, &out), 129) << kind;
    EXPECT_EQ(out, nullptr);
  }
  a.kind = 2;
  // After the pointer come a flag, a status and another flag, weighed in that order. The first
  // flag gives 16 even beside status 12, status 22 wins over the second flag, and a null slot
  // gives 129 when nothing else is set.
  struct Case {
    ScriptAttachmentState state;
    int status;
  } cases[] = {
      {{&set, 1, 0, 0}, 16}, {{&set, 0, 12, 0}, 12}, {{&set, 0, 0, 1}, 16}, {{&set, 1, 12, 1}, 16},
      {{&set, 0, 22, 1}, 22}, {{nullptr, 0, 0, 0}, 129},
  };
  for (const Case& c : cases) {
    r.n.attachment = c.state;
    EXPECT_EQ(script_native_attachment_slot_get(&a, &out), c.status);
  }
  // The state is still the last case, which alone would give 129, so 120 shows that a failed query
  // is returned first.
  r.n.attachment_status = 120;
  EXPECT_EQ(script_native_attachment_slot_get(&a, &out), 120);
  EXPECT_EQ(script_native_attachment_slot_get(nullptr, &out), 22);
  EXPECT_EQ(script_native_attachment_slot_get(&a, nullptr), 22);
}

TEST(ScriptNativePlayerNear, OnlyPlayerSlot2LooksAtTheRiders) {
  FrameRig r;
  const float at[4] = {100.0f, 0.0f, 0.0f, 1.0f};
  int near = -1;
  r.n.player = 1;
  // A rider query would fail with 120, so success for player 1 proves that the riders were not
  // asked for.
  r.n.race_status = 120;
  ASSERT_EQ(script_native_player_near(&r.binding, at, &near), 0);
  EXPECT_EQ(near, 1);
  r.n.player = 2;
  EXPECT_EQ(script_native_player_near(&r.binding, at, &near), 120);
  r.n.race_status = 0;
  // One rider is 30000 away along the second axis and the other along the third, in the negative
  // direction.
  r.n.riders = {{{100.0f, 30000.0f, 0.0f, 1.0f}}, {{100.0f, 0.0f, -30000.0f, 1.0f}}};
  ASSERT_EQ(script_native_player_near(&r.binding, at, &near), 0);
  EXPECT_EQ(near, 0);  // exactly 30000 away is not near
  r.n.riders.push_back({{100.0f, 0.0f, 29999.0f, 1.0f}});
  ASSERT_EQ(script_native_player_near(&r.binding, at, &near), 0);
  EXPECT_EQ(near, 1);
  // The fourth component counts too.
  r.n.riders = {{{100.0f, 0.0f, 0.0f, 30001.0f}}};
  // Three components match and the fourth differs by 30001 - 1 = 30000, which again is not near.
  ASSERT_EQ(script_native_player_near(&r.binding, at, &near), 0);
  EXPECT_EQ(near, 0);
  EXPECT_EQ(script_native_player_near(&r.binding, nullptr, &near), 22);
  r.binding.game_module = nullptr;
  EXPECT_EQ(script_native_player_near(&r.binding, at, &near), 120);
}

TEST(ScriptNativeTable, IdsPastTheTableAnswer129AndLeaveNil) {
  FrameRig r;
  r.in.natives = script_natives_table();
  ScriptValue result = script_value_nil();
  // Id 111 is the first past the table. The result stays nil, so a caller that ignores the status
  // sees no stale value.
  EXPECT_EQ(script_native_call(&r.in, 111, nullptr, 0, &result), 129);
  EXPECT_EQ(result.type, SCRIPT_VALUE_NIL);
  EXPECT_EQ(script_native_call(&r.in, 0xFFFFFFFF, nullptr, 0, &result), 129);
  EXPECT_EQ(script_native_call(nullptr, 1, nullptr, 0, &result), 22);
  EXPECT_EQ(script_native_call(&r.in, 1, nullptr, 0, nullptr), 22);
}

}  // namespace
