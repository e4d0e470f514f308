/*
 * Moves a prop's hinge, an animation time on a damped spring, and poses the prop's parts from it.
 * Contacts add torque to the hinge's impulse, the next spring step uses it up, and the pre-step
 * sets moved so that the next part query poses the parts again from the hinge's last value. The
 * record functions pack the hinge and its prop's base words into fixed little-endian layouts, and
 * the restore functions accept the two parts only in order. The failure report draws on a line
 * budget shared by the whole program.
 */
#include "game/actors/prop_actor.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/actors/part_curves.h"
#include "host/common/bytes.h"
#include "host/common/status.h"
#include "host/float/x87.h"

namespace {

inline float S(double v) { return x87_store_f32(v); }
inline double L(float v) { return x87_load_f32(v); }
// These helpers return a float, so a nested expression is rounded after each operation. Regrouping
// the calls can change the result's last bits, and with them a replayed motion.
inline float add(float a, float b) { return S(x87_add_f32(L(a), b)); }
inline float sub(float a, float b) { return S(x87_sub_f32(L(a), b)); }
inline float mul(float a, float b) { return S(x87_mul_f32_f32(a, b)); }
inline float divf(float a, float b) { return S(x87_div_f32(L(a), b)); }
// Flips only the sign bit, so zero changes sign too.
inline float neg(float a) { return x87_from_bits32(x87_bits32(a) ^ 0x80000000u); }
inline float absf(float a) { return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu); }
inline bool less(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
inline bool greater(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }

constexpr float kFramesPerSecond = 30.0f;
constexpr float kGainUnit = 0.000001f;

uint32_t g_report_budget = PROP_RETIRE_REPORT_LINES;

bool take_line() {
  if (g_report_budget == 0) return false;
  --g_report_budget;
  return true;
}

void put_f(uint8_t* p, float v) { store_le32(p, x87_bits32(v)); }
float get_f(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }

// The twelve 32-bit fields that follow the four values, in record order.
void state_fields(PropHinge* h, uint32_t* bits[12]) {
  float* f[11] = {&h->impulse, &h->speed,     &h->impulse_scale, &h->restitution, &h->minimum,  &h->maximum,
                  &h->max_speed, &h->damping, &h->stiffness,     &h->rest,        &h->velocity};
  // Encoder and decoder both take the field order from here, so reordering the array changes the
  // record layout on both sides. The pointers lead into *h and are good only while it lives.
  for (int i = 0; i < 11; ++i) bits[i] = (uint32_t*)(void*)f[i];
  bits[11] = &h->rate;
}

}  // namespace

int prop_hinge_spring(PropHinge* h, float dt, uint32_t* velocity_rate) {
  if (!h) return ZARN_EINVAL;
  h->previous = h->value;
  // Only the size of the gain counts here; its sign has already been used in prop_hinge_contact to
  // turn the lever.
  float force = mul(h->impulse, absf(h->impulse_scale));
  force = sub(force, mul(h->stiffness, sub(h->value, h->rest)));
  force = sub(force, mul(h->damping, h->velocity));
  // The move uses the velocity from before this step's force, so a push first shows in the value
  // one step later. Updating velocity earlier would change the motion.
  float speed = mul(dt, h->velocity);
  // Limits the move, not the velocity: a fast hinge keeps its velocity and may stay at the limit
  // for several steps.
  if (greater(absf(speed), h->max_speed)) speed = less(speed, 0.0f) ? neg(h->max_speed) : h->max_speed;
  h->speed = speed;
  h->value = add(h->value, speed);
  h->velocity = add(h->velocity, mul(force, dt));
  bool below = less(h->value, h->minimum), above = greater(h->value, h->maximum);
  if (below || above) {
    h->value = below ? h->minimum : h->maximum;
    // Below this threshold the hinge comes to rest at the limit, and clearing speed makes
    // prop_hinge_motion_speed answer 0.
    if (greater(absf(h->velocity), 0.1f)) {
      h->velocity = mul(h->velocity, h->restitution);
    } else {
      h->velocity = 0.0f;
      h->speed = 0.0f;
    }
  }
  h->last = h->value;
  // Contacts add up between steps, so the sum is cleared here or the same push would act again.
  h->impulse = 0.0f;
  if (velocity_rate) *velocity_rate = 0;
  return ZARN_OK;
}

