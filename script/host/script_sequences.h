// The game flow's command sequences of the script host: what the script natives push into
// slot 0, and the cue and result sequences that push into slot 1. Each sequence keeps its
// progress in a record the caller owns, answers 16 (or a step's code) while not done and
// reports done through an out word. Engine thread only.
//
// The command presentation's start of a slot and the prefetch behind a running one come
// through ScriptSequenceNeighbours; until they are filled the entries answer 129.
#pragma once

#include <stdint.h>

#include "host/common/results.h"

struct GameplayContext;
struct ScriptFrameContext;
struct ScriptHost;

enum : uint32_t {
  SCRIPT_NATIVE_COMMAND_MASTER = 0,  // value: a master id, pushed as command 28
  SCRIPT_NATIVE_COMMAND_NUMBER = 1,  // value: a command number
  SCRIPT_NATIVE_COMMAND_START = 2,   // starts slot 0's presentation
  SCRIPT_COMMAND_MASTER_BY_ID = 28,
};

struct AudioServices;
struct Rider;

// What the end-of-event sequence reads of the event being played: the game module's demo
// flag, event kind and the byte after it, the event mode's two flags, the event's three
// chosen riders (session rider indices), the show counters of the ten characters in this
// event, and the current event index with the event entry table.
struct ScriptEventFacts {
  int32_t demo;
  int32_t kind;
  int32_t kind_byte;
  int32_t mode_first, mode_second;
  int32_t chosen[3];
  int32_t shown[10];
  int32_t event_index;
  int32_t event_entries[23];
};

// What the sequences read of one rider.
struct ScriptRiderFacts {
  int32_t index;  // in the race session
  int32_t human;
  float velocity[4];  // world units per second
};

// The player's award record in the profile: the first set result slot (-1 none), its
// character slot with the slot's empty flag and class word, the profile character of that
// slot and the profile's layout word.
struct ScriptAwardFacts {
  int32_t result_slot;
  int32_t character_slot;
  int32_t slot_empty;
  uint32_t slot_class_word;
  int32_t character;
  int32_t layout;
};

struct ScriptSequenceNeighbours {
  void* context;
  // The command presentation of slot 0 or 1 (script_host_player_command_start).
  int (*player_command_start)(void* context, ScriptHost* host, uint32_t slot, int32_t fade, int32_t bind,
                              ScriptFrameContext* frame, int32_t* movie_wait);
  // Slot 1 presents: the pushed command at position starts as the skip target, and the
  // waiting pause is taken while the target is not ready. 0 once settled, 16 while not.
  int (*secondary_prefetch)(void* context, ScriptHost* host, ScriptFrameContext* frame, uint32_t position,
                            int32_t direct);
  // Game data: whether section 0..13 exists (loading it first).
  int (*has_section)(void* context, GameplayContext* gameplay, uint32_t section, int32_t* present);
  int (*event_facts)(void* context, GameplayContext* gameplay, ScriptEventFacts* out);
  int (*rider_facts)(void* context, const Rider* rider, ScriptRiderFacts* out);
  // The roster's class byte of character 0..9.
  int (*character_class)(void* context, GameplayContext* gameplay, int32_t character, int32_t* class_byte);
  int (*award_facts)(void* context, GameplayContext* gameplay, ScriptAwardFacts* out);
  // The profile's award word of (character, variant 0..2): read, or written with store.
  int (*award_word)(void* context, GameplayContext* gameplay, int32_t character, int32_t variant, uint32_t* word,
                    int32_t store);
  // The course presentation flag of the player view's course record.
  int (*course_presentation_set)(void* context, GameplayContext* gameplay);
  // The game sound for a requester: request kind 20 of the award, and the quiesce.
  int (*sound_request)(void* context, AudioServices* sound, const void* requester, uint32_t kind, int32_t* value,
                       StepResult* result);
  int (*sound_quiesce)(void* context, AudioServices* sound, const void* requester, StepResult* result);
};

// The progress of a slot-1 sequence; zero when idle and again once complete.
struct ScriptSequenceRecord {
  int32_t state;
  int32_t stopping;
  int32_t sub_state;
  int32_t claimed;
  int32_t completion_pending;
  int32_t error, error2;  // sticky
  int32_t args[2];
  GameplayContext* gameplay;
  ScriptHost* host;
  int32_t master;  // chosen at push time, -1 none
};

