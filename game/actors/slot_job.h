// The gameplay slot job: the course's waving meshes. World objects whose model is a flat
// quad are drawn as a grid of 8 columns by 2 or 5 rows rippling in one shared, slowly
// changing wind. Objects with the same wave description (in the same world) share a
// slot: one dynamic mesh and one animation. The job is an effect node of bucket 2, which
// updates and draws it every frame. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/actors/effect_node.h"
#include "host/common/results.h"

struct GameModule;
struct GameplayContext;
struct WorldConstants;
struct WorldObject;
struct WaveSettings;

enum : uint32_t {
  SLOT_JOB_BUCKET = 2,
  WAVE_SLOTS = 15,
  WAVE_SLOT_OBJECTS = 60,
  WAVE_COLUMNS = 8,
  WAVE_VERTICES_MAX = 40,
  WAVE_PARAMETERS_SIZE = 224,
  WAVE_PARAMETERS_READ = 104,  // words 0..25: what the description reads of the record
  WAVE_DESCRIPTION_SIZE = 88,
  WAVE_RENDER_BLEND = 5,
  WAVE_WORLD_NONE = 0xFFFFFFFFu,
};

// The key of a slot, byte-compared: built from the script's wave parameters.
struct WaveDescription {
  uint8_t attach_first;  // the first column hangs fixed
  uint8_t attach_last;   // the last column hangs fixed
  uint8_t first_row_pinned;
  uint8_t key_word;      // part of the key only
  float speeds[4];       // wave phase per step
  float amplitudes[4];
  float numbers[4];      // waves across the width
  float calm[3];         // offset in no wind
  float full[3];         // offset in full wind
  float base_response;   // share of the wind felt in calm air
  float scroll[2];       // texture offsets per step
};
static_assert(sizeof(WaveDescription) == WAVE_DESCRIPTION_SIZE, "a wave description is 88 bytes");

// An object as the job keeps it: its world and its world handle.
struct SlotJobObject {
  WorldObject* object;
  uint32_t world_id;
  uint32_t handle;
};

struct WaveSlot {
  WaveDescription description;
  uint32_t world_id;  // WAVE_WORLD_NONE for an empty slot
  uint32_t active;
  WorldObject* objects[WAVE_SLOT_OBJECTS];  // each holds one borrow
  uint32_t handles[WAVE_SLOT_OBJECTS];
  uint64_t object_count;
  void* mesh;
  float* grid;  // rows x 8 base positions of 3 floats
  uint32_t columns;
  uint32_t rows;
  uint32_t parity;  // uploads on frames of this parity
  float columns_less_one;
  float rows_less_one;
  float phases[4];
  float offsets[2];
  float previous[WAVE_VERTICES_MAX][3];
  float current[WAVE_VERTICES_MAX][3];
  uint32_t vertex_count;
};

struct SlotJob {
  EffectNode node;  // first
  WaveSlot slots[WAVE_SLOTS];
  GameplayContext* context;
  GameModule* module;
  const WorldConstants* const* draw_record;  // the course's world draw record slot
  SlotJob** slot;                            // where the job was created
  void* effects;                             // the effect buckets holding the node
  float wind;
  float wind_base;
  float wind_delta;
  float wind_phase;
  uint64_t update_time;  // monotonic ns of the last update; 0 while animation is off
  int32_t step_rate;     // 0 before the first wind step
  int32_t pending_slot;  // -1: none; a slot whose first object is being set up
  WorldObject* pending_object;
  int32_t release_slot;  // -1: none; a slot whose mesh waits for the renderer
  uint32_t release_world;
  uint32_t release_handle;
  uint64_t members;  // class-10 actors linked to the job; UINT64_MAX is full
  uint32_t closing;
  uint32_t restoring;
};

// What a draw of the job takes.
struct SlotJobDrawRequest {
  void* draw_context;
  void* view;
  void* command_list;
  uint64_t draw_time;  // monotonic ns
};

// The description from the 224-byte parameter record of size bytes at the module's step
// rate: 22 for missing arguments, a record shorter than the 104 bytes read, or a rate of 0
// or less.
int wave_description_build(const uint8_t* parameters, uint64_t size, int32_t step_rate, WaveDescription* out);

// The wave of a slot at a wind into rows x 8 vertices, from its base grid, with the sine
// table of 640 entries (entry i + 128 the cosine of entry i).
void wave_evaluate(const WaveSlot* slot, float wind, float amplitude_scale, const float* sine,
                   float out[][3]);

// The interpolation of a draw between two updates: (draw - update) x rate / 1e9, capped at
// 1; 1 for a zero, missing or reversed time or a rate of 0 or less.
float clock_progress(uint64_t update_time, uint64_t draw_time, int32_t step_rate);

