/*
 * Creates, steps, commands, saves and frees the impulse zones, UV scrolls and texture animations
 * that an actor carries. Creation needs an empty slot and uses the module's step rate to turn some
 * per-second values into per-step ones; zones and texture animations also borrow their world
 * object until release. attachments_update advances each part once per step and drops a zone that
 * reports itself finished. Saving writes fixed-size records, and restoring takes pointers from the
 * spawn context and finds the object again by its saved identity.
 */
#include "game/actors/attachments.h"

#include <stdlib.h>
#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/controller_internal.h"
#include "game/loop/game_module.h"
#include "game/loop/game_random.h"
#include "host/common/bytes.h"
#include "host/common/status.h"

using namespace ctl;

namespace {

const float kTurn = 6.2831855f;
const uint32_t kTouchedMax = 64;

// A rate of zero or less is refused here, so callers may divide by the result.
int step_rate(const GameModule* module, float* out) {
  int32_t rate = 0;
  int rc = game_module_step_rate_get(module, &rate);
  if (rc != ZARN_OK) return rc;
  if (rate <= 0) return ZARN_ENODATA;
  *out = x87_i32_to_f32(rate);
  return ZARN_OK;
}

// Floats travel as their bits in little-endian order, so a restored value is bit for bit the saved
// one.
void put_f(uint8_t* p, float v) { store_le32(p, x87_bits32(v)); }
float get_f(const uint8_t* p) { return x87_from_bits32(load_le32(p)); }

// Wraps an offset that left [-1, 1] by one.
float offset_wrap(float v) {
  // 1.25 becomes 0.25 and -1.25 becomes -0.25, while exactly 1 stays. Only one unit comes off per
  // call, so an offset set to 4 by a command needs several steps to come back into range.
  if (greater(v, 1.0f)) return sub(v, 1.0f);
  if (less(v, -1.0f)) return add(v, 1.0f);
  return v;
}

bool in_range(float v, float low, float high) { return at_least(v, low) && at_least(high, v); }

// The list holds pairs of words with the identity first. It ends at an identity of UINT32_MAX or
// after 64 pairs, whichever comes first; a null list touches nothing.
bool touches(const uint32_t* list, uint32_t identity) {
  if (!list) return false;
  for (uint32_t i = 0; i < kTouchedMax && list[2 * i] != UINT32_MAX; ++i)
    if (list[2 * i] == identity) return true;
  return false;
}

}  // namespace

// ---- impulse -------------------------------------------------------------------------------------

namespace {

// A zone over the object with the context's links, the object borrowed.
int impulse_new(const ActorSpawnContext* ctx, WorldObject* o, uint32_t identity, ImpulseZone** out) {
  ImpulseZone* z = (ImpulseZone*)calloc(1, sizeof *z);
  if (!z) return ZARN_ENOMEM;
  // The borrow is the last step that can fail, so a refusal only has the memory to free. From here
  // on impulse_release must give the object back.
  if (!world_object_borrow(o)) {
    free(z);
    return ZARN_EBUSY;
  }
  z->module = ctx->module;
  z->constants = ctx->constants;
  z->object = o;
  z->session = ctx->race_session;
  z->identity = identity;
  *out = z;
  return ZARN_OK;
}

}  // namespace

int impulse_create(ImpulseZone** slot, const ActorSpawnContext* ctx, WorldObject* o, const ImpulseSpec* spec) {
  if (!slot || *slot || !ctx || !ctx->module || !o || !spec) return ZARN_EINVAL;
  float rate;
  int rc = step_rate(ctx->module, &rate);
  if (rc != ZARN_OK) return rc;
  uint32_t identity = 0;
  // impulse_step looks for this identity in the riders' touch lists, and the record names the
  // object by it.
  if (!world_object_identity(ctx, o, &identity)) return ZARN_ENODATA;
  ImpulseZone* z;
  rc = impulse_new(ctx, o, identity, &z);
  if (rc != ZARN_OK) return rc;
  memcpy(z->direction, spec->direction, sizeof z->direction);
  // Only the low 16 bits of the mode word count, read as a signed number.
  z->mode = (int16_t)(spec->mode & 0xFFFF);
  // Seconds become whole steps: 1.5 at a rate of 60 gives 90.
  z->duration = x87_low32(x87_to_int(x87_mul_f32(L(rate), spec->duration)));
  // Mode 1 starts with its time running. In other modes the countdown is a wait before pushing, so
  // they start ready.
  z->countdown = z->mode == 1 ? z->duration : 0;
  z->target = mul(spec->target, 100.0f);
  z->gain = spec->gain;
  z->active = 1;
  *slot = z;
  return ZARN_OK;
}

