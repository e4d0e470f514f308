/*
 * Tests the life of a CourseWorld: binding it to render settings and an octree, filling rows and
 * sections, attaching service links, and closing it again. CourseWorldRig supplies the world, its
 * settings and scripted services, and ModuleRig adds a running module for the paths and pacer
 * tests. The close is a resumable step that is called until done is set. It keeps cursors and the
 * first errors in the world, and waits while objects, leases or a reader remain. Most tests
 * therefore finish a close after they have removed what blocked it.
 */
#include "game/world/course_world.h"

#include <gtest/gtest.h>

#include <memory>
#include <string.h>

#include "game/loop/game_module.h"
#include "game/loop/race_session.h"
#include "host/runtime/native_actor.h"
#include "host/services/host_context.h"
#include "gfx/world/slot_block_pools.h"
#include "host/common/status.h"
#include "tests/support/course_world_rig.h"

namespace {

// Only the addresses of these two are used, to tell which object a slot or a release gave back.
int object_a, object_b;

// Compares the whole world byte by byte. The memset matters because memcmp also sees padding. Two
// octree counters are taken as arguments, since they outlive a close while the rest must return to
// zero.
bool zeroed_but_counters(const CourseWorld& w, uint32_t changes, uint64_t caches) {
  CourseWorld expect;
  memset((void*)&expect, 0, sizeof expect);
  expect.own_octree.changes = changes;
  expect.own_octree.caches = caches;
  return memcmp(&w, &expect, sizeof w) == 0;
}

// ---- binding -----------------------------------------------------------------------------------

TEST(CourseWorldBinding, OneWorldPerSettingsAndOneBorrowForItsLife) {
  CourseWorldRig f;
  ASSERT_TRUE(f.create(2, 1));
  EXPECT_EQ(f.octree.borrows, 1u);
  EXPECT_EQ(f.settings.world_rows, &f.world.published);
  EXPECT_EQ(f.settings.world_octree, &f.octree);

  CourseWorld second{};
  XdbTable table{};
  EXPECT_EQ(course_world_open_table(&second, &f.settings, &table, &f.octree), 0) << "the first is still bound";
  EXPECT_EQ(f.octree.borrows, 1u);
  // The refused open leaves no trace in second, so the same struct can be opened further down once
  // the first world has gone.
  EXPECT_TRUE(zeroed_but_counters(second, 0, 0));

  GameStepResult r{};
  ASSERT_EQ(f.close_until_done(&r), 0);
  ASSERT_EQ(r.done, 1);
  EXPECT_EQ(f.octree.borrows, 0u);
  EXPECT_EQ(f.settings.world_rows, nullptr);
  EXPECT_EQ(f.settings.world_octree, nullptr) << "the first binder frees the octree slot too";

  ASSERT_EQ(course_world_open_table(&second, &f.settings, &table, &f.octree), 1);
  EXPECT_EQ(f.octree.borrows, 1u);
  EXPECT_EQ(course_world_close_keep_reader(&second, &r), 0);
  EXPECT_EQ(f.octree.borrows, 0u);
}

TEST(CourseWorldBinding, AnOctreeSlotFilledByAnotherKeepsItsOctree) {
  CourseWorldRig f;
  WorldOctree other{};
  f.settings.world_octree = &other;
  // The settings already name another octree. The create refuses and takes no borrow, rather than
  // replacing a pointer that it did not set.
  EXPECT_FALSE(f.create(1, 0)) << "a different octree than the settings hold";
  EXPECT_EQ(f.octree.borrows, 0u);
  // Now the settings hold the same octree that the create is given. It is accepted, but this world
  // did not fill the slot, so first_binder stays 0.
  f.settings.world_octree = &f.octree;
  ASSERT_TRUE(f.create(1, 0));
  EXPECT_EQ(f.world.first_binder, 0u);
  GameStepResult r{};
  ASSERT_EQ(f.close_until_done(&r), 0);
  EXPECT_EQ(f.settings.world_octree, &f.octree) << "only the first binder clears the octree slot";
  EXPECT_EQ(f.settings.world_rows, nullptr);
}

TEST(CourseWorldBinding, RefusedArguments) {
  CourseWorldRig f;
  CourseWorld w{};
  EXPECT_EQ(course_world_create(&w, nullptr, &f.octree, 1, 1), 0);
  EXPECT_EQ(course_world_create(&w, &f.settings, nullptr, 1, 1), 0);
  // The row count must stay below 256: 256 is refused here and 255 is accepted further down.
  EXPECT_EQ(course_world_create(&w, &f.settings, &f.octree, 256, 1), 0);
  EXPECT_EQ(course_world_create(&w, &f.settings, &f.octree, 1, WORLD_SECTIONS_MAX + 1), 0);
  // One more borrow would wrap the counter to 0, and the octree would look unused while a world
  // still points to it.
  f.octree.borrows = UINT64_MAX;
  EXPECT_EQ(course_world_create(&w, &f.settings, &f.octree, 1, 1), 0);
  f.octree.borrows = 0;
  ASSERT_EQ(course_world_create(&w, &f.settings, &f.octree, 255, 0), 1) << "255 rows";
  EXPECT_EQ(course_world_create(&w, &f.settings, &f.octree, 1, 1), 0) << "a world that exists";
  GameStepResult r{};
  EXPECT_EQ(course_world_close_keep_reader(&w, &r), 0);
}

TEST(CourseWorldBinding, OwnerHandOverFailures) {
  struct Case {
    bool before;
    int32_t code;
    int32_t latched;
  };
  // A failure that brings no code is latched as ZARN_EIO, so first_error is never 0 after a failed
  // hand-over; codes 7 and 9 are kept as they are.
  const Case cases[] = {{true, 0, ZARN_EIO}, {true, 7, 7}, {false, 0, ZARN_EIO}, {false, 9, 9}};
  for (const Case& c : cases) {
    CourseWorldRig f;
    f.owner_bound = true;
    (c.before ? f.owner_fail_before : f.owner_fail_after) = true;
    f.owner_code = c.code;
    EXPECT_FALSE(f.create(3, 2));
    EXPECT_EQ(f.world.first_error, c.latched);
    if (c.before) {
      // Refused: nothing kept (the sanitizer sees the arrays freed).
      EXPECT_EQ(f.world.owner, nullptr);
      EXPECT_EQ(f.world.rows, nullptr);
      EXPECT_EQ(f.world.sections, nullptr);
      EXPECT_EQ(f.octree.borrows, 0u);
      EXPECT_EQ(f.settings.world_rows, nullptr);
    } else {
      // The call ran: the binding stands and is undone by the close.
      EXPECT_EQ(f.settings.world_rows, &f.world.published);
      EXPECT_EQ(f.octree.borrows, 1u);
      f.owner_fail_after = false;
      // All-zero sizes ask for a shared row without entries. The result is not checked, because
      // the call also answers 0 when the world already has its shared row.
      const int16_t none[28] = {};
      course_world_shared_row_create(&f.world, none);
      GameStepResult r{};
      EXPECT_EQ(f.close_until_done(&r), 0);
      EXPECT_EQ(f.octree.borrows, 0u);
      EXPECT_EQ(f.settings.world_rows, nullptr);
    }
  }
}

// One bad size in the table is enough to fail the open, and everything taken up to then must go
// back: the borrow, both settings slots and the world's own fields.
TEST(CourseWorldBinding, SharedRowFailureUndoesTheOpen) {
  CourseWorldRig f;
  XdbTable table{};
  table.row_count = 2;
  table.shared_sizes[4] = -1;  // a size the slot table refuses
  f.world.first_error = 0;
  EXPECT_EQ(course_world_open_table(&f.world, &f.settings, &table, &f.octree), 0);
  EXPECT_EQ(f.octree.borrows, 0u);
  EXPECT_EQ(f.settings.world_rows, nullptr);
  EXPECT_EQ(f.settings.world_octree, nullptr);
  EXPECT_TRUE(zeroed_but_counters(f.world, 0, 0));
}

// ---- rows and sections ---------------------------------------------------------------------------

struct PoolsRig {
  SlotBlockPools pools{};
  PoolsRig() {
    // Three pools with one block of 256 each, which is enough for the row drops tested here.
    const uint32_t counts[3] = {1, 1, 1}, sizes[3] = {256, 256, 256};
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and can't be
    // used in a constructor.
    EXPECT_EQ(slot_block_pools_create(&pools, counts, sizes), 0);
  }
  ~PoolsRig() { slot_block_pools_destroy(&pools); }
};

TEST(CourseWorldRows, CreateRefusals) {
  CourseWorldRig f;
  ASSERT_TRUE(f.create(2, 2));
  int16_t sizes[28];
  world_sizes(sizes, 1, 3);
  EXPECT_EQ(course_world_row_create(&f.world, 2, sizes), 0) << "row at the row count";
  EXPECT_EQ(course_world_row_create(&f.world, 0, nullptr), 0);
  EXPECT_EQ(course_world_row_create(&f.world, 0, sizes), 1);
  EXPECT_EQ(course_world_row_create(&f.world, 0, sizes), 0) << "slot taken";
  EXPECT_EQ(course_world_shared_row_create(&f.world, sizes), 0) << "the open made the shared row";
  // A single negative size refuses the whole row, and the row's slot stays null, so nothing
  // half-built can be looked up.
  sizes[5] = -1;
  EXPECT_EQ(course_world_row_create(&f.world, 1, sizes), 0);
  EXPECT_EQ(f.world.rows[1], nullptr);
  EXPECT_EQ(course_world_row(&f.world, 0), f.world.rows[0]);
  EXPECT_EQ(course_world_row(&f.world, WORLD_ROW_SHARED), f.world.shared_row);
  // The world has two rows, so a lookup of 7 answers null instead of reading past the array.
  EXPECT_EQ(course_world_row(&f.world, 7), nullptr);

  EXPECT_EQ(course_world_section_reserve(&f.world, 2, 1), 0) << "section at the count";
  EXPECT_EQ(course_world_section_reserve(&f.world, 0, WORLD_LEASES_MAX + 1), 0);
  // A section may be reserved with no leases. It succeeds without allocating records, so a null
  // records pointer does not mean that the reserve failed.
  EXPECT_EQ(course_world_section_reserve(&f.world, 0, 0), 1);
  EXPECT_EQ(f.world.sections[0].records, nullptr);
  EXPECT_EQ(course_world_section_reserve(&f.world, 1, 5), 1);
  EXPECT_EQ(f.world.sections[1].capacity, 5u);
  EXPECT_EQ(course_world_section_reserve(&f.world, 1, 5), 0) << "reserved already";
  GameStepResult r{};
  EXPECT_EQ(f.close_until_done(&r), 0);
}

// An entry lets its row drop if it is empty, or if it is marked failed and has exactly one claim.
// The same failed mark with two claims blocks the drop, as do an object, a resolved flag, or a
// claim without a mark.
TEST(CourseWorldRows, DropNeedsEveryEntryEmpty) {
  struct Case {
    const char* what;
    uint8_t claims;
    uint32_t flags;
    void* object;
    int dropped;
  };
  const Case cases[] = {
      {"a placeholder of count 1", 1, WORLD_SLOT_FAILED, nullptr, 1},
      {"a flag-only entry", 1, WORLD_SLOT_RESOLVED, nullptr, 0},
      {"an object", 1, 0, &object_a, 0},
      {"a placeholder claimed twice", 2, WORLD_SLOT_FAILED, nullptr, 0},
      {"a claim without a mark", 1, 0, nullptr, 0},
      {"an empty entry", 0, 0, nullptr, 1},
  };
  for (const Case& c : cases) {
    CourseWorldRig f;
    // Declared after the world's rig, so the pools are destroyed first. Each case must finish the
    // close before the end of the loop body, while the pools still exist.
    PoolsRig p;
    ASSERT_TRUE(f.create(2, 0));
    int16_t sizes[28];
    world_sizes(sizes, 9, 4);
    ASSERT_EQ(course_world_row_create(&f.world, 1, sizes), 1);
    // Refused although the row is empty, because a drop hands blocks back and the world has no
    // pools to take them yet.
    EXPECT_EQ(course_world_row_drop(&f.world, 1), 0) << "no block pools yet";
    ASSERT_EQ(course_world_set_block_pools(&f.world, &p.pools), 1);
    // Kind 9 has four entries and this is the last, so a check that stopped early would miss it.
    WorldSlotEntry& e = f.world.rows[1]->entries[9][3];
    e.claims = c.claims;
    e.flags = c.flags;
    e.object = c.object;
    EXPECT_EQ(course_world_row_drop(&f.world, 1), c.dropped) << c.what;
    EXPECT_EQ(f.world.rows[1] == nullptr, c.dropped == 1) << c.what;
    // A row that was not dropped still holds the entry, and the close would wait on it for good
    // unless it is cleared here.
    if (f.world.rows[1]) f.world.rows[1]->entries[9][3] = WorldSlotEntry{};
    EXPECT_EQ(course_world_row_drop(&f.world, 0), 1) << "a row never created drops when its blocks return";
    EXPECT_EQ(course_world_row_drop(&f.world, 2), 0) << "row at the count";
    GameStepResult r{};
    EXPECT_EQ(f.close_until_done(&r), 0) << c.what;
  }
}

TEST(CourseWorldRows, DropWaitsForTheParkedReleasesNextLease) {
  CourseWorldRig f;
  PoolsRig p;
  ASSERT_TRUE(f.create(3, 1));
  ASSERT_EQ(course_world_set_block_pools(&f.world, &p.pools), 1);
  int16_t sizes[28];
  world_sizes(sizes, 2, 2);
  for (uint32_t row : {0u, 1u, 2u}) ASSERT_EQ(course_world_row_create(&f.world, row, sizes), 1);
  // The parked section's leases: one in row 0 below one in row 1, which is next.
  ASSERT_TRUE(f.claim(0, 2, 0, 0, &object_a));
  ASSERT_TRUE(f.claim(1, 2, 1, 0, &object_b));
  WorldLeaseStack* s = &f.world.sections[0];
  ASSERT_EQ(world_slot_stack_seal(s), 1);
  f.world.section_in_release = s;
  void* out = nullptr;
  uint32_t flag = 0;
  // Empties the slot but leaves its lease on the stack. Row 1 has no entry left now, so the
  // refusal below can only come from that lease.
  ASSERT_EQ(world_slot_release(f.world.rows[1], 2, 1, &out, &flag), 1);
  EXPECT_EQ(out, &object_b);
  EXPECT_EQ(course_world_row_drop(&f.world, 1), 0) << "its next lease is in row 1";
  EXPECT_EQ(course_world_row_drop(&f.world, 2), 1) << "another row drops";
  // With the top lease gone, the next one names row 0, which frees row 1 to be dropped.
  ASSERT_EQ(world_slot_lease_pop(s), 1);
  EXPECT_EQ(course_world_row_drop(&f.world, 1), 1) << "the lease is released";
  ASSERT_EQ(world_slot_release(f.world.rows[0], 2, 0, &out, &flag), 1);
  ASSERT_EQ(world_slot_lease_pop(s), 1);
  // Row 0's entry is empty too, but the parked stack has no lease left to look at. The drop
  // refuses when it can't tell which row the release needs next.
  EXPECT_EQ(course_world_row_drop(&f.world, 0), 0) << "the parked section's next lease cannot be read";
  // The stack is no longer parked, so the close can pass this section and destroy the remaining
  // row.
  f.world.section_in_release = nullptr;
  GameStepResult r{};
  EXPECT_EQ(f.close_until_done(&r), 0);
  EXPECT_EQ(r.done, 1);
}

TEST(CourseWorldRows, AttachPatchesOnTheOwnerThread) {
  CourseWorldRig f;
  f.owner_bound = true;
  // Seventy rows put both 63 and 64 inside the world, so the refusal of 64 comes from the patch
  // set's limit and not from the row count.
  ASSERT_TRUE(f.create(70, 0));
  int16_t sizes[28];
  world_sizes(sizes, 1, 1);
  ASSERT_EQ(course_world_row_create(&f.world, 63, sizes), 1);
  ASSERT_EQ(course_world_row_create(&f.world, 64, sizes), 1);
  // Creating the world also uses the owner thread, so the check counts from here: one attach must
  // add exactly one call.
  const uint32_t calls = f.owner_calls;
  EXPECT_EQ(course_world_row_attach_patches(&f.world, 63), 1);
  EXPECT_EQ(f.owner_calls, calls + 1);
  EXPECT_EQ(course_world_row_attach_patches(&f.world, 64), 0) << "the patch set takes rows 0..63";
  EXPECT_EQ(course_world_row_attach_patches(&f.world, 5), 0) << "row not created";
  f.patch_attach_answer = 0;
  EXPECT_EQ(course_world_row_attach_patches(&f.world, 63), 0);
  // Only the two calls for row 63 got through, the accepted one and the one answered with 0. Rows
  // 64 and 5 were refused before the patch set was asked.
  ASSERT_EQ(f.attached_rows.size(), 2u);
  EXPECT_EQ(f.attached_rows[0], 63u);
  f.owner_fail_before = true;
  f.owner_code = 0;
  EXPECT_EQ(course_world_row_attach_patches(&f.world, 63), 0);
  // The owner call failed with code 0, which is latched as ZARN_EIO, the same as in a failed
  // hand-over.
  EXPECT_EQ(f.world.first_error, ZARN_EIO);
  f.owner_fail_before = false;
  GameStepResult r{};
  EXPECT_EQ(f.close_until_done(&r), 0);
}

// ---- service links --------------------------------------------------------------------------------

TEST(CourseWorldLinks, SettersTakeOneLinkUntilClosed) {
  CourseWorldRig f;
  ASSERT_TRUE(f.create(1, 0));
  int a = 0, b = 0;
  using Setter = int (*)(CourseWorld*, void*);
  // These four share one rule, so they run through one loop. The scope target takes two pointers,
  // and the lambda passes the same one for both.
  const Setter setters[] = {
      course_world_set_object_context, course_world_set_parameter_record, course_world_set_emitter_set,
      [](CourseWorld* w, void* v) { return course_world_set_scope_target(w, v, v); },
  };
  for (Setter s : setters) {
    // A null link is refused without using up the slot, so the next call can still set it.
    EXPECT_EQ(s(&f.world, nullptr), 0);
    EXPECT_EQ(s(&f.world, &a), 1);
    EXPECT_EQ(s(&f.world, &b), 0) << "set already";
  }
  struct Holder {
    CourseWorld* world;
  } mine{&f.world}, foreign{nullptr};
  EXPECT_EQ(course_world_set_script_link(&f.world, &foreign), 0) << "the holder names another world";
  EXPECT_EQ(course_world_set_script_link(&f.world, &mine), 1);

  // The first value marks the block as loaded and the second counts references. An unloaded block
  // is refused, and so is a full count, which would wrap; the last one goes from 4 to 5.
  WorldBlockHolder loading{0, 0}, full{1, UINT32_MAX}, loaded{1, 4};
  EXPECT_EQ(course_world_set_data_block_holder(&f.world, &loading), 0);
  EXPECT_EQ(course_world_set_data_block_holder(&f.world, &full), 0);
  EXPECT_EQ(course_world_set_data_block_holder(&f.world, &loaded), 1);
  EXPECT_EQ(loaded.references, 5u);

  f.patch_detach_answer = 0;
  GameStepResult r{};
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY) << "the patch set refuses the detach";
  // The close marks the world closed before the detach is refused. From then on setters and row
  // creates fail, although the close itself is unfinished and has to be called again.
  EXPECT_EQ(f.world.closed, 1u);
  EXPECT_EQ(course_world_set_light_grid(&f.world, nullptr), 0);
  int16_t sizes[28] = {};
  EXPECT_EQ(course_world_row_create(&f.world, 0, sizes), 0) << "closed";
  f.patch_detach_answer = 1;
  EXPECT_EQ(f.close_until_done(&r), 0);
  EXPECT_EQ(loaded.references, 4u) << "the close gives the holder back";
}

