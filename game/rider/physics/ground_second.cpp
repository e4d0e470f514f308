// Ground stage 2: surface reactions, walls, contacts, the take-off and the values of the
// next step; the neighbour table of both ground stages.
#include "game/loop/game_module.h"
#include "game/loop/gameplay_blocks.h"
#include "game/rider/control/rider_crash.h"
#include "game/rider/physics/ground_common.h"
#include "game/rider/physics/ground_math.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/record/physics_step.h"
#include "host/common/status.h"

using namespace ground_math;

namespace {

// Carries a ground step from the posed rider to its end: it reacts to the surface, pushes the body
// out of walls, hands over to object and rider contacts, may switch to the air mode, then caps the
// speed. Whatever lies outside this work is called through the table behind g_ops, which callers
// can replace with ground_ops_install. Errors travel as return codes: the first non-zero one ends
// the step, and changes made before it stay in the rider and body. ground_wall_resolve and
// ground_wall_sound run inside stage 2 but check their own arguments, so they can also be called
// alone.
int un_kind(void*, void*, uint32_t, int32_t* kind) {
  if (kind != nullptr) *kind = 0;
  return ZARN_ENOTSUP;
}
int un_state(void*, void*, int32_t* state) {
  if (state != nullptr) *state = 0;
  return ZARN_ENOTSUP;
}
int un_gather(void*, Rider*, const RiderPhysicsContext*, const MotionSegment*, GroundProbeHit*, uint32_t, uint32_t* count) {
  if (count != nullptr) *count = 0;
  return ZARN_ENOTSUP;
}
int un_wall(void*, Rider*, const RiderPhysicsContext*, const float*, int, GroundProbeHit*, int* found) {
  if (found != nullptr) *found = 0;
  return ZARN_ENOTSUP;
}
int un_refresh(void*, GroundProbeHit*) { return ZARN_ENOTSUP; }
int un_contact(void*, const GroundProbeHit*, float*, const PhysicsStepRate*) { return ZARN_ENOTSUP; }
int un_turn(void*, Rider*, const RiderPhysicsContext*, const GroundProbeHit*) { return ZARN_ENOTSUP; }
int un_impact(void*, Rider*, const RiderPhysicsContext*, const GroundImpact*, int32_t) { return ZARN_ENOTSUP; }
int un_rider(void*, Rider*, const RiderPhysicsContext*) { return ZARN_ENOTSUP; }
int un_board_stop(void*, Rider*) { return ZARN_ENOTSUP; }
int un_pending(void*, void*, uint32_t, int* pending) {
  if (pending != nullptr) *pending = 0;
  return ZARN_ENOTSUP;
}
int un_play(void*, void*, void*, void*, uint32_t, float, uint32_t*) { return ZARN_ENOTSUP; }
int un_clock(void*, void*, uint32_t*) { return ZARN_ENOTSUP; }
int un_push(void*, void*, uint32_t, uint32_t, uint32_t) { return ZARN_ENOTSUP; }

// The control entries the landed rider control already has.
int takeoff_landed(void*, RiderControl* c, const RiderPhysicsContext* ctx, float launch) {
  return rider_jump_launch(c, ctx->control, launch);
}
int set_mode_landed(void*, RiderControl* c, const RiderPhysicsContext* ctx, int32_t mode) {
  return rider_set_mode(c, ctx->control, mode);
}
// Builds the impact record that the wipeout start needs from a bare point and normal. The strength
// is written after the fill, so that the fill cannot overwrite it; place_word arrives as an
// integer and is converted to float.
int crash_landed(void*, RiderControl* c, const RiderPhysicsContext* ctx, int32_t anim, int32_t word, int32_t surface,
                 const float point[4], const float normal[4], int32_t place_word) {
  if (ctx->control == nullptr || ctx->control->settings == nullptr) return ZARN_EINVAL;
  RiderImpact impact = {};
  int rc = rider_impact_record_fill(c, ctx->control->settings, point, normal, &impact);
  if (rc != 0) return rc;
  impact.strength = (float)place_word;
  return rider_wipeout_start(c, ctx->control, anim, word, surface, &impact);
}
// The reset entry serves as the fall entry: it puts the rider into submode 9 and mode 3.
int fall_landed(void*, RiderControl* c, const RiderPhysicsContext* ctx, int32_t a, int32_t b) {
  int taken = 0;
  return rider_reset_begin(c, ctx->control, a, b, &taken);
}
int sound_system_landed(void*, RiderControl* c, void** out) { return rider_sound_system(c, out); }

// The entries are positional and must follow the member order of GroundOps. un_rider stands twice,
// for world_impacts and for pair_contacts. The un_ entries zero their count, flag or state output
// before they return ZARN_ENOTSUP, and stage 2 passes that code up from the first one it reaches.
const GroundOps kDefault = {
    nullptr,      un_kind,        un_state,       un_gather,    un_wall,         un_refresh,
    un_contact,   un_turn,        un_impact,      un_rider,     un_rider,        takeoff_landed,
    set_mode_landed, crash_landed, fall_landed,   un_board_stop, sound_system_landed, un_pending,
    un_play,      un_clock,       un_push,
};
// Not null at any time, because the install call turns null into the default table; the stages
// therefore call through it without a check.
const GroundOps* g_ops = &kDefault;

int first_body(void*, Rider* rider, const RiderPhysicsContext* ctx) { return ground_physics_first(rider, ctx); }
int second_body(void*, Rider* rider, const RiderPhysicsContext* ctx) { return ground_physics_second(rider, ctx); }

}  // namespace

