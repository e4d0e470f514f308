/*
 * Turns riders' body contacts and attacks into velocity changes, stumbles or wipeouts, and rivalry
 * points. rider_pair_contact_resolve walks a rider's active pair entries; for each opponent the
 * body contact runs first, then the attack if the rider's upper clip is one. Both lead to
 * rider_contact_impulse_apply, which changes the struck rider's velocity alone, so a body contact
 * calls it once per side. Tick stamps in the two riders' pair entries keep a pair from being
 * handled twice in a tick or hit again too soon. Stats, spheres and clips come through the
 * installed ops table, and the first error ends the step.
 */
#include "game/rider/control/pair_contacts.h"

#include "game/rider/body/airborne_motion_ops.h"
#include "game/rider/control/control_math.h"
#include "game/world/types/rider_tuning.h"
#include "host/common/status.h"

using namespace control_math;

namespace {

constexpr uint32_t kContactWeightFactor = 75;  // in the tuning block's second engine block
constexpr float kAttackFactor = 4.0001144f;
constexpr float kBumpThreshold = 39.995327f;
constexpr float kWipeoutThreshold = 599.974f;  // also the attack scale
constexpr float kMinimum = 0.001f;
constexpr float kWeightScale = 10.0f;
// A slow rear wipeout draws from the first three ids only, a fast one from all six, where 336 has
// two chances in six; the order therefore matters.
constexpr int32_t kRearIds[6] = {334, 335, 337, 333, 336, 336};

int rider_unbuilt(void*, RaceSession*, uint32_t, RiderControl**) { return ZARN_ENOTSUP; }
int count_unbuilt(void*, RaceSession*, int32_t*) { return ZARN_ENOTSUP; }
int stats_unbuilt(void*, RiderControl*, const RiderControlContext*, RiderContactStats*) { return ZARN_ENOTSUP; }
int spheres_unbuilt(void*, RiderControl*, RiderControl*, const RiderControlContext*, float*, int*) {
  return ZARN_ENOTSUP;
}
int translate_unbuilt(void*, RiderControl*, const float*) { return ZARN_ENOTSUP; }
int clip_unbuilt(void*, RiderControl*, const RiderControlContext*, int32_t*, uint32_t*, int*) { return ZARN_ENOTSUP; }
int options_unbuilt(void*, const RiderControlContext*, uint8_t*) { return ZARN_ENOTSUP; }
int speech_unbuilt(void*, RiderControl*, RiderControl*, const RiderControlContext*, int, int) { return ZARN_ENOTSUP; }
int hit_unbuilt(void*, RiderControl*) { return ZARN_ENOTSUP; }
int links_unbuilt(void*, const RiderControlContext*, RivalLinks*) { return ZARN_ENOTSUP; }
int stumble_landed(void*, RiderControl* c, const RiderControlContext* ctx, const RiderImpact* impact, int sound) {
  return rider_stumble_start(c, ctx, impact, sound);
}
int wipeout_landed(void*, RiderControl* c, const RiderControlContext* ctx, int32_t clip, int32_t sound_kind,
                   int32_t surface, const RiderImpact* impact) {
  return rider_wipeout_start(c, ctx, clip, sound_kind, surface, impact);
}

// Filled by position, so the entries must follow the member order of RiderPairOps, with the null
// context first.
const RiderPairOps kUnbuilt = {
    nullptr,       rider_unbuilt,  count_unbuilt, stats_unbuilt,  spheres_unbuilt, translate_unbuilt, clip_unbuilt,
    options_unbuilt, speech_unbuilt, hit_unbuilt, links_unbuilt, stumble_landed, wipeout_landed,
};
// Never null, since an install of null puts kUnbuilt back. The table is held by pointer, not
// copied, so it must outlive its installation.
const RiderPairOps* g_ops = &kUnbuilt;

const RiderPairOps* ops() { return g_ops; }
// An exponent of all ones marks an infinity or a NaN; testing the bits catches both.
int finite(float f) { return (x87_bits32(f) & 0x7F800000u) != 0x7F800000u; }
void* cx() { return g_ops->context; }

int grounded(const RiderControl* c) {
  const int32_t mode = c->rider->mode.mode;
  return mode == RIDER_MODE_GROUND || (mode == RIDER_MODE_BOARD && c->board_airborne == 0);
}

// A rider and its collision spheres moved by the same offset.
int move_by(RiderControl* c, const float by[4]) {
  add4(c->body->position, c->body->position, by);
  return ops()->spheres_translate(cx(), c, by);
}

// The body contact of one pair, at most once per tick.
int pair_step(RiderControl* r, RiderControl* o, const RiderControlContext* ctx, double wr, uint32_t rs, uint32_t os,
              int32_t t) {
  RiderPairEntry* ro = rider_pair_entry(r, os);
  RiderPairEntry* orr = rider_pair_entry(o, rs);
  if (rider_pair_contact_tick(orr) >= t) return ZARN_OK;
  // Both sides are stamped before the sphere test, so when the opponent runs its own step in this
  // tick it finds the pair done, whether or not the spheres touched.
  rider_pair_contact_tick_set(orr, t);
  rider_pair_contact_tick_set(ro, t);
  float m[4] = {};
  int touch = 0;
  int rc = ops()->spheres_contact(cx(), r, o, ctx, m, &touch);
  if (rc != 0 || !touch) return rc;
  double wo = 0.0;
  if ((rc = rider_contact_weight(o, ctx, &wo)) != 0) return rc;
  float push[4], by[4];
  // The riders move apart by 0.55 of the push vector each, 1.1 times its length together: a push
  // of 10 moves each by 5.5. On the ground the projection drops the part along the normal.
  scale4(push, m, neg(RIDER_PUSH_SHARE));
  rider_ground_project(r, push, by);
  if ((rc = move_by(r, by)) != 0) return rc;
  scale4(push, m, RIDER_PUSH_SHARE);
  rider_ground_project(o, push, by);
  if ((rc = move_by(o, by)) != 0) return rc;
  // With a cooldown of 3, an impulse at tick 10 blocks ticks 11 to 13 and tick 14 may exchange
  // again. The push above is not held back by this.
  if (rider_pair_impulse_tick(ro) >= t - RIDER_IMPULSE_COOLDOWN) return ZARN_OK;
  float w[4];
  unit4(m, w, ctx->settings);
  const float fr = (float)wr, fo = (float)wo;
  const float sum = add(fo, fr);
  // The relative speed along w is split by weight. For a relative speed of -100 and weights fr 1
  // and fo 3, f is -25: r changes by -25 and o by +75, which cancels the relative speed before any
  // clamp or ground projection. Both velocities must be read before the first impulse changes one.
  const float f = dvd(sub(dot4(o->body->velocity, w), dot4(r->body->velocity, w)), sum);
  // Two weightless characters give no finite share: they are pushed apart without an
  // exchange (the stamps below still hold the pair off for the cooldown).
  if (gt(sum, 0.0f) && finite(f)) {
    if ((rc = rider_contact_impulse_apply(r, o, ctx, mul(f, fr), w, 0)) != 0) return rc;
    if ((rc = rider_contact_impulse_apply(o, r, ctx, neg(mul(f, fo)), w, 0)) != 0) return rc;
  }
  rider_pair_impulse_tick_set(ro, t);
  rider_pair_impulse_tick_set(orr, t);
  return ZARN_OK;
}

// The attack of r on o when r's upper layer plays an attack.
int attack_step(RiderControl* r, RiderControl* o, const RiderControlContext* ctx, uint32_t rs, int32_t t) {
  // The stamp sits only in the struck rider's entry for the attacker, so two riders attacking each
  // other have separate cooldowns.
  RiderPairEntry* orr = rider_pair_entry(o, rs);
  if (rider_pair_attack_tick(orr) >= t - RIDER_IMPULSE_COOLDOWN) return ZARN_OK;
  int32_t kind = 0;
  uint32_t flags = 0;
  int has_record = 0;
  int rc = rider_attack_clip_get(ctx, o, &kind, &flags, &has_record);
  if (rc != 0) return rc;
  if (kind == RIDER_GUARD_KIND && !has_record) return ZARN_ENODATA;
  // A guard clip whose low two flag bits equal 1 blocks the attack, and no stamp is set, so the
  // next step may try again.
  if (kind == RIDER_GUARD_KIND && (flags & 3u) == 1u) return ZARN_OK;
  float m[4];
  sub4(m, o->body->position, r->body->position);
  const float d = length4(m);
  // The lower bound keeps the division below away from zero. A NaN distance passes both
  // comparisons, so the finite test has to reject it.
  if (gt(d, RIDER_ATTACK_RANGE) || lt(d, kMinimum) || !finite(d)) return ZARN_OK;
  scale4(m, m, dvd(1.0f, d));
  // The opponent must be in the half space ahead of the attacker; one exactly abreast gives 0 and
  // is not hit.
  if (!gt(dot4(r->body->forward_axis, m), 0.0f)) return ZARN_OK;
  RiderContactStats st = {};
  if ((rc = ops()->contact_stats(cx(), r, ctx, &st)) != 0) return rc;
  // Attribute 0 gives a gain of 1, attribute 1 a gain of about 4.
  const float g = add(mul((float)st.attribute, sub(kAttackFactor, 1.0f)), 1.0f);
  // At gain 1, strength 0 gives about 300, which is a stumble, and strength 0.6 about 660, past
  // the wipeout threshold. Strength 0.5 lands on the threshold itself and still stumbles, as the
  // test is strict.
  const float impulse = mul(mul(add(st.attack_strength, 0.5f), kWipeoutThreshold), g);
  const float* v = r->body->velocity;
  const float speed = length4(v);
  // A moving attacker hits along the mean of the direction to the opponent and its own direction
  // of travel; one almost at rest hits straight at the opponent.
  if (gt(speed, kMinimum)) {
    float a[4], b[4];
    scale4(a, m, 0.5f);
    scale4(b, v, dvd(0.5f, speed));
    add4(m, a, b);
  }
  rc = rider_contact_impulse_apply(o, r, ctx, impulse, m, 1);
  // Stamped only on success, so a hit that ended in an error starts no cooldown.
  if (rc == 0) rider_pair_attack_tick_set(orr, t);
  return rc;
}

}  // namespace