// A running module owned by this thread, with a gameplay context and two race sessions,
// one of that context.
struct ModuleRig {
  std::unique_ptr<GameModule> module = std::make_unique<GameModule>();
  ModuleLinks links{};
  GameLoop loop{};
  NativeActor* actor = nullptr;
  HostContext host{};
  int gameplay = 0, other_gameplay = 0;
  std::unique_ptr<RaceSession> session{new RaceSession()}, foreign{new RaceSession()};
  ModuleRig() {
    // The rig sets by hand only the few fields the tests depend on and leaves the rest zero. The
    // module must count as created, or opening a pacer is refused.
    memset((void*)module.get(), 0, sizeof(GameModule));
    loop.step_rate = 60;
    links.loop = &loop;
    module->links = &links;
    module->created = 1;
    int error = 0;
    native_actor_create(&actor, &error);
    host_context_init(&host, actor);
    module->host = &host;
    module->gameplay_context = (GameplayContext*)&gameplay;
    memset((void*)session.get(), 0, sizeof(RaceSession));
    memset((void*)foreign.get(), 0, sizeof(RaceSession));
    session->context = module->gameplay_context;
    // This session names a different gameplay context than the module does, which is the only
    // reason why binding it fails.
    foreign->context = (GameplayContext*)&other_gameplay;
  }
  ~ModuleRig() {
    int error = 0;
    native_actor_destroy(&actor, &error);
  }
};

