// The avalanche, environment and idle world jobs: effect nodes the presentation's staged
// load creates (one per load state 12, 13, 14) and its close releases. The avalanche job
// (bucket 6) drives the game module's avalanche system each update and draws its chunks'
// particles; the environment job (bucket 3) copies each view's zone parameters into the
// render settings, draws the terrain patches collected during the scene draw and lays a
// tint over each view; the idle job (bucket 4) holds its place. What they reach of the
// effect buckets, the course's render settings and the renderer comes through
// WorldJobNeighbours, whose unbuilt entries answer 129. Engine thread, strict single
// precision.
#pragma once

#include <stdint.h>

#include "game/actors/effect_node.h"

struct AvalancheSystem;
struct GameModule;
struct PresentationRecord;

enum : uint32_t {
  AVALANCHE_JOB_BUCKET = 6,
  ENVIRONMENT_JOB_BUCKET = 3,
  IDLE_JOB_BUCKET = 4,
  WORLD_JOB_STATE_AVALANCHE = 12,
  WORLD_JOB_STATE_ENVIRONMENT = 13,
  WORLD_JOB_STATE_IDLE = 14,
  ENVIRONMENT_TOKEN_BUFFERS = 16,
  ENVIRONMENT_PATCHES_MAX = 512,
  ENVIRONMENT_VIEWS_MAX = 2,
  ENVIRONMENT_ZONE_FIRST_KIND = 4,  // the update reads the sets of kinds 4..12
  ENVIRONMENT_ZONE_KINDS = 9,
  ENVIRONMENT_ZONE_VALUES = 16,
  ENVIRONMENT_PROGRAM_ENTRY = 95,
  ENVIRONMENT_PROGRAM_VALUE = 55,
  ENVIRONMENT_VIEW0_PROGRAM = 68,
  ENVIRONMENT_PROGRAM_INDEX_MAX = 80,
  ENVIRONMENT_PROGRAMS = 96,
  ENVIRONMENT_DRAW_VIEWS = 8,
  AVALANCHE_RELOAD_NAME = 24,
  AVALANCHE_RELOAD_COURSES = 22,
};

// The course's terrain patch list the environment pass collects into.
struct TerrainPatchList {
  void* patches[ENVIRONMENT_PATCHES_MAX];
  uint32_t count;
  uint32_t in_use;
  uint32_t hold;
};

// What the environment job reads and writes of the course's render settings and their
// draw context. The renderer reads the blocks; this job only fixes which values go where.
struct EnvironmentKind5 {
  uint32_t mode;
  float value;
  float values[2];
  float scale;
  float triple[3];
};
struct EnvironmentSettings {
  uint32_t live;               // live for the course
  uint32_t view_count;         // the draw context's
  uint32_t current_view;       // the draw context's current view
  uint32_t generation;         // the settings' generation word
  uint32_t renderer_generation;
  uint32_t neutral;            // the render neutral flag
  uint32_t view_byte;
  uint32_t patch_word;         // per frame, cleared by the update
  uint32_t patch_pass;         // cleared at the job's open
  uint32_t hold_value;         // the settings' hold value, taken by the collect
  uint32_t base_hold;          // the base render state's hold value, taken by the draw
  uint32_t has_base_state;
  uint32_t program_table_present;
  uint32_t programs[ENVIRONMENT_PROGRAMS];
  uint32_t hold5, hold6, hold7;
  EnvironmentKind5 kind5;
  float colour[3];
  float add[3];
  float level12;
  uint32_t flash_gate;
  float flash_level;
  float flash_colour[3];
  uint32_t flash_mode;
  float kind6[7];
  float weight[ENVIRONMENT_VIEWS_MAX];  // the entries' weights (6 and 7)
  // Per view of the draw context: word 0 the program index, 1..15 the environment values.
  uint32_t view_program[ENVIRONMENT_DRAW_VIEWS];
  float view_env[ENVIRONMENT_DRAW_VIEWS][16];
  uint32_t replay_state;       // the context's replay manager's state
  uint32_t has_replay_manager;
  TerrainPatchList patch_list;
};

