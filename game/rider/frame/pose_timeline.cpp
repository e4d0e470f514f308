// The pose timeline and the air blend.
#include "game/rider/frame/pose_timeline.h"

#include <string.h>

#include "game/loop/race_session.h"
#include "game/loop/sim_neighbours.h"
#include "game/rider/record/rider_record.h"
#include "gfx/model/model_pose.h"
#include "host/common/status.h"
#include "host/float/x87.h"
#include "host/float/x87_double.h"
#include "host/runtime/trace_writer.h"

namespace {

// Returned when an entry or a request is well formed but no longer matches the timeline, as
// opposed to ZARN_EINVAL for bad arguments.
constexpr int kStale = 16385;
constexpr uint32_t kPublishedKind = 2;
constexpr int32_t kAirSubmode = 5;
constexpr float kBlendAngle = 0.5235988f;  // 30 degrees

thread_local int t_blend_trace = -1;

// Strict single precision: every step stored as a float.
float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
float dvd(float a, float b) { return x87_div_f32_store(x87_load_f32(a), b); }

// Covers the history slots but not model->next, so next can be filled by take and handed to push,
// while a history slot cannot be pushed into its own timeline.
bool own_entry(const PoseTimeline* m, const PoseTimelineEntry* e) {
  return e >= &m->entries[0] && e < &m->entries[POSE_TIMELINE_ENTRIES];
}

// Compares bits, not values: 0.0 and -0.0 count as different roots.
bool same_root(const float a[4], const float b[4]) { return memcmp(a, b, 4 * sizeof(float)) == 0; }

bool running(const PoseTimelineEntry* e) { return e->blend_count != 0 && e->blend_length != 0; }

// Moves an entry with its references into an empty slot.
void entry_move(PoseTimelineEntry* to, PoseTimelineEntry* from) {
  *to = *from;
  // Clearing the source leaves one holder for the buffer references. The target must be empty,
  // because its old references would be overwritten without being released.
  memset(from, 0, sizeof *from);
}

// pose_blend works on instances: two shells over the buffers with their roots as keys.
int buffers_blend(PoseBuffer* a, const float root_a[4], PoseBuffer* b, const float root_b[4], float weight,
                  PoseBuffer** out) {
  // Written as a negation so that NaN is refused along with 0, 1 and everything outside them.
  if (!(weight > 0.0f && weight < 1.0f)) return ZARN_EINVAL;
  ModelInstance sa = {};
  ModelInstance sb = {};
  sa.current = a;
  sb.current = b;
  memcpy(sa.pose_key, root_a, sizeof sa.pose_key);
  memcpy(sb.pose_key, root_b, sizeof sb.pose_key);
  return pose_blend(&sa, &sb, weight, out);
}

// Animation values whose poses change on their own in the air.
int sim_model_pose_reset(void*, void* model) { return rider_model_pose_reset(static_cast<PoseTimeline*>(model)); }
int sim_timeline_reset(void*, RaceSession* session) { return player_frame_timeline_reset(session); }

bool air_pose_anim(uint32_t anim) { return anim == 287 || anim == 288 || (anim >= 305 && anim <= 313); }

}  // namespace

int step_identity_check(const StepIdentity* id) {
  if (id == nullptr || id->token == nullptr || id->count == 0 || id->step_number == 0) return ZARN_EINVAL;
  // An identity that is complete but has another rate gets its own status, so callers can tell it
  // from an incomplete one.
  if (id->rate != 60 && id->rate != 90) return ZARN_ENOTSUP;
  return ZARN_OK;
}

// Compares the tick as well, which pose_entries_consecutive leaves out. Both pointers must be
// valid.
int step_identity_equal(const StepIdentity* a, const StepIdentity* b) {
  return a->token == b->token && a->count == b->count && a->step_number == b->step_number && a->rate == b->rate &&
         a->tick == b->tick;
}

// Drops both references and zeroes the whole entry, so a second release finds nothing to drop.
void pose_timeline_entry_release(PoseTimelineEntry* entry) {
  if (entry == nullptr) return;
  if (entry->pose != nullptr) pose_buffer_release(&entry->pose);
  if (entry->blend != nullptr) pose_buffer_release(&entry->blend);
  memset(entry, 0, sizeof *entry);
}