TEST(CourseWorldPacing, RatesGiveTicksPerChunk) {
  ModuleRig m;
  WorldStreamPacer p{};
  ASSERT_EQ(world_stream_pacer_open(&p, m.module.get()), 0);
  EXPECT_EQ(m.module->stream_pacer_borrows, 1u);
  EXPECT_EQ(p.throttle, 1u);
  // With the loop at 60 steps a second, ticks per chunk come to 60 * 32768 / rate, so 102400 gives
  // 19.2.
  EXPECT_EQ(p.rate, 102400u);
  EXPECT_EQ(p.ticks_per_chunk, 19.2f);
  struct Case {
    uint32_t rate, stored;
    float ticks;
  };
  // Rates below 32768 are raised to it, which also keeps a rate of 0 out of the division. 65536
  // gives 60 * 32768 / 65536 = 30, and 32769 falls just under 60.
  const Case cases[] = {{20000, 32768, 60.0f}, {0, 32768, 60.0f}, {32768, 32768, 60.0f},
                        {65536, 65536, 30.0f}, {32769, 32769, 59.9981689453125f}};
  for (const Case& c : cases) {
    EXPECT_EQ(world_stream_pacer_set_rate(&p, c.rate), 0);
    EXPECT_EQ(p.rate, c.stored) << c.rate;
    EXPECT_EQ(p.ticks_per_chunk, c.ticks) << c.rate;
  }
  // The step rate is read again on each set_rate call: 90 * 32768 / 65536 = 45. Changing the loop
  // alone does not touch the pacer until then.
  m.loop.step_rate = 90;
  EXPECT_EQ(world_stream_pacer_set_rate(&p, 65536), 0);
  EXPECT_EQ(p.ticks_per_chunk, 45.0f);
  m.links.loop = nullptr;
  EXPECT_EQ(world_stream_pacer_set_rate(&p, 65536), ZARN_ENODATA) << "the step rate's code";
  m.links.loop = &m.loop;
  EXPECT_EQ(world_stream_pacer_close(&p), 0);
  EXPECT_EQ(m.module->stream_pacer_borrows, 0u);
  EXPECT_EQ(p.module, nullptr);
  // The first close cleared the module pointer, so a second one has no count to give back and is
  // refused.
  EXPECT_EQ(world_stream_pacer_close(&p), ZARN_EINVAL);
}

