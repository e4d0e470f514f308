/*
 * Moves one rider through a frame step: refreshes its nearby cache, ground values and contacts,
 * decays its motion and tests for a crash, then picks its look animations. rider_stage_steps_fill
 * hands the preframe, control, settle and look functions to the stage chain, which calls them with
 * a rider and a step context or record. Reads of the world, model and animation player go through
 * the table behind g_ops, which can be swapped by rider_step_ops_install. The steps share state
 * through the rider record: the ground probe, run inside the preframe, stores the ground velocity
 * that the look step later subtracts from the rider's own. An error from a table entry ends the
 * step at once, and what was written before it stays written.
 */
#include "game/rider/frame/rider_stage_steps.h"

#include <string.h>

#include "game/actors/actor_math.h"
#include "game/actors/physics_rate.h"
#include "game/loop/gameplay_blocks.h"
#include "game/loop/race_session.h"
#include "game/rider/body/rider_body.h"
#include "game/rider/contact/nearby_cache.h"
#include "game/rider/contact/rider_contact.h"
#include "game/rider/control/rider_control.h"
#include "game/rider/control/rider_controller.h"
#include "game/rider/control/rider_dispatch.h"
#include "game/rider/control/rider_race_links.h"
#include "game/rider/frame/stage_chain.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/physics/rider_reset.h"
#include "game/rider/record/frame_order.h"
#include "game/rider/record/physics_step.h"
#include "game/rider/record/rider_record.h"
#include "game/world/types/airborne_motion.h"
#include "game/world/world_holder.h"
#include "gfx/draw/draw_context.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"

namespace {

// ---- strict single precision ------------------------------------------------------------------------

float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return x87_store_f32(x87_sub_f32(x87_load_f32(a), b)); }
float mul(float a, float b) { return x87_store_f32(x87_mul_f32(x87_load_f32(a), b)); }
// True for an outright greater result and nothing else, so !gt(a, b) also holds when the two are
// equal. The thresholds below rely on this: a value exactly at its limit does not count as over
// it.
bool gt(float a, float b) { return x87_compare(x87_load_f32(a), x87_load_f32(b)) == X87_GREATER; }
bool lt(float a, float b) { return x87_compare(x87_load_f32(a), x87_load_f32(b)) == X87_LESS; }
// Caps from above only; a negative argument passes through unchanged, so callers pass values that
// are already zero or more.
float fmin1(float a) { return gt(a, 1.0f) ? 1.0f : a; }
float fabs_(float a) { return lt(a, 0.0f) ? -a : a; }

// ---- plain lane arithmetic --------------------------------------------------------------------------

float dot4(const float a[4], const float b[4]) { return (a[0] * b[0] + a[1] * b[1]) + (a[2] * b[2] + a[3] * b[3]); }

// ---- the unbuilt neighbours -------------------------------------------------------------------------

int frame_unbuilt(void*, RaceSession*, RiderWorldFrame* out) {
  // The output is cleared before refusing, so a caller that looks at it after the error finds
  // zeros and not stack contents.
  if (out) memset(out, 0, sizeof *out);
  return ZARN_ENOTSUP;
}
int tick_unbuilt(void*, RaceSession*, int32_t* value) {
  if (value) *value = 0;
  return ZARN_ENOTSUP;
}
int bone_unbuilt(void*, Rider*, const void** bone) {
  if (bone) *bone = nullptr;
  return ZARN_ENOTSUP;
}
int rider_unbuilt(void*, Rider*) { return ZARN_ENOTSUP; }
int origin_unbuilt(void*, Rider*, uint32_t, float*, float*) { return ZARN_ENOTSUP; }
int probe_unbuilt(void*, Rider*, const float*, const float*, RiderProbeHit*) { return ZARN_ENOTSUP; }
int speed_unbuilt(void*, Rider*, float** speed) {
  if (speed) *speed = nullptr;
  return ZARN_ENOTSUP;
}
int impact_unbuilt(void*, Rider*, const RiderProbeHit*, float) { return ZARN_ENOTSUP; }
int flight_unbuilt(void*, Rider*, uint32_t*, float*, float*) { return ZARN_ENOTSUP; }
int wait_unbuilt(void*, Rider*, const RiderStepContext*, float) { return ZARN_ENOTSUP; }
int kind_unbuilt(void*, Rider*, const RiderStepContext*, int32_t*) { return ZARN_ENOTSUP; }
int rate_unbuilt(void*, Rider*, float) { return ZARN_ENOTSUP; }
int channel_unbuilt(void*, Rider*, uint32_t, RiderLookChannel*) { return ZARN_ENOTSUP; }
int switch_unbuilt(void*, Rider*, const RiderStepContext*, uint32_t, int32_t) { return ZARN_ENOTSUP; }

