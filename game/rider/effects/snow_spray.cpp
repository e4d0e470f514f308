// Snow spray: ten emitters that follow the board and body and throw snow on carves, skids,
// brakes and hard landings, breath in the cold, lingering mist and body dust. Every emitter
// is fed each frame, with its emit flag clear when it has nothing to throw, so that its
// live particles keep flying. All draws come from the shared effect random state in a
// fixed order.
#include <string.h>

#include "game/rider/anim/anim_player.h"
#include "game/rider/effects/effect_math.h"
#include "game/rider/effects/rider_effect_modules.h"
#include "game/rider/model/rider_binding.h"
#include "gfx/effects/bone_effects.h"
#include "gfx/model/model_data.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87_estimate.h"

using namespace effect_math;

namespace {

// Turns the rider's motion into particle emission once per frame. rider_spray_update first calls
// rider_spray_prepare, which derives speed, edge, board matrix, activity and colour into the spray
// state and notes impacts. It then bundles these into a Frame and runs the enabled emitter
// functions, stopping at the first error. Their order matters: edge_spray reads the impact
// strength before landing_spray decays it, and landing_spray raises the spray level that body_dust
// uses up. Each function ends in feed, which throws, or park, which only moves the emitter.
constexpr float kFrame = 0.016666668f;  // 1/60
constexpr uint32_t kDescriptionFactors = 50;  // the last four values of a description

// With this default in place, a carve on a surface that has strands ends the update with
// ZARN_ENOTSUP.
int strand_point_unbuilt(const Rider*, int*, float*) { return ZARN_ENOTSUP; }
const RiderSprayOps kSprayUnbuilt = {strand_point_unbuilt};
const RiderSprayOps* g_spray = &kSprayUnbuilt;

float minf(float a, float b) { return lt(b, a) ? b : a; }
float maxf(float a, float b) { return gt(b, a) ? b : a; }
float clampf(float v, float lo, float hi) {
  if (lt(v, lo)) return lo;
  if (gt(v, hi)) return hi;
  return v;
}

// The velocity factors of a description: carry, lift, lift per speed, side per speed.
struct Factors {
  float v, n, ns, ss;
};
Factors factors_of(const RiderEmitterSet* set, uint32_t k) {
  const float* f = set->definitions[k].values + kDescriptionFactors;
  return {f[0], f[1], f[2], f[3]};
}

// One frame's shared inputs.
struct Frame {
  RiderEmitterSet* set;
  RiderSprayState* sp;
  Rider* r;
  const RiderEffectParams* params;
  const RiderSpraySettings* settings;
  const SpraySurface* surface;
  // v and n point into the rider's own ground values, so a Frame is good only during the update
  // that built it.
  const float* v;
  const float* n;
  RiderCameraViews* views;
  const AnimDirectory* bank;
};

int feed(RiderEmitterSet* set, uint32_t k, const float position[4], const float* velocity, const float* colour,
         int emit) {
  // Particles age by a fixed 1/60 second per call, whatever time has really passed.
  return rider_effect_scene_ops()->particle_trail_emit(set->emitters[k], position, velocity, colour, emit, kFrame);
}
// Velocity and colour go in as null, so particle_trail_emit has to accept that whenever emit is 0.
int park(RiderEmitterSet* set, uint32_t k, const float position[4]) { return feed(set, k, position, nullptr, nullptr, 0); }

// k.v v + k.n n + k.ns n speed
void base_velocity(float out[4], const Factors& k, const float v[4], const float n[4], float speed) {
  // out is written before n is read, so the caller must not pass the same array for both.
  float t[4];
  scale4(out, v, k.v);
  madd4(out, out, n, k.n);
  scale4(t, n, k.ns * speed);
  add4(out, out, t);
}

float side_angle(const RiderSprayState* sp, const Rider* r, float gain, float factor) {
  // The result is 0 when travel has no part along the ground's side vector and grows with sideways
  // slip up to 1. A dot product of -0.6 with gain 2 gives 1.2, capped to 1.
  return minf(mul(absf(dot4(sp->direction, r->ground.ground_side.v)), mul(gain, factor)), 1.0f);
}

// The board's side across the ground: n x row 2, turned with the edge.
void edge_side(float out[4], const RiderSprayState* sp, const float n[4]) {
  cross4(out, n, sp->board[2]);
  if (lt(sp->edge, 0.0f)) scale4(out, out, -1.0f);
}

int resolve_dust_bones(RiderEmitterSet* set, const Rider* r) {
  ModelInstance* m;
  if (effect_model_of(r, &m)) return ZARN_ENODATA;
  const ModelPart* body = rider_model_part_of_kind(m, RIDER_PART_KIND_BODY);
  if (!body || !body->nodes || !set->buffer) return ZARN_ENODATA;
  // The set's buffer holds one int32_t per dust bone, and body_dust reads it back with the same
  // layout.
  int32_t* bones = static_cast<int32_t*>(set->buffer);
  for (uint32_t i = 0; i < SPRAY_DUST_BONES; i++) {
    const int32_t at = model_data_find_node(body->nodes, kSprayDustBones[i]);
    if (at < 0) {
      // A model without this bone is not an error here; body_dust meets the -1 when the bone's
      // turn comes.
      bones[i] = -1;
      continue;
    }
    // Node positions count from the start of the body part, while m->bones is indexed across the
    // whole model, hence the added first_node. The sum is made in 64 bits so that it can be range
    // checked before it is narrowed.
    const int64_t sum = (int64_t)at + (int64_t)body->first_node;
    if (sum > INT32_MAX) return ZARN_EOVERFLOW;
    bones[i] = (int32_t)sum;
  }
  // Set only after every name has been handled, so a failed attempt is repeated on the next frame.
  set->spray.bones_ready = 1;
  return 0;
}

}  // namespace

