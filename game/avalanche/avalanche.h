// Avalanches: groups of world objects that, once triggered, slide along paths recorded in
// the course's avalanche data, fade in and out, trail snow and rumble as they near the
// rider. The system (game/world/types/avalanche_types.h) lives in the game module from its
// start to its stop; everything runs on the engine thread and nothing here locks. Status
// codes as everywhere (0 ok, 16 busy, 22 bad argument or data too short, 120 a missing
// link, 129 a value out of range).
#pragma once

#include <stdint.h>

#include "game/world/types/avalanche_types.h"
#include "gfx/world/world_slots.h"
#include "host/common/results.h"

AvalancheControl* avalanche_control_get(void);

int avalanche_system_init(AvalancheSystem* system);
int avalanche_system_shutdown(AvalancheSystem* system);
// The game module's entry for its avalanche block: 22 when the block is too small.
int avalanche_record_init(void* context, void* record, uint32_t size);
int avalanche_record_shutdown(void* context, void* record, uint32_t size);

// One pass over the installed data: validate when write is 0, store when 1.
int avalanche_data_parse(AvalancheSystem* system, int write);
int avalanche_data_apply(AvalancheSystem* system);

int avalanche_member_add(AvalancheSystem* system, int32_t group_id, WorldObject* object, float duration, float fade_in,
                         float fade_out, float speed, int32_t kind);

int avalanche_retire_all(AvalancheSystem* system, const void* requester, int* started, StepResult* result);
int avalanche_retire_poll(AvalancheSystem* system, const void* requester, StepResult* result);
int avalanche_retire_self(AvalancheSystem* system, int* done);

int avalanche_load_request(AvalancheLoadRequest* request, AvalancheSystem* system, const uint8_t* data, uint64_t size,
                           int* done);
int avalanche_unload_request(AvalancheLoadRequest* request, int* done);

int avalanche_chunk_matrix_get(AvalancheSystem* system, const WorldObject* object, float out[16]);
int avalanche_chunk_colour_get(AvalancheSystem* system, const WorldObject* object, const float** colour,
                               const uint8_t** point_colour);

// The controllers' view of the record: chunk i (false past 63 or for a free chunk), and
// the stop flag (1 while the system is not initialised).
struct AvalancheChunkView;
bool avalanche_chunk_view(void* context, const void* record, uint32_t index, AvalancheChunkView* out);
int avalanche_view_stopped(void* context, const void* record);

// Runs.
int avalanche_run_start(AvalancheSystem* system, int32_t group_id, void* context, void* settings, void* sound,
                        AvalancheRumble* rumble, uint32_t* slot);
int avalanche_group_validate(AvalancheSystem* system, const AvalancheGroup* group, void* context,
                             const AvalancheRenderView* settings);
int avalanche_run_advance(AvalancheSystem* system, uint32_t slot);
int avalanche_run_time_validate(const AvalancheRun* run, float time);
int avalanche_chunk_fade(AvalancheChunk* chunk, float time);
int avalanche_chunk_step(AvalancheRun* run, AvalancheChunk* chunk, float time, int check_end, int publish,
                         int* finished);
// What a chunk's catch-up carries from one piece of a bounded step to the next; zeroed
// before the first piece.
struct AvalancheChunkCatchUp {
  float trail_time;
  uint32_t applied;
};
// avalanche_chunk_step(run, chunk, time, 0, 0) in pieces: each call steps at most *budget
// path points (taken off *budget) and sets *reached once the chunk stands at time, with
// the same state, emits and errors the whole step gives.
int avalanche_chunk_step_bounded(AvalancheRun* run, AvalancheChunk* chunk, float time, AvalancheChunkCatchUp* carry,
                                 uint32_t* budget, int* reached);
int avalanche_axis_decode(float out[4], const uint8_t* point);
int avalanche_chunk_release(AvalancheChunk* chunk, int force, const AvalancheRenderView* settings, int* done);
int avalanche_chunk_particles_setup(AvalancheChunk* chunk, const AvalancheRenderView* settings);
int avalanche_run_stop_step(AvalancheSystem* system, uint32_t slot, int* done, StepResult* result);
int avalanche_run_stop_result(AvalancheSystem* system, uint32_t slot, StepResult* result);
int avalanche_run_stop(AvalancheSystem* system, uint32_t slot);

// Proximity and the rumble.
int avalanche_proximity_query(const AvalancheSystem* system, const float position[3], const float base[4],
                              AvalancheProximity* out);
