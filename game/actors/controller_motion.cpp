/*
 * Works out the velocity a controller gives a contact point, keeps the octree boxes around
 * controlled objects, ends an actor through its script, and draws a spline path as sampled points.
 * Motion is added to the caller's contact record, so what the record already holds is kept. A
 * train's transforms are brought up to date before its cars are read, because each car's matrix
 * comes straight from its object. Octree, drawing and script work goes through operation tables.
 */
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/actor_neighbours.h"
#include "game/actors/controller.h"
#include "game/actors/controller_internal.h"
#include "game/actors/controller_neighbours.h"
#include "game/actors/world_step.h"
#include "host/common/status.h"
#include "host/float/x87_expr.h"

using namespace ctl;

namespace {

float fabs_f(float v) { return x87_from_bits32(x87_bits32(v) & 0x7FFFFFFFu); }

// The velocity a spline sample gives a point riding on matrix m.
void spline_motion(const ActorController* c, const ControllerSample* s, const float m[16], ControllerContact* k) {
  const float* d = s->direction;
  const float* kv = s->curvature;
  float yr = 0.0f, pr = 0.0f;
  // With an x component this close to zero both rates stay 0 and only the travel along the spline
  // is added, since the formulas divide by d[0] and dx2.
  if (greater(fabs_f(d[0]), 0.00001f)) {
    float sum = add(s->dx2, s->dy2);
    float a = div(kv[1], d[0]);
    float b = div(mul(d[1], kv[0]), s->dx2);
    // For direction (1, 0, 0), curvature (0, 0.5, 0), dx2 1 and dy2 0, a is 0.5, b is 0 and yr is
    // 0.5 * -1 = -0.5, with pr 0. At speed 100, w is then -50 times the matrix row at m[8].
    yr = mul(sub(a, b), div(neg(s->dx2), sum));
    pr = div(sub(kv[2], div(mul(add(kv[0], kv[1]), d[2]), sum)), x87_sqrt_f32(sum));
  }
  float pv = mul(pr, c->speed), yv = mul(yr, c->speed);
  float w[4];
  for (int i = 0; i < 3; ++i) w[i] = add(mul(pv, m[4 + i]), mul(yv, m[8 + i]));
  w[3] = 0.0f;
  float u[4];
  vec3_normalise(d, u);
  float r[4], cross[4];
  for (int i = 0; i < 3; ++i) r[i] = sub(k->point[i], s->position[i]);
  r[3] = 0.0f;
  // The operand order belongs with the minus sign in yr; reversing just one of them would flip the
  // turning part of the velocity. A point exactly at the sample gets no turning part.
  vec3_cross(r, w, cross);
  for (int i = 0; i < 3; ++i) {
    k->velocity[i] = add(k->velocity[i], add(mul(c->speed, u[i]), cross[i]));
    k->angular[i] = add(k->angular[i], w[i]);
  }
}

// Moves one octree entry to the box around t; on failure the entry's flag and the
// controller's re-insert mark follow what the octree did.
int box_move(WorldOctreeRecord* octree, WorldObject* o, float sample_box[8], const float t[16], float r,
             bool owner, ActorController* c) {
  const ActorNeighbourOps* ops = actor_neighbours();
  float box[8];
  for (int k = 0; k < 3; ++k) {
    box[k] = sub(t[12 + k], r);
    box[4 + k] = add(t[12 + k], r);
  }
  box[3] = box[7] = 1.0f;
  ++octree->changes;
  bool dropped = false;
  // The old box is passed along with the new one, so sample_box may change only after the move
  // succeeds. A dropped entry loses its registered flag, which makes a later train refresh stop at
  // that car.
  if (!ops->octree_move(ops->context, octree->octree, o, 0, sample_box, box, &dropped)) {
    if (dropped) {
      o->registered = 0;
      if (owner) c->reinsert = 1;
    }
    return ZARN_EIO;
  }
  memcpy(sample_box, box, 32);
  if (!owner) memcpy(o->bounds, box, 32);
  return ZARN_OK;
}

}  // namespace

int controller_motion_get(ActorController* c, ControllerContact* k) {
  if (!c || !k) return ZARN_EINVAL;
  switch (c->type) {
    case CONTROLLER_FIXED: case CONTROLLER_CHASE: case CONTROLLER_AVALANCHE: case CONTROLLER_RIGID_BODY:
      return ZARN_OK;
    case CONTROLLER_FOLLOW: {
      if (!c->followed || !c->followed->actor) return ZARN_OK;
      // Bit 0 marks a query in progress: if A follows B and B follows A, the second entry into A
      // returns ZARN_ENOTSUP instead of recursing without end. No return may come between setting
      // and clearing it.
      if (c->guard & 1) return ZARN_ENOTSUP;
      c->guard |= 1;
      int32_t part = k->part;
      // The followed actor must answer for the part this controller is glued to. The caller's own
      // part number is put back even when the call fails.
      k->part = c->followed_part;
      int rc = actor_motion_get(c->followed->actor, k);
      k->part = part;
      c->guard &= ~1u;
      return rc;
    }
    case CONTROLLER_SPLINE: {
      if (!c->moving || c->end_reached) return ZARN_OK;
      int rc = controller_transform_update(c);
      if (rc != ZARN_OK) return rc;
      spline_motion(c, &c->samples[0], c->transform, k);
      return ZARN_OK;
    }
    case CONTROLLER_SPLINE_TRAIN: {
      if (!c->samples || !c->objects || !c->constants) return ZARN_EINVAL;
      // The contact's object selects the car and its sample; an object outside the train adds
      // nothing and still returns ZARN_OK.
      for (uint64_t i = 0; i < c->sample_count; ++i)
        if (c->objects[i] && c->objects[i] == k->object) {
          int rc = controller_transform_update(c);
          if (rc != ZARN_OK) return rc;
          spline_motion(c, &c->samples[i], c->objects[i]->lit.transform, k);
          return ZARN_OK;
        }
      return ZARN_OK;
    }
    default:
      return ZARN_EINVAL;
  }
}

