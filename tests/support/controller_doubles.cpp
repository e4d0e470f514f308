/*
 * Stands in for the world around the actor controllers and builds a small rig to run them in. The
 * callbacks in the first part take a ControllerWorldDouble as context, answer from fields the test
 * sets, and record what they were asked. ControllerRig installs that double together with the
 * actor world double, then wires the module, loop, pool, constants and tables into one context;
 * add and add_spline extend those tables. The kind ops at the end send actor steps and queries to
 * the controller the owner holds. Whatever is installed has to be uninstalled in the opposite
 * order.
 */
#include "tests/support/controller_doubles.h"

#include <string.h>

#include <algorithm>

#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

ControllerWorldDouble* of(void* c) { return static_cast<ControllerWorldDouble*>(c); }

int avalanche_stopped(void* c, const void*) { return of(c)->stopped; }
bool avalanche_chunk(void* c, const void*, uint32_t i, AvalancheChunkView* out) {
  // Past the last chunk the answer is false and out is left untouched, so a caller can count up
  // until it fails.
  if (i >= of(c)->chunks.size()) return false;
  *out = of(c)->chunks[i];
  return true;
}
int rider_position(void* c, void*, int32_t i, float out[4]) {
  if (of(c)->rider_error) return of(c)->rider_error;
  memcpy(out, of(c)->riders[i], 16);
  return ZARN_OK;
}
int holds(void* c, void*, const WorldObject* o) { return of(c)->held.count(o) ? 1 : 0; }
int caches_remove(void* c, void*, const WorldObject*) {
  ++of(c)->cache_removes;
  return of(c)->cache_error;
}
int sound_held(void* c, void*, const WorldObject* o) { return of(c)->sound_held.count(o) ? 1 : 0; }
int sound_stop(void* c, void*, const WorldObject* o, StepResult* out) {
  ControllerWorldDouble* d = of(c);
  // Counts down the calls that answer "not done": with stop_busy 2, two calls leave the sound held
  // and the third removes it.
  if (d->stop_busy) {
    --d->stop_busy;
    out->done = 0;
    return ZARN_OK;
  }
  d->sound_held.erase(o);
  out->done = 1;
  return ZARN_OK;
}
int shape_entry(void* c, void*, uint32_t i, const RigidShapeEntry** out) {
  *out = nullptr;
  // A missing table and an index outside a present table give different codes, so tests can tell
  // the two cases apart.
  if (!of(c)->has_table) return ZARN_ENODATA;
  if (i >= of(c)->entries.size()) return ZARN_EINVAL;
  *out = &of(c)->entries[i];
  return ZARN_OK;
}
int block_retain(void* c, void*) {
  // A refused retain is not counted, so retains returns to 0 when the successful ones have been
  // matched by releases.
  if (of(c)->retain_error) return of(c)->retain_error;
  ++of(c)->retains;
  return ZARN_OK;
}
void* object_block(void* c, const WorldObject*) { return &of(c)->block; }
void block_release(void* c, void*) { --of(c)->retains; }
int collision_ready(void* c, void*) { return of(c)->collision; }
// Flat ground: s below the query centre's height above the ground gives the distance.
int ground_query(void* c, void*, const RigidShape* shape, GroundHit* hit, int* found) {
  ControllerWorldDouble* d = of(c);
  ++d->queries;
  *found = 0;
  if (d->query_error) return d->query_error;
  if (d->no_ground) return ZARN_OK;
  float s = x87_store_f32(x87_mul_f32(x87_mul_f32_f32(shape->radius, shape->scale), 0.5f));
  float height = x87_store_f32(x87_sub_f32(x87_load_f32(shape->centre[2]), d->ground));
  // The distance is radius times scale less the centre's height above the ground. Radius 40 at
  // scale 1 gives s = 20; a centre 30 above the ground yields 10, and one 50 above yields -10. A
  // hit is reported in both cases, so the sign has to be looked at.
  hit->distance = x87_store_f32(x87_sub_f32(x87_add_f32(x87_load_f32(s), s), height));
  hit->normal[0] = hit->normal[1] = hit->normal[3] = 0.0f;
  hit->normal[2] = 1.0f;
  hit->point[0] = shape->centre[0];
  hit->point[1] = shape->centre[1];
  hit->point[2] = d->ground;
  hit->point[3] = 1.0f;
  *found = 1;
  return ZARN_OK;
}
int box_classify(void* c, void*, const float*) { return of(c)->classify; }
int draw_range(void* c, void*, const void* v, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(v);
  // Copies the bytes, at 28 per vertex, so the record outlives the caller's buffer. It is kept
  // even when draw_error is returned.
  of(c)->ranges.emplace_back(p, p + 28 * count);
  return of(c)->draw_error;
}
int draw_status(void* c, void*) { return of(c)->status; }
int handler4(void* c, void*, WorldObject*, int* ran) {
  ++of(c)->handler_calls;
  *ran = of(c)->handler_ran;
  return of(c)->handler_error;
}
int stream_write(void*, void* s, const void* bytes, uint32_t length) {
  MemoryStream* m = static_cast<MemoryStream*>(s);
  if (m->write_error) return m->write_error;
  // A write that does not fit is refused whole, leaving the bytes as they were. Comparing with the
  // room left avoids a sum that could overflow.
  if (length > m->capacity - m->bytes.size()) return ZARN_ENOSPC;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  m->bytes.insert(m->bytes.end(), p, p + length);
  return ZARN_OK;
}
int stream_read(void*, void* s, void* bytes, uint32_t length) {
  MemoryStream* m = static_cast<MemoryStream*>(s);
  // A short read consumes nothing: read_at stays, so the count of remaining bytes still includes
  // the piece that was too short.
  if (m->bytes.size() - m->read_at < length) return ZARN_ENODATA;
  memcpy(bytes, m->bytes.data() + m->read_at, length);
  m->read_at += length;
  return ZARN_OK;
}
int stream_remaining(void*, void* s, uint64_t* out) {
  MemoryStream* m = static_cast<MemoryStream*>(s);
  *out = m->bytes.size() - m->read_at;
  return ZARN_OK;
}
bool stream_accepted(void* c, void*) { return of(c)->accepted; }
int riders_count(void* c, void*, uint32_t* out) {
  *out = of(c)->rider_count;
  return of(c)->count_error;
}
int rider_touch(void* c, void*, uint32_t i, float v[4], const uint32_t** touched) {
  ControllerWorldDouble* d = of(c);
  *touched = nullptr;
  if (d->touch_error) return d->touch_error;
  memcpy(v, d->velocities[i], 16);
  std::vector<uint32_t>& list = d->touched[i];
  // Ends the list with markers once: {3, 5} becomes {3, 5, UINT32_MAX, UINT32_MAX}, and a second
  // call finds the marker at the back and adds nothing. The empty test must come first, as back()
  // needs an element.
  if (list.empty() || list.back() != UINT32_MAX) list.insert(list.end(), {UINT32_MAX, UINT32_MAX});
  *touched = list.data();
  return ZARN_OK;
}
int rider_push(void* c, void*, uint32_t i, const void*, const float push[4]) {
  // The push is copied and recorded before the error is returned, so a test can see refused pushes
  // too.
  of(c)->pushes.emplace_back(i, std::vector<float>(push, push + 4));
  return of(c)->push_error;
}
int spline_contact(void* c, const void*, const float m[16], const void*, void*, const WorldObject*, int32_t) {
  ControllerWorldDouble* d = of(c);
  ++d->contact_tests;
  memcpy(d->contact_matrix, m, 64);
  return d->contact_error;
}
int emitter_spawn(void* c, void*, const uint8_t*, void*, void** out) {
  ControllerWorldDouble* d = of(c);
  *out = nullptr;
  if (d->spawn_error) return d->spawn_error;
  // Held by pointer, so the address handed out stays valid when the vector grows.
  d->emitters.push_back(std::make_unique<ControllerWorldDouble::Emitter>());
  d->emitters.back()->state = {1.0f, 5, {0, 0}, 0};
  *out = d->emitters.back().get();
  return ZARN_OK;
}
int emitter_emit(void* c, void* e, const float*, const float*, int visible, float) {
  auto* em = static_cast<ControllerWorldDouble::Emitter*>(e);
  ++em->emitted;
  em->visible += visible ? 1 : 0;
  return of(c)->emit_error;
}
int emitter_state(void*, void* e, EmitterStateView* out) {
  *out = static_cast<ControllerWorldDouble::Emitter*>(e)->state;
  return ZARN_OK;
}
int emitter_state_set(void*, void* e, const EmitterStateView* s) {
  static_cast<ControllerWorldDouble::Emitter*>(e)->state = *s;
  return ZARN_OK;
}
// Marks the emitter instead of freeing it, so a test can still read its counts after the release.
void emitter_release(void*, void* e) { static_cast<ControllerWorldDouble::Emitter*>(e)->released = true; }
int emitter_draw(void* c, void*, void*, uint32_t) {
  ++of(c)->emitter_draws;
  return of(c)->emitter_draw_error;
}
int sprite_project(void* c, void*, const float*, float clip[4]) {
  memcpy(clip, of(c)->clip, 16);
  return ZARN_OK;
}
float sprite_scale(void* c, void*) { return of(c)->scale; }
int sprite_emit(void* c, void*, const float* position, uint32_t index, float, const uint32_t*, float rotation) {
  of(c)->sprites.emplace_back(index, rotation);
  // Overwritten by each sprite: the list keeps every index and rotation, but just the last
  // position.
  memcpy(of(c)->sprite_position, position, sizeof of(c)->sprite_position);
  return ZARN_OK;
}
int texture_slots(void* c, const WorldModel*, const TextureSlotDescriptor* const** slots, uint32_t* count) {
  *slots = of(c)->slots.data();
  *count = (uint32_t)of(c)->slots.size();
  return of(c)->slots_error;
}

}  // namespace