int prop_hinge_prestep(PropHinge* h, const PhysicsStepRate* rate) {
  if (!h || !rate) return ZARN_EINVAL;
  int rc = physics_rate_check(rate);
  if (rc != ZARN_OK) return rc;
  float limit = h->max_speed;
  // The spring reads the limit from the hinge, so the scaled one is put in for the call and the
  // old one restored before rc is looked at. Otherwise the scaling would pile up from step to
  // step.
  h->max_speed = mul(limit, rate->exponent);
  rc = prop_hinge_spring(h, rate->step_seconds, nullptr);
  h->max_speed = limit;
  if (rc != ZARN_OK) return rc;
  h->rate = physics_rate_value(rate);
  h->moved = 1;
  return ZARN_OK;
}

int prop_hinge_contact(PropHinge* h, const float m[16], const float point[3], const float impulse[3], float scale,
                       const float axis[4], bool mirror) {
  if (!h || !m || !point || !impulse || !axis) return ZARN_EINVAL;
  float len2 = add(add(mul(impulse[0], impulse[0]), mul(impulse[1], impulse[1])), mul(impulse[2], impulse[2]));
  // Compares squares, so no root is needed. An impulse of (60, 80, 0) gives exactly 10000 and is
  // still ignored; scale plays no part in the test.
  if (!greater(len2, 10000.0f)) return ZARN_OK;
  // A negative gain on a mirrored part cancels out, and the lever keeps its direction.
  bool turn = less(h->impulse_scale, 0.0f) != mirror;
  float lever[3], push[3], hinge_axis[3];
  for (int i = 0; i < 3; ++i) {
    lever[i] = sub(point[i], m[12 + i]);
    if (turn) lever[i] = neg(lever[i]);
    push[i] = mul(impulse[i], scale);
    // The axis is not normalized, so the lengths of the weights and of the matrix rows scale the
    // resulting torque.
    hinge_axis[i] = add(add(mul(m[i], axis[0]), mul(m[4 + i], axis[1])), add(mul(m[8 + i], axis[2]), mul(m[12 + i], axis[3])));
  }
  // Cross product of lever and push: lever (1, 0, 0) and push (0, 200, 0) give (0, 0, 200), which
  // adds 200 about a hinge axis of (0, 0, 1).
  float torque[3] = {sub(mul(lever[1], push[2]), mul(lever[2], push[1])),
                     sub(mul(lever[2], push[0]), mul(lever[0], push[2])),
                     sub(mul(lever[0], push[1]), mul(lever[1], push[0]))};
  float along = add(add(mul(torque[0], hinge_axis[0]), mul(torque[1], hinge_axis[1])), mul(torque[2], hinge_axis[2]));
  h->impulse = add(h->impulse, along);
  return ZARN_OK;
}

void hinged_prop_params_default(HingedPropParams* p) {
  if (!p) return;
  *p = {-1, 0.6f, 0.0f, 60.0f, 0.02f, -10.0f, 0.6f, 0, -1.0f, -1.0f};
}

int hinged_prop_param_set(HingedPropParams* p, uint32_t key, bool is_int, int32_t iv, float fv) {
  if (!p || key >= HINGED_PARAM_COUNT) return ZARN_EINVAL;
  if (key == 0 || key == 7) {
    if (!is_int) return ZARN_EINVAL;
    (key == 0 ? p->object : p->parameter) = iv;
    return ZARN_OK;
  }
  float v = is_int ? S((double)iv) : fv;
  // The null entries are keys 0 and 7, which have returned above. The order must match the key
  // numbers.
  float* f[HINGED_PARAM_COUNT] = {nullptr,       &p->push_gain, &p->bounce,  &p->max_speed, &p->stiffness,
                                  &p->rest,      &p->damping,   nullptr,     &p->lower,     &p->upper};
  *f[key] = v;
  return ZARN_OK;
}

