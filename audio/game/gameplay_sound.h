// The gameplay sound update: once per sound frame of a race (its phase 8) the sounds that
// follow the riders move on. A resumable machine over the frame block's gameplay_phase,
// run in the order 0..7, 10, 11, 8, 9:
//   0 the speed loop: a loop that swells, and a music level that drops, while the focused
//     rider's motion value is large;
//   1 the race music's fade-in (once the level sound tail has the rider loops up);
//   2 the command ring's expired records;
//   3 each racing player's once-per-jump air check;
//   4 the object sound events' positions;
//   5 the level music start;
//   6 the zone fade of the first rider;
//   7 the progress and countdown cues of each local player;
//   10 the focus rider's state line; 11 the seconds cue of a timed event;
//   9 the return from an overlay pause that held the music.
// The first failure of most phases is latched in gameplay_error and returned until the
// gameplay stop or the drain clears it; the waits of normal play are returned unlatched.
//
// Engine thread only. Codes: 22 bad arguments or links, 120 a missing module, context,
// session, rider or record, 34 an index out of range, 16 busy, 129 a rider whose sound
// record was never initialised or an unbuilt neighbour, else a callee's.
#pragma once

#include <stdint.h>

#include "audio/engine/bank/sound_slot.h"
#include "audio/engine/voice/sound_play.h"
#include "audio/game/rider/rider_sounds.h"
#include "host/common/results.h"

struct GameModule;
struct GameplayContext;
struct Rider;
struct RiderStepContext;
struct SoundSystem;

enum : int32_t {
  SPEED_LOOP_INSTRUMENT = 32,
  SPEED_LOOP_BANK_SLOT = 0,
  SPEED_LOOP_MIX_BUS = 5,
  MUSIC_LEVEL_MIX_BUS = 1,
  SPEED_LOOP_CUE_START = 7,  // the music's cue while the loop swells
  SPEED_LOOP_CUE_END = 8,
  SPEED_LOOP_FADE_LOST = 16385,  // the context or the music changed under a running fade
  RACE_MUSIC_FADING = 2,         // the race music cue word while the fade-in runs
  ZONE_FADE_BANK_FIRST = 8,
  ZONE_FADE_BANK_SECOND = 9,
  ZONE_FADE_KIND_MIN = 22,  // zones of a lower kind need no fade
  GAMEPLAY_RACING = 4,      // the gameplay state of a running race
  GAMEPLAY_TAIL_READY = 6,  // the level sound tail's state once the rider loops are up
  GAMEPLAY_SOUND_RECORD_MIN = 7,
};

#define ZONE_FADE_SECONDS 5.029984f

// What the update reads of a rider beyond its record's landed words: its motion record,
// zone, progress, countdown, state and sound record, its attribute value and the facts of
// its jump that the air check takes.
struct GameplayRiderFacts {
  int32_t motion_mode;  // 1: the motion record applies
  uint8_t has_motion;   // 0: the rider has no motion record
  int32_t motion_state;  // 1 or 3 while the record runs
  float motion_time[3];
  int32_t zone;  // -1 none
  int32_t zone_kind;
  float progress;
  float progress_total;
  float countdown;
  float countdown_sign;  // below 0 (or not a number) while the countdown runs
  int32_t state;         // 10: the state the focus line announces
  uint32_t record_entries;  // the sound record's entry count
  uint8_t record_ready;     // the sound record was initialised
  int32_t record_kind;
  int32_t attribute;  // the attribute the race music's fade length follows
  RiderSoundFacts jump;
};

// What the update reads of the module and the race beside their landed words.
struct GameplayRaceWords {
  int32_t event_kind;      // 0 or above 9: no special event
  uint32_t player_mode;    // 2: two local players
  uint8_t countdown_held;  // the module's flag bit 0: no countdown cue
  uint8_t overlay_kept;    // the module's flag bit 1: the overlay's hold is not released here
  uint8_t seconds_held;    // the race flags' bit 1: no seconds cue
};

