/*
 * Takes a SoundWorld through load, attach, query, detach and destroy, using trigger files built in
 * memory. A load parses the bytes into world.leaf, or leaves the unfinished leaf in world.pending
 * when it fails. Queries need the world attached to the same owner, and destroy is refused until
 * it is detached. Queries may take references on the objects they are given, as focus or as
 * admitted member, so the tests compare exact counts to catch a missing or doubled release.
 */
#include "audio/game/world/sound_triggers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "game/actors/world_object.h"
#include "game/loop/game_random.h"
#include "game/world/world_emitters.h"
#include "host/common/status.h"
#include "tests/support/file_service_rig.h"
#include "tests/support/lz_builder.h"
#include "tests/support/sound_trigger_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A world object whose sound shapes carry the given trigger ids.
struct SoundObject {
  // The object points to the entry and the entry to the shapes, all inside this struct, so it must
  // not be copied or moved. Tests needing many of them hold each through a unique_ptr. The default
  // reference count of 1 is the test's own.
  WorldShapeSet shapes = {};
  WorldEmitterEntry entry = {};
  WorldObject object = {};

  explicit SoundObject(std::vector<uint32_t> ids, uint64_t refs = 1) {
    shapes.shape_count = (uint32_t)ids.size();
    for (size_t i = 0; i < ids.size(); ++i) shapes.shapes[i].trigger = ids[i];
    entry.shapes = &shapes;
    object.emitter = &entry;
    object.refs = refs;
  }
};

struct HookCounter {
  int calls = 0;
  int answer = 0;
  const SoundGameplayRequest* last = nullptr;
};

// The two hooks read hook_data differently: this one as ints, taking word 1 as the busy flag,
// hook_first as pointers, taking word 0 as the counter. A test has to lay out its data for the
// hook it installs.
int hook_busy(const SoundSystemOwner* owner) { return owner->hook_data && ((int*)owner->hook_data)[1]; }
int hook_first(SoundSystemOwner* owner, const SoundGameplayRequest* request) {
  HookCounter* c = (HookCounter*)((void**)owner->hook_data)[0];
  ++c->calls;
  c->last = request;
  return c->answer;
}

int g_leaf_frees = 0;
// Keeps the leaf's real destroy function, so that counting_destroy can count the call and still
// free the leaf.
void (*g_leaf_destroy)(void*) = nullptr;
void counting_destroy(void* user) {
  ++g_leaf_frees;
  g_leaf_destroy(user);
}

class SoundTriggers : public ::testing::Test {
 protected:
  void use(const Bytes& file) { files = std::make_unique<FileServiceRig>(std::vector<XisoInputFile>{{SOUND_TRIGGER_PATH, file}}); }
  void use_none() { files = std::make_unique<FileServiceRig>(file_service_one_file()); }
  int load() { return sound_world_load(&world, files->service, &priority); }
  void load_attached() {
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(sound_world_attach(&world, &owner), 0);
  }
  // The results land in the fixture's bank, instrument and valid, where the tests read them after
  // the call.
  int query(SoundObject& o, int32_t id) {
    return sound_world_query_object(&world, &owner, &request, &o.object, id, &random, &bank, &instrument, &valid);
  }
  // Detach and destroy, counting the leaf's frees.
  void teardown() {
    // Detaching comes first because an attached world refuses to be destroyed; a world whose load
    // failed was never attached.
    if (world.owner) {
      ASSERT_EQ(sound_world_detach(&world, &owner), 0);
    }
    // A failed load leaves its leaf in pending, and destroy has to free that one as well.
    SoundWorldLeaf* leaf = world.leaf ? world.leaf : world.pending;
    if (leaf) {
      // The real function is saved before the destroy call, since the leaf's memory must not be
      // read afterwards.
      g_leaf_destroy = leaf->destroy;
      leaf->destroy = counting_destroy;
    }
    g_leaf_frees = 0;
    ASSERT_EQ(sound_world_destroy(&world), 0);
    EXPECT_EQ(g_leaf_frees, leaf ? 1 : 0);
    EXPECT_EQ(sound_world_holds(&world), 0);
  }