void controller_world_double_install(ControllerWorldDouble* d) {
  // The order must match the fields of the ops struct. Some callbacks share a signature, such as
  // collision_ready and draw_status, so swapping them would still compile.
  d->ops = {d,           avalanche_stopped, avalanche_chunk, rider_position, holds,         caches_remove,
            sound_held,  sound_stop,        shape_entry,     block_retain,   object_block,  block_release,
            collision_ready, ground_query,  box_classify,    draw_range,     draw_status,   handler4,
            stream_write, stream_read,      stream_remaining, stream_accepted, riders_count, rider_touch,
            rider_push,   spline_contact,   emitter_spawn,   emitter_emit,   emitter_state, emitter_state_set,
            emitter_release, emitter_draw,  sprite_project,  sprite_scale,   sprite_emit,   texture_slots};
  d->before = controller_neighbours_install(&d->ops);
}

void controller_world_double_uninstall(ControllerWorldDouble* d) { controller_neighbours_install(d->before); }

SplineFixture::SplineFixture(uint32_t count, const float start[3], const float step[3]) {
  // The length of one step, shared by the nodes. It must not be zero, because e is its reciprocal:
  // step (3, 4, 0) gives length 5 and e 0.2.
  float length = x87_sqrt_f32(x87_store_f32(
      x87_add(x87_add(x87_mul_f32_f32(step[0], step[0]), x87_mul_f32_f32(step[1], step[1])),
              x87_mul_f32_f32(step[2], step[2]))));
  for (uint32_t k = 0; k < count; ++k) {
    auto n = std::make_unique<SplineNode>();
    memset(n.get(), 0, sizeof(SplineNode));
    // Multiplied out from k rather than summed, so rounding does not build up along the spline;
    // with length 5, node 2 starts at 10.
    n->start = x87_store_f32(x87_mul_f32_f32((float)k, length));
    n->length = length;
    n->e = x87_store_f32(x87_div_f32(1.0, length));
    for (int i = 0; i < 3; ++i) {
      n->i[i] = step[i];
      n->j[i] = x87_store_f32(x87_add_f32(x87_mul_f32_f32((float)k, step[i]), start[i]));
      // The step may be negative, hence min and max. Start 10 and step -3 put node 2 at 4, with a
      // box from 1 to 4.
      n->box[i] = std::min(n->j[i], n->j[i] + step[i]);
      n->box[4 + i] = std::max(n->j[i], n->j[i] + step[i]);
    }
    n->j[3] = 1.0f;
    n->box[3] = n->box[7] = 1.0f;
    n->ready = 1;
    if (!nodes.empty()) {
      nodes.back()->next = n.get();
      n->prev = nodes.back().get();
    }
    nodes.push_back(std::move(n));
  }
  spline.node_count = count;
  spline.ready = 1;
  // A count of 0 gives a ready spline without a first node.
  spline.first = nodes.empty() ? nullptr : nodes[0].get();
  spline.refs = 1;
  // Releasing just counts, since the nodes belong to the fixture. The callback holds this
  // fixture's address, so the fixture must stay where it is.
  spline.release = [](CourseSpline*, void* user) { ++static_cast<SplineFixture*>(user)->releases; };
  spline.release_user = this;
}