// The landed entries: the control record's board-contact word and the reset entry.
int board_control(void*, Rider* rider, uint32_t* word) {
  const RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_ENODATA;
  *word = c->board_contact;
  return ZARN_OK;
}
// Builds the control context from the step and begins a reset with the given cause. Whether the
// reset was taken stays in the local; the caller learns no more than the return code.
int reset_control(void*, Rider* rider, const RiderStepContext* step, int32_t cause) {
  RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_ENODATA;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != ZARN_OK) return rc;
  int taken = 0;
  return rider_reset_begin(c, &ctx, 0, cause, &taken);
}

// Filled by position, so the order must follow the fields of RiderStepOps exactly. rider_unbuilt
// stands in two places, attributes_update and controller_step, because they share a signature;
// swapping two such entries would still compile.
const RiderStepOps kUnbuilt = {nullptr,        frame_unbuilt,  tick_unbuilt,  bone_unbuilt,  rider_unbuilt,
                               origin_unbuilt, probe_unbuilt,  speed_unbuilt, impact_unbuilt, flight_unbuilt,
                               board_control,  reset_control,  rider_unbuilt, wait_unbuilt,  kind_unbuilt,
                               rate_unbuilt,   channel_unbuilt, switch_unbuilt};

// The landed owners' entries of the product's table.

// The per-step attribute update of the rider control, in the session's step context.
int attributes_control(void*, Rider* rider) {
  RiderControl* c = rider_control_of(rider);
  if (!c) return ZARN_ENODATA;
  int rc = rider_active_guard(c);  // before the context, whose failure would hide it
  if (rc != ZARN_OK) return rc;
  RiderStepContext step;
  rc = race_session_step_context_get(rider->links.race_session, &step);
  if (rc != ZARN_OK) return rc;
  RiderControlContext ctx;
  rc = rider_control_context_from_step(c, &step, &ctx);
  if (rc != ZARN_OK) return rc;
  return rider_attributes_step(c, &ctx);
}
// A landing noted in the impact record of the rider's spray emitters, as the surface
// kind's landing (not doubled).
int impact_spray(void*, Rider* rider, const RiderProbeHit* hit, float strength) {
  if (!rider || !hit) return ZARN_EINVAL;
  // Required by the call but not passed on: a landing that was not kept still returns the call's
  // own code.
  int kept = 0;
  return rider_emitters_impact_note(rider_emitters_of(rider), rider, hit->point,
                                    hit->normal, strength, hit->surface_kind, 1, &kept);
}
// The rider's airborne motion body: its state, its landing time and its flight time.
int flight_body(void*, Rider* rider, uint32_t* state, float* first, float* second) {
  // The order of the two outputs matters to the crash test in the settle, which subtracts second
  // from first, that is, the flight time from the predicted landing time.
  if (!rider || !state || !first || !second) return ZARN_EINVAL;
  const AirborneMotion* m = static_cast<const AirborneMotion*>(rider->attached.motion_body);
  if (!m) return ZARN_ENODATA;
  *state = m->state;
  *first = m->predicted_time;
  *second = m->time;
  return ZARN_OK;
}
// The controller's slot 1 (its computer-rider question) asked for the rider.
int controller_slot1(void*, Rider* rider) {
  // The question is asked but its answer is dropped. A missing controller or slot is an error
  // here, and it ends the settle before its fade and layer blend.
  const RiderControl* c = rider_control_of(rider);
  const RiderController* k = rider_controller_of(c);
  if (!k || !k->is_computer) return ZARN_ENODATA;
  (void)k->is_computer(c);
  return ZARN_OK;
}

