/*
 * Answers calls from the actor code with values a test has scripted, and records what was asked.
 * The world callbacks get their ActorWorldDouble back through the context pointer, while the kind
 * operations reach their TestActor by casting the Actor pointer. Installing a double swaps its
 * table in and keeps the previous one in before; uninstalling puts that one back, so the two calls
 * must be paired. The call-order journals go through the single pointer g_kinds, and so are
 * written only while a kind double is installed. WorldFixture builds real world objects from
 * placement_record bytes for these actors to bind to.
 */
#include "tests/support/actor_doubles.h"

#include <string.h>

#include <algorithm>

#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/platform/aligned.h"

namespace {

ActorWorldDouble* world_of(void* c) { return static_cast<ActorWorldDouble*>(c); }

bool octree_insert(void* c, void*, void*, uint32_t, const float*) {
  ++world_of(c)->inserts;
  return world_of(c)->insert_ok;
}
bool octree_remove(void* c, void*, void*, uint32_t, const float*) {
  ++world_of(c)->removes;
  return world_of(c)->remove_ok;
}
// The dropped flag is set only for a failed move: with move_ok true it answers false even if
// move_drops is set.
bool octree_move(void* c, void*, void*, uint32_t, const float*, const float*, bool* dropped) {
  ActorWorldDouble* d = world_of(c);
  ++d->moves;
  if (dropped) *dropped = !d->move_ok && d->move_drops;
  return d->move_ok;
}
void* light_lookup(void* c, void*, uint32_t) { return world_of(c)->null_light ? nullptr : &world_of(c)->light; }
// last_light and last_scroll keep their earlier contents when a request has no such pointer. Check
// last_light_given before reading last_light; last_scroll has no such flag.
bool draw_lit(void* c, void*, const LitDrawRequest* request) {
  ++world_of(c)->draws;
  world_of(c)->last_part_count = request->part_count;
  world_of(c)->last_alpha = request->alpha;
  world_of(c)->last_flags = request->flags;
  world_of(c)->last_light_given = request->light_matrix != nullptr;
  if (request->light_matrix) memcpy(world_of(c)->last_light, request->light_matrix, 64);
  if (request->b) memcpy(world_of(c)->last_scroll, request->b, sizeof world_of(c)->last_scroll);
  return world_of(c)->draw_ok;
}
uint32_t bucket_count(void* c, void*) { return world_of(c)->bucket_count; }
int busy(void* c, void*) { return world_of(c)->busy; }
int walked(void* c, void*) { return world_of(c)->walked; }
int bucket_empty(void* c, void*, uint32_t b) { return world_of(c)->lists[b].empty(); }
// The same owner may claim a bucket again, while another owner gets ZARN_ENOTSUP until it is let
// go. The bucket number is not checked, so it must be below 9, the size of claims.
int claim(void* c, void*, uint32_t b, void* owner) {
  ActorWorldDouble* d = world_of(c);
  if (d->claims[b] && d->claims[b] != owner) return ZARN_ENOTSUP;
  d->claims[b] = owner;
  return ZARN_OK;
}
// An unclaim by anyone but the present owner changes nothing.
void unclaim(void* c, void*, uint32_t b, void* owner) {
  if (world_of(c)->claims[b] == owner) world_of(c)->claims[b] = nullptr;
}
// Searches all the buckets, since relink and unlink are given a node but no bucket number.
std::vector<EffectNode*>* list_holding(ActorWorldDouble* d, EffectNode* node) {
  for (auto& l : d->lists)
    if (std::find(l.begin(), l.end(), node) != l.end()) return &l;
  return nullptr;
}
// The scripted error comes first, before the lists are looked at. The duplicate test covers all
// buckets, which keeps a node in at most one list; relink and unlink rely on that when they act on
// the first list found.
int insert(void* c, void*, uint32_t b, EffectNode* node) {
  ActorWorldDouble* d = world_of(c);
  if (d->insert_error) return d->insert_error;
  if (list_holding(d, node)) return ZARN_EBUSY;
  d->lists[b].push_back(node);
  return ZARN_OK;
}
// Moves a node within its own bucket: with A, B, C, relinking C before A gives C, A, B. A null
// before means the tail, and so does one that is not in this bucket, because the search then ends
// at end().
int relink(void* c, void*, EffectNode* node, EffectNode* before) {
  std::vector<EffectNode*>* l = list_holding(world_of(c), node);
  if (!l) return ZARN_EINVAL;
  l->erase(std::find(l->begin(), l->end(), node));
  // Looked up only after the erase, which would have invalidated the iterator.
  auto at = before ? std::find(l->begin(), l->end(), before) : l->end();
  l->insert(at, node);
  return ZARN_OK;
}
// A node in no list is not an error: unlinking twice answers ZARN_OK both times.
int unlink(void* c, void*, EffectNode* node) {
  std::vector<EffectNode*>* l = list_holding(world_of(c), node);
  if (l) l->erase(std::find(l->begin(), l->end(), node));
  return ZARN_OK;
}
int world_ready(void* c, void*, void*, void*) {
  ++world_of(c)->ready_calls;
  return world_of(c)->ready;
}
int grid_restore(void* c, void*) {
  ++world_of(c)->grid_restores;
  return world_of(c)->grid_error;
}
const WorldOccluderSet* view_occluders(void* c, void*) { return world_of(c)->occluders; }
const WorldObjectTable* course_tables(void* c, const GameModule*) { return world_of(c)->course_tables; }

// ---- kinds ---------------------------------------------------------------------------------------

ActorKindDouble* g_kinds = nullptr;
// The cast holds only while actor is the first member of TestActor.
TestActor* test_of(Actor* a) { return reinterpret_cast<TestActor*>(a); }

// With retire_pending at 2, two calls answer retire_busy with done at 0 and leave the actor linked
// and bound; the third does the work and sets done. The final answer is retire_error, so a retire
// can be done and still report an error.
int kind_retire(Actor* a, int* done) {
  TestActor* t = test_of(a);
  *done = 0;
  ++t->retires;
  if (t->retire_pending) {
    --t->retire_pending;
    return t->retire_busy;
  }
  a->first_error = t->retire_first;
  a->second_error = t->retire_second;
  actor_unlink(a);
  actor_unbind(a);
  *done = 1;
  a->lifetime = nullptr;  // as a kind does when its retire gives the record back
  // Released through the TestActor's own record, as the actor's pointer to it has just been
  // cleared.
  actor_lifetime_release(&t->lifetime);
  return t->retire_error;
}
// The scripted unlinks run before this actor's id is journalled, so a test can take other actors
// out in the middle of a sync pass.
int kind_sync(Actor* a) {
  ++test_of(a)->syncs;
  if (test_of(a)->unlink_on_sync) actor_unlink(test_of(a)->unlink_on_sync);
  if (test_of(a)->unlink_on_sync2) actor_unlink(test_of(a)->unlink_on_sync2);
  if (g_kinds) g_kinds->sync_order.push_back(a->id);
  return test_of(a)->sync_error;
}
int kind_update(Actor* a, const EffectUpdateRecord*, int stepping, float seconds) {
  TestActor* t = test_of(a);
  ++t->updates;
  t->last_stepping = stepping;
  t->last_seconds = seconds;
  return t->update_error;
}
int kind_draw(Actor* a, void*, void*, void*) {
  ++test_of(a)->draws;
  return test_of(a)->draw_error;
}
int kind_pre_step(Actor* a, const PhysicsStepRate*) {
  ++test_of(a)->pre_steps;
  if (g_kinds) g_kinds->pre_step_order.push_back(a->id);
  return test_of(a)->pre_step_error;
}
// Hands out the TestActor's own array, so what the caller writes through values shows up in
// motion. kind_motion_get below copies all four floats instead, whatever motion_count says.
int kind_motion(Actor* a, float** values, uint32_t* count) {
  *values = test_of(a)->motion;
  *count = test_of(a)->motion_count;
  return ZARN_OK;
}
int kind_contact(Actor* a, void*, float*, float scale) {
  ++test_of(a)->contacts;
  test_of(a)->last_scale = scale;
  return test_of(a)->contact_error;
}
ActorController* kind_controller(Actor* a) { return test_of(a)->has_controller ? &test_of(a)->controller : nullptr; }
int kind_controller_step(Actor*, const PhysicsStepRate*, int* moved) {
  *moved = 1;
  return ZARN_OK;
}
int kind_contact_stage(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int kind_references(Actor*, void*, void*) { return ZARN_OK; }
int kind_part(const Actor*, const WorldObject* o, int32_t part, float out[16]) {
  return world_object_model_part_transform(o, part, out);
}
int kind_motion_get(Actor* a, void* motion) {
  memcpy(motion, test_of(a)->motion, sizeof(test_of(a)->motion));
  return ZARN_OK;
}
float kind_swing(Actor* a) { return test_of(a)->motion[0]; }

// Filled by position: the order must follow the members of ActorKindOps.
const ActorKindOps kKindOps = {kind_retire, kind_sync,   kind_update,          kind_draw,          kind_pre_step,
                               kind_motion, kind_contact, kind_controller,     kind_controller_step,
                               kind_contact_stage, kind_references, kind_part, kind_motion_get, kind_swing};

void lifetime_released(void* user) { static_cast<TestActor*>(user)->released = true; }

}  // namespace

void actor_world_double_install(ActorWorldDouble* d) {
  // Filled by position too. The first entry is the context that world_of casts back, so the double
  // must stay alive and in place until it is uninstalled.
  d->ops = {d,        octree_insert, octree_remove, octree_move, light_lookup, draw_lit,
            bucket_count, busy,      walked,        bucket_empty, claim,       unclaim,
            insert,   relink,        unlink,        world_ready, grid_restore, view_occluders,
            nullptr,  nullptr,       nullptr,       nullptr,      course_tables};
  // The triangle tests stay unbuilt here; tests/support/triangle_doubles.h scripts them.
  const ActorNeighbourOps* u = actor_neighbours_unbuilt();
  d->ops.triangles_spheres = u->triangles_spheres;
  d->ops.triangles_swept = u->triangles_swept;
  d->ops.triangles_box = u->triangles_box;
  d->ops.object_part_surface = u->object_part_surface;
  d->before = actor_neighbours_install(&d->ops);
}

void actor_world_double_uninstall(ActorWorldDouble* d) { actor_neighbours_install(d->before); }

// Clears only the actor part: the script fields, the counters and released keep their values, so a
// TestActor used again carries its old counts. With a null object the actor stays zeroed and
// unbound. The lifetime record points back at t, which must not move afterwards.
void test_actor_init(TestActor* t, uint32_t kind, WorldObject* object) {
  memset(&t->actor, 0, sizeof(t->actor));
  t->lifetime = {1, lifetime_released, t};
  if (object) actor_bind(&t->actor, kind, t, object, &t->lifetime);
}

void test_actor_follow(TestActor* t, WorldObject* followed, void* world, void* course) {
  t->has_controller = true;
  t->controller = {};
  t->controller.type = CONTROLLER_FOLLOW;
  t->controller.valid = 1;
  t->controller.followed = followed;
  t->controller.world = world;
  t->controller.course = course;
}

// g_kinds holds one double, so keep one installed at a time: a second would take over the
// journals, and its uninstall would stop them.
void actor_kind_double_install(ActorKindDouble* d) {
  g_kinds = d;
  for (uint32_t k = 0; k < ACTOR_KIND_COUNT; ++k) d->before[k] = actor_kind_ops_install(k, &kKindOps);
}

void actor_kind_double_uninstall(ActorKindDouble* d) {
  for (uint32_t k = 0; k < ACTOR_KIND_COUNT; ++k) actor_kind_ops_install(k, d->before[k]);
  g_kinds = nullptr;
}

std::vector<uint8_t> placement_record(float x, float y, float z, uint32_t group) {
  std::vector<uint8_t> r(160, 0);
  auto put = [&](uint32_t at, float v) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    store_le32(r.data() + at, bits);
  };
  // The diagonal of a 4 x 4 float matrix that starts at 0x10: offsets 0x10, 0x24, 0x38 and 0x4C.
  // The translation goes in elements 12 to 14, from 0x40.
  for (int i = 0; i < 4; ++i) put(0x10 + 4 * (5 * i), 1.0f);  // identity
  put(0x10 + 48, x);
  put(0x10 + 52, y);
  put(0x10 + 56, z);
  // The bounds reach 1 to either side of the position: x = 3 gives 2 to 4.
  put(0x60, x - 1), put(0x64, y - 1), put(0x68, z - 1);
  put(0x6C, x + 1), put(0x70, y + 1), put(0x74, z + 1);
  store_le32(r.data() + 0x78, group);
  put(0x84, 1.0f);
  return r;
}

