/*
 * Exercises effect groups against a small scene world: groups are defined, objects are attached by
 * handle, and emitters are stepped, drawn, saved to a byte stream and read back. The Groups
 * fixture ties the groups to a world, a seeded random source and a draw record, and DrawnGroups
 * adds a draw rig so that queued draw entries can be counted. Calls answer 0 or an error number,
 * and a failed update, read or resolve stays latched until a destroy or discard clears it. After a
 * read, the groups refuse other work until a resolve has turned the stored handles back into
 * objects.
 */
#include "scene/frame/effect_groups.h"

#include <gtest/gtest.h>
#include <string.h>

#include "game/loop/game_random.h"
#include "gfx/draw/effect_random.h"
#include "gfx/draw/frame_vertices.h"
#include "gfx/draw/graphics_batcher.h"
#include "gfx/effects/animated_points.h"
#include "host/float/x87.h"
#include "tests/scene/frame/scene_world_double.h"
#include "tests/support/draw_rig.h"

namespace {

// Clears the whole struct first because it is handed over as raw bytes, both to define and as the
// body of a hand-made snapshot. Fields not set below are therefore zero.
EmitterStateDescription description(uint32_t count = 12) {
  EmitterStateDescription d;
  memset(&d, 0, sizeof d);
  d.count = count;
  d.stop_time = -1.0f;
  d.time_scale = 1.0f;
  d.size_start = 2.0f;
  d.size_end = 1.0f;
  d.lifetime_mean = 1.0f;
  d.area_axis1[0] = 1.0f;
  d.area_axis2[1] = 1.0f;
  d.velocity_base[2] = 1.0f;
  for (auto& c : d.colours) c[0] = 1.0f;
  d.texture_selector = 2;
  d.blend_mode = 1;
  d.frame_count = 4;
  d.frame_rate = 30.0f;
  return d;
}

// The constructor gives the addresses of world, record and pool to effect_groups_init, and later
// calls reach the world through g. A Groups must therefore stay where it was built and not be
// copied.
struct Groups {
  SceneWorldDouble world;
  GameRandom random;
  EffectDrawRecord record = {};
  EffectGroups g = {};
  Groups() {
    random_seed(&random, 5);
    record.random = &random;
    // Elements 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix, so the transform is the
    // identity.
    for (int i = 0; i < 16; ++i) record.transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
    record.reference[3] = 1.0f;
    // ASSERT_EQ does not compile in a constructor, so a failed init is reported here but the test
    // body still runs.
    EXPECT_EQ(effect_groups_init(&g, &world.tables, &record, &world.pool), 0);
  }
  ~Groups() { effect_groups_destroy(&g); }
  // The description is a local that ends with this call, so the group has to hold its own copy of
  // the bytes.
  int define(int32_t index, int32_t capacity, uint32_t count = 12) {
    const EmitterStateDescription d = description(count);
    return effect_groups_define(&g, index, reinterpret_cast<const uint8_t*>(&d), capacity);
  }
};

TEST(EffectGroups, DefineAttachAndDetachAsATable) {
  Groups t;
  ASSERT_EQ(t.define(1, 3), 0);
  EffectGroup* group = t.g.groups[1];
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->capacity, 3);
  // Define seeds the offsets from the emitter: row 2 from the position base and row 1 from the
  // upper bounds. The drawing test relies on row 2 when it checks where an emitter was placed.
  EXPECT_EQ(group->offsets[2][0], group->emitter.position_base[0]);
  EXPECT_EQ(group->offsets[1][2], group->emitter.bounds_max[2]);
  // A second definition changes nothing.
  const EmitterState before = group->emitter;
  // Capacity 50 and count 99 both differ from the first definition, so an overwrite would show in
  // the pointer, the capacity or the emitter bytes.
  EXPECT_EQ(t.define(1, 50, 99), 0);
  EXPECT_EQ(t.g.groups[1], group);
  EXPECT_EQ(group->capacity, 3);
  EXPECT_EQ(memcmp(&before, &group->emitter, sizeof before), 0);

