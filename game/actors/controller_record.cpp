/*
 * Turns controllers into flat little-endian replay records and builds controllers back from them.
 * controller_save picks a writer by the controller's type, while controller_restore picks a reader
 * by a code its caller supplies, because the writers here do not put that code in the stream. A
 * writer and its reader share one byte layout through literal offsets, so the two must change
 * together. Objects are recorded as handles, which world_object_identity finds in the pool and the
 * world tables. The readers hand back a controller only once every step has succeeded.
 */
#include <stdlib.h>
#include <string.h>

#include "game/actors/controller.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/rigid_body.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

namespace {

// These are sizes in the stream, not of structs in memory; changing one breaks the reading of
// records already written.
enum : uint32_t {
  kFixedSize = 64,
  kFollowSize = 72,
  kAvalancheSize = 52,
  kMoverSize = 88,
  kChaseSize = 148,
  kTrainSize = 64,
  // The largest car count whose record size still fits 32 bits: 64 + 4 * 0x3FFFFFEF is 0xFFFFFFFC,
  // and one car more would wrap the size to 0.
  kMaxCars = 0x3FFFFFEFu,
};

// Floats travel as their 32-bit patterns, so a value is never rounded through text or another
// width.
void put_f(uint8_t* p, float v) { store_le32(p, x87_bits32(v)); }
float get_f(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }
void put_fs(uint8_t* p, const float* v, int n) {
  for (int i = 0; i < n; ++i) put_f(p + 4 * i, v[i]);
}
void get_fs(const uint8_t* p, float* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = get_f(p + 4 * i);
}

// Goes from the controller through its owner and actor to the object, and gives 0 when a link of
// that chain is missing or the object has no handle.
uint32_t own_identity(const ActorSpawnContext* ctx, const ActorController* c) {
  const ControllerOwner* owner = controller_owner(c);
  WorldObject* o = owner && owner->actor ? actor_object(owner->actor) : nullptr;
  uint32_t id = 0;
  if (o) world_object_identity(ctx, o, &id);
  return id;
}

// Works out the handle of the actor's object afresh and compares it with the recorded one, so a
// record is refused for an actor whose object has another handle.
int identity_check(const ActorSpawnContext* ctx, Actor* actor, uint32_t id) {
  uint32_t mine = 0;
  if (!world_object_identity(ctx, actor_object(actor), &mine) || mine != id) return ZARN_ENOTSUP;
  return ZARN_OK;
}

// The cursor must already have its spline, so this runs after the base constructor. With 10 nodes,
// indexes 0 to 9 pass; the sign is tested first because the cast would turn -1 into a huge number.
int cursor_restore(ActorController* c, int32_t index) {
  if (index < 0 || (uint32_t)index >= c->cursor.spline->node_count) return ZARN_ERANGE;
  return spline_cursor_seek(&c->cursor, index);
}

// Both types share the first 64 bytes, and a follow controller appends the part and the followed
// object's handle. Bytes 56 to 63 stay zero from the initialiser.
int save_fixed(const ActorController* c, const ActorSpawnContext* ctx, void* stream) {
  uint8_t b[kFollowSize] = {};
  put_fs(b, c->samples[0].box, 8);
  put_fs(b + 32, c->position, 4);
  put_f(b + 48, c->radius);
  store_le32(b + 52, c->dirty);
  uint32_t size = kFixedSize;
  if (c->type == CONTROLLER_FOLLOW) {
    uint32_t id = 0;
    if (c->followed && !world_object_identity(ctx, c->followed, &id)) return ZARN_ENODATA;
    store_le32(b + 64, (uint32_t)c->followed_part);
    store_le32(b + 68, id);
    size = kFollowSize;
  }
  return controller_record_write(stream, b, size);
}

int restore_fixed(ActorController** out, ActorSpawnContext* ctx, Actor* actor, bool follow, void* stream) {
  uint8_t b[kFollowSize];
  int rc = controller_record_read(stream, b, follow ? kFollowSize : kFixedSize);
  if (rc != ZARN_OK) return rc;
  WorldObject* followed = nullptr;
  int32_t part = 0;
  if (follow) {
    part = (int32_t)load_le32(b + 64);
    // The followed object is resolved before the controller is made, so this failure has nothing
    // to free.
    followed = world_handle_object(ctx, load_le32(b + 68), nullptr);
    if (!followed) return ZARN_ENODATA;
  }
  float offset[4];
  get_fs(b + 32, offset, 4);
  ActorController* c;
  // The saved position goes back in as the base's offset argument; a fixed controller passes a
  // null followed object and part 0.
  rc = controller_follow_base(&c, ctx, actor, actor_object(actor), followed, part, offset);
  if (rc != ZARN_OK) return rc;
  get_fs(b, c->samples[0].box, 8);
  c->radius = get_f(b + 48);
  // The saved word at byte 52 is not read: the controller comes back dirty whatever it was when
  // saved.
  c->dirty = 1;
  *out = c;
  return ZARN_OK;
}

// The radius sits at byte 36, straight after the 32 bytes of the box; the owner's handle comes
// first so that the reader can reject the record before making anything.
int save_avalanche(const ActorController* c, const ActorSpawnContext* ctx, void* stream) {
  uint8_t b[kAvalancheSize] = {};
  store_le32(b, own_identity(ctx, c));
  put_fs(b + 4, c->samples[0].box, 8);
  put_f(b + 36, c->radius);
  return controller_record_write(stream, b, sizeof b);
}

int restore_avalanche(ActorController** out, ActorSpawnContext* ctx, Actor* actor, void* stream) {
  uint8_t b[kAvalancheSize];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  rc = identity_check(ctx, actor, load_le32(b));
  if (rc != ZARN_OK) return rc;
  WorldObject* o = actor_object(actor);
  ActorController* c;
  rc = controller_new_linked(ctx, actor, o, CONTROLLER_AVALANCHE, 1, &c);
  if (rc != ZARN_OK) return rc;
  c->controlled = o;
  get_fs(b + 4, c->samples[0].box, 8);
  c->radius = get_f(b + 36);
  *out = c;
  return ZARN_OK;
}

// The flags become single bytes of 0 or 1. Bytes 60 to 63 and 67 to 79 are not set and go out as
// zeros, so the spline handle starts at 80.
int save_mover(const ActorController* c, void* stream) {
  uint8_t b[kMoverSize] = {};
  put_fs(b, c->samples[0].box, 8);
  store_le32(b + 32, c->end_mode);
  store_le32(b + 36, c->orientation);
  put_f(b + 40, c->extra_rotation);
  put_f(b + 44, c->distance);
  put_f(b + 48, c->acceleration);
  put_f(b + 52, c->acceleration_time);
  put_f(b + 56, c->speed);
  b[64] = c->end_reached != 0;
  b[65] = c->moving != 0;
  b[66] = c->dirty != 0;
  store_le32(b + 80, c->spline_handle);
  store_le32(b + 84, (uint32_t)(int32_t)c->cursor.index);
  return controller_record_write(stream, b, sizeof b);
}

int restore_mover(ActorController** out, ActorSpawnContext* ctx, Actor* actor, void* stream) {
  uint8_t b[kMoverSize];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  ActorController* c;
  // The spline handle is needed first, since the base gives the cursor the spline that
  // cursor_restore then checks the index against.
  rc = controller_mover_base(&c, ctx, actor, actor_object(actor), load_le32(b + 80));
  if (rc == ZARN_OK) {
    rc = cursor_restore(c, (int32_t)load_le32(b + 84));
    // The new controller is known only to this function at this point, so a bad cursor index has
    // to free it here.
    if (rc != ZARN_OK) controller_free(c);
  }
  if (rc != ZARN_OK) return rc;
  get_fs(b, c->samples[0].box, 8);
  c->end_mode = load_le32(b + 32);
  c->orientation = load_le32(b + 36);
  c->extra_rotation = get_f(b + 40);
  c->distance = get_f(b + 44);
  c->acceleration = get_f(b + 48);
  c->acceleration_time = get_f(b + 52);
  c->speed = get_f(b + 56);
  c->end_reached = b[64] != 0;
  c->moving = b[65] != 0;
  c->dirty = 1;
  *out = c;
  return ZARN_OK;
}

int save_chase(const ActorController* c, const ActorSpawnContext* ctx, void* stream) {
  uint8_t b[kChaseSize] = {};
  store_le32(b, own_identity(ctx, c));
  put_fs(b + 4, c->position, 4);
  put_fs(b + 20, c->samples[0].box, 8);
  put_f(b + 52, c->radius);
  store_le32(b + 56, (uint32_t)c->chased);
  put_f(b + 60, c->speed);
  put_f(b + 64, c->chase_time);
  b[68] = c->dirty != 0;
  b[69] = c->reached != 0;
  put_fs(b + 84, c->transform, 16);
  return controller_record_write(stream, b, sizeof b);
}

// Unlike the fixed, follow and mover readers, this one takes the dirty flag from the record, along
// with the transform that was saved beside it.
int restore_chase(ActorController** out, ActorSpawnContext* ctx, Actor* actor, void* stream) {
  uint8_t b[kChaseSize];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  rc = identity_check(ctx, actor, load_le32(b));
  if (rc != ZARN_OK) return rc;
  ActorController* c;
  rc = controller_new_linked(ctx, actor, actor_object(actor), CONTROLLER_CHASE, 1, &c);
  if (rc != ZARN_OK) return rc;
    get_fs(b + 4, c->position, 4);
  get_fs(b + 20, c->samples[0].box, 8);
  c->radius = get_f(b + 52);
  c->chased = (int32_t)load_le32(b + 56);
  c->speed = get_f(b + 60);
  c->chase_time = get_f(b + 64);
  c->dirty = b[68] != 0;
  c->reached = b[69] != 0;
  get_fs(b + 84, c->transform, 16);
  *out = c;
  return ZARN_OK;
}

// Builds the whole record in memory and writes it in one call, so a car without a handle fails
// before a byte reaches the stream. Three cars make 64 + 12 = 76 bytes, with their handles at 64,
// 68 and 72.
int save_train(const ActorController* c, const ActorSpawnContext* ctx, void* stream) {
  ControllerOwner* owner = controller_owner(c);
  int links = (c->owner_props != nullptr) + (c->owner_impulse != nullptr) + (c->owner_basic != nullptr);
  // Exactly one of the three owner links may be set, and the owner must be the object its bound
  // actor stands for.
  if (links != 1 || !owner->actor || !owner->actor->bound || actor_kind_object(owner->actor) != owner)
    return ZARN_EINVAL;
  // The reader takes the count as a signed 32-bit number, hence the upper limit; counts that fit
  // there but would overflow the record size get their own error next.
  if (c->sample_count < 1 || c->sample_count > 2147483647u) return ZARN_ERANGE;
  if (c->sample_count > kMaxCars) return ZARN_EOVERFLOW;
  // The handle must still lead to the very spline the cursor runs on, otherwise the restored train
  // would ride a different one.
  if (world_handle_spline(ctx, c->spline_handle) != c->cursor.spline || !c->cursor.spline) return ZARN_ENODATA;
  uint32_t size = kTrainSize + 4 * (uint32_t)c->sample_count;
  uint8_t* b = (uint8_t*)calloc(1, size);
  if (!b) return ZARN_ENOMEM;
  store_le32(b, (uint32_t)c->sample_count);
  store_le32(b + 4, c->orientation);
  put_f(b + 8, c->extra_rotation);
  put_f(b + 12, c->distance);
  put_f(b + 16, c->speed);
  put_f(b + 20, c->radius);
  store_le32(b + 24, (uint32_t)c->moving);
  for (int k = 0; k < 4; ++k) store_le32(b + 28 + 4 * k, c->colours[k]);
  store_le32(b + 44, c->dirty);
  store_le32(b + 48, c->train);
  store_le32(b + 52, c->spline_handle);
  store_le32(b + 56, (uint32_t)(int32_t)c->cursor.index);
  store_le32(b + 60, own_identity(ctx, c));
  int rc = ZARN_OK;
  for (uint64_t i = 0; i < c->sample_count && rc == ZARN_OK; ++i) {
    uint32_t id = 0;
    if (!c->objects[i] || !world_object_identity(ctx, c->objects[i], &id)) rc = ZARN_ENODATA;
    store_le32(b + kTrainSize + 4 * i, id);
  }
  if (rc == ZARN_OK) rc = controller_record_write(stream, b, size);
  free(b);
  return rc;
}

// Reads the fixed header, checks everything it can, and only then makes the controller and its
// cars, reading one handle per car as it goes.
int restore_train(ActorController** out, ActorSpawnContext* ctx, Actor* actor, void* stream) {
  uint8_t b[kTrainSize];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  int32_t count = (int32_t)load_le32(b);
  if (count < 1) return ZARN_ERANGE;
  // Cars are created in the pool, so a count above its whole capacity cannot succeed and is turned
  // away before any allocation.
  if (!ctx->pool || (uint64_t)count > ctx->pool->capacity) return ZARN_ENOSPC;
  const ControllerNeighbourOps* n = controller_neighbours();
  uint64_t left = 0;
  rc = n->stream_remaining(n->context, stream, &left);
  if (rc != ZARN_OK) return rc;
  // The product is 64-bit, so a large count cannot wrap and slip past the test; 3 cars need 12
  // unread bytes.
  if (left < 4ull * (uint32_t)count) return ZARN_ENODATA;
  rc = identity_check(ctx, actor, load_le32(b + 60));
  if (rc != ZARN_OK) return rc;
  WorldObject* o = actor_object(actor);
  ActorController* c;
  rc = controller_train_base(&c, ctx, actor, o, count, load_le32(b + 52));
  if (rc != ZARN_OK) return rc;
  rc = cursor_restore(c, (int32_t)load_le32(b + 56));
  for (int32_t i = 0; rc == ZARN_OK && i < count; ++i) {
    uint8_t id[4];
    rc = controller_record_read(stream, id, 4);
    if (rc != ZARN_OK) break;
    ObjectInstance* car = nullptr;
    // The car is made under its recorded handle rather than a fresh one, so handles to it in other
    // records keep their meaning.
    rc = object_instance_create_at(ctx->pool, o, load_le32(id), &car);
    if (rc != ZARN_OK) break;
    c->objects[i] = &car->object;
    // Only the cars behind the first have their state bits changed; car 0 keeps those it was
    // created with.
    if (i > 0)
      world_object_state_set(&car->object, (car->object.lit.state & ~OBJECT_CAR_CLEAR) | WORLD_OBJECT_COLLIDE_BOX);
  }
  if (rc == ZARN_OK) {
    c->orientation = load_le32(b + 4);
    c->extra_rotation = get_f(b + 8);
    c->distance = get_f(b + 12);
    c->speed = get_f(b + 16);
    c->radius = get_f(b + 20);
    c->moving = (int32_t)load_le32(b + 24);
    for (int k = 0; k < 4; ++k) c->colours[k] = load_le32(b + 28 + 4 * k);
    c->train = load_le32(b + 48);
    rc = controller_train_finish(c, o);
    // Set after controller_train_finish, so the recorded value stands whatever that call leaves in
    // the field.
    c->dirty = load_le32(b + 44);
  }
  if (rc != ZARN_OK) {
    // The list of cars may be only partly filled here, as the loop stops at the first car that
    // fails.
    controller_train_discard(c);
    return rc;
  }
  *out = c;
  return ZARN_OK;
}

}  // namespace