int32_t avalanche_rumble_volume(const AvalancheProximity* proximity);
int avalanche_rumble_acquire(AvalancheRumble* rumble, void* sound, AvalancheSystem* system);
int avalanche_rumble_release(AvalancheRumble* rumble, int* done);
uint64_t avalanche_rumble_update(AvalancheRumble* rumble, void* slot);

// The avalanche section of a replay snapshot: per run slot the group id (-1 empty) and
// the run time in seconds, little-endian.
enum : uint32_t { AVALANCHE_REPLAY_BYTES = 128 };

// A restore step does at most this many chunk steps (a path point stepped, a chunk
// arriving at its recorded time, a run started) and reports not done until every run
// stands at its recorded time, so a late seek spreads over frames instead of stalling one.
enum : uint32_t { AVALANCHE_RESTORE_STEPS = 1024 };

// A restore of that section, owned (and zeroed before first use) by the replay restore.
struct AvalancheRestore {
  int32_t ids[AVALANCHE_RUNS];
  float times[AVALANCHE_RUNS];
  AvalancheSystem* system;  // null while no restore is in progress
  void* context;            // world-borrowed during the restore
  void* settings;
  void* sound;              // sound-borrowed during the restore
  AvalancheRaceCounters* race_counters;
  uint64_t cursor;        // next run slot of the current phase
  uint64_t abort_cursor;  // next run slot of the abort's error collection
  uint32_t error;         // latched: every further step returns it
  uint32_t phase;         // 0 idle, 1 stopping, 2 starting, 3 aborting
  uint8_t holds;          // bit 0 sound borrow, bit 1 running count, bit 2 world borrow
  uint32_t clean;
  uint32_t abort_started;
  StepResult result;
  // The run at cursor being brought to its recorded time, a piece per step: the next chunk
  // to reach it and what its catch-up carries.
  AvalancheRun* restart_run;
  AvalancheChunk* restart_chunk;
  AvalancheChunkCatchUp restart_carry;
  uint32_t restart_entered;  // restart_chunk's first piece is made
  uint32_t step_budget;      // chunk steps per restore step; 0 is AVALANCHE_RESTORE_STEPS
};

int avalanche_replay_capture(const AvalancheSystem* system, uint8_t out[AVALANCHE_REPLAY_BYTES]);
// Checks the whole section before anything changes (129 for a bad time or a member whose
// trail could not catch up, 132 for full counters, 120 for missing links).
int avalanche_replay_restore_begin(AvalancheRestore* restore, AvalancheSystem* system, void* context, void* settings,
                                   void* sound, const uint8_t section[AVALANCHE_REPLAY_BYTES]);
int avalanche_replay_restore_step(AvalancheRestore* restore, uint32_t* done);
int avalanche_replay_restore_finish(AvalancheRestore* restore, uint32_t* done);
// Called again until out->done; gives back every hold and reports the collected errors.
int avalanche_replay_restore_abort(AvalancheRestore* restore, StepResult* out);

// World property kind 22: the course world's copy of the avalanche data, the object of a
// pool-22 entry of a row's slot table.
enum : uint32_t { AVALANCHE_PROPERTY_POOL = 22 };

struct AvalancheDataCopy {
  uint8_t* data;
  uint64_t size;
  uint32_t error;
  uint32_t retired;
};

// A section's progress with its kind-22 record.
struct AvalancheStaging {
  WorldSlotClaim claim;
  AvalancheDataCopy* copy;  // pending, not yet the entry's
  AvalancheLoadRequest request;
  uint32_t installed;
  uint32_t attach_error;
  uint32_t release_error;
};

// 1 registered (or the entry was already held and a lease recorded), 0 not (yet): call
// again, or clear the staging through the detach.
int avalanche_property_attach(AvalancheStaging* staging, AvalancheSystem* system, WorldSlotTable* table,
                              WorldSlotLeaseStack* stack, uint32_t slot, const uint8_t* payload, uint64_t size);
// Undoes an attach that had not completed: 1 done, 0 not yet or refused.
int avalanche_property_detach(AvalancheStaging* staging, AvalancheSystem* system);
// The section release's op 22 for the stack's top lease: the last holder retires the
// system and withdraws the data.
int avalanche_property_drop(AvalancheSystem* system, WorldSlotTable* table, WorldSlotLeaseStack* stack,
                            uint32_t index, int* done);