  // The first argument tells what kind of object is named. With 0x80 it is a pool instance, which
  // the group borrows and points at; a handle in section 0 is kept without an object pointer.
  const uint32_t a = SceneWorldDouble::handle(0, 1), b = SceneWorldDouble::handle(0xFF, 2),
                 c = SceneWorldDouble::handle(0x80, 3), d = SceneWorldDouble::handle(2, 4);
  for (uint32_t h : {a, b, c}) EXPECT_EQ(effect_group_attach(&t.g, 1, h), 0);
  EXPECT_EQ(t.world.instances[3].object.borrows, 1u);
  EXPECT_EQ(group->items[2].object, &t.world.instances[3].object);
  EXPECT_EQ(group->items[0].object, nullptr);
  // A full group ignores the call.
  EXPECT_EQ(effect_group_attach(&t.g, 1, d), 0);
  EXPECT_EQ(group->count, 3);
  // The middle of three: the last moves into its place.
  EXPECT_EQ(effect_group_detach(&t.g, 1, b), 0);
  ASSERT_EQ(group->count, 2);
  EXPECT_EQ(group->items[0].handle, a);
  EXPECT_EQ(group->items[1].handle, c);
  // The slot the last item moved out of is cleared, so no second copy of c stays behind the count.
  EXPECT_EQ(group->items[2].handle, 0u);
  EXPECT_EQ(effect_group_detach(&t.g, 1, c), 0);
  // The borrow taken when c was attached is given back, even though c has moved from slot 2 to
  // slot 1 in the meantime.
  EXPECT_EQ(t.world.instances[3].object.borrows, 0u);
  EXPECT_EQ(effect_group_detach(&t.g, 1, 0x12345600u), 0);  // none: nothing happens
  EXPECT_EQ(group->count, 1);

  // Valid indices run from 0 to 3. Group 1 holds one item of three here, so the 120 for the
  // unknown pool handle comes from the lookup; a full group would have answered 0.
  struct Refusal {
    int32_t index;
    uint32_t handle;
    int want;
  } refusals[] = {
      {-1, a, 22}, {4, a, 22}, {0, a, 120},                       // bad index, an undefined group
      {1, SceneWorldDouble::handle(0x80, 9), 120},                // a pool handle that names nothing
  };
  for (const Refusal& r : refusals) EXPECT_EQ(effect_group_attach(&t.g, r.index, r.handle), r.want) << r.index;
  EXPECT_EQ(group->count, 1);
}

TEST(EffectGroups, CapacitiesOutsideTheRangeAreRefusedBeforeAllocating) {
  Groups t;
  // The values lie just below 0, just above the maximum and at the end of the type. The slot must
  // stay null after each, which is also what lets the define with capacity 0 below take effect.
  for (int32_t capacity : {-1, (int32_t)EFFECT_GROUP_CAPACITY_MAX + 1, INT32_MAX}) {
    EXPECT_EQ(t.define(0, capacity), 22) << capacity;
    EXPECT_EQ(t.g.groups[0], nullptr);
  }
  EXPECT_EQ(t.define(0, 0), 0);
  EXPECT_EQ(effect_group_attach(&t.g, 0, SceneWorldDouble::handle(0, 1)), 0);  // capacity 0: always full
  EXPECT_EQ(t.g.groups[0]->count, 0);
  uint32_t block[EFFECT_GROUP_BLOCK_WORDS];
  ASSERT_EQ(effect_group_params_build(nullptr, 0, block), 0);
  // Word 54 carries the group index and word 55 the capacity. 0x80000000 is negative as a signed
  // number, so it is refused like the -1 above.
  block[54] = 2;
  block[55] = 0x80000000u;
  EXPECT_EQ(effect_groups_script_define(&t.g, block), 22);
  // This is index -1. Word 55 still holds the bad capacity, so getting 34 and not 22 shows that
  // the index is checked first.
  block[54] = 0xFFFFFFFFu;
  EXPECT_EQ(effect_groups_script_define(&t.g, block), 34);
  EXPECT_EQ(t.g.groups[2], nullptr);
}