// Objects line up along x by their number: the third sits at x = 2 with bounds 1 to 3, overlapping
// its neighbours. They are all given the fixture's one model, binding and light context. On a
// failed init the memory is freed, the result is null and the list stays as it was.
WorldObject* WorldFixture::add(uint32_t group) {
  WorldObject* o = world_object_create();
  std::vector<uint8_t> r = placement_record((float)objects.size(), 0, 0, group);
  if (!world_object_init(o, r.data(), (uint32_t)r.size(), &model, &binding, &light_context, &world)) {
    platform_aligned_free(o);
    return nullptr;
  }
  world_object_retain(o);  // the fixture's reference
  objects.push_back(o);
  return o;
}

// Objects a test has already retired skip the destroy and only lose the fixture's reference.
WorldFixture::~WorldFixture() {
  for (WorldObject* o : objects) {
    if (!o->retired) {
      // Whatever state the test left, destroy then meets an object with no borrows, registration
      // or actor.
      o->borrows = 0;
      o->registered = 0;
      o->actor = nullptr;
      // Destroy takes the address of a pointer, so it gets a copy; o is still needed for the
      // release below.
      WorldObject* slot = o;
      world_object_destroy(&slot, &world);
    }
    o->keep_alive = nullptr;
    world_object_release(o);
  }
}