// A pool object's handle is the one its instance carries; a table object's is the table's tag in
// the low byte and the slot above it, so slot 5 of table 3 gives 0x503. On failure *out is 0, and
// the return value alone tells that apart from slot 0 of table 0.
bool world_object_identity(const ActorSpawnContext* ctx, const WorldObject* o, uint32_t* out) {
  *out = 0;
  if (!ctx || !o) return false;
  if (ctx->pool && ctx->pool->entries)
    for (uint64_t i = 0; i < ctx->pool->capacity; ++i)
      if (ctx->pool->entries[i].in_use && &ctx->pool->entries[i].instance->object == o) {
        *out = ctx->pool->entries[i].instance->handle;
        return true;
      }
  // Writers ask for the same objects' handles at every record, and the search below is
  // linear in the tables: the slot found last is tried first, in the same tables the
  // search covers (an object sits in one slot, so it is the slot the search would find).
  const uint32_t hint = o->identity_hint, hint_tag = hint & 0xFF, hint_slot = hint >> 8;
  // The hint is only a guess: it counts when that slot still holds this object, and a stale one
  // falls through to the search.
  const WorldObjectTable* hinted = hint_tag == OBJECT_POOL_TAG ? nullptr : world_handle_table(ctx, hint_tag);
  if (hinted && hinted->objects && hint_slot < hinted->object_count && hinted->objects[hint_slot] == o) {
    *out = hint;
    return true;
  }
  auto search = [&](const WorldObjectTable* t, uint32_t tag) {
    if (!t || !t->objects) return false;
    for (uint32_t s = 0; s < t->object_count; ++s)
      if (t->objects[s] == o) {
        *out = tag | s << 8;
        o->identity_hint = *out;
        return true;
      }
    return false;
  };
  // The pool's tag is skipped because pool objects were matched by instance above, and the special
  // table is searched last under its own tag.
  for (uint32_t tag = 0; tag < ctx->table_count && tag < WORLD_TABLE_SPECIAL; ++tag)
    if (tag != OBJECT_POOL_TAG && search(&ctx->tables[tag], tag)) return true;
  return search(ctx->special, WORLD_TABLE_SPECIAL);
}