TEST(EffectGroups, ReleaseSectionKeepsItsPlaceAfterARemoval) {
  Groups t;
  ASSERT_EQ(t.define(0, 8), 0);
  const uint32_t hs[] = {SceneWorldDouble::handle(1, 0), SceneWorldDouble::handle(2, 1), SceneWorldDouble::handle(1, 2),
                         SceneWorldDouble::handle(1, 3)};
  // Removal moves the last item into the gap, so the scan must look at the same slot again.
  // Releasing section 1 takes hs[0] from slot 0, then hs[3] which moved there, then hs[2], and
  // leaves hs[1]. A scan that stepped on after the first removal would miss hs[3].
  for (uint32_t h : hs) ASSERT_EQ(effect_group_attach(&t.g, 0, h), 0);
  EXPECT_EQ(effect_groups_release_section(&t.g, 1), 0);
  ASSERT_EQ(t.g.groups[0]->count, 1);
  EXPECT_EQ(t.g.groups[0]->items[0].handle, hs[1]);
}

TEST(EffectGroups, UpdateStepsEveryDefinedGroupAndLatchesAFailure) {
  Groups t;
  ASSERT_EQ(t.define(0, 2), 0);
  ASSERT_EQ(t.define(3, 2), 0);
  // Group 3 is watched because slots 1 and 2 are undefined: the update has to pass over the gap to
  // reach it.
  const float clock = t.g.groups[3]->emitter.clock;
  EXPECT_EQ(effect_groups_update(&t.g, t.world.module), 0);
  EXPECT_NE(t.g.groups[3]->emitter.clock, clock);
  EXPECT_EQ(t.g.groups[3]->emitter.updated, 1);
  t.world.loop.step_rate = 0;  // the emitter refuses a rate of 0
  EXPECT_EQ(effect_groups_update(&t.g, t.world.module), 22);
  t.world.loop.step_rate = 60;
  // The rate is good again, so this 22 can only come from the latch.
  EXPECT_EQ(effect_groups_update(&t.g, t.world.module), 22);  // latched
  EXPECT_EQ(effect_group_attach(&t.g, 0, SceneWorldDouble::handle(0, 1)), 22);
  EXPECT_EQ(effect_groups_clear(&t.g), 22);
  // Destroy reports the latched error and clears it, which is why the update below succeeds. The
  // fixture's destructor then destroys the same groups a second time, so destroy has to accept
  // that.
  EXPECT_EQ(effect_groups_destroy(&t.g), 22);
  EXPECT_EQ(effect_groups_update(&t.g, t.world.module), 0);
}