TEST(CourseWorldPacing, TheBorrowNeedsARunningModuleWithRoom) {
  ModuleRig m;
  WorldStreamPacer p{};
  // A full count is refused before it can wrap to 0, and the refused opens below leave the count
  // untouched.
  m.module->stream_pacer_borrows = UINT64_MAX;
  EXPECT_EQ(world_stream_pacer_open(&p, m.module.get()), ZARN_EOVERFLOW);
  m.module->stream_pacer_borrows = 0;
  m.module->created = 0;
  EXPECT_EQ(world_stream_pacer_open(&p, m.module.get()), ZARN_EINVAL);
  EXPECT_EQ(world_stream_pacer_open(&p, nullptr), ZARN_EINVAL);
  EXPECT_EQ(m.module->stream_pacer_borrows, 0u);
  m.module->created = 1;
  ASSERT_EQ(world_stream_pacer_open(&p, m.module.get()), 0);
  m.module->stream_pacer_borrows = 0;  // given back behind its back
  // The count is already 0 and must not be taken below it. The refused close leaves the pacer
  // open, which is why the world below can still use p.
  EXPECT_EQ(world_stream_pacer_close(&p), ZARN_EINVAL);

  CourseWorldRig f;
  ASSERT_TRUE(f.create(1, 0));
  // Both setters pass through to a linked pacer and answer ZARN_EINVAL until one is set.
  EXPECT_EQ(course_world_set_stream_rate(&f.world, 65536), ZARN_EINVAL) << "no pacer";
  EXPECT_EQ(course_world_set_stream_throttle(&f.world, 0), ZARN_EINVAL);
  ASSERT_EQ(course_world_set_stream_pacer(&f.world, &p), 1);
  EXPECT_EQ(course_world_set_stream_throttle(&f.world, 0), 0);
  EXPECT_EQ(p.throttle, 0u);
  EXPECT_EQ(course_world_set_stream_rate(&f.world, 65536), 0);
  EXPECT_EQ(p.ticks_per_chunk, 30.0f);
  GameStepResult r{};
  EXPECT_EQ(f.close_until_done(&r), 0);
}