// The gameplay's replay control's current tick, asked through the frame order's replay
// table; a gameplay without a replay control has no value (0).
int replay_tick_control(void*, RaceSession* s, int32_t* value) {
  // The value is zeroed before the session is looked at, so a failure also leaves 0. With no
  // replay control the 0 comes with success, and the cache step does not take it as a reason to
  // refresh.
  if (!value) return ZARN_EINVAL;
  *value = 0;
  if (!s || !s->context) return ZARN_ENODATA;
  void* control = s->context->replay_control;
  if (!control) return ZARN_OK;
  const FrameOrderReplayOps* replay = frame_order_replay_ops();
  uint32_t tick = 0;
  int rc = replay->replay_current_tick(replay->context, control, &tick);
  if (rc != ZARN_OK) return rc;
  *value = (int32_t)tick;
  return ZARN_OK;
}

// The steps' view of the world: the render settings of the session's course world.
int world_frame_settings(void*, RaceSession* s, RiderWorldFrame* out) {
  return rider_world_frame_of(s ? rider_render_settings_of(s->context) : nullptr, out);
}

// Starts from a copy of the unbuilt table and overrides single entries, so entries not named here
// keep their behaviour from kUnbuilt.
RiderStepOps built_ops() {
  RiderStepOps t = kUnbuilt;
  t.world_frame = world_frame_settings;
  t.replay_tick = replay_tick_control;
  t.attributes_update = attributes_control;
  t.impact_note = impact_spray;
  t.flight = flight_body;
  t.controller_step = controller_slot1;
  return t;
}
// Must stay below kUnbuilt in this file: objects of one source file are initialised in the order
// they are defined, and this one copies the other.
const RiderStepOps kBuilt = built_ops();
// Not null at any time, since the install function turns null into kBuilt; the steps therefore
// call through it without a test.
const RiderStepOps* g_ops = &kBuilt;

const void* world_of(const RaceSession* s) { return s->context ? s->context->course : nullptr; }

// 0 when the rider is an active rider of the session with no activation pending.
int rider_usable(const RaceSession* s, const Rider* r) {
  // The self check comes first so that the links are not read from a bad record. Its own error
  // code is replaced by ZARN_ENODATA, as are the other refusals.
  if (rider_check_self(r) != ZARN_OK || r->links.race_session != s) return ZARN_ENODATA;
  if (r->lifecycle.load_state != 7 || r->select.reset_pending) return ZARN_ENODATA;
  return ZARN_OK;
}

// Brings the rider's nearby cache up to date with its bounds and relights the rider when the cache
// was due or has changed. The bone is fetched before the cache is modified, so a missing bone
// leaves the cache as it was.
int preframe_cache(RaceSession* s, Rider* r, const PhysicsStepRecord* record, NearbyActorCache* cache) {
  const int32_t sel = r->select.selection;
  // Spreads the refreshes over three ticks by selection: selection 4 leaves remainder 1, so it is
  // due on ticks 1, 4 and 7. A negative selection has no turn of its own. A revision that differs
  // from the world's makes the cache due on whichever tick it is noticed.
  bool due = (sel >= 0 && s->tick % 3u == (uint32_t)sel % 3u) ||
             cache->revision != nearby_world_revision(cache->world);
  // The replay value is asked for only when nothing else made the cache due, so its failure cannot
  // stop a rider whose turn has come. Values 1 and 3 force a refresh.
  if (!due) {
    int32_t value = 0;
    int rc = g_ops->replay_tick(g_ops->context, s, &value);
    if (rc != ZARN_OK) return rc;
    due = value == 1 || value == 3;
  }
  const void* bone = nullptr;
  int rc = g_ops->reference_bone(g_ops->context, r, &bone);
  if (rc != ZARN_OK) return rc;
  // Two four-lane vectors in a row, the minimum corner and then the maximum, as the cache calls
  // take them.
  float box[8];
  memcpy(box, r->position.bounds.min.v, sizeof(float) * 4);
  memcpy(box + 4, r->position.bounds.max.v, sizeof(float) * 4);
  // A step that continues a tick skips the full refresh even when it is due and takes the
  // continuing update instead. That path counts as refreshed on success, so the rider is relit on
  // such steps too.
  const bool continuing = record && record->tick_continues;
  if (due && !continuing) {
    rc = nearby_cache_refresh(cache, box);
    if (rc != ZARN_OK) return rc;
  }
  int32_t refreshed = 0;
  if (continuing) {
    rc = nearby_cache_update_continuing(cache, world_of(s), box);
    refreshed = rc == ZARN_OK;
  } else {
    rc = nearby_cache_activate(cache, world_of(s), box, &refreshed);
  }
  if (rc != ZARN_OK) return rc;
  if (due || refreshed) return nearby_cache_light_rider(cache, bone, &r->skeleton.lighting);
  return ZARN_OK;
}