TEST(EffectGroups, SnapshotRoundTripRestoresEveryField) {
  MemorySnapshotStream stream;
  Groups a;
  ASSERT_EQ(a.define(0, 4), 0);
  a.g.groups[0]->emitter.stop_timer = 0.05f;  // released: finished after three steps
  ASSERT_EQ(a.define(2, 6, 30), 0);
  const uint32_t h0[] = {SceneWorldDouble::handle(0, 5), SceneWorldDouble::handle(0x80, 1)};
  const uint32_t h2[] = {SceneWorldDouble::handle(0xFF, 7), SceneWorldDouble::handle(1, 2), SceneWorldDouble::handle(0x80, 6)};
  for (uint32_t h : h0) ASSERT_EQ(effect_group_attach(&a.g, 0, h), 0);
  for (uint32_t h : h2) ASSERT_EQ(effect_group_attach(&a.g, 2, h), 0);
  // Seven steps take group 0 past its end, so the snapshot holds one finished emitter, while group
  // 2 was never told to stop.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(effect_groups_update(&a.g, a.world.module), 0);
  ASSERT_EQ(a.g.groups[0]->emitter.done, 1);
  ASSERT_EQ(effect_groups_snapshot_write(&a.g, stream.stream()), 0);
  // Four slots take a 4-byte presence word each, two defined groups take 296 bytes each, and the
  // five handles take 4 bytes each: 16 + 592 + 20 = 628. A change to the format has to change this
  // sum.
  EXPECT_EQ(stream.bytes.size(), 4u * 4 + 2 * (8 + 216 + 24 + 48) + 4 * 5);

  Groups b;
  ASSERT_EQ(b.define(1, 2), 0);  // dropped by the read
  ASSERT_EQ(effect_groups_snapshot_read(&b.g, stream.stream()), 0);
  // State 2 means read but not yet resolved. Attach and update answer 16 in that state, so nothing
  // can use items whose objects are still missing.
  EXPECT_EQ(b.g.state, 2);
  EXPECT_TRUE(effect_groups_busy(&b.g));
  EXPECT_EQ(effect_group_attach(&b.g, 0, h0[0]), 16);
  EXPECT_EQ(effect_groups_update(&b.g, b.world.module), 16);
  EXPECT_EQ(b.g.groups[1], nullptr);
  // The read takes no borrows. They appear with the resolve, one for each pool handle, here
  // instances 1 and 6.
  EXPECT_EQ(b.world.instances[1].object.borrows, 0u);
  ASSERT_EQ(effect_groups_snapshot_resolve(&b.g), 0);
  EXPECT_EQ(b.g.state, 0);
  EXPECT_EQ(b.world.instances[1].object.borrows, 1u);
  EXPECT_EQ(b.world.instances[6].object.borrows, 1u);
  for (int i : {0, 2}) {
    const EffectGroup* x = a.g.groups[i];
    const EffectGroup* y = b.g.groups[i];
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(x->capacity, y->capacity);
    ASSERT_EQ(x->count, y->count);
    EXPECT_EQ(memcmp(x->description, y->description, sizeof x->description), 0);
    EXPECT_EQ(memcmp(x->offsets, y->offsets, sizeof x->offsets), 0);
    // The origin drifts with the emission steps until a draw places it on an object.
    EmitterState restored = y->emitter;
    // Levels the one field that may differ, so that memcmp can still check the emitter's remaining
    // bytes.
    memcpy(restored.position_base, x->emitter.position_base, sizeof restored.position_base);
    EXPECT_EQ(memcmp(&x->emitter, &restored, sizeof restored), 0) << i;
    for (int32_t k = 0; k < x->count; ++k) {
      EXPECT_EQ(x->items[k].handle, y->items[k].handle);
      EXPECT_EQ(x->items[k].object, nullptr == x->items[k].object ? nullptr : x->items[k].object);
      // The two fixtures own separate worlds, so object pointers cannot match between them.
      // Whether an item has an object at all is what can be compared.
      EXPECT_EQ(y->items[k].object != nullptr, x->items[k].object != nullptr);
    }
  }
  // The next steps go alike.
  ASSERT_EQ(effect_groups_update(&a.g, a.world.module), 0);
  ASSERT_EQ(effect_groups_update(&b.g, b.world.module), 0);
  // Group 0 has finished, so group 2 is the one that shows whether the clock and the place in the
  // random sequence continue alike.
  EXPECT_EQ(a.g.groups[2]->emitter.clock, b.g.groups[2]->emitter.clock);
  EXPECT_EQ(a.g.groups[2]->emitter.random_index, b.g.groups[2]->emitter.random_index);
}

