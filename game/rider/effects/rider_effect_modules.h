// The rider effect modules: each turns a rider's motion, pose and state into the record
// that the rider drawing shows (planes, air ribbon, anger halo, pulse, hand glow, board
// trail, board sparks, boost streaks). They share one effect random state, so the order of
// modules, riders and draws is part of what a replay reproduces. A module that fails
// returns its code and leaves what it wrote before. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/rider/effects/rider_trail.h"
#include "game/rider/model/rider_effects.h"
#include "game/rider/record/rider_record.h"

struct AnimDirectory;
struct EmitterState;
struct GameDataService;
struct GameplayContext;
struct ModelInstance;

// ---- the effect random generator ------------------------------------------------------------------

enum : uint32_t { EFFECT_RANDOM_FIRST = 0, EFFECT_RANDOM_SECOND = 1, EFFECT_RANDOM_THIRD = 2 };

// state = ((state * A + C) & 0x7FFFFF) | 0x3F800000 (wrapping at 32 bits); the float of
// those bits minus 1.0, in [0, 1). A variant above 2 takes the first.
float effect_random_unit(uint32_t* state, uint32_t variant);

// ---- what the modules read of the render settings -------------------------------------------------

enum : uint32_t { RIDER_COLOUR_SLOTS = 8 };

struct RiderColourEntry {
  float effect[4];  // the sparks' and spray's colour
};

struct RiderEffectView {
  uint32_t* random;                  // the shared effect random state
  const RiderColourEntry* colours;   // RIDER_COLOUR_SLOTS entries, by selection slot
  float rsqrt_three[4];              // the normalising constants, lane by lane
  float rsqrt_half[4];
  float transform_row[4];            // the fourth row of a bone rotation
  // What setting the spark emitter up again hands on.
  const void* view_transforms;
  void* particle_context;
  const void* world_params;
};

// ---- skeleton access ------------------------------------------------------------------------------

// The rider's model instance: 120 without model, instance or bone table.
int effect_model_of(const Rider* rider, ModelInstance** out);
// The 4 x 4 matrix of a bone of the skeleton binding (RIDER_BONE_*), rows 0..2 its axes and
// row 3 its position, from the first table (second = 0) or the second: 120 without model,
// instance, table or a bone index in 0..count-1.
int effect_bone_matrix(const Rider* rider, uint32_t bone, int second, const float** out);

// ---- scene drawing services the modules call ------------------------------------------------------


// Scene drawing owns the trail strip's texture positions and the spark particle emitters;
// until it is built each entry answers 129.
struct RiderEffectSceneOps {
  int (*trail_segment_texture)(RiderTrail* trail, uint32_t point, const float values[3]);
  // Sets the emitter up again from its definition (lifetime, library, view, context, world).
  int (*particle_emitter_setup)(void* emitter, const void* definitions, const RiderEffectView* view);
  // Null velocity and colour: the emitter follows without spawning.
  int (*particle_trail_emit)(void* emitter, const float position[4], const float* velocity, const float* colour,
                             int emit, float step);
};
const RiderEffectSceneOps* rider_effect_scene_ops(void);
const RiderEffectSceneOps* rider_effect_scene_ops_unbuilt(void);
// Null puts the unbuilt table back; returns the one installed before.
const RiderEffectSceneOps* rider_effect_scene_ops_install(const RiderEffectSceneOps* ops);

// ---- tint requests --------------------------------------------------------------------------------

enum : uint32_t { RIDER_TINT_REQUESTS = 5 };

struct RiderTintRequest {
  float scale[3];
  float colour[4];
};
struct RiderTintList {
  uint8_t flag;
  int32_t count;  // 0..5
  RiderTintRequest requests[RIDER_TINT_REQUESTS];
};
// The rider's list, in its visual part.
RiderTintList* rider_tints_of(Rider* rider);
// Sets the flag and appends one request: 0; 22 for null; 34 with five already there.
int rider_tint_request(RiderTintList* list, const float scale[3], const float colour[4]);

// ---- planes ---------------------------------------------------------------------------------------

// The planes-and-air sub-block: air scroll factor, a second value, two more (the fourth's
// bits are the planes' always-on flag).
struct RiderPlanesParams {
  float values[4];
};

int rider_planes_update(PlanesRecord* planes, Rider* rider, const RiderPlanesParams* params, RiderTintList* tints);

// ---- air ribbon -----------------------------------------------------------------------------------

enum : uint32_t { AIR_RIBBON_ENTRIES = 25 };

// The same words as the visual build's RiderRibbon.
struct AirRibbon {
  float (*entries)[2][4];  // AIR_RIBBON_ENTRIES pairs
  int32_t head;            // 0..24
  int32_t count;
  float scroll;  // 0..1
  int32_t max_count;
};
AirRibbon* rider_air_ribbon_of(Rider* rider);