  std::unique_ptr<FileServiceRig> files;
  int32_t priority = 4;
  SoundWorld world = {};
  SoundSystemOwner owner = {};
  SoundGameplayRequest request = {};
  GameRandom random = {};
  // Start values that no test expects as a result, so an output that was never written shows up.
  int32_t bank = -5, instrument = -5;
  uint8_t valid = 9;
};

TEST_F(SoundTriggers, MissingFileOrOtherFirstByteGivesAnEmptyLeaf) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Both rounds must end the same way: one has no trigger file, the other holds a good record
    // behind a first byte the loader does not take. Neither is a load failure.
    if (round == 0) use_none();
    else use(sound_trigger_file({sound_trigger_fixed(1, 2, 1)}, 1));
    owner = SoundSystemOwner{};
    load_attached();
    SoundWorldLeaf* leaf = world.leaf;
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->loaded, 1u);
    EXPECT_EQ(leaf->has_table, 0u);
    uint8_t flag = 7;
    // Ids 0 and 1 have no record in the file and answer 0 even without a table. Records start at
    // id 2, so from there on the missing table is reported.
    for (int32_t id : {0, 1}) {
      EXPECT_EQ(sound_world_trigger_needs_member(leaf, id, &flag), 0);
      EXPECT_EQ(flag, 0);
    }
    for (int32_t id : {2, 5, 100}) EXPECT_EQ(sound_world_trigger_needs_member(leaf, id, &flag), ZARN_ENODATA);
    // Resolving without a table is not an error but answers valid 0, whereas the query below
    // reports the missing data.
    EXPECT_EQ(sound_world_trigger_resolve(leaf, 5, &random, &bank, &instrument, &valid), 0);
    EXPECT_EQ(valid, 0);
    SoundObject o({2});
    EXPECT_EQ(query(o, 2), ZARN_ENODATA);
    EXPECT_EQ(query(o, 0), ZARN_ENODATA);
    // A refused query must leave no trace: no admission, no focus and no reference on the object.
    EXPECT_EQ(leaf->admitted_count, 0);
    EXPECT_EQ(leaf->focus, nullptr);
    EXPECT_EQ(o.object.refs, 1u);
    EXPECT_EQ(load(), 0);  // already loaded
    teardown();
  }
}

