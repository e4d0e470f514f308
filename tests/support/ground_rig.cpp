/*
 * Supplies the ground physics with a small world of triangles and a fully linked rider, so that it
 * can run without a course. The surface builders add squares to the world, and the segment and
 * sphere tests find hits in it. Once the rig is installed, the physics reaches those tests and the
 * recording hooks through the ops table, and the hooks count calls and keep their arguments in the
 * rig's record. Placing a rider ends in the game's own probe, so the world should be filled and
 * the rig installed before that.
 */
#include "tests/support/ground_rig.h"

#include <math.h>
#include <string.h>

#include "game/tuning/rider_tuning.h"
#include "host/common/status.h"
#include "host/float/x87_env.h"

namespace {

void set4(float out[4], float x, float y, float z, float w) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = w;
}

// The row is zeroed first, so fields not set here stay 0. Only the two support depths differ
// between callers; other differences have to be written after this call.
void row(SurfaceRow* r, float soft, float hard) {
  memset(r, 0, sizeof(*r));
  r->gravity = 980.0f;
  r->speed_weight = 0.5f;
  r->cross_grip = 1.2f;
  r->lean_gain = 30.0f;
  r->rest_height = 15.0f;
  r->support_soft_depth = soft;
  r->support_hard_depth = hard;
  r->support_damping = 4.0f;
  r->top_speed = 70.0f;
  r->drive_gain = 1.0f;
  r->turn_gain = 1.0f;
  r->turn_base = 0.3f;
  r->turn_slowdown = 1.0f;
  r->turn_limit = 40.0f;
  r->spin_rate = 12.0f;
  r->landing_absorb = 0.5f;
  r->landing_max_normal_speed = 300.0f;
  const float grip[8] = {0.0f, 0.6f, 30.0f, 0.35f, 60.0f, 0.2f, 120.0f, 0.12f};
  memcpy(r->grip_curve, grip, sizeof(grip));
}

// Two triangles of the square spanned by corner o and edges u and v.
uint32_t square(GroundWorld* w, const double o[3], const double u[3], const double v[3], const float n[4],
                int32_t surface) {
  // The index of the first triangle is returned; the second is the one after it.
  const uint32_t first = w->count;
  // Room for both triangles is checked before either is written, so a full world aborts the test
  // instead of holding half a square.
  if (w->count + 2 > GROUND_RIG_TRIS) abort();
  const double p[4][3] = {{o[0], o[1], o[2]},
                          {o[0] + u[0], o[1] + u[1], o[2] + u[2]},
                          {o[0] + u[0] + v[0], o[1] + u[1] + v[1], o[2] + u[2] + v[2]},
                          {o[0] + v[0], o[1] + v[1], o[2] + v[2]}};
  // Both triangles share the diagonal from corner 0 to corner 2.
  const int idx[2][3] = {{0, 1, 2}, {0, 2, 3}};
  for (const auto& t : idx) {
    GroundTri& g = w->tris[w->count++];
    memset(&g, 0, sizeof(g));
    float* corners[3] = {g.a, g.b, g.c};
    for (int k = 0; k < 3; ++k) set4(corners[k], (float)p[t[k]][0], (float)p[t[k]][1], (float)p[t[k]][2], 1.0f);
    // The normal comes from the caller and is not derived from u and v. A ceiling uses the same
    // corner order as a floor with the opposite normal, so winding and normal need not agree.
    memcpy(g.normal, n, sizeof(g.normal));
    g.surface = surface;
    // Both surface fields start with the same number; a test can change one to tell them apart in
    // a hit.
    g.word = surface;
    g.object_id = -1;
  }
  return first;
}

