// The actor natives: constructors with their defaults, targets and keep sets, retirement,
// emitters, controllers, attachments with the set made on first use, and properties.
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/world_native_doubles.h"
#include "tests/support/script_actor_rig.h"

namespace {

using Setup = std::function<void(WorldRig&, WorldObject*)>;

// Fills the setup field of cases with nothing to prepare; calling an empty std::function would
// throw.
void none(WorldRig&, WorldObject*) {}

// One call and its outcome: setup changes the rig and object, the native named by id is called,
// and both its return value and the whole log must match. An empty log therefore asserts that
// nothing was made, retired or changed.
struct Case {
  const char* what;
  uint32_t id;
  std::vector<ScriptNativeArg> args;  // key 0 is the target unless a case says otherwise
  Setup setup;
  int want;
  std::vector<std::string> log;
};

// Runs a table of single calls. In attach the second argument is the actor's kind and the third
// its class. Among the results, 34 refuses a key or rider slot out of bounds, 120 reports a
// missing link or rider, 129 an actor the native can't work on, and 16 something busy. Logged
// floats are bit patterns: bf800000 is -1.0, 40000000 is 2.0 and 41f00000 is 30.0.
TEST(ScriptActorNatives, ConstructorsRetirementAndControllers) {
  const Case cases[] = {
      {"class 9 is kept", 3, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 7, 9); }, 0, {}},
      {"a key above the bound", 3, {wkey(11, 1)}, none, 34, {}},
      {"class 1 record, target word -1", 3, {}, none, 0,
       {"create 1 o0 ffffffff 1 0 bf800000 bf800000 41f00000 0 bf800000 0 0 0"}},
      {"integer keys become floats", 3, {wkey(3, 2)}, none, 0,
       {"create 1 o0 ffffffff 1 0 40000000 bf800000 41f00000 0 bf800000 0 0 0"}},
      {"another actor is retired first", 3, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 7, 16); }, 0,
       {"retire o0 class 16", "create 1 o0 ffffffff 1 0 bf800000 bf800000 41f00000 0 bf800000 0 0 0"}},
      {"a changing bucket stops the constructor", 3, {},
       [](WorldRig& r, WorldObject* o) {
         // Retirement is logged but answers 16, and no create line follows: the constructor must
         // hand that status back and not make a second actor while the first one is still being
         // retired.
         r.attach(o, 7, 16);
         r.retire_status = 16;
       },
       16, {"retire o0 class 16"}},
      {"its own class is kept", 4, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 3, 2); }, 0, {}},
      {"keep set of native 12", 12, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 7, 10); }, 0, {}},
      {"native 12 needs the course link", 12, {}, [](WorldRig& r, WorldObject*) { r.binding.world_link = nullptr; },
       120, {}},
      {"native 0 passes two flags", 0, {wkey(1, 5)}, none, 0, {"create 17 o0 1 0"}},
      {"native 2 needs the registry", 2, {}, [](WorldRig& r, WorldObject*) { r.binding.actor_registry = nullptr; },
       120, {}},
      {"native 9 keeps 16 bits", 9, {wkey(1, 0x12345)}, none, 0, {"create 7 o0 2345"}},
      {"native 29 keeps class 16", 29, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 7, 16); }, 0, {}},
      {"native 29 replaces class 4", 29, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); }, 0,
       {"retire o0 class 4", "create 16 o0"}},
      {"native 10 keeps class 6", 10, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 6, 6); }, 0, {}},
      {"native 10 retires class 4", 10, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); }, 0,
       {"retire o0 class 4"}},
      {"native 58 retires only class 16", 58, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); }, 0, {}},
      {"native 58 on class 16", 58, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 7, 16); }, 0,
       {"retire o0 class 16"}},
      {"native 17 without B does nothing", 17, {},
       [](WorldRig& r, WorldObject* o) {
         // Both objects carry actors that native 17 can link, as the links test below shows with
         // the same kinds and classes. The empty log can therefore only come from the absent key
         // 1.
         r.attach(o, 2, 4);
         WorldObject* p = r.object();  // an event object that -1 would name
         r.attach(p, 3, 1);
         r.in.event_object = p;
       },
       0, {}},
      {"native 15 on a kind-7 actor does nothing", 15, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 7, 16); },
       0, {}},
      {"native 15 on a kind past the table", 15, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 11, 4); }, 129,
       {}},
      {"native 15 on a controlled actor", 15, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); }, 0,
       {"controller 0 o0 by none 0 3f800000 3f333333 3f000000 0"}},
      {"native 95 clears", 95, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 3, 1); }, 0,
       {"controller-clear o0"}},
      {"native 95 takes key 0 only", 95, {wkey(1, 0)}, none, 34, {}},
      {"native 23 rider slot above 5", 23, {wkey(1, 6)}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); }, 34,
       {}},
      {"native 23 without a rider slot", 23, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); }, 0, {}},
      {"native 23 rider not in the race", 23, {wkey(1, 2)},
       [](WorldRig& r, WorldObject* o) {
         // The actor is suitable and slot 2 is within bounds, so only the rider's status can
         // refuse the call. The rig's 34 comes out as 120, so the native doesn't pass that status
         // through.
         r.attach(o, 2, 4);
         r.rider_status[2] = 34;
       },
       120, {}},
      {"native 84 stores the float", 84, {wkey(1, 3)}, [](WorldRig& r, WorldObject* o) { r.attach(o, 5, 14); }, 0,
       {"script-word o0 40400000"}},
      {"native 87 sets the cooldown", 87, {}, [](WorldRig& r, WorldObject* o) { r.attach(o, 6, 0); }, 0,
       {"cooldown o0 3f800000"}},
      {"native 28 on a kind-3 class outside 1..3", 28, {wkey(1, 100)},
       [](WorldRig& r, WorldObject* o) { r.attach(o, 3, 4); }, 129, {}},
      {"native 28 by class on kind 3", 28, {wkey(1, 140), wkeyf(2, 2.0f)},
       [](WorldRig& r, WorldObject* o) { r.attach(o, 3, 2); }, 0, {"actor-property 2 140 40000000"}},
      {"native 28 without a payload", 28, {wkey(1, 100)}, [](WorldRig& r, WorldObject* o) { r.attach(o, 4, 15); },
       129, {}},
      {"native 28 without an actor", 28, {wkey(1, 100)}, none, 0, {}},
      {"native 28 on a busy kind-8 payload", 28, {wkey(1, 100)},
       [](WorldRig& r, WorldObject* o) { r.states[r.attach(o, 8, 5)] = {&r.registry, 1, 0, 0}; }, 16, {}},
      {"native 28 returns a kind-9 payload's latched error", 28, {wkey(1, 100)},
       [](WorldRig& r, WorldObject* o) { r.states[r.attach(o, 9, 9)] = {&r.registry, 0, 5, 0}; }, 5, {}},
      {"native 28 accepts kind 4 with a payload", 28, {wkey(1, 100)},
       [](WorldRig& r, WorldObject* o) { r.states[r.attach(o, 4, 15)] = {&r.registry, 0, 0, 0}; }, 0, {}},
      {"native 28 on kind 7 of another class", 28, {wkey(1, 500)},
       [](WorldRig& r, WorldObject* o) { r.states[r.attach(o, 7, 16)] = {&r.registry, 0, 0, 0}; }, 0, {}},
      {"native 28 on a class-7 generic actor", 28, {wkey(1, 500), wkeyf(2, 1.5f)},
       [](WorldRig& r, WorldObject* o) { r.states[r.attach(o, 7, 7)] = {&r.registry, 0, 0, 0}; }, 0,
       {"actor-property 7 500 3fc00000"}},
      {"native 28 on a kind-2 attachment set", 28, {wkey(1, 7)}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); },
       0, {"set-property 7 0"}},
      {"native 69 command above 1", 69, {wkey(1, 2)}, [](WorldRig& r, WorldObject* o) { r.attach(o, 2, 4); }, 0, {}},
      {"native 93 bound", 93, {wkey(49, 1)}, none, 34, {}},
      {"native 93 hands the arguments on", 93, {wkey(48, 1)}, none, 0, {"world 93 2"}},
  };
  // Each case gets a new rig, so the log starts empty and the object is o0 in it. EXPECT with the
  // case's name lets the later rows run after a failure.
  for (const Case& c : cases) {
    WorldRig r;
    WorldObject* o = r.object();
    c.setup(r, o);
    // The target goes in as key 0 ahead of the case's own arguments, for all rows, including those
    // that then add a key out of bounds.
    std::vector<ScriptNativeArg> args = {wkey(0, (int32_t)r.handle(o))};
    for (const ScriptNativeArg& a : c.args) args.push_back(a);
    EXPECT_EQ(r.call(c.id, args), c.want) << c.what;
    EXPECT_EQ(r.log, c.log) << c.what;
  }
}

