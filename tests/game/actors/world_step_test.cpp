/*
 * Drives a registry of test actors through stepping periods and checks what the calls change,
 * refuse and report. Beginning a period turns the actors' motion from rate 60 to rate 90, a world
 * step orders them with followers after parents, and ending or closing the period gives up the
 * rate again. A follow cycle or a failed pre-step sticks to the registry until a close, whereas
 * refused arguments leave no trace. The other tests cover the power used for rate factors, the
 * dispatch of single actors by kind, the pose history with its matrix blend, and the function
 * table the game loop calls.
 */
#include <float.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <thread>

#include "game/actors/game_actors.h"
#include "game/loop/game_loop.h"
#include "game/loop/game_module.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/runtime/time_hooks.h"
#include "tests/game/actors/actor_rig.h"

namespace {

TEST(PhysicsRate, RecordsHoldTheirExactConstants) {
  PhysicsStepRate r;
  physics_rate_init(&r, PHYSICS_RATE_90);
  EXPECT_EQ(physics_rate_check(&r), ZARN_OK);
  EXPECT_EQ(physics_rate_value(&r), 90u);
  // A known rate with a wrong constant is ZARN_EINVAL, an unknown rate ZARN_ENOTSUP. Init reports
  // nothing, so it is the check that does the refusing.
  r.step_seconds = 1.0f / 60.0f;
  EXPECT_EQ(physics_rate_check(&r), ZARN_EINVAL);
  physics_rate_init(&r, 'A');
  EXPECT_EQ(physics_rate_check(&r), ZARN_ENOTSUP);
  EXPECT_EQ(physics_rate_check(nullptr), ZARN_EINVAL);
  physics_rate_init(&r, PHYSICS_RATE_60);
  float f = 0;
  // Factors are given per step at 60. A step at 90 is 2/3 as long, so its factor is x to the power
  // 2/3; at 60 it is x itself. With x = 0.125 the power gives 0.25.
  ASSERT_EQ(physics_rate_pow(&r, 0.25f, &f), ZARN_OK);
  EXPECT_EQ(f, 0.25f);
  physics_rate_init(&r, PHYSICS_RATE_90);
  ASSERT_EQ(physics_rate_pow(&r, 0.125f, &f), ZARN_OK);
  EXPECT_NEAR(f, 0.25f, 1e-6);
  EXPECT_EQ(physics_rate_pow(&r, 1.5f, &f), ZARN_EINVAL);
}

TEST(PhysicsRate, NinetyHertzFactorsUseTheStrictPower) {
  PhysicsStepRate r;
  physics_rate_init(&r, PHYSICS_RATE_90);
  // The range is 0 to 1 with both ends allowed. Two of the refused values are the next float above
  // 1 and a tiny negative number; NaN has to be caught as well, although it compares false with
  // either bound.
  struct Case {
    float x;
    int expected;
  } cases[] = {{0.98f, ZARN_OK},        {1.0f, ZARN_OK},    {0.0f, ZARN_OK},
               {0.5f, ZARN_OK},         {1.0000001f, ZARN_EINVAL}, {-0.0000001f, ZARN_EINVAL},
               {NAN, ZARN_EINVAL},      {INFINITY, ZARN_EINVAL}};
  for (const Case& c : cases) {
    float f = 7.0f;
    ASSERT_EQ(physics_rate_pow(&r, c.x, &f), c.expected) << c.x;
    if (c.expected != ZARN_OK) {
      EXPECT_EQ(f, 0.0f) << c.x;
      continue;
    }
    // Bit for bit the host's strict power, so every platform steps the same.
    EXPECT_EQ(x87_bits32(f), x87_bits32(float_pow(c.x, r.exponent))) << c.x;
  }
  float f = 0;
  ASSERT_EQ(physics_rate_pow(&r, 0.98f, &f), ZARN_OK);
  EXPECT_NEAR(f, 0.98662f, 1e-5f);
  ASSERT_EQ(physics_rate_pow(&r, 1.0f, &f), ZARN_OK);
  EXPECT_EQ(f, 1.0f);
  ASSERT_EQ(physics_rate_pow(&r, 0.0f, &f), ZARN_OK);
  EXPECT_EQ(x87_bits32(f), 0u);
  // A factor whose single-precision library powf lands one unit higher.
  ASSERT_EQ(physics_rate_pow(&r, 0.000401f, &f), ZARN_OK);
  EXPECT_EQ(f, 0x1.646076p-8f);
  // An exponent close to 2/3 but not equal to the stored constant is refused, so the power checks
  // its record before using it.
  r.exponent = 0.6667f;
  EXPECT_EQ(physics_rate_pow(&r, 0.5f, &f), ZARN_EINVAL);
  physics_rate_init(&r, 61);
  EXPECT_EQ(physics_rate_pow(&r, 0.5f, &f), ZARN_ENOTSUP);
}

TEST(SteppingPeriod, BeginConvertsVelocitiesAndEndConvertsThemBack) {
  ActorRig rig;
  TestActor* t = rig.add(0, 4, 2);
  t->actor.velocity_rate = 60;
  t->motion[0] = 2.0f;
  t->motion[1] = -4.0f;
  t->motion_count = 2;
  EXPECT_EQ(actor_registry_stepping_begin(&rig.registry, &rig.owner, 60), ZARN_ENOTSUP);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  // The factor is 90 / 60 = 1.5, so 2 becomes 3 and -4 becomes -6.
  EXPECT_EQ(t->motion[0], 3.0f);
  EXPECT_EQ(t->motion[1], -6.0f);
  EXPECT_EQ(t->actor.velocity_rate, 90u);
  EXPECT_EQ(rig.begin(), ZARN_EBUSY) << "a period already runs";
  int done = 0;
  int other = 0;
  EXPECT_EQ(actor_registry_stepping_end(&rig.registry, &other, &done), ZARN_EBUSY);
  ASSERT_EQ(actor_registry_stepping_end(&rig.registry, &rig.owner, &done), ZARN_OK);
  EXPECT_EQ(done, 1);
  // Going back is a factor of 2/3, which no float holds exactly, so the comparison allows a few
  // units of rounding.
  EXPECT_FLOAT_EQ(t->motion[0], 2.0f);
  EXPECT_EQ(t->actor.velocity_rate, 60u);
  EXPECT_EQ(rig.registry.stepping_rate, 0u);
}

TEST(SteppingPeriod, ConversionsThatLoseTheValueAreRefusedAndChangeNothing) {
  struct Case {
    const char* name;
    uint32_t rate;
    float value;
    int expected;
  } cases[] = {
      {"overflow to infinity", 60, FLT_MAX, ZARN_ERANGE},
      {"overflow at the end", 90, -FLT_MAX, ZARN_OK},
      {"rate 0 with motion", 0, 1.0f, ZARN_EBUSY},
      {"other rate", 90, 1.0f, ZARN_EBUSY},
  };
  for (const Case& c : cases) {
    ActorRig rig;
    TestActor* t = rig.add(0, 4, 2);
    t->actor.velocity_rate = c.rate;
    t->motion[0] = c.value;
    t->motion_count = 1;
    // The row that expects success asks for the rate the actor already has, so nothing is scaled
    // and -FLT_MAX survives. It cannot go through begin, which refuses motion held at 90, as the
    // last row shows. FLT_MAX at 60 would become 1.5 * FLT_MAX, beyond the range of a float.
    int rc = c.expected == ZARN_OK ? actor_rate_convert(&t->actor, 90, 0) : rig.begin();
    EXPECT_EQ(rc, c.expected) << c.name;
    EXPECT_EQ(t->motion[0], c.value) << c.name;
    EXPECT_EQ(t->actor.velocity_rate, c.rate) << c.name;
  }
}

TEST(SteppingPeriod, BeginNeedsTheEngineThreadAndAReadyWorld) {
  ActorRig rig;
  rig.neighbours.ready = 16385;
  EXPECT_EQ(rig.begin(), 16385);
  rig.neighbours.ready = 0;
  rig.context.step_context = nullptr;
  EXPECT_EQ(rig.begin(), ZARN_ENODATA);
  rig.context.step_context = &rig.step_context;
  int rc = -1;
  std::thread other([&] { rc = rig.begin(); });
  // Joining before rc is read makes the other thread's value visible here and avoids a race.
  other.join();
  EXPECT_EQ(rc, ZARN_EPERM);
  uint64_t replay_step = 500;
  int grid = 0;
  rig.neighbours.grid_error = 42;
  // A failed grid restore hands its error back and leaves stepping_rate at 0, so no period is open
  // and the call can be repeated.
  EXPECT_EQ(actor_registry_stepping_begin_replay(&rig.registry, &rig.owner, &replay_step, &grid), 42);
  EXPECT_EQ(rig.registry.stepping_rate, 0u);
  rig.neighbours.grid_error = 0;
  ASSERT_EQ(actor_registry_stepping_begin_replay(&rig.registry, &rig.owner, &replay_step, &grid), ZARN_OK);
  // The counter continues from the replay's step and does not start at 0.
  EXPECT_EQ(rig.registry.step_counter, 500u);
  EXPECT_EQ(rig.neighbours.grid_restores, 2u);
}

// The grid restore writes recorded rate-90 values into an actor; the conversion that
// follows leaves that actor alone and converts every other one.
TestActor* g_restored = nullptr;
int restore_one(void*, void*) {
  // Rate 90 marks the motion as already converted; left at 60, the 5 would be scaled to 7.5.
  g_restored->actor.velocity_rate = 90;
  g_restored->motion[0] = 5.0f;
  return ZARN_OK;
}

TEST(SteppingPeriod, AnActorTheGridRestoredKeepsItsValuesAndTheOthersConvert) {
  ActorRig rig;
  TestActor* t[3];
  for (TestActor*& x : t) {
    x = rig.add(0, 4, 2);
    x->actor.velocity_rate = 60;
    x->motion[0] = 2.0f;
    x->motion_count = 1;
  }
  // The walk visits the list from its head: restore the first it meets.
  g_restored = reinterpret_cast<TestActor*>(rig.registry.buckets[0].active_head);
  ASSERT_NE(g_restored, nullptr);
  rig.neighbours.ops.replay_grid_restore = restore_one;
  uint64_t replay_step = 9;
  int grid = 0;
  // Motion held at 90 makes a plain begin fail; after a grid restore it is accepted.
  ASSERT_EQ(actor_registry_stepping_begin_replay(&rig.registry, &rig.owner, &replay_step, &grid), ZARN_OK);
  for (TestActor* x : t) {
    EXPECT_EQ(x->actor.velocity_rate, 90u);
    EXPECT_EQ(x->motion[0], x == g_restored ? 5.0f : 3.0f);
  }
}

TEST(WorldStep, ABucketWithPendingActorsIsReportedAndNothingSticks) {
  ActorRig rig;
  rig.add(0);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  rig.add(1);  // bucket 1 defers
  int done = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rig.step(&done), ZARN_EBUSY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("WORLD_STEP_BUCKET bucket=1 pending=1 retiring=0 merging=0 retirement=0 cursors=0"),
            std::string::npos)
      << err;
  EXPECT_EQ(done, 0);
  EXPECT_EQ(rig.registry.sticky_error, 0);
  // Once the pending actor is settled, the same period can step. The counter ends at 1, so the
  // refused step was not counted.
  ASSERT_EQ(actor_registry_bucket_settle_self(&rig.registry, 1), ZARN_OK);
  EXPECT_EQ(rig.step(&done), ZARN_OK);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(rig.registry.step_counter, 1u);
}

