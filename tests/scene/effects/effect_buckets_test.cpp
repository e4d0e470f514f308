// The effect buckets over recording nodes whose slots act on the set while a walk runs.
#include "scene/effects/effect_buckets.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/common/status.h"

namespace {

struct Rig;

// A node that records its calls; its slots run the scripted action, if any.
struct TestNode {
  // of() and order() cast an EffectNode pointer straight to a TestNode, which works only while
  // this member sits at offset zero.
  EffectNode node;  // first
  Rig* rig;
  int id;
  std::function<int(TestNode*)> on_call;  // update, draw and step
  // Release: answers "not yet" this many times, then unlinks itself and answers done.
  int release_refusals = 0;
  // Returned together with "done", so the node is gone even though its release reports an error.
  int release_error = 0;
  int releases = 0;
  bool released = false;
  // Retirement answers (flag byte of prepare and finish, per live node id; -1 none).
  int match_id = -1;
  // Handed back as the flag of the finish answer: 0 places the staged node after its match, 1
  // makes it take the match's place and has the match released.
  int replace = 0;
  bool stay_linked = false;  // a release that answers done but leaves the node linked
};

// A set of nine buckets together with the nodes linked into it. The destructor body closes the set
// while the nodes still exist, because members are destroyed only after the body has run.
struct Rig {
  EffectBuckets set{};
  std::vector<std::unique_ptr<TestNode>> nodes;
  std::vector<int> calls;  // ids in call order
  // The deepest walk_depth any node saw during its slot; 2 means a walk ran inside another one.
  int depth_seen = 0;

