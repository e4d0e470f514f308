// The script contact watches of a race session and the riders' alert levels. Course
// scripts watch world objects for the riders: a contact watch gives a rider that touches
// its object the watch's value for one second; an area watch gives a rider inside its
// radius its value as level while the object is not finished, and lingers for its linger
// time once the object reports finished. Once per player frame the hub's frame step
// computes the alert level (0..3) of one rider slot from the watches and the avalanche
// distance; each rider takes its level in the post stage. The frame step borrows the
// world holder and raises the script world's, the world objects' and the tracker
// binding's counters while it runs, and gives them back at its end or at its stop,
// whatever phase it is in. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/race_session.h"
#include "host/common/results.h"

struct Actor;
struct Rider;
struct WorldObject;

enum : uint32_t {
  WATCH_AREA_SLOTS = 64,
  WATCH_CONTACT_NODES = 64,
  WATCH_RIDER_SLOTS = 6,
  WATCH_HOLD_FRAMES = 60,
  WATCH_AREA_WATCHING = 0,
  WATCH_AREA_LINGERING = 1,
  WATCH_AREA_FREE = 2,
};

struct AreaWatch {
  float radius;  // world units, 1000 by default
  float linger;  // seconds, 0 by default
  float position[3];
};

struct ContactWatch {
  int32_t id;
  int32_t value;
  int32_t count;  // adds not yet released
  ContactWatch* next;
};

struct ContactWatchHub {
  QuiesceRecord stop;
  uint32_t watch_ids[WATCH_AREA_SLOTS];     // UINT32_MAX when never used
  uint32_t watch_states[WATCH_AREA_SLOTS];  // WATCH_AREA_*
  AreaWatch watch_slots[WATCH_AREA_SLOTS];
  ContactWatch nodes[WATCH_CONTACT_NODES];
  ContactWatch* free_nodes;
  ContactWatch* contact_watches;  // newest first
  uint32_t watch_count;           // area slots not free
  int32_t alert_values[WATCH_RIDER_SLOTS];
  int32_t alert_levels[WATCH_RIDER_SLOTS];
  int32_t alert_timers[WATCH_RIDER_SLOTS];
  uint32_t player_cursor;    // the rider slot the frame step evaluates; nothing advances it
  uint32_t avalanche_check;  // 1: the avalanche distance gives a level too; nothing sets it
  uint32_t borrow_count;     // held by world jobs; UINT32_MAX is full
  int32_t error;             // sticky: a watch position could not be recorded
  uint32_t phase;            // 0..5; non-zero while a frame step is in progress
  uint32_t current_slot;
  uint32_t cursor;
  uint32_t remaining;
  void* held_world;
  uint32_t* held_tracker;
  uint32_t* held_world_count;
  uint32_t* held_script_world;
  RaceSession* session;
};

// Every slot free, no contact watch, levels 0. 22 null.
int contact_watch_hub_init(ContactWatchHub* hub, RaceSession* session);
// The session's hub (allocated into the session's watch words; 22 when it has one, 12
// without memory) and its release (16 while a step or a world job holds it).
int contact_watch_hub_create(RaceSession* session);
int contact_watch_hub_destroy(RaceSession* session);
ContactWatchHub* contact_watch_hub_of(RaceSession* session);
// The reset at PreRace: 16 while a step is in progress or a world job borrows the hub;
// player_cursor 0, the sticky error cleared, avalanche_check kept.
int contact_watch_hub_reset(ContactWatchHub* hub);

// A world job's hold on the hub, which keeps the reset and the release away: 22 null, 132
// at the full mark; the return answers 22 when nothing is held.
int contact_watch_hub_borrow(ContactWatchHub* hub);
int contact_watch_hub_return(ContactWatchHub* hub);

// The natives 101..104 on the object the script chose. Each first answers 22 for null
// arguments or a hub without session, 16 while a frame step or the stop is in progress,
// the sticky error, and 120 when the object's id does not resolve back to the object.
int contact_watch_area_add(ContactWatchHub* hub, WorldObject* object, float radius, float linger);
int contact_watch_area_remove(ContactWatchHub* hub, WorldObject* object);
int contact_watch_add(ContactWatchHub* hub, WorldObject* object, int32_t value);
int contact_watch_release(ContactWatchHub* hub, WorldObject* object);

// The frame step, resumable at its phase; 0 once the phase is back at 0.
int contact_watch_hub_step(ContactWatchHub* hub);
// Gives back what a step holds and ends it; the result's second error is returned.
int contact_watch_hub_stop(ContactWatchHub* hub, StepResult* out);

int rider_alert_level(ContactWatchHub* hub, uint32_t slot, int32_t* out);
int rider_alert_level_update(Rider* rider, RaceSession* session);

WorldObject* contact_watch_object_find(RaceSession* session, uint32_t id);
// A null actor is ready. 120 unbound or without object, 129 for a kind above 10 or an
// actor not in its kind's finished state (ready untouched).
int watch_object_ready(const Actor* actor, int* ready);
int watch_object_position(const WorldObject* object, float out[3]);