int rider_model_pose_reset(PoseTimeline* model) {
  if (model == nullptr) return ZARN_EINVAL;
  // Tested before anything is released, so a refused reset leaves the timeline as it was.
  if (model->generation == UINT64_MAX) return ZARN_EOVERFLOW;
  for (PoseTimelineEntry& e : model->entries) pose_timeline_entry_release(&e);
  pose_timeline_entry_release(&model->next);
  // Entries taken before the reset carry the old generation, and rider_model_timeline_check
  // rejects them from here on.
  model->generation += 1;
  return ZARN_OK;
}

int rider_model_timeline_take(PoseTimeline* model, const StepIdentity* id, PoseTimelineEntry* entry) {
  if (model == nullptr || id == nullptr || entry == nullptr) return ZARN_EINVAL;
  // The entry must be empty, since the memset below would otherwise lose references it still
  // holds.
  if (entry->pose != nullptr || entry->blend != nullptr || own_entry(model, entry)) return ZARN_EINVAL;
  int rc = step_identity_check(id);
  if (rc != 0) return rc;
  if (!model->ready || model->moved || model->instance == nullptr) return ZARN_EBUSY;
  const PoseBuffer* published = model->instance->current;
  if (published == nullptr) return ZARN_EBUSY;
  if (published->kind != kPublishedKind) return ZARN_ENODATA;
  if (!same_root(published->scale, model->instance->scale)) return kStale;
  // The reference is taken before the entry is written, so a failure leaves the entry untouched.
  // From then on the entry owns it, until it is moved or released.
  PoseBuffer* pose = model_instance_pose_retain(model->instance);
  if (pose == nullptr) return ZARN_EOVERFLOW;
  memset(entry, 0, sizeof *entry);
  entry->identity = *id;
  entry->generation = model->generation;
  entry->pose = pose;
  memcpy(entry->root, model->instance->scale, sizeof entry->root);
  return ZARN_OK;
}

int rider_model_timeline_check(const PoseTimeline* model, const PoseTimelineEntry* entry) {
  if (model == nullptr || entry == nullptr || own_entry(model, entry) || entry->pose == nullptr) return ZARN_EINVAL;
  if (step_identity_check(&entry->identity) != 0) return ZARN_EINVAL;
  if (!model->ready || model->moved || model->instance == nullptr) return ZARN_EBUSY;
  const ModelInstance* m = model->instance;
  if (entry->generation != model->generation) return kStale;
  if (entry->pose != m->current || entry->pose->kind != kPublishedKind) return kStale;
  if (!same_root(entry->root, m->scale) || !same_root(entry->root, entry->pose->scale)) return kStale;
  // The stamp orders entries within one token alone; under another token, or with no stamp yet,
  // there is nothing to be older than.
  if (!model->stamped || model->stamp_token != entry->identity.token) return ZARN_OK;
  // The count is compared first and the step number second. After a stamp of count 3, step 10, an
  // entry with 3 and 11 passes, as does 4 and 1, while 3 and 10 again is stale.
  const bool older = model->stamp_count < entry->identity.count ||
                     (model->stamp_count == entry->identity.count && model->stamp_step < entry->identity.step_number);
  return older ? ZARN_OK : kStale;
}

int pose_entries_consecutive(const PoseTimelineEntry* a, const PoseTimelineEntry* b) {
  if (a == nullptr || b == nullptr || a->pose == nullptr || b->pose == nullptr) return 0;
  if (a->pose->kind != kPublishedKind || b->pose->kind != kPublishedKind) return 0;
  if (step_identity_check(&a->identity) != 0 || step_identity_check(&b->identity) != 0) return 0;
  const StepIdentity& x = a->identity;
  const StepIdentity& y = b->identity;
  // Consecutive means the same token, count and rate with step numbers one apart: 7 then 8 passes,
  // 7 then 9 does not. The order of the arguments matters.
  if (x.token != y.token || x.count != y.count || x.rate != y.rate || x.step_number + 1 != y.step_number) return 0;
  if (a->generation != b->generation || a->sampled != b->sampled) return 0;
  if (a->sampled && a->special_pose != b->special_pose) return 0;
  // Blending pairs up nodes and weights, so both buffers must have the same layout.
  if (a->pose->generation != b->pose->generation || a->pose->node_count != b->pose->node_count ||
      a->pose->weight_count != b->pose->weight_count)
    return 0;
  if (!same_root(a->root, b->root) || !same_root(a->root, a->pose->scale) || !same_root(b->root, b->pose->scale))
    return 0;
  return 1;
}

