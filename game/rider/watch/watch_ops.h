// What the session watchers (the per-world player checks, the script contact watches and
// the course tracker) reach beyond the riders, the race session and the world objects:
// the game module's tuning values, the gameplay's state and tables, rider speech and the
// sound system's stops, the actors' kind records, the avalanche distance, the world
// holder's counters, the script handlers and the course tracker's binding. Their owners
// fill the entries; watch_ops_unbuilt() answers 129 (null for pointer entries) and the
// tests install recording doubles. Engine thread only.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct Actor;
struct CourseTrackerBindingRecord;
struct GameplayContext;
struct RaceSession;
struct Rider;
struct RiderRelationSources;
struct RiderStepContext;
struct WatchWorldList;
struct WorldObject;
struct WorldOctree;

// An actor's kind record as the watches read it.
struct WatchActorState {
  uint32_t has_record;    // the kind's sub-record exists
  uint32_t state;         // the kind's state field (u16)
  uint8_t finished;       // kind 3: the sub-record's finished byte
  uint8_t hold;           // kind 3: the sub-record's hold flag
  uint8_t torn_down;      // the actor's registration is being torn down
  uint8_t pad;
  uint32_t pending_mode;  // 0, 3 or another
};

// The counters the hub's frame step raises, as the gameplay gives them: the world holder
// (borrowed through holder_borrow), its object counter, the current script world's counter
// (null without one) and the course tracker binding's counter (null without a binding).
struct WatchBorrowTargets {
  void* holder;
  uint32_t* object_counter;
  uint32_t* script_world;
  uint32_t* binding;
};

// What the course tracker's frame step is handed by the gameplay.
struct WatchTrackerSources {
  CourseTrackerBindingRecord* record;
  const WorldOctree* octree;
  const WatchWorldList* worlds;
  void* script;                // the context's script instance
  uint32_t lists_match;        // the instance's current list is the world holder's tracker list
  float half_extents[4];       // the game module's query half extents
};

struct WatchOps {
  void* context;
  // ---- the player checks ----
  int (*pace_values)(void* context, RaceSession* session, float out[2]);
  int (*relation_sources)(void* context, RaceSession* session, const RiderStepContext* step,
                          RiderRelationSources* out);
  // The score of the rider's trick feedback; 120 without one.
  int (*rider_score)(void* context, Rider* rider, float* out);
  int (*rider_progress)(void* context, Rider* rider, float* out);
  int (*game_data_has_section)(void* context, const RiderStepContext* step, uint32_t section, int* out);
  int (*event_params)(void* context, const RiderStepContext* step, uint8_t* kind, uint8_t* style);
  // The gameplay's game state; 120 without its game-flow record.
  int (*game_state)(void* context, GameplayContext* gameplay, uint32_t* out);
  void* (*rider_sound_system)(void* context, Rider* rider);
  int (*rank_speech)(void* context, void* sound, Rider* rider, Rider* next, Rider* previous, int32_t old_rank,
                     int32_t new_rank, const RiderStepContext* step);
  // The sound system's first and second pending flags.
  int (*sound_pending)(void* context, void* sound, uint32_t* first, uint32_t* second);
  int (*speech_slot_stop)(void* context, void* sound, StepResult* out);
  int (*gameplay_cue_stop)(void* context, void* sound, StepResult* out);
  // ---- the contact watches ----
  // The object of an id in the table of a world byte (255 the gameplay's own, else the
  // world list's or the current script world's); null when none.
  WorldObject* (*object_resolve)(void* context, RaceSession* session, uint32_t id);
  uint32_t (*object_id)(void* context, const WorldObject* object);
  int (*actor_state)(void* context, const Actor* actor, WatchActorState* out);
  int (*avalanche_distance)(void* context, RaceSession* session, const float position[3], float* out);
  int (*slope_settings)(void* context, RaceSession* session, float* blend, float* threshold_degrees);
  int (*borrow_targets)(void* context, RaceSession* session, WatchBorrowTargets* out);
  int (*holder_borrow)(void* context, void* holder);
  int (*holder_return)(void* context, void* holder);
  // ---- the course tracker ----
  int (*tracker_sources)(void* context, RaceSession* session, const RiderStepContext* step,
                         WatchTrackerSources* out);
  // The bound script function of a handler kind, -1 when none.
  int (*handler_find)(void* context, void* script, const WorldObject* object, uint32_t kind, int32_t* out);
  // Runs handler 1 (ran unused), 3 or 4; *ran 1 when one was bound and ran, *answer its
  // answer (handler 4).
  int (*handler_run)(void* context, void* script, WorldObject* object, uint32_t kind, int* ran, int32_t* answer);
  // The counter of the actor's activation record of kind 2, null for actors without one.
  int (*activation)(void* context, Actor* actor, int32_t** counter);
  int (*retire_ready)(void* context, Actor* actor);
  int (*retire)(void* context, Actor* actor);
  int (*kind6_retire)(void* context, Actor* actor);
  int (*spawn)(void* context, WorldObject* object, uint32_t klass);
  // The recorded mode change of a kind-6 controller, under a hold of its sub-record.
  int (*mode_restore)(void* context, Actor* actor);
  int (*kind11_restart)(void* context, Actor* actor);
  int (*sound_events_release)(void* context, void* script, WorldObject* object, StepResult* out);
};

const WatchOps* watch_ops_unbuilt(void);
const WatchOps* watch_ops(void);
// Installs a table (null restores the unbuilt one); returns the one before.
const WatchOps* watch_ops_install(const WatchOps* ops);