const GroundOps* ground_ops_default(void) { return &kDefault; }
// Keeps the pointer, not a copy, so the table must stay alive while it is installed. Passing the
// returned pointer back restores the earlier table.
const GroundOps* ground_ops_install(const GroundOps* ops) {
  const GroundOps* old = g_ops;
  g_ops = ops != nullptr ? ops : &kDefault;
  return old;
}
const GroundOps* ground_ops(void) { return g_ops; }

// Writes the two ground entries and leaves the rest of the table as it was.
void ground_mode_bodies_fill(RiderModeBodies* bodies) {
  if (bodies == nullptr) return;
  bodies->ground_first = first_body;
  bodies->ground_second = second_body;
}

int ground_physics_second(Rider* rider, const RiderPhysicsContext* ctx) {
  return ground_stage_run(rider, ctx, ground_physics_second_at);
}

// Takes the rate and step number from outside, which lets a caller run one exact step;
// ground_physics_second gets both through ground_stage_run.
int ground_physics_second_at(Rider* rider, const RiderPhysicsContext* ctx, const PhysicsStepRate* rate,
                             uint64_t step_number) {
  // 1. Checks and the frame flag.
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr || rate == nullptr)
    return ZARN_EINVAL;
  const RiderControlContext* cc = ctx->control;
  GameplayContext* gameplay = ctx->step->context;
  RiderControl* c = control_of(rider);
  if (gameplay == nullptr || gameplay->module == nullptr || cc->settings == nullptr ||
      rider->visuals.model == nullptr || rider->position.collision_spheres == nullptr || c == nullptr ||
      c->body == nullptr)
    return ZARN_EINVAL;
  RiderGroundValues& g = rider->ground;
  // surface_row adds the index to the table pointer without a check, so the range has to be
  // settled here. An index of -1 ends with ZARN_ENODATA before the rider is touched.
  if (c->model == nullptr || cc->surface_table == nullptr || g.surface_index < 0 ||
      g.surface_index >= (int32_t)SURFACE_ROWS)
    return ZARN_ENODATA;
  int flag = 0;
  // Read before the first change to the rider, so a rate failure leaves the state as it was. The
  // flag is used in step 7.
  int rc = rate_frame_flag(rate, step_number, &flag);
  if (rc != ZARN_OK) return rc;
  const GroundOps* ops = g_ops;
  RiderBody* b = c->body;
  const RiderBodyConstants* k = cc->settings;
  const SurfaceRow* S = surface_row(cc, g.surface_index);

  // 2. The surface reaction.
  if (rider->mode.takeoff_pending != 0) {
    // One reaction at most runs, in this priority: a pending take-off hides a crash surface, and
    // the crash surface hides the fall test.
    rc = ops->takeoff_start(ops->context, c, ctx, -1.0f);
  } else if (g.surface_index == (int32_t)SURFACE_CRASH) {
    // There is no real collision point here, so the rider's own position and the ground normal
    // describe the impact.
    rc = ops->crash_start(ops->context, c, ctx, GROUND_CRASH_ANIM, 0, SURFACE_CRASH, b->position, g.ground_normal.v, 0);
  } else if (S->crash_surface != 0 || (g.surface_flags & 2u) != 0) {
    // Either source is enough: the surface row's crash_surface field, or bit 1 (value 2) of the
    // flags kept with the ground.
    rc = ops->fall_entry(ops->context, c, ctx, 0, 1);
  }
  if (rc != 0) return rc;

  // 3. The bounds follow the posed rider; the refresh cannot fail.
  rider_frame_vectors_compute(&rider->position.bounds, &rider->frame.sphere, &b->world_matrix[0],
                              &b->world_matrix[4], &b->world_matrix[8], b->position);

  // 4. Walls with the ground spheres only.
  CollisionSpheres* spheres = static_cast<CollisionSpheres*>(rider->position.collision_spheres);
  // The mask limits which spheres the wall query sees. It is opened again before rc is tested,
  // because an early return with the narrow mask would leave the other spheres switched off for
  // later queries.
  spheres->mask = (uint32_t)ground_tuning_default()->ground_sphere_mask;
  rc = ground_wall_resolve(rider, ctx);
  spheres->mask = 0xFFFFFFFFu;
  if (rc != 0) return rc;

  // 5. The world's objects and the other riders.
  if ((rc = ops->world_impacts(ops->context, rider, ctx)) != 0) return rc;
  if ((rc = ops->pair_contacts(ops->context, rider, ctx)) != 0) return rc;

  // 6. The take-off stage 1 prepared: into the air in the same call.
  if (rider->mode.takeoff_pending != 0 && rider->mode.mode == RIDER_MODE_GROUND) {
    // The mode is tested at this point, not at the start, since the entries called above can
    // change it; a rider who has already left the ground mode is not forced into the air.
    if ((rc = ops->set_mode(ops->context, c, ctx, RIDER_MODE_AIR)) != 0) return rc;
    if ((rc = ops->board_sound_stop(ops->context, rider)) != 0) return rc;
  }

  // 7. The smoothed normal moves once per 60 Hz frame.
  if (flag) normal_blend(g.smooth_normal.v, g.ground_normal.v, k->rsqrt_three, k->rsqrt_half);

  // 8. and 9. The speed cap, with the ratio of the speed before it.
  float* V = b->velocity;
  const float speed = length4(V);
  // With a speed of 4000 and a max_speed of 3000 the velocity is scaled by 0.75, which keeps its
  // direction. The speed variable still holds 4000 for the ratio below.
  if (gt(speed, g.max_speed)) scale4(V, V, dvd(g.max_speed, speed));
  // The ratio saturates at 1: 2500 cm/s gives 0.75, and 3333.3335 cm/s (120 km/h) or more gives 1.
  g.speed_ratio = gt(speed, 3333.3335f) ? 1.0f : dvd(speed, 3333.3335f);
  // Magnitudes are stored, so the side of the steering is lost here.
  g.last_steer = absf(steer_of(b));
  g.last_brake = absf(brake_of(b));
  return ZARN_OK;
}