double dot3d(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Where p lies in the triangle's plane: inside by the signs of the edge crosses.
bool inside(const GroundTri& t, const double p[3]) {
  const float* v[3] = {t.a, t.b, t.c};
  const double n[3] = {t.normal[0], t.normal[1], t.normal[2]};
  // Either winding: inside when the three edge tests agree.
  int below = 0, above = 0;
  for (int i = 0; i < 3; ++i) {
    const float* a = v[i];
    const float* b = v[(i + 1) % 3];
    // The cross product of the edge and the vector to the point, taken along the normal, has a
    // sign that tells on which side of the edge the point lies.
    const double e[3] = {(double)b[0] - a[0], (double)b[1] - a[1], (double)b[2] - a[2]};
    const double q[3] = {p[0] - a[0], p[1] - a[1], p[2] - a[2]};
    const double c[3] = {e[1] * q[2] - e[2] * q[1], e[2] * q[0] - e[0] * q[2], e[0] * q[1] - e[1] * q[0]};
    const double s = dot3d(c, n);
    // Values within 1e-6 of zero count for neither side, so a point on an edge is inside. A point
    // on a square's diagonal therefore lies in both of its triangles.
    if (s < -1e-6) ++below;
    if (s > 1e-6) ++above;
  }
  return below == 0 || above == 0;
}

// param lands in the depth field and means what the caller measures: the fraction along a segment,
// or how far a sphere reaches past the surface.
void hit_from(const GroundTri& t, uint32_t index, const double p[3], float param, GroundProbeHit* out) {
  memset(out, 0, sizeof(*out));
  set4(out->hit.point, (float)p[0], (float)p[1], (float)p[2], 1.0f);
  memcpy(out->hit.normal, t.normal, sizeof(t.normal));
  out->hit.depth = param;
  out->hit.surface = t.word;
  out->hit.triangle = (int32_t)index;
  out->hit.object = t.object;
  memcpy(out->velocity, t.velocity, sizeof(t.velocity));
  out->surface_index = t.surface;
  out->surface_word = t.surface < 0 ? -1 : t.word;
  out->surface_flags = t.flags;
  // A hit counts as moving when its triangle has an object, whatever its velocity is.
  out->moving = t.object != nullptr;
  out->object_id = t.object_id;
}

GroundRig* rig_of(void* c) { return static_cast<GroundRig*>(c); }

int d_kind(void* c, void*, uint32_t, int32_t* kind) {
  *kind = rig_of(c)->record.anim_kind;
  return ZARN_OK;
}
int d_state(void* c, void*, int32_t* state) {
  *state = rig_of(c)->record.anim_state;
  return ZARN_OK;
}
int d_gather(void* c, Rider*, const RiderPhysicsContext*, const MotionSegment* s, GroundProbeHit* hits, uint32_t max,
             uint32_t* count) {
  GroundRig* r = rig_of(c);
  ++r->record.gathers;
  *count = ground_world_segment(&r->world, s, hits, max);
  // The hits come straight from the rig's triangles, so a change to the world shows in the next
  // gather.
  return ZARN_OK;
}
int d_wall(void* c, Rider* rider, const RiderPhysicsContext*, const float*, int, GroundProbeHit* out, int* found) {
  GroundRig* r = rig_of(c);
  // The spheres sit on the posed rider: above its position.
  CollisionSpheres* s = static_cast<CollisionSpheres*>(rider->position.collision_spheres);
  // The two centres are set to 40 and 80 above the body before each test, the same offsets that
  // placing the rider uses. Centres a test wrote by hand are lost here.
  const RiderBody* b = static_cast<const RiderControl*>(rider->attached.control)->body;
  for (int k = 0; k < 2; ++k) set4(s->spheres[k].centre, b->position[0], b->position[1], b->position[2] + 40.0f + 40.0f * (float)k, 1.0f);
  *found = ground_world_spheres(&r->world, s, out);
  return ZARN_OK;
}
int d_refresh(void* c, GroundProbeHit* hit) {
  GroundRig* r = rig_of(c);
  ++r->record.refreshes;
  // The velocity is read again from the triangle, so a platform whose velocity changed after the
  // gather reports the new one. A hit whose index is outside the world keeps its own.
  if (hit->hit.triangle >= 0 && (uint32_t)hit->hit.triangle < r->world.count)
    memcpy(hit->velocity, r->world.tris[hit->hit.triangle].velocity, sizeof(hit->velocity));
  return ZARN_OK;
}
int d_contact(void* c, const GroundProbeHit*, float accel[4], const PhysicsStepRate*) {
  GroundRig* r = rig_of(c);
  ++r->record.contacts;
  // The acceleration is only copied for the test to look at; the caller's values are not altered.
  memcpy(r->record.contact_accel, accel, sizeof(r->record.contact_accel));
  return ZARN_OK;
}
int d_turn(void* c, Rider*, const RiderPhysicsContext*, const GroundProbeHit*) {
  ++rig_of(c)->record.turns;
  return ZARN_OK;
}
int d_impact(void* c, Rider*, const RiderPhysicsContext*, const GroundImpact* impact, int32_t) {
  GroundRig* r = rig_of(c);
  ++r->record.impacts;
  r->record.impact_speed = impact->speed;
  memcpy(r->record.impact_normal, impact->normal, sizeof(impact->normal));
  return ZARN_OK;
}
int d_world(void* c, Rider*, const RiderPhysicsContext*) {
  GroundRig* r = rig_of(c);
  ++r->record.world_impacts;
  // The code set by the test is returned as it is, so a non-zero value shows how the caller
  // handles a failure here.
  return r->record.fail_world_impacts;
}
int d_pairs(void* c, Rider*, const RiderPhysicsContext*) {
  ++rig_of(c)->record.pairs;
  return ZARN_OK;
}
int d_takeoff(void* c, RiderControl*, const RiderPhysicsContext*, float launch) {
  GroundRig* r = rig_of(c);
  ++r->record.takeoffs;
  r->record.takeoff_launch = launch;
  return ZARN_OK;
}
int d_mode(void* c, RiderControl* control, const RiderPhysicsContext*, int32_t mode) {
  rig_of(c)->record.mode_set = mode;
  // The mode is really changed as well as recorded, so code that runs later in the step sees it.
  // The submode is left alone.
  control->rider->mode.mode = mode;
  return ZARN_OK;
}
int d_crash(void* c, RiderControl*, const RiderPhysicsContext*, int32_t anim, int32_t, int32_t surface, const float*,
            const float*, int32_t) {
  GroundRig* r = rig_of(c);
  ++r->record.crashes;
  r->record.crash_anim = anim;
  r->record.crash_surface = surface;
  return ZARN_OK;
}
int d_fall(void* c, RiderControl*, const RiderPhysicsContext*, int32_t a, int32_t b) {
  GroundRig* r = rig_of(c);
  ++r->record.falls;
  r->record.fall_a = a;
  r->record.fall_b = b;
  return ZARN_OK;
}
int d_board_stop(void* c, Rider*) {
  ++rig_of(c)->record.board_stops;
  return ZARN_OK;
}
// The record itself is handed out as the sound system, and the hooks below cast the pointer back.
// That is why they ignore their context.
int d_system(void* c, RiderControl*, void** out) {
  *out = &rig_of(c)->record;
  return ZARN_OK;
}
int d_pending(void*, void* system, uint32_t kind, int* pending) {
  const GroundRecord* q = static_cast<const GroundRecord*>(system);
  *pending = 0;
  // An entry is pending only while its time lies after the clock: one queued for 500 is pending at
  // 499 but not at 500. Entries are not removed, so they still take up room in the queue.
  for (uint32_t i = 0; i < q->queued; ++i)
    if (q->queue[i][0] == kind && q->queue[i][2] > q->clock) *pending = 1;
  return ZARN_OK;
}
int d_play(void*, void* system, void*, void*, uint32_t sound, float volume, uint32_t* handle) {
  GroundRecord* q = static_cast<GroundRecord*>(system);
  // The count rises before the handle is formed, so the first play gives 101 and the second 102.
  ++q->plays;
  q->played_sound = sound;
  q->played_volume = volume;
  *handle = 100u + (uint32_t)q->plays;
  return ZARN_OK;
}
int d_clock(void*, void* system, uint32_t* clock) {
  *clock = static_cast<GroundRecord*>(system)->clock;
  return ZARN_OK;
}
int d_queue(void*, void* system, uint32_t kind, uint32_t handle, uint32_t time) {
  GroundRecord* q = static_cast<GroundRecord*>(system);
  // A full queue answers busy and stores nothing.
  if (q->queued >= GROUND_RIG_QUEUE) return ZARN_EBUSY;
  q->queue[q->queued][0] = kind;
  q->queue[q->queued][1] = handle;
  q->queue[q->queued][2] = time;
  ++q->queued;
  return ZARN_OK;
}

// Success with a null push tells the caller that there is no push, which is different from a
// failed read.
int no_push(void*, GameplayContext*, int32_t, const EnvironmentPush** out) {
  *out = nullptr;
  return ZARN_OK;
}

// The impulse is added directly to the velocity, all four components, with no scaling by mass or
// time.
int add_impulse(RiderControl* c, const RiderControlContext*, const float v[4]) {
  for (int i = 0; i < 4; ++i) c->body->velocity[i] += v[i];
  return ZARN_OK;
}

}  // namespace