// Native 11 differs from the constructors above in that key 0 is a number, not the target. With
// key 8 absent the actor goes to the event object.
TEST(ScriptActorNatives, Native11TakesKey0AsAFloatAndTargetsKey8) {
  WorldRig r;
  WorldObject* o = r.object();
  r.in.event_object = o;
  ASSERT_EQ(r.call(11, {wkey(0, 7)}), 0);
  ASSERT_EQ(r.log.size(), 1u);
  // The integer 7 arrives as 40e00000, which is 7.0. The other words are defaults, such as
  // 45160000 for 2400.0 and 3dcccccd for 0.1.
  EXPECT_EQ(r.log[0], "create 5 o0 40e00000 3f800000 45160000 3dcccccd 3dcccccd 41200000 0 10 ffffffff 0");
  // Without key 0 the default is 500.0; key 8 names the target.
  WorldRig s;
  // This first object takes the name o0, so o1 in the log proves that key 8's handle chose the
  // target and not simply the first object. The default 500.0 shows as 43fa0000.
  s.object();
  WorldObject* p = s.object();
  ASSERT_EQ(s.call(11, {wkey(8, (int32_t)s.handle(p))}), 0);
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_EQ(s.log[0], "create 5 o1 43fa0000 3f800000 45160000 3dcccccd 3dcccccd 41200000 0 10 ffffffff 0");
}