// Takes over the entry's references and leaves it zeroed. An entry that fails the check is dropped
// without a status and stays with the caller, references included.
void rider_model_timeline_push(PoseTimeline* model, PoseTimelineEntry* entry) {
  if (rider_model_timeline_check(model, entry) != 0) return;
  PoseTimelineEntry* e = model->entries;
  // The oldest slot is emptied first because the move below needs an empty target.
  pose_timeline_entry_release(&e[POSE_OLDER]);
  if (pose_entries_consecutive(&e[POSE_CURRENT], entry)) {
    // At 90 steps a second the drawing may still be between the two steps before.
    if (entry->identity.rate == 90) {
      // With steps 10 and 11 in the previous and current slots, pushing 12 leaves 10, 11 and 12,
      // so rider_model_pose_sample can still serve the pair 10 and 11.
      entry_move(&e[POSE_OLDER], &e[POSE_PREVIOUS]);
    } else {
      pose_timeline_entry_release(&e[POSE_PREVIOUS]);
    }
    entry_move(&e[POSE_PREVIOUS], &e[POSE_CURRENT]);
  } else {
    // After a gap the history starts again from the new entry alone; keeping the old ones would
    // let steps that do not follow each other be paired.
    pose_timeline_entry_release(&e[POSE_PREVIOUS]);
    pose_timeline_entry_release(&e[POSE_CURRENT]);
  }
  entry_move(&e[POSE_CURRENT], entry);
}

// Gives the angle in radians between the rotations of one bone in two poses. Bones count from 1
// and 0 stands for none. Unusable input gives 0, which pose_air_blend reads as no jump.
float pose_bone_angle(const PoseBuffer* a, const PoseBuffer* b, uint32_t n) {
  if (a == nullptr || b == nullptr || n == 0 || a->poses == nullptr || b->poses == nullptr) return 0.0f;
  if (n > a->node_count || n > b->node_count) return 0.0f;
  const float* qa = a->poses[n - 1].rotation;
  const float* qb = b->poses[n - 1].rotation;
  double la = 0.0, lb = 0.0, d = 0.0;
  for (int k = 0; k < 4; ++k) {
    la += (double)qa[k] * (double)qa[k];
    lb += (double)qb[k] * (double)qb[k];
    d += (double)qa[k] * (double)qb[k];
  }
  if (!(la > 0.0) || !(lb > 0.0)) return 0.0f;
  // A quaternion and its negative are the same rotation, so the sign of the dot product is
  // dropped. Dividing by the lengths lets unnormalised rotations through. A cosine of 0.966 is a
  // half angle of 15 degrees and gives 30.
  double c = (d < 0.0 ? -d : d) / x87_sqrt_f64(la * lb);
  // Rounding can lift the quotient just above 1, where the arc cosine is not defined.
  if (c > 1.0) c = 1.0;
  return (float)(2.0 * x87_acos_f64(c));
}