const RiderPairOps* rider_pair_ops_unbuilt(void) { return &kUnbuilt; }
// The returned table lets a caller restore the previous one later.
const RiderPairOps* rider_pair_ops_install(const RiderPairOps* table) {
  const RiderPairOps* before = g_ops;
  g_ops = table ? table : &kUnbuilt;
  return before;
}
const RiderPairOps* rider_pair_ops(void) { return g_ops; }

int rider_pair_session_rider(RaceSession* session, uint32_t slot, RiderControl** out) {
  int32_t count = 0;
  int rc = ops()->session_rider_count(cx(), session, &count);
  if (rc != 0) return rc;
  if ((int32_t)slot >= count) return ZARN_ENODATA;
  rc = ops()->session_rider(cx(), session, slot, out);
  if (rc != 0) return rc;
  return *out && (*out)->body && (*out)->rider ? ZARN_OK : ZARN_ENODATA;
}

// Replaces just the two session entries; the rest of the table stays as the caller filled it.
void rider_pair_ops_fill_session(RiderPairOps* table) {
  if (!table) return;
  table->session_rider = [](void*, RaceSession* session, uint32_t slot, RiderControl** out) {
    *out = nullptr;
    if (!session) return (int)ZARN_EINVAL;
    for (uint32_t i = 0; i < RACE_MAX_RIDERS; ++i) {
      // Riders are matched by their selection, not by their index in the session array, because
      // the pair tables are indexed by selection.
      Rider* r = session->riders[i];
      if (r && r->select.selection == (int32_t)slot) {
        *out = static_cast<RiderControl*>(r->attached.control);
        return *out ? (int)ZARN_OK : (int)ZARN_ENODATA;
      }
    }
    return (int)ZARN_ENODATA;
  };
  table->session_rider_count = [](void*, RaceSession* session, int32_t* out) {
    if (!session || !out) return (int)ZARN_EINVAL;
    *out = session->rider_count;
    return (int)ZARN_OK;
  };
}

