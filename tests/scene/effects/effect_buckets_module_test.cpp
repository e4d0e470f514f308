// The game module's set: opened by a gameplay with its scene state, closed once the actor
// world and the presentation have let it go.
#include <gtest/gtest.h>

#include <memory>

#include "game/loop/game_module.h"
#include "game/loop/gameplay_load.h"
#include "game/actors/slot_job.h"
#include "game/loop/race_session.h"
#include "host/common/status.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"

namespace {

// A module and one gameplay context wired to each other through raw pointers, with the context's
// scene state made up front. The context is declared after the module, so it is destroyed first.
struct Gameplay {
  std::unique_ptr<GameModule> module{new GameModule()};
  std::unique_ptr<GameplayContext> ctx{new GameplayContext()};
  Gameplay() {
    ctx->module = module.get();
    ctx->initialised = 1;
    module->gameplay_context = ctx.get();
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(scene_state_make(ctx.get()), 0);
  }
  ~Gameplay() {
    // The set may already be closed, in which case there is nothing to reset. Otherwise a delegate
    // left over from a failed test would make the close answer ZARN_EBUSY.
    if (EffectBuckets* s = effect_buckets_of(ctx.get())) {
      for (ActorRegistry*& d : s->delegates) d = nullptr;
    }
    // Cleared without being read: a record that lived on the test's stack is already gone when
    // this destructor runs.
    ctx->presentation_record = nullptr;
    // The close has to come before the free, since scene_state_free refuses while the state still
    // records an open set.
    effect_buckets_module_close(ctx.get());
    scene_state_free(ctx.get());
  }
};

EffectResult release_now(EffectNode* n) {
  effect_node_unlink(n);
  return effect_result_make(0, 0, true);
}
EffectResult answer(EffectNode*, EffectNode*) { return effect_result_make(0, 0, true); }
// The slots are release, retire prepare, retire finish, draw, update and step. The walk slots may
// be null as long as no walk reaches the node; insert accepts such a node.
const EffectNodeOps kOps = {release_now, answer, answer, nullptr, nullptr, nullptr};

TEST(EffectBucketsModule, OpensNineBucketsWithBucketOneStaged) {
  Gameplay g;
  ASSERT_EQ(effect_buckets_module_open(g.ctx.get()), 0);
  EffectBuckets* s = effect_buckets_of(g.ctx.get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s, g.module->effect_buckets);
  EXPECT_EQ(s->count, 9);
  for (int b = 0; b < 9; ++b) EXPECT_EQ(s->buckets[b].flags, b == 1 ? (uint32_t)EFFECT_BUCKET_STAGED : 0u) << b;
  EXPECT_EQ(scene_state_of(g.ctx.get())->effect_buckets_opened, 1u);
  EXPECT_EQ(effect_buckets_module_open(g.ctx.get()), ZARN_EBUSY) << "opened by this gameplay";
  EXPECT_EQ(scene_state_free(g.ctx.get()), ZARN_EBUSY) << "the record outlives the open set";
  // Another gameplay of the same module finds the set open.
  std::unique_ptr<GameplayContext> other{new GameplayContext()};
  // The second context has its own scene state but shares the module, so the refusal comes from
  // the module's set and not from this context's own record.
  other->module = g.module.get();
  other->initialised = 1;
  ASSERT_EQ(scene_state_make(other.get()), 0);
  EXPECT_EQ(effect_buckets_module_open(other.get()), ZARN_EBUSY);
  EXPECT_EQ(effect_buckets_module_close(other.get()), 0) << "it never opened the set";
  EXPECT_NE(effect_buckets_of(g.ctx.get()), nullptr);
  EXPECT_EQ(scene_state_free(other.get()), 0);
}

TEST(EffectBucketsModule, OpenRefusesAContextThatIsNotReady) {
  Gameplay g;
  // One precondition is broken at a time and then restored, so each ZARN_EINVAL has a single
  // cause.
  g.ctx->initialised = 0;
  EXPECT_EQ(effect_buckets_module_open(g.ctx.get()), ZARN_EINVAL);
  g.ctx->initialised = 1;
  g.ctx->module = nullptr;
  EXPECT_EQ(effect_buckets_module_open(g.ctx.get()), ZARN_EINVAL);
  EXPECT_EQ(effect_buckets_module_close(g.ctx.get()), ZARN_EINVAL);
  g.ctx->module = g.module.get();
  EXPECT_EQ(effect_buckets_module_open(nullptr), ZARN_EINVAL);
  std::unique_ptr<GameplayContext> bare{new GameplayContext()};
  bare->module = g.module.get();
  bare->initialised = 1;
  EXPECT_EQ(effect_buckets_module_open(bare.get()), ZARN_EINVAL) << "no scene state";
  // None of the refused opens may leave a set behind in the module.
  EXPECT_EQ(g.module->effect_buckets, nullptr);
}

TEST(EffectBucketsModule, CloseWaitsForTheActorWorldAndThePresentation) {
  Gameplay g;
  EXPECT_EQ(effect_buckets_module_close(g.ctx.get()), 0) << "never opened";
  ASSERT_EQ(effect_buckets_module_open(g.ctx.get()), 0);
  EffectBuckets* s = effect_buckets_of(g.ctx.get());
  // The node lives on the stack and is destroyed before the fixture, so it must be unlinked before
  // the test ends. The successful close further down does that.
  EffectNode job{&kOps, nullptr, nullptr, nullptr};
  ASSERT_EQ(effect_bucket_insert(s, 4, &job), 0);
  int registry = 0;
  // An int is no registry; the pointer only has to be non-null for the close to hold back.
  s->delegates[8] = reinterpret_cast<ActorRegistry*>(&registry);
  ASSERT_EQ(effect_buckets_module_close(g.ctx.get()), ZARN_EBUSY);
  s->delegates[8] = nullptr;
  PresentationRecord presentation{};
  // One below the threshold still refuses and the threshold itself lets the close through, which
  // pins the boundary from both sides.
  presentation.close_state = PRESENT_CLOSE_LAST - 1;
  g.ctx->presentation_record = &presentation;
  ASSERT_EQ(effect_buckets_module_close(g.ctx.get()), ZARN_EBUSY);
  // In a circular list with one node, next points back to the bucket's head. A refused close must
  // therefore not have begun releasing.
  EXPECT_EQ(job.next, &s->buckets[4].live) << "still linked";
  presentation.close_state = PRESENT_CLOSE_LAST;
  EXPECT_EQ(effect_buckets_module_close(g.ctx.get()), 0);
  EXPECT_EQ(job.next, nullptr);
  EXPECT_EQ(g.module->effect_buckets, nullptr);
  EXPECT_EQ(scene_state_of(g.ctx.get())->effect_buckets_opened, 0u);
  EXPECT_EQ(effect_buckets_module_close(g.ctx.get()), 0) << "a second close";
  // Opened again for the next race.
  EXPECT_EQ(effect_buckets_module_open(g.ctx.get()), 0);
}

TEST(EffectBucketsModule, CloseWaitsForAPendingRelease) {
  Gameplay g;
  ASSERT_EQ(effect_buckets_module_open(g.ctx.get()), 0);
  EffectBuckets* s = effect_buckets_of(g.ctx.get());
  // Static, so that the lambda needs no capture and converts to a plain function pointer. It is
  // set again on each run because a static keeps its value when the test is repeated.
  static int refusals;
  refusals = 1;
  EffectNodeOps slow = kOps;
  slow.release = [](EffectNode* n) {
    // With refusals at 1 the first call sees 1 > 0 and answers not done; the second sees 0 > 0,
    // unlinks the node and answers done.
    if (refusals-- > 0) return effect_result_make(0, 0, false);
    effect_node_unlink(n);
    return effect_result_make(0, 0, true);
  };
  EffectNode job{&slow, nullptr, nullptr, nullptr};
  ASSERT_EQ(effect_bucket_insert(s, 6, &job), 0);
  EXPECT_EQ(effect_buckets_module_close(g.ctx.get()), ZARN_EBUSY);
  EXPECT_NE(g.module->effect_buckets, nullptr);
  EXPECT_EQ(effect_buckets_module_close(g.ctx.get()), 0);
  EXPECT_EQ(g.module->effect_buckets, nullptr);
}

}  // namespace

