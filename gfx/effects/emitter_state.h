// Parametric particle clouds: an emitter keeps only its clock, ring origin, random index
// and a conservative box; the particles are evaluated when drawn from these parameters
// and nine values each of the effect random table. Stepping is part of every owner's
// replay record, so it is exact single precision in a fixed order of operations.
//
// Status codes: 0 done, 22 missing argument, 129 an emission clock that cannot drop an
// interval. Engine thread only.
#pragma once

#include <stdint.h>

struct GameRandom;

enum : uint32_t {
  EMITTER_DESCRIPTION_BYTES = 216,
  // The description of a script's effect object: the description, its target handle and
  // one more word.
  EMITTER_OBJECT_DESCRIPTION_BYTES = 224,
  EMITTER_TEXTURE_SELECTOR_MAX = 80,
  // Intervals one advance drops at most; the rest of the clock waits for the next call.
  EMITTER_ADVANCE_DROP_LIMIT = 65536,
};

// The motion curve's constants: k(t) = (0.113 t - 0.73) t for t capped at 2.7.
#define EMITTER_CURVE_CAP 2.7f
#define EMITTER_CURVE_LINEAR -0.73f
#define EMITTER_CURVE_SQUARE 0.113f
// Seconds of one frame-phase step and the world-units-per-second of one km/h.
#define EMITTER_FRAME_SECONDS 0.016666668f
#define EMITTER_KMH_UNITS 27.777779f

struct EmitterState {
  uint32_t count;
  uint32_t ghosts;
  float interval;
  float ghost_weight;
  float ghost_spacing;
  float time_scale;
  float size_spread, size_base, size_delta;
  float life_range, life_base;
  float clock;
  int32_t random_index;
  float drift[4];
  float emission_step[4];
  float unit_pair[4];
  // Three colour channels then alpha, 0..128.
  float colour_base[4], colour_axis1[4], colour_axis2[4], colour_rate[4];
  float position_base[4], position_axis1[4], position_axis2[4];
  float placed_step[4];
  float velocity_base[4], velocity_axis1[4], velocity_axis2[4], velocity_axis3[4];
  float bounds_min[3], bounds_max[3];
  float stop_timer;  // < 0 until released, 0 finished, > 0 counting down (seconds)
  float frame_phase, frame_rate;
  uint32_t texture_selector;
  uint32_t blend_mode;
  int32_t frame_count;
  uint8_t updated;
  uint8_t done;
};

// The 216-byte input of emitter_state_create, little-endian words in this order.
struct EmitterStateDescription {
  uint32_t count;
  uint32_t ghosts;
  float stop_time;  // seconds; below 0 runs until released
  float time_scale;
  float size_start;
  float lifetime_mean;
  float size_spread;
  float lifetime_range;
  float ghost_spacing;
  float position[3];
  float area_axis1[3], area_axis2[3];
  float velocity_base[3];
  float velocity_axis[3][3];
  float drift[3];
  float colours[4][4];  // alpha then three channels, 0..1: start, end, spread axes 1 and 2
  uint32_t texture_selector;
  uint32_t blend_mode;
  float size_end;
  int32_t frame_count;
  float frame_rate;
};
static_assert(sizeof(EmitterStateDescription) == EMITTER_DESCRIPTION_BYTES, "the description's layout");

// A built-in emitter of bone-attached effects; its first part is what placing and applying
// an emitter read.
struct EmitterDefinition {
  float position[3];
  float area_axis1[3], area_axis2[3];
  float velocity_base[3];
  float velocity_axis[3][3];
  float velocity_time_scale;
  uint32_t count;
  uint32_t ghosts;
  int32_t frame_count;
  uint32_t blend_index;
  uint32_t texture_selector;
  float frame_rate;
  float ghost_spacing;
  float time_scale;
  float drift[3];
  float size_start, size_end, size_spread;
  float lifetime_mean, lifetime_range;
  float stop_time;
  float colours[4][4];  // alpha first, 0..1: start, end, spread axes 1 and 2
  float owner_velocity_weight, direction_weight, direction_speed_weight;
  float attach_offset[3];
  float local_velocity[3];
  float speed_min, speed_max;  // km/h
  float chance;
  float noise_threshold;
  float noise_rate;
};

void emitter_state_setup(EmitterState* state, uint32_t count, uint32_t ghosts, float window, float spacing,
                         const float drift[3], float time_scale, const float step[4]);
void emitter_state_set_size(EmitterState* state, float start, float end, float spread);
void emitter_state_set_lifetime(EmitterState* state, float shortest, float longest);
// Colours in the state's order (three channels, then alpha), 0..128.
void emitter_state_set_colours(EmitterState* state, const float start[4], const float end[4], const float axis1[4],
                               const float axis2[4], float lifetime);
void emitter_state_set_area(EmitterState* state, const float centre[4], const float half1[4], const float half2[4]);
void emitter_state_set_velocity(EmitterState* state, const float base[4], const float axis1[4], const float axis2[4],
                                const float axis3[4]);
// Transform: 16 floats, row vectors.
void emitter_state_place(EmitterState* state, const EmitterDefinition* definition, const float transform[16],
                         const float step[4]);
// A seed below 0.0 draws the start index from rng.
void emitter_state_apply_definition(EmitterState* state, const EmitterDefinition* definition,
                                    const float transform[16], const float step[4], float seed, GameRandom* rng);
// The definition form of a description (the bone-attachment fields zero, the velocity time
// scale that of the description).
void emitter_definition_from_description(EmitterDefinition* out, const EmitterStateDescription* description);
int emitter_state_create(EmitterState* state, const EmitterStateDescription* description, const float transform[16],
                         const float step[4], GameRandom* rng);
// Writes bounds_min and bounds_max.
void emitter_state_bounds(EmitterState* state);
int emitter_state_advance(EmitterState* state, float dt);
// One step of 1/rate seconds (the texture phase always moves by 1/60 s); 22 also for a
// rate of 0 or below.
int emitter_fade_step(EmitterState* state, int32_t rate);

// The curve term k(t) as three rounded steps (multiply, subtract, multiply); callers cap t.
float emitter_curve(float t);