TEST(CourseWorldLinks, PathsAndSound) {
  ModuleRig m;
  CourseWorldRig f;
  ASSERT_TRUE(f.create(1, 0));
  int state = 0, data = 0, sound = 0;
  // Each refused bind leaves the world unbound and the borrow count unchanged, so the bind that
  // follows can still succeed.
  m.module->paths.attaching = 1;
  EXPECT_EQ(course_world_bind_paths(&f.world, m.module.get(), &state, &data, nullptr), ZARN_EBUSY);
  m.module->paths.attaching = 0;
  m.module->paths.borrows = UINT32_MAX;
  EXPECT_EQ(course_world_bind_paths(&f.world, m.module.get(), &state, &data, nullptr), ZARN_EOVERFLOW);
  m.module->paths.borrows = 0;
  ASSERT_EQ(course_world_bind_paths(&f.world, m.module.get(), &state, &data, nullptr), 0);
  EXPECT_EQ(m.module->paths.borrows, 1u);

  RenderSettings other{};
  f.sound_settings = &other;
  // The sound system must belong to the same render settings as the world. This is refused
  // whatever the borrow itself would answer.
  EXPECT_EQ(course_world_borrow_sound(&f.world, &sound), ZARN_EINVAL) << "a sound system of other settings";
  f.sound_settings = nullptr;
  f.sound_borrow_granted = 0;
  f.sound_borrow_code = ZARN_EBUSY;
  EXPECT_EQ(course_world_borrow_sound(&f.world, &sound), ZARN_EBUSY);
  EXPECT_EQ(f.world.sound, nullptr) << "kept only when granted";
  f.sound_borrow_granted = 1;
  f.sound_borrow_code = 0;
  ASSERT_EQ(course_world_borrow_sound(&f.world, &sound), 0);

  int16_t sizes[28] = {};
  sizes[WORLD_POOL_PATHS] = 1;
  sizes[WORLD_POOL_SOUND_BANKS] = 1;
  WorldSlotTable* shared = f.world.shared_row;
  // The shared row is rebuilt in place with one path entry and one sound bank entry, so that there
  // is a slot of each kind to occupy.
  ASSERT_EQ(world_slot_table_destroy(shared), 1);
  ASSERT_EQ(world_slot_table_create(shared, sizes), 1);
  shared->entries[WORLD_POOL_PATHS][0].object = &object_a;
  shared->entries[WORLD_POOL_SOUND_BANKS][0].object = &object_b;
  // Objects of a kind depend on their service, so neither link can be returned until its entries
  // in the shared row are empty.
  EXPECT_EQ(course_world_unbind_paths(&f.world), ZARN_EBUSY) << "a kind-14 entry remains";
  EXPECT_EQ(course_world_return_sound(&f.world), ZARN_EBUSY) << "a kind-20 entry remains";
  shared->entries[WORLD_POOL_PATHS][0].object = nullptr;
  shared->entries[WORLD_POOL_SOUND_BANKS][0].object = nullptr;

  // The close returns both; a failed return latches the release errors.
  f.sound_return_code = 42;
  GameStepResult r{};
  // The failed return still clears the link, so it is not tried again. The code 42 is stored, and
  // it comes back as the result even when the close is complete: a nonzero result does not mean
  // unfinished, only done tells that.
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), 42);
  EXPECT_EQ(f.world.sound, nullptr);
  EXPECT_EQ(r.second_error, 42);
  EXPECT_EQ(f.close_until_done(&r), 42) << "the result is the first release error";
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.second_error, 42);
  EXPECT_EQ(m.module->paths.borrows, 0u);
}

