/*
 * Moves a staged retirement forward one call at a time and prints what holds it up. Each call of
 * prefix_retire_step first empties the actors' query set, then runs the merge and the settle; a
 * finished stage falls through to the next within the same call. A stage that has to wait leaves
 * loader->stage as it was and returns a code, so the next call repeats it. Stuck stages go through
 * prefix_bucket_report, which only reads the loader and prints under a cap. Dropped lines are
 * counted in atomics and printed when the last stage ends.
 */
#include "game/world/prefix_buckets.h"

#include <atomic>

#include "game/actors/actor.h"
#include "host/common/log.h"
#include "host/common/status.h"

namespace {

int un_retire(void*, PrefixBuckets*, uint32_t, StepResult*) { return ZARN_ENOTSUP; }
int un_settle(void*, PrefixBuckets*, StepResult*) { return ZARN_ENOTSUP; }
int un_count(void*, void*, uint32_t*, size_t*) { return ZARN_ENOTSUP; }
int un_clear(void*, void*) { return ZARN_ENOTSUP; }
// These entries write none of their outputs, so callers set the results to zero before the call.
const PrefixRetireOps kUnbuilt = {nullptr, un_retire, un_settle, un_count, un_clear};

// One counter for all reports of a run; the query-release line has its own.
LogCap g_report_cap;
// A budget of its own keeps frequent query lines from using up the failure reports.
LogCap g_query_cap;
// Plain tallies that order no other data, so relaxed access is enough.
std::atomic<uint64_t> g_reports_dropped{0};
std::atomic<uint64_t> g_query_dropped{0};

void latch(int32_t* slot, int32_t value) {
  if (*slot == 0) *slot = value;
}

// The two words latch separately: a step that brings only error2 leaves error free for a later
// one.
void copy_errors(PrefixRetire* loader, const StepResult& r) {
  latch(&loader->error, r.error);
  latch(&loader->error2, r.error2);
}

// Looks at all nine buckets whatever b->count says, so a short count cannot hide a node that is
// left.
bool lists_empty(const PrefixBuckets* b) {
  for (uint32_t i = 0; i < PREFIX_BUCKETS; i++)
    if (b->active[i] || b->pending[i]) return false;
  return true;
}

bool list_holds(const EffectNode* head, const EffectNode* node) {
  // Bounded: a broken list must not hang the report that describes it.
  uint32_t steps = 0;
  // The shift binds tighter than the comparison, so the walk ends after 1,048,576 nodes.
  for (const EffectNode* n = head; n && steps < 1u << 20; n = n->next, steps++)
    if (n == node) return true;
  return false;
}

void report_actor_bucket(const PrefixActorRecord* actors, uint32_t bucket) {
  const PrefixActorBucket& a = actors->buckets[bucket];
  zarn_log("PREFIX_BUCKET_ACTORS bucket=%u active=%p pending=%p retiring=%p merge_next=%p merge_active=%u "
           "merge_running=%u danger=%u\n",
           bucket, a.active, a.pending, a.retiring, a.merge_next, a.merge_active, a.merge_running, actors->danger);
}

int query_release(PrefixRetire* loader, const PrefixRetireOps* ops) {
  void* set = loader->actors ? loader->actors->query_set : nullptr;
  if (!set) return ZARN_OK;
  // The set is cleared only once the players are released and only if it is the session's own set;
  // until then the whole step answers busy.
  if (!loader->players_released || !loader->session_present || set != loader->session_query_set)
    return ZARN_EBUSY;
  uint32_t members = 0;
  size_t dynamic = 0;
  int rc = ops->query_set_count(ops->context, set, &members, &dynamic);
  if (rc != ZARN_OK) return rc;
  // An already emptied set is neither logged nor cleared again, so repeated steps stay quiet.
  if (members == 0) return ZARN_OK;
  // Printed on every call that finds members: capped, the rest counted.
  if (log_cap_take(&g_query_cap, ZARN_LOG_CAP_MOST))
    zarn_log("MODULE_RETIRE_QUERY_RELEASE count=%u dynamic=%zu\n", members, dynamic);
  else
    g_query_dropped.fetch_add(1, std::memory_order_relaxed);
  return ops->query_set_clear(ops->context, set);
}

}  // namespace

const PrefixRetireOps* prefix_retire_ops_unbuilt(void) { return &kUnbuilt; }

int32_t prefix_bucket_of(const PrefixBuckets* buckets, const EffectNode* node) {
  if (!buckets || !node) return -1;
  int32_t found = -1;
  // A count above nine is clamped to the array size. The loop does not stop at a match: a node in
  // buckets 2 and 5 gives 5.
  const uint32_t n = buckets->count < PREFIX_BUCKETS ? buckets->count : PREFIX_BUCKETS;
  for (uint32_t i = 0; i < n; i++)
    if (list_holds(buckets->active[i], node) || list_holds(buckets->pending[i], node)) found = (int32_t)i;
  return found;
}

