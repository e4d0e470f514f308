/*
 * Drives the retirement of bucket 1 against scripted neighbours, and checks the bucket lookup and
 * the lines printed to stderr. PrefixRig ties a PrefixRetire to its buckets and to the ops of a
 * RetireDouble, whose fields set what the merge, the settle and the query set answer and whose
 * counters show what was called. A test sets fields, calls prefix_retire_step, then reads the
 * stage, the errors and the counters. The report caps belong to the whole run and not to a rig, so
 * the order of the tests matters.
 */
#include "game/world/prefix_buckets.h"

#include <gtest/gtest.h>

#include <string>

#include "game/actors/actor.h"
#include "game/actors/effect_node.h"
#include "host/common/status.h"
#include "tests/support/stderr_capture.h"

namespace {

// The search resumes one character after each hit, so a key that begins a longer key counts both.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Scripted neighbours: the merge and the settle answer from their fields.
struct RetireDouble {
  int retire_rc = 0;
  uint32_t retire_done = 1;
  int32_t retire_error = 0;
  int settle_rc = 0;
  int32_t settle_error2 = 0;
  uint32_t members = 0;
  size_t dynamic = 0;
  uint32_t clears = 0;
  uint32_t retires = 0;
  uint32_t settles = 0;
  PrefixRetireOps ops{};
};

// The ops are captureless lambdas, so the double reaches them only as the context pointer set
// below.
RetireDouble* rd(void* c) { return static_cast<RetireDouble*>(c); }

// Stores the double's own address in its ops, so a double must not be copied or moved after this
// call.
void retire_double_init(RetireDouble* d) {
  d->ops.context = d;
  d->ops.retire_bucket = [](void* c, PrefixBuckets*, uint32_t bucket, StepResult* out) {
    EXPECT_EQ(bucket, 1u);
    rd(c)->retires++;
    *out = StepResult{rd(c)->retire_done, rd(c)->retire_error, 0, 0};
    return rd(c)->retire_rc;
  };
  d->ops.settle = [](void* c, PrefixBuckets*, StepResult* out) {
    // The result is filled in even when settle_rc is a failure: the step sees a done flag of 1
    // next to the failing code.
    rd(c)->settles++;
    *out = StepResult{1, 0, rd(c)->settle_error2, 0};
    return rd(c)->settle_rc;
  };
  d->ops.query_set_count = [](void* c, void*, uint32_t* members, size_t* dynamic) {
    *members = rd(c)->members;
    *dynamic = rd(c)->dynamic;
    return 0;
  };
  d->ops.query_set_clear = [](void* c, void*) {
    rd(c)->clears++;
    // Emptying the set here means a test that wants another release has to set members again
    // before the next step.
    rd(c)->members = 0;
    return 0;
  };
}

// The loader points at the rig's own buckets and ops, so a rig stays where it was built. The actor
// record is left out of the loader; a test that needs it sets loader.actors itself.
struct PrefixRig {
  PrefixBuckets buckets{};
  PrefixActorRecord actors{};
  PrefixSlotJob job{};
  EffectNode nodes[4]{};
  RetireDouble neighbours;
  PrefixRetire loader{};
  PrefixRig() {
    retire_double_init(&neighbours);
    buckets.count = PREFIX_BUCKETS;
    buckets.open = 1;
    // Bucket 0 is a valid index, so -1 stands for no merge.
    buckets.merge_bucket = -1;
    loader.buckets = &buckets;
    loader.ops = &neighbours.ops;
  }
  // Links nodes[first..first+n) as one list at the head.
  EffectNode* chain(uint32_t first, uint32_t n) {
    // chain(0, 3) links nodes 0, 1 and 2, with a null prev on node 0 and a null next on node 2.
    // The range first + n must stay within the 4 nodes.
    for (uint32_t i = 0; i < n; i++) {
      nodes[first + i].prev = i ? &nodes[first + i - 1] : nullptr;
      nodes[first + i].next = i + 1 < n ? &nodes[first + i + 1] : nullptr;
    }
    return &nodes[first];
  }
};

TEST(PrefixBuckets, TheNodesBucketIsTheLastListHoldingIt) {
  PrefixRig rig;
  rig.buckets.active[2] = rig.chain(0, 3);  // nodes 0..2
  rig.buckets.pending[5] = &rig.nodes[3];
  EffectNode stray{};
  struct Case {
    const EffectNode* node;
    int32_t bucket;
  } cases[] = {{&rig.nodes[0], 2}, {&rig.nodes[2], 2}, {&rig.nodes[3], 5}, {&stray, -1}, {nullptr, -1}};
  for (const Case& c : cases) EXPECT_EQ(prefix_bucket_of(&rig.buckets, c.node), c.bucket);
  // A node on two lists (a merge in flight) is reported in the later bucket.
  rig.buckets.pending[7] = &rig.nodes[1];
  // Ends both lists at node 1. The list of bucket 2 still reaches it through node 0, and bucket 7
  // starts with it, so both hold it and 7 wins.
  rig.nodes[1].next = nullptr;
  EXPECT_EQ(prefix_bucket_of(&rig.buckets, &rig.nodes[1]), 7);
  // Buckets beyond the count are not walked.
  rig.buckets.count = 7;
  // A count of 7 walks buckets 0 to 6, so bucket 5 is still seen; the count of 5 below walks 0 to
  // 4 and loses it.
  EXPECT_EQ(prefix_bucket_of(&rig.buckets, &rig.nodes[3]), 5);
  rig.buckets.count = 5;
  EXPECT_EQ(prefix_bucket_of(&rig.buckets, &rig.nodes[3]), -1);
}

// The first test to report: the cap of the run still has lines left.
TEST(PrefixBuckets, TheReportPrintsTheLinesOfWhatExists) {
  PrefixRig rig;
  EffectNode stray{};
  rig.buckets.current = &stray;
  rig.loader.stage = 1;
  rig.job.node = &rig.job;
  rig.job.borrowers = 3;
  // The first number of each slot is summed and the second marks it restored: 4 + 2 + 5 + 0 gives
  // objects=11, and slots 3 and 14 hold objects without the mark, giving unrestored=2.
  rig.job.slots[0] = {4, 1};
  rig.job.slots[3] = {2, 0};
  rig.job.slots[14] = {5, 0};
  rig.job.slots[6] = {0, 0};  // empty: not counted as unrestored
  rig.loader.slot_job = &rig.job;
  {
    // Without the effect-buckets record: the failure and the surface lines only.
    StderrCapture cap;
    prefix_bucket_report(&rig.loader, "retire", 16);
    const std::string text = cap.text();
    EXPECT_NE(text.find("PREFIX_BUCKET_FAILURE where=retire error=16 stage=1 node="), std::string::npos) << text;
    // The stray node is on no list, so the report has no bucket to name.
    EXPECT_NE(text.find(" bucket=-1 "), std::string::npos) << text;
    EXPECT_NE(text.find("merge_active=0 merge_bucket=-1\n"), std::string::npos) << text;
    // This key also begins PREFIX_BUCKET_ACTORS, so a count of 0 rules out both kinds of line.
    EXPECT_EQ(count_of(text, "PREFIX_BUCKET_ACTOR"), 0u) << text;
    EXPECT_NE(text.find("borrowers=3 objects=11 unrestored=2 "), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "\n"), 2u) << text;
  }
  {
    // An actor as the current node, the actor record present, no slot job.
    Actor actor{};
    // With these ops on the current node, the report prints the fields of the Actor around it; the
    // plain stray node above got no such line.
    actor.node.ops = actor_effect_node_ops();
    actor.klass = 7;
    actor.kind = 3;
    actor.id = 41;
    actor.bucket = 8;
    actor.pending = 1;
    rig.buckets.active[8] = &actor.node;
    rig.buckets.current = &actor.node;
    // One different flag in each of two buckets, so the two lines can't be mistaken for each other
    // in the checks below.
    rig.actors.buckets[1].merge_active = 1;
    rig.actors.buckets[8].merge_running = 1;
    rig.actors.danger = 9;
    rig.loader.actors = &rig.actors;
    rig.loader.slot_job = nullptr;
    StderrCapture cap;
    prefix_bucket_report(&rig.loader, "merge", 11);
    const std::string text = cap.text();
    EXPECT_NE(text.find("error=11 stage=1"), std::string::npos) << text;
    EXPECT_NE(text.find(" bucket=8 "), std::string::npos) << text;
    EXPECT_NE(text.find("PREFIX_BUCKET_ACTOR class=7 kind=3 id=41 bucket=8 pending=1 object="), std::string::npos)
        << text;
    const size_t b1 = text.find("PREFIX_BUCKET_ACTORS bucket=1 ");
    const size_t b8 = text.find("PREFIX_BUCKET_ACTORS bucket=8 ");
    // Both positions serve as search offsets further down, so the test can't go on without them.
    ASSERT_NE(b1, std::string::npos) << text;
    ASSERT_NE(b8, std::string::npos) << text;
    EXPECT_LT(b1, b8);
    EXPECT_NE(text.find("merge_active=1 merge_running=0 danger=9\n", b1), std::string::npos) << text;
    EXPECT_NE(text.find("merge_active=0 merge_running=1 danger=9\n", b8), std::string::npos) << text;
    EXPECT_EQ(count_of(text, "PREFIX_BUCKET_SURFACE"), 0u) << text;
  }
}