TEST_F(SoundTriggers, BadRecordsFailTheLoadAndLeaveItPending) {
  // The writer leaves out the terminator, so the name runs to the end of the file and must not be
  // read past it.
  SoundTriggerRecord nameless = sound_trigger_named("");
  nameless.name_nul = false;
  const int32_t ins[4] = {1, 2, 3, 4}, w[4] = {1, 1, 1, 1};
  // The table has two entries more than the file has records. A count of 0x7FFFFFFD makes
  // 0x7FFFFFFF, which still fits a signed 32-bit number, so it fails only because the file is too
  // short. 0x7FFFFFFE goes one beyond and is an overflow.
  struct Case {
    const char* what;
    Bytes file;
    int rc;
  } cases[] = {
      {"cut short", sound_trigger_file({sound_trigger_fixed(1, 2), sound_trigger_weighted(1, ins, w, 4)}, 0, -1, 1),
       ZARN_EINVAL},
      {"kind cut", sound_trigger_file({sound_trigger_hook(), sound_trigger_hook()}, 0, 3), ZARN_EINVAL},
      {"name without NUL", sound_trigger_file({sound_trigger_fixed(1, 2), nameless}), ZARN_EINVAL},
      {"header short", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, ZARN_EINVAL},
      {"count the bytes cannot hold", sound_trigger_file({}, 0, 1000), ZARN_EINVAL},
      // Refused before a table of two billion entries is allocated.
      {"largest count in a short file", sound_trigger_file({sound_trigger_hook()}, 0, 0x7FFFFFFD), ZARN_EINVAL},
      {"count above the limit", sound_trigger_file({}, 0, 0x7FFFFFFE), ZARN_EOVERFLOW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    use(c.file);
    EXPECT_EQ(load(), c.rc);
    EXPECT_EQ(world.leaf, nullptr);
    ASSERT_NE(world.pending, nullptr);
    EXPECT_EQ(sound_world_holds(&world), 1);
    // The pending leaf blocks another load until the world is destroyed. There is no loaded leaf
    // to attach either, so that answers no data rather than busy.
    EXPECT_EQ(load(), ZARN_EBUSY);
    EXPECT_EQ(sound_world_attach(&world, &owner), ZARN_ENODATA);
    // The busy flag has to be dropped on the failing paths too, or every later call would answer
    // busy.
    EXPECT_EQ(world.busy.load(), 0);
    teardown();
  }
}

TEST_F(SoundTriggers, RecordsBecomeIdsFromTwoAndLzDataIsDecodedFirst) {
  const int32_t ins[4] = {11, 12, 13, 14}, w[4] = {1, 2, 3, 4};
  SoundTriggerRecord odd;
  odd.kind = 9;
  odd.member = 1;
  odd.note = 33;
  // The record after the unknown kind is there to show that it is never reached: slot 7 keeps bank
  // 0 and not the 1 of that last record.
  Bytes plain = sound_trigger_file({sound_trigger_fixed(7, 8, 1), sound_trigger_weighted(5, ins, w, 10),
                                    sound_trigger_named("crowd_a"), sound_trigger_hook(), odd, sound_trigger_fixed(1, 1)});
  for (int packed = 0; packed < 2; ++packed) {
    SCOPED_TRACE(packed);
    use(packed ? lz_compress(plain) : plain);
    ASSERT_EQ(load(), 0);
    const SoundWorldLeaf* leaf = world.leaf;
    // Six records and the two leading ids make eight entries.
    ASSERT_EQ(leaf->entry_count, 8u);
    const WorldAudioTrigger* t = leaf->table;
    EXPECT_EQ(t[0].kind, 0u);
    EXPECT_EQ(t[1].kind, 0u);
    EXPECT_EQ(t[2].kind, 1u);
    EXPECT_EQ(t[2].bank, 7);
    EXPECT_EQ(t[2].instrument, 8);
    EXPECT_EQ(t[2].member, 1);
    // A weighted trigger's single instrument field repeats the first of its four choices.
    EXPECT_EQ(t[3].instrument, 11);
    EXPECT_EQ(t[3].instruments[3], 14);
    EXPECT_EQ(t[3].weights[2], 3);
    EXPECT_EQ(t[3].weight_total, 10);
    EXPECT_STREQ(t[4].name, "crowd_a");
    EXPECT_EQ(t[5].kind, 4u);
    // The unknown kind is not stepped over: the last slot repeats it.
    EXPECT_EQ(t[6].kind, 9u);
    EXPECT_EQ(t[6].note, 33);
    EXPECT_EQ(t[7].kind, 9u);
    EXPECT_EQ(t[7].bank, 0);
    teardown();
  }
  // An LZ stream that decodes short of its declared size.
  Bytes packed = lz_compress(plain);
  packed[2] = (uint8_t)(packed[2] + 1);
  use(packed);
  EXPECT_NE(load(), 0);
  EXPECT_NE(world.pending, nullptr);
  teardown();
}

TEST_F(SoundTriggers, ResolutionByKind) {
  const int32_t ins[4] = {11, 12, 13, 14}, w[4] = {10, 10, 10, 10};
  SoundTriggerRecord odd;
  odd.kind = 6;
  // These four records become ids 2 to 5. Filling up to 75 records reaches id 76, so the two added
  // afterwards are 77 and 78, and 79 lies just past the table.
  std::vector<SoundTriggerRecord> records = {sound_trigger_fixed(7, 8), sound_trigger_weighted(5, ins, w, 40),
                                             sound_trigger_named("x"), sound_trigger_hook()};
  while (records.size() < 75) records.push_back(sound_trigger_fixed(1, 1));
  records.push_back(sound_trigger_hook());  // id 77
  records.push_back(odd);                   // id 78
  use(sound_trigger_file(records));
  ASSERT_EQ(load(), 0);
  const SoundWorldLeaf* leaf = world.leaf;
  // The hook kind appears twice with different answers: at id 5 it is merely not valid, at id 77
  // it is not supported here, so the id matters and not just the kind. An unknown kind, an id past
  // the end and id 1 all answer 0 with valid cleared.
  struct Case {
    int32_t id;
    int rc;
    int32_t bank, instrument;
    uint8_t valid;
  } cases[] = {{2, 0, 7, 8, 1}, {4, 0, 3, 0, 1}, {5, 0, 0, 0, 0}, {77, ZARN_ENOTSUP, 0, 0, 0},
               {78, 0, 0, 0, 0}, {79, 0, 0, 0, 0}, {1, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    valid = 9;
    EXPECT_EQ(sound_world_trigger_resolve(leaf, c.id, nullptr, &bank, &instrument, &valid), c.rc);
    EXPECT_EQ(valid, c.valid);
    if (c.rc == 0) {
      EXPECT_EQ(bank, c.bank);
      EXPECT_EQ(instrument, c.instrument);
    }
  }
  // Only the weighted kind needs the generator, so the null passed in the loop above was accepted
  // for the other kinds.
  EXPECT_EQ(sound_world_trigger_resolve(leaf, 3, nullptr, &bank, &instrument, &valid), ZARN_EINVAL);
  EXPECT_EQ(sound_world_trigger_resolve(leaf, -1, &random, &bank, &instrument, &valid), ZARN_EINVAL);
  // Kind 2 draws the low 15 bits of the game's generator.
  random_seed(&random, 1234);
  // The copy is taken before the first draw and replays the same sequence. The two stay in step
  // only if each resolution draws exactly once.
  GameRandom copy = random;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(sound_world_trigger_resolve(leaf, 3, &random, &bank, &instrument, &valid), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(bank, 5);
    EXPECT_EQ(instrument, ins[sound_trigger_weighted_pick(&leaf->table[3], random_next(&copy) & 0x7FFF)]);
  }
  teardown();
}

// Walks through all 32768 draws. The counts fit a draw scaled by total / 32767 and compared with
// the running sum of the weights. With a total of 40 the first three weights end at 30, or draw
// 24575.25, which leaves 24576 to 32767, that is 8192 draws, for the fourth.
TEST(SoundTriggerPick, EveryDrawOfTheWeights) {
  WorldAudioTrigger t = {};
  t.kind = SOUND_TRIGGER_WEIGHTED;
  for (int i = 0; i < 4; ++i) t.weights[i] = 10;
  uint32_t counts[2][4] = {};
  for (int total = 0; total < 2; ++total) {
    t.weight_total = total ? 30 : 40;
    for (uint32_t draw = 0; draw <= 0x7FFF; ++draw) ++counts[total][sound_trigger_weighted_pick(&t, draw)];
  }
  EXPECT_EQ(counts[0][3], 8192u);  // a quarter of the draws
  EXPECT_EQ(counts[0][0] + counts[0][1] + counts[0][2], 3u * 8192u);
  // With a total of 30 the first three weights cover the whole range, and only the highest draw
  // scales to 30 itself, which is not below their sum.
  EXPECT_EQ(counts[1][3], 1u);  // only the draw 32767
  EXPECT_EQ(sound_trigger_weighted_pick(&t, 32767), 3u);
  EXPECT_EQ(sound_trigger_weighted_pick(&t, 32766), 2u);
  // Signed comparisons: a negative first weight takes nothing, the fourth weight nothing.
  t.weights[0] = -5;
  t.weights[3] = 1000;
  // Draw 0 is not below -5, so the first choice is passed over and the second taken. An unsigned
  // comparison would see -5 as a huge number and pick the first.
  EXPECT_EQ(sound_trigger_weighted_pick(&t, 0), 1u);
}

TEST_F(SoundTriggers, AdmissionOnContactStopsAtTwoHundred) {
  // The records become id 2 with member 1, id 3 with member 0 and id 4 with member 2; the test
  // relies on only the first asking for membership.
  use(sound_trigger_file({sound_trigger_fixed(7, 8, 1), sound_trigger_fixed(9, 9, 0), sound_trigger_fixed(9, 9, 2)}));
  load_attached();
  SoundWorldLeaf* leaf = world.leaf;
  std::vector<std::unique_ptr<SoundObject>> objects;
  for (int i = 0; i < 201; ++i) objects.push_back(std::make_unique<SoundObject>(std::vector<uint32_t>{0, 3, 2}));
  for (int i = 0; i < 201; ++i) {
    SCOPED_TRACE(i);
    // The queried id 3 does not ask for membership itself. The object is admitted because another
    // of its shapes carries id 2. With 200 admitted, the last query still succeeds and still moves
    // the focus.
    ASSERT_EQ(query(*objects[i], 3), 0);
    EXPECT_EQ(valid, 1);
    EXPECT_EQ(bank, 9);
    EXPECT_EQ(leaf->focus, &objects[i]->object);
  }
  EXPECT_EQ(leaf->admitted_count, 200);
  EXPECT_EQ(sound_world_leaf_has_object(leaf, &objects[199]->object), 1);
  EXPECT_EQ(sound_world_leaf_has_object(leaf, &objects[200]->object), 0);
  // The first object has lost the focus and keeps only its admission, so it is at 1 + 1.
  EXPECT_EQ(objects[0]->object.refs, 2u);
  EXPECT_EQ(objects[200]->object.refs, 2u);  // the focus reference only
  // The focus object is not tested again.
  ASSERT_EQ(sound_world_forget_object(&world, &objects[0]->object), 0);
  EXPECT_EQ(leaf->admitted_count, 199);
  EXPECT_EQ(leaf->admitted[0], &objects[1]->object);
  // A place is free again, but this object already has the focus, so the query does not look at
  // its shapes a second time.
  ASSERT_EQ(query(*objects[200], 2), 0);
  EXPECT_EQ(leaf->admitted_count, 199);
  // Only a condition of exactly 1 asks for membership.
  uint8_t flag = 9;
  ASSERT_EQ(sound_world_trigger_needs_member(leaf, 2, &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(sound_world_trigger_needs_member(leaf, 4, &flag), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(sound_world_trigger_needs_member(leaf, 3, &flag), 0);
  EXPECT_EQ(flag, 0);
  // With a table loaded, an id past its end is an invalid argument. The empty leaf in the first
  // test answers no data for the same id.
  EXPECT_EQ(sound_world_trigger_needs_member(leaf, 5, &flag), ZARN_EINVAL);
  SoundObject other({4});
  ASSERT_EQ(query(other, 4), 0);
  EXPECT_EQ(sound_world_leaf_has_object(leaf, &other.object), 0);
  ASSERT_EQ(sound_world_forget_object(&world, &other.object), 0);
  // An object without member triggers is never admitted.
  SoundObject plain({3});
  ASSERT_EQ(query(plain, 3), 0);
  EXPECT_EQ(sound_world_leaf_has_object(leaf, &plain.object), 0);
  EXPECT_EQ(plain.object.refs, 2u);
  // An object without sound shapes: 22, and it does not become the focus.
  WorldObject bare = {};
  bare.refs = 1;
  EXPECT_EQ(sound_world_query_object(&world, &owner, &request, &bare, 2, &random, &bank, &instrument, &valid),
            ZARN_EINVAL);
  EXPECT_EQ(leaf->focus, &plain.object);
  EXPECT_EQ(query(plain, 5), ZARN_EINVAL);
  EXPECT_EQ(query(plain, -1), ZARN_EINVAL);
  ASSERT_EQ(sound_world_leaf_clear(&world), 0);
  EXPECT_EQ(leaf->admitted_count, 0);
  EXPECT_EQ(leaf->focus, nullptr);
  // The clear gives back the focus reference as well as every admission, which leaves each object
  // with only the test's own.
  for (auto& o : objects) EXPECT_EQ(o->object.refs, 1u);
  EXPECT_EQ(plain.object.refs, 1u);
  teardown();
}

TEST_F(SoundTriggers, ReferencesComeBackThroughForgetAndDestroy) {
  use(sound_trigger_file({sound_trigger_fixed(7, 8, 1)}));
  load_attached();
  SoundWorldLeaf* leaf = world.leaf;
  SoundObject a({2}), b({2}), c({2});
  WorldOwnerRecord link = {1, nullptr, nullptr};
  c.object.owner = &link;
  ASSERT_EQ(query(a, 2), 0);
  EXPECT_EQ(sound_world_leaf_has_object(leaf, &a.object), 1);  // the admission's cache went stale
  ASSERT_EQ(query(b, 2), 0);
  ASSERT_EQ(query(a, 2), 0);  // focus moves back to a; no second admission
  EXPECT_EQ(leaf->admitted_count, 2);
  // a holds the test's reference, its admission and the focus. b lost the focus when it moved back
  // to a, so it is at 2.
  EXPECT_EQ(a.object.refs, 3u);
  EXPECT_EQ(b.object.refs, 2u);
  // Forget keeps the order of the rest, clears the focus and the cache.
  EXPECT_EQ(sound_world_leaf_has_object(leaf, &a.object), 1);
  ASSERT_EQ(sound_world_forget_object(&world, &a.object), 0);
  EXPECT_EQ(leaf->admitted_count, 1);
  EXPECT_EQ(leaf->admitted[0], &b.object);
  EXPECT_EQ(leaf->focus, nullptr);
  EXPECT_EQ(leaf->cache_valid, 0);
  EXPECT_EQ(a.object.refs, 1u);
  // Forgetting an object the leaf does not hold is no error and leaves its count alone.
  EXPECT_EQ(sound_world_forget_object(&world, &a.object), 0);
  // Retiring does not block forgetting.
  world.retiring = 1;
  // A retiring world takes no new references through queries but still lets objects go, so that
  // the ones it holds can be given back.
  EXPECT_EQ(query(b, 2), ZARN_EBUSY);
  EXPECT_EQ(sound_world_forget_object(&world, &b.object), 0);
  world.retiring = 0;
  EXPECT_EQ(b.object.refs, 1u);
  // A focus object with an owner link holds the link, not the object.
  ASSERT_EQ(query(c, 2), 0);
  // The focus reference goes to the owner link, 1 to 2, while the admission always counts on the
  // object. Each has to be released on the side where it was taken.
  EXPECT_EQ(link.count, 2u);
  EXPECT_EQ(c.object.refs, 2u);  // the admission's reference
  EXPECT_EQ(leaf->focus_owner, &link);
  ASSERT_EQ(sound_world_detach(&world, &owner), 0);
  // Destroy gives the focus back through the link and the admission through the object;
  // the leaf goes with its last holder.
  ASSERT_EQ(sound_world_leaf_retain(leaf), 0);
  g_leaf_destroy = leaf->destroy;
  leaf->destroy = counting_destroy;
  g_leaf_frees = 0;
  ASSERT_EQ(sound_world_destroy(&world), 0);
  EXPECT_EQ(link.count, 1u);
  EXPECT_EQ(c.object.refs, 1u);
  EXPECT_EQ(g_leaf_frees, 0);
  EXPECT_EQ(sound_world_holds(&world), 0);
  sound_world_leaf_release(leaf);
  EXPECT_EQ(g_leaf_frees, 1);
}

TEST_F(SoundTriggers, FocusRefusalsAndOwnerLinkRelease) {
  SoundWorldLeaf leaf = {};
  SoundObject a({2});
  int released = 0;
  WorldOwnerRecord link = {1, [](void* u) { ++*(int*)u; }, &released};
  a.object.owner = &link;
  ASSERT_EQ(sound_world_leaf_set_focus(&leaf, &a.object), 0);
  EXPECT_EQ(link.count, 2u);
  // The leaf now holds the link's last reference, so moving the focus to b brings the count to 0
  // and runs the callback exactly once.
  link.count = 1;  // the owner gave its own reference back meanwhile
  SoundObject b({2});
  ASSERT_EQ(sound_world_leaf_set_focus(&leaf, &b.object), 0);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(b.object.refs, 2u);
  // A count of 0 belongs to an owner already gone and the highest value would wrap. Both are
  // refused before the old focus is given up, so b stays.
  for (uint64_t count : {(uint64_t)0, UINT64_MAX}) {
    link.count = count;
    EXPECT_EQ(sound_world_leaf_set_focus(&leaf, &a.object), ZARN_EBUSY);
    EXPECT_EQ(leaf.focus, &b.object);
  }
  b.object.refs = UINT64_MAX;
  SoundObject c({2});
  c.object.refs = UINT64_MAX;
  EXPECT_EQ(sound_world_leaf_set_focus(&leaf, &c.object), ZARN_EBUSY);
  // Back to its true count, the test's reference and the focus, so the release below ends at 1.
  b.object.refs = 2;
  ASSERT_EQ(sound_world_leaf_set_focus(&leaf, nullptr), 0);
  EXPECT_EQ(b.object.refs, 1u);
}

TEST_F(SoundTriggers, RiderHookTriggerRunsTheOwnersHook) {
  std::vector<SoundTriggerRecord> records;
  while (records.size() < 75) records.push_back(sound_trigger_fixed(1, 1));
  records.push_back(sound_trigger_hook());  // 77
  use(sound_trigger_file(records));
  load_attached();
  SoundObject o({2});
  // The object's shape carries only trigger 2, yet id 77 is looked up: the queried id need not be
  // among the object's own triggers.
  EXPECT_EQ(query(o, 77), ZARN_ENOTSUP);  // no hook
  HookCounter counter;
  void* data[2] = {&counter, nullptr};
  const SoundOwnerHooks hooks = {nullptr, hook_first, nullptr};
  owner.hooks = &hooks;
  owner.hook_data = data;
  counter.answer = ZARN_EBUSY;
  // Set to 5 so that the zeros below prove that the query wrote both outputs, even though the hook
  // answered busy.
  bank = instrument = 5;
  // The hook's answer becomes the query's own result, here busy and later 0.
  EXPECT_EQ(query(o, 77), ZARN_EBUSY);
  EXPECT_EQ(counter.calls, 1);
  EXPECT_EQ(counter.last, &request);
  EXPECT_EQ(bank, 0);
  EXPECT_EQ(instrument, 0);
  counter.answer = 0;
  EXPECT_EQ(query(o, 77), 0);
  EXPECT_EQ(counter.calls, 2);
  EXPECT_EQ(query(o, 2), 0);
  EXPECT_EQ(counter.calls, 2);
  // The hook table and its data are locals of this test, while the owner is part of the fixture
  // and outlives them.
  owner.hooks = nullptr;
  teardown();
}

TEST_F(SoundTriggers, LinksBusyFlagAndBusyEmitters) {
  use(sound_trigger_file({sound_trigger_fixed(7, 8, 1)}));
  SoundSystemOwner other = {};
  EXPECT_EQ(sound_world_attach(&world, &owner), ZARN_ENODATA);  // nothing loaded
  load_attached();
  EXPECT_EQ(owner.world, &world);
  // Attaching the same owner again is harmless, but a second owner is refused while the first is
  // linked.
  EXPECT_EQ(sound_world_attach(&world, &owner), 0);
  EXPECT_EQ(sound_world_attach(&world, &other), ZARN_EBUSY);
  EXPECT_EQ(sound_world_detach(&world, &other), ZARN_EINVAL);
  EXPECT_EQ(sound_world_destroy(&world), ZARN_EBUSY);  // still attached
  SoundObject o({2});
  // A query through an owner the world is not linked to.
  EXPECT_EQ(sound_world_query_object(&world, &other, &request, &o.object, 2, &random, &bank, &instrument, &valid),
            ZARN_ENODATA);
  // The refused query has to drop the busy flag again, or the next call would see a busy world.
  EXPECT_EQ(world.busy.load(), 0);
  EXPECT_EQ(query(o, 9), ZARN_EINVAL);
  EXPECT_EQ(world.busy.load(), 0);
  // Every operation answers 16 while the flag is held, and leaves it held.
  world.busy.store(1);
  EXPECT_EQ(load(), ZARN_EBUSY);
  EXPECT_EQ(query(o, 2), ZARN_EBUSY);
  EXPECT_EQ(sound_world_forget_object(&world, &o.object), ZARN_EBUSY);
  EXPECT_EQ(sound_world_leaf_clear(&world), ZARN_EBUSY);
  EXPECT_EQ(sound_world_detach(&world, &owner), ZARN_EBUSY);
  // The flag belongs to whoever set it, so a call that was turned away must not clear it.
  EXPECT_EQ(world.busy.load(), 1);
  world.busy.store(0);
  // The owner's sound system reports itself busy.
  int words[2] = {0, 1};
  const SoundOwnerHooks hooks = {hook_busy, nullptr, nullptr};
  owner.hooks = &hooks;
  // Word 1 is what hook_busy reads, so the owner now reports itself busy and the detach has to
  // wait.
  owner.hook_data = words;
  EXPECT_EQ(sound_world_detach(&world, &owner), ZARN_EBUSY);
  owner.hooks = nullptr;
  // A busy emitter holds the world attached, and then undestroyed.
  SoundWorldEmitter* e = &world.leaf->emitters[39];
  EXPECT_EQ(e->handle, -1);
  EXPECT_EQ(e->sampled_state, -1.0f);
  EXPECT_EQ(e->position.w, 1.0f);
  EXPECT_EQ(e->position.owner, world.leaf);
  EXPECT_EQ(e->position.position, &e->position.x);
  e->active = 1;
  EXPECT_EQ(sound_world_detach(&world, &owner), ZARN_EBUSY);
  e->active = 0;
  // The borrowed address only makes the pointer non-null: a set monitor holds the world attached
  // even with active at 0.
  e->monitor = (SoundSlot*)(void*)&other;
  EXPECT_EQ(sound_world_detach(&world, &owner), ZARN_EBUSY);
  e->monitor = nullptr;
  ASSERT_EQ(sound_world_detach(&world, &owner), 0);
  EXPECT_EQ(owner.world, nullptr);
  // This state holds back the destroy even after a successful detach.
  e->group_pushed = 1;
  EXPECT_EQ(sound_world_destroy(&world), ZARN_EBUSY);
  e->group_pushed = 0;
  world.retiring = 1;
  EXPECT_EQ(sound_world_destroy(&world), ZARN_EBUSY);
  EXPECT_EQ(load(), ZARN_EBUSY);
  world.retiring = 0;
  teardown();
  // After the destroy there is no leaf to clear, which is an error, while destroying again or
  // forgetting an object finds nothing to do and answers 0.
  EXPECT_EQ(sound_world_leaf_clear(&world), ZARN_ENODEV);
  EXPECT_EQ(sound_world_destroy(&world), 0);
  EXPECT_EQ(sound_world_forget_object(&world, &o.object), 0);
  EXPECT_EQ(sound_world_load(nullptr, files->service, &priority), ZARN_EINVAL);
  EXPECT_EQ(sound_world_load(&world, files->service, nullptr), ZARN_EINVAL);
}

}  // namespace