// Counts down, decides whether the zone lives on, then pushes each rider touching it. The caller
// must release the zone when alive comes back 0 with an OK status. An error from the riders or the
// step time is kept in the zone, and later steps return it without trying again.
int impulse_step(ImpulseZone* z, int* alive) {
  if (alive) *alive = 0;
  if (!z || !alive) return ZARN_EINVAL;
  if (z->error) return z->error;
  // The value before the decrement decides: a mode 1 zone with duration 3 sees 3, 2 and 1 and
  // pushes on those three steps. On the last, alive stays 0 unless a rider touches it.
  int32_t was = z->countdown;
  *alive = z->mode == 0;
  if (was > 0) {
    --z->countdown;
    if (was > 1) *alive = 1;
  }
  z->active = (uint8_t)*alive;
  // Outside mode 1 a running countdown holds the push back: after a restart with duration 3, two
  // steps pass silently and the third pushes again.
  if (z->mode != 1 && z->countdown > 0) return ZARN_OK;
  // A timed zone whose time ran out pushes no more, so it ends even while touched.
  if (z->mode == 1 && was == 0) return ZARN_OK;
  const ControllerNeighbourOps* n = controller_neighbours();
  uint32_t count = 0;
  int rc = n->riders_count(n->context, z->session, &count);
  if (rc == ZARN_OK && count > 6) rc = ZARN_ERANGE;
  if (rc != ZARN_OK) return z->error = rc;
  float dt = 0.0f;
  rc = game_module_step_seconds_get(z->module, &dt);
  if (rc != ZARN_OK) return z->error = rc;
  const float dir[4] = {z->direction[0], z->direction[1], z->direction[2], 0.0f};
  for (uint32_t i = 0; i < count; ++i) {
    float v[4] = {};
    const uint32_t* touched = nullptr;
    rc = n->rider_touch(n->context, z->session, i, v, &touched);
    if (rc != ZARN_OK) return z->error = rc;
    if (!touches(touched, z->identity)) continue;
    *alive = 1;
    z->active = 1;
    float push[4] = {};
    // With a gain of zero or more the push closes the gap between the target and the part of v
    // along the direction. Target 1000, 400 along the direction and gain 2 give 2 * 600 = 1200
    // along it, before the time step. A rider at or above the target is left alone.
    if (at_least(z->gain, 0.0f)) {
      float m = sub(z->target, vec3_dot(v, dir));
      if (!greater(m, 0.0f)) continue;
      float k = mul(z->gain, m);
      for (int c = 0; c < 3; ++c) push[c] = mul(k, dir[c]);
    } else {
      // A negative gain scales v itself and ignores direction and target: -0.25 gives 0.75 of v,
      // before the time step.
      float k = add(z->gain, 1.0f);
      for (int c = 0; c < 4; ++c) push[c] = mul(k, v[c]);
    }
    for (int c = 0; c < 4; ++c) push[c] = mul(push[c], dt);
    rc = n->rider_push(n->context, z->session, i, z->constants, push);
    if (rc != ZARN_OK) return z->error = rc;
  }
  return ZARN_OK;
}

// The object goes back before the memory that names it is freed. Clearing the slot makes a second
// call harmless and lets the slot be filled again.
void impulse_release(ImpulseZone** slot) {
  if (!slot || !*slot) return;
  world_object_return((*slot)->object);
  free(*slot);
  *slot = nullptr;
}

// ---- UV scroll -------------------------------------------------------------------------------------