int rider_air_ribbon_update(AirRibbon* ribbon, Rider* rider, uint32_t tick, const RiderPlanesParams* params);

// ---- anger halo -----------------------------------------------------------------------------------

enum : uint32_t { ANGER_HALO_PLAYERS = 2, ANGER_POP_STEPS = 41, ANGER_PEAK_STEPS = 31, ANGER_RISE_STEPS = 24 };

struct AngerHalo {
  float intensity;
  float colour[4];
  float scale1;
  float scale2;
  int32_t relation;
  int32_t pop;   // 0..40
  int32_t peak;  // 0..30
  int32_t rise;  // 0..23
};
static_assert(sizeof(AngerHalo) == 44, "one half of the anger block");

struct RiderAngerParams {
  float colours[4][4];
};

// One local player as the gameplay lists it.
struct AngerLocalPlayer {
  const void* record;         // null: missing
  Rider* const* rider_link;   // null: missing; *rider_link null: no rider
};
struct AngerLocalPlayers {
  const void* list;  // null: missing
  const int32_t* state_word;
  uint32_t count;
  AngerLocalPlayer players[4];
};

// The gameplay's local players and the relation between two selection slots, answering
// 129 until their owners fill them, and the race session's step context (its own call by
// default).
struct RiderHaloOps {
  int (*local_players)(GameplayContext* gameplay, AngerLocalPlayers* out);
  int (*relation)(const RiderStepContext* context, uint32_t i, uint32_t j, int32_t* out);
  int (*step_context)(GameplayContext* gameplay, RiderStepContext* out);
};
const RiderHaloOps* rider_halo_ops(void);
const RiderHaloOps* rider_halo_ops_unbuilt(void);
const RiderHaloOps* rider_halo_ops_install(const RiderHaloOps* ops);

// The curve tables, indexed by the counters.
extern const float kAngerP1[ANGER_POP_STEPS], kAngerP2[ANGER_PEAK_STEPS], kAngerP3[ANGER_RISE_STEPS];
extern const float kAngerQ1[ANGER_POP_STEPS], kAngerQ2[ANGER_PEAK_STEPS], kAngerQ3[ANGER_RISE_STEPS];

int rider_anger_halo_update(AngerHalo** block, Rider* rider, const RiderAngerParams* params, GameplayContext* gameplay,
                            GameDataService* game_data);

// ---- pulse ----------------------------------------------------------------------------------------

struct PulseRecord {
  float phase;
  float a[4];
  float b[4];
  float current[4];
};

static_assert(sizeof(PulseRecord) <= sizeof(((RiderVisuals*)nullptr)->pulse), "the pulse fits the rider's slot");
// The records as the visual build leaves them in the rider: the pulse in its slot, and the
// pointer to the two anger halves.
PulseRecord* rider_pulse_of(Rider* rider);
AngerHalo** rider_anger_block_of(Rider* rider);

void rider_pulse_update(PulseRecord* pulse, const Rider* rider, float rate);

// ---- hand glow ------------------------------------------------------------------------------------

// Radius factor, smallest size, largest size, brightness, offset along the bone.
struct RiderGlowParams {
  float values[5];
};

int rider_glow_update(GlowRecord* glow, Rider* rider, const AnimDirectory* bank, const RiderGlowParams* params,
                      const RiderEffectView* view);

// ---- board trail ----------------------------------------------------------------------------------

enum : uint32_t {
  TRAIL_ROWS = 6,
  TRAIL_SEGMENTS = 64,
  TRAIL_GAPS = 48,
  TRAIL_FLAG_WRITTEN = 15,
  TRAIL_FLAG_FADED = 8,
  RIDER_SURFACE_KINDS = 19,
};

// The trail record (game/rider/effects/rider_trail.h) sits in the rider's visual part;
// scene drawing makes, resets and frees its arrays.
static_assert(sizeof(RiderTrail) <= sizeof(((RiderVisuals*)nullptr)->trail), "the trail fits the rider's slot");

RiderTrail* rider_trail_of(Rider* rider);

int rider_board_trail_update(RiderTrail* trail, Rider* rider, const AnimDirectory* bank,
                             const RiderTrailParams* params, const RiderEffectView* view);

// ---- board sparks ---------------------------------------------------------------------------------

struct RiderSparkParams {
  float velocity_carry;
  float side_speed;
  uint32_t switches[2];
};

// The two switches of a surface row the sparks read.
struct SparkSurface {
  uint32_t sparks;
  uint32_t mode4_sparks;
};

// The four values after the spark definition's 220 bytes in the shared parameters.
const RiderSparkParams* rider_spark_params_of(const RiderEffectParams* params);