OwnerActor::~OwnerActor() {
  // Frees the attachments block alone; release_all has to let go of the controller in it
  // beforehand.
  free(owner.attachments);
  // Clears the object's link back, which would otherwise point at a destroyed actor.
  if (WorldObject* o = actor_object(&actor)) o->actor = nullptr;
}

ControllerRig::ControllerRig() {
  actor_world_double_install(&neighbours);
  controller_world_double_install(&doubles);
  // The single entry makes index 0 valid, while index 1 gives ZARN_EINVAL.
  doubles.entries.push_back(RigidShapeEntry{7, 1, {2, 0, 0, 0, 2, 0, 0, 0, 2}, {0, 0, 0, 0}, 40.0f});
  object_pool_init(&pool);
  module = std::make_unique<GameModule>();
  loop = std::make_unique<GameLoop>();
  loop->step_seconds = x87_store_f32(x87_div_f32(1.0, 60.0f));
  loop->step_rate = 60;
  links.loop = loop.get();
  module->links = &links;
  module->created = 1;
  // A fixed seed makes the random draws repeat from run to run.
  random_seed(&module->random, 12345);
  constants.rows[0] = constants.rows[5] = constants.rows[10] = 1.0f;
  for (int i = 0; i < 4; ++i) constants.identity[5 * i] = 1.0f;
  constants.up[2] = 1.0f;
  for (int i = 0; i < 4; ++i) constants.three[i] = 3.0f, constants.half[i] = 0.5f;
  physics_rate_init(&rate60, PHYSICS_RATE_60);
  physics_rate_init(&rate90, PHYSICS_RATE_90);
  // Room for 256 objects and 64 splines keeps the arrays in place up to those counts, even for
  // code that has kept a pointer to them.
  table_objects.reserve(256);
  table_splines.reserve(64);
  context.tables = &table;
  context.table_count = 1;
  neighbours.course_tables = &table;  // the rig's world is the course's
  context.octree = &octree;
  context.pool = &pool;
  context.constants = &constants;
  context.module = module.get();
  context.rider_context = &rider_context;
  context.sound_world = &sound_world;
  context.race_session = &session;
  context.collision_world = &collision_world;
  context.step_world = &world;
  context.step_course = &course;
}

