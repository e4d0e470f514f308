// The ground and air stages' contacts in the product: the probe and wall queries over the
// rider's nearby cache, the moving ground objects under the board, the obstacle turn, the
// wall impact reaction, the world impact step and the rider pair contacts.
//
// How a physics step reaches the world: the nearby cache is the Rider record's own
// (rider_nearby_cache), refreshed and synchronised by the frame against the gameplay's
// course world; the collision world is the control context's player world (its terrain
// sample cache) with that same course world as its base. During physics the body owns the
// position, velocity and orientation while the contact code works on the Rider record, so
// the entries that call it copy the body's values in before and back after.
#include <string.h>

#include "game/actors/controller.h"
#include "game/actors/physics_rate.h"
#include "game/actors/world_object.h"
#include "game/actors/world_step.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/body/rider_probes.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/world_impacts.h"
#include "game/rider/control/pair_contacts.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/physics/air_physics.h"
#include "game/rider/physics/ground_stage.h"
#include "game/rider/physics/rider_physics.h"
#include "game/rider/record/rider_record.h"
#include "programs/assembly/product_assembly.h"
#include "programs/assembly/product_internal.h"

namespace {

RiderControl* control_of(Rider* r) { return r ? static_cast<RiderControl*>(r->attached.control) : nullptr; }

int collision_world_of(const RiderPhysicsContext* ctx, RiderCollisionWorld* out) {
  if (ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr || ctx->control->world == nullptr ||
      ctx->step->context == nullptr || ctx->step->context->course == nullptr) {
    return ZARN_EINVAL;
  }
  out->samples = &ctx->control->world->cache;
  out->world = ctx->step->context->course;
  return ZARN_OK;
}

// The object's place in the cache orders equal hits on objects; -1 for static ground.
int32_t object_order(const NearbyActorCache* cache, const WorldObject* object) {
  if (object == nullptr) return -1;
  const int32_t n = cache->actor_count < 0 ? 0 : cache->actor_count;
  for (int32_t i = 0; i < n && i < (int32_t)NEARBY_ACTORS; ++i)
    if (cache->actors[i] == object) return i;
  return (int32_t)NEARBY_ACTORS;
}

// A collision hit as the ground stages read it: the hit's surface is the surface row
// index and word (-1 none); the velocity of a moving object is read when it is used.
void ground_hit_of(const NearbyActorCache* cache, const CollisionHit* h, GroundProbeHit* out) {
  memset(out, 0, sizeof *out);
  out->hit = *h;
  out->surface_index = h->surface < 0 ? -1 : h->surface;
  out->surface_word = h->surface;
  out->moving = h->object != nullptr && h->object->actor != nullptr ? 1 : 0;
  out->object_id = object_order(cache, h->object);
}

void contact_at(ControllerContact* m, const CollisionHit* h) {
  memset(m, 0, sizeof *m);
  memcpy(m->point, h->point, sizeof m->point);
  memcpy(m->axis, h->normal, sizeof m->axis);
  m->object = h->object;
  m->part = h->part;
  m->segment = h->surface;
  m->parameter = h->depth;
}

}  // namespace

int product_hit_velocity(const CollisionHit* hit, float velocity[4]) {
  Actor* actor = hit->object != nullptr ? hit->object->actor : nullptr;
  if (actor == nullptr) return ZARN_OK;
  ControllerContact m;
  contact_at(&m, hit);
  const int rc = actor_motion_get(actor, &m);
  if (rc == ZARN_OK) memcpy(velocity, m.velocity, sizeof m.velocity);
  return rc;
}

void product_world_constants_of(const RiderBodyConstants* b, WorldConstants* k) {
  memset(k, 0, sizeof *k);
  memcpy(k->zero, b->zero_vector, sizeof k->zero);
  memcpy(&k->rows[0], b->turn_axis_a, 4 * sizeof(float));
  memcpy(&k->rows[4], b->turn_axis_b, 4 * sizeof(float));
  memcpy(&k->rows[8], b->up_axis, 4 * sizeof(float));
  for (int i = 0; i < 4; ++i) k->identity[5 * i] = 1.0f;
  memcpy(k->up, b->up_axis, sizeof k->up);
  memcpy(k->three, b->rsqrt_three, sizeof k->three);
  memcpy(k->half, b->rsqrt_half, sizeof k->half);
}