int hinged_prop_configure(PropHinge* h, const HingedPropParams* p, float start, float length, float step_rate) {
  if (!h || !p || !greater(step_rate, 0.0f)) return ZARN_EINVAL;
  // Also clears moved, so a pose made at the start time stays in use until the hinge steps.
  memset(h, 0, sizeof *h);
  h->value = h->last = start;
  h->previous = h->copy = x87_from_bits32(HINGE_NONE_BITS);
  // Any negative bound means "take the animation's own", while 0 is a real bound at frame 0. An
  // upper bound of 45 frames becomes 1.5.
  h->minimum = less(p->lower, 0.0f) ? start : divf(p->lower, kFramesPerSecond);
  h->maximum = less(p->upper, 0.0f) ? length : divf(p->upper, kFramesPerSecond);
  h->restitution = p->bounce;
  h->impulse_scale = mul(p->push_gain, kGainUnit);
  // From frames per second to animation time per step: 60 / 30 / 60 steps gives about 0.033.
  h->max_speed = divf(divf(p->max_speed, kFramesPerSecond), step_rate);
  // The default of -10 frames becomes about -0.33. With a start of 0 that lies below the minimum,
  // so the spring keeps pressing the hinge against its lower limit.
  h->rest = divf(p->rest, kFramesPerSecond);
  h->damping = p->damping;
  h->stiffness = p->stiffness;
  h->parameter = p->parameter;
  h->valid = 1;
  return ZARN_OK;
}

uint32_t prop_retire_report(const PropRetireReport* r) {
  if (!r) return 0;
  uint32_t printed = 0;
  if (!take_line()) return 0;
  fprintf(stderr,
          "BASIC_RETIRE_FAILURE stage=%s error=%d class=%u id=%u controller=%p objects=%zu pool_danger=%u\n",
          r->stage ? r->stage : "", r->error, r->klass, r->id, r->controller, (size_t)r->objects,
          r->controller ? r->pool_danger : 0u);
  ++printed;
  // With a full budget of 16, a report on 20 objects prints the summary and 15 object lines.
  // Without a controller or a line array only the summary appears.
  for (uint64_t i = 0; r->controller && r->lines && i < r->objects; ++i) {
    if (!take_line()) break;
    const PropRetireObjectLine& o = r->lines[i];
    fprintf(stderr,
            "BASIC_RETIRE_OBJECT index=%zu object=%p actor=%p query=%zu property=%zu registered=%u source_loans=%zu "
            "surface=%zu sound=%zu sound_scope=%zu sound_observe=%d follow_self=%u\n",
            (size_t)i, o.object, o.actor, (size_t)o.query, (size_t)o.property, o.registered, (size_t)o.source_loans,
            (size_t)o.surface, (size_t)o.sound, (size_t)o.sound_scope, o.sound_observe, o.follow_self);
    ++printed;
  }
  return printed;
}

uint32_t prop_retire_report_budget(void) { return g_report_budget; }
void prop_retire_report_budget_reset(void) { g_report_budget = PROP_RETIRE_REPORT_LINES; }

int hinged_record_base_encode(const HingedPropRecordBase* b, uint8_t out[HINGED_RECORD_BASE_SIZE]) {
  // The decoder refuses a flag byte above 1, so such a record is not written in the first place.
  if (!b || !out || b->has_attachments > 1) return ZARN_EINVAL;
  store_le16(out, HINGED_CLASS);
  store_le16(out + 2, b->flags);
  store_le32(out + 4, b->id);
  store_le32(out + 8, b->object);
  store_le32(out + 12, b->object_flags);
  store_le32(out + 16, b->word_a);
  store_le32(out + 20, b->word_b);
  out[24] = b->byte_c;
  out[25] = b->has_attachments;
  return ZARN_OK;
}