TEST(ScriptActorNatives, PathClassesTakeKeys1To20) {
  WorldRig r;
  WorldObject* o = r.object();
  // Key 21 is accepted, as the call returns 0, but its 9 appears nowhere in the log: only the
  // words for keys 1 to 20 are handed on.
  ASSERT_EQ(r.call(70, {wkey(0, (int32_t)r.handle(o)), wkeyf(20, 2000.0f), wkey(21, 9)}), 0);
  ASSERT_EQ(r.log.size(), 1u);
  const std::string minus = " ffffffff";
  std::string want = "create 21 o0";
  for (int i = 1; i <= 16; ++i) want += minus;
  // These are the words for keys 17 to 20. Key 20 was given as 2000.0 and comes out as 40000000,
  // which is 2.0, a thousandth of it.
  want += " 1 3f000000 3f000000 40000000";
  EXPECT_EQ(r.log[0], want);
  // Native 49 needs every link.
  WorldRig s;
  WorldObject* p = s.object();
  // The target is valid, so the 120 comes from the one link taken away, and nothing is created
  // before that check.
  s.binding.effects = nullptr;
  EXPECT_EQ(s.call(49, {wkey(0, (int32_t)s.handle(p))}), 120);
  EXPECT_TRUE(s.log.empty());
}

