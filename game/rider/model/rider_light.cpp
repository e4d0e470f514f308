/*
 * Turns the place of a rider into the light vectors of its slot, one frame per call of
 * rider_light_update. That call moves the zone sets to the ground position, folds the shade flag
 * into an average, takes two colour targets from the air, lit ground or unlit ground case and
 * blends the slot's colours toward them. rider_light_apply then uses the average and the colours
 * to pick named light data and steps the vectors toward it. The slots share one state holding the
 * weights, the snap flag and the current group. Defaults must be written before the sets are
 * created, and the sets destroyed before they can be created again.
 */
#include "game/rider/model/rider_light.h"

#include <stdlib.h>
#include <string.h>

#include "game/world/course_sets.h"
#include "host/common/status.h"
#include "host/float/float_math.h"
#include "host/float/x87.h"
#include "host/float/x87_exp.h"

namespace {

// Each helper stores its result as a single, so the nesting of calls fixes where rounding happens;
// regrouping an expression can change the last bits.
float mul(float a, float b) { return x87_store_f32(x87_mul_f32_f32(a, b)); }
float add(float a, float b) { return x87_store_f32(x87_add_f32(x87_load_f32(a), b)); }
float sub(float a, float b) { return x87_store_f32(x87_sub_f32_f32(a, b)); }
float dvd(float a, float b) { return x87_div_f32_store(x87_load_f32(a), b); }
int gt(float a, float b) { return x87_compare_f32(a, b) == X87_GREATER; }
int lt(float a, float b) { return x87_compare_f32(a, b) == X87_LESS; }
float absf(float a) { return x87_from_bits32(x87_bits32(a) & 0x7FFFFFFFu); }

constexpr float kHeightNone = -99999.0f;
constexpr float kShadeThreshold = 0.1f;
constexpr float kAirWeight = 0.02f;
// Index into a slot's zone array, not a kind: the sets start at kind 4, so the light names of kind
// 11 sit at index 7.
constexpr uint32_t kLightKindSet = (uint32_t)REGION_KIND_LIGHT - (uint32_t)PARAM_KIND_FIRST;
constexpr uint32_t kNameA = 0, kNameB = 1, kNameShaded = 2;

int un_sample(void*, const CourseSoundWorld*, const CourseStreamObject*, float, float, const float*, float*, float*) {
  return ZARN_ENOTSUP;
}
const RiderLightSampleOps kUnbuilt = {nullptr, un_sample};
// Never null: installing null puts kUnbuilt back, so callers use the entry without a check and get
// ZARN_ENOTSUP until a real sampler is installed.
const RiderLightSampleOps* g_sample = &kUnbuilt;

RiderLightState g_shared;

void set4(float out[4], float a, float b, float c, float d) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out[3] = d;
}

// Skips empty places and nulls each pointer it frees, so it serves a half-built state and may run
// twice.
void destroy_sets(RiderLightState* s) {
  for (RiderLightSlot& slot : s->slots)
    for (ParamBlendSet*& set : slot.zone) {
      if (!set) continue;
      param_blend_set_close(set);
      free(set);
      set = nullptr;
    }
}

int update_zone_sets(RiderLightSlot* slot, float x, float y) {
  for (ParamBlendSet* set : slot->zone) {
    const int rc = param_blend_set_update(set, x, y, kHeightNone);
    if (rc != ZARN_OK) return rc;
  }
  return ZARN_OK;
}

// The current group and the zone data's group follow a streamer group.
void follow_group(RiderLightState* s, int32_t group) {
  s->current_group = group;
  s->zone_source->current = (uint32_t)group;
}

// v = v b + target step, lane by lane.
void step_vectors(RiderLightSlot* slot, const float target[RIDER_LIGHT_VECTORS][4], float b, float step) {
  // With the default step of 0.5 each frame halves the distance to the target: a lane at 0 with
  // target 1 goes to 0.5, then 0.75.
  for (uint32_t i = 0; i < RIDER_LIGHT_VECTORS; ++i)
    for (uint32_t c = 0; c < 4; ++c) slot->vectors[i][c] = add(mul(slot->vectors[i][c], b), mul(target[i][c], step));
}