// body_dust visits these in order, one per frame. Nine names, from the shins and feet to the
// middle spine, appear twice among the 30 and so get two turns per round.
const char* const kSprayDustBones[SPRAY_DUST_BONES] = {
    "shinleft",   "footleft",    "shinright",   "footright",    "thighleft",      "thighright",
    "hips",       "lowerspine",  "middlespine", "upperspine",   "neck",           "clavicleleft",
    "handright",  "bicepleft",   "biceptwistleft", "shinleft",  "footleft",       "shinright",
    "footright",  "thighleft",   "thighright",  "hips",         "lowerspine",     "middlespine",
    "forearmleft", "handleft",   "clavicleright", "bicepright", "biceptwistright", "forearmright"};

const RiderSprayOps* rider_spray_ops(void) { return g_spray; }
const RiderSprayOps* rider_spray_ops_unbuilt(void) { return &kSprayUnbuilt; }
// Null brings back the default table, so g_spray always points to one. The former table is
// returned for the caller to restore.
const RiderSprayOps* rider_spray_ops_install(const RiderSprayOps* ops) {
  const RiderSprayOps* before = g_spray;
  g_spray = ops ? ops : &kSprayUnbuilt;
  return before;
}

const RiderShakeParams* rider_shake_params_of(const RiderEffectParams* p) {
  // The shake settings are read in place from the last block of the effect parameters. The assert
  // checks the size only; the order of the fields has to match as well.
  static_assert(sizeof(((RiderEffectParams*)nullptr)->last_four) == sizeof(RiderShakeParams), "the shake block");
  return p ? reinterpret_cast<const RiderShakeParams*>(p->last_four) : nullptr;
}

void spray_point_jitter(RiderEmitterSet* set, const RiderEffectView* view, float p[4]) {
  const RiderSprayState* sp = &set->spray;
  const float a = mul(sp->side_sign, 55.0f);
  const float b = mul(sub(1.0f, absf(sp->side_sign)), 55.0f);
  // With side_sign 0 the offset along row 0 is anywhere from -55 to 55. With side_sign 1 or -1 the
  // range b is 0 and the point sits at exactly 55 or -55. The draw is taken in both cases, so the
  // random sequence does not depend on the grab.
  const float u1 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
  const float x = add(add(mul(sub(b, -b), u1), -b), a);
  madd4(p, p, sp->board[0], x);
  const float u2 = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
  const float y = sub(mul(u2, 20.0f), 10.0f);
  madd4(p, p, sp->board[2], y);
}

int camera_shake_from_impact(RiderCameraViews* views, const RiderShakeParams* k, float strength,
                             const float position[4]) {
  if (!views || !k || !position || views->count > RIDER_CAMERA_VIEWS) return ZARN_EINVAL;
  for (uint32_t i = 0; i < views->count; i++) {
    CameraShakeView* view = views->views[i];
    if (!view) return ZARN_ENODATA;
    float d[4];
    sub4(d, view->position, position);
    // The fourth component is cleared so that it cannot add to the distance.
    d[3] = 0.0f;
    // Falls from 1 at the impact to 0 at the radius, which must not be zero; views further away
    // get nothing.
    const float e = sub(1.0f, divf(length4(d), k->radius));
    if (gt(e, 0.0f) && gt(view->sensitivity, k->sensitivity_floor)) {
      // Scales strength into 0 to 1. With speed_start 20, a strength of 2000 becomes 72, and (72 -
      // 20) / (120 - 20) gives 0.52. A speed_start of 120 would divide by zero.
      const float a = clampf(divf(sub(mul(strength, 0.036f), k->speed_start), sub(120.0f, k->speed_start)), 0.0f, 1.0f);
      // Adds to the view's present shake, so several impacts, or one that lasts several frames,
      // build up.
      view->shake = add(view->shake, mul(mul(k->gain, a), e));
    }
  }
  return 0;
}

