// The snowfall world job: falling snow in every camera view of a race. Six layers per
// view (four near layers drawn by the renderer's world job command, two far layers drawn
// as sprites) drift inside wrapping boxes whose density, speed and colour follow the
// view's weather values each update. The job is an effect node of bucket 2; what it reads
// of the course, the camera views and the renderer comes through SnowfallNeighbours,
// whose unbuilt entries answer 129. Engine thread, strict single precision.
#pragma once

#include <stdint.h>

#include "game/actors/effect_node.h"
#include "host/common/log.h"

struct GameRandom;

enum : uint32_t {
  SNOWFALL_BUCKET = 2,
  SNOW_LAYERS_PER_VIEW = 6,
  SNOW_VIEWS_MAX = 2,
  SNOW_LAYER_SLOTS = SNOW_LAYERS_PER_VIEW * SNOW_VIEWS_MAX,
  SNOW_KIND_NEAR = 0,
  SNOW_KIND_FAR = 1,
  SNOW_SEED_RANGE = 30000,
  SNOW_ZONE_VALUES = 19,  // the kind-12 values a view setting reads (0..18)
  SNOW_SINE_ENTRIES = 640,
};

struct SnowLayer {
  uint32_t view;
  uint32_t kind;
  int32_t count;  // flakes to draw; 0 draws nothing
  float size;     // edge of the wrapping box
  float speed;
  float near_size;    // near: flake size; far: sprite size
  float alpha_value;  // the draw record's first colour word
  float fall;
  float position[4];
  float target[4];
  float previous[4];
  float matrix[16];  // the base matrix with rows 0..2 scaled by size
  uint32_t seeds[3];
  float phase;   // seconds to the next re-seed
  float period;  // seconds of the current drift period
  float colour[3];
  uint8_t first;  // 1 until the first re-seed copied target into previous
};

// The layer draw record the near command and the far sprites read.
struct SnowDrawRecord {
  float n[3];
  float alpha_value;
  float colour[3];
  int32_t count;
  uint32_t seed;
  float f[3];
  float near_size;
  float f_top[3];  // f + 1
  float size;
  float matrix[16];
};

// What the job reads of a course and its views at open, update and draw.
struct SnowfallWorld {
  const float* sine;           // the shared 640-entry sine table
  GameRandom* particle_random; // the render settings' particle random source (layer seeds)
  uint32_t* snow_state;        // the render settings' snow generator word
  float base_matrix[16];
  float fall_axis[4];
  uint32_t neutral;       // the render neutral flag: no snow
  uint32_t race_views;    // the race session's view count
  uint32_t view_count;    // the camera view set's view count
  uint32_t active_count;  // the camera view set's active views
  uint32_t sets_ready;    // the zone parameter sets are set up
  uint32_t zone_setup_word;  // reported on a failed update
};

struct SnowfallNeighbours {
  void* context;
  // The entry weight and kind-12 values of view j's zone parameter set (entry 6 + j): 120
  // when the set is missing, not of kind 12 or without its world.
  int (*zone_values)(void* context, uint32_t view, float* weight, float values[SNOW_ZONE_VALUES]);
  // The kind of view j's kind-12 set (-1 absent) and whether it has its world (-1 absent).
  void (*zone_report)(void* context, uint32_t view, int32_t* kind, int32_t* world);
  // Whether the view's lens-snow camera view exists, and its snow level.
  int (*lens_snow_exists)(void* context, uint32_t view);
  int (*lens_snow_set)(void* context, uint32_t view, float level);
  // The game loop's step rate.
  int (*step_rate)(void* context, int32_t* rate);
  // Bucket 2 of the gameplay context's effect buckets.
  int (*insert)(void* context, EffectNode* node);
  int (*unlink)(void* context, EffectNode* node);
  // The near layers' world job effect command.
  int (*near_draw)(void* context, const SnowDrawRecord* record);
  // count points of three floats from the point data at word seed; null when refused.
  const float* (*point_data)(void* context, uint32_t seed, int32_t count);
  // One sprite at v, width and height size, uv (0, 0)..(1, 1), colour (alpha, r, g, b).
  int (*sprite)(void* context, const float v[4], float size, const float colour[4]);
};
const SnowfallNeighbours* snowfall_neighbours_unbuilt(void);
// The process-wide table an open without its own takes (null restores the stand-ins);
// the previous one.
const SnowfallNeighbours* snowfall_neighbours_install(const SnowfallNeighbours* ops);
const SnowfallNeighbours* snowfall_neighbours(void);
// The entries of landed code over the stand-ins: the step rate of the current game module.
void snowfall_fill_neighbours(SnowfallNeighbours* ops);

struct SnowfallJob {
  EffectNode node;  // first
  const SnowfallNeighbours* ops;
  SnowfallWorld* world;
  SnowfallJob** link;  // the context's link to the job
  SnowLayer* layers[SNOW_LAYER_SLOTS];  // 0..5 view 0, 6..11 view 1; empty slots null
  float last_camera[SNOW_VIEWS_MAX][4];
  LogCap failure_cap;          // the failure lines printed
  uint64_t failures_dropped;   // failure lines past the cap, reported at the release
};

// The process-wide override switch: while non-zero every view uses one fixed setting.
extern uint32_t snowfall_override;

// wrap(v) into the box of edge size; exactly +-size/2 stays.
float snow_wrap(float v, float size);
// One draw of the snow generator: a value in [0, 1).
float snow_random(uint32_t* state);
// The 16-float view setting S from the entry weight and kind-12 values.
void snowfall_view_setting(float weight, const float z[SNOW_ZONE_VALUES], uint32_t neutral, uint32_t override_on,
                           float out[16]);
void snow_layer_init(SnowLayer* layer, uint32_t index, GameRandom* random, const float base[16]);

// Creates the job into *link (16 when it exists): 22 for missing parts, 129 for a race
// view count other than 1 or 2, 120 when it differs from the view set's; the insertion's
// error frees the job; 12 without memory (layers made so far stay for the release).
// Without ops the installed table is used.
int snowfall_open(SnowfallJob** link, SnowfallWorld* world, const SnowfallNeighbours* ops);
// 0 without a job; otherwise the release's error.
int snowfall_close(SnowfallJob** link);
EffectResult snowfall_release(SnowfallJob* job);
// Every layer re-seeds on the next update with previous = target.
int snowfall_reseed(SnowfallJob* job);
// The layer step; 22 for a step rate of 0 or less (layers unchanged).
int snowfall_step_layers(SnowfallJob* job);
// The step; a failure is printed (capped) and returned, never latched.
EffectResult snowfall_update(SnowfallJob* job);
// The far layer's sprites.
int snow_layer_draw_far(const SnowfallNeighbours* ops, const SnowDrawRecord* record);
// The record of a layer for a camera forward vector (the layer position must be wrapped).
void snow_draw_record_build(const SnowLayer* layer, const float forward[3], const float m[16],
                            SnowDrawRecord* out);

const EffectNodeOps* snowfall_node_ops(void);

// The layers of one view from a camera at camera (its forward vector forward) with the
// current matrix m (translation already the base one): each layer's box follows the
// camera's motion since the last draw (not stored while frozen); near layers go to the
// world job command (5 when refused), far ones to sprites. The first error stops the walk.
// The render-state and matrix stack pushes around it belong to the renderer's draw entry.
int snowfall_draw_view(SnowfallJob* job, uint32_t view, const float camera[4], const float forward[3],
                       const float m[16], int frozen);