TEST(EffectGroups, DamagedSnapshotsAreRefused) {
  // 0xFFFFFFFF is a capacity of -1 once read as signed. The last case passes both range checks, 2
  // being within 4, and fails only because the stream ends before the rest of the group.
  struct Case {
    const char* name;
    uint32_t capacity, count;
    int want;
  } cases[] = {
      {"count above capacity", 2, 3, 22},
      {"negative capacity", 0xFFFFFFFFu, 0, 22},
      {"capacity past the bound", 0x7FFFFFFFu, 0, 22},
      {"truncated", 4, 2, 120},
  };
  for (const Case& c : cases) {
    MemorySnapshotStream stream;
    // Builds the start of a snapshot by hand: the presence word for slot 0, then capacity and
    // count as little-endian words, then the description. Nothing follows, neither emitter state
    // nor handles.
    const uint8_t presence[4] = {1, 0, 0, 0};
    stream.bytes.insert(stream.bytes.end(), presence, presence + 4);
    for (uint32_t v : {c.capacity, c.count})
      for (int k = 0; k < 4; ++k) stream.bytes.push_back((uint8_t)(v >> (8 * k)));
    const EmitterStateDescription d = description();
    stream.bytes.insert(stream.bytes.end(), reinterpret_cast<const uint8_t*>(&d),
                        reinterpret_cast<const uint8_t*>(&d) + sizeof d);
    Groups t;
    EXPECT_EQ(effect_groups_snapshot_read(&t.g, stream.stream()), c.want) << c.name;
    EXPECT_EQ(t.g.error, c.want) << c.name;
    // The failed read is latched, so the resolve repeats its error.
    EXPECT_EQ(effect_groups_snapshot_resolve(&t.g), c.want) << c.name;
    StepResult r;
    // Discard itself succeeds and hands the latched error over in the result. The groups are then
    // idle and empty, as the define below shows.
    EXPECT_EQ(effect_groups_discard(&t.g, &r), 0);
    EXPECT_EQ(r.error, c.want);
    EXPECT_EQ(r.done, 1u);
    EXPECT_FALSE(effect_groups_busy(&t.g));
    EXPECT_EQ(t.define(0, 1), 0) << c.name;
  }
}

TEST(EffectGroups, ResolveOfAHandleThatNamesNothingLatches120) {
  MemorySnapshotStream stream;
  {
    // The inner scope destroys the writing fixture and its world, so the bytes in the stream are
    // what carries over to the second one.
    Groups a;
    ASSERT_EQ(a.define(0, 2), 0);
    ASSERT_EQ(effect_group_attach(&a.g, 0, SceneWorldDouble::handle(0x80, 2)), 0);
    ASSERT_EQ(effect_groups_snapshot_write(&a.g, stream.stream()), 0);
  }
  Groups b;
  // Frees pool entry 2 in the reading world. The read just stores the handle and still succeeds,
  // so the failure comes out at the resolve.
  b.world.entries[2].in_use = 0;
  ASSERT_EQ(effect_groups_snapshot_read(&b.g, stream.stream()), 0);
  EXPECT_EQ(effect_groups_snapshot_resolve(&b.g), 120);
  EXPECT_EQ(effect_groups_update(&b.g, b.world.module), 120);
}

TEST(EffectGroups, AStreamErrorIsLatchedAndReturned) {
  Groups a;
  ASSERT_EQ(a.define(0, 2), 0);
  MemorySnapshotStream stream;
  stream.fail_call = 2;
  EXPECT_EQ(effect_groups_snapshot_write(&a.g, stream.stream()), 28);
  MemorySnapshotStream good;
  // The same groups write without error straight after the failure, so a failed write is not
  // latched. The failed read below is.
  ASSERT_EQ(effect_groups_snapshot_write(&a.g, good.stream()), 0);
  // The call counter runs on from the write, so this makes the third stream call of the read fail.
  good.fail_call = good.calls + 3;
  good.fail_error = 104;
  Groups b;
  EXPECT_EQ(effect_groups_snapshot_read(&b.g, good.stream()), 104);
  EXPECT_EQ(b.g.error, 104);
  // A read that broke off leaves the groups busy, so the write answers 16 and not the latched 104.
  EXPECT_EQ(effect_groups_snapshot_write(&b.g, good.stream()), 16);
}

