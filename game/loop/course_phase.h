// CoursePhase: the gameplay context's record for the longer hand-overs of a course that
// involve the script host, the event mode, the game data and the race session: entering a
// course, the script and race set-up of a run, the pre-race set-up of an event and its end.
//
// Each sequence keeps its own progress word in the record, so one call does a bounded
// amount of work and the game state calls again next frame. The record borrows the game
// module's script host for as long as a sequence needs it; the close releases everything
// the record holds (event operation, speech, sound request, script operation, session
// commits, script slots, the host) and is what every teardown runs.
//
// Everything the record reaches outside this folder's own objects goes through the table
// of course_phase_neighbours.h. Engine thread only.
#pragma once

#include <stdint.h>

#include "game/loop/course_phase_neighbours.h"
#include "host/common/results.h"

struct GameplayContext;
struct ScriptHost;

enum : uint32_t {
  COURSE_PHASE_FINISHED = 5,   // phase state
  COURSE_PHASE_ENTERED = 6,    // entry state
  COURSE_PHASE_SET_UP = 18,    // set-up state
  COURSE_PHASE_ENDED = 7,      // end state
  COURSE_PHASE_HOLD_PASSES = 180,
  COURSE_PHASE_LAST_COURSE = 21,  // the last course index with a script filter
  COURSE_PHASE_INITIAL_KIND = 4,
};

struct CoursePhase {
  uint32_t phase_state;  // 0..5, 5 finished
  uint32_t next_kind;    // the request handed to the context once set up
  uint32_t next_arg;
  uint32_t state_word;   // the game states' own word
  uint32_t setup_state;  // 0..18, 18 set up
  uint32_t end_state;    // 0..7, 7 ended
  uint32_t end_sub_state;
  int32_t setup_error;   // latched
  int32_t event_kind;    // the event mode's kind; 4 the pre-race kind
  uint8_t two_player;    // the module's player-count byte
  uint8_t hold;          // the phase waits in state 4, for at most 180 passes
  uint8_t script_step;
  uint32_t pass_count;
  uint8_t refresh_wanted;
  uint32_t finished_slots;  // bit per player slot whose command finished
  uint32_t active_slot;     // player slot + 1 of the running command
  uint32_t retry_slot;      // player slot + 1 of a command to retry
  int32_t course_script_result;
  // [0] the speech release's own word, [1] set while a speech release runs.
  uint32_t release_words[2];
  uint32_t entry_state;  // 0..6, 6 entered
  uint32_t busy;
  uint32_t sub_step;
  uint32_t reset_mode;   // 0 none, 1 plain, 2 two-player
  uint32_t entry_two_player;
  int32_t second_error;  // latched
  int32_t first_error;   // latched
  uint32_t ridden_count;
  uint32_t next_index;
  uint32_t remaining;
  uint8_t fill_event_riders;
  uint32_t rider_setup[6];  // cleared when the host is returned
  ScriptOperationRecord script_op;
  uint32_t sound_request_pending;
  uint32_t event_end_pending;  // this record owns a begun event operation
  uint32_t fill_result;        // this record owns the session's opponent fill
  uint8_t retry_wanted;
  ScriptHost* host;  // the borrowed script host
  uint32_t close_slot;  // the next player slot the close runs to completion
  // Null gives the installed table (course_phase_neighbours()).
  const CoursePhaseNeighbours* neighbours;
  // The context's hand-over words (course_switch.h): loaded while the record is taken for a
  // course switch or a state-10 entry that has not begun, and that entry's own stage.
  uint32_t loaded;
  uint32_t entry_stage;  // 0 none, 1 layout, 2 running, 3 entered
};

// Phase state 5, next kind 4, everything else zero (the neighbours too).
void course_phase_init(CoursePhase* record);
// Out 1 when the phase state is 5.
int course_phase_done(const CoursePhase* record, int32_t* out);

// Borrows the module's script host into the record: 22 when the record already holds one
// or the module is missing, 16 while a release word is set; under the module mutex 16
// while a pending host is set, 120 without a ready host with a script table, 132 when its
// borrow count is full.
int course_phase_borrow_host(GameplayContext* ctx, CoursePhase* record);
// Gives the borrowed host back under the module mutex: 22 when the host is no longer the
// module's or its count is 0. Clears the record's script and rider words.
int course_phase_return_host(GameplayContext* ctx, CoursePhase* record);

// Takes the record for a hand-over: borrows the module's host when the record holds none
// (its refusals), then marks it loaded with no entry stage and no next kind.
int course_phase_load(GameplayContext* ctx, CoursePhase* record);
// The state-10 entry's stage (0..3, else 22) and the loaded word.
int course_phase_mark(CoursePhase* record, uint32_t entry_stage, uint32_t loaded);
// Forgets the script operation a course-change script left in the record.
int course_phase_script_clear(CoursePhase* record);
// 1 while any of the record's pending words is set: busy, a release, the sound request,
// the event end or a script operation.
uint32_t course_phase_busy(const CoursePhase* record);

int course_phase_enter(GameplayContext* ctx, CoursePhase* record);
int course_phase_step(GameplayContext* ctx, CoursePhase* record);
int course_phase_setup(GameplayContext* ctx, CoursePhase* record);
int course_phase_setup_wait(GameplayContext* ctx, CoursePhase* record);
int course_phase_end(GameplayContext* ctx, CoursePhase* record);

// The result of a close: done, first error, second error and whether a step asked to be
// tried again.
struct CoursePhaseCloseResult {
  uint32_t done;
  int32_t error;
  int32_t second_error;
  uint32_t retry;
};
int course_phase_close(GameplayContext* ctx, CoursePhase* record, CoursePhaseCloseResult* out);
// The speech release on the draw context's owner thread; mode 0 acts only while the music
// sequence 401 holds the flag, mode 1 finishes what is pending.
int course_phase_release_speech(GameplayContext* ctx, CoursePhase* record, uint32_t mode, StepResult* out);
// What the close releases before it returns the host; 16 (or the code) while pending.
int course_phase_release_work(GameplayContext* ctx, CoursePhase* record);
// The race session's reset and opponent fill commits.
int course_phase_commit_session(GameplayContext* ctx, CoursePhase* record);

int course_phase_refresh_wanted(GameplayContext* ctx, CoursePhase* record, int32_t* out);
int course_phase_start_command(GameplayContext* ctx, CoursePhase* record, uint32_t slot, uint32_t first,
                               uint32_t second);

// The replay source is open and has nodes, or its tail points to its inline node.
bool replay_source_pending(const GameplayContext* ctx);
// Whether the gameplay stop may close the context's record while an event runs.
bool course_phase_close_allowed(const GameplayContext* ctx);