namespace {

void body_to_record(Rider* r, const RiderBody* b) {
  memcpy(r->frame.axis_x.v, &b->world_matrix[0], 4 * sizeof(float));
  memcpy(r->frame.axis_y.v, &b->world_matrix[4], 4 * sizeof(float));
  memcpy(r->frame.axis_z.v, &b->world_matrix[8], 4 * sizeof(float));
  memcpy(r->frame.orientation.v, b->orientation, sizeof b->orientation);
  memcpy(r->ground.velocity.v, b->velocity, sizeof b->velocity);
}

int record_to_body(const Rider* r, RiderBody* b, const RiderBodyConstants* k) {
  memcpy(b->orientation, r->frame.orientation.v, sizeof b->orientation);
  memcpy(b->velocity, r->ground.velocity.v, sizeof b->velocity);
  return rider_update_transform(b, k->rsqrt_three, k->rsqrt_half);
}

int usable(Rider* r, const RiderPhysicsContext* ctx, RiderControl** c) {
  *c = control_of(r);
  if (*c == nullptr || (*c)->body == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr ||
      ctx->control->settings == nullptr) {
    return ZARN_EINVAL;
  }
  return ZARN_OK;
}

// ---- the ground ------------------------------------------------------------------------------------

int ground_probe_gather(void*, Rider* r, const RiderPhysicsContext* ctx, const MotionSegment* segment,
                        GroundProbeHit* hits, uint32_t max, uint32_t* count) {
  if (r == nullptr || segment == nullptr || hits == nullptr || count == nullptr) return ZARN_EINVAL;
  *count = 0;
  RiderCollisionWorld world;
  int rc = collision_world_of(ctx, &world);
  if (rc != ZARN_OK) return rc;
  const NearbyActorCache* cache = rider_nearby_cache(r);
  MotionSegment s = *segment;
  CollisionQuery q;
  if ((rc = nearby_sweep_gather(cache, &s, &world, nullptr, &q)) != ZARN_OK) return rc;
  const uint32_t n = q.count < max ? q.count : max;
  for (uint32_t i = 0; i < n; ++i) ground_hit_of(cache, &q.hits[i], &hits[i]);
  *count = n;
  return ZARN_OK;
}

int ground_wall_nearest(void*, Rider* r, const RiderPhysicsContext* ctx, const float normal[4], int non_human,
                        GroundProbeHit* out, int* found) {
  if (r == nullptr || normal == nullptr || out == nullptr || found == nullptr) return ZARN_EINVAL;
  *found = 0;
  memset(out, 0, sizeof *out);
  RiderCollisionWorld world;
  int rc = collision_world_of(ctx, &world);
  if (rc != ZARN_OK) return rc;
  CollisionSpheres* spheres = static_cast<CollisionSpheres*>(r->position.collision_spheres);
  if (spheres == nullptr) return ZARN_EINVAL;
  const NearbyActorCache* cache = rider_nearby_cache(r);
  CollisionHit hit = {};
  float distance = -1.0f;
  rc = nearby_segment_nearest(cache, spheres, &world, r->position.bounds.collision_reference.v,
                              non_human ? 1u : 0u, normal, nullptr, &hit, &distance);
  if (rc != ZARN_OK) return rc;
  if (distance < 0.0f) return ZARN_OK;
  ground_hit_of(cache, &hit, out);
  *found = 1;
  return ZARN_OK;
}

// A hit on a moving object takes the object's motion at the hit point.
int ground_hit_refresh(void*, GroundProbeHit* hit) {
  if (hit == nullptr) return ZARN_EINVAL;
  return product_hit_velocity(&hit->hit, hit->velocity);
}

int ground_contact_apply(void*, const GroundProbeHit* hit, float acceleration[4], const PhysicsStepRate* rate) {
  if (hit == nullptr || acceleration == nullptr || rate == nullptr) return ZARN_EINVAL;
  Actor* actor = hit->hit.object != nullptr ? hit->hit.object->actor : nullptr;
  if (actor == nullptr) return ZARN_OK;
  ControllerContact m;
  contact_at(&m, &hit->hit);
  memcpy(m.velocity, hit->velocity, sizeof m.velocity);
  return actor_contact_apply(actor, &m, acceleration, 1, rate);
}

// The turn works on the record's frame; the stage rebuilds the body's matrix after it.
int ground_turn_from_obstacle(void*, Rider* r, const RiderPhysicsContext* ctx, const GroundProbeHit* hit) {
  RiderControl* c = nullptr;
  int rc = usable(r, ctx, &c);
  if (rc != ZARN_OK || hit == nullptr) return rc != ZARN_OK ? rc : ZARN_EINVAL;
  WorldConstants k;
  product_world_constants_of(ctx->control->settings, &k);
  body_to_record(r, c->body);
  rc = rider_turn_from_obstacle(r, &k, &hit->hit);
  memcpy(c->body->orientation, r->frame.orientation.v, sizeof c->body->orientation);
  return rc;
}

// The wall impact is rider control's impact reaction with the wall's surface word.
int ground_wall_impact(void*, Rider* r, const RiderPhysicsContext* ctx, const GroundImpact* impact,
                       int32_t surface_word) {
  RiderControl* c = nullptr;
  int rc = usable(r, ctx, &c);
  if (rc != ZARN_OK || impact == nullptr) return rc != ZARN_OK ? rc : ZARN_EINVAL;
  RiderImpact record = {};
  memcpy(record.point, impact->point, sizeof record.point);
  memcpy(record.normal, impact->normal, sizeof record.normal);
  memcpy(record.direction, impact->direction, sizeof record.direction);
  record.strength = impact->speed;
  return rider_impact_react(c, ctx->control, &record, surface_word);
}

// The world impact step against the rider's support plane (its ground normal).
int stage_world_impacts(void*, Rider* r, const RiderPhysicsContext* ctx) {
  RiderControl* c = nullptr;
  int rc = usable(r, ctx, &c);
  if (rc != ZARN_OK) return rc;
  if (c->model == nullptr) return ZARN_EINVAL;
  body_to_record(r, c->body);
  rc = rider_world_impact_step(r, c->model, ctx->step, r->ground.ground_normal.v);
  const int back = record_to_body(r, c->body, ctx->control->settings);
  return rc != ZARN_OK ? rc : back;
}

int stage_pair_contacts(void*, Rider* r, const RiderPhysicsContext* ctx) {
  RiderControl* c = nullptr;
  int rc = usable(r, ctx, &c);
  if (rc != ZARN_OK) return rc;
  return rider_pair_contacts(c, ctx->control);
}

// ---- the air ---------------------------------------------------------------------------------------

// The ground under the board: the sweep's hit nearest the middle of the segment (the board
// bone), its parameter from the low end.
int air_ground_probe(void*, Rider* r, const RiderPhysicsContext* ctx, const float from[4], const float to[4],
                     float, AirGroundHit* out) {
  if (r == nullptr || from == nullptr || to == nullptr || out == nullptr) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  out->surface_word = -1;
  out->surface_index = -1;
  RiderCollisionWorld world;
  int rc = collision_world_of(ctx, &world);
  if (rc != ZARN_OK) return rc;
  MotionSegment s;
  if ((rc = motion_segment_init(&s, from, to, 0.5f, 2)) != ZARN_OK) return rc;
  const NearbyActorCache* cache = rider_nearby_cache(r);
  CollisionHit hit = {};
  float t = -1.0f;
  if ((rc = nearby_sweep_nearest(cache, &s, &world, nullptr, &hit, &t)) != ZARN_OK) return rc;
  if (t < 0.0f) return ZARN_OK;
  GroundProbeHit g;
  ground_hit_of(cache, &hit, &g);
  if (g.moving && (rc = ground_hit_refresh(nullptr, &g)) != ZARN_OK) return rc;
  out->found = 1;
  out->param = t;
  memcpy(out->point, hit.point, sizeof out->point);
  memcpy(out->normal, hit.normal, sizeof out->normal);
  memcpy(out->velocity, g.velocity, sizeof out->velocity);
  out->surface_word = g.surface_word;
  out->surface_index = g.surface_index;
  out->object = hit.object;
  return ZARN_OK;
}

// The touch-down's push on a moving object, the impulse already scaled to the step.
int air_object_contact(void*, Rider*, const RiderPhysicsContext* ctx, const AirGroundHit* hit, const float impulse[4]) {
  if (ctx == nullptr || ctx->step == nullptr || hit == nullptr || impulse == nullptr) return ZARN_EINVAL;
  WorldObject* object = static_cast<WorldObject*>(hit->object);
  Actor* actor = object != nullptr ? object->actor : nullptr;
  if (actor == nullptr) return ZARN_OK;
  PhysicsStepRate rate;
  int rc = physics_rate_get(ctx->step, &rate);
  if (rc != ZARN_OK) return rc;
  ControllerContact m;
  memset(&m, 0, sizeof m);
  memcpy(m.point, hit->point, sizeof m.point);
  memcpy(m.axis, hit->normal, sizeof m.axis);
  memcpy(m.velocity, hit->velocity, sizeof m.velocity);
  m.object = object;
  m.segment = hit->surface_word;
  m.parameter = hit->param;
  float push[4];
  memcpy(push, impulse, sizeof push);
  return actor_contact_apply(actor, &m, push, 1, &rate);
}

}  // namespace

void product_rider_contacts_install(ProductState* p) {
  p->ground = *ground_ops_default();
  p->ground.probe_gather = ground_probe_gather;
  p->ground.wall_nearest = ground_wall_nearest;
  p->ground.hit_refresh = ground_hit_refresh;
  p->ground.contact_apply = ground_contact_apply;
  p->ground.turn_from_obstacle = ground_turn_from_obstacle;
  p->ground.wall_impact = ground_wall_impact;
  p->ground.world_impacts = stage_world_impacts;
  p->ground.pair_contacts = stage_pair_contacts;
  ground_ops_install(&p->ground);
  p->air_physics.ground_probe = air_ground_probe;
  p->air_physics.object_contact = air_object_contact;
  p->air_physics.world_impacts = stage_world_impacts;
  p->air_physics.pair_contacts = stage_pair_contacts;
  air_physics_ops_install(&p->air_physics);
}