// Finds one wall, moves the rider out of it and replaces the closing speed with a small bounce.
// ZARN_OK also covers the cases where nothing was done: an exempt rider, no wall or a ceiling.
int ground_wall_resolve(Rider* rider, const RiderPhysicsContext* ctx) {
  if (rider == nullptr || ctx == nullptr || ctx->step == nullptr || ctx->control == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(rider);
  if (c == nullptr || c->body == nullptr) return ZARN_EINVAL;
  RiderGroundValues& g = rider->ground;
  RiderBody* b = c->body;
  // 1. A stopped rider, and one on its course path line without full physics.
  if (rider->mode.submode == RIDER_SUB_STOPPED) return ZARN_OK;
  // Both distances must be under 50 for the exemption: 30 off the line and 20 in height skips the
  // walls, 30 and 60 does not.
  if (g.full_physics == 0 && lt(rider->path.path_offset, 50.0f) &&
      lt(absf(sub(rider->path.path_point.v[2], b->position[2])), 50.0f))
    return ZARN_OK;
  // 2.
  const RiderControlContext* cc = ctx->control;
  GameplayContext* gameplay = ctx->step->context;
  // Tested after the exemptions, so a rider who skips walls does not need a course world.
  if (rider->position.collision_spheres == nullptr || ctx->step->course_world == nullptr || gameplay == nullptr ||
      gameplay->module == nullptr || cc->settings == nullptr)
    return ZARN_ENODATA;
  const RiderBodyConstants* k = cc->settings;
  const GroundOps* ops = g_ops;

  // 3. The nearest wall; 4. a moving one read again.
  GroundProbeHit hit = {};
  int found = 0;
  int rc = ops->wall_nearest(ops->context, rider, ctx, g.ground_normal.v, rider_is_human(b) ? 0 : 1, &hit, &found);
  if (rc != 0) return rc;
  // A depth of exactly zero still counts as contact; a negative one means no overlap.
  if (!found || lt(hit.hit.depth, 0.0f)) return ZARN_OK;
  // The refresh has to precede the copy of the normal below, since the push and the relative
  // velocity are both taken from the hit.
  if (hit.moving && (rc = ops->hit_refresh(ops->context, &hit)) != 0) return rc;

  // 5. A ceiling is left alone; a wall leaning over the rider is stood up in the ground plane.
  float h[4];
  copy4(h, hit.hit.normal);
  const float* n = g.ground_normal.v;
  const float d = dot4(n, h);
  // The wall faces almost straight against the ground normal. Removing that part of it would leave
  // a vector near zero, with no usable direction to normalise.
  if (lt(d, -0.9999f)) return ZARN_OK;
  if (lt(d, 0.0f)) {
    // Takes out the part along the ground normal. With n = (0, 0, 1) and h = (0.8, 0, -0.6), d is
    // -0.6 and h becomes (0.8, 0, 0), then (1, 0, 0). The push that follows therefore does not
    // press the rider into the ground.
    madd4(h, h, neg(d), n);
    normalise4(h, k->rsqrt_three, k->rsqrt_half);
  }

  // 6. Out of the wall.
  float out[4];
  // A tenth more than the overlap, so a depth of 10 moves the rider 11 along h and clear of the
  // surface. This happens before the speed test: a rider already moving away is still pushed out.
  scale4(out, h, mul(hit.hit.depth, 1.1f));
  rider_spheres_translate(rider, b, out);

  // 7. Only a rider moving into the wall loses speed.
  float R[4];
  // Measured against the wall's own velocity, so a moving object that runs into a standing rider
  // counts as a hit too.
  sub4(R, b->velocity, hit.velocity);
  float away[4];
  // Reverses h, which points out of the wall; into is therefore positive while the rider and the
  // wall are closing.
  for (int i = 0; i < 4; ++i) away[i] = sub(k->zero_vector[i], h[i]);
  const float into = dot4(away, R);
  if (lt(into, 0.0f)) return ZARN_OK;

  // 8. The speed into the wall goes, a bounce of 5 % (at most 1 km/h) comes back.
  GroundImpact impact = {};
  copy4(impact.point, hit.hit.point);
  copy4(impact.direction, R);
  normalise4(impact.direction, k->rsqrt_three, k->rsqrt_half);
  copy4(impact.normal, h);
  impact.speed = into;
  // An into of 400 adds 420 along h, turning 400 toward the wall into 20 away from it. From about
  // 556 cm/s (20 km/h) the bounce stays at 27.78. Speed along the wall is untouched, as the change
  // lies along h alone.
  madd4(b->velocity, b->velocity, add(into, minf(mul(into, 0.05f), 27.777779f)), h);

  // 9.
  if ((rc = ops->turn_from_obstacle(ops->context, rider, ctx, &hit)) != 0) return rc;
  // Rebuilds the world matrix after the turn, so that the impact reaction works with a matrix that
  // matches the orientation.
  if ((rc = rider_update_transform(b, k->rsqrt_three, k->rsqrt_half)) != 0) return rc;
  if ((rc = ops->wall_impact(ops->context, rider, ctx, &impact, hit.surface_word)) != 0) return rc;
  return ground_wall_sound(rider, ctx);
}

// Uses the sound queue as its timer: each sound played pushes a command of kind
// GROUND_WALL_SOUND_KIND, and while that command is pending no further wall sound starts. Sliding
// along a wall thus does not retrigger it on each step.
int ground_wall_sound(Rider* rider, const RiderPhysicsContext* ctx) {
  if (rider == nullptr || ctx == nullptr) return ZARN_EINVAL;
  RiderControl* c = control_of(rider);
  if (c == nullptr) return ZARN_EINVAL;
  if (rider->ground.full_physics == 0 || rider->ground.wall_sound == 0) return ZARN_OK;
  const GroundOps* ops = g_ops;
  void* system = nullptr;
  int rc = ops->sound_system(ops->context, c, &system);
  if (rc != 0) return rc;
  int pending = 0;
  if ((rc = ops->sound_pending(ops->context, system, GROUND_WALL_SOUND_KIND, &pending)) != 0) return rc;
  if (pending) return ZARN_OK;
  // Reached when a sound is really due, so missing voice links are no error for a rider who stays
  // silent.
  if (rider->links.voice_ref == nullptr || rider->links.sound_request == nullptr) return ZARN_ENODATA;
  uint32_t handle = 0, clock = 0;
  if ((rc = ops->sound_play(ops->context, system, rider->links.voice_ref, rider->links.sound_request,
                            GROUND_WALL_SOUND, ground_tuning_default()->wall_sound_volume, &handle)) != 0)
    return rc;
  if ((rc = ops->sound_clock(ops->context, system, &clock)) != 0) return rc;
  // With a clock of 1000 the command is stamped 1050. The sum is unsigned and wraps at 32 bits.
  return ops->sound_queue_push(ops->context, system, GROUND_WALL_SOUND_KIND, handle, clock + GROUND_WALL_SOUND_HOLD);
}