// Creates the job into an empty slot for an initialised gameplay context with its module
// and inserts it into bucket 2 of the effect buckets (its error is returned). 22 for a
// full slot or missing links.
int slot_job_create(SlotJob** slot, GameplayContext* context, const WorldConstants* const* draw_record,
                    void* effect_buckets);
// The release through the slot: done clears it; 16 while not done.
int slot_job_destroy(SlotJob** slot);
// 16 while class-10 members remain, while restoring, while an addition or a release is
// pending, or while a mesh cannot be released yet (retried on the next call). *done 1 once
// the job is freed; the gameplay context's link and the creation slot are cleared.
int slot_job_release(SlotJob* job, int* done);
// Clears slots *progress..14, resumable: 16 leaves *progress at a slot whose mesh cannot
// be released yet. *out 1 when every slot is clear. 22 for a progress above 15; 16 while
// closing or restoring.
int slot_job_clear(SlotJob* job, uint32_t* progress, int* out);

// The class-10 members: join answers 120 while the job closes or at the full mark, 16
// while it restores; leave answers 22 when no member is counted.
int slot_job_member_join(SlotJob* job);
int slot_job_member_leave(SlotJob* job);

// Puts the object into the slot of its description. *out 1 when it joined a slot; 0 with
// *out 0 when no slot matches and none is free (the object stays unanimated). 22 while
// closing, for missing arguments, an object already in a slot or a module rate of 0 or
// less; 16 while an addition, a
// release or a restore is pending, or when the borrow is refused; 28 for a full slot; the
// mesh build's error (5 for a refused mesh, 12, the quad's).
// The wave parameters are size bytes (22 when shorter than the description reads).
int slot_job_object_add(SlotJob* job, const SlotJobObject* object, const uint8_t* wave_parameters, uint64_t size,
                        int* out);
// Takes the object out of its slot. *out 1 when it was found (or its slot's pending
// release finished). 16 while restoring, while another object's release is pending, or
// when the emptied slot's mesh cannot be released yet (the release is then pending).
int slot_job_object_remove(SlotJob* job, const SlotJobObject* object, int* out);
// Drops a pending addition of the object: 16 while another object's addition is pending
// or its slot's mesh cannot be released yet.
int slot_job_pending_cancel(SlotJob* job, const WorldObject* object);

// The wind: 16 while closing, restoring or pending; the course data's error; 34 for a
// course id outside 0..22; 22 for a module rate of 0 or less (wind and phases unchanged).
int slot_job_wind_step(SlotJob* job);
// The per-frame update: the wind step, then every animated slot.
int slot_job_update(SlotJob* job);
// The per-frame draw.
int slot_job_draw(SlotJob* job, const SlotJobDrawRequest* request);

const EffectNodeOps* slot_job_node_ops(void);

// ---- replay record: 15 slot headers of 96 bytes, each followed by its handles ----

enum : uint32_t {
  WAVE_SLOT_RECORD_SIZE = 96,
};

struct ActorSpawnContext;

// A restore being staged: the slots read, their objects once resolved, and how far the
// commit has come. The first failure is latched and answered by every later call.
struct SlotJobStaging {
  SlotJob* job;
  const ActorSpawnContext* tables;  // where the handles resolve
  WaveSlot slots[WAVE_SLOTS];
  uint32_t read_slot;    // the next slot to read; 15 when read
  uint32_t resolved;     // 1 once every handle is borrowed and the meshes built
  uint32_t commit_slot;  // the next live slot to replace
  int32_t error;
};

// Writes every slot (empty ones too) to a memory stream: 22 without the gameplay context,
// module or world draw record; 16 while closing, pending or restoring; 34 for a slot of
// more than 60 objects.
int slot_job_save(SlotJob* job, void* stream);
// Reads the slots into a staging record created on the first call: 22 for a job that is
// not its gameplay context's; 16 while closing, pending, restoring or with class-10
// members. While the record exists the job restores and counts one member. 34 for a
// count above 60. *out 1 once every slot is read.
int slot_job_restore_read(SlotJobStaging** staging, SlotJob* job, const ActorSpawnContext* tables, void* stream,
                          int* out);
// Resolves (120) and borrows (16) every handle, 129 for one named twice, builds the meshes,
// then replaces the live slots one by one (16 while a live mesh is held; call again).
// Handles resolve only in the course's own tables: 120 for others or ones being rebuilt.
// *out 1 once done: the staging record is freed and the slot cleared.
int slot_job_restore_commit(SlotJobStaging** staging, int* out);
// Undoes a staged restore: live slots already replaced are cleared, staged ones released
// (16 while a mesh is held; call again). The result carries done and the staging error.
int slot_job_restore_cancel(SlotJobStaging** staging, StepResult* result);
int slot_job_restore_error(const SlotJobStaging* staging);