namespace {

EffectResult fail_update(EffectNode*, const EffectUpdateRecord*) { return effect_result_make(5, 0, false); }
const EffectNodeOps kFailing = {release_now, answer, answer, nullptr, fail_update, nullptr};

// The failure line names the gameplay's job slot the node is, found through the update
// arguments' module.
TEST(EffectBucketsModule, UpdateFailuresNameTheJobSlot) {
  Gameplay g;
  ASSERT_EQ(effect_buckets_module_open(g.ctx.get()), 0);
  EffectBuckets* s = effect_buckets_of(g.ctx.get());
  std::unique_ptr<SlotJob> job{new SlotJob()};
  job->node.ops = &kFailing;
  // The update can tell this node from others only by going from the arguments' module to its
  // gameplay and on to this pointer.
  g.ctx->slot_job = job.get();
  ASSERT_EQ(effect_bucket_insert(s, 2, &job->node), 0);
  EffectNode other{&kFailing, nullptr, nullptr, nullptr};
  ASSERT_EQ(effect_bucket_insert(s, 3, &other), 0);
  EffectUpdateRecord args{};
  args.module = g.module.get();
  EffectUpdateRecord bare{};
  // Starts a fresh count of failure lines before the capture, so failures from earlier tests
  // neither use up the cap nor add text to the comparison.
  effect_failures_report();
  testing::internal::CaptureStderr();
  EXPECT_EQ(effect_bucket_update(s, 2, &args), 5);
  EXPECT_EQ(effect_bucket_update(s, 3, &args), 5);
  // The same node as in the first update, but these arguments carry no module, so the slot cannot
  // be looked up and the line says "other".
  EXPECT_EQ(effect_bucket_update(s, 2, &bare), 5);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "EFFECT_UPDATE_FAILURE bucket=2 kind=surface error=5\n"
            "EFFECT_UPDATE_FAILURE bucket=3 kind=other error=5\n"
            "EFFECT_UPDATE_FAILURE bucket=2 kind=other error=5\n");
  // Both nodes are destroyed before the fixture closes the set, so they have to leave the lists
  // here.
  EXPECT_EQ(effect_bucket_release(s, 2), 0);
  EXPECT_EQ(effect_bucket_release(s, 3), 0);
  g.ctx->slot_job = nullptr;
}

}  // namespace