void rider_ground_project(const RiderControl* c, const float v[4], float out[4]) {
  // Copied first, so that a rider off the ground, or a missing record, leaves the vector
  // unchanged.
  copy4(out, v);
  if (!c || !c->body || !c->rider || !grounded(c)) return;
  const float* n = c->body->ground_normal;
  float along[4];
  // Removes the whole normal part when the normal has unit length: v (3, 4, 0) with normal (0, 1,
  // 0) becomes (3, 0, 0).
  scale4(along, n, dot4(v, n));
  sub4(out, v, along);
}

int rider_attack_clip_get(const RiderControlContext* ctx, RiderControl* c, int32_t* kind, uint32_t* flags,
                          int* has_record) {
  if (!ctx || !c || !kind || !flags || !has_record) return ZARN_EINVAL;
  *flags = 0;
  *has_record = 0;
  if (!c->anim_player || !ctx->anim_bank) return ZARN_ENODATA;
  // Any failure of the table entry, the unbuilt one included, is reported as missing data.
  if (ops()->upper_clip(cx(), c, ctx, kind, flags, has_record) != 0) return ZARN_ENODATA;
  if (!*has_record) *flags = 0;
  return ZARN_OK;
}

int rider_contact_weight(RiderControl* c, const RiderControlContext* ctx, double* out) {
  if (!c || !c->body || !c->rider || !ctx || !out || !ctx->tuning) return ZARN_EINVAL;
  if (c->rider->select.selection < 0 || c->rider->select.selection > 18) return ZARN_ERANGE;
  RiderContactStats st = {};
  const int rc = ops()->contact_stats(cx(), c, ctx, &st);
  if (rc != 0) return rc;
  if (st.profile_slot < 0 || st.profile_slot > 5 || st.character < 0 || st.character > 9) return ZARN_ERANGE;
  const float factor = ctx->tuning->engine_second[kContactWeightFactor];
  // Boost cue 0.5 and contact stat 2 give (0.5 * 10 + 1) * 2 = 12. The attribute then scales this
  // from 1 times at 0 to the tuning factor at 1.
  const float base = mul(add(mul(st.boost_cue, kWeightScale), 1.0f), (float)st.contact_stat);
  *out = (double)mul(base, add(mul((float)st.attribute, sub(factor, 1.0f)), 1.0f));
  return ZARN_OK;
}