void prefix_bucket_report(const PrefixRetire* loader, const char* where, int code) {
  // The budget is taken before the null check, so a call without a loader uses it up too.
  if (!log_cap_take(&g_report_cap, ZARN_LOG_CAP_FEW)) {
    g_reports_dropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (!loader) return;
  const PrefixBuckets* b = loader->buckets;
  EffectNode* current = b ? b->current : nullptr;
  zarn_log("PREFIX_BUCKET_FAILURE where=%s error=%d stage=%u node=%p bucket=%d merging=%p merge_active=%u "
           "merge_bucket=%d\n",
           where ? where : "", code, loader->stage, (void*)current, prefix_bucket_of(b, current),
           b ? (void*)b->merging : nullptr, b ? b->merge_active : 0u, b ? b->merge_bucket : -1);
  // The conversion to an actor holds only for nodes that pass this test.
  if (current && effect_node_is_actor(current)) {
    const Actor* a = actor_of_effect_node(current);
    zarn_log("PREFIX_BUCKET_ACTOR class=%u kind=%u id=%u bucket=%u pending=%u object=%p\n", (unsigned)a->klass,
             a->kind, a->id, (unsigned)a->bucket, a->pending, (void*)a->object);
  }
  if (loader->actors) {
    report_actor_bucket(loader->actors, PREFIX_BUCKET_MARKED);
    report_actor_bucket(loader->actors, PREFIX_BUCKET_LAST);
  }
  if (const PrefixSlotJob* job = loader->slot_job) {
    size_t objects = 0;
    uint32_t unrestored = 0;
    for (const PrefixSlotJobSlot& s : job->slots) {
      objects += s.objects;
      // Counts slots, not objects: an unrestored slot with 3 objects adds 3 to objects and 1 here.
      if (s.objects && !s.restored) unrestored++;
    }
    zarn_log("PREFIX_BUCKET_SURFACE node=%p borrowers=%zu objects=%zu unrestored=%u pending_add=%p "
             "pending_release=%p snapshot=%u retiring=%u\n",
             job->node, job->borrowers, objects, unrestored, job->pending_add, job->pending_release, job->snapshot,
             job->retiring);
  }
}

uint64_t prefix_bucket_suppressed_pending(void) {
  return g_reports_dropped.load(std::memory_order_relaxed) + g_query_dropped.load(std::memory_order_relaxed);
}

uint64_t prefix_bucket_suppressed_report(void) {
  // The exchange reads and zeroes in one step, so a line dropped meanwhile is kept for the next
  // report.
  const uint64_t reports = g_reports_dropped.exchange(0, std::memory_order_relaxed);
  const uint64_t queries = g_query_dropped.exchange(0, std::memory_order_relaxed);
  if (reports) zarn_log("PREFIX_BUCKET_SUPPRESSED count=%llu\n", (unsigned long long)reports);
  if (queries) zarn_log("MODULE_RETIRE_QUERY_RELEASE_SUPPRESSED count=%llu\n", (unsigned long long)queries);
  return reports + queries;
}

int prefix_retire_step(PrefixRetire* loader) {
  if (!loader || !loader->buckets) return ZARN_EINVAL;
  const PrefixRetireOps* ops = loader->ops ? loader->ops : &kUnbuilt;
  PrefixBuckets* b = loader->buckets;
  int rc = query_release(loader, ops);
  if (rc != ZARN_OK) return rc;
  if (loader->stage == PREFIX_STAGE_MERGE) {
    // Zeroed, so a call that leaves done unwritten counts as unfinished.
    StepResult r{};
    rc = ops->retire_bucket(ops->context, b, PREFIX_BUCKET_MARKED, &r);
    copy_errors(loader, r);
    if (rc != ZARN_OK || !r.done) {
      const int code = rc != ZARN_OK ? rc : ZARN_EBUSY;
      // Without a registry node the stage waits here. With one it moves on to the settle even if
      // the merge is unfinished, and only codes other than again and busy are latched in b->error.
      if (!b->registry[PREFIX_BUCKET_MARKED]) {
        if (b->merge_active && b->merge_bucket == (int32_t)PREFIX_BUCKET_MARKED) loader->merge_pending = 1;
        prefix_bucket_report(loader, "merge", code);
        return code;
      }
      if (rc != ZARN_OK && rc != ZARN_EAGAIN && rc != ZARN_EBUSY) latch(&b->error, rc);
    }
    loader->merge_pending = 0;
    loader->stage = PREFIX_STAGE_RETIRE;
  }
  if (loader->stage == PREFIX_STAGE_RETIRE) {
    StepResult r{};
    rc = ops->settle(ops->context, b, &r);
    copy_errors(loader, r);
    if (rc != ZARN_OK) {
      // A settle error holds the stage only while a node or list is left. With nothing left the
      // code goes to error2 and the retirement ends.
      if (b->current || b->merging || !lists_empty(b)) {
        prefix_bucket_report(loader, "retire", rc);
        return rc;
      }
      loader->error2 = rc;
    }
    // From here on each call only looks at the query set again and returns.
    loader->stage = PREFIX_STAGE_DONE;
    prefix_bucket_suppressed_report();
  }
  return ZARN_OK;
}
