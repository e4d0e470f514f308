// The course load a player waits through behind the loading screen: the course's archive
// mounted, its world opened and built in nineteen resumable steps, the course-side records
// of the context created, the riders loaded and a chosen replay imported. Every machine
// keeps its state in its record and resumes there; its first failure is latched and
// returned by every later step.
#pragma once

#include <stdint.h>

#include "game/course/course_types.h"

struct EmitterListenerSet;
struct WorldHolder;
struct FileJob;
struct RenderSettings;
struct GameWorldOps;
struct RaceSessionOps;

// ---- the course world (open and build) ----
// 120 for a world name of length 0 or 16, 22 for '/', '\' or '|' in it, 129 for a course
// id above 21, 132 for a path of 64 characters or more or a full course counter. A refused
// open writes nothing.
int course_world_open(Course* course, GameplayContext* context, void* sound, void* script_host,
                      void* const* source, uint64_t source_count, uint32_t with_source);
// done = 1 at state 19; the first failure is latched and returned ever after.
int course_build_step(Course* course, int32_t* done);
// Submits one file job and waits for it; a mount keeps its archive in the archive cell, an
// unmount whose target came back cleared clears the cell.
int course_archive_job(Course* course, FileJob* job);
// The first section load with pacing off; ready once the sections are resident.
int course_streaming_initial_begin(Course* course);
int course_streaming_initial_step(Course* course, int32_t* ready);
// The context's course streaming record over its holder's streamed world: 16 when it
// exists, 132 at a full holder course counter, 12 out of memory.
int course_streaming_open(GameplayContext* context);
// The course's emitter-listener set: both listeners start at the render settings' job
// origin. 22 without settings or an open context, 16 when the slot holds one, 12 out of
// memory.
int emitter_set_create(GameplayContext* context, RenderSettings* settings, EmitterListenerSet** slot);
// Cancels the record's section sets, gives back the holder's course count and frees it (the
// section sets closed instead when the context is being left with no race session): 0
// without a record, 22 for a context that is not open, 16 while the context is busy, its
// holder's course is absent or not closing, or a course transport runs.
int course_streaming_cancel(GameplayContext* context);
// Releases the set's lists, frees it and clears the slot and the registered mark: 0 for an
// empty slot, 16 while still registered with an open holder's streamed world, the release's
// refusal (16 while attached or in use).
int emitter_set_destroy(EmitterListenerSet** slot, uint32_t* registered, WorldHolder* holder);
// One build state 2..13 or 16..18 of the course (the build's own table entry).
int course_build_state_run(Course* course, uint32_t state);
// A file job's status kind 0..7 as a code, 5 above.
int course_archive_status_code(int32_t kind);

// ---- the course load ----
int course_load_begin(CourseLoader* loader, GameplayContext* context, void* world_holder, void* region_record,
                      void* sound, void* script_host, const void* identity_a, const void* identity_b);
int course_load_step(CourseLoader* loader, int32_t* done);
// One course-load state 1..23 other than 4, 14 and 21 (the load's own table entry).
int course_load_state_run(CourseLoader* loader, uint32_t state);
// The context's player-world record with its terrain sample cache, marked open (22 when the
// context is not open, 16 when it exists, 12 out of memory); the attach lends it the
// context's holder with one contact borrow (16 once the players were released or for a
// record attached already).
int player_world_open(CourseLoader* loader);
int player_world_attach(GameplayContext* context);
// The close detaches an attached record (its contact borrow goes back to the holder) and
// keeps it marked open; the free frees a record marked open, once it is detached, no rider
// borrows the context and the context has no holder. Both: 0 without a record, 22 for a
// context that is not open, 16 while riders still borrow the context before the players
// were released or while the course is open and not closing (the free: as said).
int player_world_close(CourseLoader* loader);
int player_world_free(CourseLoader* loader);
// The context's world handle table: 22 when the context is not open, 16 when it exists,
// 12 out of memory. The close: 0 without a table, 16 while an entry is in use.
int course_handle_table_open(CourseLoader* loader);
int course_handle_table_close(CourseLoader* loader);
// The context's archive cell of course-load state 23: freed and unlinked; 16 while it still
// holds a mounted archive.
int course_archive_cell_free(CourseLoader* loader);

// ---- the players load ----
int players_load_begin(PlayersLoad* players, Course* course, const RiderStepContext* step_context, void* links,
                       void* module_link_a, void* roster, int32_t* module_link_b);
int players_load_step(PlayersLoad* players, int32_t* done);
// One players-load state of the neighbours' table (1 to 9, 51, 91, 94 to 96).
int course_players_state_run(PlayersLoad* players, uint32_t state, int32_t* done);
// Undoes the players load in seven steps; 0 when done (at once for a record never begun).
int players_reset(PlayersLoad* players);
// One step of the reset's table: 0 the start check, 1 and 3 to 6 (see players_reset).
int course_players_reset_step_run(PlayersLoad* players, uint32_t step, int32_t* done);
int players_load_release(PlayersLoad* players);
int players_load_close(PlayersLoad* players);

// Runs callback(record) on the renderer's owner thread. The record's error, or the run's
// own (5 when none); the counted form also gives the called word.
struct PlayersRendererCall {
  PlayersLoad* players;
  int (*callback)(PlayersRendererCall* call);
  int32_t error;
  uint32_t called;  // 1 once run, 2 when the event begin was reached
  void* argument;
};
int players_load_call_on_renderer(PlayersLoad* players, int (*callback)(PlayersRendererCall* call));
int players_load_call_counted(PlayersLoad* players, int (*callback)(PlayersRendererCall* call), uint32_t* called,
                              void* argument);

// ---- the game module's entries ----
// The module's course record and the race session's placement count.
void course_fill_game_world(GameWorldOps* ops);
void course_fill_race_session(RaceSessionOps* ops);