TEST(EffectGroups, ScriptAttachFindsTheObjectByHandleOrDirectly) {
  Groups t;
  ASSERT_EQ(t.define(0, 4), 0);
  WorldObject* direct = &t.world.objects[2][6];
  // The last argument is 0 to attach and 1 to detach. An object given directly is stored under its
  // own handle, here section 2, object 6, although no handle is passed.
  EXPECT_EQ(effect_groups_script_attach(&t.g, direct, 0, SCENE_HANDLE_NONE, 0), 0);
  EXPECT_EQ(effect_groups_script_attach(&t.g, nullptr, 0, SceneWorldDouble::handle(0xFF, 3), 0), 0);
  EXPECT_EQ(effect_groups_script_attach(&t.g, nullptr, 0, SceneWorldDouble::handle(0xFF, 200), 0), 0);  // nothing
  ASSERT_EQ(t.g.groups[0]->count, 2);
  EXPECT_EQ(t.g.groups[0]->items[0].handle, SceneWorldDouble::handle(2, 6));
  // The script call answers 34 for a bad index, where effect_group_attach answers 22.
  EXPECT_EQ(effect_groups_script_attach(&t.g, nullptr, -1, SceneWorldDouble::handle(0xFF, 3), 0), 34);
  // Detaching item 0 moves the last item into its slot, so the remaining handle is expected at
  // index 0.
  EXPECT_EQ(effect_groups_script_attach(&t.g, direct, 0, SCENE_HANDLE_NONE, 1), 0);
  ASSERT_EQ(t.g.groups[0]->count, 1);
  EXPECT_EQ(t.g.groups[0]->items[0].handle, SceneWorldDouble::handle(0xFF, 3));
  EXPECT_EQ(effect_groups_script_attach(nullptr, direct, 0, SCENE_HANDLE_NONE, 0), 120);
}

TEST(EffectGroups, TheBlockBuildersDefaultsAndWordTypes) {
  uint32_t block[EFFECT_GROUP_BLOCK_WORDS];
  // An override holds a word index, a value and the value's type: 1 for an integer, 2 for the bits
  // of a float. The target word decides what is stored, so integer 3 for word 4 becomes 3.0f,
  // while word 49 keeps 7 as it is.
  const EffectParamOverride o[] = {{4, 3, 1}, {5, x87_bits32(2.5f), 2}, {49, 7, 1}, {51, 2, 1}, {55, 9, 1}};
  ASSERT_EQ(effect_group_params_build(o, 5, block), 0);
  EXPECT_EQ(block[0], 1u);
  EXPECT_EQ(x87_from_bits32(block[2]), -1.0f);
  EXPECT_EQ(x87_from_bits32(block[4]), 3.0f);  // an integer for a float word is converted
  EXPECT_EQ(x87_from_bits32(block[5]), 2.5f);
  EXPECT_EQ(x87_from_bits32(block[41]), 1.0f);
  EXPECT_EQ(x87_from_bits32(block[45]), 1.0f);
  EXPECT_EQ(block[49], 7u);  // an integer word keeps the value
  EXPECT_EQ(x87_from_bits32(block[51]), 2.0f);
  EXPECT_EQ(block[52], 1u);
  EXPECT_EQ(x87_from_bits32(block[53]), 20.0f);
  EXPECT_EQ(block[55], 9u);
  const EffectParamOverride bad = {57, 0, 1};
  EXPECT_EQ(effect_group_params_build(&bad, 1, block), 34);

  // Each row gives an effect code, the number of parameter words it has, and the bits expected in
  // one of those words when nothing is overridden.
  struct Kind {
    int32_t code;
    uint32_t count;
    uint32_t word, bits;
  } kinds[] = {{0, 4, 0, 0xFFFFFFFFu},   {3, 11, 5, x87_bits32(30.0f)}, {20, 13, 11, 2},
               {21, 13, 4, 0x3C88889Au}, {90, 4, 1, x87_bits32(400.0f)}, {97, 10, 7, x87_bits32(100.0f)},
               {106, 4, 1, 0xFFFFFFFFu}};
  for (const Kind& k : kinds) {
    uint32_t words[EFFECT_PARAMS_WORDS];
    uint32_t n = 0;
    ASSERT_EQ(effect_params_build(k.code, nullptr, 0, words, &n), 0) << k.code;
    EXPECT_EQ(n, k.count);
    EXPECT_EQ(words[k.word], k.bits) << k.code;
    // The array starts uninitialised, so zeros past the count prove that the builder clears the
    // tail.
    for (uint32_t i = k.count; i < EFFECT_PARAMS_WORDS; ++i) EXPECT_EQ(words[i], 0u);
    // The count is itself the first index out of range. Code 3 uses words 0 to 10, so an override
    // of word 11 is refused although the array has room for it.
    const EffectParamOverride past = {(int32_t)k.count, 1, 1};
    EXPECT_EQ(effect_params_build(k.code, &past, 1, words, &n), 34) << k.code;
  }
  uint32_t words[EFFECT_PARAMS_WORDS];
  uint32_t n = 0;
  const EffectParamOverride f = {3, 5, 1};
  ASSERT_EQ(effect_params_build(3, &f, 1, words, &n), 0);
  EXPECT_EQ(x87_from_bits32(words[3]), 5.0f);
  // A code with no parameter list answers 22, and so does a null override list with a count of 1.
  EXPECT_EQ(effect_params_build(4, nullptr, 0, words, &n), 22);
  EXPECT_EQ(effect_params_build(3, nullptr, 1, words, &n), 22);
}