// One quad of the tint overlay over a view's part of the 640 x 480 screen.
struct TintQuad {
  float x, width;
  uint32_t colour[4];    // red, green, blue, alpha
  uint64_t keep, set;    // the pushed render state's flag bits
  float multiplier[4];   // colour quad only: (1.0, red, green, blue)
  uint32_t is_flash;
};

struct AvalancheDrawOptions {
  int32_t words[7];
};

// The render-state flag masks of the terrain job command (kept bits, set bits).
enum : uint64_t {
  ENVIRONMENT_PATCH_KEEP = 0x1FFFFDFF83ull,
  ENVIRONMENT_PATCH_SET = 0x1E0000000002001Cull,
  ENVIRONMENT_TINT_KEEP = 0x1FFFFFFF83ull,
  ENVIRONMENT_TINT_SET = 0x26FFFFE00000005Cull,
};

struct WorldJobNeighbours {
  void* context;
  // The gameplay context's effect buckets: their count (0 while closed), whether a bucket
  // takes nodes, insert and unlink, whether the walk or the retire runs, whether the node
  // is the one its bucket holds.
  uint32_t (*bucket_count)(void* context);
  int (*bucket_refuses)(void* context, uint32_t bucket);
  int (*insert)(void* context, uint32_t bucket, EffectNode* node);
  int (*unlink)(void* context, EffectNode* node);
  int (*buckets_walking)(void* context);
  int (*bucket_holds)(void* context, uint32_t bucket, const EffectNode* node);
  // The avalanche system's course data: the course index and world name of the reload
  // (120 without the file volume), and the reload of "name" itself.
  int (*reload_source)(void* context, uint32_t* course, const char** world_name);
  int (*reload)(void* context, AvalancheSystem* system, const char* name);
  // The links of a run: the gameplay context, render settings, sound system and rumble.
  int (*run_links)(void* context, void** gameplay, void** settings, void** sound, void** rumble);
  // The release of a chunk emitter's point ring: its point count -1, its visible byte 0.
  int (*emitter_free_points)(void* context, void* emitter);
  // Zone parameter set of the given kind (4..12) of entry 6 + view: 120 when missing.
  int (*zone_set)(void* context, uint32_t view, uint32_t kind, const float** values);
  // The animated transform block (33 on a sine-cosine range failure) and the flash step.
  int (*transforms_rebuild)(void* context);
  int (*flash_step)(void* context);
  // Draws. The check of the record (22 for missing parts or another context's command
  // list); the avalanche draw's state, viewport, perspective and camera (the draw
  // context's error or 5); one chunk emitter's particles; the restore.
  int (*draw_check)(void* context, const EffectDrawArgs* record);
  int (*avalanche_draw_begin)(void* context, const EffectDrawArgs* record);
  int (*emitter_draw)(void* context, void* emitter, uint32_t kind, const AvalancheDrawOptions* options);
  int (*draw_end)(void* context, const EffectDrawArgs* record);
  // The terrain job command of the collected patches with the view's program number.
  int (*patch_command)(void* context, const EffectDrawArgs* record, uint32_t program);
  // The tint: the pushes and the ortho view of the quads, 0 when set, 1 when the pixel
  // ortho switch of a target that is not 4:3 failed (the quads are dropped, the pops
  // still run), 2 when the stacks are unusable (nothing pushed, nothing drawn), else the
  // error; each quad; the pops (the draw context's error or 5).
  int (*tint_begin)(void* context, const EffectDrawArgs* record, float x, float width);
  int (*tint_quad)(void* context, const EffectDrawArgs* record, const TintQuad* quad);
  int (*tint_end)(void* context, const EffectDrawArgs* record);
  // The terrain job command pool of the settings' draw context: 0 idle, 16 busy, 120
  // without its chain.
  int (*command_pool_idle)(void* context);
};
const WorldJobNeighbours* world_job_neighbours_unbuilt(void);
// The process-wide table a site without its own takes (null restores the stand-ins); the
// previous one.
const WorldJobNeighbours* world_job_neighbours_install(const WorldJobNeighbours* ops);
const WorldJobNeighbours* world_job_neighbours(void);

