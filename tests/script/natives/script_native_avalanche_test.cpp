// The avalanche natives over a course world's object tables: member registration (93),
// the trigger of a group (94) and a member's particle trail (96), reached through the
// natives' dispatch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "game/avalanche/avalanche.h"
#include "game/avalanche/avalanche_neighbours.h"
#include "game/loop/game_module.h"
#include "tests/script/natives/avalanche_trigger_holder.h"
#include "tests/support/world_native_doubles.h"

namespace {

// Routes the avalanche natives to the real code over four plain objects in two tables. Table 255
// holds two objects and an empty slot, and table 0 holds the other two. The avalanche system lives
// inside the module's own storage, and s() views that storage as its type, so tests can set its
// flags and read its members directly.
struct AvalancheNatives : ::testing::Test {
  WorldRig rig;
  std::unique_ptr<GameModule> module{new GameModule()};
  WorldObject objects[4] = {};

  void SetUp() override {
    rig.ops.world_call = script_native_avalanche_call;
    rig.binding.game_module = module.get();
    rig.d.tables[255] = {&objects[0], &objects[1], nullptr};
    rig.d.tables[0] = {&objects[2], &objects[3]};
    s()->initialised = 1;
  }
  // Also called directly between cases. It leaves the system's group pointer and member count as
  // they are, so a caller that goes on using the system must clear both, or the next walk would
  // read freed groups.
  void TearDown() override {
    // The members as the system's shutdown would free them; nothing was ever started.
    for (AvalancheGroup* g = s()->groups; g;) {
      AvalancheGroup* next = g->next;
      for (AvalancheMember* m = g->members; m;) {
        AvalancheMember* after = m->next;
        // The object is handed back before its member is freed, since the member holds the only
        // pointer used to reach it here.
        world_object_return(m->object);
        free(m);
        m = after;
      }
      free(g->values);
      free(g->events);
      free(g);
      g = next;
    }
  }
  AvalancheSystem* s() { return (AvalancheSystem*)(void*)module->avalanche; }
  // The slot sits above the low eight bits and the tag in them: slot 1 of table 255 is 1 << 8 |
  // 255 = 511.
  static uint32_t handle(uint32_t tag, uint32_t slot) { return slot << 8 | tag; }
  // Checks the count first, because pointers beyond it can remain from an earlier case.
  AvalancheMember* member(uint32_t k) { return k < s()->member_count ? s()->members[k] : nullptr; }
};

// The keys are checked before any member is made, the handles one by one as members are added. A
// bad key therefore leaves none, while a bad handle leaves those before it. Key 2 alone works too,
// so a gap in the keys is no error.
TEST_F(AvalancheNatives, RegisterChecksKeysAndHandlesBeforeAndBetweenMembers) {
  struct Case {
    const char* name;
    std::vector<ScriptNativeArg> args;
    int want;
    uint64_t members;
  } cases[] = {
      {"key past the slots", {wkey(1, (int32_t)handle(255, 0)), wkey(49, 1)}, 34, 0},
      {"only the group id", {wkey(0, 4)}, 0, 0},
      {"own table", {wkey(0, 4), wkey(1, (int32_t)handle(255, 1))}, 0, 1},
      {"table list entry", {wkey(2, (int32_t)handle(0, 1))}, 0, 1},
      {"tag past the tables", {wkey(1, (int32_t)handle(7, 0))}, 120, 0},
      {"slot past the table", {wkey(1, (int32_t)handle(0, 2))}, 120, 0},
      {"empty slot", {wkey(1, (int32_t)handle(255, 2))}, 120, 0},
      {"the first failure keeps the members before it",
       {wkey(1, (int32_t)handle(255, 0)), wkey(2, (int32_t)handle(7, 0)), wkey(3, (int32_t)handle(0, 0))}, 120, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the previous case's groups; the lines below reset the count and borrows, so each case
    // counts from zero.
    TearDown();
    s()->groups = nullptr;
    s()->member_count = 0;
    for (WorldObject& o : objects) o.borrows = 0;
    EXPECT_EQ(rig.call(93, c.args), c.want);
    EXPECT_EQ(s()->member_count, c.members);
  }
  // The last case stopped at key 2, so its only member is the one from key 1, and key 3 was never
  // reached.
  EXPECT_EQ(member(0)->object, &objects[0]);
}

TEST_F(AvalancheNatives, RegisterTakesDefaultsAndConvertsIntegersUnderFloatKeys) {
  // Member settings lie in runs of eight, one key per member: member 2 has its kind at 8 + 2,
  // duration at 16 + 2, fade-in at 24 + 2 and speed at 40 + 2. Key 48 belongs to member 8, which
  // has no object, so it is accepted without adding a member.
  ASSERT_EQ(rig.call(93, {wkey(0, 9), wkey(1, (int32_t)handle(255, 0)), wkey(2, (int32_t)handle(0, 0)),
                          wkey(10, 5), wkey(18, 4), wkeyf(26, 0.5f), wkey(42, 2), wkeyf(48, 7.0f)}),
            0);
  ASSERT_EQ(s()->member_count, 2u);
  const AvalancheMember* a = member(0);
  const AvalancheMember* b = member(1);
  EXPECT_EQ(s()->groups->id, 9);
  // Member 1: duration 10 s, fade-in 0, fade-out 3 s, speed 1, kind 0.
  EXPECT_EQ(a->object, &objects[0]);
  // Times are stored in frames at 30 a second: 10 s gives 300 and the 3 s fade-out gives 90. Speed
  // is not scaled.
  EXPECT_EQ(a->frames, 300.0f);
  EXPECT_EQ(a->fade_in, 0.0f);
  EXPECT_EQ(a->fade_out, 90.0f);
  EXPECT_EQ(a->speed, 1.0f);
  EXPECT_EQ(a->persistent, 0);
  // Member 2: kind 5, duration 4 (an integer), fade-in 0.5, speed 2 (an integer).
  EXPECT_EQ(b->object, &objects[2]);
  EXPECT_EQ(b->persistent, 1);
  EXPECT_EQ(b->frames, 120.0f);
  EXPECT_EQ(b->fade_in, 15.0f);
  EXPECT_EQ(b->speed, 2.0f);
  // Key 17, the first float slot, converts too.
  ASSERT_EQ(rig.call(93, {wkey(0, 3), wkey(1, (int32_t)handle(0, 1)), wkey(17, 2)}), 0);
  // The members array runs on across groups, so the new group's member gets index 2.
  ASSERT_EQ(s()->member_count, 3u);
  EXPECT_EQ(member(2)->frames, 60.0f);
}

TEST_F(AvalancheNatives, RegisterWithoutAWorldOrModule) {
  rig.binding.game_module = nullptr;
  EXPECT_EQ(rig.call(93, {wkey(1, (int32_t)handle(255, 0))}), 120);
  rig.binding.game_module = module.get();
  // The handle names table 0, which is still there, yet the call is refused: without table 255 no
  // handle resolves.
  rig.d.tables.erase(255);
  EXPECT_EQ(rig.call(93, {wkey(1, (int32_t)handle(0, 0))}), 120);
  // A null instance is refused even with no arguments, and null arguments are refused when the
  // count says there is one.
  EXPECT_EQ(script_native_avalanche_register(nullptr, nullptr, 0), 22);
  EXPECT_EQ(script_native_avalanche_register(&rig.in, nullptr, 1), 22);
  EXPECT_EQ(s()->member_count, 0u);
}

TEST_F(AvalancheNatives, ParticlesGoToTheFirstMemberOverTheObject) {
  ASSERT_EQ(rig.call(93, {wkey(0, 1), wkey(1, (int32_t)handle(255, 0)), wkey(2, (int32_t)handle(255, 1)),
                          wkey(10, 5)}),
            0);
  // Puts a second member over object 0, in a newer group, so that the order of the search decides
  // which one gets the particles.
  ASSERT_EQ(rig.call(93, {wkey(0, 2), wkey(1, (int32_t)handle(255, 0))}), 0);
  AvalancheMember* first = member(0);   // group 1, object 0
  AvalancheMember* persistent = member(1);
  AvalancheMember* later = member(2);   // group 2, object 0
  // A missing or unknown target and a persistent member are passed over with 0; only the key out
  // of bounds is an error. None of them may mark a member.
  struct Case {
    const char* name;
    std::vector<ScriptNativeArg> args;
    int want;
  } refused[] = {
      {"no arguments", {}, 0},
      {"no target", {wkey(0, 3)}, 0},
      {"target names nothing", {wkey(54, (int32_t)handle(7, 0))}, 0},
      {"key past the slots", {wkey(54, (int32_t)handle(255, 0)), wkey(56, 1)}, 34},
      {"persistent member", {wkey(54, (int32_t)handle(255, 1))}, 0},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.call(96, c.args), c.want);
    for (const AvalancheMember* m : {first, persistent, later}) EXPECT_EQ(m->has_particles, 0);
  }
  // While a restore is busy the native answers 16 and leaves the member alone, so the same call
  // can be made again later.
  s()->restore_busy = 1;
  EXPECT_EQ(rig.call(96, {wkey(54, (int32_t)handle(255, 0))}), 16);
  s()->restore_busy = 0;
  EXPECT_EQ(first->has_particles, 0);

  ASSERT_EQ(rig.call(96, {wkey(54, (int32_t)handle(255, 0)), wkey(0, 3), wkey(5, 2), wkeyf(6, 0.25f),
                          wkey(50, 7), wkey(51, 2), wkey(55, 9)}),
            0);
  // Groups are walked newest first, so group 2's member is the first over object 0.
  EXPECT_EQ(first->has_particles, 0);
  // ASSERT, because the parameters below mean nothing unless the member took them.
  ASSERT_EQ(later->has_particles, 1);
  const uint32_t* p = later->particle_params;
  // Mixes given keys with defaults. Integers become floats only in float slots: key 5's 2 is
  // stored as 2.0, while key 50's 7 stays an integer.
  struct Slot {
    uint32_t slot, word;
  } want[] = {
      {0, 3},           {1, 0},           {2, wbits(-1.0f)}, {3, wbits(1.0f)},  {4, wbits(4.0f)},
      {5, wbits(2.0f)}, {6, wbits(0.25f)}, {7, wbits(0.0f)},  {33, wbits(1.0f)}, {36, wbits(0.0f)},
      {37, wbits(1.0f)}, {41, wbits(1.0f)}, {42, wbits(0.0f)}, {45, wbits(1.0f)}, {48, wbits(0.0f)},
      {49, 16},         {50, 7},          {51, wbits(2.0f)}, {52, 1},           {53, wbits(20.0f)},
  };
  for (const Slot& w : want) EXPECT_EQ(p[w.slot], w.word) << w.slot;
}

// What the trigger hands the run start: the links recorded by the avalanche's neighbours,
// which refuse them, so no run is made.
struct TriggerLinks {
  AvalancheRaceCounters counters = {};
  AvalancheRumble rumble = {};
  int run_links_calls = 0;
  void *gameplay = nullptr, *settings = nullptr, *sound = nullptr;
  AvalancheRumble* rumble_seen = nullptr;
  static TriggerLinks* of(void* c) { return (TriggerLinks*)c; }
};

TEST_F(AvalancheNatives, TriggerStartsTheGroupWithTheModulesLinks) {
  TriggerLinks t;
  AvalancheNeighbourOps ops = *avalanche_neighbours_unbuilt();
  ops.context = &t;
  ops.race_counters = [](void* c, void*) { return &TriggerLinks::of(c)->counters; };
  ops.sound_rumble = [](void* c, void*) { return &TriggerLinks::of(c)->rumble; };
  ops.run_links = [](void* c, void* gameplay, void* settings, void* sound, AvalancheRumble* rumble,
                     const AvalancheRenderView**) {
    TriggerLinks* l = TriggerLinks::of(c);
    l->run_links_calls += 1;
    l->gameplay = gameplay;
    l->settings = settings;
    l->sound = sound;
    l->rumble_seen = rumble;
    // The refusal ends the start after the links were recorded, so the test needs no working run.
    return 120;
  };
  const AvalancheNeighbourOps* before = avalanche_neighbours_install(&ops);
  // The module's links, its world holder with the course's render settings and its context.
  ModuleLinks links = {};
  // These casts only supply distinct addresses that the checks below can tell apart.
  links.sound_system = (AudioServices*)(void*)&t.counters;
  RenderSettings* settings = (RenderSettings*)(void*)&t.rumble;
  WorldHolder* held = trigger_holder_make(settings);
  memcpy(module->world_holder, &held, sizeof held);
  module->links = &links;
  module->gameplay_context = (GameplayContext*)(void*)&links;
  ASSERT_EQ(rig.call(93, {wkey(0, 6), wkey(1, (int32_t)handle(255, 0))}), 0);
  s()->applied = 1;

  // The trigger takes keys 0 and 1 only; key 2 is out of bounds.
  EXPECT_EQ(rig.call(94, {wkey(0, 6), wkey(2, 1)}), 34);
  // With no data the trigger returns 0 before it asks for the links, which the call count shows.
  s()->no_data = 1;
  EXPECT_EQ(rig.call(94, {wkey(0, 6), wkeyf(1, 2.0f)}), 0);
  EXPECT_EQ(t.run_links_calls, 0);
  s()->no_data = 0;
  // Another group id finds nothing to start.
  EXPECT_EQ(rig.call(94, {wkey(0, 5)}), 0);
  EXPECT_EQ(t.run_links_calls, 0);
  // The 120 from run_links comes back unchanged as the native's result.
  EXPECT_EQ(rig.call(94, {wkey(0, 6)}), 120);
  EXPECT_EQ(t.run_links_calls, 1);
  EXPECT_EQ(t.gameplay, (void*)&links);
  EXPECT_EQ(t.settings, (void*)settings);
  EXPECT_EQ(t.sound, (void*)&t.counters);
  EXPECT_EQ(t.rumble_seen, &t.rumble);
  // Without the module's sound system the start refuses before asking for the links.
  module->links = nullptr;
  // The result is the same 120 as before, so the call count, still 1, is what shows that this
  // refusal came earlier.
  EXPECT_EQ(rig.call(94, {wkey(0, 6)}), 120);
  EXPECT_EQ(t.run_links_calls, 1);
  for (const AvalancheRun* run : s()->runs) EXPECT_EQ(run, nullptr);
  rig.binding.game_module = nullptr;
  EXPECT_EQ(rig.call(94, {wkey(0, 6)}), 120);
  EXPECT_EQ(script_native_avalanche_trigger(&rig.in, nullptr, 1), 22);
  // The installed table points at t and ops on this stack frame, so the previous one must be back
  // before the test returns.
  avalanche_neighbours_install(before);
  trigger_holder_free(held);
}

}  // namespace