TEST(ScriptActorNatives, EmittersLowerTheLifetimeRangeAndAddToOtherActors) {
  WorldRig r;
  WorldObject* o = r.object();
  // Native 16 takes its target from key 54. Key 7 is the range around the mean in key 5, and 3.0
  // around 1.0 is too wide, so it is lowered to the mean.
  ASSERT_EQ(r.call(16, {wkey(54, (int32_t)r.handle(o)), wkeyf(5, 1.0f), wkeyf(7, 3.0f)}), 0);
  ASSERT_EQ(r.log.size(), 1u);
  uint32_t want[SCRIPT_EMITTER_WORDS];
  script_emitter_defaults(want);
  // Only words 5 and 7 differ from the defaults. With both at 1.0, mean minus range is 0 rather
  // than -2.
  want[5] = want[7] = wbits(1.0f);
  EXPECT_EQ(r.log[0], "emitter-create o0" + WorldNatives::words(want, SCRIPT_EMITTER_WORDS));
  // A range within the mean stays; an actor of another class gets the emitter added; a
  // class-13 actor (the one just made) is kept.
  r.log.clear();
  EXPECT_EQ(r.call(16, {wkey(54, (int32_t)r.handle(o))}), 0);
  EXPECT_TRUE(r.log.empty());
  // This object's class-4 actor is neither replaced nor retired: the log holds a single
  // emitter-add line.
  WorldObject* p = r.object();
  r.attach(p, 2, 4);
  ASSERT_EQ(r.call(16, {wkey(54, (int32_t)r.handle(p)), wkeyf(5, 2.0f), wkeyf(7, 0.5f)}), 0);
  // Refills the whole array, dropping the values set for the first call. The range 0.5 is below
  // the mean 2.0 and passes unchanged.
  script_emitter_defaults(want);
  want[5] = wbits(2.0f);
  want[7] = wbits(0.5f);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_EQ(r.log[0], "emitter-add o1" + WorldNatives::words(want, SCRIPT_EMITTER_WORDS));
  // Key 56 is refused with 34 although no target is named.
  EXPECT_EQ(r.call(16, {wkey(56, 0)}), 34);
}

// Both objects carry the same kind and class of actor, so distance is the only thing that can
// decide between them. The far one is tried first to show that being out of reach is a quiet 0 and
// not an error.
TEST(ScriptActorNatives, Native25AttachesOnlyNearAPlayer) {
  WorldRig r;
  r.nops.script_player_get = [](void*, void*, uint32_t* p) {
    *p = 2;
    return 0;
  };
  // Reports one position with x at 0, which puts the far object 90000 units away along x.
  r.nops.race_rider_positions = [](void*, void*, float pos[][4], uint32_t, uint32_t* n) {
    pos[0][0] = 0.0f;
    *n = 1;
    return 0;
  };
  WorldObject* near = r.object();
  WorldObject* far = r.object();
  r.positions[far] = {90000.0f, 0, 0, 1};
  Actor* a = r.attach(near, 2, 4);
  r.attach(far, 2, 4);
  ASSERT_EQ(r.call(25, {wkey(54, (int32_t)r.handle(far))}), 0);
  EXPECT_TRUE(r.log.empty());
  ASSERT_EQ(r.call(25, {wkey(54, (int32_t)r.handle(near))}), 0);
  EXPECT_EQ(r.log, std::vector<std::string>{"emitter-attach o0"});
  // The actor had no attachment set made for it by the test, so the native made one on the way.
  EXPECT_NE(r.set_of(a), nullptr);
  // A handle that names nothing.
  EXPECT_EQ(r.call(25, {wkey(54, 0x7F00)}), 120);
}