TEST(WorldStep, FollowersComeAfterTheirParentsInFirstUnplacedOrder) {
  ActorRig rig;
  // Registered lowest id first; the gather runs highest id first: a0 .. a4.
  TestActor* a[5];
  for (int i = 4; i >= 0; --i) a[i] = rig.add(0);
  for (int i = 0; i < 5; ++i) ASSERT_NE(a[i], nullptr);
  // a0 waits for a3, and a1 for a0. After each placement the search starts again at the first
  // unplaced actor: a2 goes first, then a3, which frees a0, then a1, and a4 comes last. Finishing
  // a pass before going back would give 2, 3, 4, 0, 1 instead.
  test_actor_follow(a[0], actor_object(&a[3]->actor), &rig.world, &rig.course);
  test_actor_follow(a[1], actor_object(&a[0]->actor), &rig.world, &rig.course);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  int done = 0;
  ASSERT_EQ(rig.step(&done), ZARN_OK);
  std::vector<uint32_t> expected;
  for (int i : {2, 3, 0, 1, 4}) expected.push_back(a[i]->actor.id);
  EXPECT_EQ(rig.kinds.sync_order, expected);  // kind 6 syncs once per step
  EXPECT_EQ(a[0]->controller.marked, 1u);
  EXPECT_TRUE(a[0]->actor.flags & ACTOR_STEPPED);
}

