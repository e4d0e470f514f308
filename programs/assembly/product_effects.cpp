// The effect buckets of the scene in the product: the actors' registry reaches them as its
// delegate, the world jobs, snowfall and screen fade link their nodes into them, the game
// tick walks them, and the course load opens them, retires them through the world's prefix
// retirement and closes them.
#include "game/actors/actor.h"
#include "game/course/course_types.h"
#include "game/world/prefix_buckets.h"
#include "game/world/world_holder.h"
#include "host/common/status.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"
#include "scene/effects/effect_buckets.h"
#include "scene/effects/scene_state.h"

namespace {

// A set whose open word is zero comes back as null, just like a missing one, so every entry built
// on this helper gives one answer for both cases. Callers either test the result or pass the null
// on to the bucket call.
EffectBuckets* set_of(void* buckets) {
  EffectBuckets* s = static_cast<EffectBuckets*>(buckets);
  return s != nullptr && s->open != 0 ? s : nullptr;
}

// The tables that name no set use the current module's.
EffectBuckets* module_set() {
  GameModule* m = game_module_current_get();
  // The module is looked up again on each call and nothing is cached, so a set that has been
  // closed or replaced is noticed at the next question.
  return m != nullptr ? set_of(m->effect_buckets) : nullptr;
}

// ---- the actor registry's questions ----

uint32_t a_count(void*, void* buckets) {
  EffectBuckets* s = set_of(buckets);
  return s != nullptr ? (uint32_t)s->count : 0;
}
int a_busy(void*, void* buckets) { return effect_buckets_busy(set_of(buckets)); }
int a_walked(void*, void* buckets) {
  EffectBuckets* s = set_of(buckets);
  // Only a walk counts here; a retirement in progress does not, unlike in j_walking.
  return s != nullptr && s->walk_depth != 0 ? 1 : 0;
}
int a_empty(void*, void* buckets, uint32_t bucket) { return effect_bucket_empty(set_of(buckets), (int32_t)bucket); }
// The registry stages bucket 1 when it takes it: its actors wait for its merge.
int a_claim(void*, void* buckets, uint32_t bucket, void* owner) {
  EffectBuckets* s = set_of(buckets);
  int rc = effect_bucket_delegate_set(s, (int32_t)bucket, static_cast<ActorRegistry*>(owner));
  // Staging is asked for only once the delegate is accepted, so a refused claim leaves the
  // bucket's insert mode alone. For bucket 1 the code returned is the staging's own.
  if (rc == ZARN_OK && bucket == 1) rc = effect_bucket_stage_inserts(s, 1);
  return rc;
}
void a_unclaim(void*, void* buckets, uint32_t bucket, void* owner) {
  effect_bucket_delegate_clear(set_of(buckets), (int32_t)bucket, static_cast<const ActorRegistry*>(owner));
}
int a_insert(void*, void* buckets, uint32_t bucket, EffectNode* node) {
  return effect_bucket_insert(set_of(buckets), (int32_t)bucket, node);
}
int a_relink(void*, void* buckets, EffectNode* node, EffectNode* before) {
  return effect_node_relink(set_of(buckets), node, before);
}
// The node is taken out through its own links, so this needs no open set and reports success even
// after the set has closed.
int a_unlink(void*, void*, EffectNode* node) {
  effect_node_unlink(node);
  return ZARN_OK;
}

// ---- the world jobs, the snowfall and the screen fade ----

uint32_t j_count(void*) {
  EffectBuckets* s = module_set();
  return s != nullptr ? (uint32_t)s->count : 0;
}
// A bucket the registry holds takes no other node.
int j_refuses(void*, uint32_t bucket) {
  EffectBuckets* s = module_set();
  // The bound on EFFECT_DELEGATES comes before the lookup because the delegate table may be
  // shorter than the bucket list. A bucket past that table but below the count is therefore
  // accepted, while a missing set or an index equal to the count is refused.
  return s == nullptr || bucket >= (uint32_t)s->count || (bucket < EFFECT_DELEGATES && s->delegates[bucket] != nullptr)
             ? 1
             : 0;
}
int j_insert(void*, uint32_t bucket, EffectNode* node) { return effect_bucket_insert(module_set(), (int32_t)bucket, node); }
int j_unlink(void*, EffectNode* node) {
  effect_node_unlink(node);
  return ZARN_OK;
}
int j_walking(void*) {
  EffectBuckets* s = module_set();
  // A retirement counts as walking too, since it also keeps its place in the lists between steps.
  return s != nullptr && (s->walk_depth != 0 || s->retiring != 0) ? 1 : 0;
}
int j_holds(void*, uint32_t bucket, const EffectNode* node) {
  return effect_bucket_holds(module_set(), (int32_t)bucket, node);
}
// The snowfall names no bucket of its own; its nodes go to bucket 2 of the current module's set.
int snow_insert(void*, EffectNode* node) { return effect_bucket_insert(module_set(), 2, node); }
// Unlike the snowfall, the fade names its set, so the node goes there and not to the current
// module's.
int fade_insert(void*, void* buckets, uint32_t bucket, EffectNode* node) {
  return effect_bucket_insert(set_of(buckets), (int32_t)bucket, node);
}
int fade_unlink(void*, void*, EffectNode* node) {
  effect_node_unlink(node);
  return ZARN_OK;
}

// ---- the game tick ----

// The tick's update arguments: the course world the actors step in (the world holder, its
// streamed world and course), or the delegate's own step context when the bucket is the
// registry's.
EffectUpdateRecord update_record(GameplayContext* g, EffectBuckets* s, uint32_t bucket) {
  // Zeroed first, so without a world holder the step context, world and course stay null unless a
  // delegate supplies them below.
  EffectUpdateRecord r{};
  r.module = g->module;
  WorldHolder* h = g->course_slots.world;
  if (h != nullptr) {
    r.step_context = h;
    r.world = &h->stream.world;
    r.course = h->course;
  }
  r.module_step = g->module;
  // The delegate comes second because it overrides the holder. Its step context and module step
  // replace the earlier values even when they are null, but world and course only when set: a
  // registry with a step world and no step course steps in its own world with the holder's course.
  const ActorRegistry* reg = s != nullptr && bucket < EFFECT_DELEGATES ? s->delegates[bucket] : nullptr;
  if (reg != nullptr && reg->context != nullptr) {
    r.step_context = reg->context->step_context;
    r.module_step = reg->context->module_step;
    if (reg->step_world != nullptr) r.world = reg->step_world;
    if (reg->step_course != nullptr) r.course = reg->step_course;
  }
  return r;
}

// The time step is not passed on; the update gets only the record, which is rebuilt for each
// bucket and lives just for this call.
int t_update(void*, GameplayContext* g, uint32_t bucket, float) {
  EffectBuckets* s = effect_buckets_of(g);
  if (s == nullptr) return ZARN_EINVAL;
  EffectUpdateRecord r = update_record(g, s, bucket);
  return effect_bucket_update(s, (int32_t)bucket, &r);
}
int t_merge(void*, GameplayContext* g, uint32_t bucket) {
  return effect_bucket_retire_poll(effect_buckets_of(g), (int32_t)bucket);
}
int t_spatial(void*, GameplayContext* g, uint32_t bucket) {
  return effect_bucket_step(effect_buckets_of(g), (int32_t)bucket);
}

// The module's retirement waits while its set is open.
uint32_t scene_users(void*) { return module_set() != nullptr ? 1u : 0u; }

// ---- the course load ----

int course_open(void*, CourseLoader* loader) {
  GameplayContext* g = loader != nullptr ? loader->link.context : nullptr;
  if (g == nullptr) return ZARN_EINVAL;
  int rc = scene_state_make(g);
  if (rc != ZARN_OK) return rc;
  rc = effect_buckets_module_open(g);
  // The state is freed only if the opened flag is still zero. A failure after the set has opened
  // keeps it, because load_buckets_close reads that flag to finish the closing.
  if (rc != ZARN_OK && scene_state_of(g)->effect_buckets_opened == 0) scene_state_free(g);
  return rc;
}

GameplayContext* ctx_of(GameplayLoader* l) { return l != nullptr ? l->load.link.context : nullptr; }

// The world's prefix retirement reads its own picture of the set, filled before each step;
// its retirement of bucket 1 is the set's, its settle the registry's for its buckets.
void view_fill(const EffectBuckets* s, PrefixBuckets* v) {
  *v = PrefixBuckets{};
  if (s == nullptr) return;
  // The picture has room for PREFIX_BUCKETS entries, so the copy stops there even if the set holds
  // more.
  const uint32_t n = s->count < (int32_t)PREFIX_BUCKETS ? (uint32_t)s->count : PREFIX_BUCKETS;
  for (uint32_t i = 0; i < n; ++i) {
    const EffectBucketHead* h = &s->buckets[i];
    // The lists are circular: a head that points at itself is empty, which the picture shows as
    // null.
    v->active[i] = h->live.next != &h->live ? h->live.next : nullptr;
    v->pending[i] = h->staged.next != &h->staged ? h->staged.next : nullptr;
    v->registry[i] = i < EFFECT_DELEGATES ? s->delegates[i] : nullptr;
  }
  v->count = (uint32_t)s->count;
  v->open = (uint32_t)s->open;
  v->current = s->retire_node;
  v->merging = s->retire_next;
  v->merge_active = (uint32_t)s->retiring;
  // Bucket 0 is a valid index, so -1 stands for no retirement.
  v->merge_bucket = s->retiring != 0 ? s->retire_bucket : -1;
  v->error = s->first_error;
  v->first_error = s->delegate_first_error;
  v->second_error = s->delegate_second_error;
}

// Handed to the retirement's callbacks as their context. It lives on the stack of
// load_prefix_retire, so it is valid for one step only.
struct PrefixLink {
  EffectBuckets* set;
};

int p_retire_bucket(void* c, PrefixBuckets*, uint32_t bucket, StepResult* out) {
  EffectBuckets* s = static_cast<PrefixLink*>(c)->set;
  // With no open set there is nothing to retire, so the step reports done and the retirement can
  // move on.
  if (s == nullptr) {
    step_result_clear(out);
    out->done = 1;
    return ZARN_OK;
  }
  return effect_bucket_retire(s, (int32_t)bucket, out);
}

int p_settle(void* c, PrefixBuckets*, StepResult* out) {
  step_result_clear(out);
  EffectBuckets* s = static_cast<PrefixLink*>(c)->set;
  int rc = ZARN_OK;
  bool done = true;
  // Each delegated bucket is settled even after an earlier one fails; the first error and the
  // first failing code are the ones kept.
  for (int32_t b = 0; s != nullptr && b < (int32_t)EFFECT_DELEGATES && b < s->count; ++b) {
    ActorRegistry* r = s->delegates[b];
    if (r == nullptr) continue;
    StepResult one{};
    int code = actor_registry_bucket_settle(r, (uint32_t)b, s, &one);
    if (out->error == 0) out->error = one.error;
    if (out->error2 == 0) out->error2 = one.error2;
    if (!one.done) done = false;
    if (rc == ZARN_OK) rc = code;
  }
  out->done = done ? 1u : 0u;
  // Unfinished work must not look like success: if bucket 0 is done and bucket 1 is not, both
  // returning ZARN_OK, the result is done 0 with ZARN_EBUSY. A real failure code takes precedence.
  if (rc == ZARN_OK && !done) rc = ZARN_EBUSY;
  return rc;
}

// Reports no members and nothing dynamic, so p_clear has nothing to do.
int p_count(void*, void*, uint32_t* members, size_t* dynamic) {
  *members = 0;
  *dynamic = 0;
  return ZARN_OK;
}
int p_clear(void*, void*) { return ZARN_OK; }

// Runs one step per call. The stage and the pending merge are kept in the loader between calls,
// copied in before the step and back out after it, while the picture and both error words start
// fresh.
int load_prefix_retire(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = ctx_of(l);
  if (g == nullptr) return ZARN_EINVAL;
  SceneGameplayState* st = scene_state_of(g);
  if (st == nullptr) return ZARN_ENODATA;
  EffectBuckets* s = effect_buckets_of(g);
  PrefixLink link{s};
  PrefixRetireOps ops = {&link, p_retire_bucket, p_settle, p_count, p_clear};
  PrefixRetire* p = &st->prefix;
  view_fill(s, &st->prefix_view);
  p->buckets = &st->prefix_view;
  p->ops = &ops;
  p->stage = l->prefix_stage;
  p->merge_pending = l->merge_pending;
  p->error = 0;
  p->error2 = 0;
  p->players_released = g->course_slots.players_released;
  p->session_present = g->session_link != nullptr ? 1u : 0u;
  int rc = prefix_retire_step(p);
  // What the step latched in its picture is the set's.
  if (s != nullptr && s->first_error == 0) s->first_error = st->prefix_view.error;
  // The table is a local of this call, so its address must not stay in the kept state.
  p->ops = nullptr;
  l->prefix_stage = p->stage;
  l->merge_pending = p->merge_pending;
  out->error = p->error;
  out->error2 = p->error2;
  out->done = rc == 0 && p->stage == PREFIX_STAGE_DONE ? 1u : 0u;
  return rc;
}

int load_buckets_close(void*, GameplayLoader* l, GameplayCall, uint32_t, StepResult* out) {
  GameplayContext* g = ctx_of(l);
  if (g == nullptr) return ZARN_EINVAL;
  int rc = effect_buckets_module_close(g);
  SceneGameplayState* st = scene_state_of(g);
  // While the set is still open the state stays and the caller gets a non-zero code, with
  // ZARN_EBUSY replacing a plain success, so it can call again.
  if (st != nullptr && st->effect_buckets_opened != 0) return rc != ZARN_OK ? rc : ZARN_EBUSY;
  scene_state_free(g);
  out->done = 1;
  // Once the set is closed, an error from closing it is only reported here; the step itself still
  // succeeds and counts as done.
  out->error = rc;
  return ZARN_OK;
}

uintptr_t word_open(void*, GameplayLoader* l, GameplayWord) {
  const SceneGameplayState* st = scene_state_of(ctx_of(l));
  return st != nullptr && st->effect_buckets_opened != 0 ? 1 : 0;
}

// Bucket 1 can be merging in two places: in the set's own retirement, or in the registry that
// holds it, as a merge or a running settle. A retirement of bucket 0 with an idle registry gives
// 0.
uintptr_t word_merge_b1(void*, GameplayLoader* l, GameplayWord) {
  const EffectBuckets* s = effect_buckets_of(ctx_of(l));
  if (s == nullptr) return 0;
  if (s->retiring != 0 && s->retire_bucket == 1) return 1;
  const ActorRegistry* r = s->delegates[1];
  return r != nullptr && (r->buckets[1].merging != 0 || r->buckets[1].settle_running != 0) ? 1 : 0;
}

}  // namespace