int preframe_contacts(RaceSession* s, Rider* r, const PhysicsStepRecord* record, const RiderWorldFrame& wf) {
  // Written before the error check, so the collision reference is set even when the contact list
  // still holds an error from earlier and the step is refused.
  memcpy(r->position.bounds.collision_reference.v, wf.reference_offset, sizeof wf.reference_offset);
  RiderContactList* list = rider_contact_list(r);
  if (list->current.error != ZARN_OK) return list->current.error;
  int rc;
  // With a step record the list is opened under the record's serial and the stage's rider index.
  // Without one it is simply cleared, but not while contacts are pending: that answers ZARN_EBUSY
  // and keeps them.
  if (record) {
    rc = rider_contact_step_open(list, s, record->serial, s->preframe_stage.index);
  } else {
    if (rider_contact_pending(list)) return ZARN_EBUSY;
    rc = rider_contact_clear(list);
  }
  return rc;
}

// Ground forward, side and the probe blend from the probe direction n.
void ground_frame(Rider* r, const float n[4], const RiderWorldFrame& wf) {
  // Takes the part of the rider's forward axis that lies along n away, which leaves a vector in
  // the ground plane. This assumes that n has unit length.
  const float* fwd = r->frame.axis_y.v;
  const float along = dot4(fwd, n);
  float t[4];
  for (int i = 0; i < 4; ++i) t[i] = fwd[i] - along * n[i];
  const float len2 = dot4(t, t);
  // An estimate of 1/sqrt(len2), sharpened by one Newton step in the next loop. With 3 and 0.5 as
  // the constants, len2 = 4 and an estimate of 0.49 give 0.49 * (3 - 4 * 0.2401) * 0.5, about
  // 0.4997, where the exact value is 0.5.
  const float y = x87_rsqrt_estimate_f32(len2);
  for (int i = 0; i < 4; ++i) t[i] = t[i] * y * (wf.three[i] - len2 * y * y) * wf.half[i];
  memcpy(r->ground.ground_forward.v, t, sizeof t);
  // The cross product n x t, so the order of the operands sets the sign: n = (0, 0, 1) and t = (0,
  // 1, 0) give side = (-1, 0, 0). The probe's lift moves along this vector on the next call.
  float* side = r->ground.ground_side.v;
  side[0] = n[1] * t[2] - n[2] * t[1];
  side[1] = n[2] * t[0] - n[0] * t[2];
  side[2] = n[0] * t[1] - n[1] * t[0];
  side[3] = 0.0f;
  r->ground.last_steer = 0.0f;  // the probe blend
}

}  // namespace

const RenderSettings* rider_render_settings_of(const GameplayContext* g) {
  const WorldHolder* holder = g ? g->course_slots.world : nullptr;
  return holder ? holder->render_settings : nullptr;
}

int rider_world_frame_of(const RenderSettings* settings, RiderWorldFrame* out) {
  if (!out) return ZARN_EINVAL;
  memset(out, 0, sizeof *out);
  if (!settings) return ZARN_ENODATA;
  const RenderSettings::RiderConstants& k = settings->rider;
  memcpy(out->reference_offset, k.reference_offset, sizeof out->reference_offset);
  memcpy(out->up, k.up_axis, sizeof out->up);
  memcpy(out->three, k.rsqrt_three, sizeof out->three);
  memcpy(out->half, k.rsqrt_half, sizeof out->half);
  return ZARN_OK;
}

const RiderStepOps* rider_step_ops_unbuilt(void) { return &kUnbuilt; }
const RiderStepOps* rider_step_ops(void) { return g_ops; }
// Keeps the pointer and not a copy, so an installed table must stay alive until another replaces
// it. Passing the returned pointer back in restores the earlier table.
const RiderStepOps* rider_step_ops_install(const RiderStepOps* ops) {
  const RiderStepOps* before = g_ops;
  g_ops = ops ? ops : &kBuilt;
  return before;
}