int rider_spray_prepare(RiderEmitterSet* set, Rider* r, DrawContext* draw, const RiderSpraySettings* settings,
                        const SpraySurface* surfaces, uint32_t surface_count) {
  if (!set || !r || !settings || !settings->view || !settings->view->random || !surfaces) return ZARN_EINVAL;
  if (set->count != RIDER_EMITTERS || !set->definitions) return ZARN_ENODATA;
  RiderSprayState* sp = &set->spray;
  int status;
  if (set->needs_setup && (status = rider_emitters_configure(set, draw))) return status;
  if (!sp->bones_ready && (status = resolve_dust_bones(set, r))) return status;
  const AnimPlayer* player = static_cast<const AnimPlayer*>(r->skeleton.anim.player);
  if (!player) return ZARN_ENODATA;
  const RiderGroundValues& g = r->ground;
  // Stays 0 without a grab. With one it becomes 1 or -1, which sends the jitter to one end of the
  // board and stops side_skid.
  sp->side_sign = 0.0f;
  if (r->select.grab_kind) {
    const int32_t clip = player->current[2];
    const bool in_set = (clip >= 23 && clip <= 28) || clip == 37 || clip == 38;
    // The listed clips reverse the side that the stance would give: with a non-zero stance, clip
    // 25 gives -1 and clip 30 gives 1.
    sp->side_sign = ((g.travel_stance != 0) != in_set) ? 1.0f : -1.0f;
  }
  // The first approach value counts less as the fourth nears 1 in size. With 0.8 and 0.5 the edge
  // is -0.4, and a non-zero stance turns it into 0.4.
  float edge = -mul(sub(1.0f, absf(g.approach[3].value)), g.approach[0].value);
  if (g.travel_stance) edge = -edge;
  sp->edge = edge;
  const float* v = g.velocity.v;
  const float speed = length4(v);
  sp->speed = speed;
  sp->speed_magnitude = absf(speed);
  // At zero speed no reciprocal is taken. The direction is then the zero vector, and the slip
  // computed from it is 0.
  if (gt(speed, 0.0f)) scale4(sp->direction, v, x87_rcp_refined_f32(speed));
  else copy4(sp->direction, v);
  const int32_t mode = r->mode.mode, submode = r->mode.submode;
  sp->mode = mode;
  // The listed modes switch ground spray off. Otherwise it is on without a look at grounded,
  // unless the rider is scope driven; then contact, scope_second and bone_origin decide.
  if (mode == 1 || mode == 2 || mode == 4 || submode == 9) sp->active = 0;
  else if (!g.scope_driven) sp->active = 1;
  else sp->active = (g.grounded && !g.scope_second && g.bone_origin) ? 1 : 0;
  const float* board;
  if ((status = effect_bone_matrix(r, RIDER_BONE_BOARD_CHILD, 0, &board))) return status;
  // The rows are used below as board[0] to board[3], with the position in board[3].
  memcpy(sp->board, board, sizeof sp->board);
  const int32_t kind = g.surface_index;
  if (kind < 0 || kind > 18 || (uint32_t)kind >= surface_count) return ZARN_ERANGE;
  // Speed lost per second, taken from one frame's difference. Dropping from 1010 to 1000 gives
  // 600, which passes the 555.6 limit and counts as an impact of strength 300.
  const float decel = divf(sub(sp->previous_speed, speed), kFrame);
  bool impact = gt(decel, 555.555542f) && gt(speed, 555.555542f) && submode != 9;
  float strength = mul(decel, 0.5f);
  if (g.scope_driven && !g.scope_second && g.bone_origin) {
    // Scope driven riders get a much lower limit, about 0.46 of speed lost in one frame. The tests
    // on speed and submode fall away, and the full deceleration becomes the strength.
    impact = !lt(decel, 27.777779f);
    strength = decel;
  }
  if (sp->active && impact) {
    float at[4];
    madd4(at, sp->board[3], g.ground_normal.v, 10.0f);
    int kept = 0;
    if ((status = rider_emitters_impact_note(set, r, at, g.ground_normal.v, strength, kind, 1, &kept))) return status;
  }
  // Must follow the deceleration above, which needs last frame's speed. An error return before
  // this point leaves the older speed in place for the next call.
  sp->previous_speed = speed;
  // The enable flags are rebuilt only when the variant changes. scope_flag is latched at the same
  // moment, so landing_spray may see a value that differs from the current scope_driven.
  if (g.effect_variant != sp->enabled_variant) {
    rider_emitters_enable(&set->state, g.effect_variant, g.scope_driven);
    sp->enabled_variant = g.effect_variant;
    sp->scope_flag = g.scope_driven;
  }
  // An impact noted without priority is a crash's: it takes the other landing factors.
  sp->deep = set->state.impact_flag == 0 ? 1u : 0u;
  const int32_t slot = r->select.selection;
  if (slot < 0 || slot > 7 || !settings->view->colours) return ZARN_ERANGE;
  const float* c = settings->view->colours[slot].effect;
  // The first of the four stored values is skipped and the other three are doubled. The fourth
  // output is the one that breath, landing_spray, mist and body_dust replace with their own
  // strength.
  set4(sp->colour, mul(2.0f, c[1]), mul(2.0f, c[2]), mul(2.0f, c[3]), 1.0f);
  return 0;
}

