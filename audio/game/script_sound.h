// The sound work a course script owns on the sound system: the result sequence that a script
// message with an event result starts (the rider's loops and the looped cue stopped, then
// either a new track or the result's music cue), the follow-up sequence (the pending end
// cue, the leader cue and a rider line), and one object sound (a one-shot instrument where
// a world object stands). Each belongs to one script instance at a time and is resumable:
// a call that cannot finish answers 16 and the script calls again. The finish and the stop
// end what an instance still owns when it is reset or retired.
//
// Also the words the script sound handler reads of the game sound, and its user count.
//
// Engine thread only (1 elsewhere). Codes: 22 null arguments, 16 busy, another requester or
// not the usable live record, 120 no game module, gameplay, race session or replay manager
// (or missing data), 129 a negative object sound id, 19 a bank slot beyond the table, 34 a
// course above 22, 132 a full race-session counter, else the failing step's code. Errors
// latch and come back to the same requester until its finish or stop has run; 16 never
// latches unless a step left something active behind.
#pragma once

#include <stdint.h>

#include "audio/game/game_music.h"
#include "host/common/results.h"

struct AudioServices;
struct RaceSession;
struct Rider;
struct ScriptInstance;
struct SoundSystem;
struct WorldObject;

enum : int32_t {
  SCRIPT_SEQUENCE_RESULT = 1,
  SCRIPT_SEQUENCE_FOLLOWUP = 2,
  SCRIPT_RESULT_ROWS = 22,
  SCRIPT_RESULT_CODES = 88,
  SCRIPT_RESULT_SECTION = 10,
  SCRIPT_OBJECT_SOUND_BUS = 5,
  SCRIPT_OBJECT_SOUND_PRIORITY = 80,
  SCRIPT_OBJECT_SOUND_HOLD_TICKS = 50,  // how long the ring remembers an object's sound
};

// Both sequences share it; one at a time.
struct ScriptSequenceBlock {
  uint32_t step;  // 0 idle
  uint32_t kind;
  uint32_t cue_left_active;  // a failed leader cue left the main cue slot active
  int32_t speech_state;      // the rider line's state word: 0 start, 1 admitted, 2 finished
  int32_t stop_ready;        // the music cue checks' out flag
  uint32_t finish_phase;     // 0 none, 1 the music request, 2 the main cue slot
  uint32_t request_begun;
  int32_t request_status;
  StepResult stored;
  int32_t latched_error;
  int32_t value;
  const ScriptInstance* requester;
  MusicRandomChange track_change;
  Rider* rider;
  RaceSession* session;  // its borrow count raised while the sequence runs
};

// The source block has the rider voice reference's layout: position copy, counter link,
// position link.
struct ScriptObjectSound {
  const ScriptInstance* requester;
  WorldObject* object;  // one reference while active
  float position[4];
  int64_t* counter_link;  // always null
  const float* position_link;
  int32_t latched_error;
  uint32_t active;
  uint32_t done_marker;
  uint32_t started;  // the main cue slot was started for it
  uint32_t finishing;
  int32_t handle;
  StepResult stored;
};

// The script-owned sound of the sound system, and what the script sound handler reads.
struct ScriptSoundBlock {
  ScriptSequenceBlock sequence;
  int32_t music_index;
  uint8_t end_cue_pending;  // a result music cue played; the follow-up sends cue 39
  uint8_t companion;        // cleared when a result sequence begins
  ScriptObjectSound object;
  uint32_t users;  // script sound requests under way; all ones is full
  // The handler's words: a busy word and two changing flags, and the hold byte that stops
  // cue code 0 after the announcer line.
  int32_t busy;
  int32_t changing;
  int32_t changing2;
  uint8_t hold;
  // The challenge end of one script instance: the race session and the user count it holds.
  const ScriptInstance* end_requester;
  RaceSession* end_session;
};

// The game module's table of result codes, searched row by row; the first match's music
// index, 0 for none.
int32_t script_result_music_index(const int32_t codes[SCRIPT_RESULT_ROWS][4], const int16_t music[SCRIPT_RESULT_CODES],
                                  int32_t value);

// The bank slot and instrument of an object sound id: *bank_slot -1 for no sound; 129 for a
// negative id. Id 102 plays only while the current course's flag is set: section 0's error,
// 120 without a game module or event, 34 for a course above 22.
int script_object_sound_instrument(SoundSystem* system, int32_t id, int32_t* bank_slot, int32_t* instrument);

// The cue to the music player: 0 started, 16 accepted but not started, else its error (5
// without one). Without a player *started 1 and 0.
int game_sound_music_cue(SoundSystem* system, int32_t cue, int32_t* started);

// 0 once the sequence has ended, 16 while it runs.
int game_sound_script_result_sequence(SoundSystem* system, ScriptInstance* script, int32_t value);
int game_sound_script_followup_sequence(SoundSystem* system, ScriptInstance* script);
// Resumable; done at once for another requester or an idle block. 22 (the block kept) when
// no race session borrow is left to give back.
int game_sound_script_sequence_finish(SoundSystem* system, ScriptInstance* script, StepResult* out);

// 0 once the sound was handed over, or when none applies (id 0, the reserved handle in use,
// a sound of the object still remembered by the command ring); 16 while busy.
int game_sound_object_play(SoundSystem* system, ScriptInstance* script, WorldObject* object, int32_t id);
// Resumable; done at once for another requester or an inactive block.
int game_sound_object_stop(SoundSystem* system, ScriptInstance* script, StepResult* out);

// The handler's count of script sound users: 132 at all ones, 22 below 0.
int script_sound_users_add(SoundSystem* system, int32_t delta);

// The sound side of a script challenge's end. The begin: *active 0 (nothing to do) unless
// the instance's challenge sound (the owned cue) is active; 1 off the owner thread, 16 while
// busy, owned by another or the cue's release runs, 132 at a full race-session or user
// count, else one count taken on each. The steps 1..5: front-end event 14, the first
// rider's loops 0 and 1, the looped cue, music cue 39 (16 until it started). The release
// ends the challenge sound and gives both counts back (16 until done).
int game_sound_challenge_end_begin(SoundSystem* system, const ScriptInstance* script, int32_t* active);
int game_sound_challenge_end_step(SoundSystem* system, const ScriptInstance* script, uint32_t step);
int game_sound_challenge_end_release(SoundSystem* system, const ScriptInstance* script);