// Decides whether the new step's pose should ease in from the one before, and stores the eased
// pose beside the raw one in n. ZARN_OK with no blend set means the raw pose is used as it is.
int pose_air_blend(PoseTimelineEntry* c, PoseTimelineEntry* n) {
  if (c == nullptr || n == nullptr || n->blend != nullptr || n->blend_count != 0) return ZARN_EINVAL;
  if (!pose_entries_consecutive(c, n) || !n->sampled || n->special_pose) return ZARN_OK;
  const PoseSample& pc = c->physics;
  const PoseSample& pn = n->physics;
  if (!pc.sampled || !pn.sampled) return ZARN_OK;
  if (pn.submode > 7 || pn.submode == 6) return ZARN_OK;
  const uint32_t rate = n->identity.rate;
  // The shortest blend lasts the same time at both rates: 6 steps at 90 and 4 at 60 are each a
  // fifteenth of a second.
  uint32_t e = rate == 90 ? 6 : 4;
  const bool entering = pc.trick != 5 && pn.trick == 5;
  bool leaving = false;
  bool measure = false;
  if (pc.submode == (uint32_t)kAirSubmode) {
    leaving = pn.submode != (uint32_t)kAirSubmode;
    if (pn.submode == (uint32_t)kAirSubmode) {
      // Within the air submode a pose change is expected if the stance holds and either an air
      // layer is active or the animation has not switched to one of the listed air poses.
      const bool stable = pc.stance == pn.stance &&
                          (pn.air_layer != 0 || (!entering && (pn.animation == pc.animation || !air_pose_anim(pn.animation))));
      // A blend already running is not started anew by an unstable step; it goes on unless the
      // measured angle below is too large.
      if (!stable) leaving = !running(c);
    }
    measure = pc.reference_bone == pn.reference_bone && pn.reference_bone != 0;
  } else if (pc.reference_bone == pn.reference_bone && pn.reference_bone != 0 && running(c)) {
    leaving = false;
    measure = true;
  }
  uint32_t g = 0;
  bool continued = true;
  if (measure) {
    const float a = pose_bone_angle(c->pose, n->pose, pn.reference_bone);
    if (a > kBlendAngle || leaving) {
      // The restart begins from the pose that was shown, which is the blended one if there is one.
      // The trigger above compares raw poses, but the length has to fit what was on display.
      const PoseBuffer* from = c->blend != nullptr ? c->blend : c->pose;
      const float h = pose_bone_angle(from, n->pose, pn.reference_bone);
      // The length grows so that the bone averages no more than 12 radians a second. A gap of 1.0
      // at 90 Hz gives 7.5, rounded up to 8 steps; a gap of 0.5 gives 4, and the minimum of 6
      // stays.
      const int64_t steps = x87_ceil_f32_to_int(dvd(mul(h, (float)rate), 12.0f));
      if (steps > (int64_t)e) e = (uint32_t)steps;
      g = 1;
      continued = false;
    }
  } else if (leaving) {
    g = 1;
    continued = false;
  }
  if (continued) {
    if (running(c)) {
      // A running blend moves on by one step and keeps the length it began with.
      g = c->blend_count + 1;
      e = c->blend_length;
    } else {
      g = 0;
    }
  }
  // A blend of length 6 stores steps 1 to 5. At step 6 the raw pose stands alone with a zero
  // count, which also makes running false for the step after.
  if (g == 0 || g >= e) return ZARN_OK;
  // The start pose already contains the progress up to step g - 1, so the weight covers only this
  // step's part of the remaining way along a smooth ease curve. With length 6, step 1 leaves 0.926
  // of the way and weighs 0.074; step 2 leaves 0.741, and 1 - 0.741 / 0.926 gives 0.2. As g is
  // below e, the divisor stays above zero.
  const float t = dvd((float)g, (float)e);
  const float m = dvd((float)(g - 1), (float)e);
  const float ot = sub(1.0f, t);
  const float om = sub(1.0f, m);
  const float num = mul(mul(ot, ot), add(1.0f, mul(2.0f, t)));
  const float den = mul(mul(om, om), add(1.0f, mul(2.0f, m)));
  const float weight = sub(1.0f, dvd(num, den));
  PoseBuffer* from = c->blend != nullptr ? c->blend : c->pose;
  PoseBuffer* out = nullptr;
  const int rc = buffers_blend(from, c->root, n->pose, n->root, weight, &out);
  if (rc == 0) {
    // The entry now owns the blended buffer, and pose_timeline_entry_release gives it back.
    n->blend = out;
    n->blend_count = g;
    n->blend_length = e;
    return ZARN_OK;
  }
  // Running out of memory or a blend outside its domain costs the easing, not the physics step: n
  // keeps its raw pose, and other errors go to the caller.
  if (rc == ZARN_ENOMEM || rc == ZARN_EDOM) {
    if (trace_switch_read(&t_blend_trace, "ZARN_PROFILE_TIMESERIES"))
      trace_write_line("NATIVE_AIR_BLEND_SKIP step=%llu error=%d\n", (unsigned long long)n->identity.step_number, rc);
    return ZARN_OK;
  }
  return rc;
}