  Rig() { EXPECT_EQ(effect_buckets_open(&set, 9), 0); }
  ~Rig() {
    // Whatever a case left behind: releases finish at once from here on.
    for (auto& n : nodes)
      if (n) n->release_refusals = 0;
    if (set.open) {
      for (ActorRegistry*& d : set.delegates) d = nullptr;
      // A close is refused while a walk counts as running, so a depth left behind by a failed case
      // is reset first.
      set.walk_depth = 0;
      effect_buckets_close(&set);
    }
  }
  TestNode* make(int id);
  // An insert goes to the head of the live list, or of the staged list once
  // effect_bucket_stage_inserts was called for the bucket.
  TestNode* add(int bucket, int id) {
    TestNode* n = make(id);
    EXPECT_EQ(effect_bucket_insert(&set, bucket, &n->node), 0);
    return n;
  }
  // Inserted 4, 3, 2, 1, 0: the walk meets 0 first.
  void five(int bucket = 2) {
    for (int id = 4; id >= 0; --id) add(bucket, id);
  }
  // Null for an id that was skipped, as make() fills gaps with empty pointers.
  TestNode* at(int id) { return nodes[(size_t)id].get(); }
  // Reads the links directly from the head round to the head again, so looking at a list calls no
  // slot and parks no cursor.
  std::vector<int> order(int bucket, bool staged = false) {
    std::vector<int> ids;
    EffectNode* s = staged ? &set.buckets[bucket].staged : &set.buckets[bucket].live;
    for (EffectNode* n = s->next; n != s; n = n->next) ids.push_back(((TestNode*)n)->id);
    return ids;
  }
};

TestNode* of(EffectNode* n) { return (TestNode*)n; }

EffectResult t_release(EffectNode* n) {
  TestNode* t = of(n);
  ++t->releases;
  // With two refusals the first two calls answer "not yet" and the third finishes, leaving
  // releases at 3.
  if (t->release_refusals > 0) {
    --t->release_refusals;
    return effect_result_make(0, 0, false);
  }
  if (!t->stay_linked) effect_node_unlink(n);
  t->released = true;
  return effect_result_make(t->release_error, 0, true);
}
EffectResult t_prepare(EffectNode* staged, EffectNode* live) {
  // Flag 1 reports that this live node is the match. Ids start at 0, so a match_id of -1 matches
  // nothing.
  return effect_result_make(0, of(staged)->match_id == of(live)->id ? 1 : 0, true);
}
EffectResult t_finish(EffectNode* staged, EffectNode*) { return effect_result_make(0, (uint32_t)of(staged)->replace, true); }
// Shared by draw, update and step. The id is recorded before the action runs, so the calls of a
// nested walk appear after the node that started it.
EffectResult t_call(EffectNode* n) {
  TestNode* t = of(n);
  t->rig->calls.push_back(t->id);
  if (t->rig->set.walk_depth > t->rig->depth_seen) t->rig->depth_seen = t->rig->set.walk_depth;
  return effect_result_make(t->on_call ? t->on_call(t) : 0, 0, false);
}
EffectResult t_draw(EffectNode* n, const EffectDrawArgs*) { return t_call(n); }
EffectResult t_update(EffectNode* n, const EffectUpdateRecord*) { return t_call(n); }

const EffectNodeOps kOps = {t_release, t_prepare, t_finish, t_draw, t_update, t_call};

TestNode* Rig::make(int id) {
  auto n = std::make_unique<TestNode>();
  n->node.ops = &kOps;
  n->rig = this;
  n->id = id;
  // The size never shrinks: five() makes id 4 first, and the smaller ids then keep the five
  // entries. Growing during a walk moves only the owning pointers; the nodes stay where they are
  // on the heap, so list links remain valid.
  nodes.resize(std::max(nodes.size(), (size_t)id + 1));
  nodes[(size_t)id] = std::move(n);
  return nodes[(size_t)id].get();
}

const EffectDrawArgs kDraw = {};
// Zeroed arguments have no module, which is why update failures in these tests are logged as
// kind=other.
const EffectUpdateRecord kUpdate = {};

enum Walk { UPDATE, DRAW, STEP };
// The default bucket is the one five() fills.
int run(Rig* r, Walk w, int bucket = 2) {
  switch (w) {
    case UPDATE: return effect_bucket_update(&r->set, bucket, &kUpdate);
    case DRAW: return effect_bucket_draw(&r->set, bucket, &kDraw);
    default: return effect_bucket_step(&r->set, bucket);
  }
}

// ---- walk safety ----

struct WalkCase {
  // One scripted walk over the nodes 0 to 4: arm installs the action, then the result, the order
  // of calls and the remaining live list are compared.
  const char* what;
  Walk walk;
  std::function<void(Rig*)> arm;
  int result;
  std::vector<int> calls;
  std::vector<int> left;  // the live list after the walk
};

TEST(EffectBucketWalk, NodesActingDuringTheirSlotsKeepTheWalkInPlace) {
  const WalkCase cases[] = {
      {"a node unlinking itself goes on with its former successor", UPDATE,
       [](Rig* r) { r->at(1)->on_call = [](TestNode* t) { return effect_node_unlink(&t->node), 0; }; }, 0,
       {0, 1, 2, 3, 4}, {0, 2, 3, 4}},
      {"a node unlinking its successor goes on with the one after", DRAW,
       [](Rig* r) { r->at(1)->on_call = [r](TestNode*) { return effect_node_unlink(&r->at(2)->node), 0; }; }, 0,
       {0, 1, 3, 4}, {0, 1, 3, 4}},
      {"unlinking its successor during update too", UPDATE,
       [](Rig* r) { r->at(1)->on_call = [r](TestNode*) { return effect_node_unlink(&r->at(2)->node), 0; }; }, 0,
       {0, 1, 3, 4}, {0, 1, 3, 4}},
      {"unlinking the last node ends the walk with 0", STEP,
       [](Rig* r) { r->at(3)->on_call = [r](TestNode*) { return effect_node_unlink(&r->at(4)->node), 0; }; }, 0,
       {0, 1, 2, 3}, {0, 1, 2, 3}},
      {"the last node unlinking itself", DRAW,
       [](Rig* r) { r->at(4)->on_call = [](TestNode* t) { return effect_node_unlink(&t->node), 0; }; }, 0,
       {0, 1, 2, 3, 4}, {0, 1, 2, 3}},
      {"unlinking an earlier node changes nothing ahead", UPDATE,
       [](Rig* r) { r->at(3)->on_call = [r](TestNode*) { return effect_node_unlink(&r->at(0)->node), 0; }; }, 0,
       {0, 1, 2, 3, 4}, {1, 2, 3, 4}},
      {"a node inserted during the walk is not visited", UPDATE,
       [](Rig* r) {
         // The insert goes to the head, behind the walk's position, so 9 is linked but not called.
         // Making id 9 also leaves entries 5 to 8 empty.
         r->at(2)->on_call = [r](TestNode*) { return effect_bucket_insert(&r->set, 2, &r->make(9)->node); };
       },
       0, {0, 1, 2, 3, 4}, {9, 0, 1, 2, 3, 4}},
      {"a node moved right behind the drawing node is drawn next", DRAW,
       [](Rig* r) {
         // Node 4 is put before 2, directly after the node being drawn. The draw walk then
         // continues with node 1's current successor and meets 4, 2 and 3.
         r->at(1)->on_call = [r](TestNode*) { return effect_node_relink(&r->set, &r->at(4)->node, &r->at(2)->node); };
       },
       0, {0, 1, 4, 2, 3}, {0, 1, 4, 2, 3}},
      {"the update walk goes on with the node it had parked on", UPDATE,
       [](Rig* r) {
         // The same move under update: the walk was already parked on 2, so it continues with 2
         // and 3 and ends. Node 4 now sits behind it and is not called.
         r->at(1)->on_call = [r](TestNode*) { return effect_node_relink(&r->set, &r->at(4)->node, &r->at(2)->node); };
       },
       0, {0, 1, 2, 3}, {0, 1, 4, 2, 3}},
      {"a failing third node stops the walk", DRAW, [](Rig* r) { r->at(2)->on_call = [](TestNode*) { return 5; }; },
       5, {0, 1, 2}, {0, 1, 2, 3, 4}},
      {"a failing step stops the walk", STEP, [](Rig* r) { r->at(0)->on_call = [](TestNode*) { return 34; }; }, 34,
       {0}, {0, 1, 2, 3, 4}},
      {"a nested walk of the same bucket: both finish", UPDATE,
       [](Rig* r) {
         // Traced: the outer walk calls 0 and 1, the inner one calls 0 to 4, and then the outer
         // one resumes with 2, 3 and 4.
         r->at(1)->on_call = [r](TestNode* t) {
           t->on_call = nullptr;  // the nested walk calls it plainly
           return effect_bucket_update(&r->set, 2, &kUpdate);
         };
       },
       0, {0, 1, 0, 1, 2, 3, 4, 2, 3, 4}, {0, 1, 2, 3, 4}},
      {"a nested walk that unlinks the outer walk's next node", DRAW,
       [](Rig* r) {
         r->at(1)->on_call = [r](TestNode* t) {
           t->on_call = nullptr;
           // Node 2 leaves the list during the inner walk, before the outer walk has reached it.
           // The outer walk must resume with 3 and not follow the links of a node that is gone.
           r->at(2)->on_call = [](TestNode* u) { return effect_node_unlink(&u->node), 0; };
           return effect_bucket_draw(&r->set, 2, &kDraw);
         };
       },
       0, {0, 1, 0, 1, 2, 3, 4, 3, 4}, {0, 1, 3, 4}},
      {"the job unlink moves the cursors as well", UPDATE,
       [](Rig* r) {
         r->at(1)->on_call = [r](TestNode*) {
           effect_job_unlink(&r->at(2)->node);
           // The links are cleared by hand here, because a node with a non-null next counts as
           // linked. After effect_node_unlink this is not needed.
           r->at(2)->node.next = r->at(2)->node.prev = nullptr;
           return 0;
         };
       },
       0, {0, 1, 3, 4}, {0, 1, 3, 4}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig per case, so that no list order or scripted action carries over.
    Rig r;
    r.five();
    c.arm(&r);
    EXPECT_EQ(run(&r, c.walk), c.result);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.order(2), c.left);
    EXPECT_EQ(r.set.walk_depth, 0);
    for (auto& n : r.nodes) {
      // Ids that were never made have empty entries, as after the case that inserts node 9.
      if (n) {
        // A finished walk must leave no cursor parked on a node, including walks that failed or
        // were nested.
        EXPECT_EQ(n->node.cursors, nullptr) << n->id;
      }
    }
  }
}

TEST(EffectBucketWalk, NestingCountsDepth) {
  Rig r;
  r.five();
  r.at(0)->on_call = [&r](TestNode* t) {
    // Removes the script before starting the nested step, so the inner walk does not start a third
    // one.
    t->on_call = nullptr;
    return effect_bucket_step(&r.set, 2);
  };
  EXPECT_EQ(run(&r, STEP), 0);
  EXPECT_EQ(r.depth_seen, 2);
  // A negative depth is refused before any slot is called. It is put back to 0 afterwards so that
  // the set can be closed.
  r.set.walk_depth = -1;
  EXPECT_EQ(run(&r, UPDATE), ZARN_EOVERFLOW);
  r.set.walk_depth = 0;
}

TEST(EffectBucketWalk, FailureLinesNameTheBucketAndOrdinal) {
  Rig r;
  r.five();
  r.at(2)->on_call = [](TestNode*) { return 5; };
  // Resets the count of printed lines, so that the cap cannot swallow the lines compared below.
  effect_failures_report();
  testing::internal::CaptureStderr();
  EXPECT_EQ(run(&r, DRAW), 5);
  EXPECT_EQ(run(&r, UPDATE), 5);
  EXPECT_EQ(run(&r, STEP), 5);
  std::string log = testing::internal::GetCapturedStderr();
  char want[128];
  // The ordinal counts from 0, so the third node has ordinal 2. Formatting the pointer with the
  // same %p avoids depending on how the platform's C library spells it.
  snprintf(want, sizeof want, "EFFECT_DRAW_FAILURE bucket=2 ordinal=2 node=%p error=5\n", (void*)&r.at(2)->node);
  std::string update = "EFFECT_UPDATE_FAILURE bucket=2 kind=other error=5\n";
  EXPECT_EQ(log, want + update) << "the step walk prints nothing";
  effect_failures_report();
}

TEST(EffectBucketWalk, FailureLinesAreCappedAndCountedForTheReport) {
  Rig r;
  r.add(3, 0)->on_call = [](TestNode*) { return 5; };
  effect_failures_report();  // a fresh race
  testing::internal::CaptureStderr();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(run(&r, DRAW, 3), 5);
  // 40 failures against a cap of 32 printed lines leave 8 counted only.
  EXPECT_EQ(effect_failures_suppressed(), 8u);
  effect_failures_report();
  EXPECT_EQ(effect_failures_suppressed(), 0u);
  EXPECT_EQ(run(&r, DRAW, 3), 5);
  std::string log = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  // The space before "bucket" in the pattern keeps the SUPPRESSED line out of the count. Advancing
  // by one after a hit stops the search from finding the same line again.
  for (size_t at = 0; (at = log.find("EFFECT_DRAW_FAILURE bucket", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 33u) << "32, then one more after the report";
  size_t count = log.find("EFFECT_DRAW_FAILURE_SUPPRESSED count=8\n");
  // Fatal, because the position found is the starting point of the next search.
  ASSERT_NE(count, std::string::npos);
  EXPECT_NE(log.find("EFFECT_DRAW_FAILURE bucket", count), std::string::npos) << "the next race prints again";
  effect_failures_report();
}

TEST(EffectBucketWalk, DrawAllWalksTheGameOrderAndStopsAtAFailure) {
  Rig r;
  // Each bucket gets one node whose id is the bucket number, so the recorded ids give the bucket
  // order directly. Buckets 0, 7 and 8 are filled as well, to show that this walk leaves them out.
  for (int b : {4, 3, 2, 6, 5, 1, 0, 7, 8}) r.add(b, b);
  EXPECT_EQ(effect_buckets_draw_all(&r.set, &kDraw), 0);
  EXPECT_EQ(r.calls, (std::vector<int>{1, 5, 6, 2, 3, 4}));
  r.calls.clear();
  r.at(2)->on_call = [](TestNode*) { return 16; };
  EXPECT_EQ(effect_buckets_draw_all(&r.set, &kDraw), 16);
  // Bucket 2 comes fourth in the order; its error ends the whole draw, so 3 and 4 are not reached.
  EXPECT_EQ(r.calls, (std::vector<int>{1, 5, 6, 2}));
}

// ---- insert, arguments ----

TEST(EffectBucketInsert, RefusalsChangeNothing) {
  Rig r;
  TestNode* a = r.add(2, 0);
  r.add(2, 1);
  // A linked node is refused for its own bucket and for any other: accepting it would overwrite
  // links that its neighbours still rely on.
  EXPECT_EQ(effect_bucket_insert(&r.set, 2, &a->node), ZARN_EBUSY);
  EXPECT_EQ(effect_bucket_insert(&r.set, 3, &a->node), ZARN_EBUSY);
  EXPECT_EQ(r.order(2), (std::vector<int>{1, 0}));
  EXPECT_TRUE(effect_bucket_empty(&r.set, 3));
  // A bucket with a delegate takes actors only.
  r.set.delegates[1] = (ActorRegistry*)&r;  // never called by an insert
  TestNode* b = r.make(2);
  EXPECT_EQ(effect_bucket_insert(&r.set, 1, &b->node), ZARN_ENOTSUP);
  EXPECT_EQ(b->node.next, nullptr);
  r.set.delegates[1] = nullptr;
  r.set.delegates[8] = (ActorRegistry*)&r;
  // A bucket with a delegate cannot be switched to staging either, as it takes no inserts of plain
  // nodes.
  EXPECT_EQ(effect_bucket_stage_inserts(&r.set, 8), ZARN_ENOTSUP);
  r.set.delegates[8] = nullptr;
  // Missing slots.
  EffectNodeOps partial = kOps;
  // Retirement slots are checked at insert, unlike the walk slots, which are checked only when a
  // walk needs them.
  partial.retire_finish = nullptr;
  b->node.ops = &partial;
  EXPECT_EQ(effect_bucket_insert(&r.set, 2, &b->node), ZARN_EINVAL);
  b->node.ops = nullptr;
  EXPECT_EQ(effect_bucket_insert(&r.set, 2, &b->node), ZARN_EINVAL);
  b->node.ops = &kOps;
}

TEST(EffectBucketInsert, BadArgumentsGive22) {
  Rig r;
  TestNode* n = r.make(0);
  EffectBuckets closed{};
  // The valid indices are 0 to 8, so -1 and 9 are the nearest values outside the range on either
  // side.
  for (int bucket : {-1, 9, 100}) {
    EXPECT_EQ(effect_bucket_insert(&r.set, bucket, &n->node), ZARN_EINVAL);
    EXPECT_EQ(effect_bucket_update(&r.set, bucket, &kUpdate), ZARN_EINVAL);
    EXPECT_EQ(effect_bucket_draw(&r.set, bucket, &kDraw), ZARN_EINVAL);
    EXPECT_EQ(effect_bucket_step(&r.set, bucket), ZARN_EINVAL);
    EXPECT_EQ(effect_bucket_release(&r.set, bucket), ZARN_EINVAL);
    EXPECT_EQ(effect_bucket_stage_inserts(&r.set, bucket), ZARN_EINVAL);
    EXPECT_EQ(effect_bucket_first(&r.set, bucket), nullptr);
    // Filled with ones, so that a done of 0 afterwards proves the refused call wrote it.
    StepResult out{1, 1, 1, 1};
    EXPECT_EQ(effect_bucket_retire(&r.set, bucket, &out), ZARN_EINVAL);
    EXPECT_EQ(out.done, 0u);
  }
  EXPECT_EQ(effect_bucket_insert(nullptr, 1, &n->node), ZARN_EINVAL);
  EXPECT_EQ(effect_bucket_insert(&r.set, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(effect_bucket_insert(&closed, 1, &n->node), ZARN_EINVAL);
  EXPECT_EQ(effect_bucket_update(&r.set, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(effect_bucket_draw(&r.set, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(effect_bucket_step(&closed, 1), ZARN_EINVAL);
  EXPECT_EQ(effect_bucket_retire(&r.set, 1, nullptr), ZARN_EINVAL);
  EXPECT_EQ(effect_buckets_open(&r.set, 9), ZARN_EINVAL) << "already open";
  EXPECT_EQ(effect_buckets_open(&closed, -1), ZARN_EINVAL);
  // Unlinking null must simply return; there is no result to check.
  effect_node_unlink(nullptr);
  effect_job_unlink(nullptr);
}

TEST(EffectBucketInsert, MissingWalkSlotGives129) {
  // Before the rig: its close still calls the node through these ops.
  EffectNodeOps no_step = kOps;
  // Insert accepts a node without a step slot, and the error appears when the step walk comes to
  // it.
  no_step.step = nullptr;
  Rig r;
  TestNode* n = r.make(0);
  n->node.ops = &no_step;
  ASSERT_EQ(effect_bucket_insert(&r.set, 4, &n->node), 0);
  EXPECT_EQ(effect_bucket_step(&r.set, 4), ZARN_ENOTSUP);
}

TEST(EffectBucketRelink, MovesBeforeANodeOrToTheEndOfTheLiveList) {
  Rig r;
  r.five();
  // The last argument is the node to move in front of, and null means the end of the list. From 0
  // 1 2 3 4 this gives 0 4 1 2 3, and moving 0 to the end then gives 4 1 2 3 0.
  EXPECT_EQ(effect_node_relink(&r.set, &r.at(4)->node, &r.at(1)->node), 0);
  EXPECT_EQ(r.order(2), (std::vector<int>{0, 4, 1, 2, 3}));
  EXPECT_EQ(effect_node_relink(&r.set, &r.at(0)->node, nullptr), 0);
  EXPECT_EQ(r.order(2), (std::vector<int>{4, 1, 2, 3, 0}));
  // A staged node relinked goes into the live list.
  ASSERT_EQ(effect_bucket_stage_inserts(&r.set, 2), 0);
  TestNode* s = r.add(2, 7);
  EXPECT_EQ(r.order(2, true), (std::vector<int>{7}));
  EXPECT_EQ(effect_node_relink(&r.set, &s->node, nullptr), 0);
  EXPECT_EQ(r.order(2), (std::vector<int>{4, 1, 2, 3, 0, 7}));
  EXPECT_TRUE(r.order(2, true).empty());
  TestNode* loose = r.make(8);
  // Refused whether the unlinked node is the one to move or the one to move in front of; a node
  // cannot be placed before itself either.
  EXPECT_EQ(effect_node_relink(&r.set, &loose->node, nullptr), ZARN_EINVAL);
  EXPECT_EQ(effect_node_relink(&r.set, &s->node, &loose->node), ZARN_EINVAL);
  EXPECT_EQ(effect_node_relink(&r.set, &s->node, &s->node), ZARN_EINVAL);
}

TEST(EffectBucketRelink, AWalkFollowsARelinkedNode) {
  Rig r;
  r.five();
  // Node 1 moves node 2 to the end: the walk goes on with 3, 4 and meets 2 last.
  r.at(1)->on_call = [&r](TestNode*) { return effect_node_relink(&r.set, &r.at(2)->node, nullptr); };
  // The update had parked on 2 while node 1 ran, so the relink has to move the cursor on to 3. A
  // cursor that travelled with node 2 would reach the end of the list and skip 3 and 4.
  EXPECT_EQ(run(&r, UPDATE), 0);
  EXPECT_EQ(r.calls, (std::vector<int>{0, 1, 3, 4, 2}));
}

// ---- retirement ----

TEST(EffectBucketRetire, EmptyStagedListFinishesAtOnce) {
  Rig r;
  StepResult out{};
  // The call's return value says whether it could run, while done and error2 carry the outcome.
  // The poll variant returns the outcome directly.
  EXPECT_EQ(effect_bucket_retire(&r.set, 4, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error2, 0);
  EXPECT_EQ(effect_bucket_retire_poll(&r.set, 4), 0);
}

TEST(EffectBucketRetire, GameAnswersPutStagedNodesAtTheHeadInTheOrderTaken) {
  Rig r;
  r.add(2, 0);
  r.add(2, 1);
  // From here on inserts into bucket 2 collect in the staged list and join the live list only
  // through a retirement.
  ASSERT_EQ(effect_bucket_stage_inserts(&r.set, 2), 0);
  for (int id = 2; id <= 4; ++id) r.add(2, id);
  EXPECT_EQ(r.order(2), (std::vector<int>{1, 0}));
  EXPECT_EQ(r.order(2, true), (std::vector<int>{4, 3, 2}));
  EXPECT_EQ(effect_bucket_retire_poll(&r.set, 2), 0);
  // Taken 4, 3, 2, each put at the head.
  EXPECT_EQ(r.order(2), (std::vector<int>{2, 3, 4, 1, 0}));
  EXPECT_TRUE(r.order(2, true).empty());
  EXPECT_EQ(r.set.retiring, 0);
}

TEST(EffectBucketRetire, AMatchPlacesAfterOrReplaces) {
  Rig r;
  r.add(3, 0);
  r.add(3, 1);  // live: 1, 0
  ASSERT_EQ(effect_bucket_stage_inserts(&r.set, 3), 0);
  TestNode* after = r.add(3, 5);
  // The live list is 1 0 and the match is 1, so 5 lands between them.
  after->match_id = 1;
  EXPECT_EQ(effect_bucket_retire_poll(&r.set, 3), 0);
  EXPECT_EQ(r.order(3), (std::vector<int>{1, 5, 0}));
  // Staging stays in force after a retirement, so 6 is staged again without another call. It
  // matches 5 and takes its place between 1 and 0.
  TestNode* replacing = r.add(3, 6);
  replacing->match_id = 5;
  replacing->replace = 1;
  EXPECT_EQ(effect_bucket_retire_poll(&r.set, 3), 0);
  EXPECT_EQ(r.order(3), (std::vector<int>{1, 6, 0}));
  EXPECT_TRUE(r.at(5)->released);
  EXPECT_EQ(r.at(5)->node.next, nullptr);
}

TEST(EffectBucketRetire, ANotYetReleaseHoldsEveryWalkUntilFinished) {
  Rig r;
  r.add(3, 0);
  r.add(5, 1);
  ASSERT_EQ(effect_bucket_stage_inserts(&r.set, 3), 0);
  TestNode* n = r.add(3, 2);
  n->match_id = 0;
  n->replace = 1;
  r.at(0)->release_refusals = 2;
  StepResult out{};
  EXPECT_EQ(effect_bucket_retire(&r.set, 3, &out), ZARN_EBUSY);
  EXPECT_EQ(out.done, 0u);
  // Node 0 has already left the live list although its release is unfinished; only its replacement
  // remains.
  EXPECT_EQ(r.order(3), (std::vector<int>{2}));
  // The hold covers the whole set: bucket 5 took no part in the retirement and is refused as well.
  for (int b : {3, 5}) {
    EXPECT_EQ(effect_bucket_update(&r.set, b, &kUpdate), ZARN_EBUSY);
    EXPECT_EQ(effect_bucket_draw(&r.set, b, &kDraw), ZARN_EBUSY);
    EXPECT_EQ(effect_bucket_step(&r.set, b), ZARN_EBUSY);
  }
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(effect_buckets_close(&r.set), ZARN_EBUSY) << "the retirement is still running";
  EXPECT_EQ(effect_bucket_retire(&r.set, 3, &out), ZARN_EBUSY);  // second refusal
  EXPECT_EQ(effect_bucket_retire(&r.set, 3, &out), 0);
  EXPECT_EQ(out.done, 1u);
  // One release call for each of the three retire calls, so the refused close in between did not
  // retry the release itself.
  EXPECT_EQ(r.at(0)->releases, 3);
  EXPECT_EQ(run(&r, STEP, 5), 0);
  EXPECT_EQ(run(&r, STEP, 3), 0);
  EXPECT_EQ(r.calls, (std::vector<int>{1, 2}));
}

TEST(EffectBucketRetire, AReleaseCallFinishesAPendingRelease) {
  Rig r;
  TestNode* a = r.add(4, 0);
  a->release_refusals = 1;
  EXPECT_EQ(effect_bucket_release(&r.set, 4), ZARN_EBUSY);
  EXPECT_EQ(r.set.pending_release, &a->node);
  // Bucket 6 is empty, yet the draw is refused because a release is pending elsewhere in the set.
  EXPECT_EQ(run(&r, DRAW, 6), ZARN_EBUSY);
  EXPECT_EQ(effect_bucket_release(&r.set, 6), 0) << "any release retries the pending one";
  EXPECT_EQ(r.set.pending_release, nullptr);
  EXPECT_TRUE(a->released);
  EXPECT_EQ(run(&r, DRAW, 6), 0);
}

TEST(EffectBucketRetire, ErrorsAreLatchedAndReported) {
  Rig r;
  r.add(3, 0)->release_error = 34;
  ASSERT_EQ(effect_bucket_stage_inserts(&r.set, 3), 0);
  TestNode* n = r.add(3, 1);
  n->match_id = 0;
  n->replace = 1;
  // The replaced node's release reports 34 together with done, so the retirement completes and the
  // error is passed on.
  EXPECT_EQ(effect_bucket_retire_poll(&r.set, 3), 34);
  EXPECT_EQ(r.set.first_error, 34);
  StepResult out{};
  // Nothing is staged any more, so the call itself gives 0 and only error2 carries the earlier 34.
  EXPECT_EQ(effect_bucket_retire(&r.set, 3, &out), 0);
  EXPECT_EQ(out.done, 1u);
  EXPECT_EQ(out.error2, 34) << "the latched error stays reported";
}

TEST(EffectBucketRetire, RefusedWhileAWalkRunsOrAnotherBucketRetires) {
  Rig r;
  r.add(3, 0);
  int during = -1;
  // The comma keeps the answer of the nested call in during and returns 0, so the surrounding walk
  // goes on.
  r.at(0)->on_call = [&](TestNode*) { return during = effect_bucket_retire_poll(&r.set, 3), 0; };
  EXPECT_EQ(run(&r, UPDATE, 3), 0);
  EXPECT_EQ(during, ZARN_EBUSY);
  r.add(4, 3);  // live
  ASSERT_EQ(effect_bucket_stage_inserts(&r.set, 4), 0);
  TestNode* s = r.add(4, 1);
  r.add(4, 2);  // taken first: it goes to the head, then 1 waits
  EffectNodeOps slow = kOps;
  // Prepare is asked against a live node and answers "not done", which parks the retirement on
  // node 1. Node 2 was still placed with the normal slots.
  slow.retire_prepare = [](EffectNode*, EffectNode*) { return effect_result_make(0, 0, false); };
  s->node.ops = &slow;
  StepResult out{};
  EXPECT_EQ(effect_bucket_retire(&r.set, 4, &out), ZARN_EBUSY);
  EXPECT_EQ(effect_bucket_retire(&r.set, 3, &out), ZARN_EBUSY) << "another bucket's retirement runs";
  EXPECT_EQ(effect_buckets_clear(&r.set), ZARN_EBUSY);
  // The waiting node now answers at once, so the next poll completes the retirement. It also puts
  // back slots that outlive this test's locals, which the rig's own close may still call.
  s->node.ops = &kOps;
  EXPECT_EQ(effect_bucket_retire_poll(&r.set, 4), 0);
  EXPECT_EQ(r.order(4), (std::vector<int>{1, 2, 3}));
}

// ---- release, clear, close ----

TEST(EffectBucketClose, ReleasesEverythingAndZeroesTheSet) {
  Rig r;
  r.five(2);
  r.add(3, 5);
  // Staging bucket 4 puts node 6 in a staged list, so the close has to empty both kinds of list.
  ASSERT_EQ(effect_bucket_stage_inserts(&r.set, 4), 0);
  r.add(4, 6);
  EXPECT_EQ(effect_buckets_close(&r.set), 0);
  EffectBuckets zero{};
  // Byte for byte, so that flags, list heads and the latched error all have to be back to zero.
  EXPECT_EQ(memcmp(&r.set, &zero, sizeof zero), 0);
  for (auto& n : r.nodes) EXPECT_TRUE(n->released) << n->id;
  EXPECT_EQ(effect_buckets_close(&r.set), 0) << "a second close";
  EXPECT_EQ(effect_buckets_clear(&r.set), 0);
}

TEST(EffectBucketClose, ResumesAfterARefusingRelease) {
  Rig r;
  r.five(2);
  r.at(3)->release_refusals = 1;
  EXPECT_EQ(effect_buckets_close(&r.set), ZARN_EBUSY);
  EXPECT_EQ(r.set.open, 1);
  EXPECT_EQ(effect_buckets_close(&r.set), 0);
  EXPECT_EQ(r.set.open, 0);
  // Node 3 is called once for the refusal and once for the retry. The others count 1, so the
  // second close resumes and does not start over.
  for (auto& n : r.nodes) EXPECT_EQ(n->releases, n->id == 3 ? 2 : 1) << n->id;
}

TEST(EffectBucketClose, ClearKeepsTheSetOpenAndReportsTheFirstError) {
  Rig r;
  r.five(2);
  r.at(1)->release_error = 5;
  r.at(3)->release_error = 34;
  // Node 1 fails with 5 before node 3 fails with 34. The release carries on past both, and the
  // first error is the one kept.
  EXPECT_EQ(effect_bucket_release(&r.set, 2), 5) << "the first error met";
  // No node is left to release; the 5 comes from the latched error.
  EXPECT_EQ(effect_buckets_clear(&r.set), 5);
  EXPECT_EQ(r.set.open, 1);
  EXPECT_TRUE(effect_bucket_empty(&r.set, 2));
  r.add(2, 7);
  // The latched error is reported, but the close still takes effect.
  EXPECT_EQ(effect_buckets_close(&r.set), 5);
  EXPECT_EQ(r.set.open, 0);
}

TEST(EffectBucketClose, ANodeLeftLinkedKeepsTheHeads) {
  Rig r;
  TestNode* n = r.add(5, 0);
  n->stay_linked = true;
  EXPECT_EQ(effect_buckets_close(&r.set), ZARN_EBUSY);
  EXPECT_EQ(r.set.open, 1) << "the node still points into the heads";
  // Once the node is out of the list nothing points into the heads, and the next close can zero
  // them.
  effect_node_unlink(&n->node);
  EXPECT_EQ(effect_buckets_close(&r.set), 0);
}

TEST(EffectBucketClose, RefusedWhileAWalkOrADelegate) {
  Rig r;
  r.add(2, 0);
  int during = -1;
  r.at(0)->on_call = [&](TestNode*) { return during = effect_buckets_close(&r.set), 0; };
  EXPECT_EQ(run(&r, DRAW), 0);
  EXPECT_EQ(during, ZARN_EBUSY);
  r.set.delegates[8] = (ActorRegistry*)&r;
  EXPECT_EQ(effect_buckets_close(&r.set), ZARN_EBUSY);
  r.set.delegates[8] = nullptr;
  EXPECT_EQ(effect_buckets_close(&r.set), 0);
}

// ---- random sequences ----

// Nodes that insert, unlink, relink, nest walks and fail at random during their slots;
// the set never loses a node, never loops and never reaches freed memory.
TEST(EffectBucketProperty, RandomSequencesKeepTheListsWhole) {
  // Fixed seeds make each sequence repeatable, and the trace names the seed of a failing one.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Rig r;
    const int kNodes = 24;
    for (int id = 0; id < kNodes; ++id) r.make(id);
    auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
    // Every node has one home bucket, 2, 3 or 4, fixed by its id. The list check below relies on
    // it.
    auto bucket_of = [&](int id) { return 2 + id % 3; };
    for (int id = 0; id < kNodes; ++id) {
      r.at(id)->on_call = [&, id](TestNode*) -> int {
        switch (pick(8)) {
          // The pick may be the running node, its successor or one that is not linked at all.
          case 0: effect_node_unlink(&r.at(pick(kNodes))->node); return 0;
          case 1: {
            int other = pick(kNodes);
            // The result is ignored, as a linked node is simply refused.
            effect_bucket_insert(&r.set, bucket_of(other), &r.at(other)->node);
            return 0;
          }
          case 2: {
            int other = pick(kNodes);
            // The target must be in the running node's home bucket, since relinking moves a node
            // into the list of its target and would otherwise break the home bucket rule.
            if (effect_bucket_holds(&r.set, bucket_of(id), &r.at(other)->node) && other != id)
              effect_node_relink(&r.set, &r.at(id)->node, &r.at(other)->node);
            return 0;
          }
          case 3:
            // A nested step starts only at depth 1 or 2, so walks stack at most three deep and the
            // random recursion stays bounded.
            if (r.set.walk_depth < 3) return effect_bucket_step(&r.set, bucket_of(pick(kNodes)));
            return 0;
          case 4: return pick(6) == 0 ? 5 : 0;
          default: return 0;
        }
      };
    }
    for (int round = 0; round < 300; ++round) {
      int id = pick(kNodes);
      switch (pick(7)) {
        case 0:
        case 1: effect_bucket_insert(&r.set, bucket_of(id), &r.at(id)->node); break;
        case 2: effect_node_unlink(&r.at(id)->node); break;
        case 3: effect_bucket_update(&r.set, 2 + pick(3), &kUpdate); break;
        case 4: effect_bucket_draw(&r.set, 2 + pick(3), &kDraw); break;
        // Nothing switches staging off again, so later inserts into this bucket wait for a poll to
        // make them live.
        case 5: effect_bucket_stage_inserts(&r.set, 2 + pick(3)); break;
        default: effect_bucket_retire_poll(&r.set, 2 + pick(3)); break;
      }
      ASSERT_EQ(r.set.walk_depth, 0);
      // Every linked node is found in exactly one list of its bucket, and every list is
      // whole in both directions.
      size_t seen = 0;
      // All nine buckets are checked, although only 2 to 4 are used: a node found in another one
      // fails the home bucket comparison.
      for (int b = 0; b < 9; ++b) {
        for (EffectNode* s : {&r.set.buckets[b].live, &r.set.buckets[b].staged}) {
          size_t steps = 0;
          for (EffectNode* n = s->next; n != s; n = n->next) {
            // With 24 nodes a whole list returns to its head within 24 steps, so a chain that
            // loops without its head fails here and does not run forever.
            ASSERT_LT(++steps, (size_t)kNodes + 1);
            ASSERT_EQ(n->next->prev, n);
            ASSERT_EQ(bucket_of(of(n)->id), b);
            ASSERT_EQ(n->cursors, nullptr);
            ++seen;
          }
        }
      }
      size_t linked = 0;
      for (auto& n : r.nodes) linked += n->node.next != nullptr ? 1 : 0;
      // A node whose next is set but which no list contains would make linked larger than seen,
      // and a node met in two lists would make seen larger.
      ASSERT_EQ(seen, linked);
    }
    // Clears the failure count, so that each seed starts with the full allowance of lines.
    effect_failures_report();
  }
}

}  // namespace