// Drawing over a recording draw context.
struct DrawnGroups : Groups {
  DrawRig rig;
  DrawCommandList list = {};
  DrawListEntry* first = nullptr;
  EffectRandomTable table = {};
  int8_t textures[EFFECT_TEXTURE_TABLE_SIZE];
  DrawnGroups() {
    rig.start_frame(&list, &first);
    EXPECT_EQ(animated_points_pool_create(rig.d), 1);
    EXPECT_EQ(effect_random_table_create(&table, &random), 1);
    rig.d->effect_random = &table;
    // The entries are single bytes, so a byte fill of -1 sets each one to -1.
    memset(textures, -1, sizeof textures);
    rig.d->effect_textures = textures;
    record.draw_context = rig.d;
  }
  ~DrawnGroups() {
    // The queue and the renderer let go of the list before it is destroyed, and the context's
    // pointers into this object are cleared while the rig still exists. The Groups base is
    // destroyed last, so effect_groups_destroy runs after the rig has gone.
    graphics_batcher_clear_queue(rig.batcher);
    rig.renderer()->draw_list = nullptr;
    EXPECT_EQ(draw_list_destroy(&list), 1);
    animated_points_pool_free(rig.d);
    rig.d->effect_random = nullptr;
    rig.d->effect_textures = nullptr;
    effect_random_table_free(&table);
    frame_vertex_buffers_destroy(rig.d);
    rig.d->main_colour_view = nullptr;
  }
  // The low bit of the frame index picks the bank being filled.
  uint64_t entries() { return list.banks[rig.d->frame_index & 1].count; }
};