int rider_pair_contact_resolve(RiderControl* c, const RiderControlContext* ctx) {
  if (!c || !c->body || !c->rider || !ctx || !ctx->session || !ctx->gameplay || !ctx->tuning || !ctx->settings) {
    return ZARN_EINVAL;
  }
  // Selections index the six-way pair tables here, so the range is tighter than the 0 to 18 that
  // the weight accepts.
  if (c->rider->select.selection < 0 || c->rider->select.selection > 5) return ZARN_EINVAL;
  int32_t count = 0;
  int rc = ops()->session_rider_count(cx(), ctx->session, &count);
  if (rc != 0) return rc;
  if (count > (int32_t)RIDER_RIVALS) return ZARN_EINVAL;
  const uint32_t rs = (uint32_t)c->rider->select.selection;
  double wr = 0.0;
  if ((rc = rider_contact_weight(c, ctx, &wr)) != 0) return rc;
  int32_t kind = 0;
  uint32_t flags = 0;
  int has_record = 0;
  if ((rc = rider_attack_clip_get(ctx, c, &kind, &flags, &has_record)) != 0) return rc;
  // An attack clip without its record is an error, not a missing attack, because the flags that
  // make it active cannot be read.
  if (kind == RIDER_ATTACK_KIND && !has_record) return ZARN_ENODATA;
  const int attack = kind == RIDER_ATTACK_KIND && (flags & 3u) == 1u;
  const int32_t t = session_tick(ctx->session);
  for (uint32_t i = 0; i < RIDER_RIVALS; ++i) {
    if (!rider_pair_entry(c, i)->pair_active) continue;
    RiderControl* o = nullptr;
    if ((rc = rider_pair_session_rider(ctx->session, i, &o)) != 0) return rc;
    RiderContactStats st = {};
    if ((rc = ops()->contact_stats(cx(), o, ctx, &st)) != 0) return rc;
    if (st.skip) continue;
    if (o->rider->select.selection < 0 || o->rider->select.selection > 5) return ZARN_ERANGE;
    const uint32_t os = (uint32_t)o->rider->select.selection;
    // Returns success when the opponent's step has already handled the contact, so this rider's
    // attack still gets its turn.
    if ((rc = pair_step(c, o, ctx, wr, rs, os, t)) != 0) return rc;
    if (attack && (rc = attack_step(c, o, ctx, rs, t)) != 0) return rc;
  }
  return ZARN_OK;
}

int rider_pair_contacts(RiderControl* c, const RiderControlContext* ctx) { return rider_pair_contact_resolve(c, ctx); }