TEST(CourseWorldLinks, PathSessions) {
  ModuleRig m;
  CourseWorldRig f;
  ASSERT_TRUE(f.create(1, 0));
  int state = 0, data = 0;
  RaceSession* s = m.session.get();
  EXPECT_EQ(course_world_bind_path_session(&f.world, s), ZARN_EINVAL) << "no paths bound";
  EXPECT_EQ(course_world_bind_paths(&f.world, m.module.get(), &state, &data, m.foreign.get()), ZARN_EINVAL);
  // Binding with a session counts on the session and on the module. When the session's count is
  // full, the module's must stay at 0 as well, as checked below.
  s->path_users = UINT64_MAX;
  EXPECT_EQ(course_world_bind_paths(&f.world, m.module.get(), &state, &data, s), ZARN_EOVERFLOW);
  s->path_users = 0;
  EXPECT_EQ(m.module->paths.borrows, 0u);
  // This bind takes the session's first use, and attaching the session later takes a second. That
  // is why path_users goes 0, 1, 2 and back down by the same steps.
  ASSERT_EQ(course_world_bind_paths(&f.world, m.module.get(), &state, &data, s), 0);
  EXPECT_EQ(s->path_users, 1u);
  EXPECT_EQ(m.module->paths.borrows, 1u);

  EXPECT_EQ(course_world_bind_path_session(&f.world, m.foreign.get()), ZARN_EINVAL);
  m.module->host = nullptr;
  EXPECT_EQ(course_world_bind_path_session(&f.world, s), ZARN_EPERM);
  m.module->host = &m.host;
  // Each case points at one counter to raise; the two pointer fields exist because the counters
  // differ in width, and the unused one stays null.
  struct Busy {
    const char* what;
    uint64_t* u64;
    uint32_t* u32;
  };
  int runtime_link = 0;
  const Busy busy[] = {{"kind-14 registrations pending", &f.world.path_pending, nullptr},
                       {"the runtime busy", nullptr, &m.module->paths.attaching}};
  for (const Busy& b : busy) {
    if (b.u64) *b.u64 = 1;
    if (b.u32) *b.u32 = 1;
    EXPECT_EQ(course_world_bind_path_session(&f.world, s), ZARN_EBUSY) << b.what;
    if (b.u64) *b.u64 = 0;
    if (b.u32) *b.u32 = 0;
  }
  s->course_path = &runtime_link;
  EXPECT_EQ(course_world_bind_path_session(&f.world, s), ZARN_EBUSY) << "the session has a runtime";
  s->course_path = nullptr;
  s->path_users = UINT64_MAX;
  EXPECT_EQ(course_world_bind_path_session(&f.world, s), ZARN_EOVERFLOW);
  // Put back to 1, the use that the paths bind still holds; the later unbind needs it there to
  // give back.
  s->path_users = 1;
  ASSERT_EQ(course_world_bind_path_session(&f.world, s), 0);
  // The attach links both ways, module to session and session to module, and the detach has to
  // clear both.
  EXPECT_EQ(m.module->paths.session, s);
  EXPECT_EQ(s->course_path, &m.module->paths);
  EXPECT_EQ(s->path_users, 2u);
  EXPECT_EQ(course_world_bind_path_session(&f.world, s), ZARN_EBUSY) << "attached already";

  EXPECT_EQ(course_world_unbind_path_session(&f.world, m.foreign.get()), ZARN_EINVAL);
  s->path_work_pending = 1;
  EXPECT_EQ(course_world_unbind_path_session(&f.world, s), ZARN_EBUSY);
  s->path_work_pending = 0;
  // The runtime is asked before the links are cleared, so when it refuses the session stays
  // attached and the detach can be tried again.
  f.detach_session_code = ZARN_EIO;
  EXPECT_EQ(course_world_unbind_path_session(&f.world, s), ZARN_EIO);
  EXPECT_EQ(s->course_path, &m.module->paths) << "kept while the runtime refuses";
  f.detach_session_code = 0;
  ASSERT_EQ(course_world_unbind_path_session(&f.world, s), 0);
  // One refused call and one that worked. The foreign session and the pending work were turned
  // away before the runtime was asked.
  EXPECT_EQ(f.detach_session_calls, 2u);
  EXPECT_EQ(s->path_users, 1u);
  EXPECT_EQ(s->course_path, nullptr);
  EXPECT_EQ(m.module->paths.session, nullptr);
  EXPECT_EQ(course_world_unbind_path_session(&f.world, s), ZARN_EINVAL) << "not attached";

  // With no use left to give back, the unbind refuses rather than wrap the count, and it keeps the
  // binding so that the corrected call below succeeds.
  s->path_users = 0;  // given back behind the world's back
  EXPECT_EQ(course_world_unbind_paths(&f.world), ZARN_EINVAL);
  s->path_users = 1;
  EXPECT_EQ(course_world_unbind_paths(&f.world), 0);
  EXPECT_EQ(s->path_users, 0u);
  EXPECT_EQ(m.module->paths.borrows, 0u);
  EXPECT_EQ(course_world_unbind_paths(&f.world), ZARN_EINVAL) << "not bound";
  GameStepResult r{};
  EXPECT_EQ(f.close_until_done(&r), 0);
}

// ---- close ---------------------------------------------------------------------------------------

TEST(CourseWorldClose, ResumesFromItsCursors) {
  CourseWorldRig f;
  ASSERT_TRUE(f.create(3, 3));
  int16_t sizes[28];
  world_sizes(sizes, 4, 4);
  // Row 1 is left out on purpose, so the close also has to step over a row that was never created.
  for (uint32_t row : {0u, 2u}) ASSERT_EQ(course_world_row_create(&f.world, row, sizes), 1);
  int objects[4];
  // Section 0 gets no lease, while sections 1 and 2 get two each; the last has a flag but no
  // object and must be released like the others.
  ASSERT_TRUE(f.claim(0, 4, 0, 1, &objects[0]));
  ASSERT_TRUE(f.claim(0, 4, 1, 1, &objects[1]));
  ASSERT_TRUE(f.claim(2, 4, 2, 2, &objects[2]));
  ASSERT_TRUE(f.claim(2, 4, 3, 2, nullptr, 1));  // flag-only
  // Each release step frees one lease and reports that more remain, which forces the close to stop
  // and resume.
  f.release_per_call = 1;
  f.release_code = ZARN_EAGAIN;
  GameStepResult r{};
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EAGAIN);
  EXPECT_EQ(r.done, 0);
  EXPECT_EQ(f.world.section_cursor, 1u) << "the empty first section is passed";
  uint32_t calls = 1;
  int rc = ZARN_EAGAIN;
  // The bound of 16 ends the test if a close never finishes.
  while (rc == ZARN_EAGAIN && calls < 16) {
    rc = course_world_close_keep_reader(&f.world, &r);
    ++calls;
  }
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(r.done, 1);
  // One close call visits both sections and frees a lease in each, so two calls make the four
  // release steps counted below.
  EXPECT_EQ(calls, 2u) << "two leases a section, one a call";
  EXPECT_EQ(f.release_calls, 4u);
  EXPECT_TRUE(zeroed_but_counters(f.world, 0, 0));
}

TEST(CourseWorldClose, ARowWithAnEntryIsNeverDestroyed) {
  CourseWorldRig f;
  ASSERT_TRUE(f.create(2, 0));
  int16_t sizes[28];
  world_sizes(sizes, 3, 1);
  ASSERT_EQ(course_world_row_create(&f.world, 0, sizes), 1);
  ASSERT_EQ(course_world_row_create(&f.world, 1, sizes), 1);
  f.world.rows[1]->entries[3][0] = WorldSlotEntry{&object_a, 1, {}, 0};
  GameStepResult r{};
  // Repeated calls must neither free the busy row nor move past it. The cursor stays at 1 and row
  // 0 is not touched again.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY);
    EXPECT_EQ(r.done, 0);
  }
  ASSERT_NE(f.world.rows, nullptr);
  EXPECT_EQ(f.world.rows[0], nullptr) << "rows below the busy one went";
  EXPECT_NE(f.world.rows[1], nullptr);
  EXPECT_EQ(f.world.row_cursor, 1u);
  f.world.rows[1]->entries[3][0] = WorldSlotEntry{};
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), 0);
  EXPECT_EQ(r.done, 1);

  CourseWorldRig g;
  ASSERT_TRUE(g.create(1, 0));
  g.world.shared_row->entries[0] = nullptr;
  int16_t one[28];
  world_sizes(one, 0, 1);
  ASSERT_EQ(world_slot_table_destroy(g.world.shared_row), 1);
  ASSERT_EQ(world_slot_table_create(g.world.shared_row, one), 1);
  // No object is set here: the resolved flag with its claim is enough to hold the shared row.
  g.world.shared_row->entries[0][0].flags = WORLD_SLOT_RESOLVED;
  g.world.shared_row->entries[0][0].claims = 1;
  EXPECT_EQ(course_world_close_keep_reader(&g.world, &r), ZARN_EBUSY) << "the shared row holds a flag";
  g.world.shared_row->entries[0][0] = WorldSlotEntry{};
  EXPECT_EQ(course_world_close_keep_reader(&g.world, &r), 0);
}