// The airborne targets: toward the predicted landing spot as the landing nears.
int air_targets(RiderLightState* s, const RiderLightRider* r, const CourseSoundWorld* world, float a[4], float b[4],
                float* d) {
  const AirborneMotion* m = r->airborne;
  memcpy(a, s->air_colour_a, 4 * sizeof(float));
  memcpy(b, s->default_colour_b, 4 * sizeof(float));
  *d = kAirWeight;
  // Without a usable landing prediction the targets stay at the air defaults with the slow weight
  // of 0.02.
  if ((m->state != AIRBORNE_LANDING_PREDICTED && m->state != AIRBORNE_FORCED) || m->landing_patch_id == -1)
    return ZARN_OK;
  const float predicted = m->predicted_time;
  const float t = sub(predicted, m->time);
  // The window c is half the predicted time, raised to landing_window but never above the
  // prediction itself. A prediction of 6 with a window of 2 gives c = 3; a prediction of 1 gives c
  // = 1.
  float c = mul(predicted, 0.5f);
  if (lt(c, s->landing_window)) c = s->landing_window;
  if (lt(predicted, c)) c = predicted;
  // Before the window the targets are still the air colours, and the weight climbs from 0 to its
  // cap of 0.1. With a prediction of 6 and c = 3, time 0.15 leaves t = 5.85 and gives (3 - 2.85) /
  // 3 = 0.05.
  if (gt(t, c)) {
    // A prediction no longer than its window has no span to ramp over: the slow weight stays.
    const float span = sub(predicted, c);
    if (gt(span, 0.0f)) *d = light_weight_clamp(dvd(sub(span, sub(t, c)), span));
    return ZARN_OK;
  }
  const CourseStreamObject* landing = nullptr;
  int rc = stream_group_object_get(world, m->landing_patch_id, &landing);
  if (rc != ZARN_OK) return rc;
  // Inside the window the landing surface supplies the targets. The sampler may leave a and b
  // unchanged, which is why they were filled with the air defaults first. The weight starts again
  // from 0 as the window opens.
  rc = g_sample->object_light_sample(g_sample->context, world, landing, m->landing_cell[0], m->landing_cell[1],
                                     s->surface_defaults, a, b);
  if (rc != ZARN_OK) return rc;
  *d = gt(c, 0.0f) ? light_weight_clamp(dvd(sub(c, t), c)) : 1.0f;
  return ZARN_OK;
}

}  // namespace

const RiderLightSampleOps* rider_light_sample_ops_unbuilt(void) { return &kUnbuilt; }
const RiderLightSampleOps* rider_light_sample_ops_install(const RiderLightSampleOps* ops) {
  const RiderLightSampleOps* before = g_sample;
  g_sample = ops ? ops : &kUnbuilt;
  return before;
}
const RiderLightSampleOps* rider_light_sample_ops(void) { return g_sample; }

RiderLightState* rider_light_state_shared(void) { return &g_shared; }

// Clears the set pointers without closing the sets, so it belongs before rider_light_sets_create
// or after rider_light_sets_destroy.
void rider_light_defaults(RiderLightState* s) {
  if (!s) return;
  memset(s, 0, sizeof(*s));
  set4(s->surface_defaults, 1.0f, 0.55f, 0.535f, 0.55f);
  set4(s->air_colour_a, 1.0f, 1.0f, 1.0f, 1.0f);
  set4(s->default_colour_b, 1.0f, 1.0f, 1.0f, 1.0f);
  s->brightness_low = 0.1f;
  s->brightness_high = 0.45f;
  s->brightness_exponent = 0.600117564f;
  s->ground_weight = 0.9f;
  s->light_step = 0.5f;
  s->shade_step = 0.1f;
  s->landing_window = 2.0f;
  s->snap = 1;
  s->current_group = -1;
}

void rider_light_follow_group_set(RiderLightState* s, uint8_t flag) {
  if (!s) return;
  s->follow_group = flag;
  s->follow_word = flag != 0;
}

// The record is copied, so the caller's need not outlive the call. Clearing drops only the flag;
// the old name stays stored but is not used.
void rider_light_override_set(RiderLightState* s, const LightRef* name) {
  if (!s) return;
  s->override_flag = name != nullptr;
  if (name) s->override_name = *name;
}