TEST(ScriptActorNatives, AttachmentsReplaceTheirWordAndFreeTheOldOne) {
  WorldRig r;
  WorldObject* o = r.object();
  Actor* a = r.attach(o, 3, 1);
  const ScriptNativeArg target = wkey(0, (int32_t)r.handle(o));
  // The first attachment also makes the actor's set; later ones must find and reuse it.
  ASSERT_EQ(r.call(22, {target, wkey(1, 1)}), 0);
  ScriptAttachmentSet* set = r.set_of(a);
  ASSERT_NE(set, nullptr);
  void* first = set->texture;
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(r.call(22, {target, wkey(1, 2)}), 0);
  EXPECT_EQ(r.set_of(a), set);  // the same set
  EXPECT_NE(set->texture, nullptr);
  // Two made and one freed leaves one texture alive. The log below gives the order: the new
  // attachment is made before the old one is freed.
  EXPECT_EQ(r.made, 2u);
  EXPECT_EQ(r.freed, 1u);
  EXPECT_EQ(r.log, (std::vector<std::string>{"attach 2 o0 0 1 0 0 40000000 0", "attach 2 o0 0 2 0 0 40000000 0",
                                              "attach-free 2"}));
  // Each kind has its own word.
  ASSERT_EQ(r.call(21, {target}), 0);
  // Natives 21 and 24 fill words of their own, so the freed count stays at 1 and the texture is
  // left in place.
  ASSERT_EQ(r.call(24, {target}), 0);
  EXPECT_NE(set->uv_scroll, nullptr);
  EXPECT_NE(set->impulse, nullptr);
  EXPECT_EQ(r.freed, 1u);
  // Timed nodes go on the list; 69 commands it.
  ASSERT_EQ(r.call(97, {target}), 0);
  ASSERT_EQ(r.call(97, {target}), 0);
  ASSERT_EQ(r.call(69, {target, wkey(1, 1)}), 0);
  // Counted back from the end, the last line is the command from native 69 and the two before it
  // are the timed nodes. Only the start of each is compared: the first node begins the list and
  // the second is added onto it.
  EXPECT_EQ(r.log[r.log.size() - 3].substr(0, 14), "timed o0 first");
  EXPECT_EQ(r.log[r.log.size() - 2].substr(0, 13), "timed o0 onto");
  EXPECT_EQ(r.last(), "nodes 1");
}

TEST(ScriptActorNatives, AFailedSetAllocationDestroysTheNewAttachment) {
  WorldRig r;
  WorldObject* o = r.object();
  Actor* a = r.attach(o, 2, 4);
  // The allocator hook is shared by the whole process, so the previous one is kept and put back
  // before anything else needs a set. The checks in between use EXPECT, because an ASSERT would
  // return and leave the failing allocator installed.
  const ScriptSetAlloc before = script_attachment_set_alloc_install([](size_t, size_t) -> void* { return nullptr; });
  EXPECT_EQ(r.call(21, {wkey(0, (int32_t)r.handle(o))}), 12);
  EXPECT_EQ(r.call(97, {wkey(0, (int32_t)r.handle(o))}), 12);
  script_attachment_set_alloc_install(before);
  // Across both failed calls one attachment was made and that one was freed, so nothing is left
  // without an owner.
  EXPECT_EQ(r.made, 1u);
  EXPECT_EQ(r.freed, 1u);
  EXPECT_EQ(r.set_of(a), nullptr);
  // Without a controlled actor nothing is made at all.
  WorldObject* p = r.object();
  // The allocator works again here, so the unchanged count is due to the kind-7 actor alone, and
  // the call still answers 0.
  r.attach(p, 7, 16);
  EXPECT_EQ(r.call(21, {wkey(0, (int32_t)r.handle(p))}), 0);
  EXPECT_EQ(r.made, 1u);
}

TEST(ScriptActorNatives, LinksAndTheRiderRelativePosition) {
  WorldRig r;
  WorldObject* a = r.object();
  WorldObject* b = r.object();
  r.attach(a, 2, 4);
  r.attach(b, 3, 1);
  const int32_t ha = (int32_t)r.handle(a), hb = (int32_t)r.handle(b);
  // Native 17 lets B drive A, and native 18 takes the same keys with the roles swapped: o0 by o1,
  // then o1 by o0.
  ASSERT_EQ(r.call(17, {wkey(0, ha), wkey(1, hb), wkey(2, 3)}), 0);
  ASSERT_EQ(r.call(18, {wkey(0, ha), wkey(1, hb), wkey(2, 3)}), 0);
  EXPECT_EQ(r.log, (std::vector<std::string>{"controller 1 o0 by o1 3 0 0 0", "controller 1 o1 by o0 3 0 0 0"}));
  // A missing A is refused; a class-6 driver drives nothing.
  EXPECT_EQ(r.call(17, {wkey(0, 0x7F00), wkey(1, hb)}), 120);
  WorldObject* c = r.object();
  r.attach(c, 6, 6);
  r.log.clear();
  EXPECT_EQ(r.call(17, {wkey(0, ha), wkey(1, (int32_t)r.handle(c))}), 0);
  EXPECT_TRUE(r.log.empty());

  // ((k3 m1 + k2 m0) + k4 m2) + p, with rows that make each term visible.
  const float rows[4][4] = {{1, 2, 0, 0}, {0, 10, 0, 0}, {0, 0, 100, 0}, {7, 7, 7, 7}};
  memcpy(r.rows, rows, sizeof rows);
  r.riders[1].position[0] = 0.5f;
  r.riders[1].position[3] = 1.0f;
  ASSERT_EQ(r.call(23, {wkey(0, ha), wkey(1, 1), wkeyf(2, 2.0f), wkeyf(3, 3.0f), wkeyf(4, 4.0f)}), 0);
  // With k2 = 2, k3 = 3 and k4 = 4: x is 2*1 + 0.5 = 2.5, y is 3*10 + 2*2 = 34, z is 4*100 = 400,
  // and w is the rider's own 1. The row of sevens adds nothing, so the offset comes from the
  // rider's position and not from the matrix.
  const uint32_t want[5] = {0, wbits(2.5f), wbits(34.0f), wbits(400.0f), wbits(1.0f)};
  EXPECT_EQ(r.last(), "controller 1 o0 by none" + WorldNatives::words(want, 5));
}

}  // namespace

