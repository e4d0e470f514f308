// What the course phase record needs of the script host, the course script and course
// table, the game data and career records, the event mode, the race session, the sound
// system, the replays, the cameras and the renderer's owner thread.
//
// course_phase_neighbours_default() reaches the real thing where it exists (the game
// data, the event mode, the race session and the renderer owner, which is this thread)
// and answers 129 where the subsystem does not exist yet; the tests install a scripted
// table. Every operation takes the table's context first.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct AudioServices;
struct GameplayContext;
struct ProfileState;
struct ScriptHost;
struct SessionState;

// The script host's operation record for the special courses and their script work.
struct ScriptOperationRecord {
  uint32_t active;
  int32_t error;
  uint32_t progress;  // non-zero once the operation has moved
  uint32_t words[5];
};

// What the record reads of the script host.
struct CoursePhaseHostWords {
  uint32_t ready;
  uint32_t has_script_table;  // the script table has its first entry
  uint32_t borrow_count;      // 0xFFFFFFFF full
  uint32_t player_mode;
  uint32_t player_word;       // 2 when both players run commands
  int32_t active_player;      // the active player slot, -1 for none
  int32_t phase_index;        // the current phase table entry
  int32_t phase_count;
  uint32_t phase_kind;        // the kind of the current phase table entry
  uint32_t phase_pending;
  uint32_t player1_phase_kind;  // the kind of the phase entry player 1 is inside, 0 for none
  uint32_t no_retry[2];       // per player slot
};

// The career record of the selected character.
struct CoursePhaseCareer {
  int32_t player_kind;  // 0..2
  int32_t character;    // 0..9
  uint32_t* visited;    // the course kinds' first-visit bits
  int32_t* last_course;
};

struct CoursePhaseNeighbours {
  void* context;
  // The module's in-event word.
  int (*in_event)(void* context, GameplayContext* gameplay);

  // Script host.
  int (*host_words)(void* context, ScriptHost* host, CoursePhaseHostWords* out);
  // Adds delta (+1 or -1) to the borrow count; called under the module mutex.
  int (*host_borrow_add)(void* context, ScriptHost* host, int32_t delta);
  // The course's script filter by its table name: 1 done, or 0 with *code.
  int (*course_filter_load)(void* context, GameplayContext* gameplay, ScriptHost* host, const char name[16],
                            int* code);
  // The filter begin of slot 0: 1 with *ready, or 0 with *code.
  int (*filter_begin)(void* context, ScriptHost* host, int32_t* ready, int* code);
  // 1 with *status (1 not yet), or 0 with *code.
  int (*filter_load)(void* context, ScriptHost* host, uint32_t slot, int32_t* status, int* code);
  // speech: the step data carries the sound system's speech link.
  int (*player_step)(void* context, GameplayContext* gameplay, ScriptHost* host, uint32_t slot, uint32_t speech);
  // The special course's operation, kind 14..16, mode 0..2.
  int (*special_operation)(void* context, GameplayContext* gameplay, ScriptHost* host, ScriptOperationRecord* record,
                           uint32_t kind, uint32_t mode, int32_t* done);
  int (*operation_finish)(void* context, ScriptOperationRecord* record, StepResult* out);
  // *retry 1 when a failure asks to be tried again.
  int (*player_command_start)(void* context, GameplayContext* gameplay, ScriptHost* host, uint32_t slot,
                              uint32_t first, uint32_t second, int32_t* still_owned, int32_t* retry);
  // 0 idle, 3 finished, 4, 5.
  int (*player_status)(void* context, ScriptHost* host, uint32_t slot, int32_t* status);
  int (*queue_end_commands)(void* context, ScriptHost* host, uint32_t count);
  int (*slot_run_self)(void* context, ScriptHost* host, uint32_t slot, StepResult* out);

  // Course, course table and course script.
  // The course record's special flag, and whether the course has its script instance.
  int (*course_words)(void* context, GameplayContext* gameplay, uint32_t* special, uint32_t* has_script);
  // The module's course table entry: its 16-byte name and its mark.
  int (*course_table_entry)(void* context, GameplayContext* gameplay, uint32_t index, char name[16],
                            uint32_t* mark);
  int (*course_entry_store)(void* context, GameplayContext* gameplay, uint32_t index);
  int (*course_script_step)(void* context, GameplayContext* gameplay, const void* owner, uint32_t type,
                            int32_t* result_word, StepResult* out);
  int (*course_script_begin)(void* context, GameplayContext* gameplay);
  int (*course_script_run)(void* context, GameplayContext* gameplay);
  int (*course_script_end)(void* context, GameplayContext* gameplay);
  int (*course_script_single_player_step)(void* context, GameplayContext* gameplay, const void* owner);
  int (*sections_refresh_request)(void* context, GameplayContext* gameplay);