TEST(WorldStep, AFollowCycleStepsNothingAndSticks) {
  ActorRig rig;
  TestActor* a = rig.add(0, 4, 2);
  TestActor* b = rig.add(0, 4, 2);
  rig.add(0, 4, 2);
  test_actor_follow(a, actor_object(&b->actor), &rig.world, &rig.course);
  test_actor_follow(b, actor_object(&a->actor), &rig.world, &rig.course);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  int done = 0;
  EXPECT_EQ(rig.step(&done), ZARN_ELOOP);
  // The order is settled before any pre-step runs, so even the third actor, outside the cycle,
  // takes none.
  EXPECT_TRUE(rig.kinds.pre_step_order.empty());
  EXPECT_EQ(rig.step(&done), ZARN_ELOOP) << "sticky";
  // The step holds a reference to the actors it gathers; a failed step must drop it too, or the
  // count would stay above 1.
  EXPECT_EQ(a->lifetime.count, 1u) << "holds released";
  EXPECT_EQ(actor_update(&a->actor, nullptr), ZARN_ELOOP);
  // A period with a sticky error is not ended but closed. Closing hands over the error, clears it
  // together with the rate, and releases the actors.
  EXPECT_EQ(actor_registry_stepping_end(&rig.registry, &rig.owner, &done), ZARN_EBUSY);
  StepResult r;
  ASSERT_EQ(actor_registry_stepping_close(&rig.registry, &rig.owner, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  EXPECT_EQ(r.error, ZARN_ELOOP);
  EXPECT_EQ(rig.registry.stepping_rate, 0u);
  EXPECT_EQ(rig.registry.sticky_error, 0);
  EXPECT_TRUE(a->released);
}

TEST(WorldStep, AnActorUnlinkedByAnEarlierOneIsNotStepped) {
  ActorRig rig;
  TestActor* later = rig.add(0);
  TestActor* first = rig.add(0);
  // The gather goes from the highest id down, so the actor added last runs first and can unlink
  // the other before its turn.
  first->unlink_on_sync = &later->actor;
  ASSERT_EQ(rig.begin(), ZARN_OK);
  int done = 0;
  EXPECT_EQ(rig.step(&done), ZARN_EBUSY);
  // The step notices the missing link and returns an error; later gets no sync, and the running
  // mark and the hold are both cleared.
  EXPECT_EQ(later->syncs, 0u);
  EXPECT_EQ(rig.registry.step_running, 0u);
  EXPECT_EQ(later->lifetime.count, 1u);
}

TEST(WorldStep, AFollowerOfAnUnregisteredActorIsRefused) {
  ActorRig rig;
  TestActor* a = rig.add(0);
  TestActor* loose = rig.make();
  test_actor_follow(a, actor_object(&loose->actor), &rig.world, &rig.course);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  int done = 0;
  EXPECT_EQ(rig.step(&done), ZARN_ENOTSUP);
}

TEST(WorldStep, SixtyFourEntriesStayOnTheStackSixtyFiveAreAllocated) {
  for (uint32_t n : {64u, 65u}) {
    ActorRig rig;
    // Spreads the actors over buckets 0 to 8 but sends bucket 1's share to bucket 0: bucket 1
    // defers, and a pending actor would make the step fail.
    for (uint32_t i = 0; i < n; ++i) rig.add(i % 9 == 1 ? 0 : i % 9);
    ASSERT_EQ(rig.begin(), ZARN_OK);
    int done = 0;
    ASSERT_EQ(rig.step(&done), ZARN_OK);
    EXPECT_EQ(world_step_heap_entries(), n == 64 ? 0u : 65u);
    EXPECT_EQ(rig.registry.stepped_count, n);
  }
}

TEST(WorldStep, ArgumentsAndStateChecks) {
  ActorRig rig;
  rig.add(0);
  int done = 0;
  EXPECT_EQ(rig.step(&done), ZARN_EINVAL) << "no stepping period";
  ASSERT_EQ(rig.begin(), ZARN_OK);
  EXPECT_EQ(world_step(&rig.registry, &rig.owner, &rig.step_context, &rig.world, &rig.module_step, &rig.course,
                       &rig.rate60, &done),
            ZARN_EINVAL)
      << "rate 60 in a rate-90 period";
  int other = 0;
  EXPECT_EQ(world_step(&rig.registry, &other, &rig.step_context, &rig.world, &rig.module_step, &rig.course,
                       &rig.rate90, &done),
            ZARN_EBUSY);
  EXPECT_EQ(world_step(&rig.registry, &rig.owner, &other, &rig.world, &rig.module_step, &rig.course, &rig.rate90,
                       &done),
            ZARN_EINVAL);
  // The counter must not wrap: at the largest 64-bit value the step is refused with an error.
  rig.registry.step_counter = UINT64_MAX;
  EXPECT_EQ(rig.step(&done), ZARN_EOVERFLOW);
  rig.registry.step_counter = 0;
  rig.neighbours.ready = ZARN_EBUSY;
  EXPECT_EQ(rig.step(&done), ZARN_EBUSY);
  rig.neighbours.ready = 0;
  ASSERT_EQ(rig.step(&done), ZARN_OK);
  EXPECT_EQ(world_step(&rig.registry, &rig.owner, &rig.step_context, &other, &rig.module_step, &rig.course,
                       &rig.rate90, &done),
            ZARN_EINVAL)
      << "another world than the period's";
  // None of these refusals stuck, which is also why the good step in between could succeed.
  EXPECT_EQ(rig.registry.sticky_error, 0);
}

TEST(WorldStep, APreStepFailureSticksUntilThePeriodCloses) {
  ActorRig rig;
  TestActor* t = rig.add(0, 4, 2);
  rig.add(0, 4, 2);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  t->pre_step_error = ZARN_EIO;
  int done = 0;
  EXPECT_EQ(rig.step(&done), ZARN_EIO);
  // With the cause gone the step still fails: the error is remembered in the registry, and a close
  // followed by a new begin clears it.
  t->pre_step_error = 0;
  EXPECT_EQ(rig.step(&done), ZARN_EIO);
  EXPECT_EQ(rig.registry.step_running, 0u);
  StepResult r;
  ASSERT_EQ(actor_registry_stepping_close(&rig.registry, &rig.owner, &r), ZARN_OK);
  EXPECT_EQ(r.error, ZARN_EIO);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  EXPECT_EQ(rig.step(&done), ZARN_OK);
}

uint64_t g_counter_reads = 0;
int counting_counter(void* c, int64_t* out) {
  ++g_counter_reads;
  // Forwards to the platform's own table and not to the installed one, which would call this
  // function again.
  return runtime_time_hooks_platform()->counter(c, out);
}
int counting_frequency(void* c, int64_t* out) {
  ++g_counter_reads;
  return runtime_time_hooks_platform()->frequency(c, out);
}

// The pre-step order and the actors' positions after each of n steps.
std::vector<uint64_t> run_digests(uint32_t steps) {
  ActorRig rig;
  std::vector<TestActor*> a;
  for (int i = 0; i < 12; ++i) a.push_back(rig.add(i % 3 ? 0 : 4, 4, 2));
  // Odd actors follow even ones (1 follows 10, 3 follows 8, 11 follows 0) and even ones follow
  // nobody, so there can be no cycle.
  for (int i = 1; i < 12; i += 2) test_actor_follow(a[i], actor_object(&a[11 - i]->actor), &rig.world, &rig.course);
  EXPECT_EQ(rig.begin(), ZARN_OK);
  std::vector<uint64_t> digests;
  for (uint32_t s = 0; s < steps; ++s) {
    int done = 0;
    rig.kinds.pre_step_order.clear();
    EXPECT_EQ(rig.step(&done), ZARN_OK);
    uint64_t h = 1469598103934665603ull;
    // The multiplication after each id makes the result depend on the order and not just on the
    // set of ids. Unsigned overflow wraps, which the language defines.
    for (uint32_t id : rig.kinds.pre_step_order) h = (h ^ id) * 1099511628211ull;
    h = (h ^ rig.registry.step_counter) * 1099511628211ull;
    digests.push_back(h);
  }
  return digests;
}

TEST(WorldStep, SameStateGivesTheSameDigestsAndReadsNoClock) {
  RuntimeTimeHooks hooks = *runtime_time_hooks_platform();
  hooks.counter = counting_counter;
  hooks.frequency = counting_frequency;
  const RuntimeTimeHooks* before = runtime_time_hooks_install(&hooks);
  g_counter_reads = 0;
  std::vector<uint64_t> first = run_digests(5);
  uint64_t reads_after_first = g_counter_reads;
  std::vector<uint64_t> second = run_digests(5);
  // hooks is a local, so the previous table has to be back before the function returns.
  runtime_time_hooks_install(before);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first.size(), 5u);
  // The step counter is mixed in, so two steps with the same order still differ.
  EXPECT_NE(first[0], first[1]);
  EXPECT_EQ(reads_after_first, 0u);
}

TEST(ActorDispatch, ContactSideOneAtSixtyActsAsSideZero) {
  ActorRig rig;
  TestActor* t = rig.add(0, 4, 2);
  int contact = 0;
  float impulse[4] = {1, 2, 3, 4};
  // At rate 60 side 1 applies the impulse with scale 1; at rate 90 it gets 90 / 60 = 1.5. The
  // contact's rate has to match the state of the registry: 90 outside a period and 60 inside one
  // are both refused.
  ASSERT_EQ(actor_contact_apply(&t->actor, &contact, impulse, 1, &rig.rate60), ZARN_OK);
  EXPECT_EQ(t->last_scale, 1.0f);
  EXPECT_EQ(impulse[0], 1.0f);
  EXPECT_EQ(actor_contact_apply(&t->actor, &contact, impulse, 2, &rig.rate60), ZARN_EINVAL);
  EXPECT_EQ(actor_contact_apply(&t->actor, &contact, impulse, 1, &rig.rate90), ZARN_EBUSY) << "no period";
  ASSERT_EQ(rig.begin(), ZARN_OK);
  EXPECT_EQ(actor_contact_apply(&t->actor, &contact, impulse, 0, &rig.rate60), ZARN_EBUSY) << "60 in a period";
  ASSERT_EQ(actor_contact_apply(&t->actor, &contact, impulse, 1, &rig.rate90), ZARN_OK);
  EXPECT_EQ(t->last_scale, 1.5f);
  EXPECT_EQ(t->actor.velocity_rate, 0u) << "no motion held";
  TestActor* ribbon = rig.add(0, 5, 8);
  ASSERT_EQ(actor_contact_apply(&ribbon->actor, &contact, impulse, 1, &rig.rate90), ZARN_OK);
  // Kind 2 took the factor as a scale and left the array alone, so 2 * 1.5 = 3 is the first change
  // made to it.
  EXPECT_EQ(impulse[1], 3.0f) << "the impulse itself is scaled for other kinds";
  EXPECT_EQ(ribbon->last_scale, 1.0f);
}

TEST(ActorDispatch, QueriesByKind) {
  ActorRig rig;
  TestActor* prop = rig.add(0, 4, 2);
  TestActor* basic = rig.add(0, 0, 6);
  prop->motion[0] = 0.5f;
  float swing = 0;
  ASSERT_EQ(actor_swing_value_get(&prop->actor, &swing), ZARN_OK);
  EXPECT_EQ(swing, 15.0f);
  ASSERT_EQ(actor_swing_value_get(&basic->actor, &swing), ZARN_OK);
  EXPECT_EQ(swing, 0.0f);
  int solid = -1, chain = -1;
  ASSERT_EQ(actor_is_solid(&basic->actor, &solid), ZARN_OK);
  EXPECT_EQ(solid, 1);
  basic->has_controller = true;
  basic->controller = {};
  basic->controller.type = CONTROLLER_RIGID_BODY;
  basic->controller.valid = 1;
  ASSERT_EQ(actor_is_solid(&basic->actor, &solid), ZARN_OK);
  EXPECT_EQ(solid, 0);
  ASSERT_EQ(actor_is_chain(&prop->actor, &chain), ZARN_OK);
  EXPECT_EQ(chain, 0);
  float motion[4] = {};
  ASSERT_EQ(actor_motion_get(&prop->actor, motion), ZARN_OK);
  EXPECT_EQ(motion[0], 0.5f);
  EXPECT_EQ(actor_registry_update_check(&rig.registry, &rig.owner), ZARN_OK);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  int other = 0;
  EXPECT_EQ(actor_registry_update_check(&rig.registry, &other), ZARN_EBUSY);
}

TEST(ActorDispatch, BindingWithFlagsKeepsTheTwoBindingBits) {
  ActorRig rig;
  WorldObject* o = rig.fixture.add();
  world_object_state_set(o, 0x00050307u);
  Actor a = {};
  ActorLifetime life = {1, nullptr, nullptr};
  int chain = 0;
  EXPECT_EQ(actor_bind_chain_flags(&a, &chain, o, 2, &life, 0x0F0Fu), ZARN_EINVAL) << "kind 2 is no chain";
  ASSERT_EQ(actor_bind_chain_flags(&a, &chain, o, 1, &life, 0x0F0Fu), ZARN_OK);
  EXPECT_EQ(o->lit.state, 0x00050F0Fu);  // 0x0F0F without 0x300, then the old 0x300 and high half
  EXPECT_EQ(o->actor, &a);
  // Unbinding puts back the whole state word from before the binding, low flags included.
  actor_unbind(&a);
  EXPECT_EQ(o->actor, nullptr);
  EXPECT_EQ(o->lit.state, 0x00050307u);
}

TEST(ActorDispatch, UpdatesInsideAPeriodRunTheSteppingForm) {
  ActorRig rig;
  auto module = std::make_unique<GameModule>();
  ModuleLinks links = {};
  auto loop = std::make_unique<GameLoop>();
  // A recognizable step length: outside a period the update gets its seconds from the loop,
  // reached through the rig's module and its links.
  loop->step_seconds = 0.25f;
  links.loop = loop.get();
  module->created = 1;
  module->links = &links;
  rig.context.module = module.get();
  TestActor* prop = rig.add(0, 4, 2);
  TestActor* chain = rig.add(0, 20, 0);
  EffectUpdateRecord record = {&rig.step_context, &rig.world, &rig.module_step, &rig.course, nullptr};
  ASSERT_EQ(actor_update(&prop->actor, &record), ZARN_OK);
  EXPECT_EQ(prop->last_stepping, 0);
  EXPECT_EQ(prop->last_seconds, 0.25f);
  ASSERT_EQ(rig.begin(), ZARN_OK);
  ASSERT_EQ(actor_update(&prop->actor, &record), ZARN_OK);
  EXPECT_EQ(prop->last_stepping, 1);
  ASSERT_EQ(actor_update(&chain->actor, &record), ZARN_OK);
  EXPECT_EQ(chain->updates, 0u) << "chains rest inside a period";
  TestActor* loose = rig.make();
  actor_unbind(&loose->actor);
  EXPECT_EQ(actor_update(&loose->actor, &record), ZARN_EINVAL);
}

TEST(ActorDispatch, EffectNodeDrawReportsFailures) {
  ActorRig rig;
  // Turns off deferral, so an actor added to bucket 1 is active at once and not pending.
  rig.registry.buckets[1].deferred = 0;
  ASSERT_EQ(actor_registry_effects_attach(&rig.registry, &rig.effects), ZARN_OK);
  TestActor* t = rig.add(1, 15, 4);
  const EffectNodeOps* ops = actor_effect_node_ops();
  int dc = 0, view = 0;
  EffectDrawArgs record{};
  record.draw_context = reinterpret_cast<DrawContext*>(&dc);
  record.view_setup = &view;
  EffectDrawArgs no_view{};
  no_view.draw_context = reinterpret_cast<DrawContext*>(&dc);
  EXPECT_EQ(effect_result_error(ops->draw(&t->actor.node, &no_view)), ZARN_EINVAL);
  ASSERT_EQ(effect_result_error(ops->draw(&t->actor.node, &record)), ZARN_OK);
  EXPECT_EQ(t->draws, 1u);
  t->draw_error = ZARN_EIO;
  testing::internal::CaptureStderr();
  EXPECT_EQ(effect_result_error(ops->draw(&t->actor.node, &record)), ZARN_EIO);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("ACTOR_DRAW_FAILURE bucket=1 class=15 kind=4 id=0 error=5"), std::string::npos) << err;
  EXPECT_EQ(effect_result_error(ops->retire_prepare(&t->actor.node, nullptr)), ZARN_ENOTSUP);
  EffectResult released = ops->release(&t->actor.node);
  EXPECT_EQ(effect_result_error(released), ZARN_OK);
  EXPECT_TRUE(effect_result_done(released));
  EXPECT_TRUE(t->released);
}