// Finds the two stored steps a and b and blends between them. Out must point to a null pointer, so
// that no buffer is overwritten.
int rider_model_pose_sample(const PoseTimeline* model, const StepIdentity* a, const StepIdentity* b,
                            uint64_t generation, float weight, PoseBuffer** out) {
  if (model == nullptr || a == nullptr || b == nullptr || out == nullptr || *out != nullptr) return ZARN_EINVAL;
  if (step_identity_check(a) != 0 || step_identity_check(b) != 0) return ZARN_EINVAL;
  uint32_t start = POSE_CURRENT;
  const PoseTimelineEntry& prev = model->entries[POSE_PREVIOUS];
  if (prev.pose != nullptr && prev.identity.token == b->token && prev.identity.count == b->count &&
      prev.identity.step_number == b->step_number && prev.identity.rate == b->rate &&
      prev.identity.tick == b->tick)
    start = POSE_PREVIOUS;
  // The slots run from newest to oldest, so the next index is the step before. With 12, 11 and 10
  // stored, a request for 10 and 11 starts at the previous slot, and one for 11 and 12 at the
  // current slot.
  const PoseTimelineEntry* newer = &model->entries[start];
  const PoseTimelineEntry* older = &model->entries[start + 1];
  // Fewer than two usable steps, as after a reset or a gap, gives ZARN_EAGAIN; a pair that exists
  // but is not the requested one gives kStale.
  if (!pose_entries_consecutive(older, newer)) return ZARN_EAGAIN;
  if (older->generation != generation || newer->generation != generation) return kStale;
  if (!step_identity_equal(&older->identity, a) || !step_identity_equal(&newer->identity, b)) return kStale;
  // The eased pose takes the place of the raw one where it exists, so drawing between steps
  // follows the air blend.
  PoseBuffer* pa = older->blend != nullptr ? older->blend : older->pose;
  PoseBuffer* pb = newer->blend != nullptr ? newer->blend : newer->pose;
  ModelInstance sa = {};
  ModelInstance sb = {};
  sa.current = pa;
  sb.current = pb;
  memcpy(sa.pose_key, older->root, sizeof sa.pose_key);
  memcpy(sb.pose_key, newer->root, sizeof sb.pose_key);
  // The weight goes straight to pose_blend without the range test of buffers_blend, so 0 and 1,
  // exactly on a step, are passed on too.
  return pose_blend(&sa, &sb, weight, out);
}

void pose_timeline_sim_fill(SimRiderOps* ops) {
  if (ops == nullptr) return;
  ops->model_pose_reset = sim_model_pose_reset;
  ops->timeline_reset = sim_timeline_reset;
}

int player_frame_timeline_reset(RaceSession* s) {
  if (s == nullptr || !s->initialised) return ZARN_EINVAL;
  const PhysicsStepRecord* r = physics_step_record(s);
  // The reset would pull poses from under a staged or unfinished step, so it waits until there is
  // neither.
  if (s->staging.owner || r->state != PHYSICS_STEP_IDLE || r->running || s->physics.halted) return ZARN_EBUSY;
  if (s->physics.step_count == UINT64_MAX) return ZARN_EOVERFLOW;
  // A timeline shared by two slots is reset once; all are checked before any is reset.
  PoseTimeline* models[RACE_MAX_RIDERS] = {};
  uint32_t n = 0;
  for (Rider* rider : s->riders) {
    PoseTimeline* m = rider != nullptr ? rider->visuals.pose_timeline : nullptr;
    if (m == nullptr) continue;
    bool seen = false;
    for (uint32_t k = 0; k < n; ++k) seen = seen || models[k] == m;
    if (seen) continue;
    // Checked for each timeline up front, so that an overflow in a later slot cannot leave the
    // earlier ones already reset.
    if (m->generation == UINT64_MAX) return ZARN_EOVERFLOW;
    models[n++] = m;
  }
  for (uint32_t k = 0; k < n; ++k) {
    int rc = rider_model_pose_reset(models[k]);
    if (rc != ZARN_OK) return rc;
  }
  // The stamps in the timelines survive a reset, so the count has to rise for new steps to rank as
  // later: after a stamp of count 3, step 40, the step with count 4 and number 1 is accepted.
  s->physics.step_count += 1;
  s->physics.step_number = 0;
  return ZARN_OK;
}