int uv_scroll_create(UvScroll** slot, const ActorSpawnContext* ctx, const UvScrollSpec* spec) {
  if (!slot || *slot || !ctx || !ctx->module || !spec) return ZARN_EINVAL;
  float rate;
  int rc = step_rate(ctx->module, &rate);
  if (rc != ZARN_OK) return rc;
  UvScroll* u = (UvScroll*)calloc(1, sizeof *u);
  if (!u) return ZARN_ENOMEM;
  u->module = ctx->module;
  u->constants = ctx->constants;
  u->mode = spec->mode;
  u->u = spec->u;
  u->v = spec->v;
  u->u_rate = spec->u_rate;
  u->v_rate = spec->v_rate;
  u->active_time = spec->active_time;
  u->pause_time = spec->pause_time;
  // Rotation is given per second and divided into steps, while u_rate and v_rate are taken as they
  // are and added once per step.
  u->angle_step = div(spec->rotation_speed, rate);
  memcpy(u->axis, spec->axis, sizeof u->axis);
  u->active = 1;
  *slot = u;
  return ZARN_OK;
}

// Alternates between an active span that scrolls and turns and a pause that does neither, with one
// timer for both. With a rate of 4 and an active time of 1, three steps move the offset and the
// fourth ends the span, resetting the timer without moving it.
int uv_scroll_step(UvScroll* u) {
  if (!u) return ZARN_EINVAL;
  // With neither time above zero the scroll stands still, its rotation included.
  if (!greater(u->active_time, 0.0f) && !greater(u->pause_time, 0.0f)) return ZARN_OK;
  float rate;
  int rc = step_rate(u->module, &rate);
  if (rc != ZARN_OK) return rc;
  u->timer = add(u->timer, div(1.0f, rate));
  if (u->active) {
    if (!x87_equal_f32(u->angle_step, 0.0f)) {
      // One turn is added or taken at most, which keeps the angle within a turn only while the
      // step itself is smaller than one.
      u->angle = add(u->angle, u->angle_step);
      if (at_least(u->angle, kTurn))
        u->angle = sub(u->angle, kTurn);
      else if (less(u->angle, 0.0f))
        u->angle = add(u->angle, kTurn);
    }
    if (at_least(u->timer, u->active_time)) {
      u->timer = 0.0f;
      // Without a pause time the scroll stays active and the next span begins on the following
      // step.
      if (greater(u->pause_time, 0.0f)) u->active = 0;
      // These modes run back and forth: the rates change sign at the end of each active span.
      if (u->mode == 2 || u->mode == 6) {
        u->u_rate = neg(u->u_rate);
        u->v_rate = neg(u->v_rate);
      }
    } else {
      float du = u->u_rate, dv = u->v_rate;
      if (u->mode == 6) {
        // Mode 6 ramps the speed up to the middle of the span and down again. With an active time
        // of 2, the timer at 0.5 gives a quarter of the rate, at 1.0 half of it, which is the
        // peak, and at 1.5 a quarter again.
        float half = mul(u->active_time, 0.5f);
        float b = less(u->timer, half) ? u->timer : sub(u->active_time, u->timer);
        du = div(mul(u->u_rate, b), u->active_time);
        dv = div(mul(u->v_rate, b), u->active_time);
      }
      u->u = offset_wrap(add(u->u, du));
      u->v = offset_wrap(add(u->v, dv));
    }
  } else if (at_least(u->timer, u->pause_time)) {
    u->timer = 0.0f;
    // With no active time the scroll stays paused, and only the timer restarts.
    if (greater(u->active_time, 0.0f)) u->active = 1;
  }
  return ZARN_OK;
}

// A value outside its range is dropped and an unknown command ignored, both with an OK status. The
// order differs between the pairs: 200 and 201 set the v rate and then the u rate, 204 and 205 the
// u offset and then the v offset.
int uv_scroll_command(UvScroll* u, uint32_t command, float value) {
  if (!u) return ZARN_EINVAL;
  switch (command) {
    case 200: if (in_range(value, -1.0f, 1.0f)) u->v_rate = value; break;
    case 201: if (in_range(value, -1.0f, 1.0f)) u->u_rate = value; break;
    case 202: if (in_range(value, 0.0f, 60.0f)) u->active_time = value; break;
    case 203: if (in_range(value, 0.0f, 60.0f)) u->pause_time = value; break;
    case 204: if (in_range(value, -4.0f, 4.0f)) u->u = value; break;
    case 205: if (in_range(value, -4.0f, 4.0f)) u->v = value; break;
    default: break;
  }
  return ZARN_OK;
}

