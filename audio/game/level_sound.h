// The level sound begin of a loaded course and its tail: the career's music mode and
// playlist, the level music request, the region ambience nodes, the duck released and the
// first-time flags; then the tail clears the world leaf, waits out the sound reset, starts
// every rider's loops, records the race start tick and asks for the opening line and the
// announcer's opening. Each block latches its first failure; the begin prints the tail's
// failure once as a SOUND_BEGIN_TAIL_FAILURE line. Both ends undo whatever is pending.
//
// Engine thread only.
#pragma once

#include <stdint.h>

#include "audio/game/game_music.h"
#include "host/common/results.h"

struct GameplayContext;
struct RaceSession;
struct SoundSystem;

enum : int32_t {
  LEVEL_BEGIN_PHASES = 11,
  LEVEL_BEGIN_THEME_PLAYING = 401,  // no level request while this theme plays
  LEVEL_BEGIN_CUE = 36,             // the level request's cue past the first stage
  LEVEL_TAIL_WAIT_STATE = 6,        // the state word the gameplay sound update waits for
  LEVEL_TAIL_DONE = 20,
  LEVEL_TAIL_ZONE = 50,
  LEVEL_TAIL_CUE = 8379,
  LEVEL_TAIL_SPEAKER = 11,
  LEVEL_TAIL_EVENT = 0x10020BB,
  LEVEL_TAIL_RIDERS = 6,
  LEVEL_CAREER_SECTION = 13,
};

// The begin's block; its address is the requester of its music request.
struct BeginBlock {
  uint32_t phase;  // 0..10
  uint32_t finish_phase;
  uint32_t request_started;
  uint32_t quiet;
  StepResult result;  // the end's
  int32_t error, second_error;
  uint32_t career_mode;
  uint64_t career_playlist;
  MusicModeChange mode_change;
};

struct TailBlock {
  int32_t phase;          // 0..20
  uint32_t rider_index;   // 0..5
  uint32_t rider_stage;   // 0..3
  uint32_t launch_owned;  // the rider's request became busy during a failed start
  uint32_t finish_phase;
  StepResult result;
  int32_t error;
  RaceSession* race_session;  // borrowed: its sound counter raised
  uint32_t request_borrowed;
  int32_t state_word;  // 6 from phase 1 on; the gameplay sound stop sets it back to 0
};

// *done 1 when the begin (and its tail) ended; 16 while a step waits. 22 bad arguments or
// links, 120 a gameplay that is not the current module's, 105 after the speech shutdown
// only when a music error is latched, 129 a session stage above 2, 16 during its end.
int level_sound_begin(SoundSystem* system, GameplayContext* gameplay, int32_t* done);
int level_sound_begin_finish(SoundSystem* system, StepResult* out);
int level_sound_tail(SoundSystem* system, GameplayContext* gameplay, int32_t* done);
int level_sound_tail_finish(SoundSystem* system, StepResult* out);