int prop_record_base_decode(const uint8_t in[HINGED_RECORD_BASE_SIZE], uint32_t first_class, uint32_t last_class,
                            HingedPropRecordBase* out) {
  if (!out) return ZARN_EINVAL;
  *out = {};
  // out is already zeroed here, so a refused record leaves no stale fields. The class is checked
  // but not handed back.
  if (!in || load_le16(in) < first_class || load_le16(in) > last_class || in[25] > 1) return ZARN_EINVAL;
  out->flags = load_le16(in + 2);
  out->id = load_le32(in + 4);
  out->object = load_le32(in + 8);
  out->object_flags = load_le32(in + 12);
  out->word_a = load_le32(in + 16);
  out->word_b = load_le32(in + 20);
  out->byte_c = in[24];
  out->has_attachments = in[25];
  return ZARN_OK;
}

int hinged_record_base_decode(const uint8_t in[HINGED_RECORD_BASE_SIZE], HingedPropRecordBase* out) {
  return prop_record_base_decode(in, HINGED_CLASS, HINGED_CLASS, out);
}

int hinged_record_state_encode(const PropHinge* h, uint8_t out[HINGED_RECORD_STATE_SIZE]) {
  if (!h || !out) return ZARN_EINVAL;
  const float values[4] = {h->value, h->last, h->previous, h->copy};
  for (int i = 0; i < 4; ++i) put_f(out + 4 * i, values[i]);
  out[16] = h->valid;
  // Only the low 16 bits are kept: -1 comes back as -1 through the signed cast in the decoder, but
  // 70000 would return as 4464.
  store_le16(out + 17, (uint16_t)h->parameter);
  store_le16(out + 19, (uint16_t)h->hold);
  PropHinge copy = *h;
  uint32_t* bits[12];
  state_fields(&copy, bits);
  // The offsets are packed without padding: 16 bytes of values, 1 + 2 + 2 bytes, then 12 fields of
  // 4 from byte 21, which makes 69.
  for (int i = 0; i < 12; ++i) store_le32(out + 21 + 4 * i, *bits[i]);
  return ZARN_OK;
}

void hinged_record_state_decode(const uint8_t in[HINGED_RECORD_STATE_SIZE], PropHinge* h) {
  if (!h) return;
  *h = {};
  if (!in) return;
  float* values[4] = {&h->value, &h->last, &h->previous, &h->copy};
  for (int i = 0; i < 4; ++i) *values[i] = get_f(in + 4 * i);
  h->valid = in[16];
  h->parameter = (int16_t)load_le16(in + 17);
  h->hold = (int16_t)load_le16(in + 19);
  uint32_t* bits[12];
  state_fields(h, bits);
  for (int i = 0; i < 12; ++i) *bits[i] = load_le32(in + 21 + 4 * i);
}

int hinged_restore_base(HingedRestoreProgress* p, const uint8_t in[HINGED_RECORD_BASE_SIZE],
                        HingedPropRecordBase* out) {
  if (out) *out = {};
  if (!p) return ZARN_EINVAL;
  if (p->error != 0) return p->error;
  // Progress must start zeroed. A second base read after a good one is itself an error, and as it
  // is kept, the state part is then refused too.
  if (p->stage != 0 || !in || !out) return p->error = ZARN_EINVAL;
  p->stage = 1;
  int rc = hinged_record_base_decode(in, out);
  if (rc != ZARN_OK) return p->error = rc;
  p->stage = 2;
  return ZARN_OK;
}

int hinged_restore_state(HingedRestoreProgress* p, const uint8_t in[HINGED_RECORD_STATE_SIZE], PropHinge* out) {
  if (!p) return ZARN_EINVAL;
  if (p->error != 0) return p->error;
  if (p->stage != 2 || !in || !out) return p->error = ZARN_EINVAL;
  p->stage = 3;
  hinged_record_state_decode(in, out);
  // Overrides the flag byte from the record, whatever it held.
  out->valid = 1;
  out->moved = 1;  // the part matrices follow the restored value
  p->stage = 4;
  return ZARN_OK;
}