struct AvalancheJob;
struct EnvironmentJob;
struct IdleJob;

// What the jobs share: the presentation (state, cancel flag, context and its module),
// the environment's settings and the three links.
struct WorldJobSite {
  PresentationRecord* presentation;
  const WorldJobNeighbours* ops;   // null: the installed table
  EnvironmentSettings* settings;   // null: the world holder has none
  AvalancheJob* avalanche;
  EnvironmentJob* environment;
  IdleJob* idle;
};

struct AvalancheJobData {
  uint8_t* buffer;
};
struct AvalancheJob {
  EffectNode node;  // first
  WorldJobSite* site;
  AvalancheJobData* data;
  uint32_t state;       // 0..4
  uint32_t run_cursor;  // next run slot of the advance
  uint32_t retired;
  uint32_t error;       // latched until the release
  uint32_t release_error;
};

struct EnvironmentJobData {
  uint8_t* tokens[ENVIRONMENT_TOKEN_BUFFERS];
  TerrainPatchList** cell;
};
struct EnvironmentJob {
  EffectNode node;
  WorldJobSite* site;
  EnvironmentJobData* data;
};

struct IdleJob {
  EffectNode node;
  WorldJobSite* site;
  uint8_t* data;
};

// Set-up and release for the presentation's load and close.
int world_job_avalanche_open(WorldJobSite* site);
int world_job_environment_open(WorldJobSite* site);
int world_job_idle_open(WorldJobSite* site);
int world_job_avalanche_close(WorldJobSite* site);
int world_job_environment_close(WorldJobSite* site);
int world_job_idle_close(WorldJobSite* site);

// The scene draw's collect of a terrain patch flagged for the environment pass.
int environment_patch_collect(WorldJobSite* site, void* patch);

// The clear of the avalanche's member table when nothing is grouped yet (members of
// groups keep their places: their groups list them) and the avalanche vertex table.
void avalanche_vertex_table_init(GameModule* module);

EffectResult avalanche_job_update(AvalancheJob* job, const EffectUpdateRecord* record);
EffectResult avalanche_job_draw(AvalancheJob* job, const EffectDrawArgs* record);
EffectResult avalanche_job_release(AvalancheJob* job);
EffectResult environment_job_update(EnvironmentJob* job, const EffectUpdateRecord* record);
EffectResult environment_job_draw(EnvironmentJob* job, const EffectDrawArgs* record);
EffectResult environment_job_release(EnvironmentJob* job);
EffectResult idle_job_release(IdleJob* job);
int environment_patch_draw(EnvironmentJob* job, const EffectDrawArgs* record);
int environment_tint_draw(EnvironmentJob* job, const EffectDrawArgs* record);

const EffectNodeOps* avalanche_job_ops(void);
const EffectNodeOps* environment_job_ops(void);
const EffectNodeOps* idle_job_ops(void);

// The presentation's operations that belong to the world jobs, for the table that answers
// its PresentationNeighbours::op: the snowfall's set-up and close, the three job set-ups
// (PRESENT_WORLD_JOB_SETUP arg 0 avalanche, 1 environment, 2 idle), their closes
// (PRESENT_JOB_SLOT_RELEASE arg 0..2, each waiting while its bucket holds it busy) and the
// two later world-job closes (PRESENT_WORLD_JOB_CLOSE arg 0..1: 16 while any job or the
// snowfall is still there). *handled 0 for any other operation (its status 129).
struct SnowfallJob;
struct SnowfallWorld;
struct WorldJobsPresentation {
  WorldJobSite site;
  SnowfallJob* snowfall;
  SnowfallWorld* snow_world;  // null: the snowfall set-up answers 22
};
int world_jobs_presentation_op(WorldJobsPresentation* jobs, uint32_t op, uint32_t arg, int* handled);