void ControllerRig::release_all() {
  for (auto& o : owners)
    if (o->owner.attachments) {
      // One release may not be enough, so it is repeated while the controller pointer is still
      // set. The limit of 16 keeps a double that stays busy from hanging the teardown.
      for (int tries = 0; tries < 16 && o->owner.attachments->controller; ++tries)
        controller_release(&o->owner.attachments->controller, &rider_context, &sound_world);
    }
  object_pool_free(&pool);
}

ControllerRig::~ControllerRig() {
  // Controllers and owners go while both doubles still answer; the doubles are then removed in the
  // reverse of their installation.
  release_all();
  // The owners end with the rig, as a destroy would end them.
  for (auto& o : owners) lifetime_token_end(&o->actor.token);
  owners.clear();
  controller_world_double_uninstall(&doubles);
  actor_world_double_uninstall(&neighbours);
}

OwnerActor* ControllerRig::add(uint32_t kind) {
  WorldObject* o = fixture.add();
  // When the fixture has no object to give, the rig is left unchanged.
  if (!o) return nullptr;
  owners.push_back(std::make_unique<OwnerActor>());
  OwnerActor* a = owners.back().get();
  memset(&a->owner, 0, sizeof a->owner);
  memset(&a->actor, 0, sizeof a->actor);
  a->lifetime = {1, nullptr, nullptr};
  a->owner.actor = &a->actor;
  a->owner.step = {90, 1, 0};
  actor_bind(&a->actor, kind, &a->owner, o, &a->lifetime);
  table_objects.push_back(o);
  // Set again after each addition, because push_back may have moved the array.
  table.objects = table_objects.data();
  table.object_count = (uint32_t)table_objects.size();
  return a;
}

uint32_t ControllerRig::add_spline(uint32_t count, const float start[3], const float step[3]) {
  splines.push_back(std::make_unique<SplineFixture>(count, start, step));
  table_splines.push_back(&splines.back()->spline);
  table.splines = table_splines.data();
  table.spline_count = (uint32_t)table_splines.size();
  // A handle is the table index above a zero low byte: the third spline gets 0x200. handle_of
  // builds object handles the same way.
  return (uint32_t)(table_splines.size() - 1) << 8;
}