// The end-of-event sequence's progress: state 0..5; finished once it decided there is
// nothing to show or completed (kept until the caller clears it).
struct ScriptEventEndRecord {
  int32_t state;
  int32_t finished;
  int32_t started;
  int32_t section0_seen;
  GameplayContext* gameplay;
  ScriptHost* host;
};

// The jump's progress: state 0..8, commands left to retire, the target position, the
// command phase seen at the start and the sticky error.
struct ScriptJumpRecord {
  int32_t state;
  int32_t left;
  int32_t target;
  int32_t phase_seen;
  int32_t error;
};

// The speed above which a human rider's end of event shows nothing.
#define SCRIPT_EVENT_END_SPEED_LIMIT 277.77777f

const ScriptSequenceNeighbours* script_sequence_neighbours(void);
// Installs a table (null: the stand-ins); returns the one it replaces.
const ScriptSequenceNeighbours* script_sequence_neighbours_install(const ScriptSequenceNeighbours* table);
const ScriptSequenceNeighbours* script_sequence_neighbours_unbuilt(void);
// The entries the script host answers itself: the presentation start and the slot-1
// prefetch; and the game data's section query.
void script_sequence_presentation_fill(ScriptSequenceNeighbours* table);
void script_sequence_game_data_fill(ScriptSequenceNeighbours* table);

// Types 0 and 1 push into slot 0 (flags 3; a full ring skips the push) and step the slot;
// type 2 starts its presentation (fade 1, no bind); types above 2 do nothing. 22 without the
// gameplay's host or for slot 0's ring out of range, 16 while slot 0 runs or ends; else the
// step's or the start's status.
int script_host_native_command(GameplayContext* gameplay, int32_t value, uint32_t type);

// Pushes command into slot 1 (flags 3) and, while slot 1 presents, prefetches it behind the
// running command. 0 once pushed and settled; 16 while the ring is full or the prefetch
// waits; 22 for bad arguments or slot links.
int script_host_secondary_push_start(ScriptHost* host, uint32_t slot, ScriptSequenceRecord* record,
                                     ScriptFrameContext* frame, int32_t command, int32_t direct);
// Pushes {command, master, flags} into slot 1 with the prefetch as above. With choose the
// command's filter group is drawn now over an empty cast and the chosen master kept in the
// record: 34 for a group the table does not have; an empty group or no matching master
// pushes nothing (0).
int script_host_secondary_push_choose(ScriptHost* host, uint32_t slot, ScriptSequenceRecord* record,
                                      ScriptFrameContext* frame, int32_t command, uint32_t flags, int32_t choose);
// The cue of an event in slot 1: cue 14..16, variant 0..2. Variant 1 pushes the cue's movie
// (cue + 15); variants 0 and 2 push 0 then 1 (cue 14, variant 0), else 16 then 17.
int script_host_event_cue_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptSequenceRecord* record,
                                   uint32_t cue, uint32_t variant, int32_t* done);
// The results in slot 1, variant 0..3: 0 pushes 22 then 23, 1 completes at once, 2 and 3
// push 11.
int script_host_result_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptSequenceRecord* record,
                                uint32_t variant, int32_t* done);

// The end of an event in slot 0: decides whether and which commands show the riders (one
// of 6..10, then 24 and 25 for an award not yet seen) and steps slot 0 until its ring is
// empty. 0 with record->finished once done; 16 while not done, for another context or
// host, while gameplay is not enabled or while slot 0 runs or ends; 103 once finished;
// 22 for missing links; 34 for a session holding too many riders; 120 for missing game
// data or riders.
int script_host_event_end_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptEventEndRecord* record);
// The award in slot 1, variant 0..1, mode 0..1: pushes 18 or 12 (mode 1), 19 or 13, then
// 21 - s or 15 - s (s 1 for a single human rider), starts the presentation and asks the
// game sound for request kind 20. *done 1 once the request is done.
int script_host_award_sequence(GameplayContext* gameplay, ScriptHost* host, ScriptSequenceRecord* record,
                               uint32_t variant, uint32_t mode, int32_t* done);
// Resumable release of a sequence that still holds slot 1 or a sound request: result
// reports done with the record's errors, and the record is zeroed.
int script_host_sequence_release(ScriptSequenceRecord* record, StepResult* result);
// Jumps forward in slot 1's queued chain to the command the head's number names.
int script_host_secondary_jump(ScriptHost* host, ScriptFrameContext* frame, ScriptJumpRecord* record);