// Copies the rider's state at the end of the step into the entry. It has to run before
// pose_air_blend, which does not blend an entry whose sampled flag is unset.
void rider_pose_sample_fill(const Rider* rider, PoseTimelineEntry* e) {
  if (rider == nullptr || e == nullptr) return;
  memcpy(e->position, rider->position.bounds.position.v, sizeof e->position);
  memcpy(e->orientation, rider->frame.orientation.v, sizeof e->orientation);
  memcpy(e->motion, rider->motion.damped_motion.v, sizeof e->motion);
  memcpy(e->bounds[0], rider->position.bounds.min.v, sizeof e->bounds[0]);
  memcpy(e->bounds[1], rider->position.bounds.max.v, sizeof e->bounds[1]);
  memcpy(e->state, rider->frame.air_up.v, sizeof e->state);
  e->sampled = 1;
  e->special_pose = 0;
}

// Works in three passes over the riders: check, blend, publish. An error in the first two returns
// before a rider's published position or a timeline's history has changed.
int physics_air_blend(RaceSession* s) {
  if (s == nullptr) return ZARN_EINVAL;
  int rc = player_frame_step_check(s);
  if (rc != ZARN_OK) return rc;
  PhysicsStepRecord* r = physics_step_record(s);
  // Accepts the record in its last phase alone, with the index at the count, so no rider is still
  // waiting for its part of the step.
  if (!r->running || r->state != PHYSICS_STEP_LAST_PHASE || r->index != r->count) return ZARN_EBUSY;
  for (uint32_t i = 0; i < r->count; ++i) {
    Rider* rider = r->riders[i];
    // The timeline published during the step must still be the rider's own; a model exchanged in
    // between stops the whole step here.
    if (rider == nullptr || r->published_models[i] == nullptr || r->published_models[i] != rider->visuals.pose_timeline)
      return ZARN_EBUSY;
    rc = rider_model_timeline_check(rider->visuals.pose_timeline, &rider->visuals.pose_timeline->next);
    if (rc != ZARN_OK) return rc;
  }
  for (uint32_t i = 0; i < r->count; ++i) {
    PoseTimeline* m = r->riders[i]->visuals.pose_timeline;
    rider_pose_sample_fill(r->riders[i], &m->next);
    rc = pose_air_blend(&m->entries[POSE_CURRENT], &m->next);
    if (rc != ZARN_OK) return rc;
  }
  for (uint32_t i = 0; i < r->count; ++i) {
    Rider* rider = r->riders[i];
    PoseTimeline* m = rider->visuals.pose_timeline;
    memcpy(rider->frame.published_position.v, m->next.position, sizeof m->next.position);
    memcpy(rider->frame.published_orientation.v, m->next.orientation, sizeof m->next.orientation);
    rider->frame.published_generation = m->generation;
    // Copied out before the push, which zeroes next, because the stamps below still need it.
    const StepIdentity id = m->next.identity;
    rider_model_timeline_push(m, &m->next);
    // From this stamp on, rider_model_timeline_check refuses this step and earlier ones under the
    // same token.
    m->stamped = 1;
    m->stamp_token = id.token;
    m->stamp_count = id.count;
    m->stamp_step = id.step_number;
  }
  // Raised once for the whole step, after the riders are stamped. rider_pose_current_check
  // compares the stamp with the new value, so if the number was 41, the entries must carry 42 to
  // count as current.
  s->physics.step_number += 1;
  return ZARN_OK;
}