uint32_t ControllerRig::handle_of(const WorldObject* o) const {
  for (uint32_t i = 0; i < table_objects.size(); ++i)
    if (table_objects[i] == o) return i << 8;
  return UINT32_MAX;
}

// ---- kinds -------------------------------------------------------------------------------------------

namespace {

ActorController* owned(Actor* a) {
  ControllerOwner* o = static_cast<ControllerOwner*>(actor_kind_object(a));
  // Null when the actor has no owner or the owner no attachments. k_sync, k_part and k_motion_get
  // handle that themselves; k_step and k_stage pass it on.
  return o && o->attachments ? o->attachments->controller : nullptr;
}
int k_retire(Actor* a, int* done) {
  actor_unlink(a);
  actor_unbind(a);
  *done = 1;
  return ZARN_OK;
}
int k_sync(Actor* a) {
  ActorController* c = owned(a);
  if (!c) return ZARN_OK;
  const float* t = nullptr;
  int rc = controller_transform_get(c, &t);
  if (rc != ZARN_OK) return rc;
  WorldObject* o = actor_object(a);
  // A spline train keeps the object's own transform. For the other types the copy must come before
  // the box refresh, which reads the object's transform.
  if (c->type != CONTROLLER_SPLINE_TRAIN) memcpy(o->lit.transform, t, 64);
  return controller_boxes_refresh(a, c, o->lit.transform);
}
int k_update(Actor*, const EffectUpdateRecord*, int, float) { return ZARN_OK; }
int k_draw(Actor*, void*, void*, void*) { return ZARN_OK; }
int k_pre_step(Actor*, const PhysicsStepRate*) { return ZARN_OK; }
int k_motion(Actor*, float** v, uint32_t* n) {
  *v = nullptr;
  *n = 0;
  return ZARN_OK;
}
int k_contact(Actor*, void*, float*, float) { return ZARN_OK; }
int k_step(Actor* a, const PhysicsStepRate* rate, int* moved) { return controller_world_step(owned(a), rate, moved); }
int k_stage(Actor* a, const PhysicsStepRate* rate) { return controller_contact_stage(owned(a), rate); }
int k_references(Actor*, void*, void*) { return ZARN_OK; }
// Like a basic actor: its controller's transform is the base of its parts.
int k_part(const Actor* a, const WorldObject* o, int32_t part, float out[16]) {
  ActorController* c = owned(const_cast<Actor*>(a));
  // Without a controller, or with a spline train, the part hangs on the object's model transform.
  // Otherwise it starts from the controller's current transform, even if k_sync has not copied
  // that yet.
  if (!c || c->type == CONTROLLER_SPLINE_TRAIN) return world_object_model_part_transform(o, part, out);
  const float* t = nullptr;
  int rc = controller_transform_get(c, &t);
  if (rc != ZARN_OK) return rc;
  return world_object_part_transform_from(o, part, t, out);
}
int k_motion_get(Actor* a, void* motion) {
  ActorController* c = owned(a);
  // An actor without a controller reports success and leaves motion as the caller had it.
  return c ? controller_motion_get(c, static_cast<ControllerContact*>(motion)) : ZARN_OK;
}
float k_swing(Actor*) { return 0.0f; }

// Positional like the ops above: k_pre_step and k_stage share a signature, so the compiler would
// not notice them swapped.
const ActorKindOps kControllerKind = {k_retire, k_sync,   k_update, k_draw,       k_pre_step,
                                      k_motion, k_contact, owned,   k_step,       k_stage,
                                      k_references, k_part, k_motion_get, k_swing};
const uint32_t kKinds[4] = {2, 3, 5, 6};

}  // namespace

void controller_kinds_install(ControllerKinds* k) {
  // Keeps the former ops of each kind under the same index, which is how the uninstall puts them
  // back; a second install into the same k would overwrite them.
  for (int i = 0; i < 4; ++i) k->before[i] = actor_kind_ops_install(kKinds[i], &kControllerKind);
}

void controller_kinds_uninstall(ControllerKinds* k) {
  for (int i = 0; i < 4; ++i) actor_kind_ops_install(kKinds[i], k->before[i]);
}