// Rows are filled first and adjusted afterwards, because row() clears whatever it is given. Rows
// 2, 3 and 13 are built a second time with deeper support and a lower top speed.
void ground_surface_table_build(SurfaceRow rows[SURFACE_ROWS]) {
  for (uint32_t i = 0; i < SURFACE_ROWS; ++i) row(&rows[i], 4.0f, 8.0f);
  for (uint32_t i : {2u, 3u, 13u}) {
    row(&rows[i], 12.0f, 30.0f);
    rows[i].top_speed = 45.0f;
  }
  rows[1].cross_grip = 2.0f;  // ice-hard: more grip across
  rows[GROUND_FALL_ROW].crash_surface = 1;
  rows[SURFACE_CRASH].crash_surface = 1;
}

// extent is half the side: 100 gives a square from -100 to 100 in x and y.
uint32_t ground_plane(GroundWorld* w, float z, int32_t surface, float extent) {
  const double o[3] = {-extent, -extent, z}, u[3] = {2.0 * extent, 0, 0}, v[3] = {0, 2.0 * extent, 0};
  const float n[4] = {0, 0, 1, 0};
  return square(w, o, u, v, n, surface);
}

// The slope passes through the origin and falls towards +y, with height -y * tan(a). At 45 degrees
// and extent 100 it runs from z = 100 at y = -100 to z = -100 at y = 100. The normal (0, sin a,
// cos a) is perpendicular to that fall and already has unit length.
uint32_t ground_slope(GroundWorld* w, float degrees, int32_t surface, float extent) {
  const double a = degrees * 3.14159265358979 / 180.0;
  const double dz = tan(a);
  const double o[3] = {-extent, -extent, extent * dz}, u[3] = {2.0 * extent, 0, 0},
               v[3] = {0, 2.0 * extent, -2.0 * extent * dz};
  const float n[4] = {0, (float)sin(a), (float)cos(a), 0};
  return square(w, o, u, v, n, surface);
}

