/*
 * Builds a small world with an actor registry, the basic and generic kinds running on their real
 * operations, and scripted answers for what script actors ask of their neighbours. Each callback
 * gets the rig's ScriptHostDouble back as its context pointer, so rigs share no state through the
 * callbacks. Tests add objects, attach sources to them, update buckets and then read the counters.
 * Teardown retires the actors before it undoes the installs.
 */
#include "tests/support/script_actor_rig.h"

#include "game/actors/world_step.h"
#include "host/common/status.h"

namespace {

ScriptHostDouble* host_of(void* c) { return static_cast<ScriptHostDouble*>(c); }

int borrow(void* c, void*) {
  // A refused borrow isn't counted, so borrows is back at 0 when each granted one was given back.
  if (host_of(c)->borrow_error) return host_of(c)->borrow_error;
  ++host_of(c)->borrows;
  return ZARN_OK;
}
void give_back(void* c, void*) { --host_of(c)->borrows; }
int handler3(void* c, void*, WorldObject*, int* ran) {
  ++host_of(c)->handler3_calls;
  *ran = host_of(c)->handler3_ran;
  return host_of(c)->handler3_error;
}
int handler4(void* c, void*, WorldObject*, int* ran) {
  ++host_of(c)->handler4_calls;
  *ran = host_of(c)->handler4_ran;
  return host_of(c)->handler4_error;
}
int exempt(void* c, void*, uint32_t index, int* out) {
  *out = index < 8 ? host_of(c)->exempt[index] : 0;
  return host_of(c)->exempt_error;
}

int state_create(void* c, const uint8_t*, const float*, const float*, GameRandom*, void** out) {
  // Refuses before allocating, so a failed create leaves nothing to release and doesn't change
  // states.
  if (host_of(c)->create_error) return host_of(c)->create_error;
  *out = new int(0);
  ++host_of(c)->states;
  return ZARN_OK;
}
int state_step(void* c, void*, int32_t) {
  ++host_of(c)->steps;
  return host_of(c)->step_error;
}
int state_view(void* c, void*, EffectEmitterView* out) {
  *out = host_of(c)->view;
  return ZARN_OK;
}
// The state must come from state_create, which makes it as an int; states then counts those still
// alive.
void state_release(void* c, void* state) {
  delete static_cast<int*>(state);
  --host_of(c)->states;
}
int in_view(void* c, void*, const float*) { return host_of(c)->in_view; }
// The context pointer serves as a non-null token, not as texture data.
const void* textures(void* c, void*) { return host_of(c)->textures ? c : nullptr; }
int state_push(void* c, void*, int32_t blend) {
  ScriptHostDouble* d = host_of(c);
  // A refused push records neither depth nor blend. With stack_max 2, a third push without a pop
  // gets ZARN_ENOSPC.
  if (d->stack_depth >= d->stack_max) return ZARN_ENOSPC;
  ++d->stack_depth;
  d->blends.push_back(blend);
  return ZARN_OK;
}
void state_pop(void* c, void*) { --host_of(c)->stack_depth; }
bool points(void* c, void*, void*, int32_t frame) {
  // The frame is logged before the answer, so failed emits appear in the list too.
  host_of(c)->frames.push_back(frame);
  return host_of(c)->emit_ok;
}
int draw_error(void* c, void*) { return host_of(c)->sticky; }
int section_shown(void* c, const WorldObject*) { return host_of(c)->section_shown; }
// The two faults are scripted separately: absent_part reports not resident but still returns
// ZARN_OK, while bad_index_part returns ZARN_ENOTSUP.
int part_mesh(void* c, const WorldObject*, uint32_t part, int* resident) {
  *resident = (int32_t)part != host_of(c)->absent_part;
  return (int32_t)part == host_of(c)->bad_index_part ? ZARN_ENOTSUP : ZARN_OK;
}

}  // namespace