int uv_scroll_matrix_get(const UvScroll* u, float out[16]) {
  if (!u || !out) return ZARN_EINVAL;
  float m[16] = {};
  int cmp = x87_compare_f32(u->angle, 0.0f);
  // An angle of zero, or one that is not a number, takes the unrotated rows: three from the shared
  // constants where there are any, else the identity.
  if (cmp == X87_EQUAL || cmp == X87_UNORDERED) {
    if (u->constants) memcpy(m, u->constants->rows, 48);
    else m[0] = m[5] = m[10] = 1.0f;
    m[15] = 1.0f;
  } else {
    const float axis[4] = {u->axis[0], u->axis[1], u->axis[2], 0.0f};
    if (mat4_axis_rotation(axis, u->angle, m) != ZARN_OK) return ZARN_ENOTSUP;
  }
  // The offsets go into the fourth row after the rotation is built, so they are not turned by it.
  // The result is copied out last, and a failed rotation leaves the caller's matrix as it was.
  m[12] = u->u;
  m[13] = u->v;
  memcpy(out, m, sizeof m);
  return ZARN_OK;
}

// ---- texture animation -------------------------------------------------------------------------------

namespace {

int texture_apply(TextureAnimation* t) {
  // Frames past the end are clamped here, so callers may set one without knowing the count: frame
  // 6 of 4 becomes 3.
  if (t->frame > t->frame_count - 1) t->frame = t->frame_count - 1;
  for (uint64_t i = 0; i < t->slot_count; ++i) {
    const TextureSlotDescriptor* d = t->slots[i];
    if (!d->animated) continue;
    // The clamp uses the first animated slot's count, so a slot with fewer frames can still be out
    // of range. Slots before the failing one already show the new frame.
    if (!d->ready || !d->frames || t->frame < 0 || (uint32_t)t->frame >= d->frame_count) return ZARN_ENOTSUP;
    t->current[i].texture = d->frames[t->frame];
  }
  return ZARN_OK;
}

// The slot table of the object's model, as at creation.
int texture_slots(TextureAnimation* t) {
  const ControllerNeighbourOps* n = controller_neighbours();
  const TextureSlotDescriptor* const* slots = nullptr;
  uint32_t count = 0;
  if (!t->object->model_link) return ZARN_EBUSY;
  int rc = n->texture_slots(n->context, t->object->model_link, &slots, &count);
  if (rc != ZARN_OK) return rc;
  if (count > TEXTURE_SLOT_MAX) return ZARN_ENOTSUP;
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (!slots || !slots[i]) return ZARN_ENODATA;
    // The descriptor is kept by pointer and read again at each frame change, so the model's slot
    // table must outlive the animation.
    t->slots[i] = slots[i];
    t->current[i] = {slots[i]->frames && slots[i]->frame_count ? slots[i]->frames[0] : (int16_t)-1, -1,
                     slots[i]->value};
    // The first animated slot sets the frame count for the whole animation; without one it stays
    // 0.
    if (slots[i]->animated && first) {
      if (!slots[i]->ready) return ZARN_ENOTSUP;
      t->frame_count = (int32_t)slots[i]->frame_count;
      first = false;
    }
  }
  t->slot_count = count;
  return ZARN_OK;
}

void texture_forward(TextureAnimation* t) {
  t->frame = t->frame + 1 > t->frame_count - 1 ? 0 : t->frame + 1;
}

}  // namespace

int texture_animation_create(TextureAnimation** slot, WorldObject* o, GameModule* module, GameRandom* random,
                             const TextureAnimationSpec* spec) {
  if (!slot || *slot || !o || !module || !random || !spec) return ZARN_EINVAL;
  float rate;
  int rc = step_rate(module, &rate);
  if (rc != ZARN_OK) return rc;
  TextureAnimation* t = (TextureAnimation*)calloc(1, sizeof *t);
  if (!t) return ZARN_ENOMEM;
  t->object = o;
  t->module = module;
  t->random = random;
  t->mode = spec->mode;
  t->reverse = spec->reverse;
  t->rate = t->base_rate = div(spec->frames_per_second, rate);
  t->frame = spec->start_frame;
  // A negative start frame asks for a random one. The model's frame count is not loaded yet, so
  // the draw covers 0 to 8 and texture_apply clamps it.
  if (t->frame < 0) t->frame = x87_low32(x87_ceil_f32_to_int(random_float(random, 0.0f, 8.0f)));
  rc = texture_slots(t);
  if (rc == ZARN_OK) rc = texture_apply(t);
  // Borrowed only after everything else has worked, so the failure path below has no object to
  // return.
  if (rc == ZARN_OK && !world_object_borrow(o)) rc = ZARN_EBUSY;
  if (rc != ZARN_OK) {
    free(t);
    return rc;
  }
  *slot = t;
  return ZARN_OK;
}