void product_effects_fill(ProductState* p) {
  ActorNeighbourOps* a = &p->actor_world;
  a->effect_bucket_count = a_count;
  a->effect_busy = a_busy;
  a->effect_walked = a_walked;
  a->effect_bucket_empty = a_empty;
  a->effect_bucket_claim = a_claim;
  a->effect_bucket_unclaim = a_unclaim;
  a->effect_insert = a_insert;
  a->effect_relink = a_relink;
  a->effect_unlink = a_unlink;
  WorldJobNeighbours* j = &p->world_jobs;
  j->bucket_count = j_count;
  j->bucket_refuses = j_refuses;
  j->insert = j_insert;
  j->unlink = j_unlink;
  j->buckets_walking = j_walking;
  j->bucket_holds = j_holds;
  p->snowfall.insert = snow_insert;
  p->snowfall.unlink = j_unlink;
  p->screen_fade.effect_insert = fade_insert;
  p->screen_fade.effect_unlink = fade_unlink;
  p->gameplay_ops.effects_update = t_update;
  p->gameplay_ops.effects_merge = t_merge;
  p->gameplay_ops.effects_spatial = t_spatial;
  p->course.prefix_buckets_open = course_open;
  static GameSceneOps scene;
  // The scene table already in place is copied first, so its other entries survive and only the
  // user count changes. The pointer must therefore be set before this runs, and the copy is static
  // because the product keeps its address.
  scene = *p->game.neighbours.scene;
  scene.effect_bucket_users = scene_users;
  p->game.neighbours.scene = &scene;
}

// Sets only these four entries and leaves the rest of the caller's table as it was.
void product_effects_load_fill(GameplayLoadOps* o) {
  o->prefix_retire = load_prefix_retire;
  o->prefix_buckets_close = load_buckets_close;
  o->word_prefix_open = word_open;
  o->word_buckets_merge_b1 = word_merge_b1;
}