int controller_boxes_refresh(Actor* actor, ActorController* c, const float t[16]) {
  WorldObject* o = actor ? actor_object(actor) : nullptr;
  if (!actor || !t || !c || !o) return ZARN_EINVAL;
  if (!c->samples || !c->objects || !c->sample_count || !c->octree) return ZARN_ENODATA;
  int rc = box_move(c->octree, o, c->samples[0].box, t, c->radius, true, c);
  if (rc != ZARN_OK) return rc;
  // Car matrices are stale while dirty is set, so they are updated before any car is boxed. Sample
  // 0 was already boxed from t, which is why the loop starts at 1.
  if (c->type == CONTROLLER_SPLINE_TRAIN && c->dirty) {
    rc = controller_transform_update(c);
    if (rc != ZARN_OK) return rc;
  }
  if (c->type != CONTROLLER_SPLINE_TRAIN) return ZARN_OK;
  for (uint64_t i = 1; i < c->sample_count; ++i) {
    WorldObject* car = c->objects[i];
    if (!car || !car->registered) return ZARN_ENODATA;
    rc = box_move(c->octree, car, c->samples[i].box, car->lit.transform, c->radius, false, c);
    // Stopping here leaves earlier cars in their new boxes and later ones in their old boxes.
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

int controller_boxes_refresh_payload(ControllerOwner* owner) {
  if (!owner || !owner->actor || !owner->attachments || !owner->attachments->controller) return ZARN_EINVAL;
  WorldObject* o = actor_object(owner->actor);
  if (!o) return ZARN_EINVAL;
  float t[16];
  int rc = world_object_part_transform_get(o, -1, t);
  if (rc != ZARN_OK) return rc;
  return controller_boxes_refresh(owner->actor, owner->attachments->controller, t);
}

int actor_script_end(ControllerOwner* owner, int* retired) {
  if (retired) *retired = 0;
  if (!owner || !owner->actor || !retired) return ZARN_EINVAL;
  WorldObject* o = actor_object(owner->actor);
  if (!o) return ZARN_EINVAL;
  const ControllerNeighbourOps* n = controller_neighbours();
  int ran = 0;
  int rc = n->script_handler4(n->context, owner->script_instance, o, &ran);
  if (rc != ZARN_OK) return rc;
  // A handler that ran keeps the actor, and a handler error has already returned above. Callers
  // must read retired, not the return code, to learn whether the actor was retired.
  if (ran) return ZARN_OK;
  rc = actor_retire(owner->actor);
  if (rc == ZARN_OK) *retired = 1;
  return rc;
}

namespace {

struct PathVertex {
  int32_t colour[4];
  float x, y, z;
};

}  // namespace

int controller_path_draw(const ActorController* c, void* draw_context) {
  if (!c || !draw_context) return ZARN_EINVAL;
  const CourseSpline* s = c->cursor.spline;
  if (!s || !s->ready) return ZARN_ENODATA;
  const ControllerNeighbourOps* n = controller_neighbours();
  // The values are stored as floats' bit patterns by the script; drawn as integers.
  int32_t colour[4];
  // Entry 0 moves to the end: stored a, b, c, d become b, c, d, a. A stored 0x437F0000 is 255.0
  // and becomes 255.
  const uint32_t order[4] = {1, 2, 3, 0};
  for (int k = 0; k < 4; ++k) colour[k] = x87_low32(x87_f32_to_int(x87_from_bits32(c->colours[order[k]])));
  // Ten points span nine steps, so t runs from 0, where the cubic gives node->j, to about 1.
  const float step = div(1.0f, 9.0f);
  const SplineNode* node = s->first;
  // The count ends the walk even if the last node links back to the first.
  for (uint32_t index = 0; node && index < s->node_count; ++index, node = node->next) {
    if (n->box_classify(n->context, draw_context, node->box) == 1) continue;
    PathVertex v[10];
    float t = 0.0f;
    for (int p = 0; p < 10; ++p) {
      float t2 = mul(t, t), t3 = mul(t2, t);
      float xyz[3];
      for (int k = 0; k < 3; ++k)
        xyz[k] = add(add(add(mul(t3, node->g[k]), mul(t2, node->h[k])), mul(t, node->i[k])), node->j[k]);
      memcpy(v[p].colour, colour, sizeof colour);
      v[p].x = xyz[0];
      v[p].y = xyz[1];
      v[p].z = xyz[2];
      t = add(t, step);
    }
    int rc = n->draw_vertex_range(n->context, draw_context, v, 10);
    // The status is read even after a failed draw and takes precedence; a failed draw with a good
    // status becomes ZARN_EIO.
    int status = n->draw_status(n->context, draw_context);
    if (status == ZARN_ENODATA) return ZARN_ENODATA;
    if (status != ZARN_OK || rc != ZARN_OK) return status != ZARN_OK ? status : ZARN_EIO;
  }
  return ZARN_OK;
}
