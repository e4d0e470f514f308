// The effect buckets: the game module's nine per-frame lists of effect nodes (world jobs,
// the screen fade, the overlay layer, snowfall, the actors), their update, draw and step
// walks, the retirement walk that moves staged nodes into the live lists, and release,
// clear and close. Nodes may link and unlink themselves or any other node while a walk
// runs: walks keep their place through cursors parked on the nodes, never on an index.
// Two buckets can be handed to the actor registry, which then decides when they may be
// walked and retires them itself. Engine thread only; no locks.
#pragma once

#include <stdint.h>

#include "game/actors/effect_node.h"
#include "host/common/results.h"

struct ActorRegistry;
struct GameplayContext;

enum : uint32_t {
  EFFECT_BUCKETS_GAME = 9,      // buckets of the game module's set
  EFFECT_DELEGATES = 9,         // buckets that can have a delegate
  EFFECT_BUCKET_STAGED = 1u,    // flags bit 0: inserts go to the staged list
};

// The kinds of walk, by the slot they call.
enum : uint32_t { EFFECT_WALK_DRAW = 3, EFFECT_WALK_UPDATE = 4, EFFECT_WALK_STEP = 5 };

// A walk's place, parked on a node and moved with it when it unlinks.
struct EffectWalkCursor {
  EffectWalkCursor* prev;  // the chain of cursors parked on one node
  EffectWalkCursor* next;
  EffectNode* node;        // null: parked nowhere
  EffectNode* end;         // the walked list's sentinel; moving onto it parks nowhere
  int32_t advance;         // 1: follows an unlinked node's successor; 0: drops to null
};

struct EffectBucketHead {
  uint32_t flags;      // EFFECT_BUCKET_STAGED
  EffectNode live;     // sentinel of the walked list
  EffectNode staged;   // sentinel of the nodes waiting for the retirement walk
};

struct EffectBuckets {
  EffectBucketHead* buckets;
  ActorRegistry* delegates[EFFECT_DELEGATES];
  int32_t count;
  EffectNode* retire_node;      // staged node being placed
  EffectNode* retire_next;      // next staged node to take
  EffectNode* retire_scan;      // live node it is compared with
  EffectNode* pending_release;  // node whose release has not finished
  int32_t retire_bucket;
  int32_t first_error;
  int32_t delegate_first_error;
  int32_t delegate_second_error;
  int32_t open;
  int32_t retiring;
  int32_t retire_phase;  // 0 prepare not answered, 1 prepare answered, 2 finish answered
  int32_t walk_depth;    // walks in progress; -1 is the full mark
  uint8_t prepare_flag;
  uint8_t finish_flag;
};

// Argument checks come first everywhere: a null set or node, a bucket outside 0..count-1,
// a set that is not open or has no heads give 22.
int effect_buckets_open(EffectBuckets* set, int32_t count);
// From now on inserts into the bucket go to its staged list; 129 for bucket 8 while it
// has a delegate.
int effect_bucket_stage_inserts(EffectBuckets* set, int32_t bucket);
// Links the node at the head of the bucket's live list, or of its staged list while it
// stages: a walk in progress does not visit it. 22 without ops or slots 0..2, 16 when the
// node is linked, 129 for a node that is not an actor in a delegated bucket.
int effect_bucket_insert(EffectBuckets* set, int32_t bucket, EffectNode* node);
// Unlinks the node from whatever list holds it; the cursors parked on it move on. A null
// node is ignored. The job form leaves next and prev for a release that frees the node.
void effect_node_unlink(EffectNode* node);
void effect_job_unlink(EffectNode* node);
// Unlinks the node (cursors move as for unlink) and links it just before `before`, or at
// the end of the live list of its bucket when `before` is null. 22 when the node is not
// linked in this set or `before` is the node or not linked.
int effect_node_relink(EffectBuckets* set, EffectNode* node, EffectNode* before);
// The first node of the live list, null when empty or on bad arguments.
EffectNode* effect_bucket_first(const EffectBuckets* set, int32_t bucket);

int effect_bucket_update(EffectBuckets* set, int32_t bucket, const EffectUpdateRecord* args);
int effect_bucket_draw(EffectBuckets* set, int32_t bucket, const EffectDrawArgs* args);
int effect_bucket_step(EffectBuckets* set, int32_t bucket);
// Draw walks of buckets 1, 5, 6, 2, 3, 4; the first failure stops and is returned.
int effect_buckets_draw_all(EffectBuckets* set, const EffectDrawArgs* args);

// One resumable call of the retirement walk; out is cleared first (22 when null).
int effect_bucket_retire(EffectBuckets* set, int32_t bucket, StepResult* out);
// The retirement as one status: not done, its status or 16; done, its first error, else
// its second.
int effect_bucket_retire_poll(EffectBuckets* set, int32_t bucket);
// Resumable releases of one bucket's live nodes and of every node; clear keeps the set
// open, close frees the heads and zeroes the set (0 for a set that is not open).
int effect_bucket_release(EffectBuckets* set, int32_t bucket);
int effect_buckets_clear(EffectBuckets* set);
int effect_buckets_close(EffectBuckets* set);

// Delegates (the actor registry's claims of buckets 1 and 8).
int effect_bucket_delegate_set(EffectBuckets* set, int32_t bucket, ActorRegistry* registry);
int effect_bucket_delegate_clear(EffectBuckets* set, int32_t bucket, const ActorRegistry* registry);
// 1 when neither list of the bucket holds a node.
int effect_bucket_empty(const EffectBuckets* set, int32_t bucket);
// 1 while a retirement, its node or a pending release holds the set.
int effect_buckets_busy(const EffectBuckets* set);
// 1 when the node is linked in one of the bucket's lists.
int effect_bucket_holds(const EffectBuckets* set, int32_t bucket, const EffectNode* node);

// The game module's set: open with nine buckets and bucket 1 staged, and its close once
// the actor world has gone. The set lives in the module (GameModule::effect_buckets) and
// the opening is remembered in the gameplay's scene state.
int effect_buckets_module_open(GameplayContext* gameplay);
int effect_buckets_module_close(GameplayContext* gameplay);
// The module's set, or null while none is open.
EffectBuckets* effect_buckets_of(const GameplayContext* gameplay);

// Failure lines dropped by the cap since the last report; the report prints one count line
// per kind and lets the next race print again.
uint64_t effect_failures_suppressed(void);
void effect_failures_report(void);