TEST(PrefixBuckets, TheRetirementMergesThenSettles) {
  PrefixRig rig;
  rig.neighbours.retire_error = 5;
  rig.neighbours.settle_error2 = 7;
  // One call runs both stages, because the merge answers done at once. The errors 5 and 7 arrive
  // inside the results while the codes are 0, so they are recorded and stop nothing.
  EXPECT_EQ(prefix_retire_step(&rig.loader), 0);
  EXPECT_EQ(rig.loader.stage, (uint32_t)PREFIX_STAGE_DONE);
  EXPECT_EQ(rig.loader.error, 5);
  EXPECT_EQ(rig.loader.error2, 7);
  EXPECT_EQ(rig.neighbours.retires, 1u);
  EXPECT_EQ(rig.neighbours.settles, 1u);
  // Done stays done.
  EXPECT_EQ(prefix_retire_step(&rig.loader), 0);
  // Still one merge and one settle: the extra call reached neither neighbour.
  EXPECT_EQ(rig.neighbours.retires + rig.neighbours.settles, 2u);
}

TEST(PrefixBuckets, AMergeThatIsNotDoneHoldsTheStage) {
  struct Case {
    int rc;
    uint32_t done;
    uint32_t registry;  // bucket 1 has a registry node
    uint32_t merge_active;
    int32_t merge_bucket;
    int want;           // returned code
    uint32_t stage;     // stage after the call
    uint32_t merge_pending;
    int32_t latched;    // the buckets' latched error
  } cases[] = {
      {0, 0, 0, 1, 1, 16, 0, 1, 0},    // not done, merge of bucket 1 active: pending, reported as 16
      {0, 0, 0, 1, 3, 16, 0, 0, 0},    // a merge of another bucket does not count
      {22, 1, 0, 0, -1, 22, 0, 0, 0},  // a failed merge reports its code
      {22, 1, 1, 0, -1, 0, 2, 0, 22},  // with a registry node: latched, and the stage moves on
      {16, 0, 1, 1, 1, 0, 2, 0, 0},    // busy codes are not latched
      {11, 0, 1, 0, -1, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh rig for each row, as both the stage and the latched error would carry over.
    PrefixRig rig;
    static int registry_node;
    rig.buckets.registry[1] = c.registry ? &registry_node : nullptr;
    rig.buckets.merge_active = c.merge_active;
    rig.buckets.merge_bucket = c.merge_bucket;
    rig.neighbours.retire_rc = c.rc;
    rig.neighbours.retire_done = c.done;
    StderrCapture cap;
    EXPECT_EQ(prefix_retire_step(&rig.loader), c.want) << c.rc << " " << c.registry;
    EXPECT_EQ(rig.loader.stage, c.stage) << c.rc << " " << c.registry;
    EXPECT_EQ(rig.loader.merge_pending, c.merge_pending) << c.rc << " " << c.registry;
    EXPECT_EQ(rig.buckets.error, c.latched) << c.rc << " " << c.registry;
  }
}

TEST(PrefixBuckets, ASettleFailureWaitsOnlyWhileSomethingIsLeft) {
  PrefixRig rig;
  // Starting past the merge is why the merge counter stays at 0 below.
  rig.loader.stage = PREFIX_STAGE_RETIRE;
  rig.neighbours.settle_rc = 16;
  // A single list head that isn't null is enough to count as something left.
  rig.buckets.pending[4] = &rig.nodes[0];
  {
    StderrCapture cap;
    EXPECT_EQ(prefix_retire_step(&rig.loader), 16);
  }
  EXPECT_EQ(rig.loader.stage, (uint32_t)PREFIX_STAGE_RETIRE);
  EXPECT_EQ(rig.neighbours.retires, 0u);
  // Nothing left: the code is kept as the second error and the stage ends.
  rig.buckets.pending[4] = nullptr;
  // The settle's own error2 field is still 0, so the 5 found at the end can only come from this
  // code.
  rig.neighbours.settle_rc = 5;
  EXPECT_EQ(prefix_retire_step(&rig.loader), 0);
  EXPECT_EQ(rig.loader.stage, (uint32_t)PREFIX_STAGE_DONE);
  EXPECT_EQ(rig.loader.error2, 5);
}

TEST(PrefixBuckets, TheQuerySetIsReleasedOnlyAsTheSessions) {
  PrefixRig rig;
  int set = 0;
  rig.actors.query_set = &set;
  rig.loader.actors = &rig.actors;
  rig.neighbours.members = 3;
  rig.neighbours.dynamic = 1;
  // Each row breaks one condition: players not released, no session, or a session with another
  // set. &rig serves only as an address that differs from &set.
  struct Gate {
    uint32_t released, session;
    const void* session_set;
  } refused[] = {{0, 1, &set}, {1, 0, &set}, {1, 1, &rig}};
  for (const Gate& g : refused) {
    rig.loader.players_released = g.released;
    rig.loader.session_present = g.session;
    rig.loader.session_query_set = g.session_set;
    EXPECT_EQ(prefix_retire_step(&rig.loader), 16);
    EXPECT_EQ(rig.neighbours.clears, 0u);
    // A refused release ends the step before the merge is tried.
    EXPECT_EQ(rig.neighbours.retires, 0u);
  }
  rig.loader.players_released = 1;
  rig.loader.session_present = 1;
  rig.loader.session_query_set = &set;
  StderrCapture cap;
  EXPECT_EQ(prefix_retire_step(&rig.loader), 0);
  // The line shows the 3 members counted before the clear, which sets them to 0.
  EXPECT_NE(cap.text().find("MODULE_RETIRE_QUERY_RELEASE count=3 dynamic=1\n"), std::string::npos) << cap.text();
  EXPECT_EQ(rig.neighbours.clears, 1u);
  EXPECT_EQ(rig.loader.stage, (uint32_t)PREFIX_STAGE_DONE);
}

TEST(PrefixBuckets, TheQueryReleaseLineIsCappedAndCountedAtTheEnd) {
  PrefixRig rig;
  int set = 0;
  rig.actors.query_set = &set;
  rig.loader.actors = &rig.actors;
  rig.loader.players_released = 1;
  rig.loader.session_present = 1;
  rig.loader.session_query_set = &set;
  rig.neighbours.retire_done = 0;
  static int registry_node;
  rig.buckets.registry[1] = &registry_node;  // the merge moves on without a report
  rig.neighbours.settle_rc = 16;
  // One linked node makes the settle's 16 a reason to wait, so the 40 steps below all return 16
  // and never finish.
  rig.buckets.active[0] = &rig.nodes[0];  // the settle waits
  StderrCapture cap;
  for (int i = 0; i < 40; i++) {
    // The previous step's clear left 0 members. Refilling gives each step a set to release, also
    // once the stage is past the merge.
    rig.neighbours.members = 2;
    EXPECT_EQ(prefix_retire_step(&rig.loader), 16);
  }
  rig.buckets.active[0] = nullptr;
  rig.neighbours.members = 2;
  // The 41st release. The settle still answers 16, but nothing is left on the lists, so the step
  // finishes and the count of suppressed lines is printed.
  EXPECT_EQ(prefix_retire_step(&rig.loader), 0);
  const std::string text = cap.text();
  const size_t lines = count_of(text, "MODULE_RETIRE_QUERY_RELEASE count=2");
  // An upper bound and not an exact count, since an earlier test of the same run may have used
  // some of the lines.
  EXPECT_LE(lines, 32u);
  const std::string key = "MODULE_RETIRE_QUERY_RELEASE_SUPPRESSED count=";
  ASSERT_EQ(count_of(text, key), 1u) << text;
  // Printed and suppressed lines together must give 40 + 1 releases; stoull stops at the first
  // character that isn't a digit.
  EXPECT_EQ(lines + std::stoull(text.substr(text.find(key) + key.size())), 41u) << text;
  EXPECT_EQ(prefix_bucket_suppressed_pending(), 0u);
}

// Last: it spends the run's report cap.
TEST(PrefixBuckets, TheSeventeenthReportIsSilentAndCounted) {
  PrefixRig rig;
  StderrCapture cap;
  for (int i = 0; i < 17; i++) prefix_bucket_report(&rig.loader, "post", 16);
  const size_t printed = count_of(cap.text(), "PREFIX_BUCKET_FAILURE where=post");
  // Earlier tests may have spent part of the cap, so fewer than 16 lines can appear here.
  EXPECT_LE(printed, 16u);
  EXPECT_GE(prefix_bucket_suppressed_pending(), 1u);
  StderrCapture last;
  prefix_bucket_report(&rig.loader, "post", 16);
  EXPECT_EQ(last.text(), "");
  StderrCapture count;
  // At least the 17th report and the one after it; the call returns the count and sets it back to
  // 0.
  EXPECT_GE(prefix_bucket_suppressed_report(), 2u);
  EXPECT_NE(count.text().find("PREFIX_BUCKET_SUPPRESSED count="), std::string::npos);
  EXPECT_EQ(prefix_bucket_suppressed_pending(), 0u);
}

}  // namespace