  // Game data.
  int (*has_section)(void* context, GameplayContext* gameplay, uint32_t section, int32_t* out);
  int (*get_state)(void* context, GameplayContext* gameplay, ProfileState** profile, SessionState** session);
  // These four: 1 done, or 0 with *error.
  int (*set_context)(void* context, GameplayContext* gameplay, uint32_t which, int* error);
  int (*set_event_count)(void* context, GameplayContext* gameplay, int32_t count, int* error);
  int (*apply_event_setup)(void* context, GameplayContext* gameplay, int* error);
  int (*store_players)(void* context, GameplayContext* gameplay, int* error);
  int (*store_player_values)(void* context, GameplayContext* gameplay, uint32_t index, int32_t first,
                             int32_t second);
  int (*career_selected)(void* context, GameplayContext* gameplay, CoursePhaseCareer* out);
  int (*score_targets_refresh)(void* context, GameplayContext* gameplay);

  // Event mode.
  int (*event_begin)(void* context, GameplayContext* gameplay, uint32_t position, const void* owner,
                     int* is_owner, StepResult* out);
  int (*event_end)(void* context, GameplayContext* gameplay, const void* owner, StepResult* out);
  int (*event_kind)(void* context, GameplayContext* gameplay, int32_t* out);
  int (*ridden_last)(void* context, GameplayContext* gameplay, int32_t* out);
  int (*player_values)(void* context, GameplayContext* gameplay, uint32_t index, int32_t* first, int32_t* second);
  int (*goal_time_add)(void* context, GameplayContext* gameplay);

  // Race session.
  int (*rider_count)(void* context, GameplayContext* gameplay, int32_t* out);
  int (*group_places_clear)(void* context, GameplayContext* gameplay, uint32_t group);
  int (*group_placed)(void* context, GameplayContext* gameplay, uint32_t group, int32_t* out);
  int (*group_remove_now)(void* context, GameplayContext* gameplay, uint32_t group);
  int (*opponents_fill)(void* context, GameplayContext* gameplay, const void* owner, int32_t* is_owner,
                        StepResult* out);
  int (*event_riders_fill)(void* context, GameplayContext* gameplay, int32_t mode, int32_t* done);
  int (*riders_ready)(void* context, GameplayContext* gameplay, int32_t* out);
  int (*rider_load_step)(void* context, GameplayContext* gameplay);
  int (*session_reset)(void* context, GameplayContext* gameplay, uint32_t two_player);
  // Marks the session's two counters started where they are positive.
  int (*session_counters_start)(void* context, GameplayContext* gameplay);
  int (*session_prerace_kind_set)(void* context, GameplayContext* gameplay);
  int (*session_started_mark)(void* context, GameplayContext* gameplay);
  int (*reset_commit)(void* context, GameplayContext* gameplay, StepResult* out);
  // owned: this record owns the fill (the owner form), else the session's own form.
  int (*fill_commit)(void* context, GameplayContext* gameplay, const void* owner, uint32_t owned, StepResult* out);

  // Sound.
  AudioServices* (*sound_system)(void* context, GameplayContext* gameplay);
  int (*first_visit_set)(void* context, AudioServices* sound);
  // The gameplay sound request (kind 4): *retry 1 asks to try later.
  int (*sound_request_start)(void* context, AudioServices* sound, int32_t* retry);
  int (*sound_request_finish)(void* context, AudioServices* sound, StepResult* out);
  // 1 while the music sequence is present, active and has id 401.
  int (*music_401_active)(void* context, AudioServices* sound);
  int (*speech_release)(void* context, AudioServices* sound, uint32_t* word, uint32_t mode, StepResult* out);
  // 1 done, or 0 with *status.
  int (*music_set_paused)(void* context, AudioServices* sound, uint32_t paused, int* status);

  // Replays and cameras.
  int (*replay_restart)(void* context, GameplayContext* gameplay, int32_t riders);
  int (*replay_end_request)(void* context, GameplayContext* gameplay);
  int (*replay_control_close)(void* context, GameplayContext* gameplay);
  int (*view_count)(void* context, GameplayContext* gameplay, uint32_t* out);
  int (*view_shake_clear)(void* context, GameplayContext* gameplay, uint32_t view);

  // Runs fn(record) on the draw context's owner thread (at once on the engine thread):
  // 1 when it ran, or 0 with *status. 22 in *status without the module's draw context.
  int (*run_on_owner)(void* context, GameplayContext* gameplay, void (*fn)(void* record), void* record,
                      int* status);
};

const CoursePhaseNeighbours* course_phase_neighbours_default(void);
// The table a record without its own takes: the default until the program installs one.
const CoursePhaseNeighbours* course_phase_neighbours(void);
// Installs a table (null: the default) and gives back the previous one.
const CoursePhaseNeighbours* course_phase_neighbours_install(const CoursePhaseNeighbours* ops);