TEST(CourseWorldClose, AnOwnOctreeWithObjectsOrCachesWaits) {
  CourseWorldRig f;
  ASSERT_TRUE(f.create(1, 0, true));
  EXPECT_EQ(f.world.octree, &f.world.own_octree);
  // A world that uses its own octree borrows it like any other, so the count is 1 from the start.
  EXPECT_EQ(f.world.own_octree.borrows, 1u);
  f.world.own_octree.caches = 2;
  GameStepResult r{};
  // Outstanding caches are checked before the world is marked closed, so this refusal leaves it
  // fully usable.
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY);
  EXPECT_EQ(f.world.closed, 0u) << "refused before anything";
  f.world.own_octree.caches = 0;
  OctreeLink link{};
  // The box is a low corner and a high corner, each padded with a 1. The same box is passed again
  // for the remove.
  const float box[8] = {10, 10, 10, 1, 20, 20, 20, 1};
  ASSERT_EQ(world_octree_insert(&f.world.own_octree, &link, 0, box), 1);
  // Set by hand after the insert, so the close has a known value to carry over when it clears the
  // rest.
  f.world.own_octree.changes = 7;
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY);
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY);
  // The owner is kept while the octree holds an object, since a later call still needs it to
  // finish the close.
  EXPECT_NE(f.world.owner, nullptr);
  ASSERT_EQ(world_octree_remove(&f.world.own_octree, &link, 0, box), 1);
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_TRUE(zeroed_but_counters(f.world, 7, 0));

  // The take-reader form does not wait for caches, and keeps their count.
  CourseWorldRig g;
  ASSERT_TRUE(g.create(1, 0, true));
  g.world.own_octree.caches = 3;
  g.world.own_octree.changes = 9;
  StreamReader* reader = nullptr;
  uint8_t* buffer = nullptr;
  EXPECT_EQ(course_world_close_take_reader(&g.world, &reader, &buffer, &r), 0);
  EXPECT_EQ(r.done, 1);
  EXPECT_TRUE(zeroed_but_counters(g.world, 9, 3));
}

TEST(CourseWorldClose, OctreeFreeKeepsNodesWithObjects) {
  WorldOctree t{};
  OctreeLink a{}, b{};
  const float near[8] = {1, 1, 1, 1, 2, 2, 2, 1};
  // Far enough from the first box to land under another root, so freeing has to check more than
  // one tree.
  const float far[8] = {-90000, 5, 5, 1, -89990, 6, 6, 1};
  ASSERT_EQ(world_octree_insert(&t, &a, 1, near), 1);
  ASSERT_EQ(world_octree_insert(&t, &b, 2, far), 1);
  EXPECT_EQ(world_octree_free(&t), ZARN_EBUSY);
  ASSERT_EQ(world_octree_remove(&t, &a, 1, near), 1);
  EXPECT_EQ(world_octree_free(&t), ZARN_EBUSY) << "the far root still holds one";
  ASSERT_EQ(world_octree_remove(&t, &b, 2, far), 1);
  EXPECT_EQ(world_octree_free(&t), 0);
  for (const WorldOctreeRoot& root : t.roots) EXPECT_EQ(root.node, nullptr);
  // A successful free leaves no root node and a node count of 0, so the octree starts again from
  // empty.
  EXPECT_EQ(t.nodes, 0u);
}

TEST(CourseWorldClose, ResultCarriesTheFirstStreamAndReleaseErrors) {
  CourseWorldRig f;
  ASSERT_TRUE(f.create(1, 0));
  int16_t sizes[28];
  world_sizes(sizes, WORLD_POOL_AVALANCHE, 1);
  ASSERT_EQ(world_slot_table_destroy(f.world.shared_row), 1);
  ASSERT_EQ(world_slot_table_create(f.world.shared_row, sizes), 1);
  // The entry makes the close ask the avalanche link to settle. Without a link it can only answer
  // ZARN_ENODEV and wait.
  f.world.shared_row->entries[WORLD_POOL_AVALANCHE][0] = WorldSlotEntry{&object_a, 1, {}, 0};
  GameStepResult r{};
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_ENODEV) << "no avalanche link";
  int avalanche = 0;
  f.world.avalanche = &avalanche;
  f.world.stream_error = 61;
  // The first call reports not settled with code 0. The close turns that into ZARN_EBUSY, because
  // a plain 0 would look like success.
  f.avalanche_after = 1;
  f.avalanche_code = 0;
  f.avalanche_error = 71;
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY) << "not settled, no code";
  EXPECT_EQ(r.error, 61);
  EXPECT_EQ(r.second_error, 71);
  // Both errors change before the next call, to show that the close keeps the first of each, 61
  // and 71, and ignores 62 and 72.
  f.avalanche_error = 72;
  f.world.stream_error = 62;
  // Settled; the entry stays until the avalanche's own close, so the close waits at the row.
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY);
  EXPECT_EQ(f.avalanche_calls, 2u);
  EXPECT_EQ(r.error, 61) << "the first stream error is kept";
  EXPECT_EQ(r.second_error, 71) << "the first release error is kept";
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY);
  EXPECT_EQ(f.avalanche_calls, 2u) << "once settled, not asked again";
  f.world.shared_row->entries[WORLD_POOL_AVALANCHE][0] = WorldSlotEntry{};
  // The result is the release error. The stream error 61 is reported only through r.error, so a
  // caller has to read both.
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), 71);
  EXPECT_EQ(f.avalanche_calls, 2u) << "settled once";
  EXPECT_EQ(r.done, 1);
  EXPECT_EQ(r.error, 61);
  EXPECT_EQ(r.second_error, 71);
}

