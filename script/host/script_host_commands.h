// The command rings of the script host's four slots and the slots' run machine: the game
// flow pushes commands into slots 0 and 1, the start chooses what each command plays (a
// script master in a visible slot, or one of three movies) and the retire ends and removes
// them from the head. Slots 2 and 3 are claimed by other owners only to end.
//
// Engine thread only. Every resumable operation answers 16 until it is done and keeps its
// errors in the slot until its done record reports them once.
#pragma once

#include <stdint.h>

#include "host/common/results.h"
#include "script/host/script_host_slots.h"

struct GameplayContext;
struct ScriptHost;
struct ScriptFrameContext;

// The game module's movie and the music player's script cue, filled by the program; the
// stand-ins answer 129. Every entry answers 120 when the gameplay context has no game module.
struct ScriptMovieOps {
  void* context;
  // *playing = 1 while the game module plays a movie.
  int (*movie_playing)(void* context, GameplayContext* gameplay, int32_t* playing);
  // Asks for the movie at path; *opened = 1 when the game module took the request.
  int (*movie_open)(void* context, GameplayContext* gameplay, const char* path, int32_t* opened);
  // 0 once the movie plays, 16 while it opens, else its failure.
  int (*movie_open_step)(void* context, GameplayContext* gameplay);
  // 1 when the last failure of the movie cannot be retried.
  int (*movie_hard_failed)(void* context, GameplayContext* gameplay);
  // 0 once stopped, 16 while stopping.
  int (*movie_stop)(void* context, GameplayContext* gameplay);
  // 0 once the movie's resources are given back, 16 meanwhile.
  int (*movie_retire)(void* context, GameplayContext* gameplay);
  // Stops the music cue a script started (cue 0), when one plays.
  int (*music_script_cue_stop)(void* context, GameplayContext* gameplay);
};

const ScriptMovieOps* script_movie_ops(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const ScriptMovieOps* script_movie_ops_install(const ScriptMovieOps* table);
const ScriptMovieOps* script_movie_ops_unbuilt(void);

// The file a movie command plays; null outside 29..31.
const char* script_movie_path(int32_t command);

// Appends {number, master -1, flags, handle -1, cast}; a full ring drops the push.
void script_host_ring_push(ScriptCommandRing* ring, int32_t number, uint32_t flags, const int32_t cast[3]);
uint32_t script_host_ring_count(const ScriptCommandRing* ring);
// 1 when the head and tail are ring positions.
int script_host_ring_valid(const ScriptCommandRing* ring);
// The command at position (0 = head) of a ring holding more than position commands.
ScriptCommand* script_host_ring_at(ScriptCommandRing* ring, uint32_t position);

// Starts the first startable command at or after first; *position = the started or
// already running command, -1 when none is startable. skip_mode passes over the commands
// that a skip does not stop at.
int script_host_ring_start(ScriptHost* host, uint32_t slot, uint32_t first, int32_t skip_mode,
                           ScriptFrameContext* frame, int32_t* position);
// Resumable: ends and removes up to count commands from the head (5: all). 16 while
// another count is pending or on re-entry.
int script_host_ring_retire(ScriptHost* host, uint32_t slot, int32_t count, StepResult* result);

// The slots' run machine, installed in the host's slot set by script_host_init.
int script_host_slot_step(void* host, ScriptHostSlot* slot, uint32_t index, StepResult* result);
int script_host_slot_run_self(ScriptHost* host, uint32_t slot, StepResult* result);
// Runs only when owner already holds the slot; else done at once.
int script_host_slot_continue(ScriptHost* host, uint32_t slot, void* owner, StepResult* result);
// Gives back slot 2 or 3 that owner holds: a slot still running is stepped for the owner
// until its machine is idle (not done meanwhile), then the claim is dropped and the
// result carries the slot's errors. Done at once when owner does not hold the slot. 22
// for a missing argument or a slot other than 2 and 3, 16 while a step, an end or a
// retire of the slot runs. *still_held is 1 while the owner keeps the claim.
int script_host_slot_release(ScriptHost* host, uint32_t slot, const void* owner, int32_t* still_held,
                             StepResult* result);
// Runs as the host's own and latches the errors into the host: the run's first error when
// done with one, else its status.
int script_host_slot_run_latched(ScriptHost* host, uint32_t slot);

// One step of slot 0 or 1's command processing.
int script_host_player_step(ScriptHost* host, uint32_t slot, ScriptFrameContext* frame);
// Fixed pushes into slot 0: the finish (variants 0..1) and the event sequences (0..2).
int script_host_player_queue_finish(ScriptHost* host, uint32_t variant);
int script_host_player_queue_sequence(ScriptHost* host, uint32_t variant);
// *kind = the command number at position (at most 28); 28 past the ring's commands.
int script_host_player_command_kind_get(ScriptHost* host, uint32_t slot, uint32_t position, int32_t* kind);
// *status: 0 not running, 1 playing, 2 waiting (a looping command), 3 paused, 4 at its
// end with a next command, 5 finished.
int script_host_player_status_get(ScriptHost* host, uint32_t slot, int32_t* status);
// 0 when slot 1's ring is empty, 129 while it holds commands.
int script_host_secondary_ring_empty(ScriptHost* host);

struct ScriptObjectNode;
// 1 when the active slot is running and its head command plays in a visible slot through
// node; else 0.
int script_host_node_is_current(ScriptHost* host, const ScriptObjectNode* node);