int rider_light_sets_create(RiderLightState* s, RegionTable* zone) {
  if (!s || !zone || s->ready || s->zone_source) return ZARN_EINVAL;
  for (RiderLightSlot& slot : s->slots) {
    for (uint32_t k = 0; k < RIDER_LIGHT_ZONE_SETS; ++k) {
      ParamBlendSet* set = static_cast<ParamBlendSet*>(calloc(1, sizeof(ParamBlendSet)));
      if (!set) {
        destroy_sets(s);
        return ZARN_ENOMEM;
      }
      // Stored before it is opened so that destroy_sets can reach it on failure; the close
      // therefore also runs on a set whose open failed.
      slot.zone[k] = set;
      const int rc = param_blend_set_open(set, zone, PARAM_KIND_FIRST + k);
      if (rc != ZARN_OK) {
        destroy_sets(s);
        return rc;
      }
    }
    // Only the average and the colours restart here; the light vectors keep whatever they held.
    slot.shade_average = 0.0f;
    set4(slot.colour_a, 1.0f, 1.0f, 1.0f, 1.0f);
    set4(slot.colour_b, 1.0f, 1.0f, 1.0f, 1.0f);
  }
  s->zone_source = zone;
  s->ready = 1;
  return ZARN_OK;
}

int rider_light_sets_destroy(RiderLightState* s) {
  if (!s) return ZARN_EINVAL;
  destroy_sets(s);
  s->zone_source = nullptr;
  s->ready = 0;
  return ZARN_OK;
}

int rider_light_camera_value(RiderLightState* s, uint32_t camera, float x, float y, float* out) {
  if (!s || !out || camera > 1 || !s->ready) return ZARN_EINVAL;
  RiderLightSlot* slot = &s->slots[RIDER_LIGHT_CAMERA_FIRST + camera];
  const int rc = update_zone_sets(slot, x, y);
  if (rc != ZARN_OK) return rc;
  *out = slot->zone[0]->current[0];
  return ZARN_OK;
}

// Weight 1 replaces the colours outright and 0 keeps them. At the default ground weight of 0.9, a
// component at 1 with target 0.5 becomes 0.1 + 0.45 = 0.55.
void rider_light_blend(RiderLightSlot* slot, const float ta[4], const float tb[4], float d) {
  if (!slot || !ta || !tb) return;
  const float a = sub(1.0f, d);
  for (uint32_t c = 0; c < 4; ++c) {
    slot->colour_a[c] = add(mul(a, slot->colour_a[c]), mul(d, ta[c]));
    slot->colour_b[c] = add(mul(a, slot->colour_b[c]), mul(d, tb[c]));
  }
}

void rider_light_blend_slot(RiderLightState* s, uint32_t slot, const float ta[4], const float tb[4], uint8_t snap) {
  if (!s || slot >= RIDER_LIGHT_SLOTS) return;
  rider_light_blend(&s->slots[slot], ta, tb, snap ? 1.0f : s->ground_weight);
}

int light_brightness_factor(const RiderLightState* s, const float colour[4], float* out, int* out_status) {
  if (!s || !colour || !out || !out_status) return ZARN_EINVAL;
  *out_status = 0;
  // Summed blue first, as the vector unit adds the lanes.
  const float l = add(add(mul(colour[3], 0.114f), mul(colour[2], 0.587f)), mul(colour[1], 0.299f));
  // The bounds are put in order here, so the two settings may be given either way round.
  const float lo = lt(s->brightness_high, s->brightness_low) ? s->brightness_high : s->brightness_low;
  const float hi = lt(s->brightness_high, s->brightness_low) ? s->brightness_low : s->brightness_high;
  if (!gt(l, lo)) {
    *out = 0.0f;
    return ZARN_OK;
  }
  if (!lt(l, hi)) {
    *out = 1.0f;
    return ZARN_OK;
  }
  // Here l lies strictly between the bounds, so the divisor is above zero and the logarithm gets a
  // positive ratio. The power is taken as exp(exponent * log(ratio)): with the defaults, l = 0.275
  // gives a ratio of 0.5 and a factor of about 0.66.
  const float ratio = dvd(sub(l, lo), absf(sub(hi, lo)));
  const float power = mul(s->brightness_exponent, float_log(ratio));
  float f = 0.0f;
  int status = 0;
  if (!x87_exp_f64((double)power, &f, &status)) {
    *out_status = status;
    return ZARN_EIO;
  }
  if (lt(f, 0.0f)) f = 0.0f;
  if (gt(f, 1.0f)) f = 1.0f;
  *out = f;
  return ZARN_OK;
}