int controller_record_read(void* stream, uint8_t* bytes, uint32_t length) {
  const ControllerNeighbourOps* n = controller_neighbours();
  return n->stream_read(n->context, stream, bytes, length);
}

int controller_record_write(void* stream, const uint8_t* bytes, uint32_t length) {
  const ControllerNeighbourOps* n = controller_neighbours();
  return n->stream_write(n->context, stream, bytes, length);
}

// Indexed by controller type, so the entries must keep the order of the type enum and agree with
// the cases in controller_restore. A type out of range gives 0, which controller_restore refuses.
uint32_t controller_replay_code(uint32_t type) {
  static const uint8_t kCodes[CONTROLLER_TYPE_COUNT] = {3, 4, 2, 1, 6, 7, 5};
  return type < CONTROLLER_TYPE_COUNT ? kCodes[type] : 0;
}

int controller_save(const ActorController* c, const ActorSpawnContext* ctx, void* stream) {
  if (!c || !ctx || !stream || !c->samples) return ZARN_EINVAL;
  switch (c->type) {
    case CONTROLLER_FIXED: case CONTROLLER_FOLLOW: return save_fixed(c, ctx, stream);
    case CONTROLLER_SPLINE_TRAIN: return save_train(c, ctx, stream);
    case CONTROLLER_SPLINE: return save_mover(c, stream);
    case CONTROLLER_CHASE: return save_chase(c, ctx, stream);
    case CONTROLLER_AVALANCHE: return save_avalanche(c, ctx, stream);
    case CONTROLLER_RIGID_BODY: return rigid_body_save(c, ctx, stream);
    default: return ZARN_EINVAL;
  }
}

// The slot must be empty on entry and is written only on success, so a failed restore leaves it
// null; code 5 hands the slot itself to the rigid body's reader.
int controller_restore(ActorController** slot, ActorSpawnContext* ctx, Actor* actor, uint32_t code, void* stream) {
  if (!slot || *slot || !ctx || !actor || !stream || !actor_object(actor)) return ZARN_EINVAL;
  ActorController* c = nullptr;
  int rc;
  switch (code) {
    case 1: rc = restore_mover(&c, ctx, actor, stream); break;
    case 2: rc = restore_train(&c, ctx, actor, stream); break;
    case 3: rc = restore_fixed(&c, ctx, actor, false, stream); break;
    case 4: rc = restore_fixed(&c, ctx, actor, true, stream); break;
    case 5: return rigid_body_restore(slot, ctx, actor, stream);
    case 6: rc = restore_chase(&c, ctx, actor, stream); break;
    case 7: rc = restore_avalanche(&c, ctx, actor, stream); break;
    default: return ZARN_ENOTSUP;
  }
  if (rc == ZARN_OK) *slot = c;
  return rc;
}
