// The prefix buckets of a gameplay load: the effect buckets the course load fills before
// the players exist, retired in stages when the gameplay module retires, and the
// diagnostic records that show where such a retirement is stuck. Engine thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "host/common/results.h"

struct EffectNode;

enum : uint32_t {
  PREFIX_BUCKETS = 9,
  PREFIX_BUCKET_MARKED = 1,  // the bucket the course load marks and the retirement merges
  PREFIX_BUCKET_LAST = 8,
  PREFIX_SLOT_JOB_SLOTS = 15,
  PREFIX_STAGE_MERGE = 0,
  PREFIX_STAGE_RETIRE = 1,
  PREFIX_STAGE_DONE = 2,
};

// The effect buckets' fields the retirement and the report read.
struct PrefixBuckets {
  EffectNode* active[PREFIX_BUCKETS];   // list heads
  EffectNode* pending[PREFIX_BUCKETS];
  const void* registry[PREFIX_BUCKETS]; // the bucket's registry node, null when none
  uint32_t count;
  uint32_t open;
  EffectNode* current;
  EffectNode* merging;
  uint32_t merge_active;
  int32_t merge_bucket;
  int32_t error;  // latched
  int32_t first_error;
  int32_t second_error;
};

// The context's effect-buckets record: the actor lists per bucket.
struct PrefixActorBucket {
  const void* active;
  const void* pending;
  const void* retiring;
  const void* merge_next;
  uint32_t merge_active;
  uint32_t merge_running;
};
struct PrefixActorRecord {
  PrefixActorBucket buckets[PREFIX_BUCKETS];
  uint32_t danger;
  void* query_set;  // a world object set, null when none
};

// The gameplay slot job.
struct PrefixSlotJobSlot {
  size_t objects;
  uint32_t restored;
};
struct PrefixSlotJob {
  const void* node;
  size_t borrowers;
  PrefixSlotJobSlot slots[PREFIX_SLOT_JOB_SLOTS];
  const void* pending_add;
  const void* pending_release;
  uint32_t snapshot;
  uint32_t retiring;
};

// The neighbours the retirement calls; prefix_retire_ops_unbuilt() answers 129.
struct PrefixRetireOps {
  void* context;
  int (*retire_bucket)(void* context, PrefixBuckets* buckets, uint32_t bucket, StepResult* out);
  int (*settle)(void* context, PrefixBuckets* buckets, StepResult* out);
  // The members of a query set, and those of them whose kind byte is 128.
  int (*query_set_count)(void* context, void* set, uint32_t* members, size_t* dynamic);
  int (*query_set_clear)(void* context, void* set);
};
const PrefixRetireOps* prefix_retire_ops_unbuilt(void);

// The load driver's prefix words and what the retirement reaches.
struct PrefixRetire {
  uint32_t stage;  // PREFIX_STAGE_*
  uint32_t merge_pending;
  int32_t error;
  int32_t error2;
  PrefixBuckets* buckets;
  PrefixActorRecord* actors;  // null without the context's effect-buckets record
  PrefixSlotJob* slot_job;    // null without the slot job
  uint32_t players_released;
  uint32_t session_present;
  const void* session_query_set;  // the race session's query set
  const PrefixRetireOps* ops;      // null: the unbuilt entries
};

// The diagnostic records of a stuck retirement; the first 16 calls of a run print, the
// rest are counted for prefix_bucket_suppressed_report.
void prefix_bucket_report(const PrefixRetire* loader, const char* where, int code);
// Prints one count line for the reports and query-release lines the caps dropped since
// the last one; 0 when there were none.
uint64_t prefix_bucket_suppressed_report(void);
uint64_t prefix_bucket_suppressed_pending(void);

// The bucket whose active or pending list holds the node (the last such bucket), -1 when
// none.
int32_t prefix_bucket_of(const PrefixBuckets* buckets, const EffectNode* node);

// One call of the resumable prefix retirement (the query set, the merge of bucket 1 and
// the settle): 0 once the stage is done, otherwise the code to call again with. The
// suppressed-count lines are printed when it ends.
int prefix_retire_step(PrefixRetire* loader);