// Takes the fall per unit of y directly, without going through an angle. A grade of 0.75 gives len
// 1.25 and the normal (0, 0.6, 0.8).
uint32_t ground_slope_grade(GroundWorld* w, double grade, int32_t surface, float extent) {
  const double len = sqrt(1.0 + grade * grade);
  const double o[3] = {-extent, -extent, extent * grade}, u[3] = {2.0 * extent, 0, 0},
               v[3] = {0, 2.0 * extent, -2.0 * extent * grade};
  const float n[4] = {0, (float)(grade / len), (float)(1.0 / len), 0};
  return square(w, o, u, v, n, surface);
}

// Lays n by n separate squares on one inclined plane, centred on the origin, so a rider crosses
// many edges without a change of height. With n = 4 and size 50 the field spans -100 to 100 and
// uses 32 triangles, which must fit in the world along with what is already there.
void ground_slope_field(GroundWorld* w, float degrees, uint32_t n, float size) {
  const double a = degrees * 3.14159265358979 / 180.0;
  const double dz = tan(a);
  const float nn[4] = {0, (float)sin(a), (float)cos(a), 0};
  const double half = n * size * 0.5;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) {
      const double x = -half + i * size, y = -half + j * size;
      // Each corner takes its height from the plane itself, so neighbouring squares meet along
      // their edges.
      const double o[3] = {x, y, -y * dz}, u[3] = {size, 0, 0}, v[3] = {0, size, -size * dz};
      square(w, o, u, v, nn, 0);
    }
}