namespace {

// Native 29 over the actors' own generic actor and retirement.
TEST(ScriptActorNatives, GenericActorsThroughTheActorsOwnConstructor) {
  ScriptActorRig actors;
  ASSERT_TRUE(actors.ok);
  WorldRig r;
  // Starts from the default table and fills in the real functions, but only retirement and the
  // generic constructor are moved into the rig. The other calls still go to the doubles.
  ScriptWorldNativeOps real = *script_world_natives_unbuilt();
  script_world_natives_fill(&real);
  r.ops.actor_retire = real.actor_retire;
  r.ops.generic_spawn = real.generic_spawn;
  r.user = &actors;
  // The callback can't capture, so the actor rig travels in the user pointer set above.
  r.ops.actor_context = [](void* c, ScriptInstance*, const ActorScriptContext** out) {
    *out = &((ScriptActorRig*)((WorldNatives*)c)->user)->context;
    return 0;
  };
  WorldObject* o = actors.object();
  // The rig has made no object of its own, so this one becomes its first entry and handle 0 finds
  // it.
  r.table->push_back(o);
  const ScriptNativeArg target = wkey(0, 0);
  ASSERT_EQ(r.call(29, {target}), 0);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, 16);
  EXPECT_EQ(actors.live(1), 1u);
  ASSERT_EQ(r.call(29, {target}), 0);  // kept
  EXPECT_EQ(actors.live(1), 1u);
  ASSERT_EQ(r.call(58, {target}), 0);
  // Retirement is completed by the bucket's update, so the test runs it before expecting the live
  // count to drop and the object's actor to be null.
  EXPECT_EQ(actors.update_bucket(1), 0);
  EXPECT_EQ(actors.live(1), 0u);
  EXPECT_EQ(o->actor, nullptr);
  // Native 0 makes a plain basic actor after retiring the generic one.
  ASSERT_EQ(r.call(29, {target}), 0);
  // Swapped in only now: the earlier steps never create a plain actor.
  r.ops.plain_create = real.plain_create;
  ASSERT_EQ(r.call(0, {target, wkey(1, 1)}), 0);
  EXPECT_EQ(actors.update_bucket(1), 0);
  ASSERT_NE(o->actor, nullptr);
  EXPECT_EQ(o->actor->klass, 17);
  ASSERT_EQ(r.call(10, {target}), 0);
  EXPECT_EQ(actors.update_bucket(1), 0);
  EXPECT_EQ(o->actor, nullptr);
  // Without the course's actor context nothing is made.
  r.ops.actor_context = script_world_natives_unbuilt()->actor_context;
  // The target is valid and has no actor, so the 129 comes from the missing context alone.
  EXPECT_EQ(r.call(29, {target}), 129);
  EXPECT_EQ(o->actor, nullptr);
}

}  // namespace