int texture_animation_step(TextureAnimation* t) {
  if (!t) return ZARN_EINVAL;
  if (!greater(t->rate, 0.0f)) return ZARN_OK;
  // Phase gathers fractions of a frame: a rate of 0.25 changes the frame on every fourth step. One
  // step advances one frame at most, and what exceeds 1 is carried over.
  t->phase = add(t->phase, t->rate);
  if (!at_least(t->phase, 1.0f)) return ZARN_OK;
  t->phase = sub(t->phase, 1.0f);
  switch (t->mode) {
    case 0:
      if (t->reverse)
        t->frame = t->frame - 1 < 0 ? t->frame_count - 1 : t->frame - 1;
      else
        texture_forward(t);
      break;
    // Modes 1 and 2 take turns to flicker: a frame shown at 10 per second, then one at a random
    // 0.25 to 1 times the base rate. Both the mode and the rate change as it runs, which is why
    // the record stores them beside the base rate.
    case 1: {
      float rate;
      int rc = step_rate(t->module, &rate);
      if (rc != ZARN_OK) return rc;
      t->rate = div(10.0f, rate);
      t->mode = 2;
      texture_forward(t);
      break;
    }
    case 2:
      t->rate = mul(t->base_rate, random_float(t->random, 0.25f, 1.0f));
      t->mode = 1;
      texture_forward(t);
      break;
    default:
      break;
  }
  return texture_apply(t);
}

int texture_animation_command(TextureAnimation* t, uint32_t command, float value) {
  if (!t) return ZARN_EINVAL;
  switch (command) {
    case 300:
      // Taken as frames per step, without dividing by the step rate; zero or less stops the
      // animation. In modes 1 and 2 the next frame change replaces it.
      t->rate = value;
      return ZARN_OK;
    case 301:
      if (!at_least(value, 0.0f) || !less(value, 9.0f)) return ZARN_OK;
      // Rounded up, so 2.3 selects frame 3; texture_apply then clamps to the last frame.
      t->frame = x87_low32(x87_ceil_f32_to_int(value));
      return texture_apply(t);
    case 302:
      // Wraps to frame 1, not 0: with four frames the order from 0 is 1, 2, 3, 1.
      t->frame = t->frame + 1 > t->frame_count - 1 ? 1 : t->frame + 1;
      return texture_apply(t);
    default:
      return ZARN_OK;
  }
}

void texture_animation_release(TextureAnimation** slot) {
  if (!slot || !*slot) return;
  world_object_return((*slot)->object);
  free(*slot);
  *slot = nullptr;
}

int texture_animation_slot_get(const TextureAnimation* t, const TextureFrameRecord** records, int32_t* count) {
  // Cleared before the checks, so a failed call leaves null and 0. The records handed out belong
  // to the animation and end with its release.
  if (records) *records = nullptr;
  if (count) *count = 0;
  if (!t || !records || !count) return ZARN_EINVAL;
  *records = t->current;
  *count = t->frame_count;
  return ZARN_OK;
}

// Holds only while the object still has this model and the records are this animation's own array,
// compared by address.
bool texture_animation_slot_check(const TextureAnimation* t, const WorldModel* model, const TextureFrameRecord* records,
                                  uint64_t count) {
  return t && t->object && model && t->object->model_link == model && records == t->current && count == t->slot_count;
}

// ---- the block ---------------------------------------------------------------------------------------