TEST(ActorDispatch, CommonDrawDrawsDrawableObjectsWithTheirParts) {
  ActorRig rig;
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const float* parts[2] = {m, m};
  int32_t parents[2] = {-1, 0};
  rig.fixture.model = {0, 2, 2, parts, parents, {0, 0}, 0, nullptr, nullptr};
  TestActor* t = rig.add(0, 0, 6);
  int dc = 0, view = 0;
  WorldObject* o = actor_object(&t->actor);
  o->lit.state &= ~WORLD_OBJECT_DRAWABLE;
  ASSERT_EQ(actor_draw(&t->actor, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(rig.neighbours.draws, 0u);
  o->lit.state |= WORLD_OBJECT_DRAWABLE;
  ASSERT_EQ(actor_draw(&t->actor, &dc, &view, nullptr), ZARN_OK);
  EXPECT_EQ(rig.neighbours.draws, 1u);
  EXPECT_EQ(rig.neighbours.last_part_count, 2u);
  rig.neighbours.draw_ok = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(actor_draw(&t->actor, &dc, &view, nullptr), ZARN_EIO);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ACTOR_COMMON_FAILURE line=125"), std::string::npos);
}

// ---- pose history ------------------------------------------------------------------------------

void translation(float m[16], float x) {
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  memcpy(m, identity, 64);
  // Matrices keep the translation in the last row, elements 12 to 14.
  m[12] = x;
}

TEST(PoseHistory, FractionOneGivesTheNextSlotUnchanged) {
  PoseHistory* h = nullptr;
  float a[16], b[16];
  translation(a, 10.0f);
  translation(b, 20.0f);
  // The numbers are step counter 10, rate 90, lag 1 and fraction 0. The wanted moment is counter -
  // lag + fraction: at counter 12 with fraction 0.5 it is 11.5, halfway between the slots of 11
  // and 12, so x = (10 + 40) / 2 = 25.
  PoseRequest req = {{1, 2}, 10, 90, 1, 0.0f};
  const float* out = nullptr;
  ASSERT_EQ(pose_history_select(&h, &req, b, 1, &out), ZARN_OK);
  req.step_counter = 11;
  req.fraction = 1.0f;
  ASSERT_EQ(pose_history_select(&h, &req, a, 1, &out), ZARN_OK);
  req.step_counter = 12;
  float c[16];
  translation(c, 40.0f);
  // 0.3 has no exact float, so arithmetic such as a + (b - a) * 1 could change its last bits,
  // where a plain copy cannot.
  c[13] = 0.3f;  // must come back bit for bit
  ASSERT_EQ(pose_history_select(&h, &req, c, 1, &out), ZARN_OK);
  EXPECT_EQ(memcmp(out, c, 64), 0) << "target 11 with fraction 1 is the slot of 12, unblended";
  req.fraction = 0.5f;
  ASSERT_EQ(pose_history_select(&h, &req, c, 1, &out), ZARN_OK);
  EXPECT_EQ(out[12], 25.0f) << "halfway from 11 to 12";
  req.fraction = 0.0f;
  ASSERT_EQ(pose_history_select(&h, &req, c, 1, &out), ZARN_OK);
  EXPECT_EQ(memcmp(out, a, 64), 0);
  // A null request drops the history and hands back the caller's own matrix, not a copy.
  ASSERT_EQ(pose_history_select(&h, nullptr, c, 1, &out), ZARN_OK);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(out, c);
}

TEST(PoseHistory, BadRequestsAreRefused) {
  float m[16];
  translation(m, 0);
  // The largest lag depends on the rate: 2 is refused at 60, 3 at 90. A lag above the counter
  // would ask for a moment before step 0.
  struct Case {
    const char* name;
    PoseRequest req;
  } cases[] = {
      {"rate 75", {{0, 0}, 5, 75, 1, 0.0f}},   {"lag 0", {{0, 0}, 5, 90, 0, 0.0f}},
      {"lag 2 at 60", {{0, 0}, 5, 60, 2, 0.0f}}, {"lag 3 at 90", {{0, 0}, 5, 90, 3, 0.0f}},
      {"lag above counter", {{0, 0}, 1, 90, 2, 0.0f}}, {"fraction above 1", {{0, 0}, 5, 90, 1, 1.5f}},
      {"fraction NaN", {{0, 0}, 5, 90, 1, NAN}},
  };
  for (const Case& c : cases) {
    PoseHistory* h = nullptr;
    const float* out = m;
    EXPECT_EQ(pose_history_select(&h, &c.req, m, 1, &out), ZARN_EINVAL) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_EQ(h, nullptr) << c.name;
  }
  PoseHistory* h = nullptr;
  const float* out = nullptr;
  PoseRequest huge = {{0, 0}, 5, 90, 1, 0.0f};
  // m holds a single matrix, so the refusal must come before anything is copied.
  EXPECT_EQ(pose_history_select(&h, &huge, m, UINT32_MAX, &out), ZARN_EOVERFLOW);
}

TEST(Mat4Blend, RowsStayOrthogonalAndKeepTheirLength) {
  // A quarter turn about z, blended halfway, gives the eighth turn.
  float a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  float b[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 8, 0, 0, 1};
  float out[16];
  // Halfway between (1, 0, 0) and (0, 1, 0) is (0.5, 0.5, 0), just 0.707 long; scaled back to
  // length 1 it is (0.707, 0.707, 0). The translation is blended plainly, 0 and 8 giving 4.
  mat4_blend(out, a, b, 0.5f);
  EXPECT_NEAR(out[0], 0.70710678f, 1e-6);
  EXPECT_NEAR(out[1], 0.70710678f, 1e-6);
  EXPECT_NEAR(out[4], -0.70710678f, 1e-6);
  EXPECT_NEAR(out[0] * out[4] + out[1] * out[5], 0.0f, 1e-6);
  EXPECT_EQ(out[12], 4.0f);
  mat4_blend(out, a, b, 0.0f);
  EXPECT_EQ(memcmp(out, a, 64), 0);
  float skew[16] = {1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // rows not orthogonal
  mat4_blend(out, a, skew, 0.5f);
  // 48 bytes are the three rotation rows; the translation row is left out of the comparison.
  EXPECT_EQ(memcmp(out, a, 48), 0) << "a's rotation is kept";
}

}  // namespace

namespace {

TEST(GameActors, TheLoopsTableForwardsToTheRegistry) {
  const GameActorsOps* unbuilt = game_neighbours_unbuilt()->actors;
  ASSERT_NE(unbuilt, nullptr);
  ActorRig rig;
  int done = 1;
  // The unbuilt table refuses the step and still clears done, so a caller does not count a step
  // that never ran.
  EXPECT_EQ(unbuilt->world_step(nullptr, &rig.registry, &rig.owner, nullptr, nullptr, nullptr, nullptr, &rig.rate90,
                                &done),
            ZARN_ENOTSUP);
  EXPECT_EQ(done, 0);
  GameNeighbours n = *game_neighbours_unbuilt();
  // A table of refusing functions counts as complete too, so completeness does not mean that the
  // calls will succeed.
  EXPECT_TRUE(game_neighbours_complete(&n));
  n.actors = game_actors_ops();
  EXPECT_TRUE(game_neighbours_complete(&n));
  rig.add(0);
  ASSERT_EQ(n.actors->actor_registry_stepping_begin(nullptr, &rig.registry, &rig.owner, 90), ZARN_OK);
  ASSERT_EQ(n.actors->world_step(nullptr, &rig.registry, &rig.owner, &rig.step_context, &rig.world, &rig.module_step,
                                 &rig.course, &rig.rate90, &done),
            ZARN_OK);
  EXPECT_EQ(done, 1);
  StepResult r;
  ASSERT_EQ(n.actors->actor_registry_stepping_close(nullptr, &rig.registry, &rig.owner, &r), ZARN_OK);
  EXPECT_EQ(r.done, 1u);
  ASSERT_EQ(n.actors->actor_registry_quiesce(nullptr, &rig.registry, &r), ZARN_OK);
  EXPECT_EQ(n.actors->actor_registry_bucket_retire_set(nullptr, &rig.registry, 0, 256, &r), ZARN_EINVAL);
}

}  // namespace