int rider_sparks_update(SparkRecord* record, Rider* rider, const RiderSparkParams* params, const RiderEffectView* view,
                        uint32_t rate, const SparkSurface* surfaces, uint32_t surface_count);

// ---- boost streaks --------------------------------------------------------------------------------

// Half length, half width, 400, 200, long, short, wide, narrow, 10, 100; four scroll
// rates; the ring switch and a further one; the texture switches for 60, 59 and 58.
struct RiderBoostParams {
  float values[10];
  float rates[4];
  int32_t switches[2];
  uint32_t textures[3];
};

const RiderBoostParams* rider_boost_params_of(const RiderEffectParams* params);

int rider_boost_update(BoostStreaks* streaks, Rider* rider, const AnimDirectory* bank, const RiderBoostParams* params,
                       const RiderEffectView* view);
// For the drawing: 22 without ring; 34 for a count above 20 or head above 19; 120 when one
// of the newest count bars is not valid.
int boost_ring_check(const BoostStreaks* streaks);

// ---- snow spray -----------------------------------------------------------------------------------

enum : uint32_t { SPRAY_DUST_BONES = 30, SPRAY_CLIMATE_VALUES = 12, RIDER_CAMERA_VIEWS = 2 };

// The effect fields of a surface row the spray reads.
struct SpraySurface {
  uint32_t skid;          // skid switch
  float skid_lift;
  float spray_chance;     // emitter 3
  float mist;             // mist amount
  uint32_t landing;       // landing switch
  uint32_t landing_deep;  // landing deep switch
  float landing_decay;
  float edge_a;  // emitter 2
  float edge_b;  // emitter 1
  uint32_t strands;  // strand switch
  float strand_speed[2];
};

// One selection slot's climate record: its count must be 12; value 11 cools the breath.
struct RiderClimateRecord {
  uint32_t count;
  float values[SPRAY_CLIMATE_VALUES];
};

// What the spray reads of the render settings beside the effect view: the spray settings
// R1..R13 (random lifts, spread, impact spread, carry and direction gain, strand lift and
// factors, side-angle gain, edge offset and gain, carve random factor), the breath base
// velocity, the rest position and the climate records by selection slot.
struct RiderSpraySettings {
  const RiderEffectView* view;
  float r[13];  // r[0] is R1
  float breath_base[4];
  float rest[4];
  const RiderClimateRecord* climates;  // RIDER_COLOUR_SLOTS records
};

// A camera view as the shake reads and writes it.
struct CameraShakeView {
  float position[4];
  float sensitivity;
  float shake;
};
struct RiderCameraViews {
  uint32_t count;  // at most RIDER_CAMERA_VIEWS
  CameraShakeView* views[RIDER_CAMERA_VIEWS];
};

// Radius, speed start, sensitivity floor and gain.
struct RiderShakeParams {
  float radius;
  float speed_start;
  float sensitivity_floor;
  float gain;
};
const RiderShakeParams* rider_shake_params_of(const RiderEffectParams* params);

// The rider's strands belong to scene drawing: the current point of the current strand
// (*has 0 when the rider has none; 120 for a strand or point out of range). Unbuilt: 129.
struct RiderSprayOps {
  int (*strand_point)(const Rider* rider, int* has, float out[4]);
};
const RiderSprayOps* rider_spray_ops(void);
const RiderSprayOps* rider_spray_ops_unbuilt(void);
const RiderSprayOps* rider_spray_ops_install(const RiderSprayOps* ops);

// The dust bones' names in walking order.
extern const char* const kSprayDustBones[SPRAY_DUST_BONES];

// Module 6: refreshes the set's spray state, then feeds every enabled emitter in the order
// group 1-2, 3, 0, 4, group 5-6, 7, 9, 8. 22 for missing arguments or a count other than
// 10; 34 for a surface kind above 18 or a count of rows short of it; 120 for an empty
// emitter handle; the first failing emitter's code.
int rider_spray_update(RiderEmitterSet* set, Rider* rider, DrawContext* draw, const AnimDirectory* bank,
                       const RiderEffectParams* params, const RiderSpraySettings* settings,
                       const SpraySurface* surfaces, uint32_t surface_count, RiderCameraViews* views);
// The shared state: configure and dust bones when due, side sign, edge, speed, activity,
// board, the braking impact, the variant's enables and the slot's colour.
int rider_spray_prepare(RiderEmitterSet* set, Rider* rider, DrawContext* draw, const RiderSpraySettings* settings,
                        const SpraySurface* surfaces, uint32_t surface_count);
// Moves a spawn point along the board by the side sign, with first-variant draws.
void spray_point_jitter(RiderEmitterSet* set, const RiderEffectView* view, float position[4]);
// 22 with more than two views; 120 for a missing view.
int camera_shake_from_impact(RiderCameraViews* views, const RiderShakeParams* shake, float strength,
                             const float position[4]);