int attachments_update(ActorAttachments* a) {
  // One failing part does not stop the others; the first error is the one returned.
  if (!a) return ZARN_EINVAL;
  int first = ZARN_OK;
  if (a->uv_scroll) first = uv_scroll_step(a->uv_scroll);
  if (a->texture) {
    int rc = texture_animation_step(a->texture);
    if (first == ZARN_OK) first = rc;
  }
  if (a->impulse) {
    int alive = 1;
    int rc = impulse_step(a->impulse, &alive);
    if (first == ZARN_OK) first = rc;
    // A zone whose step failed is kept, so its stored error comes back on later updates.
    if (rc == ZARN_OK && !alive) impulse_release(&a->impulse);
  }
  return first;
}

// Commands are routed by number range. One for a part the actor lacks, or with an unknown number,
// does nothing and returns 0.
int attachments_command(ActorAttachments* a, uint32_t command, float value) {
  if (!a) return ZARN_EINVAL;
  if (command >= 400 && command <= 402) return a->controller ? controller_spline_command(a->controller, command, value) : 0;
  if (command >= 200 && command <= 205) return a->uv_scroll ? uv_scroll_command(a->uv_scroll, command, value) : 0;
  if (command >= 300 && command <= 302) return a->texture ? texture_animation_command(a->texture, command, value) : 0;
  if (command == 600 && a->impulse) a->impulse->countdown = a->impulse->duration;
  return ZARN_OK;
}

// The controller is not released here. The pointers are cleared, so a repeated call does nothing.
void attachments_release(ActorAttachments* a) {
  if (!a) return;
  free(a->uv_scroll);
  a->uv_scroll = nullptr;
  texture_animation_release(&a->texture);
  impulse_release(&a->impulse);
}

// ---- records --------------------------------------------------------------------------------------------

int uv_scroll_save(const UvScroll* u, void* stream) {
  if (!u || !stream) return ZARN_EINVAL;
  // Zero-filled because bytes 24 to 31 are not written below. The offsets must match
  // uv_scroll_restore.
  uint8_t b[UV_SCROLL_RECORD_SIZE] = {};
  store_le32(b, u->mode);
  const float head[5] = {u->timer, u->active_time, u->pause_time, u->angle, u->angle_step};
  for (int i = 0; i < 5; ++i) put_f(b + 4 + 4 * i, head[i]);
  for (int i = 0; i < 3; ++i) put_f(b + 32 + 4 * i, u->axis[i]);
  store_le32(b + 44, u->reserved);
  const float tail[4] = {u->u, u->v, u->u_rate, u->v_rate};
  for (int i = 0; i < 4; ++i) put_f(b + 48 + 4 * i, tail[i]);
  store_le32(b + 64, u->active);
  return controller_record_write(stream, b, sizeof b);
}

int uv_scroll_restore(UvScroll** slot, const ActorSpawnContext* ctx, void* stream) {
  if (!slot || *slot || !ctx || !stream) return ZARN_EINVAL;
  uint8_t b[UV_SCROLL_RECORD_SIZE];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  UvScroll* u = (UvScroll*)calloc(1, sizeof *u);
  if (!u) return ZARN_ENOMEM;
  u->module = ctx->module;
  u->constants = ctx->constants;
  u->mode = load_le32(b);
  float* head[5] = {&u->timer, &u->active_time, &u->pause_time, &u->angle, &u->angle_step};
  // The angle step was saved already divided into steps, so no step rate is needed here.
  for (int i = 0; i < 5; ++i) *head[i] = get_f(b + 4 + 4 * i);
  for (int i = 0; i < 3; ++i) u->axis[i] = get_f(b + 32 + 4 * i);
  u->reserved = load_le32(b + 44);
  float* tail[4] = {&u->u, &u->v, &u->u_rate, &u->v_rate};
  for (int i = 0; i < 4; ++i) *tail[i] = get_f(b + 48 + 4 * i);
  u->active = load_le32(b + 64);
  *slot = u;
  return ZARN_OK;
}