int rider_light_apply(RiderLightState* s, uint32_t index, int* out_status) {
  if (!s || !out_status || index >= RIDER_LIGHT_SLOTS || !s->ready) return ZARN_EINVAL;
  const WorldLightTable* table = s->zone_source ? s->zone_source->lights : nullptr;
  if (!table) return ZARN_ENOTSUP;
  RiderLightSlot* slot = &s->slots[index];
  ParamBlendSet* names = slot->zone[kLightKindSet];
  const float step = s->light_step;
  const float b = sub(1.0f, step);
  // An override stands in for all three names, so A and B become the same record and the
  // brightness no longer affects the target.
  LightRef* chosen = s->override_flag ? &s->override_name : nullptr;
  // From an average of 0 with the default step, one shaded frame reaches 0.1, which does not pass
  // the strict test; a second gives 0.19 and does. After long shade, about 22 unshaded frames
  // bring it back under.
  if (gt(slot->shade_average, kShadeThreshold)) {
    const LightRecord* shade = world_light_find(table, chosen ? chosen : &names->light.refs[kNameShaded]);
    if (!shade) return ZARN_ENOTSUP;
    step_vectors(slot, shade->c, b, step);
    return ZARN_OK;
  }
  const LightRecord* da = world_light_find(table, chosen ? chosen : &names->light.refs[kNameA]);
  const LightRecord* db = world_light_find(table, chosen ? chosen : &names->light.refs[kNameB]);
  if (!da || !db) return ZARN_ENOTSUP;
  float factor = 0.0f;
  const int rc = light_brightness_factor(s, slot->colour_b, &factor, out_status);
  if (rc != ZARN_OK) return rc;
  // The zone's blended value scales the brightness factor to give B's share; a dark surface with
  // factor 0 uses A alone.
  const float l = mul(factor, names->light.blended[0]);
  const float k = sub(1.0f, l);
  float mix[RIDER_LIGHT_VECTORS][4];
  for (uint32_t i = 0; i < RIDER_LIGHT_VECTORS; ++i)
    for (uint32_t c = 0; c < 4; ++c) mix[i][c] = add(mul(da->c[i][c], k), mul(db->c[i][c], l));
  step_vectors(slot, mix, b, step);
  return ZARN_OK;
}

int rider_light_update(RiderLightState* s, const RiderLightRider* r, const RegionTable* zone_table,
                       const CourseSoundWorld* world, const CourseSetGroups* set_groups, int* out_status) {
  if (!s || !s->ready || !s->zone_source || !r || !zone_table || !world || !out_status) return ZARN_EINVAL;
  if (r->selection < 0 || (uint32_t)r->selection >= RIDER_LIGHT_SLOTS) return ZARN_EINVAL;
  *out_status = 0;
  const uint32_t index = (uint32_t)r->selection;
  RiderLightSlot* slot = &s->slots[index];
  int rc = update_zone_sets(slot, r->ground[0], r->ground[1]);
  if (rc != ZARN_OK) return rc;
  // Camera slots need only their zone sets; they have no colours or vectors to move.
  if (index >= RIDER_LIGHT_CAMERA_FIRST) return ZARN_OK;

  // Only slot 0 steers the shared group. The course's group is taken here when it is of the lit
  // kind, and a ground object further down overrides it.
  if (index == 0 && s->follow_group) {
    int32_t g = -1;
    rc = course_current_group_get(set_groups, &g);
    if (rc != ZARN_OK) return rc;
    const CourseGroupList& groups = world->groups;
    if (g < 0 || !groups.records || (uint64_t)g >= groups.count) return ZARN_ENOTSUP;
    if (groups.records[g].kind == RIDER_LIGHT_LIT_GROUP_KIND && g != s->current_group) follow_group(s, g);
  }

  const float keep = sub(1.0f, s->shade_step);
  slot->shade_average = add(mul(keep, slot->shade_average), r->shade ? s->shade_step : 0.0f);

  // Stays null with no ground object, which stream_object_is_lit reports as unlit rather than as
  // an error.
  const CourseStreamObject* object = nullptr;
  if (r->ground_object != -1) {
    rc = stream_group_object_get(world, r->ground_object, &object);
    if (rc != ZARN_OK) return rc;
    // The lookup above has already checked the low byte against the group count, so the stored
    // group is in range.
    if (index == 0) follow_group(s, r->ground_object & 0xFF);
  }

  if (r->mode == RIDER_LIGHT_MODE_AIR) {
    if (!r->airborne) return ZARN_ENOTSUP;
    float a[4], b[4], d = 0.0f;
    rc = air_targets(s, r, world, a, b, &d);
    if (rc != ZARN_OK) return rc;
    rider_light_blend(slot, a, b, d);
    // Makes the next lit ground blend replace the colours at once instead of easing from the air
    // colours. The flag belongs to the state, not to the slot.
    s->snap = 1;
  } else {
    uint8_t lit = 0;
    rc = stream_object_is_lit(world, object, &lit);
    if (rc != ZARN_OK) return rc;
    if (lit) {
      // Hold leaves the colours as they are but still requests a snap for the next blend on lit
      // ground.
      if (r->mode == RIDER_LIGHT_MODE_HOLD) {
        s->snap = 1;
      } else {
        float a[4], b[4];
        // Starting from the current colours means a sample that writes nothing blends them with
        // themselves and changes nothing beyond rounding.
        memcpy(a, slot->colour_a, sizeof a);
        memcpy(b, slot->colour_b, sizeof b);
        rc = g_sample->object_light_sample(g_sample->context, world, object, r->ground_cell[0], r->ground_cell[1],
                                           s->surface_defaults, a, b);
        if (rc != ZARN_OK) return rc;
        rider_light_blend_slot(s, index, a, b, s->snap);
        s->snap = 0;
      }
    } else {
      // The first component runs toward 0 while the rest go to white. Snap is passed as 0, so
      // leaving a lit surface fades at the ground weight: 1, 0.1, 0.01.
      static const float kUnlit[4] = {0.0f, 1.0f, 1.0f, 1.0f};
      rider_light_blend_slot(s, index, kUnlit, s->default_colour_b, 0);
      s->snap = 1;
    }
  }
  // Must follow the blend, because the brightness is taken from this frame's colour_b.
  return rider_light_apply(s, index, out_status);
}