// The normal points to +x when facing is non-zero and to -x otherwise. This matters to the sphere
// test, which finds the wall only from the side the normal points to.
uint32_t ground_wall(GroundWorld* w, float x, int facing, int32_t surface, float extent) {
  const double o[3] = {x, -extent, -extent}, u[3] = {0, 2.0 * extent, 0}, v[3] = {0, 0, 2.0 * extent};
  const float n[4] = {facing ? 1.0f : -1.0f, 0, 0, 0};
  return square(w, o, u, v, n, surface);
}

uint32_t ground_ceiling(GroundWorld* w, float z, float extent) {
  const double o[3] = {-extent, -extent, z}, u[3] = {2.0 * extent, 0, 0}, v[3] = {0, 2.0 * extent, 0};
  // The normal points down, so spheres meet the ceiling from below.
  const float n[4] = {0, 0, -1, 0};
  return square(w, o, u, v, n, 0);
}

uint32_t ground_platform(GroundWorld* w, float z, const float velocity[4], WorldObject* object, int32_t id,
                         float extent) {
  // The platform is an ordinary plane whose new triangles are then marked. They stay where they
  // are; only the velocity they report describes motion.
  const uint32_t first = ground_plane(w, z, 0, extent);
  for (uint32_t i = first; i < w->count; ++i) {
    memcpy(w->tris[i].velocity, velocity, sizeof(w->tris[i].velocity));
    w->tris[i].object = object;
    w->tris[i].object_id = id;
  }
  return first;
}

// Hits come in triangle order, not by distance, and the search ends once max are found. The
// direction of crossing is not tested, so a surface is hit from either side. A segment through a
// square's diagonal gives two hits.
uint32_t ground_world_segment(const GroundWorld* w, const MotionSegment* s, GroundProbeHit* hits, uint32_t max) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < w->count && n < max; ++i) {
    const GroundTri& t = w->tris[i];
    const double nn[3] = {t.normal[0], t.normal[1], t.normal[2]};
    const double d[3] = {s->delta[0], s->delta[1], s->delta[2]};
    const double den = dot3d(nn, d);
    // A segment parallel to the plane, or one of no length, has no single crossing point and would
    // divide by nearly zero below.
    if (fabs(den) < 1e-9) continue;
    const double q[3] = {(double)t.a[0] - s->start[0], (double)t.a[1] - s->start[1], (double)t.a[2] - s->start[2]};
    // With the plane at z = 0, a start at z = 50 and a delta of -100, this is -50 / -100 = 0.5,
    // halfway along the segment. Both ends, 0 and 1, are accepted.
    const double param = dot3d(nn, q) / den;
    if (param < 0.0 || param > 1.0) continue;
    const double p[3] = {s->start[0] + param * d[0], s->start[1] + param * d[1], s->start[2] + param * d[2]};
    if (!inside(t, p)) continue;
    hit_from(t, i, p, (float)param, &hits[n++]);
  }
  return n;
}