TEST(EffectGroups, DrawsOneCommandPerObjectAndAnExtraDrawLeavesTheEmitter) {
  DrawnGroups t;
  ASSERT_EQ(t.define(0, 4), 0);
  for (uint32_t i : {0u, 1u, 2u}) ASSERT_EQ(effect_group_attach(&t.g, 0, SceneWorldDouble::handle(0, i)), 0);
  ASSERT_EQ(effect_group_attach(&t.g, 0, SceneWorldDouble::handle(0, 47)), 0);
  // Valid objects are now 0 to 46. The group keeps the handle of object 47 and looks it up when
  // drawing, so the item stays attached and yields no entry.
  t.world.sections[0].object_count = 47;  // the last item's object is gone now: skipped
  ASSERT_EQ(effect_groups_update(&t.g, t.world.module), 0);
  const uint32_t control = t.rig.d->state->control;
  ASSERT_EQ(effect_groups_draw(&t.g, t.rig.d), 0);
  EXPECT_EQ(t.entries(), 3u);
  EXPECT_EQ(t.rig.d->state->control, control);  // popped again
  const DrawListEntry& e = t.list.banks[t.rig.d->frame_index & 1].entries[0];
  EXPECT_EQ(e.state.blend >> 2 & 0x1Fu, 5u);  // blend kind 1
  // The own emitter sits on the last drawn object.
  const EmitterState placed = t.g.groups[0]->emitter;
  // Row 2 of the offsets is the emitter's own origin, and 2.0 is the x position of object 2, the
  // last one drawn.
  EXPECT_EQ(placed.position_base[0], t.g.groups[0]->offsets[2][0] + 2.0f);
  t.world.place(&t.world.objects[0][0], 9.0f, 0.0f, 0.0f);
  // The extra draw queues three more entries, yet the group's emitter must stay the same byte for
  // byte, even with object 0 moved.
  ASSERT_EQ(effect_groups_draw_extra(&t.g, t.rig.d), 0);
  EXPECT_EQ(t.entries(), 6u);
  EXPECT_EQ(memcmp(&placed, &t.g.groups[0]->emitter, sizeof placed), 0);
}

TEST(EffectGroups, DrawRefusalsAsATable) {
  // The state index is the selector plus the whole part of the phase. With phase 1.5, selector 80
  // gives 81 and is refused, while 79 gives 80, the highest one accepted.
  struct Case {
    const char* name;
    uint32_t blend;
    uint32_t selector;
    float phase;
    bool foreign;
    int want;
  } cases[] = {
      {"blend kind above 6", 7, 2, 0.0f, false, 129},
      {"state index above 80", 1, 80, 1.5f, false, 34},
      {"state index 80", 1, 79, 1.5f, false, 0},
      {"a NaN phase", 1, 2, __builtin_nanf(""), false, 34},
      {"another draw context", 1, 2, 0.0f, true, 120},
  };
  for (const Case& c : cases) {
    DrawnGroups t;
    ASSERT_EQ(t.define(0, 1), 0);
    ASSERT_EQ(effect_groups_update(&t.g, t.world.module), 0);
    // The faults go into a copy, which is drawn directly; no object needs to be attached for that.
    EmitterState e = t.g.groups[0]->emitter;
    e.blend_mode = c.blend;
    e.texture_selector = c.selector;
    e.frame_phase = c.phase;
    EffectDrawRecord other = t.record;
    other.draw_context = nullptr;
    EXPECT_EQ(effect_group_draw(&e, c.foreign ? &other : &t.record, t.rig.d), c.want) << c.name;
    // A refusal has to come before anything is queued, so the entry count stays 0.
    EXPECT_EQ(t.entries(), c.want == 0 ? 1u : 0u) << c.name;
  }
  // A finished or an invisible emitter draws nothing.
  DrawnGroups t;
  ASSERT_EQ(t.define(0, 1), 0);
  EmitterState e = t.g.groups[0]->emitter;
  EXPECT_EQ(effect_group_draw(&e, &t.record, t.rig.d), 0);  // never updated
  // Marks the emitter as updated so that the done flag alone is the reason nothing is drawn.
  e.updated = 1;
  e.done = 1;
  EXPECT_EQ(effect_group_draw(&e, &t.record, t.rig.d), 0);
  EXPECT_EQ(t.entries(), 0u);
}

}  // namespace