int player_frame_rider_preframe(RaceSession* s, Rider* r, const PhysicsStepRecord* record) {
  if (!s || rider_usable(s, r) != ZARN_OK || !s->context) return ZARN_ENODATA;
  RiderWorldFrame wf;
  int rc = g_ops->world_frame(g_ops->context, s, &wf);
  if (rc != ZARN_OK) return rc;
  NearbyActorCache* cache = rider_nearby_cache(r);
  // The cache's world is checked here because the cache step reads its revision without a test of
  // its own.
  if (!cache || !cache->world || !world_of(s)) return ZARN_ENODATA;
  // The sub-states run in this order within one call and the first error returns. A rider that
  // fails in the contact step, for instance, gets neither its attribute update nor its timer
  // advance.
  for (uint32_t sub_state = 0; sub_state <= 5; ++sub_state) {
    switch (sub_state) {
      case 0:
        r->ground.contact_marks[0] = r->ground.contact_marks[1] = 0;
        break;
      case 1:
        rc = preframe_cache(s, r, record, cache);
        break;
      case 2:
        if (r->ground.scope_driven) rc = rider_ground_probe(s, r);
        break;
      case 3:
        rc = preframe_contacts(s, r, record, wf);
        break;
      case 4:
        rc = g_ops->attributes_update(g_ops->context, r);
        break;
      default:
        // A negative contact timer is parked and stays as it is; from zero up it counts seconds.
        // Without a step record the step is taken as a sixtieth of a second.
        if (!lt(r->ground.contact_timer, 0.0f))
          r->ground.contact_timer = add(r->ground.contact_timer, record ? record->rate.step_seconds : 0.016666668f);
        break;
    }
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// Casts a segment along the last ground normal and rewrites the rider's ground values from what it
// meets. Surface, contact and speed values are set first, then the ground frame is built from the
// direction that was cast.
int rider_ground_probe(RaceSession* s, Rider* r) {
  if (!s || rider_check_self(r) != ZARN_OK) return ZARN_EINVAL;
  // Points at the speed kept from the last probe. It is overwritten only at the very end, so a
  // probe that fails midway leaves it alone and the next one compares with the last completed
  // speed.
  float* previous_speed = nullptr;
  int rc = g_ops->scope_speed(g_ops->context, r, &previous_speed);
  if (rc != ZARN_OK) return rc;
  RiderWorldFrame wf;
  rc = g_ops->world_frame(g_ops->context, s, &wf);
  if (rc != ZARN_OK) return rc;
  float origin[4], scale = 0.0f;
  rc = g_ops->probe_origin(g_ops->context, r, r->ground.bone_origin, origin, &scale);
  if (rc != ZARN_OK) return rc;
  // The origin call is still needed without the bone flag, because it also gives the model scale;
  // just its position is replaced by the rider's own.
  if (!r->ground.bone_origin) memcpy(origin, r->position.bounds.position.v, sizeof origin);
  RiderGroundValues& g = r->ground;
  const float* v = g.velocity.v;
  const float speed = float_sqrt(dot4(v, v));
  // Shifts the probe sideways along the ground side vector: scale 1 and an approach value of 0.5
  // give 22.5 units.
  const float lift = mul(mul(scale, g.approach[0].value), 45.0f);
  float base[4], from[4], to[4];
  const float* n = g.ground_normal.v;
  // The segment starts 100 units behind the base, against the normal, and ends 200 units beyond
  // it, 300 in length for a unit normal.
  for (int i = 0; i < 4; ++i) {
    base[i] = origin[i] + lift * g.ground_side.v[i];
    from[i] = base[i] - 100.0f * n[i];
    to[i] = base[i] + 200.0f * n[i];
  }
  // Preset to a miss, so a probe that succeeds without writing anything is read as having found no
  // ground.
  RiderProbeHit hit = {};
  hit.distance = -1.0f;
  hit.surface_kind = -1;
  rc = g_ops->probe(g_ops->context, r, from, to, &hit);
  if (rc != ZARN_OK) return rc;
  // n points into the ground values, and both branches below overwrite that normal. The copy keeps
  // the cast direction for ground_frame at the end.
  float dir[4];
  memcpy(dir, n, sizeof dir);
  // A surface is recorded only for a hit at a distance above zero that has an object. Otherwise
  // just the word becomes -1 while the object and flags keep their old values, so readers must
  // test the word first.
  if (hit.found && gt(hit.distance, 0.0f) && hit.surface_object) {
    g.surface_word = hit.surface_id;
    g.surface_object = hit.surface_handle;
    g.surface_flags = hit.surface_value;
  } else {
    g.surface_word = -1;
  }
  // A distance of exactly 0 is not a miss: the rider is grounded, although the test above has set
  // the surface word to -1. On a miss the contact point and ground height keep their last values.
  if (!hit.found || lt(hit.distance, 0.0f)) {
    g.grounded = 0;
    memcpy(g.ground_normal.v, wf.up, sizeof wf.up);
    memcpy(r->motion.ground_velocity.v, wf.reference_offset, sizeof wf.reference_offset);
    g.surface_index = 0;
    g.last_brake = 0.0f;   // the speed-gain blend
    g.sink_ratio = 0.0f;   // the blend weight
    g.speed_ratio = 0.0f;  // the speed blend
  } else {
    // A landing is noted on the change from airborne to grounded, so this has to run before
    // grounded is set. If the note fails, grounded stays 0 and the next probe that hits tries
    // again.
    if (g.bone_origin && !g.grounded) {
      const float sv = float_sqrt(dot4(hit.surface_velocity, hit.surface_velocity));
      rc = g_ops->impact_note(g_ops->context, r, &hit, sv);
      if (rc != ZARN_OK) return rc;
    }
    g.grounded = 1;
    g.surface_index = hit.surface_kind == -1 ? 0 : hit.surface_kind;
    memcpy(g.ground_normal.v, hit.normal, sizeof hit.normal);
    memcpy(g.contact_point.v, hit.point, sizeof hit.point);
    memcpy(r->motion.ground_velocity.v, hit.surface_velocity, sizeof hit.surface_velocity);
    // Signed height of the probe base over the contact point, measured along the new normal and
    // not along the cast direction.
    float rel[4];
    for (int i = 0; i < 4; ++i) rel[i] = base[i] - hit.point[i];
    g.ground_height = dot4(rel, hit.normal);
    // Negative when the rider has sped up since the last probe. A gain of 100 gives 0.36, a gain
    // of about 278 or more gives 1, and slowing down gives 0.
    const float d = sub(*previous_speed, speed);
    g.last_brake = lt(d, 0.0f) ? fmin1(mul(d, -0.0036000002f)) : 0.0f;
    // Proportional to speed up to about 1389, where it reaches 1; a speed of 700 gives 0.504.
    g.speed_ratio = fmin1(mul(speed, 0.00072f));
    g.sink_ratio = 0.3f;
  }
  ground_frame(r, dir, wf);
  *previous_speed = speed;
  return ZARN_OK;
}

int rider_control_settle(Rider* r, const RiderStepContext* step) {
  if (!r || !step || !step->session || rider_check_self(r) != ZARN_OK || !rider_control_of(r)) return ZARN_EINVAL;
  PhysicsStepRate rate;
  int rc = physics_rate_get(step, &rate);
  if (rc != ZARN_OK) return rc;
  return rider_control_settle_rated(r, step, &rate);
}

int rider_control_settle_rated(Rider* r, const RiderStepContext* step, const PhysicsStepRate* rate_in) {
  if (!r || !step || !step->session || !rate_in || rider_check_self(r) != ZARN_OK || !rider_control_of(r))
    return ZARN_EINVAL;
  const PhysicsStepRate rate = *rate_in;
  int rc;
  float f1, f2, f3;
  // The three decay factors are worked out before anything is written, so a rate that cannot be
  // used leaves the motion untouched.
  if ((rc = physics_rate_pow(&rate, 0.98f, &f1)) != ZARN_OK) return rc;
  if ((rc = physics_rate_pow(&rate, 0.97833335f, &f2)) != ZARN_OK) return rc;
  if ((rc = physics_rate_pow(&rate, 0.956f, &f3)) != ZARN_OK) return rc;
  RiderMotion& m = r->motion;
  for (float& x : m.damped_motion.v) x = x * f1;
  // Both shocks decay before they are tested. With f2 at 0.97833335, a shock of 4.6 falls to just
  // over 4.5 and still crashes, while 4.59 falls to about 4.49 and does not.
  m.shock[0] = mul(m.shock[0], f2);
  m.shock[1] = mul(m.shock[1], f3);
  // Read once, ahead of a possible reset, so the timer rule further down uses the mode the rider
  // had on entry.
  const int32_t mode = r->mode.mode;
  bool crash = gt(m.shock[0], 4.5f);
  // Modes 1 and 2 have a second test. Mode 1 goes straight to it through the preset word, while
  // mode 2 must first report a board-contact word of 1. It crashes when the airborne state is 1 or
  // 3 and the landing lies more than 45 ahead of the flight time, or when the second shock is over
  // 5.
  if (!crash && (mode == 1 || mode == 2)) {
    uint32_t word = 1;
    if (mode == 2 && (rc = g_ops->board_contact(g_ops->context, r, &word)) != ZARN_OK) return rc;
    if (word == 1) {
      uint32_t state = 0;
      float a = 0.0f, b = 0.0f;
      rc = g_ops->flight(g_ops->context, r, &state, &a, &b);
      if (rc != ZARN_OK) return rc;
      crash = ((state == 1 || state == 3) && gt(sub(a, b), 45.0f)) || gt(m.shock[1], 5.0f);
    }
  }
  // A failed reset ends the settle before the timers move; after a successful one the rest of the
  // settle still runs.
  if (crash && (rc = g_ops->reset(g_ops->context, r, step, 2)) != ZARN_OK) return rc;
  const float dt = mul(m.time_scale, rate.step_seconds);
  RiderGroundValues& g = r->ground;
  g.push_enable = float_approach(g.push_enable, 0.0f, dt);
  // In mode 1 the timer stops falling once it is at one sixtieth or below: 0.01 stays 0.01 until
  // the mode changes. In other modes it keeps moving towards 0.
  if (!(mode == 1 && !gt(g.second_timer, 0.016666668f))) g.second_timer = float_approach(g.second_timer, 0.0f, dt);
  if ((rc = g_ops->controller_step(g_ops->context, r)) != ZARN_OK) return rc;
  if ((rc = g_ops->wait_fade(g_ops->context, r, step, dt)) != ZARN_OK) return rc;
  int32_t kind = 0;
  // Whatever the entry's error was, the caller gets ZARN_ENODATA, and the layer blend keeps its
  // value.
  if (g_ops->layer_kind(g_ops->context, r, step, &kind) != ZARN_OK) return ZARN_ENODATA;
  const float target = (kind >= 20 && kind <= 26) ? 0.0f : 1.0f;
  // A fixed amount per call and not dt, so the rider's time scale does not affect the blend. That
  // is why the 90 rate has to be corrected here through its exponent.
  const float blend_step = rate.code == PHYSICS_RATE_90 ? mul(0.050000004f, rate.exponent) : 0.050000004f;
  g.layer_blend = float_approach(g.layer_blend, target, blend_step);
  return ZARN_OK;
}

int rider_animation_rate_look(Rider* r, RaceSession* s, const RiderStepContext* step, uint32_t first_pass) {
  if (!r || !s || !step) return ZARN_EINVAL;
  float v[4];
  // Velocity relative to the ground, so a rider standing on a moving surface counts as still.
  for (int i = 0; i < 4; ++i) v[i] = r->ground.velocity.v[i] - r->motion.ground_velocity.v[i];
  const float speed = float_sqrt(dot4(v, v));
  // Playback rate in proportion to speed, held between 0.5 and 2: a speed of 2500 gives 1.5, below
  // about 833 it stays at 0.5 and above about 3333 at 2.
  float rate = x87_store_f32(x87_div_f32(x87_load_f32(speed), 1666.6667f));
  if (lt(rate, 0.5f)) rate = 0.5f;
  if (gt(rate, 2.0f)) rate = 2.0f;
  int rc = g_ops->look_rate(g_ops->context, r, rate);
  if (rc != ZARN_OK) return rc;
  // The rate above is set on each call, but the channels are looked at on the first pass and one
  // tick in six: selection 4 has its turn on ticks 4, 10 and 16.
  if (!first_pass || r->select.selection < 0 || s->tick % 6u != (uint32_t)r->select.selection) return ZARN_OK;
  for (uint32_t c = 0; c < 3; ++c) {
    RiderLookChannel ch = {};
    rc = g_ops->look_channel(g_ops->context, r, c, &ch);
    if (rc != ZARN_OK) return rc;
    if (!ch.enabled) continue;
    int32_t dir;
    // At low speed the direction is neutral, except in submode 11, which picks a direction at
    // whatever speed.
    if (!gt(speed, 138.88889f) && r->mode.submode != 11) {
      dir = 0;
    } else {
      // Combines the bone's orientation with the stance offset and expands the quaternion, w last,
      // into its rotated axes X, Y and Z. Projecting the velocity on them tells which way the
      // rider moves as the bone sees it.
      float q[4];
      quat_multiply(ch.bone_orientation, ch.offset, q);
      const float x = q[0], y = q[1], z = q[2], w = q[3];
      const float xx = mul(x, x), yy = mul(y, y), zz = mul(z, z);
      const float xy = mul(x, y), xz = mul(x, z), yz = mul(y, z);
      const float wx = mul(w, x), wy = mul(w, y), wz = mul(w, z);
      const float X[4] = {sub(1.0f, mul(2.0f, add(yy, zz))), mul(2.0f, add(xy, wz)), mul(2.0f, sub(xz, wy)), 0.0f};
      const float Y[4] = {mul(2.0f, sub(xy, wz)), sub(1.0f, mul(2.0f, add(xx, zz))), mul(2.0f, add(yz, wx)), 0.0f};
      const float Z[4] = {mul(2.0f, add(xz, wy)), mul(2.0f, sub(yz, wx)), sub(1.0f, mul(2.0f, add(xx, yy))), 0.0f};
      const float f = dot4(v, X), u = dot4(v, Z), wv = dot4(v, Y);
      // Movement along Z wins only when it is both fast and larger than that along X; then X is
      // tried, and Y decides the rest by sign alone. For u = -900 and f = 500 the result is 2, but
      // for u = -800 and f = 500 it is 3.
      if (gt(fabs_(u), 888.88892f) && gt(fabs_(u), fabs_(f)))
        dir = gt(u, 0.0f) ? 1 : 2;
      else if (gt(fabs_(f), 416.66669f))
        dir = lt(f, 0.0f) ? 4 : 3;
      else
        dir = lt(wv, 0.0f) ? 6 : 5;
    }
    // Seven consecutive ids per channel: 411 to 417, 418 to 424 and 425 to 431. Channel 1 with
    // direction 3 gives 421. The switch is skipped when that id is already playing.
    const int32_t id = 411 + 7 * (int32_t)c + dir;
    if (id != ch.playing && (rc = g_ops->look_switch(g_ops->context, r, step, c, id)) != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

namespace {
// A null rider turns into a null session, which the preframe refuses before it reads the rider.
int preframe_step(void*, Rider* r, const PhysicsStepRecord* record) {
  return player_frame_rider_preframe(r ? r->links.race_session : nullptr, r, record);
}
int settle_step(void*, Rider* r, const RiderStepContext* step) { return rider_control_settle(r, step); }
// The input stage's control: the rider control's dispatch over the rider's control record,
// whose controller at 90 records the rider's word with the staged step in frame order.
int control_step(void*, Rider* r, const RiderStepContext* step) {
  RiderControl* c = rider_control_of(r);
  if (!c) return ZARN_ENODATA;
  RiderControlContext ctx;
  int rc = rider_control_context_from_step(c, step, &ctx);
  if (rc != ZARN_OK) return rc;
  if (!ctx.tuning) return ZARN_ENODATA;  // no game module
  return rider_control_dispatch(c, &ctx, ctx.tuning);
}
// The rate argument is not used; the look step works out its own playback rate from the rider's
// speed.
int look_step(void*, Rider* r, const RiderStepContext* step, const PhysicsStepRate*, uint32_t first) {
  return rider_animation_rate_look(r, step ? step->session : nullptr, step, first);
}
}  // namespace

// Sets these four entries and leaves the rest of the caller's table as it was.
void rider_stage_steps_fill(RiderStageSteps* steps) {
  if (!steps) return;
  steps->preframe = preframe_step;
  steps->control = control_step;
  steps->settle = settle_step;
  steps->rate_look = look_step;
}