int texture_animation_save(const TextureAnimation* t, const ActorSpawnContext* ctx, void* stream) {
  if (!t || !ctx || !stream) return ZARN_EINVAL;
  uint32_t id = 0;
  // The object is saved by identity, since a pointer means nothing after a restore. The slots are
  // not saved; they are read again from the model.
  if (!world_object_identity(ctx, t->object, &id)) return ZARN_ENODATA;
  uint8_t b[TEXTURE_RECORD_SIZE] = {};
  store_le32(b, t->mode);
  put_f(b + 4, t->phase);
  put_f(b + 8, t->rate);
  put_f(b + 12, t->base_rate);
  store_le32(b + 16, t->reverse);
  store_le32(b + 20, (uint32_t)t->frame);
  store_le32(b + 24, id);
  return controller_record_write(stream, b, sizeof b);
}

int texture_animation_restore(TextureAnimation** slot, const ActorSpawnContext* ctx, GameRandom* random,
                              void* stream) {
  if (!slot || *slot || !ctx || !stream) return ZARN_EINVAL;
  uint8_t b[TEXTURE_RECORD_SIZE];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  WorldObject* o = world_handle_object(ctx, load_le32(b + 24), nullptr);
  if (!o) return ZARN_ENODATA;
  TextureAnimation* t = (TextureAnimation*)calloc(1, sizeof *t);
  if (!t) return ZARN_ENOMEM;
  t->object = o;
  t->module = ctx->module;
  t->random = random;
  t->mode = load_le32(b);
  t->phase = get_f(b + 4);
  t->rate = get_f(b + 8);
  t->base_rate = get_f(b + 12);
  t->reverse = load_le32(b + 16);
  t->frame = (int32_t)load_le32(b + 20);
  // The slots are loaded before the frame is applied, as the saved frame is clamped to the count
  // the model has now.
  rc = texture_slots(t);
  if (rc == ZARN_OK) rc = texture_apply(t);
  if (rc == ZARN_OK && !world_object_borrow(o)) rc = ZARN_EBUSY;
  if (rc != ZARN_OK) {
    free(t);
    return rc;
  }
  *slot = t;
  return ZARN_OK;
}

int impulse_save(const ImpulseZone* z, void* stream) {
  if (!z || !stream) return ZARN_EINVAL;
  // A failed zone is not saved; the caller gets its stored error instead.
  if (z->error) return z->error;
  uint8_t b[IMPULSE_RECORD_SIZE] = {};
  // The leading single byte puts the later fields at odd offsets, so they are stored bytewise
  // rather than through a struct. Bytes 37 to 48 stay zero.
  b[0] = z->active;
  for (int i = 0; i < 3; ++i) put_f(b + 1 + 4 * i, z->direction[i]);
  store_le32(b + 13, z->reserved);
  put_f(b + 17, z->target);
  put_f(b + 21, z->gain);
  store_le32(b + 25, (uint32_t)z->duration);
  store_le32(b + 29, (uint32_t)z->countdown);
  store_le32(b + 33, (uint32_t)z->mode);
  store_le32(b + 49, z->identity);
  return controller_record_write(stream, b, sizeof b);
}

int impulse_restore(ImpulseZone** slot, const ActorSpawnContext* ctx, uint8_t impulse_byte, void* stream) {
  if (!slot || *slot || !ctx || !stream) return ZARN_EINVAL;
  // Refused before the stream is read, so nothing is consumed.
  if (impulse_byte != 1) return ZARN_ENOTSUP;
  uint8_t b[IMPULSE_RECORD_SIZE];
  int rc = controller_record_read(stream, b, sizeof b);
  if (rc != ZARN_OK) return rc;
  uint32_t identity = load_le32(b + 49);
  WorldObject* o = world_handle_object(ctx, identity, nullptr);
  if (!o) return ZARN_ENODATA;
  ImpulseZone* z;
  rc = impulse_new(ctx, o, identity, &z);
  if (rc != ZARN_OK) return rc;
  z->active = b[0];
  for (int i = 0; i < 3; ++i) z->direction[i] = get_f(b + 1 + 4 * i);
  z->reserved = load_le32(b + 13);
  // The target was saved after its scaling by 100 and the duration in steps, so neither is
  // converted again.
  z->target = get_f(b + 17);
  z->gain = get_f(b + 21);
  z->duration = (int32_t)load_le32(b + 25);
  z->countdown = (int32_t)load_le32(b + 29);
  z->mode = (int32_t)load_le32(b + 33);
  *slot = z;
  return ZARN_OK;
}
