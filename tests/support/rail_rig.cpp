/*
 * Supplies grind and press callbacks over simple geometry and scripted animation layers. Rails are
 * line segments and walls are planes held in the rig's tables; the find, wall and motion callbacks
 * compute answers from them, while others mainly count calls and keep arguments for a test to
 * inspect. Installing a rig swaps its table in and remembers the previous one, which uninstalling
 * puts back. The rider builders add a grinding mode and a single bone node to a ground rider, and
 * that node must be refreshed from the body whenever the body moves.
 */
#include "tests/support/rail_rig.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/controller.h"
#include "game/rider/contact/orient_turn.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/record/rider_record.h"
#include "host/common/status.h"

namespace {

RailRig* rig_of(void* c) { return static_cast<RailRig*>(c); }

void set4(float o[4], float x, float y, float z, float w) {
  o[0] = x;
  o[1] = y;
  o[2] = z;
  o[3] = w;
}

// Plain doubles: the rig's geometry needs no strict arithmetic.
float dot3d(const float a[4], const float b[4]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Keeps the sphere mask in force at each impact, wall and pair pass, in call order, so a test can
// check how it changes between passes. Once the array is full, further masks are dropped. The
// rider must have collision spheres attached.
void note_mask(RailRig* rig, Rider* r) {
  const CollisionSpheres* s = static_cast<const CollisionSpheres*>(r->position.collision_spheres);
  if (rig->record.mask_count < RAIL_RIG_PASSES) rig->record.masks[rig->record.mask_count++] = s->mask;
}

// Finds the nearest point on each rail and keeps the closest one inside a cube reaching half to
// each side of p. For a rail from (0,0,0) to (0,10,0) and p (0.3,4,0), t is 40 / 100 = 0.4 and the
// point is (0,4,0). A half of 0.5 accepts it and 0.2 rejects it.
int d_find(void* c, Rider*, const RiderPhysicsContext*, const float p[4], float half, int32_t mask,
           GrindContact* out, int32_t* found) {
  RailRig* rig = rig_of(c);
  ++rig->record.finds;
  *found = 0;
  // Without bit 0 in the mask no rail is looked at, yet the call still counts as a find.
  if ((mask & 1) == 0) return ZARN_OK;
  float best = 0.0f;
  for (uint32_t i = 0; i < rig->rail_count; ++i) {
    const RailRigRail& rl = rig->rails[i];
    float d[4] = {rl.b[0] - rl.a[0], rl.b[1] - rl.a[1], rl.b[2] - rl.a[2], 0.0f};
    const float l2 = dot3d(d, d);
    float ap[4] = {p[0] - rl.a[0], p[1] - rl.a[1], p[2] - rl.a[2], 0.0f};
    // The rail's ends must differ: their squared distance divides here and its root divides the
    // tangent below.
    float t = dot3d(ap, d) / l2;
    // Clamping keeps the point on the segment, so beyond an end the end itself is tested.
    t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
    float q[4] = {rl.a[0] + d[0] * t, rl.a[1] + d[1] * t, rl.a[2] + d[2] * t, 1.0f};
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && q[k] >= p[k] - half && q[k] <= p[k] + half;
    if (!inside) continue;
    float e[4] = {q[0] - p[0], q[1] - p[1], q[2] - p[2], 0.0f};
    const float dist = dot3d(e, e);
    // best means nothing until a rail is found, so found is tested first. Distances stay squared,
    // and on a tie the earlier rail wins.
    if (*found && !(dist < best)) continue;
    best = dist;
    *found = 1;
    *out = GrindContact{};
    memcpy(out->point, q, sizeof q);
    const float l = sqrtf(l2);
    // Unit length and pointing from a to b, so swapping a rail's ends reverses the tangent.
    set4(out->tangent, d[0] / l, d[1] / l, d[2] / l, 0.0f);
    out->surface = rl.surface;
    out->object = rl.object;
    out->has_curve = rl.has_curve;
    out->curve_id = rl.curve_id;
    out->curve_flags = rl.curve_flags;
  }
  return ZARN_OK;
}

// Matches by object pointer. Rails with a null object never match, and if two rails share an
// object the first one answers for both.
const RailRigRail* rail_of(RailRig* rig, const GrindContact* ct) {
  for (uint32_t i = 0; i < rig->rail_count; ++i) {
    if (rig->rails[i].object != nullptr && rig->rails[i].object == ct->object) return &rig->rails[i];
  }
  return nullptr;
}

// A contact on a rail without an object is no error here; both answers are simply 0.
int d_actor(void* c, const GrindContact* ct, int* has_actor, int* is_rider) {
  const RailRigRail* rl = rail_of(rig_of(c), ct);
  *has_actor = rl != nullptr && rl->has_actor;
  *is_rider = rl != nullptr && rl->is_rider;
  return ZARN_OK;
}

int d_motion(void* c, GrindContact* ct) {
  const RailRigRail* rl = rail_of(rig_of(c), ct);
  // Unlike d_actor, this refuses a contact whose object is on no rail, so ask for motion only
  // after an actor was reported.
  if (rl == nullptr) return ZARN_EINVAL;
  memcpy(ct->velocity, rl->velocity, sizeof ct->velocity);
  memcpy(ct->velocity2, rl->velocity, sizeof ct->velocity2);
  return ZARN_OK;
}

// Only counts the call and keeps gravity; the rider's motion is left untouched.
int d_apply(void* c, Rider*, const RiderPhysicsContext*, const GrindContact*, const float gravity[4],
            const PhysicsStepRate*) {
  RailRig* rig = rig_of(c);
  ++rig->record.applies;
  memcpy(rig->record.apply_gravity, gravity, sizeof rig->record.apply_gravity);
  return ZARN_OK;
}

int d_attribute(void* c, Rider*, const RiderPhysicsContext*, float* out) {
  RailRig* rig = rig_of(c);
  ++rig->record.attributes;
  *out = rig->record.attribute;
  // The value is written even when an error is scripted, so a caller that ignores the status still
  // reads it.
  return rig->record.attribute_error;
}

// The real orientation turn on the Rider record's copy of the body's orientation.
int d_orient(void* c, Rider* r, const RiderPhysicsContext* ctx, const float up[4], const float forward[4], float rate,
             float max_rate, float dt) {
  RailRig* rig = rig_of(c);
  RailRigRecord& rec = rig->record;
  ++rec.orients;
  rec.orient_rate = rate;
  rec.orient_max = max_rate;
  rec.orient_dt = dt;
  memcpy(rec.orient_up, up, sizeof rec.orient_up);
  memcpy(rec.orient_forward, forward, sizeof rec.orient_forward);
  // With real_turn off the arguments are recorded and the body keeps its orientation.
  if (!rec.real_turn) return ZARN_OK;
  RiderControl* control = static_cast<RiderControl*>(r->attached.control);
  const RiderBodyConstants* b = ctx->control->settings;
  WorldConstants k = {};
  memcpy(k.zero, b->zero_vector, sizeof k.zero);
  memcpy(&k.rows[0], b->turn_axis_a, 4 * sizeof(float));
  memcpy(&k.rows[4], b->turn_axis_b, 4 * sizeof(float));
  memcpy(&k.rows[8], b->up_axis, 4 * sizeof(float));
  // Index 5 * i steps along the diagonal of a 4 by 4 matrix: 0, 5, 10, 15.
  for (int i = 0; i < 4; ++i) k.identity[5 * i] = 1.0f;
  memcpy(k.up, b->up_axis, sizeof k.up);
  memcpy(k.three, b->rsqrt_three, sizeof k.three);
  memcpy(k.half, b->rsqrt_half, sizeof k.half);
  // The turn works on the rider's frame, so the body's current orientation must go in first or the
  // turn would start from a stale one.
  memcpy(r->frame.orientation.v, control->body->orientation, sizeof control->body->orientation);
  const int rc = rider_orient_toward(r, &k, up, forward, rate, max_rate, dt);
  // Copied back whatever the turn's status, so the body and the frame agree afterwards.
  memcpy(control->body->orientation, r->frame.orientation.v, sizeof control->body->orientation);
  return rc;
}

int d_impacts(void* c, Rider* r, const RiderPhysicsContext*) {
  RailRig* rig = rig_of(c);
  ++rig->record.impacts;
  note_mask(rig, r);
  return ZARN_OK;
}

// Depth is the radius minus the body's signed distance from the plane, and the deepest wall wins.
// With normal (1,0,0), offset 0, radius 0.5 and the body at x 0.3, depth is 0.2 and the contact
// point has x 0.3 - 0.3 = 0, on the plane.
int d_wall(void* c, Rider* r, const RiderPhysicsContext*, int, GrindWallHit* out, int* found) {
  RailRig* rig = rig_of(c);
  ++rig->record.walls;
  note_mask(rig, r);
  *found = 0;
  const RiderBody* b = static_cast<RiderControl*>(r->attached.control)->body;
  float deepest = 0.0f;
  for (uint32_t i = 0; i < rig->wall_count; ++i) {
    const RailRigWall& w = rig->walls[i];
    const float depth = w.radius - (dot3d(w.normal, b->position) - w.offset);
    // A depth of exactly zero counts as touching; equal depths keep the earlier wall.
    if (depth < 0.0f || (*found && !(depth > deepest))) continue;
    deepest = depth;
    *found = 1;
    memcpy(out->normal, w.normal, sizeof out->normal);
    for (int k = 0; k < 3; ++k) out->point[k] = b->position[k] - w.normal[k] * (w.radius - depth);
    out->point[3] = 1.0f;
    out->depth = depth;
    out->surface = w.surface;
  }
  return ZARN_OK;
}

int d_wall_impact(void* c, Rider*, const RiderPhysicsContext*, const GroundImpact* impact, int32_t surface) {
  RailRig* rig = rig_of(c);
  ++rig->record.wall_impacts;
  // Copied by value, so the test can read the impact after the caller's own has gone.
  rig->record.impact = *impact;
  rig->record.impact_surface = surface;
  return ZARN_OK;
}

int d_pairs(void* c, Rider* r, const RiderPhysicsContext*) {
  RailRig* rig = rig_of(c);
  ++rig->record.pairs;
  note_mask(rig, r);
  return ZARN_OK;
}

int d_sound(void* c, Rider*, const RiderPhysicsContext*) {
  ++rig_of(c)->record.sounds;
  return ZARN_OK;
}

// Aborts when the table is full, since the returned index has no value for failure. Curve ids
// follow the index: the first rail gets 100, the third 102.
uint32_t rail_add(RailRig* rig, const float a[4], const float b[4]) {
  if (rig->rail_count >= RAIL_RIG_RAILS) abort();
  RailRigRail& rl = rig->rails[rig->rail_count];
  rl = RailRigRail{};
  memcpy(rl.a, a, 4 * sizeof(float));
  memcpy(rl.b, b, 4 * sizeof(float));
  rl.has_curve = 1;
  rl.curve_id = 100 + (int32_t)rig->rail_count;
  return rig->rail_count++;
}

// The press layers' double.
PressRig* press_of(void* c) { return static_cast<PressRig*>(c); }

int p_view(void* c, void*, const RiderControlContext*, uint32_t layer, PressLayerView* out) {
  PressRig* p = press_of(c);
  // A scripted error leaves the caller's view unwritten.
  if (p->view_error != 0) return p->view_error;
  *out = p->layers[layer];
  return ZARN_OK;
}
int p_speed(void* c, void*, uint32_t layer, float speed) {
  PressRig* p = press_of(c);
  if (!p->layers[layer].has_node) return ZARN_ENODATA;
  ++p->speed_sets[layer];
  p->speed[layer] = speed;
  return ZARN_OK;
}
int p_weight(void* c, void*, uint32_t layer, float weight) {
  PressRig* p = press_of(c);
  if (!p->layers[layer].has_node) return ZARN_ENODATA;
  ++p->weight_sets;
  p->weight = weight;
  // Weight and target are set together, so the next view shows a layer with no fade pending.
  p->layers[layer].weight = p->layers[layer].target = weight;
  return ZARN_OK;
}
int p_take(void* c, void*, uint32_t layer, const PressLayerView* from) {
  PressRig* p = press_of(c);
  if (!p->layers[layer].has_node) return ZARN_ENODATA;
  ++p->take_overs;
  // Takes the source's current weight, not its target: a source at 0.4 heading for 1 leaves this
  // layer resting at 0.4.
  p->layers[layer].weight = p->layers[layer].target = from->weight;
  return ZARN_OK;
}
// Only the last clear's arguments are kept, and the scripted layer itself is not changed.
int p_clear(void* c, void*, uint32_t layer, float blend) {
  PressRig* p = press_of(c);
  ++p->clears;
  p->clear_layer = layer;
  p->clear_blend = blend;
  return ZARN_OK;
}
int p_mask(void* c, void*, uint64_t mask) {
  PressRig* p = press_of(c);
  if (p->mask_count < 16) p->masks[p->mask_count++] = mask;
  return ZARN_OK;
}
int p_play_at(void* c, Rider*, const RiderControlContext*, int32_t id, uint8_t start) {
  PressRig* p = press_of(c);
  // The log stops after eight plays, but layer 1 below still changes on every play.
  if (p->play_count < 8) {
    p->plays[p->play_count] = id;
    p->starts[p->play_count] = start;
    ++p->play_count;
  }
  PressLayerView& l = p->layers[1];
  l.current = id;
  l.kind = (id == 322 || id == 325) ? 3 : 13;
  l.has_node = 1;
  l.fired = 0;
  return ZARN_OK;
}
// Forwards with a start of 0, so the log cannot tell it from a p_play_at call with that start.
int p_play(void* c, Rider* r, const RiderControlContext* ctx, int32_t id) { return p_play_at(c, r, ctx, id, 0); }
int p_stance(void* c, Rider* r, const RiderBodyConstants*) {
  ++press_of(c)->stance_switches;
  RiderBody* b = static_cast<RiderControl*>(r->attached.control)->body;
  // Really flips the body's stance, so a second switch brings back the first stance.
  b->stance_flipped = b->stance_flipped ? 0 : 1;
  return ZARN_OK;
}
int p_root(void* c, Rider*, const RiderBodyConstants*, float angle) {
  ++press_of(c)->root_turns;
  press_of(c)->root_angle = angle;
  return ZARN_OK;
}

}  // namespace

// The table holds the rig's address, so the rig must stay in place until it is uninstalled. The
// initialiser is positional and has to follow the field order of GrindOps.
void rail_rig_install(RailRig* rig) {
  ground_rig_install(&rig->ground);
  rig->ops = GrindOps{rig,       d_find,      d_actor, d_motion, d_apply, d_attribute, d_orient,
                      d_impacts, d_wall,      d_wall_impact, d_pairs, d_sound};
  rig->previous = grind_ops_install(&rig->ops);
}

void rail_rig_uninstall(RailRig* rig) {
  // Undone in the reverse order of install. Nested rigs must likewise be uninstalled last first,
  // or an older table would replace one still in use.
  grind_ops_install(rig->previous);
  ground_rig_uninstall(&rig->ground);
}

// The rail runs along y at a fixed x and z; y0 and y1 must differ, and y1 above y0 makes the
// tangent point to positive y.
uint32_t rail_rig_flat(RailRig* rig, float x, float z, float y0, float y1) {
  const float a[4] = {x, y0, z, 1.0f}, b[4] = {x, y1, z, 1.0f};
  return rail_add(rig, a, b);
}

// Each unit of z adds 0.3287 of y, a length of sqrt(1 + 0.108) = 1.0526, and 1 / 1.0526 gives the
// 0.95.
uint32_t rail_rig_steep(RailRig* rig, float x, float y, float z0, float z1) {
  // Mostly vertical (0.95 of its length along z), through (x, y, 0).
  const float a[4] = {x, y + z0 * 0.3287f, z0, 1.0f}, b[4] = {x, y + z1 * 0.3287f, z1, 1.0f};
  return rail_add(rig, a, b);
}

// Give each moving rail its own non-null object, because later lookups know the rail by that
// pointer alone.
uint32_t rail_rig_moving(RailRig* rig, float x, float z, float y0, float y1, const float velocity[4],
                         WorldObject* object, int rider_actor) {
  const uint32_t i = rail_rig_flat(rig, x, z, y0, y1);
  RailRigRail& rl = rig->rails[i];
  memcpy(rl.velocity, velocity, sizeof rl.velocity);
  rl.object = object;
  rl.has_actor = 1;
  rl.is_rider = rider_actor;
  return i;
}

// The normal must have unit length, as nothing scales it and depths are measured along it. The
// offset is the plane's distance from the origin along the normal.
uint32_t rail_rig_wall(RailRig* rig, float nx, float ny, float nz, float offset, float radius) {
  if (rig->wall_count >= RAIL_RIG_WALLS) abort();
  RailRigWall& w = rig->walls[rig->wall_count];
  set4(w.normal, nx, ny, nz, 0.0f);
  w.offset = offset;
  w.radius = radius;
  w.surface = 3;
  return rig->wall_count++;
}

void rail_rig_advance(RailRig* rig, float dt) {
  for (uint32_t i = 0; i < rig->rail_count; ++i) {
    RailRigRail& rl = rig->rails[i];
    if (!rl.has_actor) continue;
    // Both ends shift equally, so length and tangent stay the same; the fourth component is left
    // alone. A velocity of 2 over 0.5 seconds moves the rail by 1.
    for (int k = 0; k < 3; ++k) {
      rl.a[k] += rl.velocity[k] * dt;
      rl.b[k] += rl.velocity[k] * dt;
    }
  }
}

std::unique_ptr<GrindRider> grind_rider_build(int32_t selection) {
  auto r = std::make_unique<GrindRider>();
  r->g = ground_rider_build(selection);
  Rider* rider = r->g->rider.get();
  // The model points into this object's own node array, so the model must not be used after the
  // returned owner is destroyed. Bone 0 maps to node 0, the one grind_rider_pose fills.
  r->g->model->world = r->nodes;
  r->g->model->node_count = 1;
  rider->skeleton.bones[0] = 0;
  r->g->cctx.world = reinterpret_cast<PlayerWorld*>(r->world);
  rider->mode.mode = RIDER_MODE_MODE4;
  rider->mode.submode = RIDER_SUB_GRIND;
  r->g->body->control_block[9].value = 1.0f;
  return r;
}

// Sets the identity orientation before the transform is computed from it, and aims the speed along
// y, the way flat rails run. Velocity and pose are set even if the transform fails, and its status
// is returned.
int grind_rider_place(GrindRider* r, float x, float y, float z, float speed) {
  RiderBody* b = r->g->body.get();
  set4(b->position, x, y, z, 1.0f);
  set4(b->orientation, 0, 0, 0, 1);
  int rc = rider_update_transform(b, r->g->constants.rsqrt_three, r->g->constants.rsqrt_half);
  set4(b->velocity, 0, speed, 0, 0);
  grind_rider_pose(r);
  return rc;
}

// The node holds copies, so call this again after moving or turning the body or the bone stays
// behind.
void grind_rider_pose(GrindRider* r) {
  const RiderBody* b = r->g->body.get();
  memcpy(r->nodes[0].position, b->position, sizeof r->nodes[0].position);
  memcpy(r->nodes[0].rotation, b->orientation, sizeof r->nodes[0].rotation);
}

// Sets only kind and current on each layer. The speed, weight and take-over calls answer
// ZARN_ENODATA until a layer has a node, which a play gives to layer 1.
void press_rig_install(PressRig* rig) {
  rig->ops = GrindPoseOps{rig, p_view, p_speed, p_weight, p_take, p_clear, p_mask, p_play_at, p_play, p_stance, p_root};
  for (PressLayerView& l : rig->layers) {
    l.kind = -1;
    l.current = 438;
  }
  rig->previous = grind_pose_ops_install(&rig->ops);
}

void press_rig_uninstall(PressRig* rig) { grind_pose_ops_install(rig->previous); }
