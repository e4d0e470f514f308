// Rider lighting by place: for each of the six riders and the two camera views a slot keeps
// the zone parameter sets of its position, two colour targets blended toward the lit surface
// under the rider (in the air toward the predicted landing spot as the landing nears), a
// running average of the rider's shade flag and ten light vectors the rider drawing uses,
// moved each frame toward the named light data the shade and the surface brightness choose.
// The state is one block the run shares (the render settings hold no rider fields); its
// defaults are written with the render settings. Strict single precision; engine thread only.
#pragma once

#include <stdint.h>

#include "game/world/course_setting.h"
#include "game/world/types/airborne_motion.h"
#include "game/world/types/world_types.h"
#include "gfx/world/param_blend.h"

enum : uint32_t {
  RIDER_LIGHT_SLOTS = 8,  // 0..5 riders by selection slot, 6 and 7 the camera views
  RIDER_LIGHT_CAMERA_FIRST = 6,
  RIDER_LIGHT_ZONE_SETS = 9,  // kinds 4..12
  RIDER_LIGHT_VECTORS = 10,
  RIDER_LIGHT_LIT_GROUP_KIND = 6,
  RIDER_LIGHT_LIT_OBJECT_KIND = 3,
};

// The rider modes the blend tells apart (the rider control's numbering).
enum : int32_t {
  RIDER_LIGHT_MODE_AIR = 1,
  RIDER_LIGHT_MODE_HOLD = 4,  // keeps its colours on a lit surface
};

struct RiderLightSlot {
  ParamBlendSet* zone[RIDER_LIGHT_ZONE_SETS];  // kinds 4..12; kind 11's refs are name A, B, shaded
  float shade_average;
  float colour_a[4];
  float colour_b[4];  // last three: red, green, blue
  float vectors[RIDER_LIGHT_VECTORS][4];
};

struct RiderLightState {
  RiderLightSlot slots[RIDER_LIGHT_SLOTS];
  float surface_defaults[4];  // read by the ground light sample
  float air_colour_a[4];
  float default_colour_b[4];
  float brightness_low;
  float brightness_high;
  float brightness_exponent;
  float ground_weight;
  float light_step;
  float shade_step;
  float landing_window;
  LightRef override_name;
  uint8_t override_flag;
  uint8_t follow_group;
  uint8_t snap;
  int32_t current_group;
  uint32_t follow_word;
  RegionTable* zone_source;  // the zone data the sets were made for
  uint32_t ready;
};

// What the update reads of a rider (the rider update fills it from the Rider and its body).
struct RiderLightRider {
  int32_t selection;      // the light slot
  float ground[2];        // x, y of the ground position
  uint8_t shade;          // the rider's shade flag
  int32_t ground_object;  // -1 none; low byte the streamer group, upper bits the object index
  float ground_cell[2];   // u, v
  int32_t mode;
  const AirborneMotion* airborne;  // null while the rider has none
};

// The ground light sample of a streamed object, not built yet: its unbuilt entry answers
// 129. An object of a kind-6 group with object kind 3 has its light layers sampled at (u, v)
// into both colours (first component 1); other objects leave them unchanged.
struct RiderLightSampleOps {
  void* context;
  int (*object_light_sample)(void* context, const CourseSoundWorld* world, const CourseStreamObject* object, float u,
                             float v, const float defaults[4], float out_a[4], float out_b[4]);
};
const RiderLightSampleOps* rider_light_sample_ops_unbuilt(void);
// Null restores the unbuilt table; returns the table replaced.
const RiderLightSampleOps* rider_light_sample_ops_install(const RiderLightSampleOps* ops);
const RiderLightSampleOps* rider_light_sample_ops(void);

// The block the run shares.
RiderLightState* rider_light_state_shared(void);

// Zeroes the whole state and writes the defaults.
void rider_light_defaults(RiderLightState* state);
void rider_light_follow_group_set(RiderLightState* state, uint8_t flag);
// A record replaces the light names until cleared with null.
void rider_light_override_set(RiderLightState* state, const LightRef* name);

// 22 for null arguments, a ready state or a zone source already set; 12 without memory; the
// set initialisation's errors. Any failure leaves no set behind.
int rider_light_sets_create(RiderLightState* state, RegionTable* zone);
// 22 for a null state.
int rider_light_sets_destroy(RiderLightState* state);
// The first kind-4 value of camera view 0..1 at (x, y). 22 for null arguments, a camera above
// 1 or a state not ready; the zone set updates' errors.
int rider_light_camera_value(RiderLightState* state, uint32_t camera, float x, float y, float* out);

// One frame of a rider's slot. 22 for a missing argument, a state not ready or a slot above
// 7; 129 for a group or object out of range, a missing group or object kind table, an
// airborne rider without its motion or a named light data block not found; 5 (with the
// exponentiation's status in *out_status) when the brightness power fails.
int rider_light_update(RiderLightState* state, const RiderLightRider* rider, const RegionTable* zone_table,
                       const CourseSoundWorld* world, const CourseSetGroups* set_groups, int* out_status);
// Each component c of colours A and B becomes (1 - d) c + d target.
void rider_light_blend(RiderLightSlot* slot, const float target_a[4], const float target_b[4], float d);
// Snap: weight 1, else the ground blend weight. Slots above 7 are ignored.
void rider_light_blend_slot(RiderLightState* state, uint32_t slot, const float target_a[4], const float target_b[4],
                            uint8_t snap);
int rider_light_apply(RiderLightState* state, uint32_t slot, int* out_status);
// 0..1 from the brightness of colour (valid, red, green, blue) between the low and high
// brightness.
int light_brightness_factor(const RiderLightState* state, const float colour[4], float* out, int* out_status);

// *out the object of a ground object handle. 129 for a missing group table, a group index
// (low byte) or object index (upper bits) out of range or a group without its object array.
int stream_group_object_get(const CourseSoundWorld* world, int32_t handle, const CourseStreamObject** out);
// 0 below 0, 0.1 above 0.1, else x.
float light_weight_clamp(float x);
// *out 1 for an object of kind 3 in a kind-6 group. 0 for a null object or one without kind;
// 129 for a missing group or object kind table or an index out of range.
int stream_object_is_lit(const CourseSoundWorld* world, const CourseStreamObject* object, uint8_t* out);

// The course setting's light entries over the shared state (the context's words stay as
// they are).
void rider_light_course_setting_fill(CourseSettingOps* ops);