int stream_group_object_get(const CourseSoundWorld* world, int32_t handle, const CourseStreamObject** out) {
  if (!world || !out) return ZARN_EINVAL;
  *out = nullptr;
  const CourseGroupList& groups = world->groups;
  // Handle 0x302 means object 3 of group 2. The unsigned cast keeps the shift below from carrying
  // a sign; -1 would read as group 255, so rider_light_update and air_targets filter it out first.
  const uint32_t group = (uint32_t)handle & 0xFFu;
  if (!groups.records || group >= groups.count) return ZARN_ENOTSUP;
  const CourseSoundGroup& g = groups.records[group];
  const uint64_t object = (uint64_t)((uint32_t)handle >> 8);
  if (!g.objects || object >= g.object_count) return ZARN_ENOTSUP;
  *out = &static_cast<const CourseStreamObject*>(g.objects)[object];
  return ZARN_OK;
}

float light_weight_clamp(float x) {
  if (lt(x, 0.0f)) return 0.0f;
  if (gt(x, 0.1f)) return 0.1f;
  return x;
}

int stream_object_is_lit(const CourseSoundWorld* world, const CourseStreamObject* object, uint8_t* out) {
  if (!world || !out) return ZARN_EINVAL;
  *out = 0;
  // The top bit of kind_index marks an object without a kind. This test comes before the table
  // checks, so such objects give 0 even when the tables are absent.
  if (!object || (object->kind_index & 0x80000000u)) return ZARN_OK;
  const CourseGroupList& groups = world->groups;
  if (!groups.records || !world->object_kinds) return ZARN_ENOTSUP;
  if (object->group >= groups.count || object->kind_index >= world->object_kind_count) return ZARN_ENOTSUP;
  *out = groups.records[object->group].kind == RIDER_LIGHT_LIT_GROUP_KIND &&
         world->object_kinds[object->kind_index] == RIDER_LIGHT_LIT_OBJECT_KIND;
  return ZARN_OK;
}

namespace {

void* setting_state(void*) { return rider_light_state_shared(); }
int setting_create(void*, void* state, RegionTable* region) {
  return rider_light_sets_create(static_cast<RiderLightState*>(state), region);
}
int setting_destroy(void*, void* state) { return rider_light_sets_destroy(static_cast<RiderLightState*>(state)); }

}  // namespace

// Sets just these three entries, so ops may already hold others; the callbacks ignore their
// context and work on the shared state.
void rider_light_course_setting_fill(CourseSettingOps* ops) {
  if (!ops) return;
  ops->light_state = setting_state;
  ops->light_sets_create = setting_create;
  ops->light_sets_destroy = setting_destroy;
}