// The rider and race reads. Until the product fills an entry it answers 129 with its out
// cleared.
struct GameplaySoundOps {
  void* context;
  int (*rider_facts)(void* context, const Rider* rider, const RiderStepContext* step, GameplayRiderFacts* out);
  int (*race_words)(void* context, const GameModule* module, const GameplayContext* gameplay,
                    GameplayRaceWords* out);
};

const GameplaySoundOps* gameplay_sound_ops(void);
const GameplaySoundOps* gameplay_sound_ops_unbuilt(void);
// Null puts the unbuilt table back; answers the table replaced.
const GameplaySoundOps* gameplay_sound_ops_install(const GameplaySoundOps* ops);

// The update's own words, kept in one record at the end of the sound system.
struct GameplaySoundBlock {
  uint32_t cursor;   // the player index a phase resumes at
  uint32_t blocked;  // the last wait was one of normal play
  int32_t error;     // latched
  int32_t progress_mark[2];
  int32_t countdown_mark[2];
  int32_t focus_index_mark;
  int32_t event_seconds_mark;
  // The speed loop.
  float speed_loop_level;  // the loop's gain cell
  uint8_t speed_loop_playing;
  uint32_t speed_loop_active;
  uint32_t speed_loop_params_pushed;
  uint32_t speed_loop_play_issued;
  uint32_t speed_loop_stopping;
  uint32_t speed_loop_stop_done;
  StepResult speed_loop_result;
  int32_t speed_loop_params_depth;
  int32_t speed_loop_handle;
  int32_t speed_loop_error;
  int32_t speed_loop_second_error;
  SoundOwnedStopCursor speed_loop_cursor;
  SoundInstanceList speed_loop_list;
  SoundSlot* speed_loop_slot;
  uint32_t speed_loop_fade_state;  // 0..6
  int32_t speed_loop_fade_error;
  const void* fade_cue_slot;
  const GameplayContext* fade_context;
  // The speed-loop flag of this frame and of the previous one.
  uint8_t loop_flag;
  uint8_t loop_flag_previous;
  uint8_t loop_cue_given;  // the music took the loop's cue 7 and has not had its 8
  // The music level.
  float motion_value;
  float motion_peak;
  float motion_threshold;
  float music_level;
  int32_t music_level_error;  // latched
  // The race music's fade-in: its cue word and the level last sent.
  int32_t race_music_cue;
  int32_t race_music_level;
  // The zone fade.
  uint32_t zone_step;  // 0 idle, 1 the first bank, 2 the second
  int32_t zone_id;
  uint32_t zone_fade_pending;
  int32_t zone_fade_bank;
  uint32_t zone_cursor;  // 0..64 over the sound slots
  // SOUND_113DA0 lines printed and those dropped past the cap.
  uint32_t uninit_lines;
  uint64_t uninit_suppressed;
  uint8_t made;
};

// The block with its none words set on first use; null for null.
GameplaySoundBlock* gameplay_sound_block(SoundSystem* system);

int gameplay_sound_update(SoundSystem* system);

int speed_loop_update(SoundSystem* system);
int speed_loop_start(SoundSystem* system, int32_t* playing);
int speed_loop_fade(SoundSystem* system);
// Resumable: fills {done, error, second error, quiet}; 16 until done.
int speed_loop_stop(SoundSystem* system, StepResult* out);

int music_level_send(SoundSystem* system, float level);
int race_music_fade_step(SoundSystem* system);
int zone_fade_step(SoundSystem* system, const Rider* rider);
// Clears the zone fade's step and pending words; also reports the capped SOUND_113DA0
// lines, since the gameplay stop, the drain and the teardown all end a course here.
int zone_step_reset(SoundSystem* system, int32_t* done);

// No zone ambience loop plays in this system: the status is cleared and reports done.
struct ZoneStopStatus {
  int32_t done;
  int32_t changed;
  int32_t finished;
  int32_t error;
};
int zone_ambience_stop(SoundSystem* system, float fade_seconds, ZoneStopStatus* out);
int zone_ambience_stop_fade(SoundSystem* system, float fade_seconds, ZoneStopStatus* out);

// Prints the count of SOUND_113DA0 lines dropped past the cap and starts the cap over.
void gameplay_sound_lines_report(SoundSystem* system);