TEST(CourseWorldClose, ReleaseStepCodes) {
  // Not-yet codes pass on to the cursor's skip; any other ends the call at once.
  struct Case {
    int code;
    int returned;
    uint64_t cursor;
  };
  // Section 0 is empty and section 1 holds the lease. After a not-yet code the cursor skips the
  // empty section and stands at 1; after a hard error the call ends first and the cursor stays at
  // 0. A code of 0 with the lease still there becomes ZARN_EAGAIN.
  const Case cases[] = {{0, ZARN_EAGAIN, 1},     {ZARN_EAGAIN, ZARN_EAGAIN, 1},   {ZARN_EBUSY, ZARN_EBUSY, 1},
                        {ZARN_EIO, ZARN_EIO, 0}, {ZARN_ENOTSUP, ZARN_ENOTSUP, 0}};
  for (const Case& c : cases) {
    CourseWorldRig f;
    ASSERT_TRUE(f.create(1, 2));
    int16_t sizes[28];
    world_sizes(sizes, 4, 2);
    ASSERT_EQ(course_world_row_create(&f.world, 0, sizes), 1);
    ASSERT_TRUE(f.claim(0, 4, 1, 1, &object_a));
    f.release_refuse = true;
    f.release_code = c.code;
    GameStepResult r{};
    EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), c.returned) << c.code;
    EXPECT_EQ(r.done, 0);
    EXPECT_EQ(f.world.section_cursor, c.cursor) << c.code;
    // Even the hard errors are not final: once the step works again, the same close runs to its
    // end and returns 0.
    f.release_refuse = false;
    f.release_code = 0;
    EXPECT_EQ(f.close_until_done(&r), 0);
    EXPECT_EQ(r.done, 1);
  }
  // A section with leases and no release step built: the close cannot go past it.
  CourseWorldRig f;
  // Installed once the rig exists and before the world is created, so the lease below is claimed
  // normally and only its release is lacking.
  course_world_service_ops_install(course_world_service_ops_unbuilt());
  ASSERT_TRUE(f.create(1, 1));
  int16_t sizes[28];
  world_sizes(sizes, 4, 2);
  ASSERT_EQ(course_world_row_create(&f.world, 0, sizes), 1);
  ASSERT_TRUE(f.claim(0, 4, 1, 0, &object_a));
  GameStepResult r{};
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_ENOTSUP);
  // The refused close dropped no lease, so with the rig's table back the same world can still be
  // closed.
  course_world_service_ops_install(&f.service);
  EXPECT_EQ(f.close_until_done(&r), 0);
}

TEST(CourseWorldClose, TheReaderIsStoppedOrDestroyed) {
  // Keep form: destroyed; outstanding work is waited for and its code returned.
  {
    CourseWorldRig f;
    ASSERT_TRUE(f.create(1, 0));
    // The buffer and the third block come from the heap because the world takes them over: in this
    // form the test never frees them.
    ASSERT_EQ(course_world_set_stream(&f.world, (StreamReader*)&object_a, (uint8_t*)malloc(16), calloc(1, 8)), 1);
    // The destroy succeeds on the third call. The first finds work outstanding and returns the
    // wait's ZARN_EINTR; the second has no work to wait for and no code, so the close answers
    // ZARN_EBUSY; the third completes.
    f.reader_destroy_after = 2;
    f.reader_destroy_busy = true;
    f.reader_wait_code = ZARN_EINTR;
    GameStepResult r{};
    EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EINTR);
    f.reader_destroy_busy = false;
    EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY) << "not done without a code";
    EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), 0);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(f.reader_destroy_calls, 3u);
    EXPECT_EQ(f.reader_wait_calls, 1u);
  }
  // Take form: stopped, then handed over with the decode buffer.
  {
    CourseWorldRig f;
    ASSERT_TRUE(f.create(1, 0));
    uint8_t* buffer = (uint8_t*)malloc(16);
    ASSERT_EQ(course_world_set_stream(&f.world, (StreamReader*)&object_a, buffer, calloc(1, 8)), 1);
    StreamReader* reader = nullptr;
    uint8_t* out = nullptr;
    GameStepResult r{};
    // The take form needs both output slots, and the reader slot must be empty, since filling it
    // would lose the pointer it holds. Both refusals come before the world is marked closed.
    EXPECT_EQ(course_world_close_take_reader(&f.world, &reader, nullptr, &r), ZARN_EBUSY) << "no buffer slot";
    StreamReader* filled = (StreamReader*)&object_b;
    EXPECT_EQ(course_world_close_take_reader(&f.world, &filled, &out, &r), ZARN_EBUSY) << "reader slot filled";
    EXPECT_EQ(f.world.closed, 0u);
    f.reader_stop_after = 1;
    f.reader_stop_error = 33;
    EXPECT_EQ(course_world_close_take_reader(&f.world, &reader, &out, &r), ZARN_EAGAIN);
    // Nothing is handed over until the reader has stopped; before that it still belongs to the
    // world.
    EXPECT_EQ(reader, nullptr);
    // The stop ends with error 33, and the reader and buffer are handed over all the same. A
    // caller must take them whenever done is 1, even if the result is an error.
    EXPECT_EQ(course_world_close_take_reader(&f.world, &reader, &out, &r), 33);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(r.error, 33);
    EXPECT_EQ(r.second_error, 33);
    EXPECT_EQ(reader, (StreamReader*)&object_a);
    EXPECT_EQ(out, buffer);
    EXPECT_EQ(f.reader_stop_calls, 2u);
    // After the hand-over the decode buffer belongs to the caller, so the test frees it.
    free(out);
  }
}

TEST(CourseWorldClose, RefusedUpFront) {
  CourseWorldRig f;
  GameStepResult r{};
  EXPECT_EQ(course_world_close_keep_reader(nullptr, &r), ZARN_EINVAL);
  EXPECT_EQ(course_world_close_keep_reader(&f.world, nullptr), ZARN_EINVAL);
  // This world was never created, so there is nothing to close, and the answer is a refusal rather
  // than success.
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_EBUSY) << "no owner";
  ASSERT_TRUE(f.create(1, 0));
  // Any file entry means that a section is still being streamed. The close is refused before it
  // starts, and it works as usual once the entry is cleared.
  f.world.file_entry = (StreamEntry*)&object_a;
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), ZARN_ENOTSUP) << "a section still streams";
  f.world.file_entry = nullptr;
  EXPECT_EQ(course_world_close_keep_reader(&f.world, &r), 0);
}

}  // namespace