int prop_pose_init(PropPose* pose, const PropModel* model, float scale, const float base[16], float* start) {
  if (start) *start = 0.0f;
  if (!pose || !model || !base || !start) return ZARN_EINVAL;
  *pose = {};
  if (model->part_count < 0 || (uint32_t)model->part_count > model->capacity ||
      (model->part_count > 0 && !model->parts))
    return ZARN_EINVAL;
  int32_t n = model->part_count;
  // Built in a local, so on failure *pose stays empty and the caller has nothing to free. Whatever
  // *pose held before is overwritten without being freed.
  PropPose p = {model, nullptr, nullptr, n, scale};
  if (n > 0) {
    // Zeroed sets matter: parts without an animation are skipped below and keep an empty set.
    p.sets = (PartCurveSet*)calloc((size_t)n, sizeof(PartCurveSet));
    p.matrices = (float*)calloc((size_t)n, 64);
    if (!p.sets || !p.matrices) {
      prop_pose_free(&p);
      return ZARN_ENOMEM;
    }
  }
  bool found = false;
  float x0 = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    const PartAnimation* a = model->parts[i].animation;
    if (!a) continue;
    int rc = curve_set_init(&p.sets[i], a);
    if (rc != ZARN_OK) {
      prop_pose_free(&p);
      return rc;
    }
    if (!found) {
      // Set even if this part has no usable channel; the start time then stays 0 and later parts
      // are not asked.
      found = true;
      if (__builtin_popcount(a->mask & 0xFFFF) && a->channel_count) x0 = a->channels[0].segments[0].t0;
    }
  }
  // Posing here lets the first part query copy a matrix although nothing has moved yet.
  int rc = n > 0 ? prop_part_transforms_plain(model, p.sets, x0, scale, base, p.matrices, n) : ZARN_OK;
  if (rc != ZARN_OK) {
    prop_pose_free(&p);
    return rc;
  }
  *pose = p;
  *start = x0;
  return ZARN_OK;
}

void prop_pose_free(PropPose* pose) {
  if (!pose) return;
  free(pose->sets);
  free(pose->matrices);
  *pose = {};
}

int prop_pose_part_at(PropPose* pose, float time, uint32_t* moved, const float base[16], int32_t part,
                      float out[16]) {
  if (!pose || !moved || !base || !out) return ZARN_EINVAL;
  if (part == -1) {
    memcpy(out, base, 64);
    return ZARN_OK;
  }
  if (part < 0 || part >= pose->count) return ZARN_ERANGE;
  // One move poses all parts at once, and later queries only copy. base enters the matrices only
  // here, so a new base shows once *moved is set; a failure leaves the flag set for another try.
  if (*moved) {
    int rc = prop_part_transforms_plain(pose->model, pose->sets, time, pose->scale, base, pose->matrices, pose->count);
    if (rc != ZARN_OK) return rc;
    *moved = 0;
  }
  memcpy(out, pose->matrices + 16 * part, 64);
  return ZARN_OK;
}

int prop_pose_part(PropPose* pose, PropHinge* hinge, const float base[16], int32_t part, float out[16]) {
  if (!hinge) return ZARN_EINVAL;
  return prop_pose_part_at(pose, hinge->last, &hinge->moved, base, part, out);
}

float prop_hinge_motion_speed(const PropHinge* h, uint32_t module_rate) {
  if (!h) return 0.0f;
  uint32_t rate = h->rate ? h->rate : module_rate;
  // At a limit, speed can still hold the attempted outward move, which the hinge did not make.
  // Moving back inward counts as usual.
  if ((!less(h->value, h->maximum) && greater(h->speed, 0.0f)) ||
      (!greater(h->value, h->minimum) && less(h->speed, 0.0f)))
    return 0.0f;
  // Move per step times steps per second: 0.033 at rate 60 is about 2 per second.
  return mul(S((double)rate), h->speed);
}

int prop_hinge_live_step(PropHinge* h, uint32_t* velocity_rate, float step_seconds) {
  if (!h || !velocity_rate) return ZARN_EINVAL;
  // Refused before anything changes, so hold is not lowered on a busy actor.
  if (*velocity_rate != 0 && *velocity_rate != 60) return ZARN_EBUSY;
  if (h->hold > 0) --h->hold;
  int rc = prop_hinge_spring(h, step_seconds, velocity_rate);
  if (rc != ZARN_OK) return rc;
  // Drops the rate of an earlier pre-step, so prop_hinge_motion_speed uses the module's rate
  // again.
  h->rate = 0;
  return ZARN_OK;
}
