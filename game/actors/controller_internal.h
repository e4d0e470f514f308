// Controller internals shared by the controllers, their records and the rigid body.
#pragma once

#include "game/actors/controller.h"
#include "host/float/x87.h"

// A zeroed controller of the type with its samples and object pointers, its owner link
// taken from the actor's kind and sample 0's box from the object; 12, 22 or 129.
int controller_new(Actor* actor, WorldObject* object, uint32_t type, uint64_t samples, ActorController** out);
// The same with the spawn context's links (constants, module, pool, octree, world, session).
int controller_new_linked(const ActorSpawnContext* context, Actor* actor, WorldObject* object, uint32_t type,
                          uint64_t samples, ActorController** out);
// Frees what controller_new and the type's creation made (cars must be gone).
void controller_free(ActorController* c);
// The one owner link that is set, or null.
ControllerOwner* controller_owner(const ActorController* c);
// Updates the transforms when dirty.
int controller_transform_update(ActorController* c);

namespace ctl {
inline float S(double v) { return x87_store_f32(v); }
inline double L(float v) { return x87_load_f32(v); }
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }
inline float sub(float a, float b) { return S(x87_sub_f32(L(a), b)); }
inline float div(float a, float b) { return S(x87_div_f32(L(a), b)); }
inline float neg(float a) { return x87_from_bits32(x87_bits32(a) ^ 0x80000000u); }
inline bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
inline bool at_least(float a, float b) {
  int c = x87_compare_f32(a, b);
  return c == X87_GREATER || c == X87_EQUAL;
}
}  // namespace ctl

int controller_train_base(ActorController** out, const ActorSpawnContext* context, Actor* actor, WorldObject* object,
                          int64_t count, uint32_t spline);
int controller_train_finish(ActorController* c, const WorldObject* object);
void controller_train_discard(ActorController* c);
// Follow (or fixed, without followed object) with the offset; the mover with its spline.
int controller_follow_base(ActorController** out, const ActorSpawnContext* context, Actor* actor,
                           WorldObject* object, WorldObject* followed, int32_t part, const float offset[4]);
int controller_mover_base(ActorController** out, const ActorSpawnContext* context, Actor* actor,
                          WorldObject* object, uint32_t spline);

// The world handle that names an object: its pool handle, or its slot in the tables.
bool world_object_identity(const ActorSpawnContext* context, const WorldObject* object, uint32_t* out);
// Reads exactly length bytes of a record (120 when the stream holds fewer).
int controller_record_read(void* stream, uint8_t* bytes, uint32_t length);
int controller_record_write(void* stream, const uint8_t* bytes, uint32_t length);