// Keeps the deepest contact over the enabled spheres. out is written only when something is found,
// so the caller must check the result before using it.
int ground_world_spheres(const GroundWorld* w, const CollisionSpheres* spheres, GroundProbeHit* out) {
  int found = 0;
  float best = 0.0f;
  // The count is limited to the size of the sphere array, so a larger value cannot read past it.
  const int32_t count = spheres->count < (int32_t)COLLISION_SPHERES_MAX ? spheres->count : (int32_t)COLLISION_SPHERES_MAX;
  for (int32_t k = 0; k < count; ++k) {
    if ((spheres->mask & (1u << k)) == 0) continue;
    const CollisionSphere& s = spheres->spheres[k];
    for (uint32_t i = 0; i < w->count; ++i) {
      const GroundTri& t = w->tris[i];
      const double nn[3] = {t.normal[0], t.normal[1], t.normal[2]};
      const double q[3] = {(double)s.centre[0] - t.a[0], (double)s.centre[1] - t.a[1], (double)s.centre[2] - t.a[2]};
      const double dist = dot3d(nn, q);
      // The distance is signed along the normal, so a centre behind the surface is ignored, and so
      // is a sphere that just touches it. A radius of 35 at distance 25 gives a depth of 10.
      if (dist < 0.0 || dist >= s.radius) continue;
      // This is the foot of the perpendicular from the centre. It has to lie within the triangle,
      // so a sphere that only overlaps an edge from outside is not reported.
      const double p[3] = {s.centre[0] - dist * nn[0], s.centre[1] - dist * nn[1], s.centre[2] - dist * nn[2]};
      if (!inside(t, p)) continue;
      const float depth = (float)(s.radius - dist);
      // Only a strictly deeper contact replaces the current one; on a tie the earlier sphere and
      // triangle stay.
      if (found && !(depth > best)) continue;
      hit_from(t, i, p, depth, out);
      best = depth;
      found = 1;
    }
  }
  return found;
}

// The hooks are listed by position and must keep the order of the ops structure. Both tables are
// members of the rig, so it has to outlive the installation. The earlier tables are kept for
// ground_rig_uninstall().
void ground_rig_install(GroundRig* rig) {
  rig->ops = {rig,      d_kind,  d_state, d_gather, d_wall,  d_refresh,    d_contact,  d_turn,
              d_impact, d_world, d_pairs, d_takeoff, d_mode, d_crash,      d_fall,     d_board_stop,
              d_system, d_pending, d_play, d_clock,  d_queue};
  rig->push_ops = {nullptr, no_push};
  rig->previous = ground_ops_install(&rig->ops);
  rig->previous_push = environment_push_ops_install(&rig->push_ops);
}

void ground_rig_uninstall(GroundRig* rig) {
  ground_ops_install(rig->previous);
  environment_push_ops_install(rig->previous_push);
}