int rider_contact_impulse_apply(RiderControl* c, RiderControl* other, const RiderControlContext* ctx, float x,
                                const float u[4], uint8_t attack) {
  if (!c || !c->body || !c->rider || !other || !other->body || !other->rider || !ctx || !u || !ctx->tuning || !ctx->gameplay || !ctx->settings) {
    return ZARN_EINVAL;
  }
  // Both riders must be ready, though only c is moved; the error also ends the caller's walk over
  // the opponents.
  if (!c->physics_ready || !other->physics_ready) return ZARN_EBUSY;
  RiderBody* b = c->body;
  if (c->rider->mode.submode == RIDER_SUB_RECOVERY) return ZARN_OK;
  // Taken before the clamp: the clamp of about 555.6 lies below the wipeout threshold of about
  // 600, so the clamped value could never cause a wipeout.
  float s = absf(x);
  const float xc = clamp_lo_hi(x, neg(RIDER_IMPULSE_CLAMP), RIDER_IMPULSE_CLAMP);
  float v[4];
  scale4(v, u, xc);
  const int32_t mode = c->rider->mode.mode;
  if (grounded(c)) {
    float p[4];
    rider_ground_project(c, v, p);
    add4(b->velocity, b->velocity, p);
    // A rider in board mode takes the velocity change alone: no stumble, wipeout or rivalry
    // points, here and in the branches below.
    if (mode == RIDER_MODE_BOARD) return ZARN_OK;
  } else if (mode == RIDER_MODE_AIR || (mode == RIDER_MODE_BOARD && c->board_airborne == 1)) {
    add4(b->velocity, b->velocity, v);
    if (!c->airborne_motion) return ZARN_ENODATA;
    const RiderBodyConstants* k = ctx->settings;
    const float cell[2] = {k->zero_vector[0], k->zero_vector[1]};
    // The flight restarts from the current position with the new velocity, so the impulse has to
    // be added first.
    airborne_motion_start(c->airborne_motion, b->position, b->velocity, c->top_speed, k->zero_vector, k->up_axis,
                          cell);
    // An airborne hit that pushes along the first axis of the world matrix counts as strength 0,
    // which ends below the bump threshold with only the velocity changed.
    if (gt(mul(dot4(b->world_matrix, u), xc), 0.0f)) s = 0.0f;
    if (mode == RIDER_MODE_BOARD) return ZARN_OK;
  } else {
    add4(b->velocity, b->velocity, v);
    if (mode == RIDER_MODE_BOARD) return ZARN_OK;
  }
  // Weak hits, and hits on a stopped rider, keep their velocity change but go no further.
  if (c->rider->mode.submode == RIDER_SUB_STOPPED || lt(s, kBumpThreshold)) return ZARN_OK;
  // Checked because the selection indexes the pair table for the distance to the contact point.
  if (other->rider->select.selection < 0 || other->rider->select.selection > 5) return ZARN_ERANGE;
  RiderImpact impact = {};
  float reach[4];
  scale4(reach, u, rider_pair_entry(c, (uint32_t)other->rider->select.selection)->distance);
  add4(impact.point, b->position, reach);
  impact.strength = xc;
  copy4(impact.normal, u);
  uint8_t options = 0;
  int rc = ops()->module_options(cx(), ctx, &options);
  if (rc != 0) return rc;
  int wiped = 0;
  // With the option bit set, even the hardest hit falls through to a stumble.
  if (gt(s, kWipeoutThreshold) && (options & RIDER_OPTION_NO_CONTACT_WIPEOUT) == 0) {
    const float ds = dot4(u, &b->model_matrix[0]);
    const float df = dot4(u, &b->model_matrix[4]);
    const float du = dot4(u, &b->model_matrix[8]);
    const float as = absf(ds), af = absf(df), au = absf(du);
    int32_t id = 0;
    // The body axis with the largest share of u picks the clip: shares of 0.6, 0.8 and 0 choose
    // the second axis and, being positive, 330 or 331. A tie for the largest share goes to the
    // last branch, 328 or 329.
    if (gt(af, as) && gt(af, au)) {
      uint32_t draw = 0;
      if ((rc = rider_control_ops()->random_value(rider_control_ops()->context, ctx->random, &draw)) != 0) return rc;
      if (!lt(df, 0.0f)) {
        id = 330 + (int32_t)(draw & 1u);
      } else {
        // The speed already includes this hit. A draw of 11 gives index 5, id 336, when fast, and
        // index 2, id 337, otherwise.
        const uint32_t sets = gt(length4(b->velocity), rider_crash_tuning()->wipeout_fast_speed) ? 6u : 3u;
        id = kRearIds[draw % sets];
      }
    } else if (gt(au, as) && gt(au, af)) {
      id = 331;
    } else {
      id = lt(ds, 0.0f) ? 329 : 328;
    }
    rc = ops()->wipeout_start(cx(), c, ctx, id, attack, 0, &impact);
    wiped = 1;
  } else {
    // The stumble gets the direction of travel after the hit; the wipeout path leaves this field
    // zero.
    unit4(b->velocity, impact.direction, ctx->settings);
    rc = ops()->stumble_start(cx(), c, ctx, &impact, 0);
  }
  if (rc != 0) return rc;
  // Reached only once a stumble or wipeout has started without error, so lighter bumps never touch
  // the rivalry.
  return rival_points_add(c, other, ctx, attack, wiped);
}