namespace {

// Emitter 0.
int skid_puff(const Frame& f) {
  RiderSprayState* sp = f.sp;
  bool throw_it = sp->active && gt(sp->speed, 222.22223f) && f.surface->skid;
  if (throw_it) {
    // Looked up only once the other conditions hold, so a rider without attached effects is an
    // error only when a puff is due.
    const ParticleEmitterSet* attached = static_cast<const ParticleEmitterSet*>(f.r->attach.owner_effects);
    if (!attached) return ZARN_ENODATA;
    throw_it = !attached->skip;
  }
  if (!throw_it) return park(f.set, 0, sp->board[3]);
  float p[4], vel[4], t[4];
  madd4(p, sp->board[3], sp->board[1], 15.0f);
  spray_point_jitter(f.set, f.settings->view, p);
  const Factors k = factors_of(f.set, 0);
  // The same sum as base_velocity, but added in another order, so the rounding can differ in the
  // last bits.
  scale4(vel, f.n, k.ns);
  scale4(vel, vel, sp->speed);
  scale4(t, f.n, k.n);
  madd4(t, t, f.v, k.v);
  add4(vel, vel, t);
  return feed(f.set, 0, p, vel, sp->colour, 1);
}

// Group 1-2: emitters 2 then 1.
int edge_spray(const Frame& f) {
  RiderSprayState* sp = f.sp;
  const RiderEffectView* view = f.settings->view;
  const float* R = f.settings->r;
  const RiderEmitterEnables& st = f.set->state;
  const uint32_t order[2] = {2, 1};
  int status;
  // A fresh impact takes over both emitters and skips the carve logic for this frame. Deep impacts
  // are left to landing_spray.
  if (gt(st.impact_strength, 55.555557f) && !sp->deep) {
    const float a = minf(divf(sp->speed, 2.52f), 1.0f);
    float a2 = mul(a, a);
    if (!f.surface->landing_deep) a2 = mul(a2, 0.4f);
    // Strength reaches full effect at 833.3. With strength 416.7, a speed above 2.52 and a surface
    // that is not landing_deep, the spread is scaled by 0.4 * 0.5 = 0.2.
    const float b = minf(divf(st.impact_strength, 833.3334f), 1.0f);
    for (uint32_t k : order) {
      float p[4];
      copy4(p, st.impact_position);
      if (sp->mode == 2) {
        const float w = sub(mul(effect_random_unit(view->random, EFFECT_RANDOM_THIRD), 110.0f), 55.0f);
        p[0] += w;
        p[1] += w;
      }
      const float u = effect_random_unit(view->random, EFFECT_RANDOM_SECOND);
      // One draw sets both values: 0.75 gives half of R[3] for the first two axes and three
      // quarters of it for the third, which is never negative.
      const float r = add(mul(sub(R[3], -R[3]), u), -R[3]), r2 = mul(u, R[3]);
      float vel[4], spread[4] = {r, r, r2, 1.0f};
      madd4(spread, spread, st.impact_normal, R[5]);
      scale4(vel, spread, mul(a2, b));
      madd4(vel, vel, f.v, R[4]);
      if ((status = feed(f.set, k, p, vel, sp->colour, 1))) return status;
    }
    return 0;
  }
  if (!(sp->active && (gt(f.surface->edge_a, 0.01f) || gt(f.surface->edge_b, 0.01f)))) {
    for (uint32_t k : order)
      if ((status = park(f.set, k, f.settings->rest))) return status;
    return 0;
  }
  const float t = side_angle(sp, f.r, R[9], 1.0f);
  const float carve = clampf(add(mul(sub(absf(sp->edge), R[10]), R[11]), t), 0.0f, 1.0f);
  float x = mul(sub(absf(f.r->ground.approach[3].value), 0.2f), 3.0f);
  const float state_x = sub(absf(f.r->ground.approach[11].value), 0.4f);
  if (!lt(state_x, x)) x = state_x;
  // Compares the edge with the two approach values to choose the kind of spray. If approach 3 is
  // 0.5 and approach 11 is 0.6, x is the larger of 0.9 and 0.2; a carve of 0.7 is then not
  // carving, and m is 0.9.
  const bool carving = gt(carve, x);
  const float m = maxf(carve, x);
  // The speed factor s leaves 0 at t1 and reaches 1 at t1 + t2: from 555.6 to 2500 when carving,
  // from 416.7 to 1250 otherwise. It may go on up to 1.2.
  const float t1 = carving ? 555.555542f : 416.666687f, t2 = carving ? 1944.44446f : 833.333374f;
  const float s = clampf(divf(sub(sp->speed, t1), t2), 0.0f, 1.2f);
  const float intensity = mul(s, m);
  float S[4];
  edge_side(S, sp, f.n);
  for (uint32_t k : order) {
    const float amount = k == 2 ? f.surface->edge_a : f.surface->edge_b;
    float p[4], vel[4], tmp[4];
    copy4(p, sp->board[3]);
    spray_point_jitter(f.set, view, p);
    const float u = effect_random_unit(view->random, EFFECT_RANDOM_FIRST);
    // Decides only whether a particle is thrown. The velocity is still worked out and its draws
    // are taken when emit is 0, so the random sequence does not depend on this result.
    const int emit = gt(mul(intensity, amount), u) ? 1 : 0;
    int has = 0;
    float D[4] = {0, 0, 0, 0};
    // The provider may leave has at 0, in which case the ordinary carve branch below is used.
    if (carving && f.surface->strands && (status = g_spray->strand_point(f.r, &has, D))) return status;
    if (carving && f.surface->strands && has) {
      // Every term grows with D or its length, so a short strand vector throws slowly. k2 runs
      // from -0.3 to 0.5, so the sideways part leans towards S but can also point away from it.
      const float lo = f.surface->strand_speed[0], hi = f.surface->strand_speed[1];
      const float k1 = add(lo, mul(sub(hi, lo), effect_random_unit(view->random, EFFECT_RANDOM_FIRST)));
      const float k2 = add(-0.3f, mul(0.8f, effect_random_unit(view->random, EFFECT_RANDOM_FIRST)));
      const float gk = add(R[7], mul(sub(R[8], R[7]), effect_random_unit(view->random, EFFECT_RANDOM_FIRST)));
      const float dl = length4(D);
      scale4(vel, sp->board[2], mul(gk, dl));
      madd4(vel, vel, D, k1);
      scale4(tmp, S, dl * k1);
      madd4(vel, vel, tmp, k2);
      madd4(vel, vel, f.n, mul(dl, R[6]));
    } else if (carving) {
      const Factors kf = factors_of(f.set, k);
      base_velocity(vel, kf, f.v, f.n, sp->speed);
      // The sideways push grows with both the edge and the speed, so a flat board throws none.
      scale4(tmp, S, kf.ss * absf(sp->edge));
      madd4(vel, vel, tmp, sp->speed);
    } else {
      const float w = effect_random_unit(view->random, EFFECT_RANDOM_SECOND);
      const float r = add(mul(sub(R[2], -R[2]), w), -R[2]), r2 = mul(w, R[2]);
      // Below a speed of 1250 the scatter and the lift shrink in proportion; the part carried over
      // from the rider's velocity does not.
      const float q = minf(divf(sp->speed, 1250.0f), 1.0f);
      set4(vel, r, r, r2, 1.0f);
      scale4(vel, vel, q);
      scale4(tmp, f.n, R[0]);
      madd4(vel, vel, tmp, q);
      madd4(vel, vel, f.v, R[1]);
    }
    if ((status = feed(f.set, k, p, vel, sp->colour, emit))) return status;
  }
  return 0;
}

// Emitter 3.
int carve_spray(const Frame& f) {
  RiderSprayState* sp = f.sp;
  const RiderEffectView* view = f.settings->view;
  const float* R = f.settings->r;
  // The first of two chances, drawn only while active. The second, further down, depends on speed
  // and edge, and both must succeed for a particle to be thrown.
  if (!(sp->active && lt(effect_random_unit(view->random, EFFECT_RANDOM_FIRST), f.surface->spray_chance)))
    return park(f.set, 3, sp->board[3]);
  float p[4], vel[4], S[4];
  madd4(p, sp->board[3], sp->board[1], 15.0f);
  spray_point_jitter(f.set, view, p);
  const float t = side_angle(sp, f.r, R[9], 1.0f);
  const float s = clampf(add(mul(sub(absf(sp->edge), R[10]), R[11]), t), 0.0f, 1.0f);
  const float c = mul(clampf(mul(sub(absf(f.r->ground.approach[3].value), 0.2f), 3.0f), 0.0f, 1.0f), R[12]);
  // Goes from 0 at a speed of about 556 to 1 at about 2222; 1389 gives (50 - 20) / 60 = 0.5.
  const float w = clampf(divf(sub(mul(sp->speed, 0.036f), 20.0f), 60.0f), 0.0f, 1.0f);
  const float chance = mul(w, maxf(s, c));
  const int emit = lt(effect_random_unit(view->random, EFFECT_RANDOM_FIRST), chance) ? 1 : 0;
  const Factors k = factors_of(f.set, 3);
  base_velocity(vel, k, f.v, f.n, sp->speed);
  edge_side(S, sp, f.n);
  madd4(vel, vel, S, k.ss * sp->speed);
  return feed(f.set, 3, p, vel, sp->colour, emit);
}

// Emitter 4.
int breath(const Frame& f) {
  RiderSprayState* sp = f.sp;
  const float* head;
  int status = effect_bone_matrix(f.r, RIDER_BONE_HEAD, 0, &head);
  if (status) return status;
  float point[4];
  scale4(point, head + 8, 4.0f);
  madd4(point, point, head, -3.0f);
  add4(point, point, head + 12);
  if (gt(sp->speed, 1111.11108f)) {
    // Dropping the saved fraction stops a puff from appearing the moment the rider slows down.
    // Level and timer stand still meanwhile.
    sp->breath_accumulator = 0.0f;
    return park(f.set, 4, point);
  }
  const AnimPlayer* player = static_cast<const AnimPlayer*>(f.r->skeleton.anim.player);
  int32_t kind = 0;
  if (!f.bank || !player || !anim_layer_kind_get(f.bank, player, 2, &kind)) return ZARN_ENODATA;
  const float target = kind == 30 ? 1.0f : 0.0f;
  // Rises to the target at once but falls by only 0.1 per second, so going from 1 to 0 takes about
  // 600 frames.
  sp->breath_level = lt(sp->breath_level, target) || sp->breath_level == target
                         ? target
                         : sub(sp->breath_level, 0.0016666668f);
  sp->breath_timer = add(sp->breath_timer, kFrame);
  if (!lt(sp->breath_timer, sp->breath_period)) {
    sp->breath_on = sp->breath_on ? 0 : 1;
    sp->breath_timer = 0.0f;
    // Breathing in lasts 0.4 seconds. Breathing out lasts 1 second at level 0 and shortens to 0.4
    // at level 1, so the rhythm quickens as the level rises.
    sp->breath_period = sp->breath_on ? add(mul(sub(1.0f, sp->breath_level), 0.6f), 0.4f) : 0.4f;
  }
  const int32_t slot = f.r->select.selection;
  if (slot < 0 || slot > 7) return ZARN_ERANGE;
  const RiderClimateRecord* climate = f.settings->climates ? &f.settings->climates[slot] : nullptr;
  if (!climate || climate->count != SPRAY_CLIMATE_VALUES) return ZARN_ENODATA;
  const float c = climate->values[11];
  // Becomes the opacity passed as the fourth colour value. At level 0, c = -5 gives 0.5, c = 7.5
  // gives 0.25, and from c = 20 upwards there is no breath.
  const float m = clampf(mul(add(sp->breath_level, 0.5f), sub(1.0f, divf(add(c, 5.0f), 25.0f))), 0.0f, 2.0f);
  if (!(sp->breath_on && gt(m, 0.02f))) {
    sp->breath_accumulator = 0.0f;
    return park(f.set, 4, point);
  }
  const float u = effect_random_unit(f.settings->view->random, EFFECT_RANDOM_FIRST);
  // Gains 0.3 to 0.4 per frame and throws when it passes 1, which makes 18 to 24 puffs per second.
  // Keeping the remainder holds that rate on average.
  sp->breath_accumulator = add(sp->breath_accumulator, mul(add(mul(u, 6.0f), 18.0f), kFrame));
  if (!gt(sp->breath_accumulator, 1.0f)) return park(f.set, 4, point);
  sp->breath_accumulator = sub(sp->breath_accumulator, 1.0f);
  const Factors k = factors_of(f.set, 4);
  float vel[4], t[4];
  copy4(vel, f.settings->breath_base);
  madd4(vel, vel, head, f.params->spray_tail[15]);
  scale4(t, f.n, k.ns);
  madd4(vel, vel, t, sp->speed);
  scale4(t, f.n, k.n);
  madd4(t, t, f.v, k.v);
  add4(vel, vel, t);
  const float colour[4] = {1.0f, 1.0f, 1.0f, m};
  return feed(f.set, 4, point, vel, colour, 1);
}

// Group 5-6.
int landing_spray(const Frame& f) {
  RiderSprayState* sp = f.sp;
  RiderEmitterEnables& st = f.set->state;
  const float strength = st.impact_strength;
  int status;
  if (!(gt(strength, 27.777779f) && f.surface->landing)) {
    // Forgets an impact that is too weak or falls on a surface without landing spray, so that no
    // later frame picks it up.
    st.impact_strength = 0.0f;
    if ((status = park(f.set, 5, sp->board[3]))) return status;
    return park(f.set, 6, sp->board[3]);
  }
  // Just one of the two emitters throws: 5 for a strong impact on a landing_deep surface, 6 for
  // the rest. The other is parked so that its live particles go on.
  const bool weak = !f.surface->landing_deep || !gt(strength, 277.777771f);
  const uint32_t emitting = weak ? 6 : 5, parked = weak ? 5 : 6;
  const float factor = weak ? 0.5f : 1.0f, offset = weak ? 20.0f : 45.0f;
  // Runs on every frame in which the decaying strength is still above 277.8, so one hard landing
  // shakes the cameras several times.
  if (!weak && !f.r->ground.scope_driven &&
      (status = camera_shake_from_impact(f.views, rider_shake_params_of(f.params), strength, st.impact_position)))
    return status;
  float centre[4];
  madd4(centre, st.impact_position, st.impact_normal, offset);
  const float e = clampf(divf(strength, 3333.3335f), 0.0f, 1.0f);
  const float cap = f.params->spray_tail[0];
  float& level = sp->spray_level;
  // The limits 2, 1 and 1.5 decide whether to add, not where the sum ends; only cap bounds it.
  // With strength 1666.7 and a strong landing, B is 0.5, so outside mode 2 and not deep a level of
  // 1.4 becomes 2.15 if cap allows. Weak impacts add only below level 1.
  if (!weak || lt(level, 1.0f)) {
    const float B = mul(e, factor);
    if (sp->mode == 2) {
      if (lt(level, 2.0f)) level = minf(add(level, mul(2.0f, B)), cap);
    } else if (sp->deep) {
      if (lt(level, 1.0f)) level = minf(add(level, B), cap);
    } else if (lt(level, 1.5f)) {
      level = minf(add(level, mul(1.5f, B)), cap);
    }
  }
  const float d = (sp->scope_flag && f.surface->landing_deep) ? 60.0f : 25.0f;
  const float j = add(mul(sub(d, -d), effect_random_unit(f.settings->view->random, EFFECT_RANDOM_THIRD)), -d);
  centre[0] += j;
  centre[1] += j;
  float vel[4];
  // Takes out three quarters of the speed along the normal: -400 into the ground becomes -100.
  // Motion along the ground is kept until the scaling below.
  madd4(vel, f.v, f.n, -(0.75f * dot4(f.v, f.n)));
  scale4(vel, vel, sp->deep ? 0.3f : 0.4f);
  float K = sp->deep ? 0.5f : 1.0f;
  // Opacity jumps up at once but eases down by a fifth of the gap per frame: after 1, deep
  // landings give 0.9, then 0.82.
  if (!gt(K, sp->landing_alpha)) K = add(mul(0.8f, sp->landing_alpha), mul(0.2f, K));
  sp->landing_alpha = K;
  float colour[4];
  copy4(colour, sp->colour);
  colour[3] = K;
  if ((status = feed(f.set, emitting, centre, vel, colour, 1))) return status;
  if ((status = park(f.set, parked, st.impact_position))) return status;
  if (!lt(strength, 83.333336f)) {
    const float decay = sp->scope_flag ? f.surface->landing_decay : mul(f.surface->landing_decay, 0.4f);
    // Fades the impact over several frames. With a landing_decay of 0.9 and no scope_flag, the
    // factor is 0.36, and 1000 goes to 360, 129.6 and 46.7; that last value still throws once and
    // is then set to 0.
    st.impact_strength = mul(decay, strength);
  } else {
    st.impact_strength = 0.0f;
  }
  return 0;
}

// Emitter 7.
int side_skid(const Frame& f) {
  RiderSprayState* sp = f.sp;
  const RiderEffectView* view = f.settings->view;
  const float t = minf(mul(2.0f, absf(dot4(sp->direction, f.r->ground.ground_side.v))), 1.0f);
  const float a = sub(add(absf(t), absf(f.r->ground.approach[0].value)), 0.1f);
  const float s = minf(divf(sub(sp->speed, 416.666687f), 1250.0f), 1.0f);
  const float chance = mul(mul(s, s), a);
  // The surface and grab tests stand after the draw, so an active board takes this draw even where
  // the skid is then refused. A chance of 0.4 or more always passes.
  const bool go = sp->active && !gt(mul(0.4f, effect_random_unit(view->random, EFFECT_RANDOM_FIRST)), chance) &&
                  f.surface->skid && lt(absf(sp->side_sign), 0.2f);
  if (!go) return park(f.set, 7, sp->board[3]);
  const float w = add(effect_random_unit(view->random, EFFECT_RANDOM_FIRST), 0.5f);
  float p[4], S[4], r0[4], vel[4], tmp[4];
  madd4(p, sp->board[3], f.n, mul(w, f.surface->skid_lift));
  // Starts the particle behind the board, by 1.5 to 4.5 frames of travel. The same w sets the
  // lift, so higher particles also start further back.
  madd4(p, p, f.v, -(w * (3.0f * kFrame)));
  cross4(S, sp->board[0], f.n);
  if (lt(sp->edge, 0.0f)) scale4(S, S, -1.0f);
  copy4(r0, sp->board[0]);
  if (f.r->ground.travel_stance) scale4(r0, r0, -1.0f);
  // What is left of the velocity after full speed along the board is taken away: zero when gliding
  // straight ahead, large when sideways.
  madd4(tmp, f.v, r0, -sp->speed);
  const Factors k = factors_of(f.set, 7);
  base_velocity(vel, k, f.v, f.n, sp->speed);
  madd4(vel, vel, tmp, f.params->spray_tail[16]);
  madd4(vel, vel, S, f.params->spray_tail[17] * sp->speed);
  return feed(f.set, 7, p, vel, sp->colour, 1);
}

// Emitter 8.
int mist(const Frame& f) {
  RiderSprayState* sp = f.sp;
  const float vz = f.v[2];
  int status = 0;
  if (sp->active && !lt(f.surface->mist, 0.01f)) {
    // Contact with a misty surface only charges the level, by 0.01 per frame up to the surface's
    // value, and throws nothing. The mist appears after the board leaves, while the level drains
    // by 1/60 per frame; a level of 0.8 lasts about 48 frames.
    sp->mist_level = minf(add(sp->mist_level, 0.010000001f), f.surface->mist);
    status = park(f.set, 8, sp->board[3]);
  } else {
    sp->mist_level = maxf(sub(sp->mist_level, kFrame), 0.0f);
    if (gt(sp->mist_level, 0.0f)) {
      float A = clampf(divf(sp->mist_level, 0.8f), 0.0f, 1.0f);
      // Falling thins the mist: at a vertical velocity of -1666.7 the opacity is halved, and at
      // -3333.3 it is gone.
      if (lt(vz, 0.0f)) A = mul(A, clampf(divf(add(vz, 3333.3335f), 3333.3335f), 0.0f, 1.0f));
      float p[4], vel[4], colour[4];
      copy4(p, sp->board[3]);
      spray_point_jitter(f.set, f.settings->view, p);
      const Factors k = factors_of(f.set, 8);
      scale4(vel, sp->board[1], k.n);
      madd4(vel, vel, f.v, k.v);
      madd4(vel, vel, sp->board[1], sp->speed * k.ns);
      copy4(colour, sp->colour);
      colour[3] = A;
      status = feed(f.set, 8, p, vel, colour, 1);
    } else {
      status = park(f.set, 8, sp->board[3]);
    }
  }
  // Checked after this frame's throw, so the cut takes effect from the next frame.
  if ((!sp->active && lt(vz, -3333.3335f)) || lt(sp->speed, 277.777771f)) sp->mist_level = 0.0f;
  return status;
}

// Emitter 9.
int body_dust(const Frame& f) {
  RiderSprayState* sp = f.sp;
  int status;
  if (!(gt(sp->spray_level, 0.0f) && gt(sp->speed, 83.333336f))) {
    const float* hips;
    if ((status = effect_bone_matrix(f.r, RIDER_BONE_HIPS, 0, &hips))) return status;
    return park(f.set, 9, hips + 12);
  }
  const float cap = f.params->spray_tail[0];
  // Stays fully opaque until the level drops below a third of cap, then fades out evenly.
  const float alpha = clampf(divf(mul(sp->spray_level, 3.0f), cap), 0.0f, 1.0f);
  if (sp->dust_cursor > SPRAY_DUST_BONES - 1) return ZARN_ERANGE;
  ModelInstance* m;
  if (effect_model_of(f.r, &m) || !f.set->buffer) return ZARN_ENODATA;
  const int32_t bone = static_cast<const int32_t*>(f.set->buffer)[sp->dust_cursor];
  // Covers both the -1 of a bone that was not found and an index beyond this model's nodes.
  if (bone < 0 || (uint32_t)bone >= m->node_count) return ZARN_ENODATA;
  float vel[4], colour[4];
  scale4(vel, f.v, factors_of(f.set, 9).v);
  copy4(colour, sp->colour);
  colour[3] = alpha;
  if ((status = feed(f.set, 9, m->bones[bone] + 12, vel, colour, 1))) return status;
  // Moves on only after a successful feed, one bone per frame, so a full round takes 30 frames.
  sp->dust_cursor = sp->dust_cursor == SPRAY_DUST_BONES - 1 ? 0 : sp->dust_cursor + 1;
  // The level drains by 1 per second, except in mode 2, where the dust lasts as long as the mode
  // does.
  if (sp->mode != 2) sp->spray_level = maxf(sub(sp->spray_level, kFrame), 0.0f);
  return 0;
}

}  // namespace