// Builds the rider with everything it points to held in one heap object. The links are raw
// pointers into that object and the parts it owns, so it must stay alive, and at the same address,
// while the rider is used. Returning the unique_ptr moves only the handle.
std::unique_ptr<GroundRider> ground_rider_build(int32_t selection) {
  if (x87_environment_init() != 1) abort();
  auto r = std::make_unique<GroundRider>();
  r->rider = rider_build(RIDER_KIND_HUMAN);
  r->body = std::make_unique<RiderBody>();
  r->control = std::make_unique<RiderControl>();
  r->model = std::make_unique<ModelInstance>();
  r->spheres = std::make_unique<CollisionSpheres>();
  r->module = std::make_unique<GameModule>();
  r->gameplay = std::make_unique<GameplayContext>();
  r->tuning = std::make_unique<RiderTuning>();
  r->profile = rider_profile_build();
  rider_tuning_defaults(r->tuning.get());
  // The sine table lives in the module, and building a rider without it is treated as fatal.
  if (rider_tuning_sine_fill(r->module->sine, GAME_MODULE_SINE_ENTRIES) != ZARN_OK) abort();
  ground_surface_table_build(r->surfaces);
  rider_body_constants_default(&r->constants);
  Rider* rider = r->rider.get();
  *r->body = {};
  *r->control = {};
  r->control->rider = rider;
  r->control->body = r->body.get();
  r->control->model = r->model.get();
  r->control->anim_player = r->anim_player;
  r->model->scale[0] = r->model->scale[1] = r->model->scale[2] = 1.0f;
  rider->attached.control = r->control.get();
  rider->visuals.model = r->model_handle;
  rider->links.voice_ref = r->voice;
  rider->links.sound_request = r->request;
  // This is the only controller entry set here.
  r->controller.add_impulse = add_impulse;
  rider->links.controller = &r->controller;
  rider->select.selection = selection;
  rider->mode.mode = RIDER_MODE_GROUND;
  rider->mode.submode = RIDER_SUB_CRUISE;
  rider->motion.time_scale = 1.0f;
  rider->ground.max_speed = 3000.0f;
  rider->ground.full_physics = 1;
  rider->ground.contact_timer = -1.0f;
  rider->position.collision_spheres = r->spheres.get();
  r->spheres->count = 2;
  // With all bits set, both spheres take part in the sphere test; clearing bit 0 or 1 leaves one
  // out.
  r->spheres->mask = 0xFFFFFFFFu;
  r->spheres->valid = 1;
  r->gameplay->module = r->module.get();
  r->cctx.settings = &r->constants;
  r->cctx.gameplay = r->gameplay.get();
  r->cctx.tuning = r->tuning.get();
  r->cctx.surface_table = reinterpret_cast<const uint8_t*>(r->surfaces);
  r->step.context = r->gameplay.get();
  r->step.profile = r->profile.profile.get();
  r->step.session_state = r->profile.session.get();
  r->step.course_world = r->course_world;
  // The physics context reaches the step and control contexts by pointer, so later changes to
  // either are seen without linking again.
  r->pctx.step = &r->step;
  r->pctx.control = &r->cctx;
  return r;
}

// Works in two passes: it stands the rider upright with a provisional velocity, probes the ground,
// then sets the velocity again from what the probe found. An error from the transform or the probe
// returns early and leaves the rider partly placed.
int ground_rider_place(GroundRider* r, float x, float y, float z, float speed) {
  RiderBody* b = r->body.get();
  Rider* rider = r->rider.get();
  set4(b->position, x, y, z, 1.0f);
  set4(b->orientation, 0, 0, 0, 1);
  // The transform follows from position and orientation, so it is updated after both are set and
  // before the probe.
  int rc = rider_update_transform(b, r->constants.rsqrt_three, r->constants.rsqrt_half);
  if (rc != 0) return rc;
  set4(b->velocity, 0, speed, 0, 0);
  for (int k = 0; k < 2; ++k) {
    set4(r->spheres->spheres[k].centre, x, y, z + 40.0f + 40.0f * (float)k, 1.0f);
    r->spheres->spheres[k].radius = 35.0f;
  }
  set4(r->spheres->root_centre, x, y, z + 60.0f, 1.0f);
  r->spheres->root_radius = 100.0f;
  // The normals start out straight up and the side along +x, so the probe does not begin with
  // directions left from an earlier placement.
  set4(rider->ground.ground_normal.v, 0, 0, 1, 0);
  rider->ground.smooth_normal = rider->ground.ground_normal;
  set4(rider->ground.ground_side.v, 1, 0, 0, 0);
  GroundStep st = {};
  physics_rate_init(&st.rate, PHYSICS_RATE_60);
  if ((rc = ground_probe(rider, &r->pctx, &st)) != 0) return rc;
  // The smoothed normal is set again to match the probed one, so that the first step does not
  // begin by easing from upright to the slope.
  rider->ground.smooth_normal = rider->ground.ground_normal;
  // Along the ground, at the speed asked for.
  const float* A = rider->ground.ground_forward.v;
  // With a forward direction of (0, 0.8, -0.6), a speed of 1000 becomes (0, 800, -600): the speed
  // is kept and only its direction follows the ground.
  set4(b->velocity, A[0] * speed, A[1] * speed, A[2] * speed, 0);
  return ZARN_OK;
}