ScriptActorRig::ScriptActorRig(bool with_set) {
  // The kinds double goes in first, so the two real tables installed next replace its entries and
  // are kept for teardown.
  actor_kind_double_install(&kinds);
  before6 = actor_kind_ops_install(BASIC_ACTOR_KIND, basic_actor_kind_ops());
  before7 = actor_kind_ops_install(GENERIC_ACTOR_KIND, generic_actor_kind_ops());
  // The list is positional, so its order must follow the fields of the operations struct.
  script.ops = {&script,     borrow,   give_back, handler3,   handler4,  exempt,    state_create, state_step,
                state_view,  state_release, in_view, textures, state_push, state_pop, points,   draw_error,
                section_shown, part_mesh};
  script.before = script_actor_neighbours_install(&script.ops);
  int error = 0;
  ok = native_actor_create(&engine, &error);
  registry_context = {engine, nullptr, nullptr, world.module.get()};
  // The registry opens only if the engine was created; later steps are skipped likewise, and ok
  // tells the test.
  ok = ok && actor_registry_open(&registry, &registry_context) == 0;
  if (with_set) ok = ok && world_object_set_bind(&set, &set_owner) == 0;
  context = {&world.context, &registry, with_set ? &set : nullptr, &instance, &counters};
}

ScriptActorRig::~ScriptActorRig() {
  retire_everything();
  // A source that never went (unlinked by hand) still holds its token.
  for (auto& t : sources) lifetime_token_end(&t->actor.token);
  if (set.owner) world_object_set_release(&set);
  int error = 0;
  native_actor_destroy(&engine, &error);
  script_actor_neighbours_install(script.before);
  // Undone in reverse order, so each install puts back the table that was in force before it.
  actor_kind_ops_install(GENERIC_ACTOR_KIND, before7);
  actor_kind_ops_install(BASIC_ACTOR_KIND, before6);
  actor_kind_double_uninstall(&kinds);
}

WorldObject* ScriptActorRig::object() {
  WorldObject* o = world.fixture.add();
  world.table_objects.push_back(o);
  // Adding an object can move the vector's storage, so pointer and count are refreshed each time.
  world.table.objects = world.table_objects.data();
  world.table.object_count = (uint32_t)world.table_objects.size();
  return o;
}

TestActor* ScriptActorRig::source(WorldObject* o, uint32_t kind, uint32_t klass) {
  // Generic actors have their own creation path in generic_source, so this kind is turned down
  // here.
  if (kind == GENERIC_ACTOR_KIND) return nullptr;
  // Held by pointer because the registry links the actor itself: its address must not change when
  // the vector grows.
  sources.push_back(std::make_unique<TestActor>());
  TestActor* t = sources.back().get();
  test_actor_init(t, kind, o);
  return actor_register(&registry, &t->actor, 1, klass) == 0 ? t : nullptr;
}

Actor* ScriptActorRig::generic_source(WorldObject* o, uint32_t klass) {
  Actor* a = nullptr;
  GenericActor* g = nullptr;
  // Reads the id the registry would hand out next; marker-bucket actors count on a separate
  // sequence.
  uint32_t id = klass == ACTOR_CLASS_MARKER_BUCKET8 ? registry.next_marker_id : registry.next_id;
  return generic_restore_create(&a, &g, &context, o, klass, 1, id, 0) == 0 ? a : nullptr;
}

// Counts both lists, so an actor registered but not yet settled is included: 2 active and 1
// pending give 3.
uint32_t ScriptActorRig::live(uint32_t bucket) const {
  uint32_t n = 0;
  for (Actor* a = registry.buckets[bucket].active_head; a; a = a->next) ++n;
  for (Actor* a = registry.buckets[bucket].pending_head; a; a = a->next) ++n;
  return n;
}

int ScriptActorRig::update_bucket(uint32_t bucket) {
  // New actors wait in the pending list until the bucket settles.
  int rc = actor_registry_bucket_settle_self(&registry, bucket);
  if (rc != ZARN_OK) return rc;
  return actor_registry_bucket_walk(&registry, bucket, [](Actor* a, void*) { return actor_update(a, nullptr); },
                                    nullptr);
}

void ScriptActorRig::retire_everything() {
  for (ActorBucket& b : registry.buckets) {
    for (int guard = 0; guard < 100000; ++guard) {
      // The head is read afresh each turn because retiring can change the list; the guard stops a
      // list that never empties.
      Actor* a = b.active_head ? b.active_head : b.pending_head;
      if (!a) break;
      int done = 0;
      actor_retire_now(a, &done);
      // An actor that isn't done retiring is unlinked by force, or the loop would meet the same
      // head again.
      if (!done) actor_unlink(a);
    }
  }
  actor_registry_close(&registry);
}