int rider_spray_update(RiderEmitterSet* set, Rider* r, DrawContext* draw, const AnimDirectory* bank,
                       const RiderEffectParams* params, const RiderSpraySettings* settings,
                       const SpraySurface* surfaces, uint32_t surface_count, RiderCameraViews* views) {
  if (!set || !r || !draw || !settings || !settings->view || !surfaces || !params ||
      set->count != RIDER_EMITTERS)
    return ZARN_EINVAL;
  int status = rider_spray_prepare(set, r, draw, settings, surfaces, surface_count);
  if (status) return status;
  const int32_t kind = r->ground.surface_index;
  if (kind < 0 || kind > 18 || (uint32_t)kind >= surface_count) return ZARN_ERANGE;
  // Tested after prepare, where pending setup is run, and before the first emitter function, so a
  // missing emitter stops the frame before anything is thrown.
  for (void* e : set->emitters)
    if (!e) return ZARN_ENODATA;
  const Frame f = {set, &set->spray, r, params, settings, &surfaces[kind], r->ground.velocity.v,
                   r->ground.ground_normal.v, views, bank};
  const uint8_t* on = set->state.enabled;
  // Flag 1 also governs emitter 2, and flag 5 below also governs emitter 6; their own flags are
  // not read here.
  if (on[1] && (status = edge_spray(f))) return status;
  if (on[3] && (status = carve_spray(f))) return status;
  if (on[0] && (status = skid_puff(f))) return status;
  if (on[4] && (status = breath(f))) return status;
  if (on[5] && (status = landing_spray(f))) return status;
  if (on[7] && (status = side_skid(f))) return status;
  if (on[9] && (status = body_dust(f))) return status;
  if (on[8] && (status = mist(f))) return status;
  return 0;
}
